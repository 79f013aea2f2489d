/*
 * Merges the entries of a run into the newest-first history. An entry that did nothing absorbs its
 * pair's latest row when that row is just as uneventful, then the whole batch goes on top and the
 * oldest rows fall off the end.
 */
#include "app/history_folding.h"

#include <algorithm>
#include <iterator>

namespace harborline::app {

bool changedNothing(const HistoryEntry& entry) {
    const SyncReport& report = entry.report;
    return entry.activity == HistoryEntry::Activity::sync && !entry.restore &&
           report.outcome == SyncOutcome::completed && report.copied == 0 && report.replaced == 0 &&
           report.archived == 0 && report.directoriesCreated == 0 && report.issues.empty();
}

void addRunToHistory(std::vector<HistoryEntry>& history, std::vector<HistoryEntry> runEntries) {
    for (HistoryEntry& entry : runEntries) {
        if (!changedNothing(entry)) continue;
        // The search stops at the pair's newest row, so a row that copied or failed there prevents
        // folding into older ones.
        const auto newest = std::find_if(
            history.begin(), history.end(),
            [&entry](const HistoryEntry& row) { return row.pairName == entry.pairName; });
        if (newest != history.end() && changedNothing(*newest) &&
            newest->automatic == entry.automatic) {
            // The replaced row brings its own count plus one for itself: a row with 3 folded runs
            // makes this 4.
            entry.foldedRuns = newest->foldedRuns + 1;
            history.erase(newest);
        }
    }
    history.insert(history.begin(), std::make_move_iterator(runEntries.begin()),
                   std::make_move_iterator(runEntries.end()));
    if (history.size() > kHistoryLimit) {
        history.resize(kHistoryLimit);
    }
}

}  // namespace harborline::app
