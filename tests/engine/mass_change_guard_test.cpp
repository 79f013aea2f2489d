/*
 * Checks how a sync plan is measured and when it is held back. Each table case gives the source
 * tree, the destination tree and the planned actions. measure turns them into the number of
 * backed-up files that would be archived or overwritten, the number of files on the destination
 * and whether the source is empty; holds then compares these figures with a threshold. The trees
 * are snapshots built in memory, so no drive is touched. Further tests cover other thresholds and
 * the text made from the figures.
 */
#include "engine/mass_change_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace harborline {
namespace {

FileInfo file(std::int64_t size = 1) { return {FileKind::file, size, 1'700'000'000.0, false}; }
FileInfo link() { return {FileKind::symlink, 3, 1'700'000'000.0, false}; }
FileInfo dir() { return {FileKind::directory, 0, 1'700'000'000.0, false}; }

using Entries = std::vector<std::pair<std::string, FileInfo>>;

// emplace keeps the first info given for a path, so an entry listed twice would not be replaced by
// the later one.
Snapshot snapshot(const Entries& entries) {
    Snapshot result;
    for (const auto& [path, info] : entries) {
        result.entries.emplace(RelativePath(path), info);
    }
    return result;
}

// `count` files "<prefix>0" ... below `folder` ("" for the top).
Entries files(const std::string& folder, int count) {
    Entries entries;
    for (int i = 0; i < count; ++i) {
        entries.emplace_back((folder.empty() ? "" : folder + "/") + "f" + std::to_string(i),
                             file());
    }
    return entries;
}

Entries operator+(Entries left, const Entries& right) {
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

struct GuardCase {
    const char* name;
    Entries source;
    Entries destination;
    std::vector<SyncAction> actions;
    MassChange expected;
    bool held;
};

// GoogleTest calls this to print a parameter in its messages; without it the object would be shown
// as raw bytes.
void PrintTo(const GuardCase& guardCase, std::ostream* out) { *out << guardCase.name; }

class MassChangeGuardTest : public ::testing::TestWithParam<GuardCase> {};

TEST_P(MassChangeGuardTest, MeasuresThePlanAndHoldsWhatReachesTheThreshold) {
    const GuardCase& guardCase = GetParam();
    const MassChange change = MassChangeGuard::measure(
        guardCase.actions, snapshot(guardCase.source), snapshot(guardCase.destination));
    EXPECT_EQ(change, guardCase.expected);
    // The default threshold is used, and the table marks its edges: 20 of 40 is held, while 21 of
    // 43, about 48.8 percent, and 19 of 19 are not.
    EXPECT_EQ(MassChangeGuard::holds(change, MassChangeThreshold{}), guardCase.held);
}

// The names are those that files() makes for the same folder and count, f0 onwards, so each action
// meets an existing file.
std::vector<SyncAction> archiveEach(const std::string& folder, int count) {
    std::vector<SyncAction> actions;
    for (int i = 0; i < count; ++i) {
        actions.push_back(
            SyncAction::archive((folder.empty() ? "" : folder + "/") + "f" + std::to_string(i)));
    }
    return actions;
}

// Archiving a folder counts the files below it and not the folder itself: one action on "gone"
// gives 20 of 40. The case with nineteen files has a new file in its source, because an empty
// source follows a stricter rule under which a single affected file is enough. With no affected
// file even an empty source is not held.
INSTANTIATE_TEST_SUITE_P(
    Cases, MassChangeGuardTest,
    ::testing::Values(
        GuardCase{"NothingToDo", files("", 30), files("", 30), {}, {0, 30, false}, false},
        GuardCase{"HalfOfFortyArchivedIsHeld",
                  files("", 20),
                  files("", 20) + files("gone", 20) + Entries{{"gone", dir()}},
                  {SyncAction::archive("gone")},
                  {20, 40, false},
                  true},
        GuardCase{"JustUnderHalfIsNotHeld",
                  files("", 22),
                  files("", 22) + files("gone", 21) + Entries{{"gone", dir()}},
                  {SyncAction::archive("gone")},
                  {21, 43, false},
                  false},
        GuardCase{"AllOfNineteenIsTooFewToHold", {{"new", file()}}, files("", 19),
                  archiveEach("", 19), {19, 19, false}, false},
        GuardCase{"OverwrittenAndReplacedCountAlike",
                  files("", 40),
                  files("", 40),
                  [] {
                      // Ten overwrites and ten replacements make 20. The new file and the new
                      // folder displace nothing that was backed up, so they leave the figure at 20
                      // of 40.
                      std::vector<SyncAction> actions;
                      for (int i = 0; i < 10; ++i) {
                          actions.push_back(SyncAction::copy("f" + std::to_string(i),
                                                             CopyReason::sourceChanged));
                      }
                      for (int i = 10; i < 20; ++i) {
                          actions.push_back(SyncAction::archiveAndReplace("f" + std::to_string(i)));
                      }
                      actions.push_back(SyncAction::copy("new", CopyReason::newItem));
                      actions.push_back(SyncAction::createDirectory("folder"));
                      return actions;
                  }(),
                  {20, 40, false},
                  true},
        GuardCase{"LinksAreFilesAndFoldersAreNot",
                  {},
                  Entries{{"a", dir()}, {"a/b", dir()}, {"a/b/l", link()}, {"a/f", file()}},
                  {SyncAction::archive("a")},
                  {2, 2, true},
                  true},
        GuardCase{"AnEmptySourceHoldsEvenOneFile", {}, {{"only", file()}},
                  {SyncAction::archive("only")}, {1, 1, true}, true},
        GuardCase{"AnEmptySourceAndAnEmptyDriveAreNotHeld", {}, {}, {}, {0, 0, true}, false},
        GuardCase{"AnEmptySourceWithOnlyFoldersOnTheDriveIsNotHeld", {}, {{"d", dir()}},
                  {SyncAction::archive("d")}, {0, 0, true}, false}));

// 30 of 100 is under the default share, reaches a limit of 30 percent with a minimum of 20 files,
// and fails again with a minimum of 31: both conditions must be met.
TEST(MassChangeGuardThresholdTest, ThePercentAndTheMinimumAreSettings) {
    const MassChange change{30, 100, false};
    EXPECT_FALSE(MassChangeGuard::holds(change, MassChangeThreshold{}));
    EXPECT_TRUE(MassChangeGuard::holds(change, MassChangeThreshold{30, 20}));
    EXPECT_FALSE(MassChangeGuard::holds(change, MassChangeThreshold{30, 31}));
}

TEST(MassChangeGuardTextTest, NamesThePairAndTheFiguresWithGroupedDigits) {
    EXPECT_EQ(MassChangeGuard::description("Documents", {1300, 1310, false}),
              "Documents: 1,300 of 1,310 backed-up files would be archived or overwritten.");
    EXPECT_EQ(MassChangeGuard::description("Photos", {12, 12, true}),
              "Photos: 12 of 12 backed-up files would be archived or overwritten because its "
              "source folder is empty.");
    EXPECT_EQ(MassChangeGuard::groupedCount(0), "0");
    EXPECT_EQ(MassChangeGuard::groupedCount(999), "999");
    EXPECT_EQ(MassChangeGuard::groupedCount(1000), "1,000");
    EXPECT_EQ(MassChangeGuard::groupedCount(1234567), "1,234,567");
}

}  // namespace
}  // namespace harborline
