#include "engine/folder_attributes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/faulty_file_system.h"
#include "tests/support/file_system_wrapper.h"
#include "tests/support/raw_files.h"
#include "tests/support/temporary_folder.h"

namespace harborline {
namespace {

using testing::rawStatus;
using testing::setRawModified;

constexpr std::int64_t kFolderTime = 1'700'000'000;

// A drive that keeps times in steps of `granularity` nanoseconds, as a network share keeps whole
// seconds: times read back cut to the step, times set are cut before they reach the disk, and
// every setting is counted.
class CoarseTimeDrive final : public testing::FileSystemWrapper {
  public:
    // The granularity is used as a divisor, so it must not be 0. A step of 1 cuts nothing off.
    CoarseTimeDrive(std::unique_ptr<platform::FileSystem> target, std::int64_t granularity)
        : FileSystemWrapper(std::move(target)), m_granularity(granularity) {}

    Result<platform::EntryStatus> status(const std::string& path) override {
        auto found = FileSystemWrapper::status(path);
        if (found) {
            // With a step of 1'000'000'000 the remainder of 123'456'789 is the number itself,
            // which leaves 0. Only this part is cut, and the seconds stay as they are.
            found->modifiedNanoseconds -= found->modifiedNanoseconds % m_granularity;
        }
        return found;
    }
    Result<void> setFolderAttributes(const std::string& path, std::uint32_t permissions,
                                     std::int64_t modifiedSeconds,
                                     std::int64_t modifiedNanoseconds) override {
        ++settings;
        return FileSystemWrapper::setFolderAttributes(
            path, permissions, modifiedSeconds,
            modifiedNanoseconds - modifiedNanoseconds % m_granularity);
    }
    std::int64_t timeGranularity(const std::string& /*path*/) override { return m_granularity; }

    // Atomic because keep may work through a long list on several threads, which then call
    // setFolderAttributes at the same time.
    std::atomic<int> settings = 0;

  private:
    std::int64_t m_granularity;
};

struct Folders {
    // Owns the directory that all paths in the list point into, so this object has to live as long
    // as they are used.
    testing::TemporaryFolder root;
    std::vector<FolderAttributes::Folder> list;

    // `count` source folders with their copies, the copies already given the sources' mode and
    // time (as far as `drive` keeps them).
    Folders(platform::FileSystem& drive, int count) {
        testing::makeRawFolder(root / "source");
        testing::makeRawFolder(root / "drive");
        for (int i = 0; i < count; ++i) {
            const std::string name = "folder-" + std::to_string(i);
            FolderAttributes::Folder folder{root / ("source/" + name), root / ("drive/" + name)};
            testing::makeRawFolder(folder.source);
            testing::makeRawFolder(folder.drive);
            ::chmod(folder.source.c_str(), 0750);
            // Each folder's time is i seconds later than the first one's, which lets a test notice
            // attributes that went to the wrong folder. The same time goes to the copy through the
            // drive, so it is cut there as keep would cut it.
            setRawModified(folder.source, kFolderTime + i, 123'456'789);
            (void)drive.setFolderAttributes(folder.drive, 0750, kFolderTime + i, 123'456'789);
            list.push_back(std::move(folder));
        }
    }
};

// What two scans saw agrees when the drive folder has the drive's mode for the source's and a
// time within the tolerance: such a folder is left out of the run's list.
TEST(FolderAttributesTest, SeenFoldersAgreeOnTheDriveModeAndATimeWithinTheTolerance) {
    const FolderStatus source{kFolderTime, 500'000'000, 0755};
    struct Case {
        const char* what;
        FolderStatus drive;
        double tolerance;
        bool agrees;
    };
    const std::vector<Case> cases = {
        {"the same", {kFolderTime, 500'000'000, 0755}, 0, true},
        {"another mode", {kFolderTime, 500'000'000, 0700}, 0, false},
        {"a time within the tolerance", {kFolderTime + 1, 0, 0755}, 1.0, true},
        {"a time beyond it", {kFolderTime + 1, 0, 0755}, 0.25, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FolderAttributes::agree(source, c.drive, c.tolerance), c.agrees) << c.what;
    }
    // A source folder the owner cannot write into is one the drive's copy can.
    EXPECT_TRUE(FolderAttributes::agree({kFolderTime, 0, 0500}, {kFolderTime, 0, 0700}, 0));
    EXPECT_FALSE(FolderAttributes::agree({kFolderTime, 0, 0500}, {kFolderTime, 0, 0500}, 0));
}

TEST(FolderAttributesTest, ACopyIsSetOnlyWhereItDiffersMoreThanTheDriveCanKeep) {
    struct Case {
        const char* name;
        std::int64_t granularity;
        std::int64_t laterSeconds;      // the source folder's time moved on by this much
        std::int64_t laterNanoseconds;  // and this
        std::uint32_t sourceMode;
        bool expectSet;
    };
    using platform::kExactTimes;
    using platform::kTwoSecondTimes;
    using platform::kWholeSecondTimes;
    // The source's fraction of .123456789 s is lost on a drive of whole seconds, and that
    // difference alone must not cause a setting. On a two-second drive the source may even be
    // 1.123456789 s ahead. On an exact drive one millisecond is enough, and a changed mode counts
    // whatever the times say.
    for (const Case c : {
             Case{"whole seconds, in step", kWholeSecondTimes, 0, 0, 0750, false},
             Case{"whole seconds, moved on", kWholeSecondTimes, 5, 0, 0750, true},
             Case{"two seconds, a second apart", kTwoSecondTimes, 1, 0, 0750, false},
             Case{"exact, in step", kExactTimes, 0, 0, 0750, false},
             Case{"exact, a millisecond apart", kExactTimes, 0, 1'000'000, 0750, true},
             Case{"whole seconds, mode changed", kWholeSecondTimes, 0, 0, 0755, true},
         }) {
        SCOPED_TRACE(c.name);
        CoarseTimeDrive drive(platform::makeLinuxFileSystem(), c.granularity);
        const auto source = platform::makeLinuxFileSystem();
        Folders folders(drive, 1);
        const FolderAttributes::Folder& folder = folders.list.front();
        ::chmod(folder.source.c_str(), c.sourceMode);
        setRawModified(folder.source, kFolderTime + c.laterSeconds,
                       123'456'789 + c.laterNanoseconds);
        // Building the folders has already gone through the counted call, so the counter starts
        // again here.
        drive.settings = 0;

        EXPECT_EQ(FolderAttributes::keep(*source, drive, folders.list), c.expectSet ? 1U : 0U);
        EXPECT_EQ(drive.settings, c.expectSet ? 1 : 0);
        if (c.expectSet) {
            // The expected mode is taken from driveMode, so this check follows whatever mode the
            // drive is meant to get for a source's mode.
            EXPECT_EQ(rawStatus(folder.drive).permissions, FolderAttributes::driveMode(c.sourceMode));
            EXPECT_EQ(rawStatus(folder.drive).modifiedSeconds, kFolderTime + c.laterSeconds);
        }
    }
}

// Many folders go over several threads: each is looked at once, and the count adds up.
TEST(FolderAttributesTest, EveryFolderOfALongListIsKeptOnceAndASecondPassChangesNothing) {
    CoarseTimeDrive drive(platform::makeLinuxFileSystem(), platform::kWholeSecondTimes);
    const auto source = platform::makeLinuxFileSystem();
    Folders folders(drive, 300);
    for (const FolderAttributes::Folder& folder : folders.list) {
        // Written straight to the disk and not through the drive. Every copy is now at least 100
        // seconds behind, far more than one step.
        setRawModified(folder.drive, kFolderTime - 100, 0);
    }
    drive.settings = 0;

    EXPECT_EQ(FolderAttributes::keep(*source, drive, folders.list), 300U);
    EXPECT_EQ(drive.settings, 300);
    // Folder i must have got its own source's time, kFolderTime + i. The count of 300 alone
    // wouldn't show two folders that had been mixed up.
    for (std::size_t i = 0; i < folders.list.size(); ++i) {
        EXPECT_EQ(rawStatus(folders.list[i].drive).modifiedSeconds,
                  kFolderTime + static_cast<std::int64_t>(i));
    }
    // The copies now hold whole seconds while the sources still have their fraction. If that
    // remainder counted as a difference, every pass would set all the folders again.
    EXPECT_EQ(FolderAttributes::keep(*source, drive, folders.list), 0U);
    EXPECT_EQ(drive.settings, 300);
}

TEST(FolderAttributesTest, AFolderMissingOnEitherSideIsPassedOver) {
    CoarseTimeDrive drive(platform::makeLinuxFileSystem(), platform::kExactTimes);
    const auto source = platform::makeLinuxFileSystem();
    Folders folders(drive, 2);
    // Both copies are put out of step first. Otherwise a result of 0 could simply mean that
    // nothing needed setting.
    setRawModified(folders.list[0].drive, kFolderTime - 100, 0);
    setRawModified(folders.list[1].drive, kFolderTime - 100, 0);
    // Only the path in the list changes, so the folder itself stays on disk under its old name.
    // One pair now lacks its source and the other its copy.
    folders.list[0].source += "-gone";
    folders.list[1].drive += "-gone";
    drive.settings = 0;

    EXPECT_EQ(FolderAttributes::keep(*source, drive, folders.list), 0U);
    EXPECT_EQ(drive.settings, 0);
    EXPECT_EQ(FolderAttributes::keep(*source, drive, {}), 0U);
}

// What the scans saw stands in for examining a folder: a folder seen on both sides is compared
// and set from what was seen alone, and only a side not seen is examined.
TEST(FolderAttributesTest, WhatTheScansSawIsUsedInsteadOfExaminingTheFolderAgain) {
    struct Case {
        const char* name;
        bool sourceSeen;
        bool driveSeen;
        // In the second case this is 0700 while the disk still has 0750. A setting can then only
        // come from the value that was seen, which shows that the disk wasn't asked.
        std::uint32_t seenDriveMode;  // what the drive's scan saw, where it saw it
        int expectedExaminations;
        bool expectSet;
    };
    for (const Case c : {
             Case{"both seen, in step", true, true, 0750, 0, false},
             Case{"both seen, the drive's mode changed since", true, true, 0700, 0, true},
             Case{"drive written into since", true, false, 0, 1, false},
             Case{"neither seen", false, false, 0, 2, false},
         }) {
        SCOPED_TRACE(c.name);
        const auto real = platform::makeLinuxFileSystem();
        testing::FaultyFileSystem source(*real);
        CoarseTimeDrive drive(platform::makeLinuxFileSystem(), platform::kExactTimes);
        // Two layers count different things: this one the status calls, the drive beneath it the
        // settings. Folders is built on the inner drive, so its work doesn't show in the count of
        // examinations.
        testing::FaultyFileSystem countedDrive(drive);
        Folders folders(drive, 1);
        FolderAttributes::Folder& folder = folders.list.front();
        if (c.sourceSeen) {
            folder.sourceSeen = FolderStatus{kFolderTime, 123'456'789, 0750};
        }
        if (c.driveSeen) {
            folder.driveSeen = FolderStatus{kFolderTime, 123'456'789, c.seenDriveMode};
        }
        drive.settings = 0;

        EXPECT_EQ(FolderAttributes::keep(source, countedDrive, folders.list), c.expectSet ? 1U : 0U);
        EXPECT_EQ(drive.settings, c.expectSet ? 1 : 0);
        EXPECT_EQ(source.callCount(testing::Operation::status) +
                      countedDrive.callCount(testing::Operation::status),
                  c.expectedExaminations);
    }
    // A source seen with another mode than its disk now shows is given as seen.
    const auto source = platform::makeLinuxFileSystem();
    CoarseTimeDrive drive(platform::makeLinuxFileSystem(), platform::kExactTimes);
    Folders folders(drive, 1);
    FolderAttributes::Folder& folder = folders.list.front();
    // Time, nanoseconds and mode all differ from what the source has on disk, which is kFolderTime
    // and 0750. The copy must end up with the seen values, and only the drive's side has to be
    // examined.
    folder.sourceSeen = FolderStatus{kFolderTime - 5, 7, 0705};
    EXPECT_EQ(FolderAttributes::keep(*source, drive, folders.list), 1U);
    EXPECT_EQ(rawStatus(folder.drive).permissions, 0705U);
    EXPECT_EQ(rawStatus(folder.drive).modifiedSeconds, kFolderTime - 5);
    EXPECT_EQ(rawStatus(folder.drive).modifiedNanoseconds, 7);
}

}  // namespace
}  // namespace harborline
