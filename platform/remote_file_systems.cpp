#include "platform/remote_file_systems.h"

#include <linux/magic.h>

#include <algorithm>
#include <array>

namespace harborline::platform {
namespace {

// Lustre's type is not among the kernel's own.
constexpr std::int64_t kLustreType = 0x0BD00BD0;

constexpr std::array<std::int64_t, 11> kRemoteTypes{
    FUSE_SUPER_MAGIC, NFS_SUPER_MAGIC,  SMB_SUPER_MAGIC, CIFS_SUPER_MAGIC,
    SMB2_SUPER_MAGIC, CODA_SUPER_MAGIC, AFS_SUPER_MAGIC, AFS_FS_MAGIC,
    CEPH_SUPER_MAGIC, V9FS_MAGIC,       kLustreType};

}  // namespace

bool isRemoteFileSystemType(std::int64_t fileSystemType) {
    // statfs reports the type in a signed word, so a type with the top bit of its 32 set (CIFS,
    // SMB2) may come sign-extended.
    const auto type = static_cast<std::int64_t>(static_cast<std::uint32_t>(fileSystemType));
    return std::find(kRemoteTypes.begin(), kRemoteTypes.end(), type) != kRemoteTypes.end();
}

}  // namespace harborline::platform
