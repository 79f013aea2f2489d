/*
 * Carries out the scripted answers of the desktop doubles and records the calls they receive. The
 * notifier, login items and dialogs work on plain members, while the sync runner guards its state
 * with one mutex because runs happen on worker threads. A run copies its script and the hold state
 * when it begins, reports its progress without the lock, then may wait for `release` or a stop
 * request before it returns a report.
 */
#include "tests/support/desktop_doubles.h"

#include <utility>

#include "engine/timestamp.h"

namespace harborline::testing {

std::vector<std::string> RecordingNotifier::actionLabels(std::size_t index) const {
    std::vector<std::string> labels;
    if (index < posted.size()) {
        for (const app::NotificationAction& action : posted[index].actions) {
            labels.push_back(action.label);
        }
    }
    return labels;
}

bool RecordingNotifier::perform(std::size_t index, const std::string& label) const {
    if (index >= posted.size()) return false;
    for (const app::NotificationAction& action : posted[index].actions) {
        // An action without a callback is passed over, so the result is true only when something
        // ran.
        if (action.label == label && action.perform) {
            action.perform();
            return true;
        }
    }
    return false;
}

Result<void> FakeLoginItems::registerItem() {
    // Counted before the failure check, so failed attempts show up in the count too.
    ++registerCalls;
    if (failure) {
        return fail(*failure);
    }
    enabled = enabledAfterRegister;
    return success();
}

Result<void> FakeLoginItems::unregisterItem() {
    ++unregisterCalls;
    if (failure) {
        return fail(*failure);
    }
    enabled = false;
    return success();
}

std::optional<std::vector<std::string>> ScriptedDialogs::chooseFolders(
    const FolderRequest& request) {
    requests.push_back(request);
    // A chooser nobody scripted and a scripted cancel give the same answer; `requests` records
    // both.
    if (m_answers.empty()) {
        return std::nullopt;
    }
    Answer answer = std::move(m_answers.front());
    m_answers.pop_front();
    if (answer.cancelled) {
        return std::nullopt;
    }
    return std::move(answer.paths);
}

void FakeSyncRunner::setScript(const std::string& pairFolderName, Script script) {
    const std::lock_guard lock(m_mutex);
    m_scripts.insert_or_assign(pairFolderName, std::move(script));
}

void FakeSyncRunner::setPreview(const std::string& pairFolderName, Result<SyncPlan> plan) {
    const std::lock_guard lock(m_mutex);
    m_previews.insert_or_assign(pairFolderName, std::move(plan));
}

void FakeSyncRunner::hold() {
    const std::lock_guard lock(m_mutex);
    m_holding = true;
}

void FakeSyncRunner::release() {
    {
        const std::lock_guard lock(m_mutex);
        m_holding = false;
        // Waiting runs watch this count rather than `m_holding`, so a `hold` straight after a
        // release cannot trap them again. A run that began at count 0 ends once it reads 1; one
        // begun under the new hold waits for 2.
        ++m_releaseCount;
    }
    m_released.notify_all();
}

SyncReport FakeSyncRunner::run(const SyncJob& job, const ProgressHandler& progress,
                               std::stop_token stopToken) {
    Script script;
    bool holding = false;
    std::size_t releaseCount = 0;
    {
        const std::lock_guard lock(m_mutex);
        m_runJobs.push_back(job);
        if (const auto found = m_scripts.find(job.pairFolderName); found != m_scripts.end()) {
            script = found->second;
        }
        holding = m_holding;
        releaseCount = m_releaseCount;
    }
    const Timestamp now = currentTimestamp();
    // Takes the mutex itself, so the caller must not hold it. A scripted cancelled report keeps
    // its own outcome; only the default one is set to `cancelled`.
    const auto stopped = [&] {
        const std::lock_guard lock(m_mutex);
        ++m_stopped;
        SyncReport report = script.cancelledReport.value_or(SyncReport(now));
        if (!script.cancelledReport) {
            report.outcome = SyncOutcome::cancelled;
        }
        if (report.started == 0) report.started = now;
        if (!report.finished) report.finished = currentTimestamp();
        return report;
    };
    if (stopToken.stop_requested()) {
        return stopped();
    }
    // Called without the lock, so a handler may use the runner's methods without a deadlock.
    for (const SyncProgress& step : script.progress) {
        progress(step);
    }
    // Uses the state copied at the start: a `hold` during the progress steps does not affect this
    // run, and a `release` during them lets it pass without waiting. A run that is not held no
    // longer looks at the stop token here.
    if (holding) {
        std::unique_lock lock(m_mutex);
        // Raised under the same lock that the wait gives up, so a test that sees this run in
        // `waitingCount` can release it without the wakeup being lost.
        ++m_waiting;
        m_released.wait(lock, stopToken, [&] { return m_releaseCount != releaseCount; });
        --m_waiting;
        // An unchanged count means the stop token ended the wait. When release and stop both
        // happened, the release wins and the normal report is returned.
        if (m_releaseCount == releaseCount) {
            lock.unlock();
            return stopped();
        }
    }
    SyncReport report = script.report;
    if (report.started == 0) report.started = now;
    if (!report.finished) report.finished = currentTimestamp();
    return report;
}

Result<SyncPlan> FakeSyncRunner::preview(const SyncJob& job) {
    const std::lock_guard lock(m_mutex);
    m_previewJobs.push_back(job);
    if (const auto found = m_previews.find(job.pairFolderName); found != m_previews.end()) {
        return found->second;
    }
    return SyncPlan();
}

std::size_t FakeSyncRunner::runCount() const {
    const std::lock_guard lock(m_mutex);
    return m_runJobs.size();
}

std::size_t FakeSyncRunner::waitingCount() const {
    const std::lock_guard lock(m_mutex);
    return m_waiting;
}

std::size_t FakeSyncRunner::stoppedCount() const {
    const std::lock_guard lock(m_mutex);
    return m_stopped;
}

std::vector<SyncJob> FakeSyncRunner::runJobs() const {
    const std::lock_guard lock(m_mutex);
    return m_runJobs;
}

std::vector<SyncJob> FakeSyncRunner::previewJobs() const {
    const std::lock_guard lock(m_mutex);
    return m_previewJobs;
}

}  // namespace harborline::testing
