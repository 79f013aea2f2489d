#include "app/volume_monitor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "engine/volume_identity.h"
#include "platform/mount_table.h"

namespace harborline::app {
namespace {

// The visible volumes of the table in its order, each under the key that tells one mount from
// the next.
using VolumeList = std::vector<std::pair<std::string, std::string>>;

// Nothing when the table cannot be read: that is no reason to think every volume went away.
std::optional<VolumeList> readVisibleVolumes() {
    VolumeList volumes;
    const auto table = platform::readMountTable();
    if (!table) {
        return std::nullopt;
    }
    for (const platform::MountEntry& entry : *table) {
        if (platform::isUserVisibleVolume(entry)) {
            std::string key = std::to_string(entry.id) + '\0' + std::to_string(entry.device) +
                              '\0' + entry.root + '\0' + entry.target + '\0' + entry.fsType + '\0' +
                              entry.source;
            volumes.emplace_back(std::move(key), entry.target);
        }
    }
    return volumes;
}

// The targets of the volumes in `list` whose keys `other` lacks, in the order of `list`.
std::vector<std::string> missingFrom(const VolumeList& list, const VolumeList& other) {
    std::set<std::string> keys;
    for (const auto& [key, target] : other) {
        keys.insert(key);
    }
    std::vector<std::string> missing;
    for (const auto& [key, target] : list) {
        if (!keys.contains(key)) {
            missing.push_back(target);
        }
    }
    return missing;
}

}  // namespace

VolumeMonitor::VolumeMonitor(MainQueue& queue, platform::Volumes& volumes)
    : m_queue(queue), m_volumes(volumes) {}

VolumeMonitor::~VolumeMonitor() {
    if (m_thread.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_stopEvent, &one, sizeof(one));
        m_thread.join();
    }
    if (m_stopEvent >= 0) ::close(m_stopEvent);
    if (m_mountTable >= 0) ::close(m_mountTable);
}

Result<void> VolumeMonitor::start() {
    if (m_thread.joinable()) {
        return success();
    }
    const std::string path(platform::kMountInfoPath);
    // The table is opened before the first copy is taken, so that a change in between wakes the
    // thread; whatever is mounted after `start` returns is reported.
    const int table = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (table < 0) {
        return fail(errorFromErrno(errno, "Could not watch the mount table", path));
    }
    auto initial = readVisibleVolumes();
    const int stopEvent = initial ? ::eventfd(0, EFD_CLOEXEC) : -1;
    if (stopEvent < 0) {
        const int code = initial ? errno : EIO;
        ::close(table);
        return fail(errorFromErrno(code, "Could not watch the mount table", path));
    }
    m_mountTable = table;
    m_stopEvent = stopEvent;
    VolumeList known = std::move(*initial);
    // The handlers are looked up when the task runs, on the main thread, so that the model may
    // set them at any time before.
    auto deliver = m_guard.wrap(
        [this](const std::vector<std::string>& unmounted, const std::vector<std::string>& mounted) {
            for (const std::string& volume : unmounted) {
                onUnmount(volume);  // will unmount
                onUnmount(volume);  // did unmount
            }
            for (const std::string& volume : mounted) {
                onMount(volume);
            }
        });
    m_thread = std::jthread([this, known = std::move(known), deliver]() mutable {
        std::array<pollfd, 2> watched{};
        watched[0] = {m_mountTable, POLLPRI, 0};
        watched[1] = {m_stopEvent, POLLIN, 0};
        while (true) {
            if (::poll(watched.data(), watched.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (watched[1].revents != 0) {
                return;
            }
            if ((watched[0].revents & (POLLPRI | POLLERR)) == 0) {
                continue;
            }
            auto read = readVisibleVolumes();
            if (!read) {
                continue;
            }
            VolumeList current = std::move(*read);
            auto unmounted = missingFrom(known, current);
            auto mounted = missingFrom(current, known);
            known = std::move(current);
            if (!unmounted.empty() || !mounted.empty()) {
                m_queue.post(
                    [deliver, unmounted = std::move(unmounted),
                     mounted = std::move(mounted)]() mutable { deliver(unmounted, mounted); });
            }
        }
    });
    return success();
}

std::optional<std::string> VolumeMonitor::findMountedVolume(const std::string& identity) const {
    for (const std::string& root : m_volumes.mountedVolumes()) {
        const auto info = m_volumes.volumeInfo(root);
        if (info && VolumeIdentity::identity(info->uuid, info->remountURL) == identity) {
            return root;
        }
    }
    return std::nullopt;
}

std::optional<std::string> identityOfVolume(platform::Volumes& volumes,
                                            const std::string& path) {
    const auto info = volumes.volumeInfo(path);
    if (!info) {
        return std::nullopt;
    }
    return VolumeIdentity::identity(info->uuid, info->remountURL);
}

std::optional<std::string> VolumeMonitor::volumeIdentity(const std::string& path) const {
    return identityOfVolume(m_volumes, path);
}

}  // namespace harborline::app
