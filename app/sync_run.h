// `SyncRun`: one sync over the enabled pairs, from its first step to its end. It opens the backup
// folder, runs the engine on each enabled pair in turn on a worker thread, relays the engine's
// progress to the status, turns each pair's report into a history entry, prunes the archive,
// records the history, tells the user (run_announcement.h) and settles the status.
//
// When a run starts is not decided here: `SyncScheduler` starts one at a time and hears of its end
// through `onFinished`. A run asked to stop (`stop`) ends after the pair in progress, keeping
// the entries of the pairs that ran.
//
// Threads: main thread only; the engine and the pruning run on `BackgroundWork`'s threads.
// Requires: the state, the services, the sources and the work outlive this object.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "app/app_services.h"
#include "app/background_work.h"
#include "app/model_state.h"
#include "app/source_access.h"
#include "app/sync_status.h"
#include "app/weak_guard.h"
#include "engine/mass_change_guard.h"
#include "engine/transfer_rate.h"

namespace harborline::app {

// A pair the mass-change guard held in the last run, waiting for the user's decision.
struct HeldPair {
    Uuid id;
    std::string pairName;
    MassChange change;

    bool operator==(const HeldPair&) const = default;
};

class SyncRun {
  public:
    SyncRun(ModelState& state, const AppServices& services, SourceAccess& sources,
            BackgroundWork& work);
    SyncRun(const SyncRun&) = delete;
    SyncRun& operator=(const SyncRun&) = delete;

    // Called on the main thread when the run started last has ended; `stopped` tells whether it
    // was asked to stop.
    std::function<void(bool stopped)> onFinished = [](bool) {};
    // Called on the main thread as a run starts.
    std::function<void()> onStarted = [] {};
    // The user chose "Sync Anyway" on the notification of the held pair `pairID`.
    std::function<void(const Uuid& pairID)> onSyncAnyway = [](const Uuid&) {};

    // Starts a run for `reason`; its first step is posted to the main queue. Requires: no run
    // is running.
    void start(SyncReason reason);
    // Asks the running run, if any, to stop; it ends on its own and records what it did.
    void stop();
    // From `start` until the run has ended.
    bool isRunning() const { return m_current != nullptr; }
    // The next run of the pair `id` goes ahead even if the mass-change guard would hold it (the
    // user chose Sync Anyway); later runs are guarded again.
    void allowMassChangeOnce(const Uuid& id) { m_massChangeAllowed.insert(id); }
    // The pairs the last run that ended held, in pair order; a pair synced anyway leaves.
    const std::vector<HeldPair>& heldPairs() const { return m_held; }
    void forgetHeld(const Uuid& id) {
        std::erase_if(m_held, [&id](const HeldPair& pair) { return pair.id == id; });
    }

  private:
    struct Run;

    void begin(const std::shared_ptr<Run>& run);
    void syncNextPair(const std::shared_ptr<Run>& run);
    void pairFinished(const std::shared_ptr<Run>& run, const Uuid& pairID,
                      const std::string& pairName, SyncReport report);
    void endPairs(const std::shared_ptr<Run>& run);
    void complete(const std::shared_ptr<Run>& run);
    void finish(const std::shared_ptr<Run>& run);
    SyncRunner::ProgressHandler progressRelay(const std::string& pairName);
    std::function<bool()> destinationTest(std::string volumePath, std::string volumeID,
                                          std::string backupFolder) const;

    ModelState& m_state;
    const AppServices& m_services;
    SourceAccess& m_sources;
    BackgroundWork& m_work;
    std::shared_ptr<Run> m_current;
    std::set<Uuid> m_massChangeAllowed;
    std::vector<HeldPair> m_held;
    TransferRate m_rate;  // of the pair in progress
    LifetimeGuard m_guard;  // last: steps posted to the queue die with this object
};

}  // namespace harborline::app
