#include "platform/remote_file_systems.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "platform/file_system.h"

namespace harborline::platform {
namespace {

TEST(RemoteFileSystemsTest, NetworkAndUserSpaceFileSystemsAreRemoteDisksAreNot) {
    struct Case {
        const char* name;
        std::int64_t type;
        bool remote;
    };
    for (const Case c : {
             Case{"fuse (sshfs, gvfs)", 0x65735546, true},
             Case{"nfs", 0x6969, true},
             Case{"smb", 0x517B, true},
             Case{"cifs", 0xFF534D42, true},
             Case{"cifs, sign-extended", static_cast<std::int32_t>(0xFF534D42), true},
             Case{"smb2", 0xFE534D42, true},
             Case{"ceph", 0x00C36400, true},
             Case{"9p", 0x01021997, true},
             Case{"ext4", 0xEF53, false},
             Case{"btrfs", 0x9123683E, false},
             Case{"xfs", 0x58465342, false},
             Case{"tmpfs", 0x01021994, false},
             Case{"vfat", 0x4d44, false},
             Case{"exfat", 0x2011BAB0, false},
             Case{"overlay", 0x794c7630, false},
             Case{"nothing", 0, false},
         }) {
        EXPECT_EQ(isRemoteFileSystemType(c.type), c.remote) << c.name;
    }
}

// The real file system answers from the kernel's type of the mount, here checked against the
// mount table's name for it on every mount point of this machine whose kind is plain: a disk,
// a memory file system, a network share or a FUSE mount (sshfs, gvfs, ntfs-3g) where there is
// one. A mount point that a later mount hides is judged by the later one; automounts are left
// alone, since examining them would mount them.
TEST(RemoteFileSystemsTest, TheRealFileSystemAgreesWithTheMountTable) {
    const std::set<std::string> local{"ext2",  "ext3",    "ext4",     "xfs",  "btrfs", "vfat",
                                      "exfat", "tmpfs",   "overlay",  "proc", "sysfs", "devtmpfs",
                                      "ramfs", "iso9660", "squashfs", "f2fs"};
    const std::set<std::string> remote{"fuse", "fuseblk", "nfs",  "nfs4", "cifs",
                                       "smb3", "smbfs",   "ceph", "9p",   "afs"};
    std::map<std::string, std::string> typeOf;  // the mount point's last mount wins
    std::ifstream mounts("/proc/self/mounts");
    ASSERT_TRUE(mounts.is_open());
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string device, point, type;
        fields >> device >> point >> type;
        if (point.find('\\') == std::string::npos) {
            typeOf[point] = type;
        }
    }
    auto fileSystem = makeLinuxFileSystem();
    int checked = 0;
    for (const auto& [point, type] : typeOf) {
        const bool isRemote = remote.contains(type) || type.starts_with("fuse.");
        if (!isRemote && !local.contains(type)) {
            continue;
        }
        SCOPED_TRACE(point + " (" + type + ")");
        EXPECT_EQ(fileSystem->isServedRemotely(point), isRemote);
        ++checked;
    }
    EXPECT_GT(checked, 0);
    EXPECT_FALSE(fileSystem->isServedRemotely("/proc/no/such/path"));
}

}  // namespace
}  // namespace harborline::platform
