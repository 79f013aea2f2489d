#include "app/volume_monitor.h"

#include <utility>

#include "engine/volume_identity.h"

namespace harborline::app {

VolumeMonitor::VolumeMonitor(MainQueue& queue, platform::Volumes& volumes)
    : m_queue(queue), m_volumes(volumes) {}

VolumeMonitor::~VolumeMonitor() {
    m_watch.reset();  // no report comes from the watch's thread after this
}

Result<void> VolumeMonitor::start() {
    if (m_watch) {
        return success();
    }
    // The handlers are looked up when the task runs, on the main thread, so that the model may
    // set them at any time before.
    auto deliver = m_guard.wrap([this](const platform::VolumeChanges& changes) {
        for (const std::string& volume : changes.unmounted) {
            onUnmount(volume);  // will unmount
            onUnmount(volume);  // did unmount
        }
        for (const std::string& volume : changes.mounted) {
            onMount(volume);
        }
    });
    auto watch =
        m_volumes.watchVolumes([&queue = m_queue, deliver](const platform::VolumeChanges& changes) {
            queue.post([deliver, changes]() mutable { deliver(changes); });
        });
    if (!watch) {
        return fail(watch.error());
    }
    m_watch = std::move(*watch);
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
