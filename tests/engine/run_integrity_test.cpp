// A run on a careful user's worst day: a file rewritten while it is copied, changes a moment after
// the last backup, a drive that fails as a whole or items that fail one by one, special files in
// the source and temporary files that a killed run left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "engine/manifest.h"
#include "engine/pair_lock.h"
#include "engine/sync_engine.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/pair_sync.h"
#include "tests/support/raw_files.h"
#include "tests/support/raw_tree.h"
#include "tests/support/temporary_folder.h"

namespace harborline {
namespace {

using testing::FaultyFileSystem;
using testing::Operation;
using testing::PairSync;
using testing::PathMatch;
using testing::rawFile;
using testing::readRawTree;
using testing::TemporaryFolder;

constexpr std::int64_t kTime = 1'700'000'000;

class RunIntegrityTest : public ::testing::Test {
  protected:
    RunIntegrityTest() {
        testing::makeRawFolder(source);
        testing::makeRawFolder(root);
    }

    // A run with the engine's real grace wait replaced by a count.
    SyncReport runCountingWaits() {
        SyncEngine engine(fs);
        engine.setSleeper(
            [this](std::chrono::steady_clock::duration, std::stop_token) { ++waits; });
        return engine.run(pair.job(), [](const SyncProgress&) {});
    }
    std::string inSource(const std::string& path) const { return source + "/" + path; }
    std::string onDrive(const std::string& path) const { return pair.pairFolder() + "/" + path; }

    TemporaryFolder temp;
    std::string source = temp / "source";
    std::string root = temp / "drive";
    std::unique_ptr<platform::FileSystem> real = platform::makeLinuxFileSystem();
    FaultyFileSystem fs{*real};
    PairSync pair{source, root};
    int waits = 0;
};

bool hasIssueSaying(const SyncReport& report, const std::string& path, const std::string& text) {
    for (const SyncIssue& issue : report.issues) {
        if (issue.path == path && issue.message.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A writer rewrites a large file in place, version after version (each version one byte value
// throughout), while runs back it up, until a run catches the writer at work. No run may store a
// copy that mixes two versions, nor record one; once the writer stops, the next run copies it.
TEST_F(RunIntegrityTest, AFileRewrittenWhileItIsCopiedIsCopiedAgainNeverStoredTorn) {
    constexpr std::size_t kSize = 32 << 20;
    constexpr std::size_t kChunk = 1 << 20;
    const std::string file = inSource("large.bin");
    testing::writeRawFile(file, std::string(kSize, 'a'));
    std::jthread writer = testing::keepRewriting(file, kSize, kChunk);

    int caught = 0;
    for (int run = 0; run < 100 && caught == 0; ++run) {
        SCOPED_TRACE(run);
        pair.runDate += 60;
        const SyncReport report = pair.run(*real);
        if (hasIssueSaying(report, "large.bin",
                           "changed while it was being copied; it will be copied again.")) {
            ++caught;
            EXPECT_EQ(report.outcome, SyncOutcome::completedWithErrors);
            EXPECT_EQ(report.copied + report.replaced, 0) << toJson(report);
        }
        const auto stored = testing::rawStatus(onDrive("large.bin"));
        if (stored.exists) {
            const std::string content = testing::readRawFile(onDrive("large.bin"));
            ASSERT_EQ(content.find_first_not_of(content.front()), std::string::npos)
                << "a copy mixing two versions is stored under the file's name";
        }
    }
    writer.request_stop();
    writer.join();
    EXPECT_GT(caught, 0) << "the writer never raced a copy";

    pair.runDate += 60;
    const SyncReport calm = pair.run(*real);
    EXPECT_EQ(calm.outcome, SyncOutcome::completed) << toJson(calm);
    EXPECT_EQ(testing::readRawFile(onDrive("large.bin")), testing::readRawFile(file));
    EXPECT_EQ(Manifest::load(*real, pair.manifestPath()).entries.size(), 1U);
}

// A change of the same size a moment after the last backup, on either side, at the precision of
// the file systems involved: noticed where both keep exact times, not where one keeps only even
// seconds (FAT), where a copy's time may differ from its source's by as much.
TEST_F(RunIntegrityTest, ChangesAMomentAfterTheBackupAreSeenWhereTimesAreExact) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> granularity;  // of both sides; none: the real ones (ext4)
        double sourceShift;  // seconds the source file's time moves, its content rewritten
        double driveShift;   // seconds the drive copy's time moves, its content rewritten
        std::int64_t replaced;
        std::int64_t archived;
        std::int64_t copiedAgain;
    };
    for (const Case& c : {
             Case{"source edited, exact times", std::nullopt, 0.5, 0, 0, 0, 1},
             Case{"drive edited, exact times", std::nullopt, 0, 0.5, 1, 1, 0},
             Case{"source edited, FAT-like times", platform::kTwoSecondTimes, 1.5, 0, 0, 0, 0},
             Case{"drive edited, FAT-like times", platform::kTwoSecondTimes, 0, -1.5, 0, 0, 0},
             Case{"source edited later, FAT-like", platform::kTwoSecondTimes, 3, 0, 0, 0, 1},
         }) {
        SCOPED_TRACE(c.name);
        fs.setTimeGranularity(c.granularity);
        testing::removeTreeForcibly(root);
        testing::makeRawFolder(root);
        testing::writeRawFile(inSource("notes.txt"), "version 1");
        testing::setRawModified(inSource("notes.txt"), kTime, 250'000'000);
        pair.runDate += 60;
        ASSERT_EQ(pair.run(fs).copied, 1);

        const auto shifted = [](double shift) {
            const std::int64_t nanoseconds = 250'000'000 + static_cast<std::int64_t>(shift * 1e9);
            return std::pair{kTime + nanoseconds / 1'000'000'000 - (nanoseconds < 0 ? 1 : 0),
                             ((nanoseconds % 1'000'000'000) + 1'000'000'000) % 1'000'000'000};
        };
        if (c.sourceShift != 0) {
            testing::writeRawFile(inSource("notes.txt"), "version 2");
            const auto [seconds, nanoseconds] = shifted(c.sourceShift);
            testing::setRawModified(inSource("notes.txt"), seconds, nanoseconds);
        }
        if (c.driveShift != 0) {
            testing::writeRawFile(onDrive("notes.txt"), "edited!!!");
            const auto [seconds, nanoseconds] = shifted(c.driveShift);
            testing::setRawModified(onDrive("notes.txt"), seconds, nanoseconds);
        }
        pair.runDate += 60;
        const SyncReport report = pair.run(fs);

        EXPECT_EQ(report.outcome, SyncOutcome::completed) << toJson(report);
        EXPECT_EQ(report.copied, c.copiedAgain) << toJson(report);
        EXPECT_EQ(report.replaced, c.replaced) << toJson(report);
        EXPECT_EQ(report.archived, c.archived) << toJson(report);
    }
}

TEST_F(RunIntegrityTest, FailingItemsCostOneGraceWaitPerRunNotOnePerItem) {
    for (int i = 0; i < 40; ++i) {
        testing::writeRawFile(inSource("f" + std::to_string(i)), "content");
    }
    fs.failOn(Operation::copyItem, PathMatch::below(source), EIO);

    const SyncReport report = runCountingWaits();

    EXPECT_EQ(report.outcome, SyncOutcome::completedWithErrors);
    EXPECT_EQ(report.issues.size(), 40U);
    EXPECT_EQ(waits, 1);
}

TEST_F(RunIntegrityTest, AReadOnlyOrFullDriveEndsTheRunWithOneIssue) {
    for (int i = 0; i < 40; ++i) {
        testing::writeRawFile(inSource("f" + std::to_string(i)), "content");
    }
    for (const int code : {EROFS, ENOSPC}) {
        SCOPED_TRACE(code);
        fs.clearFaults();
        fs.failOn(Operation::copyItem, PathMatch::below(source), code);
        waits = 0;

        const SyncReport report = runCountingWaits();

        // The first file's issue is the only one: the rest were not tried.
        EXPECT_EQ(report.outcome, SyncOutcome::failed) << toJson(report);
        ASSERT_EQ(report.issues.size(), 1U) << toJson(report);
        EXPECT_EQ(report.issues[0].path.rfind("f", 0), 0U) << toJson(report);
        EXPECT_LE(waits, 1);
    }
}

TEST_F(RunIntegrityTest, AnotherRunHoldingThePairStopsThisOneAtOnceWithoutWaiting) {
    testing::writeRawFile(inSource("a.txt"), "a");
    testing::makeRawFolder(root + "/.Harborline");
    auto held = real->lockFile(PairLock::lockPath(root, pair.pairFolderName), true);
    ASSERT_TRUE(held.hasValue());
    SyncJob job = pair.job();
    job.waitForOtherRuns = false;
    SyncEngine engine(fs);
    engine.setSleeper([this](std::chrono::steady_clock::duration, std::stop_token) { ++waits; });

    const SyncReport report = engine.run(job, [](const SyncProgress&) {});

    EXPECT_EQ(report.outcome, SyncOutcome::failed);
    ASSERT_EQ(report.issues.size(), 1U);
    EXPECT_NE(report.issues[0].message.find("is running; try again when it has finished."),
              std::string::npos);
    EXPECT_EQ(waits, 0);
    EXPECT_FALSE(testing::rawStatus(pair.pairFolder()).exists);
}

TEST_F(RunIntegrityTest, SpecialFilesAreCountedAsSkipped) {
    testing::writeRawFile(inSource("a.txt"), "a");
    testing::makeRawFolder(inSource("sub"));
    ASSERT_EQ(::mkfifo(inSource("pipe").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo(inSource("sub/pipe").c_str(), 0644), 0);

    const SyncReport report = pair.run(*real);

    EXPECT_EQ(report.outcome, SyncOutcome::completed) << toJson(report);
    EXPECT_EQ(report.copied, 1);
    EXPECT_EQ(report.skippedSpecialFiles, 2);
    EXPECT_NE(toJson(report).find("\"skippedSpecialFiles\":2"), std::string::npos);
    EXPECT_FALSE(testing::rawStatus(onDrive("pipe")).exists);
}

TEST_F(RunIntegrityTest, TemporaryFilesOfEarlierRunsAreClearedAway) {
    testing::writeRawFile(inSource("a.txt"), "a");
    testing::makeRawFolder(inSource("sub"));
    ASSERT_EQ(pair.run(*real).outcome, SyncOutcome::completed);
    // What a killed run leaves: partial copies beside their targets.
    testing::writeRawFile(onDrive(".harborline-tmp-0A1B2C3D"), "partial");
    testing::writeRawFile(onDrive("sub/.harborline-tmp-4E5F6A7B"), "partial");

    pair.runDate += 60;
    const SyncReport report = pair.run(*real);

    EXPECT_EQ(report.outcome, SyncOutcome::completed) << toJson(report);
    EXPECT_FALSE(report.changedAnything());
    EXPECT_EQ(readRawTree(pair.pairFolder()), readRawTree(source));
}

}  // namespace
}  // namespace harborline
