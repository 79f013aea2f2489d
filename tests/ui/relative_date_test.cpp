#include "ui/relative_date.h"

#include <gtest/gtest.h>

namespace harborline::ui {
namespace {

constexpr double kMinute = 60;
constexpr double kHour = 60 * kMinute;
constexpr double kDay = 24 * kHour;

// 2026-03-11 14:30:00 UTC, a Wednesday; the tests run in UTC.
constexpr Timestamp kNow = 1773239400;

struct PhraseCase {
    double offset;  // seconds from now to the date
    const char* phrase;
};

TEST(RelativeDateTest, LargestCalendarUnitWithNamedPhrases) {
    const PhraseCase cases[] = {
        {0, "just now"},
        {-0.4, "just now"},
        {-5, "5 seconds ago"},
        {-59.9, "59 seconds ago"},
        {-kMinute, "1 minute ago"},
        {-5 * kMinute - 20, "5 minutes ago"},
        {-kHour, "1 hour ago"},
        {-3 * kHour - 59 * kMinute, "3 hours ago"},
        // Late the evening before: hours, since not a whole day has passed.
        {-16 * kHour, "16 hours ago"},
        {-kDay, "yesterday"},
        {-2 * kDay - kHour, "2 days ago"},
        {-6 * kDay, "6 days ago"},
        {-7 * kDay, "last week"},
        {-15 * kDay, "2 weeks ago"},
        {-31 * kDay, "last month"},
        {-100 * kDay, "3 months ago"},
        {-366 * kDay, "last year"},
        {-3 * 366 * kDay, "3 years ago"},
        // A clock set back after the sync.
        {5 * kMinute, "in 5 minutes"},
        {kDay, "tomorrow"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.offset);
        EXPECT_EQ(relativeDatePhrase(kNow + item.offset, kNow, icu::Locale::getUS()), item.phrase);
    }
}

TEST(RelativeDateTest, FollowsTheLocale) {
    EXPECT_EQ(relativeDatePhrase(kNow - kDay, kNow, icu::Locale::getGerman()), "gestern");
    EXPECT_EQ(relativeDatePhrase(kNow - 5 * kMinute, kNow, icu::Locale::getGerman()),
              "vor 5 Minuten");
    EXPECT_EQ(relativeDatePhrase(kNow, kNow, icu::Locale::getGerman()), "jetzt");
    EXPECT_EQ(relativeDatePhrase(kNow, kNow, icu::Locale::getUK()), "just now");
    // The default locale is the process's (US English in these tests).
    EXPECT_EQ(relativeDatePhrase(kNow - 2 * kHour, kNow), "2 hours ago");
}

}  // namespace
}  // namespace harborline::ui
