/*
 * Pins down how file metadata is compared, stored and looked up. Two comparisons are kept apart: a
 * tolerant match that decides whether two entries hold the same content, and strict equality over
 * all fields. Further tests cover the packed size, kind and flag, the text names of the kinds, and
 * a snapshot's lookup by path. Nothing touches a disk; the values are built in memory, and the
 * tests share only a constant time.
 */
#include "engine/file_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace harborline {
namespace {

// At this magnitude neighbouring doubles lie about 0.24 microseconds apart, so the offsets added
// below, down to 1e-6, still give a different stored time.
constexpr double kTime = 1'700'000'000.25;

// One row of the matching table: two entries, the allowed time difference in seconds, and the
// expected verdict.
struct MatchCase {
    // Becomes part of the generated test's name, so it must be unique in the table and hold only
    // characters GoogleTest accepts there, which rules out spaces and hyphens.
    const char* label;
    FileInfo left;
    FileInfo right;
    double tolerance;
    bool matches;
};

// Carries no state; it exists so that the table's rows can be handed to the test as parameters.
class FileInfoMatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(FileInfoMatchTest, DecidesSameContent) {
    const MatchCase& c = GetParam();
    EXPECT_EQ(c.left.matches(c.right, c.tolerance), c.matches);
    // The table lists each pair in one order only, so the swapped call is what covers the other,
    // such as a file against a directory.
    EXPECT_EQ(c.right.matches(c.left, c.tolerance), c.matches);  // symmetric
}

// The tolerance is inclusive: 100.0 and 102.0 match at two seconds, 102.000001 does not. Kinds
// must agree before anything else counts, so an empty file never matches a directory even with
// equal size and time. Between two directories size and time are ignored, while links follow the
// same size and time rules as files. The last argument names each test after its row's label.
INSTANTIATE_TEST_SUITE_P(Rules, FileInfoMatchTest,
                         ::testing::Values(MatchCase{"sameFile",
                                                     {FileKind::file, 10, kTime, false},
                                                     {FileKind::file, 10, kTime, false},
                                                     FileInfo::defaultTimeTolerance,
                                                     true},
                                           MatchCase{"exactlyToleranceApart",
                                                     {FileKind::file, 10, 100.0, false},
                                                     {FileKind::file, 10, 102.0, false},
                                                     FileInfo::defaultTimeTolerance,
                                                     true},
                                           MatchCase{"justBeyondTolerance",
                                                     {FileKind::file, 10, 100.0, false},
                                                     {FileKind::file, 10, 102.000001, false},
                                                     FileInfo::defaultTimeTolerance,
                                                     false},
                                           MatchCase{"zeroToleranceNeedsSameTime",
                                                     {FileKind::file, 10, kTime, false},
                                                     {FileKind::file, 10, kTime + 0.001, false},
                                                     0.0,
                                                     false},
                                           MatchCase{"widerTolerance",
                                                     {FileKind::file, 10, kTime, false},
                                                     {FileKind::file, 10, kTime + 3.0, false},
                                                     5.0,
                                                     true},
                                           MatchCase{"sizesDiffer",
                                                     {FileKind::file, 10, kTime, false},
                                                     {FileKind::file, 11, kTime, false},
                                                     FileInfo::defaultTimeTolerance,
                                                     false},
                                           MatchCase{"directoriesWhateverTimesAndSizes",
                                                     {FileKind::directory, 0, 0.0, false},
                                                     {FileKind::directory, 4096, kTime, false},
                                                     FileInfo::defaultTimeTolerance,
                                                     true},
                                           MatchCase{"directoryAgainstEmptyFile",
                                                     {FileKind::directory, 0, kTime, false},
                                                     {FileKind::file, 0, kTime, false},
                                                     FileInfo::defaultTimeTolerance,
                                                     false},
                                           MatchCase{"fileAgainstLink",
                                                     {FileKind::file, 7, kTime, false},
                                                     {FileKind::symlink, 7, kTime, false},
                                                     FileInfo::defaultTimeTolerance,
                                                     false},
                                           MatchCase{"linksLikeFiles",
                                                     {FileKind::symlink, 7, kTime, false},
                                                     {FileKind::symlink, 7, kTime + 1.5, false},
                                                     FileInfo::defaultTimeTolerance,
                                                     true},
                                           MatchCase{"datalessTakesNoPart",
                                                     {FileKind::file, 7, kTime, true},
                                                     {FileKind::file, 7, kTime, false},
                                                     FileInfo::defaultTimeTolerance,
                                                     true}),
                         [](const auto& testInfo) { return std::string(testInfo.param.label); });

TEST(FileInfoTest, DefaultToleranceIsTwoSeconds) {
    // Checks the constant itself, since the table refers to it by name and most of its rows would
    // still pass if it changed.
    EXPECT_EQ(FileInfo::defaultTimeTolerance, 2.0);
    const FileInfo a{FileKind::file, 1, 50.0, false};
    // Called without a tolerance, so these two lines show that the default argument is the
    // two-second constant: 50 against 52 is just inside, a microsecond more is outside.
    EXPECT_TRUE(a.matches({FileKind::file, 1, 52.0, false}));
    EXPECT_FALSE(a.matches({FileKind::file, 1, 52.000001, false}));
}

TEST(FileInfoTest, EqualityTakesEveryFieldExactly) {
    const FileInfo base{FileKind::file, 7, kTime, false};
    // The extra parentheses are needed because the macro would otherwise split its arguments at
    // the commas inside the braces.
    EXPECT_EQ(base, (FileInfo{FileKind::file, 7, kTime, false}));
    EXPECT_NE(base, (FileInfo{FileKind::file, 7, kTime, true}));  // matches, yet not equal
    // A microsecond is far inside the matching tolerance, yet it makes the values unequal; code
    // that wants to know whether content is the same has to use the match instead.
    EXPECT_NE(base, (FileInfo{FileKind::file, 7, kTime + 1e-6, false}));
    EXPECT_NE(base, (FileInfo{FileKind::file, 8, kTime, false}));
    EXPECT_NE(base, (FileInfo{FileKind::symlink, 7, kTime, false}));
}

// The size shares its word with the kind and the flag: each keeps its own value, whatever the
// others hold, up to the largest size a record takes.
TEST(FileInfoTest, SizeKindAndFlagShareAWordWithoutTouchingEachOther) {
    for (const FileKind kind : {FileKind::file, FileKind::directory, FileKind::symlink}) {
        for (const bool dataless : {false, true}) {
            // Both ends of the range are tried along with 2^40, which needs more than 32 bits. At
            // the largest size all the size bits are in use, so an overlap with the kind or the
            // flag would show up there.
            for (const std::int64_t size : {std::int64_t{0}, std::int64_t{1}, std::int64_t{1} << 40,
                                            FileInfo::kLargestSize}) {
                const FileInfo info(kind, size, 1.5, dataless);
                EXPECT_EQ(info.size, size);
                EXPECT_EQ(info.kind, kind);
                EXPECT_EQ(info.isDataless, dataless);
                EXPECT_EQ(info.modified, 1.5);
            }
        }
    }
    // Sizes out of range are clamped, not wrapped: -3 is stored as 0 and one past the largest as
    // the largest. Excess bits therefore cannot spill into the kind or the flag sharing the word.
    EXPECT_EQ(FileInfo(FileKind::symlink, -3).size, 0);
    EXPECT_EQ(FileInfo(FileKind::file, FileInfo::kLargestSize + 1).size, FileInfo::kLargestSize);
}

TEST(FileKindTest, RawValuesRoundTrip) {
    const std::vector<std::pair<FileKind, std::string>> kinds{{FileKind::file, "file"},
                                                              {FileKind::directory, "directory"},
                                                              {FileKind::symlink, "symlink"}};
    // Checks both directions against literal text, because a round trip alone would also pass if a
    // name were changed on both sides at once.
    for (const auto& [kind, text] : kinds) {
        EXPECT_EQ(rawValue(kind), text);
        EXPECT_EQ(fileKindFromRawValue(text), kind);
    }
    // Names must match exactly: other capitals, a trailing space, a shortened form or the empty
    // string give nullopt, not a fallback kind.
    for (const std::string text : {"", "File", "dir", "socket", "symlink ", "link"}) {
        EXPECT_EQ(fileKindFromRawValue(text), std::nullopt) << text;
    }
}

TEST(SnapshotTest, LookupAndEquality) {
    Snapshot snapshot;
    // The accented letter is spelled here as the single code point U+00E9, in UTF-8 bytes C3 A9.
    // The lookup below spells it as a plain e followed by the combining accent U+0301, bytes CC
    // 81, so comparing raw bytes would not find the entry.
    snapshot.entries.emplace(RelativePath("caf\xC3\xA9"),
                             FileInfo{FileKind::directory, 0, kTime, false});
    snapshot.entries.emplace(RelativePath("caf\xC3\xA9/a"),
                             FileInfo{FileKind::file, 3, kTime, false});
    // Lookup goes by canonical key, whatever the spelling asked with.
    EXPECT_EQ(snapshot[RelativePath("cafe\xCC\x81/a")],
              (FileInfo{FileKind::file, 3, kTime, false}));
    // A path without an entry gives nullopt, so callers can tell it apart from an entry with
    // default values.
    EXPECT_EQ(snapshot[RelativePath("missing")], std::nullopt);

    Snapshot other = snapshot;
    EXPECT_EQ(other, snapshot);
    // The entries stay identical in both snapshots, so only the set of unreadable directories can
    // make them differ. Two scans that found the same entries are thus unequal if one could not
    // read a folder.
    other.unreadableDirectories.insert(RelativePath("caf\xC3\xA9"));
    EXPECT_NE(other, snapshot);
    EXPECT_EQ(Snapshot(), Snapshot());
}

}  // namespace
}  // namespace harborline
