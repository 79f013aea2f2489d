/*
 * Builds the status values and turns them into the text the user reads. `settledStatus` reduces
 * the facts and a run's entries to one resting status, composing any error line on the spot, so
 * `statusText` later returns that line unchanged. A syncing status keeps its raw progress instead,
 * and `statusText` words it through `progressText` and `byteRangeText` each time it is asked.
 */
#include "app/sync_status.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "engine/transfer_rate.h"

namespace harborline::app {

SyncStatus SyncStatus::syncing(std::string pairName, std::optional<SyncProgress> progress,
                               std::optional<double> secondsLeft) {
    SyncStatus status(Kind::syncing);
    status.m_text = std::move(pairName);
    status.m_progress = std::move(progress);
    status.m_secondsLeft = secondsLeft;
    return status;
}

std::string byteRangeText(std::int64_t done, std::int64_t total) {
    // Largest unit first: the loop stops at the first one `total` reaches, so 2,000,000,000 stops
    // at GB and never gets to MB. A total under 1,000 matches none and stays in bytes.
    static constexpr std::pair<double, const char*> kUnits[] = {
        {1e12, "TB"}, {1e9, "GB"}, {1e6, "MB"}, {1e3, "KB"}};
    double scale = 1;
    const char* unit = "bytes";
    for (const auto& [size, name] : kUnits) {
        if (static_cast<double>(total) >= size) {
            scale = size;
            unit = name;
            break;
        }
    }
    const double whole = static_cast<double>(total) / scale;
    // Plain bytes have scale 1 and never get a decimal: 7 bytes reads "7", while 7,000 reads "7.0
    // KB".
    const int decimals = scale > 1 && whole < 10 ? 1 : 0;
    char text[96];
    // A count past the total shows as the total, and a negative one as 0. `total` itself must not
    // be negative, because `std::clamp` needs its lower bound to be no greater than its upper.
    std::snprintf(text, sizeof text, "%.*f of %.*f %s", decimals,
                  static_cast<double>(std::clamp(done, std::int64_t{0}, total)) / scale, decimals,
                  whole, unit);
    return text;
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
    std::vector<std::string> failed;
    // Failures are only collected here and acted on after the loop, so a held pair wins even when
    // a failed pair comes before it.
    for (const HistoryEntry& entry : runEntries) {
        const SyncOutcome outcome = entry.report.outcome;
        // A held pair waits for the user's decision: the status says so before anything else.
        if (entry.report.held) {
            return SyncStatus::error(heldStatusText(entry.pairName, *entry.report.held));
        }
        if (outcome == SyncOutcome::failed) {
            failed.push_back(entry.pairName);
        }
        hadProblems = hadProblems || outcome == SyncOutcome::completedWithErrors ||
                      outcome == SyncOutcome::failed;
        // Counts the issues of every entry, whatever its outcome; the outcome alone decides
        // whether the number is shown.
        issueCount += entry.report.issues.size();
    }
    if (!failed.empty()) {
        std::string names;
        for (const std::string& name : failed) {
            names += (names.empty() ? "" : ", ") + name;
        }
        return SyncStatus::error(names + (failed.size() == 1 ? " was" : " were") +
                                 " not backed up. See History.");
    }
    // Failed pairs have already returned above, so only an entry that completed with errors leads
    // here.
    if (hadProblems) {
        return SyncStatus::error(problemsStatusText(issueCount));
    }
    return SyncStatus::idle();
}

std::string heldStatusText(const std::string& pairName, const MassChange& change) {
    return "Held: " + MassChangeGuard::description(pairName, change) +
           " Review it or choose Sync Anyway.";
}

std::string problemsStatusText(std::size_t problemCount) {
    return std::to_string(problemCount) + (problemCount == 1 ? " problem" : " problems") +
           " in the last sync. See History.";
}

std::string progressText(std::string_view verb, const std::string& name,
                         const std::optional<SyncProgress>& progress,
                         std::optional<double> secondsLeft) {
    const std::string lead = std::string(verb) + " " + name;
    // Tests the total, not the bytes done, so the line keeps one form from start to end while the
    // total stands. The time left appears only in this form.
    if (progress && progress->bytesTotal >= kBytesWorthShowing) {
        std::string text =
            lead + ": " + byteRangeText(progress->bytesCompleted, progress->bytesTotal);
        if (secondsLeft) {
            text += ", " + timeLeftText(*secondsLeft);
        }
        return text;
    }
    // A total of 0 falls through to the ellipsis rather than reading "0 of 0".
    if (progress && progress->total > 0) {
        return lead + ": " + std::to_string(progress->completed) + " of " +
               std::to_string(progress->total);
    }
    return lead + "\u2026";
}

std::string statusText(const SyncStatus& status) {
    switch (status.kind()) {
        case SyncStatus::Kind::syncing:
            return progressText("Syncing", status.pairName(), status.progress(),
                                status.secondsLeft());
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
    // Reached only by a value outside the enumerators. Without a `default`, compilers can warn
    // when a new kind has no case.
    return {};
}

std::optional<Timestamp> lastSyncDate(std::span<const HistoryEntry> history) {
    for (const HistoryEntry& entry : history) {
        // A sync that completed with errors is passed over, so the date stays that of the older
        // clean one.
        if (entry.activity == HistoryEntry::Activity::sync && !entry.restore &&
            entry.report.outcome == SyncOutcome::completed) {
            return entry.report.finished;
        }
    }
    return std::nullopt;
}

}  // namespace harborline::app
