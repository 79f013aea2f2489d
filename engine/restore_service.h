// Puts versions of a pair's items back from a backup folder: a file, a link, or a folder with
// everything below it, into an existing folder under the item's own name. Restoring never
// replaces anything: when the folder already holds the name, the item takes
// "<stem> (restored)<extension>", then "(restored 2)", ... (see restoredName).
//
// Nothing appears half-made under its final name. A file or link is copied to a temporary name
// beside its target (".harborline-tmp-<UUID>", which scans leave out) and renamed into place
// without replacing; a folder is assembled under such a name and renamed into place once it is
// complete. Files keep their modification time and mode bits, links stay links with their time.
// When the drive goes away in the middle (or the restore is cancelled) whatever was written is
// removed again and nothing is restored. An item that cannot be restored (unreadable on the drive,
// a target that refuses it) is named with its cause and the others go on.
//
// The drive is only read. A service holds no state between calls: any thread, several at once,
// on different targets. The file system must outlive the service.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/restore_point.h"
#include "engine/restore_selection.h"
#include "platform/file_system.h"
#include "platform/result.h"

namespace harborline {

struct RestoreRequest {
    std::string backupRoot;    // the backup folder on the drive
    std::string pairName;      // the pair's folder below it
    RelativePath path;         // the item below the pair's folder; empty: the whole pair
    RestorePoint point;        // which versions
    std::string targetFolder;  // the restored item goes inside it
    // Create `targetFolder` (and the folders above it) when missing, e.g. to put an item back in
    // its place in a source folder whose folders were deleted too. Otherwise it must exist.
    bool createTargetFolder = false;
};

struct RestoreProgress {
    std::int64_t itemsDone = 0;
    std::int64_t itemsTotal = 0;
    std::int64_t bytesDone = 0;
    std::int64_t bytesTotal = 0;
    RelativePath current;  // the item just written, or the file being written
};

enum class RestoreOutcome {
    restored,            // every item
    restoredWithErrors,  // some items (perhaps none) could not be restored: see the failures
    interrupted,         // the drive went away; nothing was restored
    cancelled,           // nothing was restored
};

struct RestoreFailure {
    RelativePath path;  // the item in the pair
    Error error;
};

struct RestoreResult {
    RestoreOutcome outcome = RestoreOutcome::restored;
    std::string restoredAs;  // the full path the item took; empty when nothing was put in place
    std::int64_t items = 0;  // items written, folders included
    std::int64_t bytes = 0;  // bytes of the files written
    std::vector<RestoreFailure> failures;
    std::optional<Error> interruption;  // why an interrupted restore stopped
};

using RestoreProgressHandler = std::function<void(const RestoreProgress&)>;

class RestoreService {
  public:
    explicit RestoreService(platform::FileSystem& fileSystem);

    // The items the request would restore, with their versions (see chooseVersions). Fails
    // (notFound) when the pair or nothing at `path` exists at that point, with the catalog's
    // error when the drive cannot be read, and with `cancellationError()`.
    Result<std::vector<ChosenItem>> choose(const RestoreRequest& request,
                                           std::stop_token stopToken = {}) const;

    // Chooses and restores. Fails as `choose` does, or (notFound, notDirectory) when the target
    // folder is missing and may not be created, before anything is written; every later problem
    // is in the result. `progress` is called on the calling thread after each item, and between
    // the pieces of a large file.
    Result<RestoreResult> restore(const RestoreRequest& request,
                                  const RestoreProgressHandler& progress = {},
                                  std::stop_token stopToken = {}) const;

    // Restores items chosen earlier (`choose`'s answer for the same request).
    Result<RestoreResult> restoreChosen(const RestoreRequest& request,
                                        const std::vector<ChosenItem>& items,
                                        const RestoreProgressHandler& progress = {},
                                        std::stop_token stopToken = {}) const;

  private:
    platform::FileSystem& m_fileSystem;
};

}  // namespace harborline
