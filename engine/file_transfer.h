// One copy of a planned `copy` or `archiveAndReplace` action: the source item goes to a temporary
// file beside its target on the drive (".harborline-tmp-" + a new UUID, created exclusively, or a
// file without a name where the drive keeps such files: see `FileSystem::stageCopy`), is
// verified by SHA-256 when the job asks for it, and takes its final name in one atomic step (a
// rename, or the link that names an unnamed file), so the drive never holds a half-written file
// under its final name. The result is recorded in
// the run's manifest. An online-only source is downloaded first, and only when its volume keeps
// enough free space.
//
// `copyFile` blocks its caller for the whole transfer and checks no cancellation; its two halves
// below let a run prepare later copies while it commits earlier ones, in order, and the first
// half stops between pieces of a large file when asked.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "engine/manifest.h"
#include "engine/relative_path.h"
#include "engine/sync_job.h"
#include "platform/file_system.h"

namespace harborline {

// Where a copy reads and writes. `destination` is the confined view of the drive (see
// `FileSystem::confinedTo`); `source` reads the source folder. Both may be the same object.
struct TransferSides {
    platform::FileSystem& source;
    platform::FileSystem& destination;
    // Told the bytes written so far of the one file being copied, after each chunk.
    platform::FileSystem::CopyProgress progress = {};
};

// What a copy may find at its target.
enum class CopyTarget {
    replace,  // the engine's own untouched copy of an older version: replaced in one step
    free,     // nothing, as the scan saw it: whatever is there now is never replaced
};

// Copies the source item at `sourcePath` (its spelling in the source folder) to
// `destinationPath` (the spelling to write on the drive; usually the same) in the job's pair
// folder, and sets the manifest entry for `destinationPath`. Returns the source's size at copy
// time. On failure the previous target is untouched, no temporary file is left and the manifest
// is unchanged.
//
// With `CopyTarget::free` an entry found at the target fails the copy (alreadyExists): it came
// after the scan, or the drive holds another name that it does not tell from this one (upper and
// lower case on FAT), and replacing it would lose it unarchived.
Result<std::int64_t> copyFile(const TransferSides& sides, const RelativePath& sourcePath,
                              const RelativePath& destinationPath, const SyncJob& job,
                              Manifest& manifest, CopyTarget targetRule = CopyTarget::replace);

// A copy made as far as its temporary file beside the target (verified when the job asks), not
// yet in place: the first half of `copyFile`, which a run may do ahead of time, and on another
// thread, while it performs earlier actions. The temporary name is excluded from every scan, so
// until `commitCopy` the drive shows nothing new.
struct PreparedCopy {
    RelativePath destination;           // the path in the pair's folder, as written
    std::string temporary;              // on the drive, beside `target`
    // The copy as the drive staged it (see `FileSystem::stageCopy`), which may hold it under
    // `temporary` or unnamed; none for a verified copy, which is the file at `temporary`.
    std::unique_ptr<platform::StagedCopy> staged;
    std::string target;                 // the copy's final path on the drive
    std::int64_t size = 0;              // the source's size at copy time
    std::optional<std::string> digest;  // after a verified copy of a file
    // Set once the copy is in place (`placeCopy`): what the drive holds under the final name,
    // when it could be examined.
    std::optional<std::optional<platform::EntryStatus>> placed;
};

// Examines the source again, makes sure the target's folder exists and writes the temporary
// copy. The target itself is not looked at: `targetRule` applies when the copy is put in place,
// so with `CopyTarget::free` a taken target fails `commitCopy`, which removes the temporary file.
// Once `stop` is requested, the copy and its verification end within one piece of the file (see
// `FileSystem::copyItem`) and fail with `cancellationError()`. On failure no temporary file is
// left. Touches no manifest: any thread.
Result<PreparedCopy> prepareCopy(const TransferSides& sides, const RelativePath& sourcePath,
                                 const RelativePath& destinationPath, const SyncJob& job,
                                 CopyTarget targetRule, const std::stop_token& stop = {});
// Puts a prepared copy in place under `targetRule`, touching no manifest: any thread. On failure
// the temporary file is removed and the previous target is untouched.
Result<void> placeCopy(const TransferSides& sides, PreparedCopy& prepared, CopyTarget targetRule);
// Puts a prepared copy in place as `placeCopy` does, unless it is in place already, and sets the
// manifest entry for its `destination`. Returns the source's size. On failure the temporary file
// is removed, the previous target is untouched and the manifest is unchanged.
Result<std::int64_t> commitCopy(const TransferSides& sides, const PreparedCopy& prepared,
                                Manifest& manifest, CopyTarget targetRule);
// Removes a prepared copy that will not be committed (best effort: the drive may be gone). A copy
// in place already stays.
void discardCopy(const TransferSides& sides, const PreparedCopy& prepared);

// Succeeds when the volume holding `folder` keeps at least `headroom` bytes free after `size`
// more bytes are stored on it (or does not report its free space).
Result<void> ensureDownloadSpace(platform::FileSystem& fileSystem, std::int64_t size,
                                 const std::string& folder, std::int64_t headroom);

}  // namespace harborline
