// Bookmarks: bytes that name a folder the user chose, so that Harborline finds it again in later
// launches even when its drive is mounted somewhere else. Harborline's own format: the identity of
// the folder's volume, the folder's path below the volume's root, and the absolute path it had when
// the bytes were made. Resolving finds the volume by its identity among the mounted volumes; when
// the folder is found at another absolute path the bookmark is stale and fresh bytes come with the
// answer. A folder that cannot be found (deleted, or its drive not connected) is an error; an empty
// mount point is never taken for the drive, since its identity is the one of the disk below it.
//
// Access scope: the desktop has no sandbox, so starting access is always granted; starts and
// stops are counted per path so that callers can pair them as they would elsewhere.
//
// Threads: safe from any thread. Requires: the volume services outlive the bookmarks.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/volumes.h"

namespace harborline::platform {

struct ResolvedBookmark {
    std::string path;                      // the folder's absolute path now
    bool isStale = false;                  // the folder has moved since the bytes were made
    std::optional<std::string> freshData;  // when stale: bytes naming it where it is now

    bool operator==(const ResolvedBookmark&) const = default;
};

class Bookmarks {
  public:
    virtual ~Bookmarks() = default;

    // Bookmark bytes for the folder at `path`; an error when it is not a folder that exists.
    virtual Result<std::string> create(const std::string& path) = 0;
    // The folder named by `data`; an error when the bytes are damaged or the folder is gone.
    virtual Result<ResolvedBookmark> resolve(std::string_view data) = 0;

    // Starts access to a resolved folder; false when refused (never, on Linux).
    virtual bool startAccess(const std::string& path) = 0;
    // Ends one access started with `startAccess`; a path without access is ignored.
    virtual void stopAccess(const std::string& path) = 0;
    // How many accesses to `path` are started and not stopped.
    virtual int accessCount(const std::string& path) const = 0;
};

// The identity of a volume from its values (VolumeIdentity::identity of uuid and remountURL),
// handed in by whoever builds the bookmarks, since identities are the engine's rule.
using VolumeIdentityOf = std::function<std::optional<std::string>(const VolumeInfo&)>;

std::unique_ptr<Bookmarks> makeBookmarks(Volumes& volumes, VolumeIdentityOf identityOf);

}  // namespace harborline::platform
