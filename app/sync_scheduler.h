// `SyncScheduler`: decides when a sync runs. A request (`requestSync`, with its reason) starts a
// run at once when the backup drive is chosen and connected and syncing is not paused; while a
// run is going, the request waits as the one pending reason (a pending `connected` or `manual` is
// never replaced by `sourceChanged`) and starts the next run when this one ends normally. Source
// changes ask for a sync after a quiet period; pausing, or losing the drive, drops the quiet
// period and the pending reason and stops the running sync.
//
// The runs themselves are `SyncRun`'s.
//
// Threads: main thread only.
// Requires: the state, the queue and the run outlive this object.
#pragma once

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
    std::optional<MainQueue::TaskId> m_quietPeriodTask;
    LifetimeGuard m_guard;  // last: tasks posted to the queue die with this object
};

}  // namespace harborline::app
