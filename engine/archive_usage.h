// How much the archive below a destination root holds, run folder by run folder, and pruning by
// size: with a limit, the oldest run folders go until the archive is under it. The space check
// names the archive's size when a drive is full, and Settings prunes on request, showing what it
// freed. Sizes are the files' own sizes (what a person sees in a file manager). Stateless
// functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/timestamp.h"
#include "platform/file_system.h"
#include "platform/result.h"

namespace harborline::ArchiveUsage {

struct RunFolder {
    std::string name;  // a stamp
    std::int64_t bytes = 0;

    bool operator==(const RunFolder&) const = default;
};

// The archive's run folders (names that are stamps; nothing else is ever touched), oldest first,
// with the sizes of the files below them. Empty when there is no archive.
Result<std::vector<RunFolder>> measure(platform::FileSystem& fileSystem,
                                       const std::string& destinationRoot);

std::int64_t totalBytes(const std::vector<RunFolder>& folders);

// The oldest run folders of `folders` (oldest first) whose removal leaves at most `limitBytes`.
std::vector<RunFolder> overLimit(const std::vector<RunFolder>& folders, std::int64_t limitBytes);

struct Pruned {
    std::vector<std::string> names;  // removed, oldest first
    std::int64_t bytesFreed = 0;

    bool operator==(const Pruned&) const = default;
};

// Removes the run folders older than `retentionDays` (below 1: none), then, with a
// `limitBytes`, the oldest ones until the archive is at most that size. Fails with the first
// error; folders removed before it stay removed.
Result<Pruned> prune(platform::FileSystem& fileSystem, const std::string& destinationRoot,
                     std::int64_t retentionDays, std::optional<std::int64_t> limitBytes,
                     Timestamp now);

}  // namespace harborline::ArchiveUsage
