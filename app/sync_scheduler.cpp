#include "app/sync_scheduler.h"

#include <chrono>

namespace harborline::app {
namespace {

using namespace std::chrono_literals;

// A burst of source changes asks for one sync, this long after its last change.
constexpr auto kQuietPeriod = 5s;

}  // namespace

SyncScheduler::SyncScheduler(ModelState& state, MainQueue& queue, SyncRun& run)
    : m_state(state), m_queue(queue), m_run(run) {
    m_run.onFinished = m_guard.wrap([this](bool stopped) { runFinished(stopped); });
}

void SyncScheduler::requestSync(SyncReason reason) {
    if (!m_state.settings().drive || !m_state.mountedVolume() || m_state.isPaused()) {
        m_state.settleStatus({});
        return;
    }
    if (m_run.isRunning() || driveBusy()) {
        // A pending `connected` or `manual` is never replaced by `sourceChanged`.
        if (!(m_pendingReason && reason == SyncReason::sourceChanged)) {
            m_pendingReason = reason;
        }
        return;
    }
    m_run.start(reason);
}

void SyncScheduler::restartRun(SyncReason reason) {
    if (!m_run.isRunning()) {
        requestSync(reason);
        return;
    }
    m_pendingReason = reason;
    m_restartAfterStop = true;
    m_run.stop();
}

void SyncScheduler::driveFreed() {
    if (m_pendingReason && !m_run.isRunning() && !driveBusy()) {
        const SyncReason reason = *m_pendingReason;
        m_pendingReason.reset();
        requestSync(reason);
    }
}

void SyncScheduler::runFinished(bool stopped) {
    // A stopped run leaves its pending reason for the next run that ends normally, unless it was
    // stopped to start again.
    const bool restart = m_restartAfterStop;
    m_restartAfterStop = false;
    if (m_pendingReason && (!stopped || restart)) {
        const SyncReason reason = *m_pendingReason;
        m_pendingReason.reset();
        requestSync(reason);
    }
}

void SyncScheduler::togglePause() {
    m_state.setPaused(!m_state.isPaused());
    if (!m_state.isPaused()) {
        m_state.settleStatus({});
        requestSync(SyncReason::manual);
        return;
    }
    // The running sync ends on its own and records what it did.
    standDown();
    m_state.setStatus(SyncStatus::paused());
}

void SyncScheduler::sourcesChanged() {
    if (!m_state.mountedVolume() || m_state.isPaused()) {
        return;
    }
    if (m_quietPeriodTask) {
        m_queue.cancel(*m_quietPeriodTask);
    }
    m_quietPeriodTask = m_queue.postAfter(
        kQuietPeriod, m_guard.wrap([this] { requestSync(SyncReason::sourceChanged); }));
}

void SyncScheduler::driveLost() {
    standDown();
    m_state.settleStatus({});
}

void SyncScheduler::standDown() {
    if (m_quietPeriodTask) {
        m_queue.cancel(*m_quietPeriodTask);
        m_quietPeriodTask.reset();
    }
    m_run.stop();
    m_pendingReason.reset();
    m_restartAfterStop = false;
}

}  // namespace harborline::app
