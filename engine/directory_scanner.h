// Turns a folder tree into a `Snapshot`: every entry below the root that the exclusions let
// through, examined without ever following a symbolic link or opening a file. Folders are listed
// through their descriptors and entries examined relative to them, so deep trees have no PATH_MAX
// limit. Folders that cannot be listed, or that hold an entry that exists but cannot be examined
// (a folder that may be read but not searched), are recorded as unreadable with nothing below
// them, and the scan goes on; an entry that vanished since the listing, pipes, sockets and devices
// are left out (pipes, sockets and devices counted). Names with this system's temporary prefix
// are listed apart, for a run that clears away what earlier runs left. Each folder's mode bits
// and exact time are kept beside the entries (`Snapshot::folders`), for the folder attributes a
// run keeps.
//
// A large tree is spread over a small pool of threads (one per core, at most 8; more on a drive
// served remotely, where they mostly wait for round trips) that the scan starts and joins
// itself; the snapshot is the same as a single thread's, and every thread tests the stop token
// before each entry. A scanner holds no state between scans: `scan` may be called
// from any thread, and from several at once. The file system must outlive the scanner.
#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "engine/exclusion_matcher.h"
#include "engine/file_info.h"
#include "platform/file_system.h"
#include "platform/result.h"

namespace harborline {

class DirectoryScanner {
  public:
    // `threadCount` 0 picks one thread per core, at most 8, or 32 for a tree on a drive served
    // remotely (`FileSystem::isServedRemotely`); 1 scans on the calling thread alone.
    DirectoryScanner(platform::FileSystem& fileSystem, ExclusionMatcher exclusions,
                     unsigned threadCount = 0);

    const ExclusionMatcher& exclusions() const { return m_exclusions; }

    // Scans the folder at `root` (a link at the root itself is followed). Fails with the
    // platform's error when the root cannot be listed or an entry in it cannot be examined, and
    // with `cancellationError()` when `stopToken` is triggered before an entry is examined; no
    // other error comes out of a scan.
    Result<Snapshot> scan(const std::string& root, std::stop_token stopToken = {}) const;

    // Examines one full path without following a final link: nothing when it cannot be examined
    // or is neither a file, a folder nor a symbolic link.
    static std::optional<FileInfo> info(platform::FileSystem& fileSystem, const std::string& path);
    // The record for what the file system reported about one entry, under the same rules.
    static std::optional<FileInfo> infoFromStatus(const platform::EntryStatus& status);

  private:
    platform::FileSystem& m_fileSystem;
    ExclusionMatcher m_exclusions;
    unsigned m_threadCount;
};

}  // namespace harborline
