// The sync run against faults of real file systems: a drive that fills up, a drive unmounted in
// the middle of a run, FAT-family drives, source items the user cannot read, and a network share
// that is gone. Drives are loop-mounted images; every test skips with the reason where mounting
// is refused.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>

#include "engine/sync_engine.h"
#include "platform/file_system.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/loop_mount.h"
#include "tests/support/mounted_drive.h"
#include "tests/support/pair_sync.h"
#include "tests/support/raw_files.h"
#include "tests/support/raw_tree.h"
#include "tests/support/temporary_folder.h"

namespace harborline {
namespace {

using testing::ImageFormat;
using testing::Operation;
using testing::PathMatch;
using testing::LoopImage;
using testing::MountedDrive;
using testing::PairSync;
using testing::rawFile;
using testing::rawFolder;
using testing::rawLink;
using testing::RawTree;
using testing::readRawTree;
using testing::TemporaryFolder;
using testing::writeRawTree;

constexpr std::int64_t kSourceTime = 1'600'000'000;

// `size` bytes that differ for every `seed`.
std::string content(int seed, std::size_t size) {
    std::string text(size, '\0');
    std::uint32_t state = 2'654'435'761U * static_cast<std::uint32_t>(seed + 1);
    for (char& c : text) {
        state = state * 1'103'515'245U + 12'345U;
        c = static_cast<char>(state >> 24);
    }
    return text;
}

std::set<std::string> issuePaths(const SyncReport& report) {
    std::set<std::string> paths;
    for (const SyncIssue& issue : report.issues) {
        paths.insert(issue.path);
    }
    return paths;
}

// Paths below `root` whose last name is a temporary name of a copy or of an atomic write.
std::vector<std::string> temporaryFilesBelow(const std::string& root) {
    std::vector<std::string> found;
    for (const auto& [path, item] : readRawTree(root)) {
        const std::string name = path.substr(path.find_last_of('/') + 1);
        if (name.rfind(".harborline-tmp-", 0) == 0 || name.find(".tmp-") != std::string::npos) {
            found.push_back(path);
        }
    }
    return found;
}

// --- A drive that fills up -------------------------------------------------------------------

TEST(RealFaultsTest, FullDriveLeavesEveryTargetAsItWasAndTheNextRunCompletes) {
    SKIP_UNLESS_MOUNTABLE(ImageFormat::ext4);
    const TemporaryFolder folder;
    MountedDrive drive(folder, ImageFormat::ext4, 16);
    ASSERT_TRUE(drive.ok);
    const auto fileSystem = platform::makeLinuxFileSystem();
    const std::string source = folder / "source";
    testing::makeRawFolder(source);
    PairSync pair{source, drive.backupFolder()};

    RawTree first;
    for (int i = 0; i < 5; ++i) {
        first["f" + std::to_string(i) + ".bin"] = rawFile(content(i, 100'000), kSourceTime + i);
    }
    writeRawTree(source, first);
    ASSERT_EQ(pair.run(*fileSystem).outcome, SyncOutcome::completed);

    // Every file grows to 1 MB and three new ones come: 8 MB. They fit when the run plans them,
    // but the drive fills up (outside the backup folder, down to 3 MB of free space as root sees
    // it) as the first copy starts, so they cannot all be written.
    RawTree second;
    for (int i = 0; i < 5; ++i) {
        second["f" + std::to_string(i) + ".bin"] =
            rawFile(content(10 + i, 1'000'000), kSourceTime + 100 + i);
    }
    for (int i = 0; i < 3; ++i) {
        second["g" + std::to_string(i) + ".bin"] =
            rawFile(content(20 + i, 1'000'000), kSourceTime + 200 + i);
    }
    writeRawTree(source, second);
    pair.runDate += 60;
    std::atomic<bool> filled{false};
    testing::FaultyFileSystem filling(*fileSystem);
    filling.runBefore(Operation::copyItem, PathMatch::any(), [&] {
        struct statvfs volume {};
        ASSERT_EQ(::statvfs(drive.mountPoint.c_str(), &volume), 0);
        const auto freeBytes = static_cast<off_t>(volume.f_bfree * volume.f_frsize);
        const int filler =
            ::open((drive.mountPoint + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(filler, 0);
        ASSERT_EQ(::posix_fallocate(filler, 0, freeBytes - 3'000'000), 0);
        ::close(filler);
        filled = true;
    });
    const SyncReport full = pair.run(filling);
    ASSERT_TRUE(filled);

    // The first copy that finds the drive full ends the run: its issue, which says so, is the
    // only one, instead of one per remaining file.
    // How many copies fit before that depends on how far copies were prepared ahead.
    EXPECT_EQ(full.outcome, SyncOutcome::failed) << toJson(full);
    ASSERT_EQ(full.issues.size(), 1U) << toJson(full);
    EXPECT_NE(full.issues[0].path, "");
    EXPECT_NE(full.issues[0].message.find("the drive is full"), std::string::npos)
        << full.issues[0].message;
    const RawTree onDrive = readRawTree(pair.pairFolder());
    std::int64_t newVersions = 0;
    for (const auto& [path, item] : second) {
        SCOPED_TRACE(path);
        const auto found = onDrive.find(path);
        if (found != onDrive.end() && found->second == item) {
            ++newVersions;
        } else if (first.contains(path)) {
            ASSERT_NE(found, onDrive.end());
            EXPECT_EQ(found->second, first.at(path)) << "a target changed although its copy failed";
        } else {
            EXPECT_EQ(found, onDrive.end());
        }
    }
    EXPECT_EQ(newVersions, full.copied + full.replaced) << toJson(full);
    EXPECT_EQ(temporaryFilesBelow(drive.mountPoint), std::vector<std::string>{});

    ASSERT_EQ(::unlink((drive.mountPoint + "/filler").c_str()), 0);
    pair.runDate += 60;
    const SyncReport freed = pair.run(*fileSystem);
    EXPECT_EQ(freed.outcome, SyncOutcome::completed) << toJson(freed);
    EXPECT_EQ(readRawTree(pair.pairFolder()), readRawTree(source));
    EXPECT_EQ(temporaryFilesBelow(drive.mountPoint), std::vector<std::string>{});
}

// --- A stop while a large file is copied to a slow drive -----------------------------------

// Requests a stop as soon as the run reports part, but not all, of a copy of `size` bytes
// written: the moment a copy of a film is under way, whether the drive holds it under a temporary
// name or without one.
class StopDuringCopy {
  public:
    explicit StopDuringCopy(std::int64_t size) : m_size(size) {}

    std::stop_token token() const { return m_stop.get_token(); }
    // The run's progress handler.
    SyncEngine::ProgressHandler handler() {
        return [this](const SyncProgress& progress) {
            if (progress.bytesCompleted > 0 && progress.bytesCompleted < m_size) {
                m_sawPartialCopy = true;
                m_stop.request_stop();
            }
        };
    }
    // Whether the stop came while a copy was under way.
    bool sawPartialCopy() const { return m_sawPartialCopy; }

  private:
    std::int64_t m_size;
    std::stop_source m_stop;
    std::atomic<bool> m_sawPartialCopy{false};
};

TEST(RealFaultsTest, AStopDuringALargeCopyToASlowDriveEndsTheCopyAndLeavesNoPartOfIt) {
    SKIP_UNLESS_MOUNTABLE(ImageFormat::ext4);
    const TemporaryFolder folder;
    // With `sync` every write reaches the image before it returns, as on a slow USB stick.
    MountedDrive drive(folder, ImageFormat::ext4, 160, "sync");
    ASSERT_TRUE(drive.ok);
    const auto fileSystem = platform::makeLinuxFileSystem();
    const std::string source = folder / "source";
    testing::makeRawFolder(source);
    PairSync pair{source, drive.backupFolder()};
    constexpr std::int64_t kFilmSize = std::int64_t{64} << 20;
    RawTree tree{
        {"film.bin", rawFile(content(1, static_cast<std::size_t>(kFilmSize)), kSourceTime)}};
    for (int i = 0; i < 3; ++i) {
        tree["z" + std::to_string(i) + ".txt"] = rawFile(content(10 + i, 1000), kSourceTime);
    }
    writeRawTree(source, tree);
    testing::makeRawFolder(pair.pairFolder());

    StopDuringCopy stop(kFilmSize);
    SyncEngine engine(*fileSystem);
    const SyncReport report = engine.run(pair.job(), stop.handler(), stop.token());

    if (!stop.sawPartialCopy()) {
        GTEST_SKIP() << "Skipped: the drive copied the whole file before a part of it was seen";
    }
    EXPECT_EQ(report.outcome, SyncOutcome::cancelled) << toJson(report);
    EXPECT_TRUE(report.issues.empty()) << toJson(report);
    // The copy under way was abandoned: the film is not on the drive, not even in part. The
    // small files after it may have been copied ahead meanwhile: those are whole and counted.
    const RawTree onDrive = readRawTree(pair.pairFolder());
    EXPECT_FALSE(onDrive.contains("film.bin"));
    for (const auto& [path, item] : onDrive) {
        EXPECT_EQ(item, tree.at(path)) << path;
    }
    EXPECT_EQ(report.copied, static_cast<std::int64_t>(onDrive.size())) << toJson(report);
    EXPECT_EQ(temporaryFilesBelow(drive.mountPoint), std::vector<std::string>{});

    // The next run copies everything.
    pair.runDate += 60;
    const SyncReport next = pair.run(*fileSystem);
    EXPECT_EQ(next.outcome, SyncOutcome::completed) << toJson(next);
    EXPECT_EQ(readRawTree(pair.pairFolder()), readRawTree(source));
}

// --- A drive remounted read-only ------------------------------------------------------------

TEST(RealFaultsTest, ADriveRemountedReadOnlyIsSaidInPlainWordsAboutTheUsersFile) {
    SKIP_UNLESS_MOUNTABLE(ImageFormat::ext4);
    const TemporaryFolder folder;
    MountedDrive drive(folder, ImageFormat::ext4, 16);
    ASSERT_TRUE(drive.ok);
    const auto fileSystem = platform::makeLinuxFileSystem();
    const std::string source = folder / "source";
    testing::makeRawFolder(source);
    PairSync pair{source, drive.backupFolder()};
    writeRawTree(source, RawTree{{"Documents", rawFolder()},
                                 {"Documents/old.txt", rawFile("old", kSourceTime)}});
    ASSERT_EQ(pair.run(*fileSystem).outcome, SyncOutcome::completed);
    writeRawTree(source, RawTree{{"Documents/report.txt", rawFile("new", kSourceTime)}});
    ASSERT_EQ(testing::runCommand("mount -o remount,ro '" + drive.mountPoint + "'"), 0);

    pair.runDate += 60;
    const SyncReport report = pair.run(*fileSystem);

    ASSERT_FALSE(report.issues.empty()) << toJson(report);
    EXPECT_EQ(report.issues[0].path, "Documents/report.txt");
    EXPECT_EQ(report.issues[0].message, "Could not copy \xE2\x80\x9C" + source +
                                            "/Documents/report.txt\xE2\x80\x9D to the backup "
                                            "drive: the drive is mounted read-only.");
    EXPECT_EQ(toJson(report).find(".harborline-tmp-"), std::string::npos) << toJson(report);
    EXPECT_EQ(toJson(report).find(".tmp-"), std::string::npos) << toJson(report);
}

// --- A drive unmounted in the middle of a run ------------------------------------------------

// Whether a file system is mounted at `folder`: it lies on another device than its parent.
bool isMountPoint(const std::string& folder) {
    struct stat self {};
    struct stat parent {};
    return ::stat(folder.c_str(), &self) == 0 && ::stat((folder + "/..").c_str(), &parent) == 0 &&
           self.st_dev != parent.st_dev;
}

// The backup folder is a folder on the drive, or the drive's root itself.
class UnmountedDriveTest : public ::testing::TestWithParam<bool> {};

TEST_P(UnmountedDriveTest, DriveUnmountedDuringTheRunInterruptsItAndKeepsTheManifest) {
    SKIP_UNLESS_MOUNTABLE(ImageFormat::ext4);
    const TemporaryFolder folder;
    MountedDrive drive(folder, ImageFormat::ext4, 16);
    ASSERT_TRUE(drive.ok);
    const auto fileSystem = platform::makeLinuxFileSystem();
    const std::string source = folder / "source";
    testing::makeRawFolder(source);
    PairSync pair{source, GetParam() ? drive.mountPoint : drive.backupFolder()};
    const std::string mountPoint = drive.mountPoint;
    pair.isDestinationAvailable = [mountPoint] { return isMountPoint(mountPoint); };

    RawTree tree;
    for (int i = 0; i < 10; ++i) {
        tree["a" + std::to_string(i)] = rawFile(content(i, 20'000), kSourceTime + i);
    }
    writeRawTree(source, tree);
    ASSERT_EQ(pair.run(*fileSystem).outcome, SyncOutcome::completed);
    const std::string manifestBefore = testing::readRawFile(pair.manifestPath());

    // More copies than the run makes ahead of its turn, so that the drive goes in the middle.
    constexpr int kMore = 600;
    RawTree more;
    for (int i = 0; i < kMore; ++i) {
        more["b" + std::to_string(1000 + i)] =
            rawFile(content(100 + i, 2'000), kSourceTime + 50 + i);
    }
    more["a3"] = rawFile(content(200, 30'000), kSourceTime + 90);
    writeRawTree(source, more);
    pair.runDate += 60;
    bool unmounted = false;
    const SyncReport report = pair.run(*fileSystem, [&](const SyncProgress& progress) {
        if (progress.completed == 4 && !unmounted) {
            unmounted = testing::runCommand("umount -l '" + drive.mountPoint + "'") == 0;
        }
    });
    ASSERT_TRUE(unmounted);
    EXPECT_EQ(report.outcome, SyncOutcome::interrupted) << toJson(report);
    EXPECT_TRUE(report.issues.empty()) << toJson(report);
    EXPECT_GE(report.copied, 4);
    EXPECT_LT(report.copied, kMore) << "actions went on after the drive was gone";
    EXPECT_EQ(testing::rawNames(drive.mountPoint), std::vector<std::string>{})
        << "the run wrote into the empty mount folder";

    ASSERT_TRUE(drive.remount());
    EXPECT_EQ(testing::readRawFile(pair.manifestPath()), manifestBefore);
    // The report counts exactly the copies the drive holds.
    std::int64_t onTheDrive = 0;
    const RawTree copies = readRawTree(pair.pairFolder());
    for (const auto& [path, item] : more) {
        const auto found = copies.find(path);
        onTheDrive += found != copies.end() && found->second == item ? 1 : 0;
    }
    EXPECT_EQ(onTheDrive, report.copied);
    pair.runDate += 60;
    const SyncReport next = pair.run(*fileSystem);
    EXPECT_EQ(next.outcome, SyncOutcome::completed) << toJson(next);
    EXPECT_EQ(readRawTree(pair.pairFolder()), readRawTree(source));
    EXPECT_EQ(temporaryFilesBelow(drive.mountPoint), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(BackupFolder, UnmountedDriveTest, ::testing::Values(false, true),
                         [](const auto& parameter) {
                             return parameter.param ? "DriveRoot" : "FolderOnDrive";
                         });

// --- FAT-family drives -----------------------------------------------------------------------

class FatDriveTest : public ::testing::TestWithParam<ImageFormat> {};

TEST_P(FatDriveTest, LinksAreIssuesTimesKeepWithinToleranceAndASecondRunCopiesNothing) {
    SKIP_UNLESS_MOUNTABLE(GetParam());
    const TemporaryFolder folder;
    MountedDrive drive(folder, GetParam(), 32);
    ASSERT_TRUE(drive.ok);
    const auto fileSystem = platform::makeLinuxFileSystem();
    const std::string source = folder / "source";
    testing::makeRawFolder(source);
    PairSync pair{source, drive.backupFolder()};

    RawTree tree{
        {"odd.txt", {testing::RawItem::Kind::file, "odd second", kSourceTime + 1, 700'000'000}},
        {"even.txt", rawFile("even second", kSourceTime)},
        {"docs", rawFolder()},
        {"docs/report.pdf", {testing::RawItem::Kind::file, content(1, 5000), kSourceTime + 3, 1}},
        {"link", rawLink("odd.txt", kSourceTime)},
        {"docs/dangling", rawLink("../nowhere", kSourceTime)},
    };
    writeRawTree(source, tree);

    const SyncReport first = pair.run(*fileSystem);
    EXPECT_EQ(first.outcome, SyncOutcome::completedWithErrors) << toJson(first);
    EXPECT_EQ(issuePaths(first), (std::set<std::string>{"link", "docs/dangling"}));
    EXPECT_EQ(first.copied, 3);
    const RawTree onDrive = readRawTree(pair.pairFolder());
    for (const std::string path : {"odd.txt", "even.txt", "docs/report.pdf"}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(onDrive.contains(path));
        EXPECT_EQ(onDrive.at(path).content, tree.at(path).content);
        const double drift =
            static_cast<double>(onDrive.at(path).modifiedSeconds - tree.at(path).modifiedSeconds) +
            static_cast<double>(onDrive.at(path).modifiedNanoseconds -
                                tree.at(path).modifiedNanoseconds) /
                1e9;
        EXPECT_LE(std::abs(drift), FileInfo::defaultTimeTolerance);
    }

    for (int run = 0; run < 2; ++run) {
        pair.runDate += 60;
        const SyncReport again = pair.run(*fileSystem);
        EXPECT_EQ(again.copied + again.replaced + again.archived + again.directoriesCreated, 0)
            << toJson(again);
        EXPECT_EQ(issuePaths(again), (std::set<std::string>{"link", "docs/dangling"}));
    }
    EXPECT_FALSE(testing::rawStatus(drive.backupFolder() + "/.Harborline-Archive").exists);
    EXPECT_EQ(temporaryFilesBelow(drive.mountPoint), std::vector<std::string>{});
}

// A drive of the FAT family keeps times in steps of two seconds: a change of the same size is
// seen once it is further from the last backup than that, never before, and the copies' rounded
// times never look like changes.
TEST_P(FatDriveTest, ChangesAreComparedAtTheDrivesTwoSeconds) {
    SKIP_UNLESS_MOUNTABLE(GetParam());
    const TemporaryFolder folder;
    MountedDrive drive(folder, GetParam(), 32);
    ASSERT_TRUE(drive.ok);
    const auto fileSystem = platform::makeLinuxFileSystem();
    EXPECT_EQ(fileSystem->timeGranularity(drive.backupFolder()), platform::kTwoSecondTimes);
    const std::string source = folder / "source";
    testing::makeRawFolder(source);
    PairSync pair{source, drive.backupFolder()};
    writeRawTree(source, {{"notes.txt", {testing::RawItem::Kind::file, "version 1", kSourceTime + 1,
                                         300'000'000}}});
    ASSERT_EQ(pair.run(*fileSystem).copied, 1);

    struct Step {
        const char* content;
        double shift;  // from the first version's time
        std::int64_t replaced;
    };
    for (const Step step : {Step{"version 2", 1.2, 0}, Step{"version 3", 4.5, 1}}) {
        SCOPED_TRACE(step.content);
        const auto nanoseconds = static_cast<std::int64_t>((0.3 + step.shift) * 1e9);
        writeRawTree(source, {{"notes.txt", {testing::RawItem::Kind::file, step.content,
                                             kSourceTime + 1 + nanoseconds / 1'000'000'000,
                                             nanoseconds % 1'000'000'000}}});
        pair.runDate += 60;
        const SyncReport report = pair.run(*fileSystem);
        EXPECT_EQ(report.outcome, SyncOutcome::completed) << toJson(report);
        EXPECT_EQ(report.copied + report.replaced, step.replaced) << toJson(report);
        EXPECT_EQ(report.archived, 0) << toJson(report);
    }
    EXPECT_EQ(testing::readRawFile(pair.pairFolder() + "/notes.txt"), "version 3");
}

// FAT does not tell upper from lower case: of two source names that differ only so, the drive
// keeps the first it got, and the other is a problem of every run instead of landing on it.
TEST_P(FatDriveTest, NamesDifferingOnlyInCaseNeverOverwriteEachOther) {
    SKIP_UNLESS_MOUNTABLE(GetParam());
    const TemporaryFolder folder;
    MountedDrive drive(folder, GetParam(), 32);
    ASSERT_TRUE(drive.ok);
    const auto fileSystem = platform::makeLinuxFileSystem();
    const std::string source = folder / "source";
    testing::makeRawFolder(source);
    PairSync pair{source, drive.backupFolder()};
    writeRawTree(source, {{"Report.txt", rawFile("upper case", kSourceTime)},
                          {"report.txt", rawFile("lower case!", kSourceTime + 10)}});

    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        pair.runDate += 60;
        const SyncReport report = pair.run(*fileSystem);
        EXPECT_EQ(report.outcome, SyncOutcome::completedWithErrors) << toJson(report);
        EXPECT_EQ(report.copied, run == 0 ? 1 : 0) << toJson(report);
        EXPECT_EQ(issuePaths(report), std::set<std::string>{"report.txt"});
        EXPECT_EQ(readRawTree(pair.pairFolder(), {.keepTimes = false}),
                  (RawTree{{"Report.txt", rawFile("upper case")}}));
    }
    EXPECT_FALSE(testing::rawStatus(drive.backupFolder() + "/.Harborline-Archive").exists);
    EXPECT_EQ(temporaryFilesBelow(drive.mountPoint), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Formats, FatDriveTest,
                         ::testing::Values(ImageFormat::vfat, ImageFormat::exfat));

// --- Source items the user cannot read -------------------------------------------------------

// Runs the sync in a child process that has given up root for the user "nobody", so that
// permission bits refuse reads as they do for the desktop's user. Returns the report's outcome,
// its counters and its issue paths, one per line.
std::string syncAsNobody(const PairSync& pair) {
    int channel[2];
    if (::pipe(channel) != 0) {
        return "pipe failed";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        const gid_t nobodyGroup = 65534;
        const uid_t nobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobodyGroup, nobodyGroup, nobodyGroup) ||
            ::setresuid(nobody, nobody, nobody) != 0) {
            ::_exit(2);
        }
        const auto fileSystem = platform::makeLinuxFileSystem();
        const SyncReport report = pair.run(*fileSystem);
        std::ostringstream out;
        out << rawValue(report.outcome) << " copied=" << report.copied
            << " replaced=" << report.replaced << " archived=" << report.archived << "\n";
        for (const SyncIssue& issue : report.issues) {
            out << issue.path << "\n";
        }
        const std::string text = out.str();
        const bool written =
            ::write(channel[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(channel[1]);
    std::string text;
    char buffer[4096];
    ssize_t count = 0;
    while ((count = ::read(channel[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "the child failed with status " + std::to_string(status);
    }
    return text;
}

TEST(RealFaultsTest, UnreadableSourceItemsAreIssuesAndNothingBelowThemIsArchived) {
    // Permission bits do not stop root; the sync runs as "nobody" instead.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "Skipped: needs root to run the sync as another user";
    }
    const TemporaryFolder folder;
    const std::string source = folder / "source";
    const std::string backups = folder / "backups";
    RawTree tree{
        {"open.txt", rawFile("open", kSourceTime)},
        {"secret.txt", rawFile("secret v1", kSourceTime)},
        {"locked", rawFolder()},
        {"locked/inner.txt", rawFile("inner", kSourceTime)},
        {"unsearchable", rawFolder()},
        {"unsearchable/x.txt", rawFile("x", kSourceTime)},
    };
    testing::makeRawFolder(source);
    testing::makeRawFolder(backups);
    writeRawTree(source, tree);
    ASSERT_EQ(testing::runCommand("chown -R 65534:65534 '" + folder.path() + "'"), 0);
    PairSync pair{source, backups};
    ASSERT_EQ(syncAsNobody(pair), "completed copied=4 replaced=0 archived=0\n");
    const RawTree before = readRawTree(pair.pairFolder());

    // A new version that cannot be read, a folder that cannot be listed, one whose entries
    // cannot be examined, and new content inside both.
    writeRawTree(source, {{"secret.txt", rawFile("secret v2", kSourceTime + 10)},
                          {"locked/new.txt", rawFile("new", kSourceTime)},
                          {"unsearchable/y.txt", rawFile("y", kSourceTime)}});
    ASSERT_EQ(testing::runCommand("chown -R 65534:65534 '" + source + "'"), 0);
    ASSERT_EQ(::chmod((source + "/secret.txt").c_str(), 0), 0);
    ASSERT_EQ(::chmod((source + "/locked").c_str(), 0), 0);
    ASSERT_EQ(::chmod((source + "/unsearchable").c_str(), 0644), 0);
    pair.runDate += 60;
    // Both folders are problems of the run, and so is the file that could not be copied.
    EXPECT_EQ(syncAsNobody(pair),
              "completedWithErrors copied=0 replaced=0 archived=0\nlocked\nunsearchable\n"
              "secret.txt\n");

    EXPECT_EQ(readRawTree(pair.pairFolder()), before) << "the drive changed";
    EXPECT_FALSE(testing::rawStatus(backups + "/.Harborline-Archive").exists);
}

// --- A network share that is gone ------------------------------------------------------------

TEST(RealFaultsTest, SourceEmptiedByALostShareIsMirroredButTheArchiveKeepsEverything) {
    const TemporaryFolder folder;
    const std::string share = folder / "share";
    testing::TmpfsMount mounted(share, "8m");
    if (!mounted.ok()) {
        GTEST_SKIP() << "Skipped: mounting a tmpfs is not permitted here";
    }
    const auto fileSystem = platform::makeLinuxFileSystem();
    const std::string backups = folder / "backups";
    testing::makeRawFolder(backups);
    PairSync pair{share, backups};
    const RawTree tree{
        {"a.txt", rawFile("a", kSourceTime)},
        {"docs", rawFolder()},
        {"docs/b.txt", rawFile(content(2, 70'000), kSourceTime + 1)},
        {"docs/deep", rawFolder()},
        {"docs/deep/c.txt", rawFile("c", kSourceTime + 2)},
        {"link", rawLink("docs/b.txt", kSourceTime + 3)},
    };
    writeRawTree(share, tree);
    ASSERT_EQ(pair.run(*fileSystem).outcome, SyncOutcome::completed);
    const RawTree copied = readRawTree(pair.pairFolder());
    ASSERT_EQ(copied, tree);

    // The share goes away; its mount folder stays behind, empty.
    ASSERT_TRUE(testing::unmountFolder(share));
    pair.runDate += 60;
    const SyncReport report = pair.run(*fileSystem);
    EXPECT_EQ(report.outcome, SyncOutcome::completed) << toJson(report);
    EXPECT_EQ(report.archived, 3);
    EXPECT_EQ(readRawTree(pair.pairFolder()), RawTree{});
    EXPECT_EQ(readRawTree(pair.archiveFolder()), copied) << "an item left the drive";
}

}  // namespace
}  // namespace harborline
