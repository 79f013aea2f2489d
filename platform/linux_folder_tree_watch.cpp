// Folder trees watched through inotify, one watch per folder, read by a thread per tree set.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/folder_tree_watch.h"

namespace harborline::platform {
namespace {

constexpr std::uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                   IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;

struct FolderCloser {
    void operator()(DIR* folder) const { ::closedir(folder); }
};
using FolderHandle = std::unique_ptr<DIR, FolderCloser>;

FolderHandle openFolder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    DIR* folder = ::fdopendir(fd);
    if (folder == nullptr) ::close(fd);
    return FolderHandle(folder);
}

bool isSubfolder(DIR* folder, const dirent& entry) {
    if (entry.d_type == DT_DIR) return true;
    if (entry.d_type != DT_UNKNOWN) return false;
    struct stat status {};
    return ::fstatat(::dirfd(folder), entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(status.st_mode);
}

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

void mix(std::uint64_t& hash, std::uint64_t value) {
    // FNV-1a over the value's bytes: cheap and good enough to tell a changed tree.
    for (int shift = 0; shift < 64; shift += 8) {
        hash ^= (value >> shift) & 0xFF;
        hash *= 0x100000001B3ULL;
    }
}

// Closes inotify descriptors on a thread of its own. Closing one that holds tens of thousands of
// watches makes the kernel free each of them and wait for its readers to finish: some 40 ms that
// would otherwise fall on whoever replaces a watch, which is the main thread. Lives as long as
// its last user; the thread closes what is left before it ends.
class DescriptorCloser {
  public:
    DescriptorCloser() : m_thread([this] { run(); }) {}
    ~DescriptorCloser() {
        {
            std::lock_guard lock(m_mutex);
            m_ending = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    DescriptorCloser(const DescriptorCloser&) = delete;
    DescriptorCloser& operator=(const DescriptorCloser&) = delete;

    void close(int fd) {
        {
            std::lock_guard lock(m_mutex);
            m_descriptors.push_back(fd);
        }
        m_wake.notify_one();
    }

  private:
    void run() {
        std::unique_lock lock(m_mutex);
        while (true) {
            m_wake.wait(lock, [&] { return m_ending || !m_descriptors.empty(); });
            std::vector<int> descriptors;
            descriptors.swap(m_descriptors);
            lock.unlock();
            for (const int fd : descriptors) ::close(fd);
            lock.lock();
            if (m_ending && m_descriptors.empty()) return;
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<int> m_descriptors;
    bool m_ending = false;
    std::thread m_thread;  // last: starts once everything above is in place
};

// One set of watched trees: the inotify instance, its watches and the thread that walks the trees
// and reads the events. Everything but the two flags and the wake-up descriptor belongs to that
// thread once it runs.
class LinuxFolderTreeWatch final : public FolderTreeWatch {
  public:
    LinuxFolderTreeWatch(std::vector<std::string> roots, FolderTreeWatchOptions options,
                         FolderWatching::Notify notify, int inotify, int wake,
                         std::shared_ptr<DescriptorCloser> closer)
        : m_roots(std::move(roots)),
          m_options(std::move(options)),
          m_notify(std::move(notify)),
          m_inotify(inotify),
          m_wake(wake),
          m_closer(std::move(closer)) {
        m_thread = std::thread([this] {
            run();
            // Tens of thousands of paths are freed here rather than by whoever destroys the watch.
            m_paths = {};
        });
    }

    ~LinuxFolderTreeWatch() override {
        m_stopping = true;
        wake();
        m_thread.join();
        ::close(m_wake);
        m_closer->close(m_inotify);  // drops every watch, later
    }

    LinuxFolderTreeWatch(const LinuxFolderTreeWatch&) = delete;
    LinuxFolderTreeWatch& operator=(const LinuxFolderTreeWatch&) = delete;

    void requestRescan() override {
        m_rescanRequested = true;
        wake();
    }

  private:
    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof(one));
    }

    // Watches `folder` and, below it, every folder not watched yet; each folder is watched before
    // it is listed, so that what appears inside it meanwhile is either listed or reported.
    void walk(const std::string& folder, bool isRoot) {
        std::vector<std::string> pending{folder};
        while (!pending.empty() && !m_stopping) {
            std::string path = std::move(pending.back());
            pending.pop_back();
            if (isExcluded(path) || !addWatch(path, isRoot && path == folder)) {
                continue;
            }
            const FolderHandle handle = openFolder(path);
            if (!handle) continue;
            while (const dirent* entry = ::readdir(handle.get())) {
                if (!isDotOrDotDot(entry->d_name) && isSubfolder(handle.get(), *entry)) {
                    pending.push_back(path + "/" + entry->d_name);
                }
            }
        }
    }

    void walkRoots() {
        for (const std::string& root : m_roots) walk(root, true);
    }

    using Identity = std::pair<dev_t, ino_t>;

    // The excluded folders as they are now; taken on the watch's thread, as a slow drive's
    // answer must not hold up the caller.
    void identifyExcluded() {
        for (const std::string& folder : m_options.excluded) {
            struct stat status {};
            if (::stat(folder.c_str(), &status) == 0) {
                m_excluded.emplace_back(status.st_dev, status.st_ino);
            }
        }
    }

    bool isExcludedIdentity(const struct stat& status) const {
        return std::find(m_excluded.begin(), m_excluded.end(),
                         Identity{status.st_dev, status.st_ino}) != m_excluded.end();
    }

    bool isExcluded(const std::string& path) const {
        if (m_excluded.empty()) {
            return false;
        }
        struct stat status {};
        return ::stat(path.c_str(), &status) == 0 && isExcludedIdentity(status);
    }

    bool addWatch(const std::string& path, bool isRoot) {
        // A root may be reached through a link; below it, links are never followed.
        const std::uint32_t mask =
            kChanges | IN_ONLYDIR | IN_EXCL_UNLINK | (isRoot ? 0 : IN_DONT_FOLLOW);
        int wd = ::inotify_add_watch(m_inotify, path.c_str(), mask);
        if (wd >= 0 && m_options.watchLimit && !m_paths.contains(wd) &&
            m_paths.size() >= *m_options.watchLimit) {
            ::inotify_rm_watch(m_inotify, wd);
            wd = -1;
            errno = ENOSPC;
        }
        if (wd < 0) {
            if (errno == ENOSPC) {
                limitReached();
            }
            return false;
        }
        m_paths[wd] = path;  // also brings the path of a moved folder up to date
        return true;
    }

    void limitReached() {
        if (!m_limitReached) {
            m_limitReached = true;
            m_needBaseline = true;
            m_limitToSignal = true;
        }
    }

    // Signals a reached limit once the walk that met it is over, so that `watching` comes first.
    void signalLimitIfNeeded() {
        if (m_limitToSignal) {
            m_limitToSignal = false;
            m_notify(FolderTreeSignal::watchLimitReached);
        }
    }

    void takeBaselineIfNeeded() {
        if (m_needBaseline) {
            m_needBaseline = false;
            m_fingerprint = fingerprint();
        }
    }

    // A digest of every entry's name, kind, size, times and inode below the roots.
    std::uint64_t fingerprint() const {
        std::uint64_t hash = 0xCBF29CE484222325ULL;
        std::vector<std::string> pending(m_roots.rbegin(), m_roots.rend());
        while (!pending.empty() && !m_stopping) {
            const std::string path = std::move(pending.back());
            pending.pop_back();
            mix(hash, std::hash<std::string>{}(path));
            const FolderHandle handle = openFolder(path);
            if (!handle) continue;
            std::vector<std::string> names;
            while (const dirent* entry = ::readdir(handle.get())) {
                if (!isDotOrDotDot(entry->d_name)) names.emplace_back(entry->d_name);
            }
            std::sort(names.begin(), names.end());
            for (const std::string& name : names) {
                struct stat status {};
                if (::fstatat(::dirfd(handle.get()), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) !=
                    0) {
                    continue;
                }
                if (S_ISDIR(status.st_mode) && isExcludedIdentity(status)) {
                    continue;  // the backup folder's own changes are no change of a source
                }
                mix(hash, std::hash<std::string>{}(name));
                mix(hash, status.st_mode);
                mix(hash, static_cast<std::uint64_t>(status.st_size));
                mix(hash, static_cast<std::uint64_t>(status.st_mtim.tv_sec));
                mix(hash, static_cast<std::uint64_t>(status.st_mtim.tv_nsec));
                mix(hash, static_cast<std::uint64_t>(status.st_ctim.tv_sec));
                mix(hash, static_cast<std::uint64_t>(status.st_ctim.tv_nsec));
                mix(hash, status.st_ino);
                if (S_ISDIR(status.st_mode)) pending.push_back(path + "/" + name);
            }
        }
        return hash;
    }

    void run() {
        identifyExcluded();
        walkRoots();
        if (m_stopping) return;
        takeBaselineIfNeeded();
        m_notify(FolderTreeSignal::watching);
        signalLimitIfNeeded();

        std::array<pollfd, 2> watched{};
        watched[0] = {m_inotify, POLLIN, 0};
        watched[1] = {m_wake, POLLIN, 0};
        alignas(inotify_event) std::array<char, 64 * 1024> buffer{};
        while (!m_stopping) {
            if (::poll(watched.data(), watched.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            bool changed = false;
            if (watched[1].revents != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto read = ::read(m_wake, &count, sizeof(count));
                if (m_stopping) return;
                if (m_rescanRequested.exchange(false)) {
                    walkRoots();
                    const std::uint64_t now = fingerprint();
                    changed = now != m_fingerprint;
                    m_fingerprint = now;
                }
            }
            if (watched[0].revents != 0) {
                if (m_options.beforeRead) m_options.beforeRead();
                bool overflow = false;
                while (true) {
                    const ssize_t length = ::read(m_inotify, buffer.data(), buffer.size());
                    if (length <= 0) break;  // EAGAIN: the queue is drained
                    changed |= process(buffer.data(), static_cast<std::size_t>(length), overflow);
                }
                if (overflow) {
                    // Events were lost, folders that appeared meanwhile among them: walk again.
                    walkRoots();
                    m_notify(FolderTreeSignal::overflowed);
                    changed = true;
                }
            }
            if (m_stopping) return;
            signalLimitIfNeeded();
            takeBaselineIfNeeded();
            if (changed) {
                m_notify(FolderTreeSignal::changed);
            }
        }
    }

    // Handles one read's worth of events; whether any of them is a change.
    bool process(const char* data, std::size_t length, bool& overflow) {
        bool changed = false;
        std::size_t offset = 0;
        while (offset + sizeof(inotify_event) <= length) {
            inotify_event event{};
            std::memcpy(&event, data + offset, sizeof(event));
            const char* name = data + offset + sizeof(inotify_event);
            offset += sizeof(inotify_event) + event.len;
            if ((event.mask & IN_Q_OVERFLOW) != 0) {
                overflow = true;
                continue;
            }
            if ((event.mask & IN_IGNORED) != 0) {
                m_paths.erase(event.wd);  // the folder is gone; its parent reported that
                continue;
            }
            changed = true;
            if ((event.mask & IN_ISDIR) != 0 && (event.mask & (IN_CREATE | IN_MOVED_TO)) != 0 &&
                event.len > 0) {
                const auto parent = m_paths.find(event.wd);
                if (parent != m_paths.end()) {
                    walk(parent->second + "/" + std::string(name), false);
                }
            }
        }
        return changed;
    }

    const std::vector<std::string> m_roots;
    const FolderTreeWatchOptions m_options;
    const FolderWatching::Notify m_notify;
    const int m_inotify;
    const int m_wake;
    const std::shared_ptr<DescriptorCloser> m_closer;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_rescanRequested{false};
    std::unordered_map<int, std::string> m_paths;  // watch descriptor → folder
    std::vector<Identity> m_excluded;              // of `m_options.excluded`, once identified
    bool m_limitReached = false;
    bool m_limitToSignal = false;
    bool m_needBaseline = false;
    std::uint64_t m_fingerprint = 0;
    std::thread m_thread;  // last: starts once everything above is in place
};

class LinuxFolderWatching final : public FolderWatching {
  public:
    Result<std::unique_ptr<FolderTreeWatch>> watchTrees(std::vector<std::string> roots,
                                                        FolderTreeWatchOptions options,
                                                        Notify notify) override {
        const int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotify < 0) {
            return fail(errorFromErrno(errno, "Could not watch the folders", ""));
        }
        const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) {
            const int code = errno;
            ::close(inotify);
            return fail(errorFromErrno(code, "Could not watch the folders", ""));
        }
        return std::unique_ptr<FolderTreeWatch>(std::make_unique<LinuxFolderTreeWatch>(
            std::move(roots), std::move(options), std::move(notify), inotify, wake, m_closer));
    }

  private:
    const std::shared_ptr<DescriptorCloser> m_closer = std::make_shared<DescriptorCloser>();
};

}  // namespace

std::unique_ptr<FolderWatching> makeLinuxFolderWatching() {
    return std::make_unique<LinuxFolderWatching>();
}

}  // namespace harborline::platform
