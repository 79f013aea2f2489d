/*
 * Restores items from a small backup drive into a target folder, both inside a real temporary
 * folder, and compares what ends up on disk. The fixture builds both folders, a test may wrap the
 * real file system in one that fails on purpose, and raw helpers that take no file system then
 * read the result. The table-driven test covers restore points, taken names and lost drives; the
 * tests after it cover mode bits, progress, cancelling, unreadable items and missing target
 * folders. A refused restore returns an error, while one that fails or stops part way returns a
 * value with an outcome.
 */
#include "engine/restore_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/archive_layout.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/raw_files.h"
#include "tests/support/raw_tree.h"
#include "tests/support/temporary_folder.h"

namespace harborline {
namespace {

using testing::FaultyFileSystem;
using testing::Operation;
using testing::PathMatch;
using testing::rawFile;
using testing::rawFolder;
using testing::rawLink;
using testing::RawTree;

// Every time on the drive is an offset from this one, so a row's restore point can be compared
// with the stamps at +1000 and +2000 at a glance.
constexpr std::int64_t kTime = 1'700'000'000;
// The stamps are built when the program starts, in the order they are written here, so they must
// stay above kCases, which copies them into its restore points.
const std::string kS1 = ArchiveLayout::stamp(kTime + 1000);
const std::string kS2 = ArchiveLayout::stamp(kTime + 2000);

// The drive: the pair "docs" now, and what the runs at S1 and S2 archived of it.
RawTree driveTree() {
    // An archived item keeps its path inside the pair, below the stamp and the pair's name. The
    // folder "old" exists only under S1, so it stands for a folder deleted since, and gone.txt
    // exists only under S2.
    const std::string a1 = ".Harborline-Archive/" + kS1 + "/docs/";
    const std::string a2 = ".Harborline-Archive/" + kS2 + "/docs/";
    return {
        {"docs/report.odt", rawFile("v3", kTime + 2500)},
        {"docs/notes.txt", rawFile("notes", kTime + 100)},
        {"docs/link", rawLink("report.odt", kTime + 100)},
        {"docs/Photos/a.jpg", rawFile("A", kTime + 50)},
        {"docs/Photos/b.jpg", rawFile("B", kTime + 60)},
        {a1 + "report.odt", rawFile("v1", kTime + 10)},
        {a1 + "old/x.txt", rawFile("x1", kTime + 20)},
        {a1 + "old/sub/y.txt", rawFile("y", kTime + 30)},
        {a1 + "old/ln", rawLink("x.txt", kTime + 40)},
        {a2 + "report.odt", rawFile("v22", kTime + 1500)},
        {a2 + "gone.txt", rawFile("g", kTime + 1200)},
    };
}

// A file system whose drive goes away in the middle of a restore: after `copiesBefore` copies
// from the drive, the next one writes half of the file at its target (as a copy cut off by a
// pulled cable may leave it) and fails, and from then on nothing on the drive can be reached.
class UnpluggedDrive : public FaultyFileSystem {
  public:
    // `copiesBefore` counts the copies that still succeed: 1 lets one through and breaks the
    // second, 0 breaks the very first.
    UnpluggedDrive(platform::FileSystem& target, std::string drive, int copiesBefore)
        : FaultyFileSystem(target), m_drive(std::move(drive)), m_copiesLeft(copiesBefore) {}

    using FaultyFileSystem::copyItem;
    // Both ways of copying end in copyItemReporting, so they share one countdown and the drive
    // fails at the same copy whichever of them the service calls.
    Result<void> copyItem(const std::string& from, const std::string& to,
                          std::stop_token stop) override {
        return copyItemReporting(from, to, std::move(stop), {});
    }
    Result<void> copyItemReporting(const std::string& from, const std::string& to,
                                   std::stop_token stop, const CopyProgress& progress) override {
        // The order of the two tests matters: a copy from outside the drive passes at the first
        // one and does not use up the count. With a count of 1, the first copy from the drive sees
        // 1 and passes, and the second sees 0 and falls through to the failure.
        if (!PathMatch::below(m_drive).matches(from) || m_copiesLeft-- > 0) {
            return FaultyFileSystem::copyItemReporting(from, to, std::move(stop), progress);
        }
        // Integer division decides how much is left behind: "v3" leaves the one byte "v", and a
        // one-byte photo leaves an empty file. Either way something lies at the copy's target that
        // the service has to remove.
        const std::string content = testing::readRawFile(from);
        testing::writeRawFile(to, content.substr(0, content.size() / 2));
        // The copy itself fails with EIO, the same error a single bad file gives. What tells a
        // lost drive from a bad file is that later questions about the drive fail too, which is
        // what these faults arrange.
        for (auto operation : {Operation::status, Operation::exists, Operation::openDirectory,
                               Operation::copyItem, Operation::listDirectory}) {
            failOn(operation, PathMatch::below(m_drive), ENODEV);
        }
        return fail(errorFromErrno(EIO, "Could not copy", from));
    }

  private:
    std::string m_drive;
    int m_copiesLeft;
};

// The two unplug faults differ in what is already written when the drive goes: one finished copy,
// or nothing but the torn file.
enum class Fault { none, readOnlyTarget, unplugAfterOneCopy, unplugAtFirstCopy };

// One row of the table: what is asked for, what the target holds first, what goes wrong, and what
// must be there and be reported afterwards.
struct RestoreCase {
    const char* name;
    // Relative to the pair "docs"; an empty path asks for the whole pair, which is then restored
    // under the pair's own name.
    const char* path;
    // A point in time is answered from the first stamp after it that archived the item, and from
    // the current copy when there is none. For report.odt, +500 gives "v1" from S1, +1500 gives
    // "v22" from S2, and +3000 gives "v3". The item's own modification time plays no part.
    RestorePoint point;
    RawTree before;  // what the target folder holds first
    Fault fault;
    // What the target folder holds afterwards; unchanged when the restore is refused.
    RawTree after;
    std::optional<RestoreOutcome> outcome;  // nothing: refused before writing (notFound)
    const char* restoredAs;                 // the name the item took, "" when none
    // Relative to the pair, like the path asked for. A folder that cannot be created is named
    // once, without its content.
    std::vector<std::string> failed;        // paths named as not restored
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages
// instead of the bytes of the struct.
void PrintTo(const RestoreCase& c, std::ostream* out) { *out << c.name; }

// The deleted folder as it must come back. Unlike driveTree, this lists the folders themselves,
// because it is compared with a tree read from disk, where each folder has its own entry.
const RawTree kOld = {{"old", rawFolder()},
                      {"old/ln", rawLink("x.txt", kTime + 40)},
                      {"old/sub", rawFolder()},
                      {"old/sub/y.txt", rawFile("y", kTime + 30)},
                      {"old/x.txt", rawFile("x1", kTime + 20)}};

// A taken name is never overwritten or merged into: the restored item gets " (restored)" before
// its extension, then " (restored 2)" if that is taken as well, and a dangling link counts as
// taking the name. In the whole-pair row at +1500, report.odt and gone.txt come from S2, the items
// never archived come from the current copy, and "old" is absent because S1 had already archived
// it.
const RestoreCase kCases[] = {
    {"CurrentFile", "report.odt", RestorePoint::currentCopy(), {}, Fault::none,
     {{"report.odt", rawFile("v3", kTime + 2500)}}, RestoreOutcome::restored, "report.odt", {}},
    {"ArchivedFile", "report.odt", RestorePoint::archivedAt(kS1), {}, Fault::none,
     {{"report.odt", rawFile("v1", kTime + 10)}}, RestoreOutcome::restored, "report.odt", {}},
    {"AtBeforeTheFirstStamp", "report.odt", RestorePoint::asAt(kTime + 500), {}, Fault::none,
     {{"report.odt", rawFile("v1", kTime + 10)}}, RestoreOutcome::restored, "report.odt", {}},
    {"AtBetweenStamps", "report.odt", RestorePoint::asAt(kTime + 1500), {}, Fault::none,
     {{"report.odt", rawFile("v22", kTime + 1500)}}, RestoreOutcome::restored, "report.odt", {}},
    {"AtAfterEveryStamp", "report.odt", RestorePoint::asAt(kTime + 3000), {}, Fault::none,
     {{"report.odt", rawFile("v3", kTime + 2500)}}, RestoreOutcome::restored, "report.odt", {}},
    {"AtWhenTheItemDidNotExist", "gone.txt", RestorePoint::asAt(kTime + 2100), {}, Fault::none,
     {}, std::nullopt, "", {}},
    {"ArchivedAtAStampThatDidNotArchiveIt", "notes.txt", RestorePoint::archivedAt(kS1), {},
     Fault::none, {}, std::nullopt, "", {}},
    {"DeletedFolderArchived", "old", RestorePoint::archivedAt(kS1), {}, Fault::none, kOld,
     RestoreOutcome::restored, "old", {}},
    {"DeletedFolderAtATime", "old", RestorePoint::asAt(kTime + 999), {}, Fault::none, kOld,
     RestoreOutcome::restored, "old", {}},
    {"DeletedFolderHasNoCurrentCopy", "old", RestorePoint::currentCopy(), {}, Fault::none, {},
     std::nullopt, "", {}},
    {"LinkAsALink", "link", RestorePoint::currentCopy(), {}, Fault::none,
     {{"link", rawLink("report.odt", kTime + 100)}}, RestoreOutcome::restored, "link", {}},
    {"WholePairAsItWas", "", RestorePoint::asAt(kTime + 1500), {}, Fault::none,
     {{"docs", rawFolder()},
      {"docs/Photos", rawFolder()},
      {"docs/Photos/a.jpg", rawFile("A", kTime + 50)},
      {"docs/Photos/b.jpg", rawFile("B", kTime + 60)},
      {"docs/gone.txt", rawFile("g", kTime + 1200)},
      {"docs/link", rawLink("report.odt", kTime + 100)},
      {"docs/notes.txt", rawFile("notes", kTime + 100)},
      {"docs/report.odt", rawFile("v22", kTime + 1500)}},
     RestoreOutcome::restored, "docs", {}},
    {"NameTakenByAFile", "report.odt", RestorePoint::currentCopy(),
     {{"report.odt", rawFile("mine", 5)}}, Fault::none,
     {{"report.odt", rawFile("mine", 5)}, {"report (restored).odt", rawFile("v3", kTime + 2500)}},
     RestoreOutcome::restored, "report (restored).odt", {}},
    {"NameTakenTwice", "report.odt", RestorePoint::currentCopy(),
     {{"report.odt", rawFile("mine", 5)}, {"report (restored).odt", rawFile("earlier", 6)}},
     Fault::none,
     {{"report.odt", rawFile("mine", 5)},
      {"report (restored).odt", rawFile("earlier", 6)},
      {"report (restored 2).odt", rawFile("v3", kTime + 2500)}},
     RestoreOutcome::restored, "report (restored 2).odt", {}},
    {"NameTakenByADanglingLink", "report.odt", RestorePoint::currentCopy(),
     {{"report.odt", rawLink("nowhere", 5)}}, Fault::none,
     {{"report.odt", rawLink("nowhere", 5)}, {"report (restored).odt", rawFile("v3", kTime + 2500)}},
     RestoreOutcome::restored, "report (restored).odt", {}},
    {"FolderNameTaken", "old", RestorePoint::archivedAt(kS1),
     {{"old", rawFolder()}, {"old/mine", rawFile("m", 5)}}, Fault::none,
     {{"old", rawFolder()},
      {"old/mine", rawFile("m", 5)},
      {"old (restored)", rawFolder()},
      {"old (restored)/ln", rawLink("x.txt", kTime + 40)},
      {"old (restored)/sub", rawFolder()},
      {"old (restored)/sub/y.txt", rawFile("y", kTime + 30)},
      {"old (restored)/x.txt", rawFile("x1", kTime + 20)}},
     RestoreOutcome::restored, "old (restored)", {}},
    {"ReadOnlyTargetFile", "report.odt", RestorePoint::currentCopy(),
     {{"mine", rawFile("m", 5)}}, Fault::readOnlyTarget, {{"mine", rawFile("m", 5)}},
     RestoreOutcome::restoredWithErrors, "", {"report.odt"}},
    {"ReadOnlyTargetFolder", "old", RestorePoint::archivedAt(kS1), {}, Fault::readOnlyTarget, {},
     RestoreOutcome::restoredWithErrors, "", {"old"}},
    {"UnpluggedDuringAFolder", "", RestorePoint::currentCopy(), {{"mine", rawFile("m", 5)}},
     Fault::unplugAfterOneCopy, {{"mine", rawFile("m", 5)}}, RestoreOutcome::interrupted, "", {}},
    {"UnpluggedDuringAFile", "report.odt", RestorePoint::currentCopy(), {},
     Fault::unplugAtFirstCopy, {}, RestoreOutcome::interrupted, "", {}},
};

class RestoreServiceTest : public ::testing::TestWithParam<RestoreCase> {
  public:
    // Member initialisers run before this body, so both paths are already set here. Each test gets
    // its own drive and target.
    RestoreServiceTest() {
        testing::makeRawFolder(drive);
        testing::writeRawTree(drive, driveTree());
        testing::makeRawFolder(target);
    }

    // Must stay the first member: the two paths below are built from it, and members are
    // initialised in the order they are declared.
    testing::TemporaryFolder temp;
    std::string drive = temp.path() + "/Backup";
    std::string target = temp.path() + "/target";
    std::unique_ptr<platform::FileSystem> real = platform::makeLinuxFileSystem();
};

TEST_P(RestoreServiceTest, Restores) {
    const RestoreCase& c = GetParam();
    testing::writeRawTree(target, c.before);
    // Read before the restore and compared at the very end. The raw reader is not touched by the
    // injected faults, so the comparison also works for a drive that counts as unplugged.
    const RawTree driveBefore = testing::readRawTree(drive);

    // Held by its base type so that a row can use either class, and declared before the service,
    // which therefore goes first when the test ends.
    std::unique_ptr<FaultyFileSystem> faulty;
    switch (c.fault) {
        case Fault::none:
            faulty = std::make_unique<FaultyFileSystem>(*real);
            break;
        case Fault::readOnlyTarget:
            faulty = std::make_unique<FaultyFileSystem>(*real);
            // These are the operations that could put something into the target. Reading it still
            // works, as on a file system mounted read-only.
            for (auto operation : {Operation::copyItem, Operation::createDirectory,
                                   Operation::moveItem, Operation::rename}) {
                faulty->failOn(operation, PathMatch::below(target), EROFS);
            }
            break;
        case Fault::unplugAfterOneCopy:
            faulty = std::make_unique<UnpluggedDrive>(*real, drive, 1);
            break;
        case Fault::unplugAtFirstCopy:
            faulty = std::make_unique<UnpluggedDrive>(*real, drive, 0);
            break;
    }
    RestoreService service(*faulty);
    // The last field allows missing target folders to be created. It is false here because the
    // fixture has already made the target.
    const RestoreRequest request{drive, "docs", RelativePath(c.path), c.point, target, false};
    auto result = service.restore(request);

    if (!c.outcome) {
        // The message is evaluated only when the assertion fails, which is just when there is a
        // result to read the name from.
        ASSERT_FALSE(result) << "restored as " << result->restoredAs;
        EXPECT_EQ(result.error().kind, ErrorKind::notFound);
        EXPECT_FALSE(result.error().description.empty());
    } else {
        ASSERT_TRUE(result) << result.error().description;
        EXPECT_EQ(result->outcome, *c.outcome);
        // The service reports a full path. When nothing was put in place it must be empty, not the
        // target folder with a slash after it.
        EXPECT_EQ(result->restoredAs, std::string(c.restoredAs).empty()
                                          ? ""
                                          : target + "/" + c.restoredAs);
        std::vector<std::string> failed;
        for (const auto& failure : result->failures) {
            failed.push_back(failure.path.spelling());
            EXPECT_FALSE(failure.error.description.empty());
        }
        EXPECT_EQ(failed, c.failed);
        if (c.fault == Fault::readOnlyTarget) {
            EXPECT_EQ(result->failures.front().error.kind, ErrorKind::readOnly);
        }
        // The lost drive is reported once, as the interruption; the rows with this outcome expect
        // no item among the failures.
        if (*c.outcome == RestoreOutcome::interrupted) {
            ASSERT_TRUE(result->interruption);
            EXPECT_NE(result->interruption->description.find("disconnected"), std::string::npos);
        }
    }
    // Nothing else in the target: no temporary or half-written item is left behind.
    EXPECT_EQ(testing::readRawTree(target), c.after.empty() && !c.outcome ? c.before : c.after);
    EXPECT_EQ(testing::readRawTree(drive), driveBefore) << "the drive must only be read";
}

// The row names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Rules, RestoreServiceTest, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

// Takes over the drive and target for tests without a row. GetParam() must not be called in them,
// as TEST_F supplies no parameter.
class RestoreServiceBehaviourTest : public RestoreServiceTest {};

TEST_F(RestoreServiceBehaviourTest, FilesKeepTheirModeBits) {
    ::chmod((drive + "/docs/report.odt").c_str(), 0640);
    ::chmod((drive + "/docs/notes.txt").c_str(), 0755);
    RestoreService service(*real);
    auto result = service.restore({drive, "docs", {}, RestorePoint::currentCopy(), target, false});
    ASSERT_TRUE(result);
    // The mask keeps the set-user, set-group and sticky bits in the comparison, so a stray one
    // would fail it too.
    EXPECT_EQ(testing::rawStatus(target + "/docs/report.odt").permissions & 07777, 0640U);
    EXPECT_EQ(testing::rawStatus(target + "/docs/notes.txt").permissions & 07777, 0755U);
}

TEST_F(RestoreServiceBehaviourTest, ReportsProgressPerItemAndBytes) {
    RestoreService service(*real);
    std::vector<RestoreProgress> seen;
    auto result = service.restore({drive, "docs", {}, RestorePoint::currentCopy(), target, false},
                                  [&](const RestoreProgress& progress) { seen.push_back(progress); });
    ASSERT_TRUE(result);
    // Photos, two photos, the link, notes and the report.
    ASSERT_EQ(seen.size(), 6U);
    EXPECT_EQ(result->items, 6);
    EXPECT_EQ(seen.back().itemsDone, 6);
    EXPECT_EQ(seen.back().itemsTotal, 6);
    // The sizes of "v3", "notes", "A" and "B". The folder and the link count as items but add no
    // bytes.
    EXPECT_EQ(seen.back().bytesTotal, 2 + 5 + 1 + 1);
    EXPECT_EQ(seen.back().bytesDone, seen.back().bytesTotal);
    EXPECT_EQ(result->bytes, 9);
}

// A file of several pieces: the bytes move while it is written, never go back, and end at the
// total once it is in place.
TEST_F(RestoreServiceBehaviourTest, BytesMoveInsideOneLargeFile) {
    // Nine MiB and 7 bytes, so the size is not a whole number of MiB and a total rounded to whole
    // pieces would not match.
    const std::int64_t size = (std::int64_t{9} << 20) + 7;
    testing::writeRawFile(drive + "/docs/large.bin",
                          std::string(static_cast<std::size_t>(size), 'L'));
    RestoreService service(*real);
    std::vector<RestoreProgress> seen;
    auto result = service.restore(
        {drive, "docs", RelativePath("large.bin"), RestorePoint::currentCopy(), target, false},
        [&](const RestoreProgress& progress) { seen.push_back(progress); });
    ASSERT_TRUE(result);
    ASSERT_EQ(result->outcome, RestoreOutcome::restored);
    ASSERT_GE(seen.size(), 2U);
    bool movedInsideTheFile = false;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].bytesTotal, size);
        EXPECT_EQ(seen[i].current, RelativePath("large.bin"));
        // Equal neighbours are allowed: a call that only marks the item as done has no new bytes
        // to report.
        if (i > 0) {
            EXPECT_GE(seen[i].bytesDone, seen[i - 1].bytesDone);
        }
        // True only for a call made while the file is still unfinished, with some of its bytes
        // written but not all. A service that reported just the start and the end would never set
        // it.
        movedInsideTheFile = movedInsideTheFile || (seen[i].itemsDone == 0 &&
                                                    seen[i].bytesDone > 0 && seen[i].bytesDone < size);
    }
    EXPECT_TRUE(movedInsideTheFile);
    EXPECT_EQ(seen.back().itemsDone, 1);
    EXPECT_EQ(seen.back().bytesDone, size);
}

TEST_F(RestoreServiceBehaviourTest, CancellingRemovesWhatWasWritten) {
    RestoreService service(*real);
    std::stop_source stop;
    auto result = service.restore({drive, "docs", {}, RestorePoint::currentCopy(), target, false},
                                  [&](const RestoreProgress& progress) {
                                      // Three of the six items are finished at this point, yet the
                                      // result must count none, since they are removed again along
                                      // with the rest.
                                      if (progress.itemsDone == 3) {
                                          stop.request_stop();
                                      }
                                  },
                                  stop.get_token());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, RestoreOutcome::cancelled);
    EXPECT_EQ(result->items, 0);
    EXPECT_TRUE(testing::rawNames(target).empty());
}

TEST_F(RestoreServiceBehaviourTest, ACancelDuringTheCopyOfOneFileLeavesNothing) {
    FaultyFileSystem faulty(*real);
    std::stop_source stop;
    // The cancel arrives while the file's copy is under way.
    faulty.runBefore(Operation::copyItem, PathMatch::any(), [&] { stop.request_stop(); });
    RestoreService service(faulty);
    auto result = service.restore(
        {drive, "docs", RelativePath("report.odt"), RestorePoint::currentCopy(), target, false},
        {}, stop.get_token());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, RestoreOutcome::cancelled);
    // The copy that was cut short must show up as a cancellation, not as an item that failed.
    EXPECT_TRUE(result->failures.empty());
    EXPECT_TRUE(testing::rawNames(target).empty());
}

TEST_F(RestoreServiceBehaviourTest, AnUnreadableItemIsNamedAndTheRestGoOn) {
    FaultyFileSystem faulty(*real);
    // The drive stays reachable here, so the same EIO that accompanies a lost drive in the table
    // costs just this one photo.
    faulty.failOn(Operation::copyItem, PathMatch::exactly(drive + "/docs/Photos/a.jpg"), EIO);
    RestoreService service(faulty);
    auto result = service.restore({drive, "docs", {}, RestorePoint::currentCopy(), target, false});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, RestoreOutcome::restoredWithErrors);
    ASSERT_EQ(result->failures.size(), 1U);
    EXPECT_EQ(result->failures[0].path.spelling(), "Photos/a.jpg");
    EXPECT_EQ(result->failures[0].error.kind, ErrorKind::io);
    EXPECT_EQ(testing::readRawFile(target + "/docs/Photos/b.jpg"), "B");
    EXPECT_FALSE(testing::rawStatus(target + "/docs/Photos/a.jpg").exists);
}

TEST_F(RestoreServiceBehaviourTest, IntoItsPlaceCreatesMissingFoldersOnlyWhenAsked) {
    RestoreService service(*real);
    const std::string place = target + "/gone/deeper";
    auto refused = service.restore(
        {drive, "docs", RelativePath("old/x.txt"), RestorePoint::archivedAt(kS1), place, false});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::notFound);
    // The refusal must come before any folder is made, so even the upper of the two missing levels
    // is absent.
    EXPECT_FALSE(testing::rawStatus(target + "/gone").exists);

    auto placed = service.restore(
        {drive, "docs", RelativePath("old/x.txt"), RestorePoint::archivedAt(kS1), place, true});
    ASSERT_TRUE(placed);
    // Only the item's own name is added to the place, not the "old/" it had inside the pair.
    EXPECT_EQ(testing::readRawFile(place + "/x.txt"), "x1");
}

}  // namespace
}  // namespace harborline
