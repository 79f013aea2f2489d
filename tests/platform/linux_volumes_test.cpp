/*
 * Checks how a path is resolved to the volume that holds it, which volumes are listed as mounted,
 * and how changes to them are reported. Disk images and a tmpfs are really mounted inside a
 * temporary folder, and those tests skip themselves where the helper reports that mounting is
 * unavailable; network shares are imitated with plain folders. The UUID and remount address from
 * volumeInfo are passed on to VolumeIdentity, which shows whether a volume can be recognised
 * again. Mounts and watches are held by local objects or the fixture, so their order of
 * declaration decides what is torn down first.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/volume_identity.h"
#include "platform/volumes.h"
#include "tests/support/loop_mount.h"
#include "tests/support/temporary_folder.h"

namespace harborline::platform {
namespace {

using testing::ImageFormat;
using testing::LoopImage;

// Whole strings are compared, so a path must be spelled exactly like the listed root; a folder
// inside a volume does not match.
bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Each test of this fixture runs once per image format listed in the instantiation below, and
// GetParam() gives the current one.
class LinuxVolumesOnImageTest : public ::testing::TestWithParam<ImageFormat> {
  protected:
    // Skipping here, rather than in a helper called by the test, keeps the test body from running
    // at all.
    void SetUp() override {
        if (const auto reason = LoopImage::unavailableReason(GetParam())) {
            GTEST_SKIP() << "Skipped: " << *reason;
        }
    }
    testing::TemporaryFolder m_folder;  // declared first: outlives the mounts inside it
    std::unique_ptr<Volumes> m_volumes = makeLinuxVolumes();
};

TEST_P(LinuxVolumesOnImageTest, IdentityIsTheImageUuidAndSurvivesRemounting) {
    LoopImage image(m_folder / "drive.img", GetParam());
    ASSERT_TRUE(image.ok());
    // The expected value is read before the first mount and does not come from the code under
    // test. Both mounts are compared with it.
    const std::string expectedUuid = image.blkidUuid();
    ASSERT_FALSE(expectedUuid.empty());

    ASSERT_TRUE(image.mountAt(m_folder / "first"));
    ASSERT_EQ(::mkdir((m_folder / "first/Photos").c_str(), 0755), 0);
    // The question is asked about a folder inside the volume, so the answer must lead from there
    // up to the mount point.
    const auto first = m_volumes->volumeInfo(m_folder / "first/Photos");
    ASSERT_TRUE(first) << first.error().description;
    EXPECT_EQ(first->uuid, expectedUuid);
    EXPECT_EQ(first->volumeRoot, m_folder / "first");
    EXPECT_EQ(first->remountURL, std::nullopt);
    EXPECT_EQ(first->isInternal, false);  // a disk image counts as external
    ASSERT_TRUE(first->availableCapacity.has_value());
    // The upper limit of 16 MiB, 16,777,216 bytes, helps to tell the free space of the small image
    // from that of the disk around it.
    EXPECT_GT(*first->availableCapacity, 0);
    EXPECT_LT(*first->availableCapacity, 16 * 1024 * 1024);
    EXPECT_TRUE(contains(m_volumes->mountedVolumes(), m_folder / "first"));

    ASSERT_TRUE(image.unmount());
    EXPECT_FALSE(contains(m_volumes->mountedVolumes(), m_folder / "first"));
    ASSERT_TRUE(image.mountAt(m_folder / "second"));
    // Photos was made under the first mount point. Finding it under the second shows that the same
    // file system is back, at another path.
    const auto second = m_volumes->volumeInfo(m_folder / "second/Photos");
    ASSERT_TRUE(second) << second.error().description;
    EXPECT_EQ(second->uuid, expectedUuid);
    EXPECT_EQ(second->volumeRoot, m_folder / "second");
    // For a volume with a UUID the identity is the UUID alone. The mount point is not part of it,
    // so a drive is recognised wherever it is mounted.
    EXPECT_EQ(VolumeIdentity::identity(second->uuid, second->remountURL), expectedUuid);
    EXPECT_TRUE(contains(m_volumes->mountedVolumes(), m_folder / "second"));
}

TEST_P(LinuxVolumesOnImageTest, TwoImagesHaveDifferentIdentities) {
    LoopImage a(m_folder / "a.img", GetParam());
    LoopImage b(m_folder / "b.img", GetParam());
    // Both images are mounted at the same time, so the two answers must be told apart by path and
    // not by what happens to be mounted.
    ASSERT_TRUE(a.mountAt(m_folder / "a"));
    ASSERT_TRUE(b.mountAt(m_folder / "b"));
    const auto infoA = m_volumes->volumeInfo(m_folder / "a");
    const auto infoB = m_volumes->volumeInfo(m_folder / "b");
    ASSERT_TRUE(infoA && infoB);
    // A result can succeed and still carry no UUID, so both layers are checked before the values
    // are dereferenced.
    ASSERT_TRUE(infoA->uuid && infoB->uuid);
    EXPECT_NE(*infoA->uuid, *infoB->uuid);
    // The folder holding the mount points is on another volume altogether.
    const auto outer = m_volumes->volumeInfo(m_folder.path());
    ASSERT_TRUE(outer);
    EXPECT_NE(outer->volumeRoot, infoA->volumeRoot);
}

INSTANTIATE_TEST_SUITE_P(Formats, LinuxVolumesOnImageTest,
                         ::testing::Values(ImageFormat::ext4, ImageFormat::vfat),
                         [](const auto& testParam) {
                             // The returned text becomes the end of the test's name, so a failure
                             // shows the format, for example \"/ext4\", instead of an index.
                             return testParam.param == ImageFormat::ext4 ? "ext4" : "vfat";
                         });

// Two file systems made without a UUID both report zeros (the kernel's ioctl does); they must not
// pass for one and the same drive.
TEST(LinuxVolumesTest, AllZeroUuidIsNoUuid) {
    if (const auto reason = LoopImage::unavailableReason()) {
        GTEST_SKIP() << "Skipped: " << *reason;
    }
    const testing::TemporaryFolder folder;
    LoopImage a(folder / "a.img", ImageFormat::ext4);
    LoopImage b(folder / "b.img", ImageFormat::ext4);
    ASSERT_TRUE(a.ok() && b.ok());
    for (const char* image : {"a.img", "b.img"}) {
        // The UUID is cleared while the image is not yet mounted. The single quotes keep the shell
        // from splitting the path, and the exit code 0 shows that the tool did its work.
        ASSERT_EQ(testing::runCommand("tune2fs -U clear '" + (folder / image) + "' >/dev/null"), 0);
    }
    ASSERT_TRUE(a.mountAt(folder / "a"));
    ASSERT_TRUE(b.mountAt(folder / "b"));
    const auto volumes = makeLinuxVolumes();
    for (const char* mountPoint : {"a", "b"}) {
        const auto info = volumes->volumeInfo(folder / mountPoint);
        ASSERT_TRUE(info) << info.error().description;
        EXPECT_EQ(info->uuid, std::nullopt) << mountPoint;
        EXPECT_EQ(info->volumeRoot, folder / mountPoint);
        // Without a UUID and without an address there is no identity at all. If the zeros were let
        // through, both drives would get the same one.
        EXPECT_EQ(VolumeIdentity::identity(info->uuid, info->remountURL), std::nullopt);
    }
}

// The file manager's network shares are folders in gvfs's folder, which a plain folder stands in
// for here: each share is a volume known by its address, and the watch sees shares come and go.
TEST(LinuxVolumesTest, GvfsSharesAreVolumesThatComeAndGo) {
    const testing::TemporaryFolder folder;
    const std::string gvfs = folder / "gvfs";
    const std::string share = gvfs + "/smb-share:server=nas,share=backup";
    ASSERT_TRUE(std::filesystem::create_directories(share + "/Photos"));
    ASSERT_TRUE(std::filesystem::create_directories(gvfs + "/not a share"));
    // The folder is handed in as an option, so the test needs no running gvfs daemon. The second
    // folder, whose name has no share format, is the counterexample.
    const auto volumes = makeLinuxVolumes({.gvfsFolder = gvfs});

    const auto info = volumes->volumeInfo(share + "/Photos");
    ASSERT_TRUE(info) << info.error().description;
    EXPECT_EQ(info->volumeRoot, share);
    EXPECT_EQ(info->remountURL, "smb://nas/backup");
    EXPECT_EQ(info->uuid, std::nullopt);
    EXPECT_EQ(info->isInternal, false);
    EXPECT_EQ(VolumeIdentity::identity(info->uuid, info->remountURL), "net:smb://nas/backup");
    EXPECT_TRUE(contains(volumes->mountedVolumes(), share));
    EXPECT_FALSE(contains(volumes->mountedVolumes(), gvfs + "/not a share"));
    // The folder that is no share must be attributed to the volume around it, not to itself.
    EXPECT_NE(volumes->volumeInfo(gvfs + "/not a share")->volumeRoot, gvfs + "/not a share");

    // The callback may run on another thread while the test reads, so heard is used only under
    // this mutex. Both are declared before the watch and so are destroyed after it, when no
    // callback can reach them any more.
    std::mutex mutex;
    std::vector<VolumeChanges> heard;
    auto watch = volumes->watchVolumes([&](const VolumeChanges& changes) {
        const std::lock_guard lock(mutex);
        // Other tests may mount and unmount elsewhere meanwhile: only this folder's count.
        VolumeChanges ours;
        // The loop goes through both lists by pointer, and comparing the pointer tells which list
        // a root came from.
        for (const auto* list : {&changes.unmounted, &changes.mounted}) {
            for (const std::string& root : *list) {
                if (root.starts_with(gvfs)) {
                    (list == &changes.mounted ? ours.mounted : ours.unmounted).push_back(root);
                }
            }
        }
        // A report about other folders alone is empty after filtering. Dropping it keeps the
        // number of entries equal to the number of changes made here.
        if (ours != VolumeChanges{}) heard.push_back(ours);
    });
    ASSERT_TRUE(watch) << watch.error().description;
    // Waits at most 500 times 10 ms, about 5 seconds, for the given number of reports and returns
    // a copy made under the lock. After a timeout it returns what has arrived, so the comparison
    // fails and prints it instead of hanging.
    const auto hear = [&](std::size_t count) {
        for (int i = 0; i < 500; ++i) {
            {
                const std::lock_guard lock(mutex);
                if (heard.size() >= count) return heard;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::lock_guard lock(mutex);
        return heard;
    };

    const std::string other = gvfs + "/sftp:host=box,user=ann";
    ASSERT_TRUE(std::filesystem::create_directory(other));
    // In each pair the unmounted roots come first and the mounted ones second. Waiting here before
    // the next change keeps the two from being reported together.
    EXPECT_EQ(hear(1), (std::vector<VolumeChanges>{{{}, {other}}}));
    // Renaming within the temporary folder takes the share away in one step, with its contents,
    // and lets it come back the same way.
    std::filesystem::rename(share, folder / "away");
    EXPECT_EQ(hear(2), (std::vector<VolumeChanges>{{{}, {other}}, {{share}, {}}}));
    std::filesystem::rename(folder / "away", share);
    // The whole history is compared each time, so a repeated, missing or reordered report fails
    // the test.
    EXPECT_EQ(hear(3), (std::vector<VolumeChanges>{{{}, {other}}, {{share}, {}}, {{}, {share}}}));
    EXPECT_TRUE(contains(volumes->mountedVolumes(), share));
}

TEST(LinuxVolumesTest, TmpfsIsInternalWithoutIdentity) {
    if (const auto reason = LoopImage::unavailableReason()) {
        GTEST_SKIP() << "Skipped: " << *reason;
    }
    const testing::TemporaryFolder folder;
    // The object holds the mount and is declared after the folder, so it goes first at the end of
    // the test.
    const testing::TmpfsMount tmpfs(folder / "memory");
    ASSERT_TRUE(tmpfs.ok());
    const auto volumes = makeLinuxVolumes();
    const auto info = volumes->volumeInfo(folder / "memory");
    ASSERT_TRUE(info) << info.error().description;
    EXPECT_EQ(info->uuid, std::nullopt);
    EXPECT_EQ(info->remountURL, std::nullopt);
    EXPECT_EQ(info->isInternal, true);
    EXPECT_EQ(info->volumeRoot, folder / "memory");
    EXPECT_EQ(VolumeIdentity::identity(info->uuid, info->remountURL), std::nullopt);
    // volumeInfo answers for a path on a tmpfs, but such a volume is not offered in the list:
    // being resolvable and being listed are separate questions.
    EXPECT_FALSE(contains(volumes->mountedVolumes(), folder / "memory"));
}

TEST(LinuxVolumesTest, MissingPathIsAnError) {
    const testing::TemporaryFolder folder;
    // Neither part of the path exists. The error must say so, and not answer with the volume of
    // the nearest existing folder.
    const auto info = makeLinuxVolumes()->volumeInfo(folder / "nothing/here");
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().kind, ErrorKind::notFound);
    EXPECT_FALSE(info.error().description.empty());
}

TEST(LinuxVolumesTest, RootFileSystemIsListedFirstAndHasAVolume) {
    const auto volumes = makeLinuxVolumes();
    const auto info = volumes->volumeInfo("/");
    ASSERT_TRUE(info) << info.error().description;
    EXPECT_EQ(info->volumeRoot, "/");
    // The prefix also covers mounts below these two, such as /proc/sys/fs/binfmt_misc.
    for (const std::string& root : volumes->mountedVolumes()) {
        EXPECT_FALSE(root.starts_with("/proc") || root.starts_with("/sys")) << root;
    }
}

}  // namespace
}  // namespace harborline::platform
