// `CheckScheduler`: decides when a check of the backup runs, and keeps it apart from the other
// work on the drive. A check reads every copy and, when repairing, writes some: it never runs
// beside a sync or a restore (`driveBusy`); one asked for meanwhile waits and starts when that
// work ends (`driveFreed`), and a sync asked for during a check waits for the check (see
// `SyncScheduler::driveBusy`).
//
// "Check Backup Now" (`checkNow`) and Repair (`repairNow`) come from the user. The monthly check
// comes from here: when the setting is on, the drive connected, Harborline not paused, and the
// last complete check of an enabled pair is 30 days old or there never was one. A monthly check
// that did not complete (stopped, failed) is not tried again for a day, so that a pair that
// cannot be read does not make the drive spin all day; one stopped for sleep is tried again after
// waking. Pausing or losing the drive stops a running check and forgets a waiting one.
//
// Threads: main thread only. Requires: the state, the services and the run outlive this object.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/app_services.h"
#include "app/backup_check_run.h"
#include "app/model_state.h"
#include "app/weak_guard.h"

namespace harborline::app {

// What the last complete check of the enabled pairs found: one summary over the newest complete
// check entry of each enabled pair.
struct LastCheck {
    Timestamp finished = 0;  // the newest of them
    std::int64_t checked = 0;
    std::int64_t damaged = 0;                    // still damaged (not repaired since)
    std::int64_t missing = 0;                    // still missing
    std::vector<std::string> pairsWithProblems;  // in pair order

    bool operator==(const LastCheck&) const = default;
};

// Nothing when no enabled pair (of `pairNames`) was ever checked to the end.
std::optional<LastCheck> lastCheck(std::span<const HistoryEntry> history,
                                   std::span<const std::string> pairNames);

// Whether the monthly check is due at `now` after the last complete check `last`.
bool monthlyCheckDue(const std::optional<LastCheck>& last, Timestamp now);

// The settings line: "Last checked <when>: all 1204 copies sound.", "Last checked <when>: 2 of
// 1204 copies damaged or missing.", "Never checked." `when` is the date phrase the window makes
// of `LastCheck::finished` ("3 days ago").
std::string lastCheckText(const std::optional<LastCheck>& last, const std::string& when);

class CheckScheduler final : private ModelObserver {
  public:
    // The monthly check's period, and how long a monthly check that did not complete waits.
    static constexpr double kMonth = 30 * 24 * 60 * 60;
    static constexpr double kRetryAfter = 24 * 60 * 60;

    // `driveBusy` tells whether a sync or a restore works on the drive. Takes over
    // `run.onRepair`.
    CheckScheduler(ModelState& state, const AppServices& services, BackupCheckRun& run,
                   std::function<bool()> driveBusy);
    ~CheckScheduler() override;
    CheckScheduler(const CheckScheduler&) = delete;
    CheckScheduler& operator=(const CheckScheduler&) = delete;

    // Check Backup Now: starts at once, or waits for the work on the drive. False when there
    // is nothing to check (no drive connected, no enabled pair, paused, a check runs).
    bool checkNow();
    // Repair: checks again the pairs whose last check found damaged or missing copies and copies
    // those again from the source. False when there is nothing to repair or a check runs.
    bool repairNow();
    // Whether Repair has something to do.
    bool canRepair() const;
    // Stops the running check, or forgets the waiting one (the user's Stop).
    void stop();
    bool isChecking() const { return m_run.isRunning(); }
    bool isWaiting() const { return m_waiting.has_value(); }

    // The sync or restore on the drive ended: a waiting check starts, or a due monthly one.
    void driveFreed();
    // The computer is about to sleep: the check stops; it may go on after `systemDidWake`.
    void systemWillSleep();
    void systemDidWake();
    // Looks whether the monthly check is due, and starts it when it is.
    void consider();

  private:
    void modelChanged(ModelField field) override;
    std::vector<std::string> enabledPairs() const;
    bool mayCheck() const;
    void request(BackupCheckRun::Request request);
    void runFinished();
    void scheduleNextLook();

    ModelState& m_state;
    const AppServices& m_services;
    BackupCheckRun& m_run;
    std::function<bool()> m_driveBusy;
    std::optional<BackupCheckRun::Request> m_waiting;
    bool m_runIsMonthly = false;
    bool m_stoppedForSleep = false;
    std::optional<Timestamp> m_monthlyRetryAfter;
    std::optional<MainQueue::TaskId> m_nextLook;
    LifetimeGuard m_guard;  // last: tasks posted to the queue die with this object
};

}  // namespace harborline::app
