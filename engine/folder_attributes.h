// Folder modes and modification times on the drive, kept as `cp -a` keeps them: after a run's
// files are in place (each write into a folder moves its time), every folder of the pair takes its
// source folder's time and mode bits where they differ. A private folder stays private on the
// drive, and a restored tree gets its folders' times back.
//
// The drive's copy always keeps the owner's read, write and search bits, whatever the source
// says: a folder the backup could not write into or list would stop the next run. Best effort: a
// file system that keeps no mode bits (FAT) or refuses a time is no reason to fail a run.
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/file_info.h"
#include "platform/file_system.h"

namespace harborline::FolderAttributes {

struct Folder {
    std::string source;  // full path of the source folder
    std::string drive;   // full path of its copy on the drive
    // What the run's scans saw of either folder, where that still holds: a folder's attributes
    // taken from here are not examined again. A drive folder the run wrote into (a copy, a move,
    // a removal: each moves its time) must be left unset, and so is examined.
    std::optional<FolderStatus> sourceSeen = std::nullopt;
    std::optional<FolderStatus> driveSeen = std::nullopt;
};

// The mode bits the drive's copy of a folder with `sourcePermissions` gets.
constexpr std::uint32_t driveMode(std::uint32_t sourcePermissions) {
    return (sourcePermissions & 07777) | 0700;
}

// Whether a drive folder seen as `drive` already has what its source folder, seen as `source`,
// gives it: `driveMode` and a time at most `tolerance` seconds away.
bool agree(const FolderStatus& source, const FolderStatus& drive, double tolerance);

// Gives each drive folder of `folders` its source folder's time and `driveMode`, where they
// differ; a folder's attributes come from what the scans saw where the folder says so, and from
// examining it otherwise. Times that agree as closely as the two file systems keep them
// (`TimePrecision`, judged on the first folder of each side) count as the same: a drive that keeps
// whole seconds would otherwise take a write to every folder on every run. Returns how many folders
// were changed; a folder either side cannot examine, and any refusal, is passed over. A long list
// is spread over the engine's threads, so that a network drive answers several folders at once.
// Requires: both file systems may be called from several threads at once.
std::size_t keep(platform::FileSystem& source, platform::FileSystem& drive,
                 const std::vector<Folder>& folders);

}  // namespace harborline::FolderAttributes
