// Two pairs must never share a backup folder: each run of one would archive the other's files.
// Adding pairs already gives unique names; this unit refuses a rename to another pair's name and
// finds the pair of a settings file (hand-edited or older) whose name clashes with an earlier
// one, so that the run fails it and archives nothing. Names compare as the drive compares them
// (engine/folder_name_match.h).
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_settings.h"

namespace harborline::app {

// Why the pair `id` may not be renamed to `name`: another pair uses that name (or one the drive
// takes for it). Nothing when the name is free.
std::optional<std::string> renameRefusal(const std::vector<FolderPair>& pairs, const Uuid& id,
                                         std::string_view name, bool driveIgnoresCase);

// The sentence that fails `pairs[index]` when an earlier pair (enabled or not: its copy is on the
// drive either way) uses the same folder name; nothing when none does.
std::optional<std::string> clashWithEarlierPair(const std::vector<FolderPair>& pairs,
                                                std::size_t index, bool driveIgnoresCase);

}  // namespace harborline::app
