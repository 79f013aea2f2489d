#include "app/volume_monitor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "engine/volume_identity.h"
#include "platform/mount_table.h"

namespace harborline::app {
namespace {

// The visible volumes of the table, each under the key that tells one mount from the next.
std::map<std::string, std::string> visibleVolumes(const std::vector<platform::MountEntry>& table) {
    std::map<std::string, std::string> volumes;
    for (const platform::MountEntry& entry : table) {
        if (!platform::isUserVisibleVolume(entry)) {
            continue;
        }
        std::string key = std::to_string(entry.id) + '\0' + std::to_string(entry.device) + '\0' +
                          entry.root + '\0' + entry.target + '\0' + entry.fsType + '\0' +
                          entry.source;
        volumes.emplace(std::move(key), entry.target);
    }
    return volumes;
}

std::map<std::string, std::string> readVisibleVolumes() {
    auto table = platform::readMountTable();
    return table ? visibleVolumes(*table) : std::map<std::string, std::string>();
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
    if (m_mountTable >= 0) {
        return success();
    }
    const std::string path(platform::kMountInfoPath);
    m_mountTable = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_mountTable < 0) {
        return fail(errorFromErrno(errno, "Could not watch the mount table", path));
    }
    m_stopEvent = ::eventfd(0, EFD_CLOEXEC);
    if (m_stopEvent < 0) {
        return fail(errorFromErrno(errno, "Could not watch the mount table", path));
    }
    // The first copy is taken here, so that whatever is mounted after `start` returns is reported.
    auto known = readVisibleVolumes();
    // The handlers are looked up when the task runs, on the main thread, so that the model may
    // set them at any time before.
    auto deliver = m_guard.wrap([this](const std::vector<std::string>& unmounted,
                                       const std::vector<std::string>& mounted) {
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
            auto current = readVisibleVolumes();
            std::vector<std::string> unmounted;
            std::vector<std::string> mounted;
            for (const auto& [key, target] : known) {
                if (!current.contains(key)) unmounted.push_back(target);
            }
            for (const auto& [key, target] : current) {
                if (!known.contains(key)) mounted.push_back(target);
            }
            known = std::move(current);
            if (!unmounted.empty() || !mounted.empty()) {
                m_queue.post([deliver, unmounted = std::move(unmounted),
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

std::optional<std::string> VolumeMonitor::volumeIdentity(const std::string& path) const {
    const auto info = m_volumes.volumeInfo(path);
    if (!info) {
        return std::nullopt;
    }
    return VolumeIdentity::identity(info->uuid, info->remountURL);
}

}  // namespace harborline::app
