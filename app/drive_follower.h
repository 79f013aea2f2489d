// `DriveFollower`: what the model does when volumes come and go. Every mount and unmount makes
// the sources be looked for again (`SourceAccess::follow`). The backup drive's mount makes it
// the mounted volume, tells the user (when the settings ask for it and syncing is not paused) and
// asks for a sync; its unmount forgets the mounted volume and stands the scheduler down. At start
// the drive may already be there (`findDrive`).
//
// Threads: main thread only.
// Requires: everything given to the constructor outlives this object.
#pragma once

#include <string>

#include "app/desktop_services.h"
#include "app/model_state.h"
#include "app/source_access.h"
#include "app/sync_scheduler.h"
#include "app/volume_monitor.h"

namespace harborline::app {

class DriveFollower {
  public:
    DriveFollower(ModelState& state, Notifier& notifier, const VolumeMonitor& volumes,
                  SourceAccess& sources, SyncScheduler& scheduler);
    DriveFollower(const DriveFollower&) = delete;
    DriveFollower& operator=(const DriveFollower&) = delete;

    // The chosen drive, when it is mounted already, becomes the mounted volume and is synced to.
    void findDrive();
    void handleMount(const std::string& volumePath);
    void handleUnmount(const std::string& volumePath);

  private:
    ModelState& m_state;
    Notifier& m_notifier;
    const VolumeMonitor& m_volumes;
    SourceAccess& m_sources;
    SyncScheduler& m_scheduler;
};

}  // namespace harborline::app
