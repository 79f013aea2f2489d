/*
 * Checks how the timestamp granularities of a source and a drive combine into one tolerance in
 * seconds, and that the smallest tolerance stays fine enough for present-day times.
 */
#include "engine/time_precision.h"

#include <gtest/gtest.h>

#include "platform/file_system.h"

namespace harborline {
namespace {

TEST(TimePrecisionTest, TheCoarserOfTheTwoFileSystemsDecides) {
    struct Case {
        std::int64_t source;
        std::int64_t drive;
        double expected;
    };
    using platform::kExactTimes;
    using platform::kTwoSecondTimes;
    using platform::kWholeSecondTimes;
    // Granularities go in as nanoseconds and come out as seconds: 10'000'000 gives 0.01. The slack
    // is the floor, reached by 100 ns as well as by zero and negative values.
    for (const Case c :
         {Case{kExactTimes, kExactTimes, TimePrecision::kRepresentationSlack},
          Case{kExactTimes, kWholeSecondTimes, 1.0}, Case{kWholeSecondTimes, kExactTimes, 1.0},
          Case{kExactTimes, kTwoSecondTimes, 2.0}, Case{kTwoSecondTimes, kWholeSecondTimes, 2.0},
          Case{100, kExactTimes, TimePrecision::kRepresentationSlack},
          Case{10'000'000, kExactTimes, 0.01}, Case{0, -5, TimePrecision::kRepresentationSlack}}) {
        SCOPED_TRACE(std::to_string(c.source) + " / " + std::to_string(c.drive));
        EXPECT_DOUBLE_EQ(TimePrecision::tolerance(c.source, c.drive), c.expected);
    }
}

TEST(TimePrecisionTest, TheSlackStillTellsApartChangesAMillisecondApart) {
    // Times as they come from nanoseconds: one today, and one a millisecond later.
    const double now = 1'765'000'000.0 + 123'456'789 / 1e9;
    const double later = 1'765'000'000.0 + 124'456'789 / 1e9;
    // Doubles near 1.765e9 lie about 0.24 microseconds apart, so the difference is only roughly
    // 0.001.
    EXPECT_LT(TimePrecision::kRepresentationSlack, later - now);
}

}  // namespace
}  // namespace harborline
