// The versions a backup folder holds of a pair's items. For an item (a path below the pair's
// folder) they are the current copy in the pair's folder, if any, and every copy a run moved into
// the archive, `.Harborline-Archive/<stamp>/<pair>/<path>`, the stamp being when it was moved
// away. A folder's versions are those of the folder entry itself; what it held is listed item by
// item. Items that are only in the archive (deleted from the source) are listed too.
//
// Everything is read from the drive alone, so a backup folder moved to another machine works
// without any settings: the pairs are the folders below the backup folder. Reading never changes
// the drive. Links are never followed, copies being written (".harborline-tmp-...") are nobody's
// version yet, and what lies below a folder that cannot be listed is missing from the list.
//
// Stateless functions; any thread, several at once. The pair's folder and its folders in the
// archive are read, sorted and merged by a small pool of threads (one per core, at most 8) that
// the call starts and joins itself; the result does not depend on it.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/file_info.h"
#include "engine/relative_path.h"
#include "platform/file_system.h"
#include "platform/result.h"

namespace harborline {

struct ItemVersion {
    std::optional<std::string> archived;  // the stamp it was archived at; nothing: current copy
    FileKind kind = FileKind::file;
    std::int64_t size = 0;  // bytes; a link's target length; 0 for a folder
    double modified = 0;    // seconds since 1970 (UTC)
    // Its path below the tree that holds it when spelt otherwise than the item's path (another
    // Unicode form of the same names); empty in the usual case.
    std::string spelling;

    bool operator==(const ItemVersion&) const = default;
};

struct VersionedItem {
    RelativePath path;
    // Newest first: the current copy, then the archived ones by stamp, latest first. Never empty.
    std::vector<ItemVersion> versions;

    // Whether the pair's folder no longer holds it: every version is archived.
    bool isDeleted() const { return versions.front().archived.has_value(); }
};

namespace VersionCatalog {

// The pairs of a backup folder, sorted: every folder below it (the metadata and archive folders
// left out) and every pair folder the archive holds. Fails when `backupRoot` cannot be listed.
Result<std::vector<std::string>> pairs(platform::FileSystem& fileSystem,
                                       const std::string& backupRoot);

// The archive's stamps, oldest first; other names in the archive folder are left out. None when
// there is no archive yet.
Result<std::vector<std::string>> stamps(platform::FileSystem& fileSystem,
                                        const std::string& backupRoot);

// Every item at or below `path` of the pair `pairName` (the whole pair when `path` is empty),
// each with its versions, sorted by path (a folder before what it holds). An item at `path`
// that no version holds gives an empty list. Fails (notFound) when the backup folder holds
// neither a folder nor archived items of the pair, with the platform's error when the pair's
// folder cannot be read, and with `cancellationError()` when `stopToken` fires. An archive
// folder that cannot be read is left out (its versions are missing, the others are listed).
Result<std::vector<VersionedItem>> read(platform::FileSystem& fileSystem,
                                        const std::string& backupRoot, const std::string& pairName,
                                        const RelativePath& path = {},
                                        std::stop_token stopToken = {});

// Where `version` of the item at `path` lies on the drive.
std::string location(const std::string& backupRoot, const std::string& pairName,
                     const RelativePath& path, const ItemVersion& version);

// The location of the pair's current folder and of its folder in the archive at `stamp`.
std::string currentFolder(const std::string& backupRoot, const std::string& pairName);
std::string archivedFolder(const std::string& backupRoot, const std::string& stamp,
                           const std::string& pairName);

}  // namespace VersionCatalog
}  // namespace harborline
