/*
 * Starts checks of the backup when the user asks or a month has passed, and holds a request back
 * while other work has the drive. Both ways lead through `request`, which either starts the run or
 * keeps one request in `m_waiting` until `driveFreed`. What was checked, and what needs repair, is
 * read from the history each time and not stored here. Model changes, waking, the freed drive and
 * a timed look all end in `consider`, which may therefore be called at any time.
 */
#include "app/check_scheduler.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

namespace harborline::app {
namespace {

// While the monthly check is on, the drive connected and no check due, the scheduler looks again
// this often: days pass without any other event.
constexpr auto kLookInterval = std::chrono::hours(6);

// A check that found damage can still be complete. Stopped and failed ones are not, so an older
// complete entry goes on counting in their place. Callers rely on `entry.check` being set when
// this is true.
bool isCompleteCheck(const HistoryEntry& entry) {
    return entry.activity == HistoryEntry::Activity::check && entry.check &&
           (entry.report.outcome == SyncOutcome::completed ||
            entry.report.outcome == SyncOutcome::completedWithErrors);
}

}  // namespace

std::optional<LastCheck> lastCheck(std::span<const HistoryEntry> history,
                                   std::span<const std::string> pairNames) {
    std::optional<LastCheck> last;
    for (const std::string& name : pairNames) {
        // The history is newest first: the first complete check of the pair is its last.
        const auto entry = std::find_if(history.begin(), history.end(), [&](const auto& row) {
            return row.pairName == name && isCompleteCheck(row);
        });
        // A pair without a complete check adds nothing, and the result stays empty only if that
        // holds for every pair.
        if (entry == history.end()) {
            continue;
        }
        if (!last) {
            last = LastCheck{};
        }
        const CheckRecord& record = *entry->check;
        last->finished = std::max(last->finished, entry->report.finished.value_or(0));
        last->checked += record.checked;
        // Same sums as in `tallyOf`, per pair: 3 damaged, 2 missing and 4 repaired leave 1
        // unmended. A pair whose problems were all repaired is not listed, which is what ends the
        // offer of Repair.
        const std::int64_t unmended =
            std::max<std::int64_t>(record.damaged + record.missing - record.repaired, 0);
        const std::int64_t missing = std::min(record.missing, unmended);
        last->missing += missing;
        last->damaged += unmended - missing;
        if (unmended > 0) {
            last->pairsWithProblems.push_back(name);
        }
    }
    return last;
}

bool monthlyCheckDue(const std::optional<LastCheck>& last, Timestamp now) {
    return !last || now - last->finished >= CheckScheduler::kMonth;
}

std::string lastCheckText(const std::optional<LastCheck>& last, const std::string& when) {
    if (!last) {
        return "Never checked.";
    }
    const std::string lead = "Last checked " + when + ": ";
    const std::int64_t problems = last->damaged + last->missing;
    if (problems == 0) {
        return lead + (last->checked == 1
                           ? "the one copy is sound."
                           : "all " + std::to_string(last->checked) + " copies sound.");
    }
    return lead + std::to_string(problems) + " of " + std::to_string(last->checked) +
           (last->checked == 1 ? " copy" : " copies") + " damaged or missing.";
}

CheckScheduler::CheckScheduler(ModelState& state, const AppServices& services, BackupCheckRun& run,
                               std::function<bool()> driveBusy)
    : m_state(state), m_services(services), m_run(run), m_driveBusy(std::move(driveBusy)) {
    // Takes both callbacks of the run, replacing any set before. The guard keeps them from
    // reaching this object after its end, as the run may outlive it.
    m_run.onFinished = m_guard.wrap([this] { runFinished(); });
    m_run.onRepair = m_guard.wrap([this] { repairNow(); });
    m_state.addObserver(this);
}

CheckScheduler::~CheckScheduler() {
    m_state.removeObserver(this);
    if (m_nextLook) {
        m_services.queue.cancel(*m_nextLook);
    }
}

std::vector<std::string> CheckScheduler::enabledPairs() const {
    std::vector<std::string> names;
    for (const FolderPair& pair : m_state.settings().pairs) {
        if (pair.enabled) {
            names.push_back(pair.destinationFolderName);
        }
    }
    return names;
}

// The conditions shared by user and monthly checks. A busy drive is not among them, because it
// delays a user's request and does not refuse it.
bool CheckScheduler::mayCheck() const {
    return m_state.settings().drive && m_state.mountedVolume() && !m_state.isPaused() &&
           !enabledPairs().empty() && !m_run.isRunning();
}

bool CheckScheduler::checkNow() {
    // True therefore means started or waiting; `isWaiting` tells the two apart.
    if (!mayCheck()) {
        return false;
    }
    request({.repair = false, .userAsked = true});
    return true;
}

bool CheckScheduler::canRepair() const {
    const std::optional<LastCheck> last = lastCheck(m_state.history(), enabledPairs());
    return last && !last->pairsWithProblems.empty();
}

bool CheckScheduler::repairNow() {
    const std::optional<LastCheck> last = lastCheck(m_state.history(), enabledPairs());
    // Looks the pairs up afresh, so a Repair chosen on an old notification does nothing if a later
    // complete check found them sound. `canRepair` asks the history alone and can be true while
    // the drive is away.
    if (!mayCheck() || !last || last->pairsWithProblems.empty()) {
        return false;
    }
    request({.repair = true, .userAsked = true, .pairs = last->pairsWithProblems});
    return true;
}

void CheckScheduler::request(BackupCheckRun::Request checkRequest) {
    // The user's request takes the place of a waiting monthly one.
    if (m_driveBusy()) {
        // One request is kept at most: a newer one from the user replaces it, a monthly one never
        // does.
        if (!m_waiting || checkRequest.userAsked) {
            m_waiting = std::move(checkRequest);
        }
        return;
    }
    m_waiting.reset();
    m_runIsMonthly = !checkRequest.userAsked;
    if (m_runIsMonthly) {
        // Set at the start and not at the end, so it holds however the run ends. After a complete
        // check it no longer matters, as the next one is then a month away.
        m_monthlyRetryAfter = m_services.now() + kRetryAfter;
    }
    m_run.start(std::move(checkRequest));
}

void CheckScheduler::stop() {
    m_waiting.reset();
    m_run.stop(BackupCheckRun::StopCause::user);
}

void CheckScheduler::driveFreed() {
    if (m_waiting && !m_driveBusy()) {
        if (mayCheck()) {
            // `request` takes its argument by value, so it works on a copy and may clear
            // `m_waiting`. The conditions are tested again because they may have changed during
            // the wait; if they no longer hold, the request is dropped.
            request(*m_waiting);
        } else {
            m_waiting.reset();
        }
        return;
    }
    consider();
}

void CheckScheduler::systemWillSleep() {
    if (m_run.isRunning()) {
        // Set before the stop so that `consider` starts nothing until the computer wakes.
        m_stoppedForSleep = true;
        m_run.stop(BackupCheckRun::StopCause::sleep);
    }
}

void CheckScheduler::systemDidWake() {
    if (m_stoppedForSleep) {
        m_stoppedForSleep = false;
        // The stopped run had set a day's delay; without this reset the check would not be tried
        // again on waking. The flag is cleared first because `consider` returns while it is set.
        m_monthlyRetryAfter.reset();
        consider();
    }
}

void CheckScheduler::runFinished() {
    // A sync that waited starts first (the model hears of the end after this); a monthly check
    // comes back when the drive is free again.
    scheduleNextLook();
}

void CheckScheduler::consider() {
    // Comes before the early returns, so that a look stays planned even when nothing can start
    // now.
    scheduleNextLook();
    if (!m_state.settings().checkMonthly || !mayCheck() || m_waiting || m_driveBusy() ||
        m_stoppedForSleep) {
        return;
    }
    const Timestamp now = m_services.now();
    if (m_monthlyRetryAfter && now < *m_monthlyRetryAfter) {
        return;
    }
    if (monthlyCheckDue(lastCheck(m_state.history(), enabledPairs()), now)) {
        request({.repair = false, .userAsked = false});
    }
}

void CheckScheduler::scheduleNextLook() {
    const bool wanted = m_state.settings().checkMonthly && m_state.mountedVolume().has_value();
    // A look already planned keeps its time, so frequent calls do not push it back.
    if (wanted && !m_nextLook) {
        m_nextLook = m_services.queue.postAfter(kLookInterval, m_guard.wrap([this] {
            // The task has run, so its id is spent. Left in place, it would make
            // `scheduleNextLook` believe a look is still planned, and the chain would end.
            m_nextLook.reset();
            consider();
        }));
    } else if (!wanted && m_nextLook) {
        m_services.queue.cancel(*m_nextLook);
        m_nextLook.reset();
    }
}

void CheckScheduler::modelChanged(ModelField field) {
    switch (field) {
        case ModelField::isPaused:
            if (m_state.isPaused()) {
                // The waiting request goes too, or it would start once the drive is free. Leaving
                // the pause does not bring it back; only a due monthly check can start then.
                m_waiting.reset();
                m_run.stop(BackupCheckRun::StopCause::paused);
            } else {
                consider();
            }
            break;
        case ModelField::mountedVolume:
            if (!m_state.mountedVolume()) {
                m_waiting.reset();
                m_run.stop(BackupCheckRun::StopCause::driveLost);
                // With no volume mounted this cancels the planned look.
                scheduleNextLook();
            }
            // A drive that appears is synced first: the look comes after the sync has started,
            // so that a due check follows it.
            m_services.queue.post(m_guard.wrap([this] { consider(); }));
            break;
        case ModelField::settings:
            // Covers the monthly setting as well as the pairs and the drive: switching it off
            // cancels the look, switching it on may start a check at once.
            consider();
            break;
        default:
            break;
    }
}

}  // namespace harborline::app
