/*
 * Brings the mode and modification time of each drive folder into line with its source folder,
 * writing only where they differ. `keep` derives one time tolerance for the whole list and splits
 * the list into parts that run in parallel. Each part passes its folders to `keepOne`, which takes
 * both sides from the scan's record or from a fresh look, compares them and writes. The parts
 * share just the tolerance, the list, the two file systems and an atomic count.
 */
#include "engine/folder_attributes.h"

#include <atomic>
#include <cmath>

#include "engine/parallel_work.h"
#include "engine/time_precision.h"

namespace harborline::FolderAttributes {
namespace {

// Folders per thread below which one thread does them all.
constexpr std::size_t kFoldersPerPart = 64;

// Near present-day times a double resolves about a quarter of a microsecond, so finer differences
// are lost here.
double seconds(std::int64_t wholeSeconds, std::int64_t nanoseconds) {
    return static_cast<double>(wholeSeconds) + static_cast<double>(nanoseconds) / 1e9;
}

// The folder at `path` as the scan saw it, or else as it is now: nothing when it is no folder
// or cannot be examined.
std::optional<platform::EntryStatus> folderStatus(platform::FileSystem& fileSystem,
                                                  const std::string& path,
                                                  const std::optional<FolderStatus>& seen) {
    if (seen) {
        // Only the type, time and mode are filled in, all that `keepOne` reads; size, device and
        // inode are not taken from the scan.
        platform::EntryStatus status;
        status.type = platform::EntryType::directory;
        status.modifiedSeconds = seen->modifiedSeconds;
        status.modifiedNanoseconds = seen->modifiedNanoseconds;
        status.permissions = seen->permissions;
        return status;
    }
    auto examined = fileSystem.status(path);
    if (!examined || examined->type != platform::EntryType::directory) {
        return std::nullopt;
    }
    return *examined;
}

// Whether the drive folder `folder` was changed.
bool keepOne(platform::FileSystem& source, platform::FileSystem& drive, const Folder& folder,
             double tolerance) {
    const auto original = folderStatus(source, folder.source, folder.sourceSeen);
    if (!original) {
        return false;
    }
    const auto copy = folderStatus(drive, folder.drive, folder.driveSeen);
    if (!copy) {
        return false;
    }
    // The copy is held against this mode, not the source's own bits: a source of 0555 gives 0755,
    // and comparing with 0555 would find a difference on every run.
    const std::uint32_t mode = driveMode(original->permissions);
    const bool sameTime =
        std::fabs(seconds(copy->modifiedSeconds, copy->modifiedNanoseconds) -
                  seconds(original->modifiedSeconds, original->modifiedNanoseconds)) <= tolerance;
    if (copy->permissions == mode && sameTime) {
        return false;
    }
    (void)drive.setFolderAttributes(folder.drive, mode, original->modifiedSeconds,
                                    original->modifiedNanoseconds);
    return true;
}

}  // namespace

// The same test as in `keepOne`, so the two must change together. With source 0555 at 100 s, drive
// 0755 at 101.5 s and a tolerance of 2, the folders agree.
bool agree(const FolderStatus& source, const FolderStatus& drive, double tolerance) {
    return drive.permissions == driveMode(source.permissions) &&
           std::fabs(seconds(drive.modifiedSeconds, drive.modifiedNanoseconds) -
                     seconds(source.modifiedSeconds, source.modifiedNanoseconds)) <= tolerance;
}

std::size_t keep(platform::FileSystem& source, platform::FileSystem& drive,
                 const std::vector<Folder>& folders) {
    // `front()` below needs at least one folder.
    if (folders.empty()) {
        return 0;
    }
    const double tolerance =
        TimePrecision::tolerance(source.timeGranularity(folders.front().source),
                                 drive.timeGranularity(folders.front().drive));
    std::atomic<std::size_t> changed = 0;
    const std::size_t parts = ParallelWork::partsFor(folders.size(), kFoldersPerPart);
    // The lambda refers to locals of this function, so `run` must not return before every part is
    // done; the count is read right after it.
    ParallelWork::run(parts, [&](std::size_t part) {
        const ParallelWork::Range range = ParallelWork::rangeOf(folders.size(), part, parts);
        // Counted locally and added once per part, so threads do not contend for the atomic at
        // each folder.
        std::size_t changedHere = 0;
        for (std::size_t i = range.begin; i < range.end; ++i) {
            changedHere += keepOne(source, drive, folders[i], tolerance) ? 1 : 0;
        }
        changed += changedHere;
    });
    return changed;
}

}  // namespace harborline::FolderAttributes
