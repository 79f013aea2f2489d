// The guards a run applies before it changes anything, and the folder attributes it keeps, on
// real loop-mounted drives: a drive too small for the plan, a source that holds the mounted
// drive, a source whose own drive went away, and folder modes on ext4 and exFAT. Every test skips
// with the reason where mounting is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "engine/archive_usage.h"
#include "platform/file_system.h"
#include "tests/support/loop_mount.h"
#include "tests/support/mounted_drive.h"
#include "tests/support/pair_sync.h"
#include "tests/support/raw_files.h"
#include "tests/support/raw_tree.h"
#include "tests/support/temporary_folder.h"

namespace harborline {
namespace {

using testing::ImageFormat;
using testing::LoopImage;
using testing::MountedDrive;
using testing::PairSync;
using testing::rawFile;
using testing::rawFolder;
using testing::RawTree;
using testing::readRawTree;
using testing::TemporaryFolder;
using testing::writeRawTree;

// Every modified time set in these tests derives from this fixed moment in 2020, so a copy that
// took the time of the run instead of its source's time can't match by accident.
constexpr std::int64_t kSourceTime = 1'600'000'000;

TEST(RealGuardsTest, APlanTooLargeForTheDriveFailsInOneSentenceAndCopiesNothing) {
    SKIP_UNLESS_MOUNTABLE(ImageFormat::ext4);
    // Locals are destroyed in reverse order, so the drive goes before the folder that holds its
    // image and mount point. Keep this order of declaration.
    const TemporaryFolder folder;
    MountedDrive drive(folder / "drive.img", folder / "drive", ImageFormat::ext4, 8);
    ASSERT_TRUE(drive.ok);
    const auto fileSystem = platform::makeLinuxFileSystem();
    const std::string source = folder / "source";
    testing::makeRawFolder(source);
    PairSync pair{source, drive.backupFolder()};

    // A file that goes into the archive, so that the archive holds something.
    writeRawTree(source, {{"old.txt", rawFile(std::string(3000, 'o'), kSourceTime)}});
    ASSERT_EQ(pair.run(*fileSystem).outcome, SyncOutcome::completed);
    // Deleting the source file makes the next run move its copy into the archive. Those 3,000
    // bytes are the "3 KB" that the sentence below must mention.
    ASSERT_EQ(::unlink((source + "/old.txt").c_str()), 0);
    pair.runDate += 60;
    ASSERT_EQ(pair.run(*fileSystem).archived, 1);

    RawTree large;
    // Six files of 2,000,000 bytes make 12,000,000, which the sentence rounds to "12 MB" by
    // counting in millions. None of it is on the drive yet, so the whole amount is still needed.
    for (int i = 0; i < 6; ++i) {
        large["f" + std::to_string(i) + ".bin"] =
            rawFile(std::string(2'000'000, static_cast<char>('a' + i)), kSourceTime + i);
    }
    writeRawTree(source, large);
    pair.runDate += 60;
    const SyncReport full = pair.run(*fileSystem);

    EXPECT_EQ(full.outcome, SyncOutcome::failed) << toJson(full);
    ASSERT_EQ(full.issues.size(), 1U) << toJson(full);
    // An empty path marks the problem as one of the whole run, not of a single file.
    EXPECT_EQ(full.issues[0].path, "");
    const std::string& sentence = full.issues[0].message;
    // rfind with position 0 tests only the start of the sentence. The free amount depends on what
    // ext4 keeps for itself, so the checks match the text on both sides of it and leave the figure
    // open.
    EXPECT_EQ(sentence.rfind("This sync needs 12 MB on the drive but only ", 0), 0U) << sentence;
    EXPECT_NE(sentence.find(" is free, so nothing was copied (the archive holds 3 KB)."),
              std::string::npos)
        << sentence;
    EXPECT_EQ(full.copied, 0);
    // old.txt has already left for the archive, so an empty tree shows that not even the first of
    // the six files was copied before the run gave up.
    EXPECT_EQ(readRawTree(pair.pairFolder()), RawTree{});
}

TEST(RealGuardsTest, ASourceHoldingTheMountedDriveIsRefusedAndNothingIsWritten) {
    SKIP_UNLESS_MOUNTABLE(ImageFormat::ext4);
    const TemporaryFolder folder;
    const std::string home = folder / "home";
    testing::makeRawFolder(home);
    // Gives the run something to copy; otherwise an empty backup folder at the end would prove
    // nothing.
    writeRawTree(home, {{"notes.txt", rawFile("notes", kSourceTime)}});
    // The mount point lies below the source, so a sync of home would walk into its own backup. The
    // source folder has to exist before the drive is mounted in it.
    MountedDrive drive(folder / "drive.img", home + "/drive", ImageFormat::ext4, 8);
    ASSERT_TRUE(drive.ok);
    const auto fileSystem = platform::makeLinuxFileSystem();
    PairSync pair{home, drive.backupFolder()};

    const SyncReport report = pair.run(*fileSystem);

    EXPECT_EQ(report.outcome, SyncOutcome::failed);
    ASSERT_EQ(report.issues.size(), 1U);
    EXPECT_EQ(report.issues[0].message, "The backup folder “" + drive.backupFolder() +
                                            "” lies inside the source folder “" + home +
                                            "”, so nothing was synced.");
    // Not only the copy of notes.txt must be missing: no folder for the pair and no archive may
    // appear either, so the refusal has to come before the first write.
    EXPECT_EQ(testing::rawNames(drive.backupFolder()), std::vector<std::string>{});
}

TEST(RealGuardsTest, ASourceWhoseDriveWentAwayIsHeldAndTheBackupStays) {
    SKIP_UNLESS_MOUNTABLE(ImageFormat::ext4);
    const TemporaryFolder folder;
    // The roles are swapped here: the source is on the mounted drive, while the backups lie in an
    // ordinary folder that stays reachable after the unmount.
    MountedDrive sourceDrive(folder / "source.img", folder / "source", ImageFormat::ext4, 8);
    ASSERT_TRUE(sourceDrive.ok);
    const auto fileSystem = platform::makeLinuxFileSystem();
    const std::string backups = folder / "backups";
    testing::makeRawFolder(backups);
    PairSync pair{sourceDrive.mountPoint, backups};
    // Sets the threshold with its default values; the hold checked below depends on it.
    pair.massChangeGuard = MassChangeThreshold{};
    RawTree tree;
    for (int i = 0; i < 5; ++i) {
        tree["Backups/f" + std::to_string(i)] = rawFile("file " + std::to_string(i), kSourceTime);
    }
    writeRawTree(sourceDrive.mountPoint, tree);
    ASSERT_EQ(pair.run(*fileSystem).outcome, SyncOutcome::completed);
    // Taken while the source is still mounted, as the state the held run must leave untouched.
    const RawTree copied = readRawTree(pair.pairFolder());

    // The drive holding the source goes away; its mount folder stays behind, empty.
    sourceDrive.image.unmount();
    pair.runDate += 60;
    // To this run the empty mount folder looks just like a source whose files were all deleted.
    // Without the hold, the five copies would be moved to the archive, as old.txt was in the first
    // test.
    const SyncReport held = pair.run(*fileSystem);

    EXPECT_EQ(held.outcome, SyncOutcome::failed) << toJson(held);
    ASSERT_TRUE(held.held.has_value());
    // Both fives are the files f0 to f4; the folder Backups that holds them adds to neither count.
    EXPECT_EQ(*held.held, (MassChange{5, 5, true}));
    EXPECT_EQ(readRawTree(pair.pairFolder()), copied);
    // The archive folder is created only when something is archived, so its absence confirms that
    // no copy was moved.
    EXPECT_FALSE(testing::rawStatus(backups + "/.Harborline-Archive").exists);
}

// Holds no state; it only carries the format, so that one test body runs once per file system.
class FolderAttributesDriveTest : public ::testing::TestWithParam<ImageFormat> {};

// ext4 keeps every mode and time. exFAT keeps no modes, and through FUSE it moves a folder's time
// again when it gets round to storing the files written into it: there the run still completes
// without a problem, and later runs change nothing.
TEST_P(FolderAttributesDriveTest, FolderModesAndTimesAreKeptWhereTheDriveCan) {
    SKIP_UNLESS_MOUNTABLE(GetParam());
    const TemporaryFolder folder;
    MountedDrive drive(folder / "drive.img", folder / "drive", GetParam(), 32);
    ASSERT_TRUE(drive.ok);
    const auto fileSystem = platform::makeLinuxFileSystem();
    const std::string source = folder / "source";
    testing::makeRawFolder(source);
    writeRawTree(source, {{"private", rawFolder()},
                          {"private/letter.txt", rawFile("dear", kSourceTime)},
                          {"shared", rawFolder()},
                          {"shared/list.txt", rawFile("list", kSourceTime)}});
    // Two different modes, so that a default given to each new folder can't pass for both.
    ASSERT_EQ(::chmod((source + "/private").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((source + "/shared").c_str(), 0775), 0);
    // Folder times are set last because creating a file in a folder updates that folder's modified
    // time. Setting them before writeRawTree would lose them.
    testing::setRawModified(source + "/private", kSourceTime - 100, 0);
    testing::setRawModified(source + "/shared", kSourceTime - 50, 0);
    PairSync pair{source, drive.backupFolder()};

    const SyncReport first = pair.run(*fileSystem);
    EXPECT_EQ(first.outcome, SyncOutcome::completed) << toJson(first);

    if (GetParam() == ImageFormat::ext4) {
        const auto privateCopy = testing::rawStatus(pair.pairFolder() + "/private");
        const auto sharedCopy = testing::rawStatus(pair.pairFolder() + "/shared");
        // Copying letter.txt into the folder moves its time as well, so this holds only if the run
        // sets folder times after it has written their content.
        EXPECT_EQ(privateCopy.modifiedSeconds, kSourceTime - 100);
        EXPECT_EQ(sharedCopy.modifiedSeconds, kSourceTime - 50);
        EXPECT_EQ(privateCopy.permissions, 0700U);
        EXPECT_EQ(sharedCopy.permissions, 0775U);
    }
    pair.runDate += 60;
    const SyncReport again = pair.run(*fileSystem);
    EXPECT_EQ(again.outcome, SyncOutcome::completed) << toJson(again);
    // On exFAT the copy can't show the source's 0700, yet that difference must not count as a
    // change, or each later run would try to repair it again.
    EXPECT_FALSE(again.changedAnything()) << toJson(again);
}

INSTANTIATE_TEST_SUITE_P(Formats, FolderAttributesDriveTest,
                         ::testing::Values(ImageFormat::ext4, ImageFormat::exfat),
                         [](const auto& parameter) {
                             // Names the instances Ext4 and ExFat instead of 0 and 1. GoogleTest
                             // accepts only letters, digits and underscores here.
                             return parameter.param == ImageFormat::ext4 ? "Ext4" : "ExFat";
                         });

}  // namespace
}  // namespace harborline
