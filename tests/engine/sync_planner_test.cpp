/*
 * Runs SyncPlanner::plan on hand-built snapshots of a source and a drive, plus a manifest of
 * recorded copies, and compares the actions, in-sync entries and byte count with expected ones.
 * Helpers turn plain path lists into Snapshot and Manifest values and shorten the expected
 * actions. A table of cases feeds one parameterized test. Separate tests cover path spelling,
 * independence from hash order, other tolerances, and the equality and counts of SyncPlan and
 * SyncAction.
 */
#include "engine/sync_planner.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace harborline {
namespace {

constexpr double kTolerance = FileInfo::defaultTimeTolerance;
// Offsets such as 2.0, 2.5 or 0.75 add to this value without rounding in a double, so cases placed
// exactly on a tolerance boundary really are on it.
constexpr double kT = 1'700'000'000.0;  // a plain modification time

FileInfo file(std::int64_t size, double modified = kT) {
    return {FileKind::file, size, modified, false};
}
FileInfo link(std::int64_t size, double modified = kT) {
    return {FileKind::symlink, size, modified, false};
}
FileInfo dir() { return {FileKind::directory, 0, kT, false}; }

using Entries = std::vector<std::pair<std::string, FileInfo>>;

// Parent folders are not added: a case that needs "b" as a folder has to list it beside "b/1".
Snapshot snapshot(const Entries& entries, const std::vector<std::string>& unreadable = {}) {
    Snapshot result;
    for (const auto& [path, info] : entries) {
        // RelativePath keys treat canonically equivalent names as one, so two spellings of a name
        // can't both be entries. Repeating a path is harmless when the info is the same, which the
        // generated input further down relies on.
        result.entries.emplace(RelativePath(path), info);
    }
    for (const auto& path : unreadable) {
        result.unreadableDirectories.insert(RelativePath(path));
    }
    return result;
}

Manifest manifestOf(const std::vector<std::pair<std::string, ManifestEntry>>& entries) {
    Manifest result;
    for (const auto& [path, entry] : entries) {
        result.entries.emplace(RelativePath(path), entry);
    }
    return result;
}

SyncAction archive(const char* path) { return SyncAction::archive(path); }
SyncAction mkdir(const char* path) { return SyncAction::createDirectory(path); }
SyncAction copyNew(const char* path) { return SyncAction::copy(path, CopyReason::newItem); }
SyncAction copyChanged(const char* path) {
    return SyncAction::copy(path, CopyReason::sourceChanged);
}
// Unlike a copy, this action carries no reason that counts: a file on the drive is about to be
// moved aside and a new one put in its place.
SyncAction replace(const char* path) { return SyncAction::archiveAndReplace(path); }

// Renders an action for readable failures. It uses the path's spelling, so it is stricter than
// operator==, which accepts a precomposed and a decomposed "é" as the same path.
std::string describe(const SyncAction& action) {
    static constexpr const char* kNames[] = {"archive", "createDirectory", "copy",
                                             "archiveAndReplace"};
    // Indexed by the enum's numeric value, so the names must stay in the order of SyncAction::Kind
    // and a new kind needs a name here.
    std::string text = kNames[static_cast<int>(action.kind)];
    text += "('" + action.path.spelling() + "'";
    // The reason is shown for copies only, in line with equality, which ignores it for the other
    // kinds.
    if (action.kind == SyncAction::Kind::copy) {
        text += ", " + std::string(rawValue(action.reason));
    }
    return text + ")";
}

std::vector<std::string> describe(const std::vector<SyncAction>& actions) {
    std::vector<std::string> texts;
    for (const auto& action : actions) {
        texts.push_back(describe(action));
    }
    return texts;
}

// One planner scenario: three inputs for the two sides and the manifest, then the three parts of
// the expected plan. The name doubles as the test's name suffix.
struct PlanCase {
    const char* name;
    Entries source;
    // Source folders that could not be listed. What is missing below them proves nothing, so drive
    // items there are kept: with "u" unreadable, "u/z" stays while "v/z" and "uu" are archived. A
    // drive file at "u" itself is still archived to make way for the folder.
    std::vector<std::string> unreadable;
    Entries destination;
    std::vector<std::pair<std::string, ManifestEntry>> manifest;
    std::vector<SyncAction> actions;
    // Times here may differ from the source's within the tolerance. Folders present on both sides
    // get no action and are not listed here either.
    Entries inSync;  // path -> the drive's FileInfo
    // Sum of the source sizes of copied and replaced items, links included. An online-only source
    // file counts in full, so "cloud" adds 1000.
    std::int64_t bytesToCopy;
};

// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const PlanCase& c, std::ostream* out) { *out << c.name; }

class SyncPlannerTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(SyncPlannerTest, Plans) {
    const PlanCase& c = GetParam();
    const SyncPlan plan = SyncPlanner::plan(snapshot(c.source, c.unreadable),
                                            snapshot(c.destination), manifestOf(c.manifest),
                                            kTolerance);
    // Compared as text first, so a failure shows the plan.
    EXPECT_EQ(describe(plan.actions), describe(c.actions));
    EXPECT_EQ(plan.actions, c.actions);
    EXPECT_EQ(plan.inSync, snapshot(c.inSync).entries);
    EXPECT_EQ(plan.bytesToCopy, c.bytesToCopy);
    // Compares the whole plan through its own operator== as well, so the field checks above and
    // that operator have to agree.
    EXPECT_EQ(plan, SyncPlan(c.actions, snapshot(c.inSync).entries, c.bytesToCopy));
}

// A file is in sync if kind and size match and the times are at most 2.0 seconds apart. Otherwise
// the manifest decides: if its record still matches the drive's file, that file is overwritten,
// else it is archived first. With the drive at kT + 5, a record of kT + 7 matches and one of kT +
// 7.5 does not. Archiving a folder takes its content along, so items below it get no archive of
// their own. Paths sort by byte: "a-z" precedes "a/x" because '-' is 0x2D and '/' is 0x2F.
const PlanCase kCases[] = {
    {"EmptyBothSides", {}, {}, {}, {}, {}, {}, 0},
    {"EmptySourceArchivesEachTopLevelDriveItemOnce",
     {},
     {},
     {{"a", dir()}, {"a/b", file(1)}, {"a/c", dir()}, {"a/c/d", file(2)}, {"top", file(3)},
      {"z", link(4)}},
     {},
     {archive("a"), archive("top"), archive("z")},
     {},
     0},
    {"NewFolderBeforeItsFile",
     {{"a/x", file(5)}, {"a", dir()}},
     {},
     {},
     {},
     {mkdir("a"), copyNew("a/x")},
     {},
     5},
    {"TimesExactlyAtToleranceAreInSync",
     {{"f", file(10, kT)}, {"g", file(10, kT)}},
     {},
     {{"f", file(10, kT + 2.0)}, {"g", file(10, kT - 2.0)}},
     {},
     {},
     {{"f", file(10, kT + 2.0)}, {"g", file(10, kT - 2.0)}},
     0},
    {"PastToleranceWithoutManifestEntryIsArchivedAndReplaced",
     {{"f", file(10, kT)}},
     {},
     {{"f", file(10, kT + 2.5)}},
     {},
     {replace("f")},
     {},
     10},
    {"PastToleranceWithMatchingManifestEntryIsOverwritten",
     {{"f", file(10, kT)}},
     {},
     {{"f", file(10, kT + 2.5)}},
     {{"f", ManifestEntry{10, kT + 2.5, std::nullopt}}},
     {copyChanged("f")},
     {},
     10},
    {"ManifestEntryMatchesDriveWithinTolerance",
     {{"f", file(10, kT)}, {"g", file(10, kT)}},
     {},
     {{"f", file(10, kT + 5.0)}, {"g", file(10, kT + 5.0)}},
     {{"f", ManifestEntry{10, kT + 7.0, std::nullopt}},
      {"g", ManifestEntry{10, kT + 7.5, std::nullopt}}},
     {copyChanged("f"), replace("g")},
     {},
     20},
    {"DriveEditedSinceRecordedIsArchivedFirst",
     {{"f", file(10, kT)}},
     {},
     {{"f", file(12, kT)}},
     {{"f", ManifestEntry{10, kT, std::nullopt}}},
     {replace("f")},
     {},
     10},
    {"SizeChangedInSourceOverwritesRecordedCopy",
     {{"f", file(11, kT)}},
     {},
     {{"f", file(10, kT)}},
     {{"f", ManifestEntry{10, kT, "ab"}}},
     {copyChanged("f")},
     {},
     11},
    {"FileAndLinkOfSameSizeAndTimeAreNotInSync",
     {{"f", file(7)}, {"l", link(7)}},
     {},
     {{"f", link(7)}, {"l", file(7)}},
     {},
     {replace("f"), replace("l")},
     {},
     14},
    {"LinksInSync",
     {{"l", link(7, kT)}},
     {},
     {{"l", link(7, kT + 1.0)}},
     {},
     {},
     {{"l", link(7, kT + 1.0)}},
     0},
    {"SourceFolderWhereDriveHasFile",
     {{"d", dir()}, {"d/x", file(3)}},
     {},
     {{"d", file(9)}},
     {},
     {archive("d"), mkdir("d"), copyNew("d/x")},
     {},
     3},
    {"SourceFileWhereDriveHasFolderArchivesTheFolderOnce",
     {{"d", file(4)}},
     {},
     {{"d", dir()}, {"d/y", file(1)}, {"d/y2", dir()}, {"d/y2/z", file(1)}},
     {},
     {archive("d"), copyNew("d")},
     {},
     4},
    {"SourceLinkWhereDriveHasFolder",
     {{"l", link(6)}},
     {},
     {{"l", dir()}, {"l/inner", file(1)}},
     {},
     {archive("l"), copyNew("l")},
     {},
     6},
    {"SourceFolderWhereDriveHasLink",
     {{"d", dir()}},
     {},
     {{"d", link(3)}},
     {},
     {archive("d"), mkdir("d")},
     {},
     0},
    {"DriveOnlyFolderIsArchivedWithItsContent",
     {},
     {},
     {{"old", dir()}, {"old/z", file(1)}, {"older", file(1)}, {"ol", dir()}},
     {},
     {archive("ol"), archive("old"), archive("older")},
     {},
     0},
    {"NameThatMerelyStartsLikeAnArchivedFolderIsNotInsideIt",
     {{"ab", dir()}},
     {},
     {{"a", file(1)}, {"ab", dir()}, {"ab/c", file(1)}, {"a-b", file(1)}},
     {},
     {archive("a"), archive("a-b"), archive("ab/c")},
     {},
     0},
    {"NothingBelowAnUnreadableSourceFolderIsArchived",
     {{"u", dir()}, {"v", dir()}},
     {"u"},
     {{"u", dir()}, {"u/z", file(1)}, {"u/sub", dir()}, {"u/sub/w", file(1)}, {"v", dir()},
      {"v/z", file(1)}, {"uu", dir()}},
     {},
     {archive("uu"), archive("v/z")},
     {},
     0},
    {"UnreadableFolderNestedDeeper",
     {{"a", dir()}, {"a/u", dir()}},
     {"a/u"},
     {{"a", dir()}, {"a/u", dir()}, {"a/u/x", file(1)}, {"a/gone", file(1)}},
     {},
     {archive("a/gone")},
     {},
     0},
    {"UnreadableSourceFolderWhereDriveHasFile",
     {{"u", dir()}},
     {"u"},
     {{"u", file(1)}},
     {},
     {archive("u"), mkdir("u")},
     {},
     0},
    {"OnlineOnlySourceFileIsPlannedAtFullSize",
     {{"cloud", FileInfo{FileKind::file, 1000, kT, true}}, {"here", file(5, kT)}},
     {},
     {{"here", FileInfo{FileKind::file, 5, kT, true}}},
     {},
     {copyNew("cloud")},
     {{"here", FileInfo{FileKind::file, 5, kT, true}}},
     1000},
    {"ActionsOrderedArchivesThenFoldersThenFilesEachByPath",
     {{"b", dir()}, {"b/2", file(1)}, {"b/1", file(1)}, {"a", dir()}, {"a-z", file(1)},
      {"a/x", file(1)}, {"c", file(1)}},
     {},
     {{"c", dir()}, {"b", file(1)}, {"zz", file(1)}, {"a", dir()}, {"a/old", file(1)}},
     {},
     {archive("a/old"), archive("b"), archive("c"), archive("zz"), mkdir("b"), copyNew("a-z"),
      copyNew("a/x"), copyNew("b/1"), copyNew("b/2"), copyNew("c")},
     {},
     5},
    // "é" precomposed in the source, decomposed on the drive: one key, kept in sync.
    {"CanonicallyEquivalentNamesAreTheSameEntry",
     {{"caf\xC3\xA9", dir()}, {"caf\xC3\xA9/n", file(2)}},
     {},
     {{"cafe\xCC\x81", dir()}, {"cafe\xCC\x81/n", file(2)}},
     {},
     {},
     {{"cafe\xCC\x81/n", file(2)}},
     0},
};

// GoogleTest accepts only letters, digits and underscores in these suffixes and needs them unique,
// which binds the name of each case in the table.
INSTANTIATE_TEST_SUITE_P(Cases, SyncPlannerTest, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Both spellings make equal paths, so comparing actions can't tell which side a path came from.
// The spelling is checked directly instead: an archive has to name the item as the drive does, a
// copy as the source does.
TEST(SyncPlannerPathsTest, ArchivesCarryTheDrivesSpellingOthersTheSources) {
    const std::string nfc = "caf\xC3\xA9";
    const std::string nfd = "cafe\xCC\x81";
    // The drive has a file where the source has a folder. Its archive also covers the entry below
    // it, so "n" is planned as a plain copy rather than a replacement, which makes three actions.
    const SyncPlan plan = SyncPlanner::plan(snapshot({{nfc, dir()}, {nfc + "/n", file(3)}}),
                                            snapshot({{nfd, file(1)}, {nfd + "/n", file(9)}}),
                                            Manifest{}, kTolerance);
    // Stops the test here on a wrong count, before the indexing below could run past the end.
    ASSERT_EQ(plan.actions.size(), 3u);
    EXPECT_EQ(plan.actions[0].path.spelling(), nfd);       // archive: the drive's item
    EXPECT_EQ(plan.actions[1].path.spelling(), nfc);       // createDirectory: the source's
    EXPECT_EQ(plan.actions[2].path.spelling(), nfc + "/n");  // copy: read from the source
    const SyncPlan inSync = SyncPlanner::plan(snapshot({{nfc, file(1)}}),
                                              snapshot({{nfd, file(1)}}), Manifest{}, kTolerance);
    ASSERT_EQ(inSync.inSync.size(), 1u);
    EXPECT_EQ(inSync.inSync.begin()->first.spelling(), nfd);
}

// The planner visits the snapshots in hash order; the plan must not depend on it.
TEST(SyncPlannerPathsTest, PlanDoesNotDependOnTheSnapshotsOrder) {
    Entries source;
    Entries drive;
    // Spreads 200 numbered files over seven folders so that each outcome occurs. File 1 is on both
    // sides 3 seconds apart and is replaced, 2 is in sync, 3 is only on the drive and is archived,
    // 5 is only in the source and is copied, and 15 is on neither side.
    for (int i = 0; i < 200; ++i) {
        const std::string folder = "f" + std::to_string(i % 7);
        const std::string name = folder + "/n" + std::to_string(i);
        // Adds each folder many times over; the repeats are identical, so it makes no difference
        // which one the snapshot keeps.
        source.emplace_back(folder, dir());
        if (i % 3 != 0) source.emplace_back(name, file(i, kT));
        if (i % 5 != 0) drive.emplace_back(name, file(i, kT + (i % 2) * 3.0));
        if (i % 11 == 0) drive.emplace_back(folder + "/gone" + std::to_string(i), dir());
    }
    const SyncPlan forward = SyncPlanner::plan(snapshot(source), snapshot(drive), Manifest{},
                                               kTolerance);
    Snapshot reversedSource;
    Snapshot reversedDrive;
    // A different bucket count, together with the reversed insertion, makes the iteration order
    // differ from that of the first snapshot.
    reversedSource.entries.reserve(4096);
    for (auto it = source.rbegin(); it != source.rend(); ++it) {
        reversedSource.entries.emplace(it->first, it->second);
    }
    for (auto it = drive.rbegin(); it != drive.rend(); ++it) {
        reversedDrive.entries.emplace(it->first, it->second);
    }
    const SyncPlan backward = SyncPlanner::plan(reversedSource, reversedDrive, Manifest{},
                                                kTolerance);
    // Guards against a trivial pass: two empty or tiny plans would match whatever the order of the
    // visits.
    EXPECT_GT(forward.actions.size(), 100u);
    EXPECT_EQ(describe(backward.actions), describe(forward.actions));
    EXPECT_EQ(backward, forward);
}

TEST(SyncPlannerPathsTest, ManifestAndToleranceBoundariesFollowTheGivenTolerance) {
    const Snapshot source = snapshot({{"f", file(10, kT)}});
    const Snapshot drive = snapshot({{"f", file(10, kT + 0.75)}});
    // The plan counts as empty although "f" is in sync: only actions matter to isEmpty(). The gap
    // of 0.75 equals the tolerance, which is still a match.
    EXPECT_TRUE(SyncPlanner::plan(source, drive, Manifest{}, 0.75).isEmpty());
    EXPECT_EQ(SyncPlanner::plan(source, drive, Manifest{}, 0.5).actions,
              std::vector<SyncAction>{replace("f")});
    // The record lies 0.5 after the drive's time. It therefore matches at tolerance 0.5, allowing
    // an overwrite, but not at 0.25, where the drive's file must be archived first.
    const Manifest recorded = manifestOf({{"f", ManifestEntry{10, kT + 1.25, std::nullopt}}});
    EXPECT_EQ(SyncPlanner::plan(source, drive, recorded, 0.5).actions,
              std::vector<SyncAction>{copyChanged("f")});
    EXPECT_EQ(SyncPlanner::plan(source, drive, recorded, 0.25).actions,
              std::vector<SyncAction>{replace("f")});
}

// A replacement both archives and writes a file, so it adds one to each count. Of the six actions,
// copies are "b/x", "y" and "z", and archives are "a" and "z"; the two folders add to neither.
TEST(SyncPlanTest, DerivedCountsCountReplaceOnBothSidesAndNeverFolders) {
    const SyncPlan plan({archive("a"), mkdir("b"), mkdir("c"), copyNew("b/x"), copyChanged("y"),
                         replace("z")},
                        {}, 3);
    EXPECT_FALSE(plan.isEmpty());
    EXPECT_EQ(plan.copyCount(), 3u);
    EXPECT_EQ(plan.archiveCount(), 2u);
    const SyncPlan folders({mkdir("b")}, {}, 0);
    EXPECT_EQ(folders.copyCount(), 0u);
    EXPECT_EQ(folders.archiveCount(), 0u);
    EXPECT_TRUE(SyncPlan().isEmpty());
}

TEST(SyncPlanTest, EqualityCoversActionsInOrderInSyncAndBytes) {
    const SyncPlan plan({archive("a"), copyNew("b")}, snapshot({{"c", file(1)}}).entries, 1);
    EXPECT_EQ(plan, SyncPlan({archive("a"), copyNew("b")}, snapshot({{"c", file(1)}}).entries, 1));
    // Same actions in another order: the order is part of the plan, since archives have to clear a
    // path before something is written there.
    EXPECT_NE(plan, SyncPlan({copyNew("b"), archive("a")}, snapshot({{"c", file(1)}}).entries, 1));
    EXPECT_NE(plan, SyncPlan({archive("a"), copyNew("b")}, snapshot({{"c", file(2)}}).entries, 1));
    EXPECT_NE(plan, SyncPlan({archive("a"), copyNew("b")}, snapshot({{"c", file(1)}}).entries, 2));
}

TEST(SyncActionTest, EqualityComparesReasonOnlyForCopies) {
    EXPECT_EQ(copyNew("a"), copyNew("a"));
    EXPECT_NE(copyNew("a"), copyChanged("a"));
    EXPECT_NE(copyNew("a"), copyNew("b"));
    EXPECT_NE(copyNew("a"), replace("a"));
    EXPECT_NE(archive("a"), mkdir("a"));
    // The reason field exists on every kind of action but has meaning only for copies, so a
    // leftover value must not make two archives differ.
    SyncAction withStrayReason = archive("a");
    withStrayReason.reason = CopyReason::sourceChanged;
    EXPECT_EQ(withStrayReason, archive("a"));
    EXPECT_EQ(archive("caf\xC3\xA9"), archive("cafe\xCC\x81"));
}

TEST(CopyReasonTest, RawValuesRoundTripExactly) {
    for (const CopyReason reason : {CopyReason::newItem, CopyReason::sourceChanged}) {
        EXPECT_EQ(copyReasonFromRawValue(rawValue(reason)), reason);
    }
    EXPECT_EQ(rawValue(CopyReason::newItem), "new");
    EXPECT_EQ(rawValue(CopyReason::sourceChanged), "sourceChanged");
    // Matching is by exact letter case, and unknown text gives nullopt rather than a default
    // reason.
    EXPECT_EQ(copyReasonFromRawValue("New"), std::nullopt);
    EXPECT_EQ(copyReasonFromRawValue(""), std::nullopt);
}

}  // namespace
}  // namespace harborline
