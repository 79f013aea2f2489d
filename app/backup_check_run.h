// `BackupCheckRun`: one check of the backup over the enabled pairs, from its first step to its
// end. It opens the backup folder, runs the engine's check (engine/backup_check.h) on each pair in
// turn on a worker thread, shows its progress in the panel ("Checking Documents: 1.2 of 2.0 GB,
// about 40 s left"), records one history entry per pair (activity `check`) and tells the user
// what it found (app/check_announcement.h). A repair is the same run, asked to copy each damaged
// or missing copy again from the source, archiving the damaged one first.
//
// When a check runs is not decided here: `CheckScheduler` starts one at a time, never beside a
// sync or a restore, and hears of its end through `onFinished`. A check asked to stop (`stop`)
// ends within a chunk of a file, records the pair it was reading as stopped, with the reason, and
// checks no further pair.
//
// Threads: main thread only; the engine's check runs on `BackgroundWork`'s threads.
// Requires: the state, the services, the sources and the work outlive this object.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_services.h"
#include "app/background_work.h"
#include "app/drive_work.h"
#include "app/model_state.h"
#include "app/source_access.h"
#include "app/weak_guard.h"
#include "engine/backup_check.h"

namespace harborline::app {

class BackupCheckRun {
  public:
    struct Request {
        bool repair = false;    // copy damaged and missing copies again
        bool userAsked = true;  // false for the monthly check
        // The pairs' destination folder names to check; empty: every enabled pair.
        std::vector<std::string> pairs = {};
    };

    // Why a running check stops before its end; it is written into the history.
    enum class StopCause { user, paused, driveLost, sleep };

    BackupCheckRun(ModelState& state, const AppServices& services, SourceAccess& sources,
                   BackgroundWork& work);
    BackupCheckRun(const BackupCheckRun&) = delete;
    BackupCheckRun& operator=(const BackupCheckRun&) = delete;

    // Called on the main thread as a check starts and once it has ended, however it ended.
    std::function<void()> onStarted = [] {};
    std::function<void()> onFinished = [] {};
    // The user chose Repair on a notification of damaged copies.
    std::function<void()> onRepair = [] {};

    // Starts a check; its first step is posted to the main queue. Requires: none is running.
    void start(Request request);
    // Asks the running check, if any, to stop for `cause`.
    void stop(StopCause cause);
    // From `start` until the check has ended.
    bool isRunning() const { return m_current != nullptr; }

  private:
    struct Run;

    void begin(const std::shared_ptr<Run>& run);
    void checkNextPair(const std::shared_ptr<Run>& run);
    void pairFinished(const std::shared_ptr<Run>& run, const std::string& pairName,
                      CheckReport report);
    void complete(const std::shared_ptr<Run>& run);
    BackupCheck::ProgressHandler progressRelay(const std::string& pairName);

    ModelState& m_state;
    const AppServices& m_services;
    SourceAccess& m_sources;
    BackgroundWork& m_work;
    std::shared_ptr<Run> m_current;
    DriveWorkProgress m_progress;  // of the pair in progress
    LifetimeGuard m_guard;         // last: steps posted to the queue die with this object
};

// The history entry of one pair's check: activity `check`, the counts in its `check` record, one
// issue per copy still damaged or missing, the copies a repair wrote counted as copied. A check
// stopped early is `cancelled` (`interrupted` when the drive went away, whose findings are then
// not trusted) with one issue saying why.
HistoryEntry checkEntry(const std::string& pairName, const CheckReport& report, bool automatic,
                        std::optional<BackupCheckRun::StopCause> stopCause);

}  // namespace harborline::app
