#include "app/run_announcement.h"

#include <cstdint>
#include <string>
#include <vector>

#include "app/app_services.h"
#include "engine/byte_count.h"

namespace harborline::app {
namespace {

std::string plural(std::int64_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace

void announceRun(Notifier& notifier, const AppSettings& settings,
                 std::span<const HistoryEntry> entries, SyncReason reason, bool stoppedEarly) {
    std::vector<const SyncIssue*> issues;
    for (const HistoryEntry& entry : entries) {
        for (const SyncIssue& issue : entry.report.issues) {
            issues.push_back(&issue);
        }
    }
    if (!issues.empty() && settings.notifyOnError) {
        const auto count = static_cast<std::int64_t>(issues.size());
        std::string body = issues.front()->message;
        if (count >= 2) {
            body += " See History for details.";
        }
        notifier.post(std::string(kProductTitle) + ": " + plural(count, "problem"), body);
    }
    if (reason == SyncReason::sourceChanged || stoppedEarly || !settings.notifyOnComplete) {
        return;
    }
    std::int64_t files = 0;
    std::int64_t archived = 0;
    std::int64_t bytes = 0;
    for (const HistoryEntry& entry : entries) {
        files += entry.report.copied + entry.report.replaced;
        archived += entry.report.archived;
        bytes += entry.report.bytesCopied;
    }
    if (files + archived > 0) {
        notifier.post("Backup complete", plural(files, "file") + " copied (" +
                                             byteCountText(bytes) + "), " +
                                             std::to_string(archived) + " archived.");
    } else {
        notifier.post("Backup complete", "Everything is up to date.");
    }
}

}  // namespace harborline::app
