// The volume services: what Harborline needs to know about the volume (mounted file system) that
// holds a path, which volumes are mounted for the user to see, and when that changes. The identity
// of a volume (engine/volume_identity.h) is built from `uuid` and `remountURL`.
//
// Paths are absolute. An implementation is safe to call from several threads at once; the Linux
// one (`makeLinuxVolumes`) reads the mount table, sysfs and the devices on every call, so answers
// are never stale. Tests use `testing::FakeVolumes` (tests/support/fake_volumes.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace harborline::platform {

// The values of the volume that holds a path. Each may be absent.
struct VolumeInfo {
    // The file system's UUID text as the system spells it ("1b6c…-…" for ext4, "ABCD-1234" for
    // FAT); absent for network shares, for file systems without a device (tmpfs, overlay) and
    // where the file system's UUID is all zeros.
    std::optional<std::string> uuid;
    // For a network share: the URL it can be mounted again from ("smb://host/share").
    std::optional<std::string> remountURL;
    // The folder the volume is mounted at.
    std::optional<std::string> volumeRoot;
    // Whether the volume lives inside this machine (not removable, not a disk image, not a share).
    std::optional<bool> isInternal;
    // Bytes available to this user.
    std::optional<std::int64_t> availableCapacity;

    bool operator==(const VolumeInfo&) const = default;
};

// What changed among the mounted volumes since the last report: roots as `mountedVolumes` names
// them, each list in the order of `mountedVolumes`.
struct VolumeChanges {
    std::vector<std::string> unmounted;
    std::vector<std::string> mounted;

    bool operator==(const VolumeChanges&) const = default;
};

// Reports changes of the mounted volumes while it exists (see `Volumes::watchVolumes`).
class VolumeWatch {
  public:
    // Stops reporting; once it returns, the handler is not called any more.
    virtual ~VolumeWatch() = default;
};

class Volumes {
  public:
    using ChangeHandler = std::function<void(const VolumeChanges&)>;

    virtual ~Volumes() = default;

    // The values of the volume holding `path`; an error when `path` cannot be examined.
    virtual Result<VolumeInfo> volumeInfo(const std::string& path) = 0;
    // The root folders of the mounted volumes a user would recognise as drives or shares (no
    // pseudo or system file systems), in the mount table's order.
    virtual std::vector<std::string> mountedVolumes() = 0;
    // Starts reporting, on a thread of the watch, each change of the volumes `mountedVolumes`
    // lists: a volume mounted, one unmounted (after the fact), a network share that appeared or
    // went away. What was mounted before the call is not reported. Two mounts one after the other
    // at the same place are two volumes: the first is reported unmounted, the second mounted.
    // Fails when the changes cannot be watched, with the reason.
    virtual Result<std::unique_ptr<VolumeWatch>> watchVolumes(ChangeHandler changed) = 0;
};

// Where the Linux volume services look besides the kernel's mount table.
struct LinuxVolumesOptions {
    // The folder where the desktop's file manager (gvfs) mounts network shares, one sub-folder
    // per share named after its address ("smb-share:server=nas,share=backup"):
    // $XDG_RUNTIME_DIR/gvfs. Its sub-folders are treated as volumes of their own whatever the
    // mount table says, and watched for shares that come and go.
    std::optional<std::string> gvfsFolder;
};

// Whether a volume UUID text is made of zeros only ("00000000-0000-0000-0000-000000000000", or
// "0000-0000" for FAT): some file systems report that when they were made without one, so it
// names no volume in particular and counts as no UUID.
bool isNilVolumeUuid(std::string_view uuid);

// The volumes of this machine, from /proc/self/mountinfo, /dev/disk/by-uuid, sysfs and libblkid,
// and the network shares in `options.gvfsFolder`.
std::unique_ptr<Volumes> makeLinuxVolumes(LinuxVolumesOptions options = {});

}  // namespace harborline::platform
