// `SyncScheduler`: decides when a sync runs. A request (`requestSync`, with its reason) starts a
// run at once when the backup drive is chosen and connected and syncing is not paused; while a
// run is going, the request waits as the one pending reason (a pending `connected` or `manual` is
// never replaced by `sourceChanged`) and starts the next run when this one ends normally. Source
// changes ask for a sync after a quiet period; pausing, or losing the drive, drops the quiet
// period and the pending reason and stops the running sync.
//
// A check of the backup reads the whole drive and must not see it change under it: while
// `driveBusy` says one works, a request waits as the pending reason too, and `driveFreed` starts
// it once that work has ended.
//
// The runs themselves are `SyncRun`'s.
//
// Threads: main thread only.
// Requires: the state, the queue and the run outlive this object.
#pragma once

#include <functional>
#include <optional>

#include "app/main_queue.h"
#include "app/model_state.h"
#include "app/sync_run.h"
#include "app/sync_status.h"
#include "app/weak_guard.h"

namespace harborline::app {

class SyncScheduler {
  public:
    // Takes over `run.onFinished`.
    SyncScheduler(ModelState& state, MainQueue& queue, SyncRun& run);
    SyncScheduler(const SyncScheduler&) = delete;
    SyncScheduler& operator=(const SyncScheduler&) = delete;

    // Whether other work holds the drive (a check); a request meanwhile waits for `driveFreed`.
    std::function<bool()> driveBusy = [] { return false; };

    // Starts a sync for `reason`, or keeps it pending behind the running one; without a
    // connected drive, or while paused, only settles the status.
    void requestSync(SyncReason reason);
    // Pauses syncing (the running sync stops, the status says paused), or resumes it with a sync.
    void togglePause();
    // A source changed: asks for a sync once the sources have been quiet for a while.
    void sourcesChanged();
    // The backup drive went away: no quiet period, no pending request, the running sync stops.
    void driveLost();
    // Stops the running sync (its destination changed); a pending request stays.
    void stopRun() { m_run.stop(); }
    // The destination changed: stops the running sync, if any, and syncs again for `reason` once
    // it has ended (at once when none runs), so the new destination is synced.
    void restartRun(SyncReason reason);
    // The other work on the drive ended: a sync that waited for it starts now.
    void driveFreed();

    bool hasSyncTask() const { return m_run.isRunning(); }
    std::optional<SyncReason> pendingReason() const { return m_pendingReason; }

  private:
    void runFinished(bool stopped);
    // Drops the quiet period and the pending request and stops the running sync.
    void standDown();

    ModelState& m_state;
    MainQueue& m_queue;
    SyncRun& m_run;
    std::optional<SyncReason> m_pendingReason;
    bool m_restartAfterStop = false;  // the stopped run is followed by the pending one
    std::optional<MainQueue::TaskId> m_quietPeriodTask;
    LifetimeGuard m_guard;  // last: tasks posted to the queue die with this object
};

}  // namespace harborline::app
