#include "app/sync_status.h"

namespace harborline::app {

SyncStatus SyncStatus::syncing(std::string pairName, std::optional<SyncProgress> progress) {
    SyncStatus status(Kind::syncing);
    status.m_text = std::move(pairName);
    status.m_progress = std::move(progress);
    return status;
}

SyncStatus SyncStatus::error(std::string text) {
    SyncStatus status(Kind::error);
    status.m_text = std::move(text);
    return status;
}

SyncStatus settledStatus(const StatusFacts& facts, std::span<const HistoryEntry> runEntries) {
    if (!facts.driveChosen || !facts.hasPairs) {
        return SyncStatus::notConfigured();
    }
    if (facts.isPaused) {
        return SyncStatus::paused();
    }
    if (!facts.driveMounted) {
        return SyncStatus::driveAbsent();
    }
    bool hadProblems = false;
    std::size_t issueCount = 0;
    for (const HistoryEntry& entry : runEntries) {
        const SyncOutcome outcome = entry.report.outcome;
        hadProblems = hadProblems || outcome == SyncOutcome::completedWithErrors ||
                      outcome == SyncOutcome::failed;
        issueCount += entry.report.issues.size();
    }
    if (hadProblems) {
        return SyncStatus::error(problemsStatusText(issueCount));
    }
    return SyncStatus::idle();
}

std::string problemsStatusText(std::size_t problemCount) {
    return std::to_string(problemCount) + (problemCount == 1 ? " problem" : " problems") +
           " in the last sync. See History.";
}

std::string statusText(const SyncStatus& status) {
    switch (status.kind()) {
        case SyncStatus::Kind::syncing: {
            const std::optional<SyncProgress>& progress = status.progress();
            if (progress && progress->total > 0) {
                return "Syncing " + status.pairName() + ": " + std::to_string(progress->completed) +
                       " of " + std::to_string(progress->total);
            }
            return "Syncing " + status.pairName() + "\u2026";
        }
        case SyncStatus::Kind::error:
            return status.errorText();
        case SyncStatus::Kind::notConfigured:
            return "Not set up yet";
        case SyncStatus::Kind::driveAbsent:
            return "Backup drive not connected";
        case SyncStatus::Kind::idle:
            return "Up to date";
        case SyncStatus::Kind::paused:
            return "Paused";
    }
    return {};
}

std::optional<Timestamp> lastSyncDate(std::span<const HistoryEntry> history) {
    for (const HistoryEntry& entry : history) {
        if (entry.report.outcome == SyncOutcome::completed && !entry.restore) {
            return entry.report.finished;
        }
    }
    return std::nullopt;
}

}  // namespace harborline::app
