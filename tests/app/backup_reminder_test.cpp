#include "app/backup_reminder.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/desktop_doubles.h"

namespace harborline::app {
namespace {

constexpr Timestamp kNow = 1'750'000'000.0;
constexpr double kDay = 86'400.0;

struct ReminderCase {
    const char* name;
    ReminderFacts facts;
    std::optional<std::string> text;
};

ReminderFacts facts(std::optional<Timestamp> last, bool connected = false,
                    std::int64_t days = 7) {
    return ReminderFacts{days, true, last, "HarborDrive", connected};
}

class ReminderTextTest : public ::testing::TestWithParam<ReminderCase> {};

TEST_P(ReminderTextTest, SaysHowOldTheLastCompleteBackupIsOnceItIsOverdue) {
    EXPECT_EQ(reminderText(GetParam().facts, kNow), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReminderTextTest,
    ::testing::Values(
        ReminderCase{"Recent", facts(kNow - 2 * kDay), std::nullopt},
        ReminderCase{"ExactlySevenDaysIsNotOlder", facts(kNow - 7 * kDay), std::nullopt},
        ReminderCase{"EightDays", facts(kNow - 8 * kDay - 60),
                     "Last complete backup 8 days ago. Connect HarborDrive to back up."},
        ReminderCase{"JustOverSevenDays", facts(kNow - 7 * kDay - 1),
                     "Last complete backup 7 days ago. Connect HarborDrive to back up."},
        ReminderCase{"OneDaySetting", facts(kNow - 1.5 * kDay, false, 1),
                     "Last complete backup 1 day ago. Connect HarborDrive to back up."},
        ReminderCase{"DriveConnectedNeedsNoConnecting", facts(kNow - 9 * kDay, true),
                     "Last complete backup 9 days ago."},
        ReminderCase{"NeverBackedUp", facts(std::nullopt),
                     "No complete backup yet. Connect HarborDrive to back up."},
        ReminderCase{"Off", facts(kNow - 90 * kDay, false, 0), std::nullopt},
        ReminderCase{"NotConfigured", ReminderFacts{7, false, std::nullopt, "HarborDrive", false},
                     std::nullopt}),
    [](const auto& param) { return std::string(param.param.name); });

HistoryEntry entry(std::string pair, SyncOutcome outcome, Timestamp finished,
                   HistoryEntry::Activity activity = HistoryEntry::Activity::sync) {
    SyncReport report(finished - 10);
    report.finished = finished;
    report.outcome = outcome;
    return HistoryEntry{Uuid::random(), std::move(pair), report, activity};
}

TEST(LastCompleteBackupTest, TheNewestCompletedSyncOfAnEnabledPair) {
    const std::vector<std::string> enabled = {"Documents", "Photos"};
    const std::vector<HistoryEntry> history = {
        entry("Documents", SyncOutcome::completedWithErrors, kNow - 1 * kDay),
        entry("Photos", SyncOutcome::completed, kNow - 2 * kDay, HistoryEntry::Activity::check),
        entry("Music", SyncOutcome::completed, kNow - 3 * kDay),  // not enabled
        entry("Photos", SyncOutcome::completed, kNow - 5 * kDay),
        entry("Documents", SyncOutcome::completed, kNow - 6 * kDay),
    };
    EXPECT_EQ(lastCompleteBackup(history, enabled), kNow - 5 * kDay);
    EXPECT_EQ(lastCompleteBackup(std::span(history).first(3), enabled), std::nullopt);
    EXPECT_EQ(lastCompleteBackup(history, std::vector<std::string>{}), std::nullopt);
}

// Days pass in no time: one notification a day while overdue, none once a sync completed, and
// at once when backups stop again.
TEST(BackupReminderTest, NotifiesOnceADayWhileOverdue) {
    testing::RecordingNotifier notifier;
    BackupReminder reminder(notifier);
    const Timestamp last = kNow - 8 * kDay;
    std::vector<Timestamp> notifiedAt;
    for (double hour = 0; hour < 72; hour += 1) {
        const Timestamp now = kNow + hour * 3600;
        const std::size_t before = notifier.notifications.size();
        EXPECT_TRUE(reminder.update(facts(last), now).has_value());
        if (notifier.notifications.size() > before) {
            notifiedAt.push_back(now);
        }
    }
    EXPECT_EQ(notifiedAt, (std::vector<Timestamp>{kNow, kNow + kDay, kNow + 2 * kDay}));
    EXPECT_EQ(notifier.notifications.front().title, "Time to back up");
    EXPECT_EQ(notifier.notifications.front().body,
              "Last complete backup 8 days ago. Connect HarborDrive to back up.");

    // A completed sync clears it.
    EXPECT_EQ(reminder.update(facts(kNow + 3 * kDay), kNow + 3 * kDay), std::nullopt);
    const std::size_t cleared = notifier.notifications.size();
    // Eight days later it is due again, and told at once.
    EXPECT_TRUE(reminder.update(facts(kNow + 3 * kDay), kNow + 11 * kDay + 1).has_value());
    EXPECT_EQ(notifier.notifications.size(), cleared + 1);
}

}  // namespace
}  // namespace harborline::app
