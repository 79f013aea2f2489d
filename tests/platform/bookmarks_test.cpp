/*
 * Checks that a folder remembered as opaque bytes is found again by the identity of its volume and
 * not merely by its old path. The fixture cases use real folders in a temporary directory while a
 * fake volume table says which of them are drives; the last case mounts an ext4 image and asks the
 * Linux volumes instead. A typical case creates a bookmark, changes the folders or the volume
 * table, then resolves the bytes and looks at the path, the stale flag and the optional fresh
 * data. Failures are told apart by error kind, so that a missing folder, a file in its place and
 * damaged bytes don't look alike.
 */
#include "platform/bookmarks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/volume_identity.h"
#include "tests/support/fake_volumes.h"
#include "tests/support/loop_mount.h"
#include "tests/support/temporary_folder.h"

namespace harborline::platform {
namespace {

// Handed to makeBookmarks in both the fake and the mounted cases, so one rule, built on the UUID
// and the remount URL, decides whether two volumes are the same drive.
std::optional<std::string> identityOf(const VolumeInfo& info) {
    return VolumeIdentity::identity(info.uuid, info.remountURL);
}

// Leaves the other fields at their defaults, so the UUID alone tells the declared volumes apart.
VolumeInfo withUuid(std::string uuid) {
    VolumeInfo info;
    info.uuid = std::move(uuid);
    return info;
}

// Real folders, volumes declared by the test: a drive "moves" by being declared elsewhere.
class BookmarksTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The root disk needs an identity of its own: once DRIVE-1 is taken out of the table,
        // folder A belongs to this volume and must not be taken for the drive.
        m_volumes.addVolume("/", withUuid("ROOT-DISK"));
        std::filesystem::create_directories(m_folder / "A/Photos/2024");
        m_volumes.addVolume(m_folder / "A", withUuid("DRIVE-1"));
    }

    // The drive's folder tree now appears at `to`, as after a remount there.
    void moveDrive(const std::string& from, const std::string& to) {
        // The old declaration goes before the rename and the new one comes after it, so the table
        // does not name a folder that isn't there. Declaring the same UUID again is what makes it
        // the same drive.
        m_volumes.removeVolume(m_folder / from);
        std::filesystem::rename(m_folder / from, m_folder / to);
        m_volumes.addVolume(m_folder / to, withUuid("DRIVE-1"));
    }

    testing::TemporaryFolder m_folder;
    testing::FakeVolumes m_volumes;
    // Built from m_volumes, so it has to be declared after it: members are initialised in
    // declaration order and destroyed in reverse.
    std::unique_ptr<Bookmarks> m_bookmarks = makeBookmarks(m_volumes, identityOf);
};

TEST_F(BookmarksTest, ResolvesWhereItWasWithoutFreshData) {
    const auto data = m_bookmarks->create(m_folder / "A/Photos");
    ASSERT_TRUE(data) << data.error().description;
    const auto resolved = m_bookmarks->resolve(*data);
    ASSERT_TRUE(resolved) << resolved.error().description;
    // Comparing the whole value also proves that an unmoved folder is not stale and brings no
    // fresh data, so a caller has nothing to store again.
    EXPECT_EQ(*resolved, (ResolvedBookmark{m_folder / "A/Photos", false, std::nullopt}));
}

TEST_F(BookmarksTest, DriveAtAnotherMountPointIsStaleWithFreshData) {
    const auto data = m_bookmarks->create(m_folder / "A/Photos/2024");
    ASSERT_TRUE(data);
    moveDrive("A", "B");

    const auto resolved = m_bookmarks->resolve(*data);
    ASSERT_TRUE(resolved) << resolved.error().description;
    EXPECT_EQ(resolved->path, m_folder / "B/Photos/2024");
    EXPECT_TRUE(resolved->isStale);
    ASSERT_TRUE(resolved->freshData.has_value());

    // The fresh data must describe the new place completely: resolved once more it is no longer
    // stale, so one renewal after a move is enough.
    const auto again = m_bookmarks->resolve(*resolved->freshData);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, (ResolvedBookmark{m_folder / "B/Photos/2024", false, std::nullopt}));
}

TEST_F(BookmarksTest, GoneFolderFailsWithAClearError) {
    const auto data = m_bookmarks->create(m_folder / "A/Photos/2024");
    ASSERT_TRUE(data);
    // Only the folder goes; its drive stays declared at A. The failure therefore comes from the
    // missing folder and not from a missing volume.
    std::filesystem::remove(m_folder / "A/Photos/2024");
    const auto resolved = m_bookmarks->resolve(*data);
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().kind, ErrorKind::notFound);
    EXPECT_NE(resolved.error().description.find(m_folder / "A/Photos/2024"), std::string::npos)
        << resolved.error().description;
}

TEST_F(BookmarksTest, EmptyMountPointIsNotTheDrive) {
    // The bookmark is for the drive's own root. Its path still exists after the removal below, so
    // only the volume's identity can show that this is not the drive.
    const auto data = m_bookmarks->create(m_folder / "A");
    ASSERT_TRUE(data);
    m_volumes.removeVolume(m_folder / "A");  // unplugged: the folder A stays, on the root disk
    const auto resolved = m_bookmarks->resolve(*data);
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().kind, ErrorKind::notFound);
}

TEST_F(BookmarksTest, FolderOnAVolumeWithoutIdentityResolvesOnlyWhereItWas) {
    std::filesystem::create_directories(m_folder / "memory/work");
    // A default VolumeInfo has neither UUID nor remount URL set by the test, which leaves the old
    // path as the only way to find the folder. After the rename on that same volume nothing leads
    // to it.
    m_volumes.addVolume(m_folder / "memory", VolumeInfo{});
    const auto data = m_bookmarks->create(m_folder / "memory/work");
    ASSERT_TRUE(data);
    EXPECT_TRUE(m_bookmarks->resolve(*data));
    std::filesystem::rename(m_folder / "memory/work", m_folder / "memory/moved");
    EXPECT_FALSE(m_bookmarks->resolve(*data));
}

TEST_F(BookmarksTest, OnlyFoldersThatExistCanBeRemembered) {
    EXPECT_EQ(m_bookmarks->create(m_folder / "A/missing").error().kind, ErrorKind::notFound);
    // The temporary stream closes the file at the end of this statement, so it exists when create
    // looks at it. The path is present but no folder, hence notDirectory and not notFound.
    ASSERT_TRUE(std::ofstream(m_folder / "A/file.txt") << "x");
    EXPECT_EQ(m_bookmarks->create(m_folder / "A/file.txt").error().kind, ErrorKind::notDirectory);
}

TEST_F(BookmarksTest, DamagedBytesAreRejected) {
    const auto data = m_bookmarks->create(m_folder / "A/Photos");
    ASSERT_TRUE(data);
    // Built around valid bytes to hit the borders: one byte short, one byte too many, and the
    // fifth byte replaced while the rest from substr(5) stays as it was. The explicit length 9
    // covers the four letters and the five bytes after them.
    const std::vector<std::string> damaged = {
        "",
        "HLBM",
        data->substr(0, data->size() - 1),
        *data + "x",
        "HLBM\x02" + data->substr(5),
        std::string("HLBM\x01\xff\xff\xff\xff", 9),
        "bookmark",
    };
    for (const std::string& bytes : damaged) {
        const auto resolved = m_bookmarks->resolve(bytes);
        ASSERT_FALSE(resolved) << ::testing::PrintToString(bytes);
        // The kind must be invalidData and not notFound, so a caller can tell unusable bytes from
        // a drive that is merely absent.
        EXPECT_EQ(resolved.error().kind, ErrorKind::invalidData);
    }
}

TEST_F(BookmarksTest, AccessIsGrantedAndCounted) {
    const std::string path = m_folder / "A/Photos";
    EXPECT_TRUE(m_bookmarks->startAccess(path));
    EXPECT_TRUE(m_bookmarks->startAccess(path));
    EXPECT_EQ(m_bookmarks->accessCount(path), 2);
    m_bookmarks->stopAccess(path);
    m_bookmarks->stopAccess(path);
    m_bookmarks->stopAccess(path);  // one stop too many is ignored
    EXPECT_EQ(m_bookmarks->accessCount(path), 0);
    // Shows that the surplus stop left the count at 0 and not at -1: from -1 this start would give
    // 0 instead of the 1 expected below.
    EXPECT_TRUE(m_bookmarks->startAccess(path));
    EXPECT_EQ(m_bookmarks->accessCount(path), 1);
}

TEST(BookmarksOnImageTest, FolderOnARemountedDriveResolvesStaleWithFreshData) {
    if (const auto reason = testing::LoopImage::unavailableReason()) {
        GTEST_SKIP() << "Skipped: " << *reason;
    }
    const testing::TemporaryFolder folder;
    const auto volumes = makeLinuxVolumes();
    const auto bookmarks = makeBookmarks(*volumes, identityOf);
    // Declared after the folder and so destroyed before it, since the image file and both mount
    // points lie inside that folder.
    testing::LoopImage image(folder / "drive.img", testing::ImageFormat::ext4);
    ASSERT_TRUE(image.mountAt(folder / "first"));
    std::filesystem::create_directories(folder / "first/Backups/Laptop");
    const auto data = bookmarks->create(folder / "first/Backups/Laptop");
    ASSERT_TRUE(data) << data.error().description;
    // A second bookmark, for the mount point itself, is taken while the drive is at "first"; it is
    // resolved below after the move to "second".
    const auto rootData = bookmarks->create(folder / "first");
    ASSERT_TRUE(rootData);

    ASSERT_TRUE(image.unmount());
    ASSERT_TRUE(image.mountAt(folder / "second"));
    const auto resolved = bookmarks->resolve(*data);
    ASSERT_TRUE(resolved) << resolved.error().description;
    EXPECT_EQ(resolved->path, folder / "second/Backups/Laptop");
    EXPECT_TRUE(resolved->isStale);
    ASSERT_TRUE(resolved->freshData);
    const auto again = bookmarks->resolve(*resolved->freshData);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->path, folder / "second/Backups/Laptop");
    EXPECT_FALSE(again->isStale);
    // The drive's root: found at the new mount point, not at the old, now empty, folder.
    const auto root = bookmarks->resolve(*rootData);
    ASSERT_TRUE(root) << root.error().description;
    EXPECT_EQ(root->path, folder / "second");

    ASSERT_TRUE(image.unmount());
    // The fresh data names exactly this path, and now the path exists again on another volume.
    // Matching by path alone would succeed here, so the notFound below proves that the volume is
    // compared too.
    std::filesystem::create_directories(folder / "second/Backups/Laptop");  // look-alike on /tmp
    const auto absent = bookmarks->resolve(*resolved->freshData);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().kind, ErrorKind::notFound);
}

}  // namespace
}  // namespace harborline::platform
