// Removal of run folders in the archive (".Harborline-Archive" below a destination root) once
// they are older than the retention the user chose. A run folder is judged only by the time its
// stamp name stands for, never by file-system dates; names that are not stamps are never touched.
// Called by the application core after the pairs of a sync. Stateless functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/timestamp.h"
#include "platform/file_system.h"
#include "platform/result.h"

namespace harborline::ArchivePruner {

// The names among `folderNames` whose stamp is strictly earlier than `now` minus `retentionDays`
// days of exactly 86,400 seconds, sorted ascending (oldest first). Empty when `retentionDays` is
// below 1: archives are then kept for ever.
std::vector<std::string> expired(const std::vector<std::string>& folderNames,
                                 std::int64_t retentionDays, Timestamp now);

// Removes the expired run folders of `destinationRoot`'s archive, oldest first, and returns their
// names; nothing when there is no archive. Every step stays below `destinationRoot` and follows
// no link there: an archive folder that is a link is refused (notDirectory). Fails when
// `destinationRoot` does not exist or is not a folder (notFound, notDirectory, with a sentence
// that names it), and with the first error (listing the archive, or removing a folder; folders
// removed before that stay removed).
Result<std::vector<std::string>> prune(platform::FileSystem& fileSystem,
                                       const std::string& destinationRoot,
                                       std::int64_t retentionDays, Timestamp now);

}  // namespace harborline::ArchivePruner
