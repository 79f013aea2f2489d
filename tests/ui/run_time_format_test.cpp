/*
 * Compares the wording of start times and durations with literal strings, and checks how a POSIX
 * locale name becomes an ICU one. Start times are formatted with an explicit locale and time zone,
 * so the machine's own do not matter. A run's duration is taken from its report, as finish minus
 * start, and worded like a plain number of seconds.
 */
#include "ui/run_time_format.h"

#include <gtest/gtest.h>

namespace harborline::ui {
namespace {

// 2023-11-14 22:13:20 UTC.
constexpr Timestamp kEvening = 1'700'000'000;

TEST(RunTimeFormatTest, StartTimeHasDayMonthHourAndMinuteInTheLanguagesOrder) {
    struct Case {
        const char* locale;
        const char* zone;
        const char* expected;
    };
    // One instant serves all rows: 22:13 UTC is 23:13 in Berlin in winter, and 07:13 on the next
    // day in Tokyo, nine hours ahead.
    const std::vector<Case> cases = {
        // US English: 12-hour clock with the day period (ICU puts a narrow no-break space before
        // it).
        {"en_US", "UTC", "Nov 14, 10:13\u202fPM"},
        {"en_GB", "UTC", "14 Nov, 22:13"},
        {"de_DE", "UTC", "14. Nov., 22:13"},
        // The time zone moves the day as well as the hour.
        {"de_DE", "Europe/Berlin", "14. Nov., 23:13"},
        {"en_GB", "Asia/Tokyo", "15 Nov, 07:13"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunTimeFormat(c.locale, c.zone).startTime(kEvening), c.expected) << c.locale;
    }
}

TEST(RunTimeFormatTest, DurationLeavesOutUnitsOfZero) {
    const RunTimeFormat english("en_US", "UTC");
    struct Case {
        double seconds;
        const char* expected;
    };
    // Hours are the largest unit, so 30 hours do not become a day, and a minus sign stands once,
    // before the first unit.
    const std::vector<Case> cases = {
        {0, "0 sec"},
        {5, "5 sec"},
        {60, "1 min"},
        {65, "1 min, 5 sec"},
        {3600, "1 hr"},
        {3605, "1 hr, 5 sec"},
        {3 * 3600 + 25 * 60 + 9, "3 hr, 25 min, 9 sec"},
        {30 * 3600, "30 hr"},
        // The fraction of a second is hidden, rounded to the nearest second.
        {2.4, "2 sec"},
        {2.6, "3 sec"},
        {0.3, "0 sec"},
        {-65, "-1 min, 5 sec"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(english.duration(c.seconds), c.expected) << c.seconds;
    }
    EXPECT_EQ(RunTimeFormat("de_DE").duration(3605), "1 Std., 5 Sek.");
}

TEST(RunTimeFormatTest, RunDurationIsAQuestionMarkWithoutAFinishTime) {
    const RunTimeFormat english("en_US", "UTC");
    SyncReport report(kEvening);
    EXPECT_EQ(english.runDuration(report), "?");
    // 65.2 seconds round to 65.
    report.finished = kEvening + 65.2;
    EXPECT_EQ(english.runDuration(report), "1 min, 5 sec");
}

TEST(RunTimeFormatTest, IcuLocaleFromPosixLocaleName) {
    struct Case {
        const char* posix;
        const char* icu;
    };
    // The encoding after the dot and the modifier after the @ are dropped.
    const std::vector<Case> cases = {
        {"de_DE.UTF-8", "de_DE"}, {"de_DE.UTF-8@euro", "de_DE"}, {"sr_RS@latin", "sr_RS"},
        {"en_GB", "en_GB"},       {"C", "en_US_POSIX"},          {"C.UTF-8", "en_US_POSIX"},
        {"POSIX", "en_US_POSIX"}, {"", "en_US_POSIX"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(icuLocaleId(c.posix), c.icu) << c.posix;
    }
}

}  // namespace
}  // namespace harborline::ui
