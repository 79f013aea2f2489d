// How a drive compares two names of one folder: canonically equivalent names (NFC) are the same
// name everywhere this system writes; on a drive that ignores letter case (FAT, exFAT, most
// network shares), names that differ only in case are the same too. Used to keep two pairs from
// sharing one backup folder, where each run would archive the other's files.
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace harborline::FolderNameMatch {

// Whether `left` and `right` name the same folder: equal NFC forms, or, with `ignoringCase`,
// equal after Unicode case folding of those forms. Names that are not valid UTF-8 compare by
// their bytes (and ASCII case).
bool sameName(std::string_view left, std::string_view right, bool ignoringCase);

// Whether the drive holding `folder` ignores letter case, judged from an entry of `folder` with
// a letter in its name: its name with the case of its letters turned is looked up, and found as
// the same entry. Nothing when `folder` holds no such entry or cannot be listed.
std::optional<bool> ignoresCase(platform::FileSystem& fileSystem, const std::string& folder);

}  // namespace harborline::FolderNameMatch
