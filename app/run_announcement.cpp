/*
 * Works through the run's entries in two passes. The first posts a notification for each held pair
 * as it meets it and gathers the issues of the other pairs, which then become one notification.
 * The second adds up what the completed pairs did and collects the names of the rest, and these
 * totals choose the completion text. The stages are independent, so one run can produce held,
 * problem and completion notifications together.
 */
#include "app/run_announcement.h"

#include <cstdint>
#include <string>
#include <vector>

#include "app/app_services.h"
#include "engine/byte_count.h"
#include "engine/mass_change_guard.h"

namespace harborline::app {
namespace {

// Adds a plain "s" for every count but one: 1 gives "1 file", 0 gives "0 files". Nouns with an
// irregular plural don't fit.
std::string plural(std::int64_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace

void announceRun(Notifier& notifier, const AppSettings& settings,
                 std::span<const HistoryEntry> entries, SyncReason reason, bool stoppedEarly,
                 WindowOpener* windows, const HeldActions& heldActions) {
    // A held pair is no problem to count: it asks for a decision, in a notification of its own.
    std::vector<const SyncIssue*> issues;
    for (const HistoryEntry& entry : entries) {
        if (entry.report.held) {
            notifier.postNotification(
                {"Harborline held a sync",
                 MassChangeGuard::description(entry.pairName, *entry.report.held) +
                     " Nothing was changed. Review it or choose Sync Anyway in the menu.",
                 heldActions ? heldActions(entry) : std::vector<NotificationAction>{}});
            // Skips the issue loop, so issues in a held pair's report are not counted as problems.
            continue;
        }
        for (const SyncIssue& issue : entry.report.issues) {
            // Points into `entries`, which outlives this list; nothing is copied.
            issues.push_back(&issue);
        }
    }
    if (!issues.empty() && settings.notifyOnError) {
        const auto count = static_cast<std::int64_t>(issues.size());
        std::string body = issues.front()->message;
        // The body carries only the first message, so from two problems on it sends the user to
        // the full list.
        if (count >= 2) {
            body += " See History for details.";
        }
        notifier.postNotification({std::string(kProductTitle) + ": " + plural(count, "problem"),
                                   body,
                                   openWindowAction(windows, "Open History", kHistoryWindow)});
    }
    // Silences only the completion; held pairs and problems have been announced by now.
    if (reason == SyncReason::sourceChanged || stoppedEarly || !settings.notifyOnComplete ||
        entries.empty()) {
        return;
    }
    // Completion is announced only for the pairs that completed, and not at all when none did.
    std::int64_t files = 0;
    std::int64_t archived = 0;
    std::int64_t bytes = 0;
    std::size_t completed = 0;
    std::string notBackedUp;
    for (const HistoryEntry& entry : entries) {
        const SyncOutcome outcome = entry.report.outcome;
        // A pair that completed with errors still counts as completed here.
        if (outcome != SyncOutcome::completed && outcome != SyncOutcome::completedWithErrors) {
            notBackedUp += (notBackedUp.empty() ? "" : ", ") + entry.pairName;
            continue;
        }
        ++completed;
        // Replaced files count as copied: 3 copied and 2 replaced read "5 files copied".
        files += entry.report.copied + entry.report.replaced;
        archived += entry.report.archived;
        bytes += entry.report.bytesCopied;
    }
    if (completed == 0 && !entries.empty()) {
        return;
    }
    const std::string copiedText = plural(files, "file") + " copied (" + byteCountText(bytes) +
                                   "), " + std::to_string(archived) + " archived.";
    // Tested first, so a run with left-out pairs is never announced as a plain "Backup complete",
    // even when nothing needed copying.
    if (!notBackedUp.empty()) {
        notifier.post("Backup partly complete",
                      (files + archived > 0 ? copiedText : "Everything else is up to date.") +
                          " Not backed up: " + notBackedUp + ".");
    } else if (files + archived > 0) {
        // What was archived can be got back: the notification leads to where that is done.
        notifier.postNotification({"Backup complete", copiedText,
                                   archived > 0
                                       ? openWindowAction(windows, "Restore", kRestoreWindow)
                                       : std::vector<NotificationAction>{}});
    } else {
        notifier.post("Backup complete", "Everything is up to date.");
    }
}

}  // namespace harborline::app
