// Whether one folder lies inside another, for the rule that a source folder never holds its own
// backup: a sync of a source that contains the drive would copy the drive into itself until it
// is full, and each write to the drive would be a change in the source that asks for another
// sync. Settings refuse such folders, and the engine refuses a job with them, so that no caller
// and no old settings file can start one. Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace harborline::FolderNesting {

// Whether the absolute path `path` is `folder` or lies below it, comparing the paths as written
// (trailing slashes and "." components aside).
bool isWithin(std::string_view path, std::string_view folder);

// Whether `inner` is `outer` or lies inside it: as written, or because a folder on `inner`'s way
// up is the very folder `outer` (the same device and inode: a second path to it, such as a
// bind mount or a link on the way to `outer`).
bool contains(platform::FileSystem& fileSystem, const std::string& outer,
              const std::string& inner);

}  // namespace harborline::FolderNesting
