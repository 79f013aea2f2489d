#include "platform/linux_volume_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <set>
#include <thread>
#include <utility>

#include "platform/mount_table.h"

namespace harborline::platform {
namespace {

constexpr std::uint32_t kShareChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                        IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// The roots of the volumes in `list` whose keys `other` lacks, in the order of `list`.
std::vector<std::string> missingFrom(const std::vector<KeyedVolume>& list,
                                     const std::vector<KeyedVolume>& other) {
    std::set<std::string> keys;
    for (const KeyedVolume& volume : other) {
        keys.insert(volume.key);
    }
    std::vector<std::string> missing;
    for (const KeyedVolume& volume : list) {
        if (!keys.contains(volume.key)) {
            missing.push_back(volume.root);
        }
    }
    return missing;
}

class LinuxVolumeWatch final : public VolumeWatch {
  public:
    LinuxVolumeWatch(VolumeLister list, std::optional<std::string> gvfsFolder,
                     GvfsServed gvfsServed, Volumes::ChangeHandler changed,
                     std::chrono::milliseconds relistInterval, int mountTable, int stopEvent,
                     int inotify, std::vector<KeyedVolume> known)
        : m_list(std::move(list)),
          m_gvfsFolder(std::move(gvfsFolder)),
          m_gvfsServed(std::move(gvfsServed)),
          m_changed(std::move(changed)),
          m_relistInterval(relistInterval),
          m_mountTable(mountTable),
          m_stopEvent(stopEvent),
          m_inotify(inotify),
          m_known(std::move(known)) {
        m_thread = std::thread([this] { run(); });
    }

    ~LinuxVolumeWatch() override {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_stopEvent, &one, sizeof(one));
        m_thread.join();
        ::close(m_stopEvent);
        ::close(m_mountTable);
        if (m_inotify >= 0) ::close(m_inotify);
    }

    LinuxVolumeWatch(const LinuxVolumeWatch&) = delete;
    LinuxVolumeWatch& operator=(const LinuxVolumeWatch&) = delete;

  private:
    // (Re)watches the gvfs folder: it may be made after the watch started, and gvfs mounts its
    // file system over it, after which the old watch sees the folder underneath.
    void watchGvfsFolder() const {
        if (m_inotify >= 0 && m_gvfsFolder) {
            (void)::inotify_add_watch(m_inotify, m_gvfsFolder->c_str(), kShareChanges);
        }
    }

    void drainInotify() const {
        alignas(inotify_event) std::array<char, 4096> buffer{};
        while (::read(m_inotify, buffer.data(), buffer.size()) > 0) {
        }
    }

    void run() {
        std::array<pollfd, 3> watched{};
        watched[0] = {m_mountTable, POLLPRI, 0};
        watched[1] = {m_stopEvent, POLLIN, 0};
        watched[2] = {m_inotify, POLLIN, 0};
        const nfds_t count = m_inotify >= 0 ? 3 : 2;
        // Only a folder served by FUSE needs looking at without being woken: a plain folder (no
        // gvfs daemon) tells inotify, and the daemon's mounting or leaving it moves the table.
        const auto relistTimeout = [this] {
            return m_gvfsFolder && m_gvfsServed() ? static_cast<int>(m_relistInterval.count())
                                                  : -1;
        };
        int timeout = relistTimeout();
        while (true) {
            const int ready = ::poll(watched.data(), count, timeout);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (watched[1].revents != 0) {
                return;
            }
            if (count == 3 && watched[2].revents != 0) {
                drainInotify();
            }
            if ((watched[0].revents & (POLLPRI | POLLERR)) != 0) {
                watchGvfsFolder();
                timeout = relistTimeout();
            }
            auto read = m_list();
            if (!read) {
                continue;
            }
            std::vector<KeyedVolume> current = std::move(*read);
            VolumeChanges changes{.unmounted = missingFrom(m_known, current),
                                  .mounted = missingFrom(current, m_known)};
            m_known = std::move(current);
            if (!changes.unmounted.empty() || !changes.mounted.empty()) {
                m_changed(changes);
            }
        }
    }

    const VolumeLister m_list;
    const std::optional<std::string> m_gvfsFolder;
    const GvfsServed m_gvfsServed;
    const Volumes::ChangeHandler m_changed;
    const std::chrono::milliseconds m_relistInterval;
    const int m_mountTable;
    const int m_stopEvent;
    const int m_inotify;  // -1 without a gvfs folder
    std::vector<KeyedVolume> m_known;
    std::thread m_thread;  // last: starts once everything above is in place
};

}  // namespace

Result<std::unique_ptr<VolumeWatch>> startLinuxVolumeWatch(VolumeLister list,
                                                           std::optional<std::string> gvfsFolder,
                                                           GvfsServed gvfsServed,
                                                           Volumes::ChangeHandler changed,
                                                           std::chrono::milliseconds relistInterval) {
    const std::string path(kMountInfoPath);
    const auto failure = [&](int code) {
        return fail(errorFromErrno(code, "Could not watch the mount table", path));
    };
    // The table is opened, and the gvfs folder watched, before the first list is taken, so that
    // a change in between wakes the thread; whatever is mounted after this returns is reported.
    const int mountTable = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (mountTable < 0) {
        return failure(errno);
    }
    const int stopEvent = ::eventfd(0, EFD_CLOEXEC);
    if (stopEvent < 0) {
        const int code = errno;
        ::close(mountTable);
        return failure(code);
    }
    // Without inotify a plain gvfs folder is listed again only when the mount table moves.
    const int inotify = gvfsFolder ? ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC) : -1;
    if (inotify >= 0) {
        (void)::inotify_add_watch(inotify, gvfsFolder->c_str(), kShareChanges);
    }
    auto initial = list();
    if (!initial) {
        ::close(mountTable);
        ::close(stopEvent);
        if (inotify >= 0) ::close(inotify);
        return failure(EIO);
    }
    return std::unique_ptr<VolumeWatch>(std::make_unique<LinuxVolumeWatch>(
        std::move(list), std::move(gvfsFolder), std::move(gvfsServed), std::move(changed),
        relistInterval, mountTable, stopEvent, inotify, std::move(*initial)));
}

}  // namespace harborline::platform
