/*
 * Checks the parsing of the kernel's mount table and the decisions drawn from its entries: whether
 * a mount is shown to the user, and under which address a network share can be mounted again.
 * Parsing is tested on a small file written by the test, the decisions on entries built by hand,
 * so nothing needs to be mounted. The decisions are tables of cases, and a failed case names its
 * input while the others still run. Share folders of gvfs have no entries of their own, so their
 * addresses are derived from the folder names alone.
 */
#include "platform/mount_table.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temporary_folder.h"

namespace harborline::platform {
namespace {

// The defaults describe an ordinary disk partition, 8:17, mounted whole and writable, so a case
// spells out only what matters to it. The arguments are positional: to set the options, a case
// must also give the device and the root. The id and parentId keep the values that MountEntry
// gives them.
MountEntry entry(std::string target, std::string fsType, std::string source,
                 std::uint64_t device = makedev(8, 17), std::string root = "/",
                 std::string options = "rw") {
    MountEntry result;
    result.device = device;
    result.root = std::move(root);
    result.target = std::move(target);
    result.fsType = std::move(fsType);
    result.source = std::move(source);
    result.options = std::move(options);
    return result;
}

TEST(MountTableTest, ReadsEscapedNamesAndAllFields) {
    const testing::TemporaryFolder folder;
    const std::string path = folder / "mountinfo";
    // The stream is a temporary that is destroyed at the end of this statement, which writes out
    // and closes the file before it is read. The first line has the optional field \"shared:1\"
    // before the lone dash and the others have none, so the fields after the dash can't be found
    // by counting from the start.
    std::ofstream(path)
        << "22 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
           "45 22 7:3 / /media/alice/My\\040Disk rw,nosuid - vfat /dev/loop3 rw,uid=1000\n"
           "46 22 0:52 /sub /srv/bind rw - tmpfs tmpfs rw\n";
    const auto table = readMountTable(path);
    ASSERT_TRUE(table) << table.error().description;
    ASSERT_EQ(table->size(), 3u);
    const MountEntry& disk = (*table)[1];
    EXPECT_EQ(disk.id, 45);
    EXPECT_EQ(disk.parentId, 22);
    EXPECT_EQ(disk.device, makedev(7, 3));
    // The kernel writes a space in a path as \\040, the octal code of character 32, because spaces
    // separate the fields.
    EXPECT_EQ(disk.target, "/media/alice/My Disk");
    EXPECT_EQ(disk.fsType, "vfat");
    EXPECT_EQ(disk.source, "/dev/loop3");
    // uid=1000 stands in the last field, after the source, so the options must include that field
    // too and not just those before the dash.
    EXPECT_NE(disk.options.find("uid=1000"), std::string::npos);
    EXPECT_EQ((*table)[2].root, "/sub");

    // A table that can't be read is an error, not an empty table, which would look like a system
    // without mounts.
    EXPECT_FALSE(readMountTable(folder / "missing"));
}

TEST(MountTableTest, UserVisibleVolumesAreDrivesAndShares) {
    struct Case {
        MountEntry mount;
        bool visible;
    };
    // No single field decides. A btrfs subvolume with the root \"/@data\" is shown, but a single
    // file bound to /etc/hosts is not; squashfs stays hidden even under /media; sshfs is shown,
    // while gvfs's own FUSE mount is not. Device numbers with major 0 belong to file systems
    // without a block device of their own, and they occur on both sides.
    const std::vector<Case> cases = {
        {entry("/", "ext4", "/dev/vda1"), true},
        {entry("/media/alice/DISK", "vfat", "/dev/sdb1"), true},
        {entry("/run/media/alice/DISK", "exfat", "/dev/sdc1"), true},
        {entry("/mnt/backup", "ext4", "/dev/sdd1"), true},
        {entry("/data", "btrfs", "/dev/sde1", makedev(0, 40), "/@data"), true},
        {entry("/mnt/nas", "cifs", "//nas/share", makedev(0, 60)), true},
        {entry("/mnt/filer", "nfs4", "filer:/export", makedev(0, 61)), true},
        {entry("/home/alice/remote", "fuse.sshfs", "alice@box:/srv", makedev(0, 62)), true},
        {entry("/boot", "ext4", "/dev/vda2"), false},
        {entry("/boot/efi", "vfat", "/dev/vda3"), false},
        {entry("/proc", "proc", "proc", makedev(0, 22)), false},
        {entry("/sys", "sysfs", "sysfs", makedev(0, 21)), false},
        {entry("/dev/shm", "tmpfs", "tmpfs", makedev(0, 23)), false},
        {entry("/run/user/1000", "tmpfs", "tmpfs", makedev(0, 24)), false},
        {entry("/run/user/1000/gvfs", "fuse.gvfsd-fuse", "gvfsd-fuse", makedev(0, 50)), false},
        {entry("/tmp/scratch", "tmpfs", "tmpfs", makedev(0, 30)), false},
        {entry("/snap/core/1", "squashfs", "/dev/loop0", makedev(7, 0)), false},
        {entry("/media/live", "squashfs", "/dev/loop1", makedev(7, 1)), false},
        {entry("/etc/hosts", "ext4", "/dev/vda1", makedev(254, 1), "/containers/x/hosts"), false},
        {entry("/merged", "overlay", "overlay", makedev(0, 33)), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isUserVisibleVolume(c.mount), c.visible) << c.mount.target;
    }
}

TEST(MountTableTest, RemountURLsOfShares) {
    struct Case {
        MountEntry mount;
        std::optional<std::string> url;
    };
    // Spaces are escaped, backslashes become slashes, and port=1445 moves from the options behind
    // the host. A source without the expected form, such as \"nas/share\" for cifs, gives no
    // address. In \"[fd00::5]:/export\" the colons within the brackets belong to the host. For
    // sshfs the user is dropped, and the relative \"box:docs\" becomes \"/docs\".
    const std::vector<Case> cases = {
        {entry("/mnt/a", "cifs", "//nas/Backups"), "smb://nas/Backups"},
        {entry("/mnt/a", "cifs", "//nas/My Share/sub"), "smb://nas/My%20Share/sub"},
        {entry("/mnt/a", "smb3", "\\\\nas\\share"), "smb://nas/share"},
        {entry("/mnt/a", "cifs", "//nas/share", 0, "/", "rw,port=1445,vers=3.0"),
         "smb://nas:1445/share"},
        {entry("/mnt/a", "cifs", "nas/share"), std::nullopt},
        {entry("/mnt/a", "nfs", "filer:/export/data"), "nfs://filer/export/data"},
        {entry("/mnt/a", "nfs4", "filer:/"), "nfs://filer"},
        {entry("/mnt/a", "nfs4", "[fd00::5]:/export"), "nfs://[fd00::5]/export"},
        {entry("/mnt/a", "nfs", "/export"), std::nullopt},
        {entry("/mnt/a", "fuse.sshfs", "alice@box:/srv/files"), "sftp://box/srv/files"},
        {entry("/mnt/a", "fuse.sshfs", "box:docs"), "sftp://box/docs"},
        {entry("/mnt/a", "ext4", "/dev/sdb1"), std::nullopt},
        {entry("/mnt/a", "fuse.gvfsd-fuse", "gvfsd-fuse"), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(remountURL(c.mount), c.url) << c.mount.fsType << " " << c.mount.source;
    }
}

TEST(MountTableTest, GvfsShareFolderNames) {
    // The fields are found by their keys, not their position, and user and domain are left out of
    // the address. \"my%20files\" is already escaped and must not become \"my%2520files\". A share
    // without its share field, a name without fields and an unsupported kind such as mtp give no
    // address.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"smb-share:server=nas,share=backups", "smb://nas/backups"},
        {"smb-share:domain=WORK,server=nas.local,share=my%20files,user=alice",
         "smb://nas.local/my%20files"},
        {"sftp:host=box,port=2222,user=alice", "sftp://box:2222"},
        {"afp-volume:host=mac,volume=Data", "afp://mac/Data"},
        {"smb-share:server=nas", std::nullopt},
        {"trash", std::nullopt},
        {"mtp:host=Phone", std::nullopt},
    };
    for (const auto& [name, url] : cases) {
        EXPECT_EQ(gvfsShareURL(name), url) << name;
    }
}

}  // namespace
}  // namespace harborline::platform
