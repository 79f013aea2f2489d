// The kernel's table of mounts (/proc/self/mountinfo) as plain records, parsed with libmount so
// that escaped names ("\040" for a space) come out right, and the rules that read it: which mounts
// are network shares, which are volumes a user would recognise, and a share's remounting URL.
// Used by the Linux volume services and by the volume monitor. Pure functions and value records;
// safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace harborline::platform {

// One line of the mount table.
struct MountEntry {
    int id = 0;  // reused by the kernel as soon as the mount is gone
    int parentId = 0;
    std::uint64_t device = 0;  // st_dev of the files on it (dev_t; major 0 when no block device)
    std::string root;          // the folder of the file system that is mounted ("/" usually)
    std::string target;        // mount point
    std::string fsType;        // "ext4", "cifs", "fuse.sshfs", …
    std::string source;        // "/dev/sdb1", "//host/share", "host:/export", …
    std::string options;       // file-system and mount options, comma-separated

    bool operator==(const MountEntry&) const = default;
};

inline constexpr std::string_view kMountInfoPath = "/proc/self/mountinfo";

// The mounts listed in a mountinfo file, in the file's order (a later mount hides an earlier one
// on the same point).
Result<std::vector<MountEntry>> readMountTable(
    const std::string& path = std::string(kMountInfoPath));

// Whether the mount is a network share: cifs/smb3, nfs/nfs4, sshfs or the gvfs daemon's mount.
bool isNetworkShare(const MountEntry& entry);

// Whether the mount is a volume the user would recognise: a file system on a block device, or a
// network share, that is not a system mount (/boot, /proc, /sys, /dev, /run except /run/media,
// snaps, squashfs images) and not a bind mount of a sub-folder.
bool isUserVisibleVolume(const MountEntry& entry);

// The URL a network share can be mounted again from: cifs "//host/share" → "smb://host/share",
// nfs "host:/export" → "nfs://host/export", sshfs "user@host:/path" → "sftp://host/path", with a
// "port=" option kept. Nothing for other mounts (the gvfs daemon's mount included: its shares
// are its sub-folders, see `gvfsShareURL`).
std::optional<std::string> remountURL(const MountEntry& entry);

// The URL of a share below the gvfs daemon's mount, from its folder name:
// "smb-share:server=h,share=s" → "smb://h/s", "sftp:host=h,port=2222" → "sftp://h:2222".
std::optional<std::string> gvfsShareURL(std::string_view folderName);

// Whether the mount is the gvfs daemon's (its sub-folders are the shares).
bool isGvfsMount(const MountEntry& entry);

}  // namespace harborline::platform
