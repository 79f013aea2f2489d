// Which kinds of file system answer every call from elsewhere, by the type `statfs` reports
// (`f_type`): network file systems, and file systems in user space (FUSE, which sshfs and gvfs
// mounts are). Pure; any thread.
#pragma once

#include <cstdint>

namespace harborline::platform {

// Whether a file system of the `statfs` type `fileSystemType` serves calls through a round trip
// to a server or to a process of its own.
bool isRemoteFileSystemType(std::int64_t fileSystemType);

}  // namespace harborline::platform
