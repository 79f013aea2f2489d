/*
 * Feeds a rate meter with pairs of a time in seconds and a running byte total, then reads back the
 * speed and the time left. Samples go in by rising time, and the answers stay empty until enough
 * time is covered. The texts shown for a time left and for a rate are checked at their rounding
 * limits.
 */
#include "engine/transfer_rate.h"

#include <gtest/gtest.h>

namespace harborline {
namespace {

TEST(TransferRateTest, GivesNoRateUntilTheSamplesSpanASecond) {
    TransferRate rate;
    EXPECT_EQ(rate.bytesPerSecond(), std::nullopt);
    rate.add(0.0, 0);
    rate.add(0.5, 500);
    EXPECT_EQ(rate.bytesPerSecond(), std::nullopt);
    EXPECT_EQ(rate.secondsLeft(10000), std::nullopt);
    rate.add(1.0, 1000);
    EXPECT_DOUBLE_EQ(*rate.bytesPerSecond(), 1000.0);
    // The argument is the total of the whole run, not the rest: (5000 - 1000) / 1000 = 4 s. A
    // total already passed gives 0, not a negative time.
    EXPECT_DOUBLE_EQ(*rate.secondsLeft(5000), 4.0);
    EXPECT_DOUBLE_EQ(*rate.secondsLeft(500), 0.0);
}

// Fast small files first, then a slow drive: after the window has passed, only the slow part
// counts.
TEST(TransferRateTest, FollowsTheLastSecondsOnly) {
    TransferRate rate(10.0);
    rate.add(0.0, 0);
    rate.add(2.0, 2'000'000);  // 1 MB/s
    for (int second = 3; second <= 30; ++second) {
        rate.add(second, 2'000'000 + (second - 2) * 100'000);  // then 100 KB/s
    }
    // At second 30 the ten-second window holds 1'000'000 bytes. An average over the whole run
    // would give 160'000 instead.
    EXPECT_NEAR(*rate.bytesPerSecond(), 100'000.0, 1.0);
    EXPECT_NEAR(*rate.secondsLeft(2'000'000 + 28 * 100'000 + 4'000'000), 40.0, 0.01);
}

TEST(TransferRateTest, StartsAfreshWhenTheCountGoesBackAndIgnoresEarlierSamples) {
    TransferRate rate;
    rate.add(0.0, 0);
    rate.add(2.0, 4000);
    rate.add(1.0, 9999);  // earlier than the newest: ignored
    EXPECT_DOUBLE_EQ(*rate.bytesPerSecond(), 2000.0);
    // A total below the last 4000 drops the old samples, and one sample alone gives no rate. The
    // next makes (210 - 10) / (5 - 3) = 100.
    rate.add(3.0, 10);  // a new run
    EXPECT_EQ(rate.bytesPerSecond(), std::nullopt);
    rate.add(5.0, 210);
    EXPECT_DOUBLE_EQ(*rate.bytesPerSecond(), 100.0);
    rate.reset();
    EXPECT_EQ(rate.bytesPerSecond(), std::nullopt);
}

TEST(TransferRateTest, AStalledRunHasNoTimeLeft) {
    TransferRate rate;
    rate.add(0.0, 100);
    rate.add(3.0, 100);
    EXPECT_DOUBLE_EQ(*rate.bytesPerSecond(), 0.0);
    // Zero is a valid rate, but dividing by it gives no usable time.
    EXPECT_EQ(rate.secondsLeft(1000), std::nullopt);
}

TEST(TimeLeftTextTest, RoundsUpToWordsAPersonReads) {
    // Rounding goes up, so 36 reads as 40 and 56 already as a minute. From there whole minutes
    // count: 61 gives 2 min, 3601 gives 1 h 1 min.
    const std::pair<double, const char*> cases[] = {
        {-1, "less than 5 s left"},       {0, "less than 5 s left"},
        {4.9, "less than 5 s left"},      {5, "about 5 s left"},
        {36, "about 40 s left"},          {40, "about 40 s left"},
        {56, "about 1 min left"},         {59.9, "about 1 min left"},
        {61, "about 2 min left"},         {3599, "about 1 h left"},
        {3600, "about 1 h left"},         {3601, "about 1 h 1 min left"},
        {2 * 3600 + 300, "about 2 h 5 min left"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(timeLeftText(seconds), text) << seconds;
    }
    EXPECT_EQ(rateText(45'300'000.4), "45.3 MB/s");
}

}  // namespace
}  // namespace harborline
