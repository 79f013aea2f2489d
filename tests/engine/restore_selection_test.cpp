/*
 * Checks which version of each item a restore takes for a given root and restore point. One small
 * set of current and archived versions serves every case, and the choice is flattened into a
 * string so that a case can state its whole result on one line. The order of the items is
 * therefore checked too.
 */
#include "engine/restore_selection.h"

#include <gtest/gtest.h>

#include "engine/archive_layout.h"

namespace harborline {
namespace {

constexpr Timestamp kStamp1 = 1'700'001'000;
constexpr Timestamp kStamp2 = 1'700'002'000;
// Built at start-up in order of definition, so both stamps must stay above kItems, which copies
// them.
const std::string kS1 = ArchiveLayout::stamp(kStamp1);
const std::string kS2 = ArchiveLayout::stamp(kStamp2);

// Without a stamp, the version is the current copy.
ItemVersion version(std::optional<std::string> stamp, FileKind kind, double modified) {
    return {std::move(stamp), kind, 1, modified, {}};
}

// current: "a" (folder, touched late), "a/new" (after S2), "a/old"; archived: "a/old" at S1 and
// S2, "a/gone" at S1; "x" a file now but a folder at S1 with "x/in".
const std::vector<VersionedItem> kItems = {
    {"a", {version({}, FileKind::directory, kStamp2 + 50)}},
    {"a/gone", {version(kS1, FileKind::file, 10)}},
    {"a/new", {version({}, FileKind::file, kStamp2 + 50)}},
    {"a/old",
     {version({}, FileKind::file, kStamp2 + 10), version(kS2, FileKind::file, kStamp1 + 10),
      version(kS1, FileKind::file, 10)}},
    {"x", {version({}, FileKind::file, 20), version(kS1, FileKind::directory, 5)}},
    {"x/in", {version(kS1, FileKind::file, 5)}},
};

std::string describe(const std::vector<ChosenItem>& chosen) {
    std::string text;
    for (const auto& item : chosen) {
        // "plain" marks an item chosen without a version: a folder that is needed only to hold
        // chosen content. Each entry ends in a space, so expected texts do too, and an empty
        // choice gives "".
        text += item.path.spelling() + "=" + (item.version ? item.version->archived.value_or("current") : "plain") + " ";
    }
    return text;
}

struct SelectionCase {
    const char* name;
    RelativePath root;
    RestorePoint point;
    std::string expected;
};

// Lets GoogleTest print the case's name in place of the raw bytes of the struct.
void PrintTo(const SelectionCase& c, std::ostream* out) { *out << c.name; }

class RestoreSelectionTest : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(RestoreSelectionTest, ChoosesOneVersionPerItem) {
    EXPECT_EQ(describe(chooseVersions(kItems, GetParam().root, GetParam().point)),
              GetParam().expected);
}

// At kStamp1 + 500 the next stamp is S2, so "a/old" comes from there. "a/gone" was last archived
// at S1, before that time, and is left out, as is "a/new", modified only at kStamp2 + 50. "x"
// dates from 20 and has no later archive, so its current copy serves. Before S1, the archived
// folder "x" wins over that current file. At kStamp2 + 5 nothing below "a" qualifies, so "a" isn't
// chosen as a plain folder either.
INSTANTIATE_TEST_SUITE_P(
    Rules, RestoreSelectionTest,
    ::testing::Values(
        SelectionCase{"CurrentTakesTheCurrentCopies", {}, RestorePoint::currentCopy(),
                      "a=current a/new=current a/old=current x=current "},
        SelectionCase{"ArchivedTakesThatStampOnlyWithItsFoldersOnTheWay", {},
                      RestorePoint::archivedAt(kS1),
                      ("a=plain a/gone=" + kS1 + " a/old=" + kS1 + " x=" + kS1 + " x/in=" + kS1 +
                       " ")},
        SelectionCase{"AtBeforeTheFirstStampTakesItsArchive", {},
                      RestorePoint::asAt(kStamp1 - 100),
                      ("a=plain a/gone=" + kS1 + " a/old=" + kS1 + " x=" + kS1 + " x/in=" + kS1 +
                       " ")},
        SelectionCase{"AtBetweenStampsTakesTheNextStampAndOlderCurrentCopies", {},
                      RestorePoint::asAt(kStamp1 + 500),
                      ("a=plain a/old=" + kS2 + " x=current ")},
        SelectionCase{"AtAfterEveryStampTakesCurrentCopiesNotNewerThanIt", {},
                      RestorePoint::asAt(kStamp2 + 20), "a=plain a/old=current x=current "},
        SelectionCase{"AtATimeWhenNothingBelowTheRootExistedChoosesNothing", RelativePath("a"),
                      RestorePoint::asAt(kStamp2 + 5), ""},
        SelectionCase{"ARootLimitsTheItems", RelativePath("a/old"),
                      RestorePoint::archivedAt(kS2), ("a/old=" + kS2 + " ")},
        SelectionCase{"AFileHidesWhatAnotherVersionHeldBelowIt", RelativePath("x"),
                      RestorePoint::currentCopy(), "x=current "},
        SelectionCase{"AFolderAtRootThatOnlyItsContentKeepsIsPlain", RelativePath("a"),
                      RestorePoint::archivedAt(kS1),
                      ("a=plain a/gone=" + kS1 + " a/old=" + kS1 + " ")}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace harborline
