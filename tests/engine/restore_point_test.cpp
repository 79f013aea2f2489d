/*
 * Checks two pure functions of restoring: reading a point in time from text, and naming a restored
 * item beside an existing one. Both tests run a table of inputs against exact results. A text that
 * can't be pinned to one moment gives no time at all, not a guess.
 */
#include "engine/restore_point.h"

#include <gtest/gtest.h>

#include "engine/restored_name.h"

namespace harborline {
namespace {

constexpr Timestamp k20240305_140709 = 1709647629.0;  // 2024-03-05 14:07:09 UTC

// An empty time means that the text must be refused.
struct TimeCase {
    const char* text;
    std::optional<Timestamp> time;
};

class RestoreTimeTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(RestoreTimeTest, ReadsStampsAndZonedIsoTimesOnly) {
    EXPECT_EQ(parseRestoreTime(GetParam().text), GetParam().time) << GetParam().text;
}

// An offset is subtracted to reach UTC: 15:07:09+01:00 and 09:37:09-04:30 both give 14:07:09, and
// 00:07:09+10:00 falls back to the previous day. The underscore stamp needs no zone and is read as
// UTC. Missing seconds count as 0, hence the 9 less. A quarter second is exact in a double, so
// plain equality works.
INSTANTIATE_TEST_SUITE_P(
    Texts, RestoreTimeTest,
    ::testing::Values(TimeCase{"2024-03-05_140709", k20240305_140709},
                      TimeCase{"2024-03-05T14:07:09Z", k20240305_140709},
                      TimeCase{"2024-03-05 14:07:09z", k20240305_140709},
                      TimeCase{"2024-03-05T15:07:09+01:00", k20240305_140709},
                      TimeCase{"2024-03-05T15:07:09+0100", k20240305_140709},
                      TimeCase{"2024-03-05T15:07:09+01", k20240305_140709},
                      TimeCase{"2024-03-05T09:37:09-04:30", k20240305_140709},
                      TimeCase{"2024-03-06T00:07:09+10:00", k20240305_140709},
                      TimeCase{"2024-03-05T14:07Z", k20240305_140709 - 9},
                      TimeCase{"2024-03-05T14:07:09.25Z", k20240305_140709 + 0.25},
                      // Refused: no zone, no time, malformed or out-of-range fields.
                      TimeCase{"2024-03-05T14:07:09", std::nullopt},
                      TimeCase{"2024-03-05", std::nullopt},
                      TimeCase{"", std::nullopt},
                      TimeCase{"yesterday", std::nullopt},
                      TimeCase{"2024-02-30T10:00:00Z", std::nullopt},
                      TimeCase{"2024-03-05T24:00:00Z", std::nullopt},
                      TimeCase{"2024-03-05T14:07:09.Z", std::nullopt},
                      TimeCase{"2024-03-05T14:07:09+1", std::nullopt},
                      TimeCase{"2024-03-05T14:07:09Z ", std::nullopt},
                      TimeCase{"2024-03-05_14070", std::nullopt}));

struct NameCase {
    const char* name;
    bool isFolder;
    // Attempt 0 keeps the name, 1 adds the words without a number, and from 2 on the number is
    // included.
    int attempt;
    const char* expected;
};

TEST(RestoredNameTest, AddsTheWordsBeforeAFilesExtensionAndAfterAFoldersName) {
    // The extension starts at the last dot, so only ".gz" is split from "archive.tar.gz". A dot in
    // first place doesn't start one, which keeps ".bashrc" whole, and a folder's name is never
    // split.
    const NameCase cases[] = {
        {"report.odt", false, 0, "report.odt"},
        {"report.odt", false, 1, "report (restored).odt"},
        {"report.odt", false, 2, "report (restored 2).odt"},
        {"report.odt", false, 11, "report (restored 11).odt"},
        {"archive.tar.gz", false, 1, "archive.tar (restored).gz"},
        {"Makefile", false, 1, "Makefile (restored)"},
        {".bashrc", false, 1, ".bashrc (restored)"},
        {".config.old", false, 1, ".config (restored).old"},
        {"Photos", true, 1, "Photos (restored)"},
        {"Photos.2024", true, 2, "Photos.2024 (restored 2)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(restoredName(c.name, c.isFolder, c.attempt), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace harborline
