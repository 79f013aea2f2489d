// Pruning the archive on request ("Prune Now" in Settings): the run folders older than the
// retention, then, with a size limit, the oldest ones until the archive is under it, off the main
// thread, ending with one sentence that says what was freed. Runs prune the same way after their
// pairs (app/sync_run.cpp).
//
// Threads: main thread; the pruning itself runs on `BackgroundWork`'s threads.
// Requires: the state, the services and the work outlive this object.
#pragma once

#include <functional>
#include <string>

#include "app/app_services.h"
#include "app/background_work.h"
#include "app/model_state.h"
#include "app/weak_guard.h"

namespace harborline::app {

class ArchiveMaintenance {
  public:
    ArchiveMaintenance(ModelState& state, const AppServices& services, BackgroundWork& work);

    // Prunes the backup folder's archive now; `done` gets one sentence on the main thread
    // ("Freed 1.2 GB by removing 3 archive folders.", "Nothing to prune: ...", or why it could
    // not prune).
    void pruneNow(std::function<void(std::string)> done);

  private:
    ModelState& m_state;
    const AppServices& m_services;
    BackgroundWork& m_work;
    LifetimeGuard m_guard;  // last: the answer posted back dies with this object
};

}  // namespace harborline::app
