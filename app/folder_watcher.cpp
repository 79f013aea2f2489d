#include "app/folder_watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <utility>

namespace harborline::app {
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

}  // namespace

// One set of watched folders: the inotify instance, its watches and the thread that reads it.
// Made and walked on the main thread; after `start`, the watches belong to the reading thread.
class FolderWatcher::Stream {
  public:
    using Notify = std::function<void(Signal)>;

    Stream(std::vector<std::string> roots, const std::vector<std::string>& excluded,
           const FolderWatcherOptions& options,
           std::shared_ptr<std::atomic<std::size_t>> overflows, Notify notify)
        : m_roots(std::move(roots)),
          m_excluded(identitiesOf(excluded)),
          m_watchLimit(options.watchLimit),
          m_beforeRead(options.beforeRead),
          m_overflows(std::move(overflows)),
          m_notify(std::move(notify)) {}

    ~Stream() {
        if (m_thread.joinable()) {
            m_stopping = true;
            wake();
            m_thread.join();
        }
        if (m_wake >= 0) ::close(m_wake);
        if (m_inotify >= 0) ::close(m_inotify);  // drops every watch
    }

    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Watches every folder and starts reading. False when the kernel gives no inotify instance.
    bool start() {
        m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_inotify < 0 || m_wake < 0) {
            return false;
        }
        for (const std::string& root : m_roots) {
            walk(root, true);
        }
        takeBaselineIfNeeded();
        m_thread = std::thread([this] { run(); });
        return true;
    }

    // Asks the reading thread to compare the folders with their last state. Any thread.
    void requestRescan() {
        m_rescanRequested = true;
        wake();
    }

    // Set by the reading thread when it posted a change, cleared by the main thread when it took
    // it: a busy tree costs one task on the main queue at a time, not one per event.
    std::atomic<bool> changePosted{false};

  private:
    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof(one));
    }

    // Watches `folder` and, below it, every folder not watched yet; each folder is watched before
    // it is listed, so that what appears inside it meanwhile is either listed or reported.
    void walk(const std::string& folder, bool isRoot) {
        std::vector<std::string> pending{folder};
        while (!pending.empty()) {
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

    using Identity = std::pair<dev_t, ino_t>;

    static std::vector<Identity> identitiesOf(const std::vector<std::string>& folders) {
        std::vector<Identity> identities;
        for (const std::string& folder : folders) {
            struct stat st {};
            if (::stat(folder.c_str(), &st) == 0) {
                identities.emplace_back(st.st_dev, st.st_ino);
            }
        }
        return identities;
    }

    // Whether `path` is one of the folders never to watch, whatever path leads to it.
    bool isExcluded(const std::string& path) const {
        if (m_excluded.empty()) {
            return false;
        }
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 &&
               std::find(m_excluded.begin(), m_excluded.end(), Identity{st.st_dev, st.st_ino}) !=
                   m_excluded.end();
    }

    bool addWatch(const std::string& path, bool isRoot) {
        // A root may be reached through a link; below it, links are never followed.
        const std::uint32_t mask =
            kChanges | IN_ONLYDIR | IN_EXCL_UNLINK | (isRoot ? 0 : IN_DONT_FOLLOW);
        int wd = ::inotify_add_watch(m_inotify, path.c_str(), mask);
        if (wd >= 0 && m_watchLimit && !m_paths.contains(wd) && m_paths.size() >= *m_watchLimit) {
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
            m_notify(Signal::watchLimitReached);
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
        while (!pending.empty()) {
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
                if (S_ISDIR(status.st_mode) &&
                    std::find(m_excluded.begin(), m_excluded.end(),
                              Identity{status.st_dev, status.st_ino}) != m_excluded.end()) {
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
                    for (const std::string& root : m_roots) walk(root, true);
                    const std::uint64_t now = fingerprint();
                    changed = now != m_fingerprint;
                    m_fingerprint = now;
                }
            }
            if (watched[0].revents != 0) {
                if (m_beforeRead) m_beforeRead();
                bool overflow = false;
                while (true) {
                    const ssize_t length = ::read(m_inotify, buffer.data(), buffer.size());
                    if (length <= 0) break;  // EAGAIN: the queue is drained
                    changed |= process(buffer.data(), static_cast<std::size_t>(length), overflow);
                }
                if (overflow) {
                    // Events were lost, folders that appeared meanwhile among them: walk again.
                    ++*m_overflows;
                    for (const std::string& root : m_roots) walk(root, true);
                    changed = true;
                }
            }
            takeBaselineIfNeeded();
            if (changed && !changePosted.exchange(true)) {
                m_notify(Signal::changed);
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
    const std::vector<Identity> m_excluded;  // folders below the roots never watched
    const std::optional<std::size_t> m_watchLimit;
    const std::function<void()> m_beforeRead;
    const std::shared_ptr<std::atomic<std::size_t>> m_overflows;
    const Notify m_notify;
    int m_inotify = -1;
    int m_wake = -1;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_rescanRequested{false};
    std::unordered_map<int, std::string> m_paths;  // watch descriptor → folder
    bool m_limitReached = false;
    bool m_needBaseline = false;
    std::uint64_t m_fingerprint = 0;
    std::thread m_thread;
};

FolderWatcher::FolderWatcher(MainQueue& queue, FolderWatcherOptions options)
    : m_queue(queue),
      m_options(std::move(options)),
      m_overflows(std::make_shared<std::atomic<std::size_t>>(0)) {}

FolderWatcher::~FolderWatcher() { stop(); }

void FolderWatcher::stop() {
    m_stream.reset();  // joins the reading thread
    ++m_generation;    // what it posted meanwhile is dropped on arrival
    for (auto* timer : {&m_reportTimer, &m_rescanTimer}) {
        if (*timer) {
            m_queue.cancel(**timer);
            timer->reset();
        }
    }
    m_limitReported = false;
}

void FolderWatcher::watch(const std::vector<std::string>& paths, double latency,
                          const std::vector<std::string>& excluded) {
    stop();
    if (paths.empty()) {
        return;
    }
    m_latency = std::chrono::duration_cast<MainQueue::Clock::duration>(
        std::chrono::duration<double>(latency));
    const std::uint64_t generation = m_generation;
    auto deliver =
        m_guard.wrap([this](std::uint64_t sent, Signal signal) { receive(sent, signal); });
    auto stream = std::make_unique<Stream>(
        paths, excluded, m_options, m_overflows, [this, generation, deliver](Signal signal) {
            m_queue.post([deliver, generation, signal]() mutable { deliver(generation, signal); });
        });
    if (stream->start()) {
        m_stream = std::move(stream);
    }
}

void FolderWatcher::receive(std::uint64_t generation, Signal signal) {
    if (generation != m_generation || !m_stream) {
        return;
    }
    switch (signal) {
        case Signal::changed:
            m_stream->changePosted = false;
            if (!m_reportTimer) {
                m_reportTimer = m_queue.postAfter(m_latency, m_guard.wrap([this] {
                    m_reportTimer.reset();
                    onChange();
                }));
            }
            break;
        case Signal::watchLimitReached:
            if (!m_limitReported) {
                m_limitReported = true;
                scheduleRescan();
                onWatchLimitReached();
            }
            break;
    }
}

void FolderWatcher::scheduleRescan() {
    m_rescanTimer = m_queue.postAfter(m_options.rescanInterval, m_guard.wrap([this] {
        m_rescanTimer.reset();
        if (m_stream) {
            m_stream->requestRescan();
            scheduleRescan();
        }
    }));
}

}  // namespace harborline::app
