// The mass-change guard: before a run changes anything, it measures how much of the pair's copy
// on the drive the plan would archive or overwrite, and holds the pair when that is most of it.
// A source folder that was emptied, is a mount point whose drive is missing, or was encrypted by
// a program is otherwise mirrored faithfully, and the backup of the files it held ends in the
// archive, to be pruned. Holding asks a person first: nothing on the drive is changed.
//
// Pure functions of a plan and its two snapshots; any thread may call them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file_info.h"
#include "engine/sync_planner.h"

namespace harborline {

// What a plan would do to the files already on the drive. "Files" are files and links: what a
// person counts as backed up.
struct MassChange {
    std::int64_t affected = 0;  // files on the drive the plan archives or overwrites
    std::int64_t total = 0;     // files in the pair's folder on the drive
    bool sourceEmpty = false;   // the source folder holds nothing at all

    bool operator==(const MassChange&) const = default;
};

// When the guard holds a pair: at least `percent` of the files on the drive, and at least
// `minimumFiles` of them, would be archived or overwritten.
struct MassChangeThreshold {
    static constexpr int kDefaultPercent = 50;
    static constexpr std::int64_t kDefaultMinimumFiles = 20;

    int percent = kDefaultPercent;
    std::int64_t minimumFiles = kDefaultMinimumFiles;
};

namespace MassChangeGuard {

// The figures of `actions` (a plan of `source` against `destination`): archived folders count
// every file below them, `archiveAndReplace` and a `copy` for `sourceChanged` one each.
MassChange measure(const std::vector<SyncAction>& actions, const Snapshot& source,
                   const Snapshot& destination);
// The same for a plan whose actions refer to its snapshots.
MassChange measureInPlace(const std::vector<PlannedAction>& actions, const Snapshot& source,
                          const Snapshot& destination);

// Whether `change` is to be held: it reaches `threshold`, or the source is empty and the plan
// would archive any file.
bool holds(const MassChange& change, const MassChangeThreshold& threshold);

// "Documents: 1,300 of 1,310 backed-up files would be archived or overwritten." (or, for an empty
// source, "...because its source folder is empty.")
std::string description(std::string_view pairName, const MassChange& change);

// `count` with a comma between groups of three digits ("1,310").
std::string groupedCount(std::int64_t count);

}  // namespace MassChangeGuard
}  // namespace harborline
