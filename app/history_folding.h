// How a run's entries join the history so that the runs that matter stay visible. Automatic syncs
// that find nothing to do come often (each time the drive appears, each burst of source changes
// that cancels out); one row each would push the runs that copied or failed out of the history's
// 200 entries. So a run of a pair that changed nothing replaces the pair's newest row when that
// row changed nothing either and was started the same way (by the user or automatically): the
// new row counts the runs it stands for in `foldedRuns`. Every other entry is added on top.
//
// A folded row is an ordinary entry, readable by earlier releases, which show it as the last run.
//
// Pure; any thread.
#pragma once

#include <vector>

#include "app/history_store.h"

namespace harborline::app {

// Whether `entry` records a sync run (not a restore, not a check) that completed without copying, replacing, archiving or creating
// anything and without a problem.
bool changedNothing(const HistoryEntry& entry);

// Adds the entries of one run (in run order) on top of `history` (newest first), folding as
// described above, and keeps at most `kHistoryLimit` entries.
void addRunToHistory(std::vector<HistoryEntry>& history, std::vector<HistoryEntry> runEntries);

}  // namespace harborline::app
