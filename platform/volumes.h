// The volume services: what Harborline needs to know about the volume (mounted file system) that
// holds a path, and which volumes are mounted for the user to see. The identity of a volume
// (engine/volume_identity.h) is built from `uuid` and `remountURL`.
//
// Paths are absolute. An implementation is safe to call from several threads at once; the Linux
// one (`makeLinuxVolumes`) reads the mount table, sysfs and the devices on every call, so answers
// are never stale. Tests use `testing::FakeVolumes` (tests/support/fake_volumes.h).
#pragma once

#include <cstdint>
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

class Volumes {
  public:
    virtual ~Volumes() = default;

    // The values of the volume holding `path`; an error when `path` cannot be examined.
    virtual Result<VolumeInfo> volumeInfo(const std::string& path) = 0;
    // The root folders of the mounted volumes a user would recognise as drives or shares (no
    // pseudo or system file systems), in the mount table's order.
    virtual std::vector<std::string> mountedVolumes() = 0;
};

// Whether a volume UUID text is made of zeros only ("00000000-0000-0000-0000-000000000000", or
// "0000-0000" for FAT): some file systems report that when they were made without one, so it
// names no volume in particular and counts as no UUID.
bool isNilVolumeUuid(std::string_view uuid);

// The volumes of this machine, from /proc/self/mountinfo, /dev/disk/by-uuid, sysfs and libblkid.
std::unique_ptr<Volumes> makeLinuxVolumes();

}  // namespace harborline::platform
