// Checking and repairing a backup on real files: a pair is backed up by the engine, then a copy
// on the drive is damaged the way a failing drive does it (one byte flipped, size and time kept),
// removed, or its source is changed, and the check must tell which copies are damaged or
// missing and which it cannot judge.
#include "engine/backup_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/archive_layout.h"
#include "engine/manifest.h"
#include "engine/pair_lock.h"
#include "engine/sync_engine.h"
#include "platform/file_system.h"
#include "tests/support/raw_files.h"
#include "tests/support/temporary_folder.h"

namespace harborline {
namespace {

constexpr Timestamp kSyncDate = 1709647629.0;   // 2024-03-05 14:07:09 UTC
constexpr Timestamp kCheckDate = 1712239629.0;  // 2024-04-04 14:07:09 UTC
// This is kCheckDate written out as a folder name. archived() builds its path from it, so the two
// constants must change together.
constexpr const char* kCheckStamp = "2024-04-04_140709";
// writeSource gives every source file this modification time, so rewriting a file leaves its time
// as it was unless a case moves it on purpose.
constexpr std::int64_t kTime = 1700000000;

// Flips one byte of the file at `offset`, then gives the file back its time: what the engine's
// size-and-time comparison can never see.
void flipByteKeepingTime(const std::string& path, std::size_t offset) {
    // The times are read before the write below, which would otherwise replace them with the
    // present moment.
    const auto before = testing::rawStatus(path);
    std::string content = testing::readRawFile(path);
    // A failed assertion here leaves this helper but not the test that called it. It still keeps
    // the index below within the content.
    ASSERT_LT(offset, content.size());
    // Flipping a single bit guarantees a different byte at the same length: 'a' (0x61) becomes 'A'
    // (0x41).
    content[offset] = static_cast<char>(content[offset] ^ 0x20);
    testing::writeRawFile(path, content);
    testing::setRawModified(path, before.modifiedSeconds, before.modifiedNanoseconds);
}

// Builds the same content for the same size and seed on each call, so a test can compare a file
// with a fresh call instead of keeping the bytes.
std::string pattern(std::size_t size, char seed) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // The added value runs through 0 to 60 and repeats after 61 bytes, with neighbouring bytes
        // always different. Seed 'b' starts "bip": 98, 105, 112.
        text[i] = static_cast<char>(seed + static_cast<char>(i * 7 % 61));
    }
    return text;
}

// Gives each test its own source folder and drive folder. The members are public because the
// damage lambdas in kDamageCases, which are not part of the class, call the helpers and read the
// paths.
class BackupCheckTest : public ::testing::Test {
  public:
    BackupCheckTest() {
        testing::makeRawFolder(source);
        testing::makeRawFolder(root);
    }

    // Backup and check must describe the same pair, so everything but the verify flag and the date
    // is fixed here. The date also names the archive folder a repair writes to.
    SyncJob job(bool verify, Timestamp date) const {
        return SyncJob(pairID, source, root, "Pair", ExclusionMatcher({}, true), verify, date,
                       [] { return true; });
    }

    // Writes the source's files and backs them up.
    void backUp(bool verify) {
        // Three files and one link make four entries in the manifest. The tests that expect 4
        // checked items or 4 entries depend on this set, so adding a file here changes their
        // numbers.
        writeSource("a.txt", "alpha content");
        writeSource("docs/b.txt", pattern(3000, 'b'));
        writeSource("docs/c.bin", pattern(70000, 'c'));
        testing::makeRawLink("a.txt", source + "/link");
        const SyncReport report =
            SyncEngine(*fileSystem).run(job(verify, kSyncDate), [](const SyncProgress&) {});
        // As in any helper, a failure here is recorded but does not stop the calling test.
        ASSERT_EQ(report.outcome, SyncOutcome::completed);
    }

    void writeSource(const std::string& path, const std::string& content) {
        std::filesystem::create_directories(
            std::filesystem::path(source + "/" + path).parent_path());
        testing::writeRawFile(source + "/" + path, content);
        // The time is set after the write, since writing would move it.
        testing::setRawModified(source + "/" + path, kTime, 0);
    }

    // Runs a check of the pair and collects its progress steps afresh. The job passes false for
    // verify even after a backup with digests, so a digest that finds damage comes from the
    // manifest and not from this flag.
    CheckReport check(bool repair = false, std::stop_token stop = {}) {
        progress.clear();
        return BackupCheck(*fileSystem)
            .run(
                job(false, kCheckDate), repair,
                [this](const SyncProgress& step) { progress.push_back(step); }, stop);
    }

    std::string onDrive(const std::string& path) const { return root + "/Pair/" + path; }
    std::string archived(const std::string& path) const {
        return root + "/.Harborline-Archive/" + kCheckStamp + "/Pair/" + path;
    }
    // Loads the record from the drive again on each call, so comparing two results shows whether
    // the stored file changed in between.
    Manifest manifest() const {
        return Manifest::load(*fileSystem, ArchiveLayout::manifestURL(root, pairID));
    }

    // Declared first because source and root are built from it. Members are initialised in this
    // order, and the constructor body then creates the two folders.
    testing::TemporaryFolder temp;
    std::string source = temp / "source";
    std::string root = temp / "drive";
    // The manifest's path is derived from this ID, so the job and manifest() have to use the same
    // one.
    Uuid pairID = *Uuid::parse("6F9619FF-8B86-4011-B42D-00C04FC964FF");
    std::unique_ptr<platform::FileSystem> fileSystem = platform::makeLinuxFileSystem();
    std::vector<SyncProgress> progress;
};

// What is done to a backed-up pair before the check, and what the check must find.
struct DamageCase {
    const char* name;
    bool verified;  // whether the sync recorded digests
    // Receives the running test after its backup, so a case can reach both the drive and the
    // source.
    std::function<void(BackupCheckTest&)> damage;
    // Compared as a list, so the order of the findings matters as well as their content.
    std::vector<std::pair<std::string, CheckFinding::Problem>> findings;
    // Copies that differ from a changed source and have no digest. Cases that leave it out expect
    // none.
    std::int64_t notJudged = 0;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const DamageCase& testCase, std::ostream* out) { *out << testCase.name; }

class BackupCheckDamageTest : public BackupCheckTest,
                              public ::testing::WithParamInterface<DamageCase> {};

using Problem = CheckFinding::Problem;

// The flipped offsets reach the inside (50000), the last byte (69999) and the first byte (0) of a
// file, so a comparison that started late or dropped the final partial block would fail a case.
// The names become part of the test names, so they may hold only letters and digits and must be
// unique.
const DamageCase kDamageCases[] = {
    {"NothingTouchedWithDigests", true, [](BackupCheckTest&) {}, {}},
    {"NothingTouchedWithoutDigests", false, [](BackupCheckTest&) {}, {}},
    {"FlippedByteFoundByDigest",
     true,
     [](BackupCheckTest& t) { flipByteKeepingTime(t.onDrive("docs/c.bin"), 50000); },
     {{"docs/c.bin", Problem::damaged}}},
    {"FlippedByteFoundAgainstUnchangedSource",
     false,
     [](BackupCheckTest& t) { flipByteKeepingTime(t.onDrive("docs/c.bin"), 69999); },
     {{"docs/c.bin", Problem::damaged}}},
    {"FlippedFirstByteOfSmallFile",
     false,
     [](BackupCheckTest& t) { flipByteKeepingTime(t.onDrive("a.txt"), 0); },
     {{"a.txt", Problem::damaged}}},
    {"DigestStillJudgesWhenTheSourceChanged",
     true,
     [](BackupCheckTest& t) {
         // The copy is damaged first and the source edited next. From then on the two differ
         // anyway, so the recorded digest alone can tell that the copy is damaged.
         flipByteKeepingTime(t.onDrive("docs/b.txt"), 10);
         // The time stays at kTime, but the size falls from 3000 bytes to 12, which marks the
         // source as changed.
         t.writeSource("docs/b.txt", "edited since");
     },
     {{"docs/b.txt", Problem::damaged}}},
    {"ChangedSourceWithoutDigestIsNotJudged",
     false,
     [](BackupCheckTest& t) {
         // The same damage as in the case above, but with no digest recorded.
         flipByteKeepingTime(t.onDrive("docs/b.txt"), 10);
         // Moves the source's time by an hour and leaves its content alone. A copy that differs
         // from a source changed since the backup may just be the older version, so it is counted
         // as not judged and gives no finding.
         testing::setRawModified(t.source + "/docs/b.txt", kTime + 3600, 0);
     },
     {},
     1},
    {"MissingCopies",
     true,
     [](BackupCheckTest& t) {
         ::unlink(t.onDrive("a.txt").c_str());
         ::unlink(t.onDrive("link").c_str());
     },
     {{"a.txt", Problem::missing}, {"link", Problem::missing}}},
    {"ShortenedCopy",
     false,
     [](BackupCheckTest& t) {
         testing::writeRawFile(t.onDrive("docs/c.bin"), "short");
         // With the time put back, the copy differs from its record in size (5 bytes for 70000)
         // and content, but not in time.
         testing::setRawModified(t.onDrive("docs/c.bin"), kTime, 0);
     },
     {{"docs/c.bin", Problem::damaged}}},
    {"FolderInPlaceOfACopy",
     true,
     [](BackupCheckTest& t) {
         ::unlink(t.onDrive("a.txt").c_str());
         // Something still stands at the path, so the expected problem is damaged, not missing.
         testing::makeRawFolder(t.onDrive("a.txt"));
     },
     {{"a.txt", Problem::damaged}}},
};

TEST_P(BackupCheckDamageTest, FindsEachDamagedOrMissingCopyAndChangesNothing) {
    const DamageCase& testCase = GetParam();
    backUp(testCase.verified);
    testCase.damage(*this);
    // Both snapshots are taken after the damage, so any difference found later was made by the
    // check itself. No case removes docs/c.bin, so it can be read in all of them.
    const std::string driveBefore = testing::readRawFile(onDrive("docs/c.bin"));
    const Manifest manifestBefore = manifest();

    const CheckReport report = check();

    std::vector<std::pair<std::string, Problem>> found;
    for (const CheckFinding& finding : report.findings) {
        found.emplace_back(finding.path, finding.problem);
        EXPECT_FALSE(finding.message.empty());
        EXPECT_FALSE(finding.repaired);
    }
    EXPECT_EQ(found, testCase.findings);
    // A copy that could not be judged does not spoil the outcome: with no findings and notJudged
    // at 1, the report is still sound.
    EXPECT_EQ(report.outcome, testCase.findings.empty() ? CheckReport::Outcome::sound
                                                        : CheckReport::Outcome::damaged);
    EXPECT_EQ(report.notJudged, testCase.notJudged);
    // Missing copies count as checked, so MissingCopies expects 4 of 4. The one case with an
    // unjudged copy expects 3.
    EXPECT_EQ(report.checked, 4 - testCase.notJudged);
    EXPECT_EQ(testing::readRawFile(onDrive("docs/c.bin")), driveBefore);
    EXPECT_EQ(manifest(), manifestBefore);
    // Without repair nothing is moved aside, so not even the archive's folder may appear.
    EXPECT_FALSE(testing::rawStatus(root + "/.Harborline-Archive").exists);
}

INSTANTIATE_TEST_SUITE_P(Cases, BackupCheckDamageTest, ::testing::ValuesIn(kDamageCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(BackupCheckTest, RepairArchivesTheDamagedCopyAndCopiesTheSourceAgain) {
    // Backing up without digests matters here: the digests found in the manifest further down can
    // then come only from the repair.
    backUp(false);
    flipByteKeepingTime(onDrive("docs/c.bin"), 1234);
    // Kept before the repair, to be compared with what ends up in the archive.
    const std::string damagedContent = testing::readRawFile(onDrive("docs/c.bin"));
    ::unlink(onDrive("a.txt").c_str());

    const CheckReport report = check(true);

    ASSERT_EQ(report.findings.size(), 2u);
    for (const CheckFinding& finding : report.findings) {
        EXPECT_TRUE(finding.repaired) << finding.path << ": " << finding.repairIssue;
    }
    // Findings stay in the report after a successful repair, but with all of them repaired the
    // outcome is sound.
    EXPECT_EQ(report.outcome, CheckReport::Outcome::sound);
    EXPECT_EQ(testing::readRawFile(onDrive("docs/c.bin")), pattern(70000, 'c'));
    EXPECT_EQ(testing::readRawFile(onDrive("a.txt")), "alpha content");
    // Nothing deleted: the damaged copy is kept in the dated archive.
    EXPECT_EQ(testing::readRawFile(archived("docs/c.bin")), damagedContent);
    // The missing copy left nothing to archive.
    EXPECT_FALSE(testing::rawStatus(archived("a.txt")).exists);
    // The repaired copies were verified, so their entries now hold digests.
    const Manifest after = manifest();
    ASSERT_TRUE(after.entries.contains("docs/c.bin"));
    EXPECT_TRUE(after.entries.at("docs/c.bin").sha256.has_value());
    EXPECT_TRUE(after.entries.at("a.txt").sha256.has_value());
    // The repair replaces entries under their own paths, so the count stays at the four that were
    // backed up.
    EXPECT_EQ(after.entries.size(), 4u);

    // A second check without repair shows that the new copies and the rewritten manifest agree
    // with each other.
    const CheckReport again = check();
    EXPECT_EQ(again.outcome, CheckReport::Outcome::sound);
    EXPECT_TRUE(again.findings.empty());
    EXPECT_EQ(again.checked, 4);
}

TEST_F(BackupCheckTest, RepairWithoutASourceLeavesTheDamagedCopyWhereItIs) {
    // Digests are needed here: with the source file gone there is nothing else to compare the copy
    // with.
    backUp(true);
    flipByteKeepingTime(onDrive("docs/b.txt"), 5);
    const std::string damagedContent = testing::readRawFile(onDrive("docs/b.txt"));
    ::unlink((source + "/docs/b.txt").c_str());

    const CheckReport report = check(true);

    ASSERT_EQ(report.findings.size(), 1u);
    // The finding stays unrepaired and carries a reason, which keeps the outcome at damaged.
    EXPECT_FALSE(report.findings[0].repaired);
    EXPECT_NE(report.findings[0].repairIssue, "");
    EXPECT_EQ(report.outcome, CheckReport::Outcome::damaged);
    // Setting the copy aside without a replacement would leave its place empty, so it must keep
    // its exact bytes.
    EXPECT_EQ(testing::readRawFile(onDrive("docs/b.txt")), damagedContent);
    // The entry must survive too, or a later check would no longer look for this file.
    EXPECT_TRUE(manifest().entries.contains("docs/b.txt"));
}

TEST_F(BackupCheckTest, FailsWithoutARecordOfThePair) {
    // The pair's folder exists but no sync has written a manifest, so there is nothing to check
    // against. That is a failure, not a sound result with zero files.
    testing::makeRawFolder(root + "/Pair");
    const CheckReport report = check();
    EXPECT_EQ(report.outcome, CheckReport::Outcome::failed);
    EXPECT_NE(report.failure.find("no record"), std::string::npos) << report.failure;

    // Here the drive's folder itself does not exist, and the check must again report failure in
    // its outcome.
    const CheckReport gone =
        BackupCheck(*fileSystem)
            .run(SyncJob(pairID, source, temp / "nowhere", "Pair", ExclusionMatcher({}, true),
                         false, kCheckDate, [] { return true; }),
                 false);
    EXPECT_EQ(gone.outcome, CheckReport::Outcome::failed);
}

TEST_F(BackupCheckTest, ADamagedRecordFailsTheCheck) {
    backUp(true);
    // Cuts the JSON off in the middle of a key. Such a record must be reported as damaged, not
    // taken for an absent one.
    testing::writeRawFile(ArchiveLayout::manifestURL(root, pairID), "{\"version\": 1, \"entr");
    const CheckReport report = check();
    EXPECT_EQ(report.outcome, CheckReport::Outcome::failed);
    EXPECT_NE(report.failure.find("damaged"), std::string::npos) << report.failure;
}

// A file of several chunks: the byte figures move inside it, never go back, and end at the total.
TEST_F(BackupCheckTest, ProgressCountsBytesInsideOneLargeFile) {
    // 5 MiB plus 123 bytes, 5,243,003 in all, so the file does not end on a whole mebibyte.
    const std::size_t size = (std::size_t{5} << 20) + 123;
    writeSource("large.bin", pattern(size, 'L'));
    // The engine is run directly because backUp() would add its own four entries, and the expected
    // total of 1 would no longer hold.
    ASSERT_EQ(SyncEngine(*fileSystem).run(job(true, kSyncDate), [](const SyncProgress&) {}).outcome,
              SyncOutcome::completed);
    // With the last byte flipped, the damage shows only if the file is read to its very end.
    flipByteKeepingTime(onDrive("large.bin"), size - 1);

    const CheckReport report = check();

    ASSERT_EQ(report.findings.size(), 1u);
    EXPECT_EQ(report.bytesChecked, static_cast<std::int64_t>(size));
    ASSERT_FALSE(progress.empty());
    bool movedInsideTheFile = false;
    for (std::size_t i = 0; i < progress.size(); ++i) {
        // Both totals must be right from the first step on, not grow as the check goes along.
        EXPECT_EQ(progress[i].bytesTotal, static_cast<std::int64_t>(size));
        EXPECT_EQ(progress[i].total, 1);
        if (i > 0) {
            EXPECT_GE(progress[i].bytesCompleted, progress[i - 1].bytesCompleted);
        }
        // True once a step reports bytes while no file is complete, which a report made only at
        // the end of each file could never do.
        movedInsideTheFile =
            movedInsideTheFile || (progress[i].completed == 0 && progress[i].bytesCompleted > 0);
    }
    EXPECT_TRUE(movedInsideTheFile);
    EXPECT_EQ(progress.back(), (SyncProgress{1, 1, std::nullopt, static_cast<std::int64_t>(size),
                                             static_cast<std::int64_t>(size)}));
}

TEST_F(BackupCheckTest, AStopEndsTheCheckAsCancelledWithoutRepairing) {
    backUp(false);
    flipByteKeepingTime(onDrive("docs/c.bin"), 3);
    std::stop_source stop;
    // The stop is requested before the check starts, so the result does not depend on timing.
    stop.request_stop();

    const CheckReport report = check(true, stop.get_token());

    EXPECT_EQ(report.outcome, CheckReport::Outcome::cancelled);
    // Although repair was asked for and a copy is damaged, nothing may have been archived.
    EXPECT_FALSE(testing::rawStatus(root + "/.Harborline-Archive").exists);
}

// A run that holds the pair's folder (here, its lock taken by the test) keeps the check out:
// without waiting the check fails at once saying so, waiting it ends when stopped, and once
// the run is over the check reads as usual.
TEST_F(BackupCheckTest, ACheckNeverReadsOrRepairsBesideARunOfThePair) {
    backUp(true);
    flipByteKeepingTime(onDrive("docs/c.bin"), 3);
    auto view = fileSystem->confinedTo(root);
    ASSERT_TRUE(view);
    // Declared outside the block so that the lock outlives it, and optional so that reset() can
    // release it in the middle of the test.
    std::optional<PairLock> run;
    {
        auto held = PairLock::acquire(**view, job(true, kSyncDate), false, sleepUnlessStopped, {});
        ASSERT_TRUE(held);
        ASSERT_TRUE(held->held());
        run.emplace(std::move(*held));
    }

    SyncJob impatient = job(false, kCheckDate);
    impatient.waitForOtherRuns = false;
    const CheckReport refused = BackupCheck(*fileSystem).run(impatient, true);
    EXPECT_EQ(refused.outcome, CheckReport::Outcome::failed);
    EXPECT_NE(refused.failure.find("is running"), std::string::npos) << refused.failure;

    std::stop_source stop;
    // The waiting check blocks this thread, so the stop has to come from another one.
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.request_stop();
    });
    const CheckReport waited = check(true, stop.get_token());
    // Joined before anything can leave the test, because destroying a thread that is still
    // joinable ends the program.
    stopper.join();
    EXPECT_EQ(waited.outcome, CheckReport::Outcome::cancelled);
    // Zero checked items show that the check ended while waiting for the lock, before it read any
    // copy.
    EXPECT_EQ(waited.checked, 0);
    EXPECT_FALSE(testing::rawStatus(root + "/.Harborline-Archive").exists);

    // Releases the lock. The next check has no stop token of its own and would otherwise wait for
    // a lock that this very test holds.
    run.reset();
    const CheckReport after = check();
    EXPECT_EQ(after.outcome, CheckReport::Outcome::damaged);
    ASSERT_EQ(after.findings.size(), 1u);
    EXPECT_EQ(after.findings[0].path, "docs/c.bin");
}

TEST(CheckReportJson, NamesEachFindingAndTheOutcome) {
    CheckReport report;
    report.outcome = CheckReport::Outcome::damaged;
    report.checked = 3;
    report.findings = {{"a/b.txt", CheckFinding::Problem::missing, "Gone.", false, {}},
                       {"c.txt", CheckFinding::Problem::damaged, "Bad.", true, {}}};
    const std::string json = toJson(report);
    // The pieces are searched for one by one, so further fields elsewhere do no harm. The whole
    // first object is fixed, though: its empty last field must add nothing between "repaired" and
    // the closing brace.
    for (const char* part : {"\"outcome\":\"damaged\"", "\"checked\":3",
                             "{\"path\":\"a/b.txt\",\"problem\":\"missing\",\"message\":\"Gone.\","
                             "\"repaired\":false}",
                             "\"problem\":\"damaged\"", "\"repaired\":true"}) {
        EXPECT_NE(json.find(part), std::string::npos) << part << " in " << json;
    }
}

}  // namespace
}  // namespace harborline
