// The space check before a run copies anything: what the plan writes must fit the drive's free
// space, or the pair fails with one sentence and nothing is copied. A full drive otherwise fails
// file after file, leaving a backup that is partly new and partly old.
//
// Each file is counted rounded up to whole blocks, and each new folder as one block, since that
// is what a file system spends on them. Replaced files count in full: the new copy is written
// beside the old one before it takes its place. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/file_info.h"
#include "engine/sync_planner.h"
#include "platform/error.h"

namespace harborline::SpaceCheck {

inline constexpr std::int64_t kBlockBytes = 4096;

// The bytes the drive spends on the copies and folders of `actions`, with sizes from `source`.
std::int64_t bytesNeeded(const std::vector<SyncAction>& actions, const Snapshot& source);
// The same for a plan whose actions refer to its snapshots.
std::int64_t bytesNeededInPlace(const std::vector<PlannedAction>& actions, const Snapshot& source);

// The failure when `needed` bytes do not fit `available`; nothing when they fit.
// `archiveBytes`: what the drive's archive holds, which the sentence names as space the user may
// free.
std::optional<Error> shortage(std::int64_t needed, std::int64_t available,
                              std::int64_t archiveBytes, const std::string& destinationRoot);

}  // namespace harborline::SpaceCheck
