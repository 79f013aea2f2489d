/*
 * Turns mounts and unmounts into changes of the recorded mounted volume and calls on the
 * scheduler. The chosen drive is recognised by its volume identity, both at start and on a mount,
 * while an unmount is matched by path against the recorded volume. The model's state is updated
 * before the scheduler is told.
 */
#include "app/drive_follower.h"

#include <optional>
#include <utility>

#include "engine/volume_identity.h"

namespace harborline::app {

DriveFollower::DriveFollower(ModelState& state, Notifier& notifier, const VolumeMonitor& volumes,
                             SourceAccess& sources, SyncScheduler& scheduler)
    : m_state(state),
      m_notifier(notifier),
      m_volumes(volumes),
      m_sources(sources),
      m_scheduler(scheduler) {}

void DriveFollower::findDrive() {
    if (!m_state.settings().drive) {
        return;
    }
    if (std::optional<std::string> volume =
            m_volumes.findMountedVolume(m_state.settings().drive->volumeID)) {
        m_state.setMountedVolume(std::move(volume));
        m_scheduler.requestSync(SyncReason::connected);
    }
}

void DriveFollower::handleMount(const std::string& volumePath) {
    m_sources.follow();
    if (!m_state.settings().drive) {
        return;
    }
    // The identity is read from the volume just mounted, so another drive appearing at a familiar
    // path is ignored, as is a volume without an identity.
    const std::optional<std::string> identity = m_volumes.volumeIdentity(volumePath);
    if (!identity || *identity != m_state.settings().drive->volumeID) {
        return;
    }
    m_state.setMountedVolume(volumePath);
    const AppSettings& settings = m_state.settings();
    if (settings.notifyOnConnect && !m_state.isPaused()) {
        const bool isShare = VolumeIdentity::isNetwork(settings.drive->volumeID);
        m_notifier.post(isShare ? "Backup share connected" : "Backup drive connected",
                        "Syncing to " + settings.drive->volumeName + "\u2026");
    }
    m_scheduler.requestSync(SyncReason::connected);
}

void DriveFollower::handleUnmount(const std::string& volumePath) {
    m_sources.follow();
    // With nothing recorded, or another volume's path, the scheduler is left alone.
    if (!m_state.mountedVolume() || *m_state.mountedVolume() != volumePath) {
        return;
    }
    m_state.setMountedVolume(std::nullopt);
    m_scheduler.driveLost();
}

}  // namespace harborline::app
