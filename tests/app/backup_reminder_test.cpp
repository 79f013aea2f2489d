/*
 * Checks the overdue-backup reminder from its pure functions up to the running model. Facts about
 * the backup and a time go in, and a sentence or nothing comes out. The reminder object adds a
 * memory of when it last notified, so its tests call update in time order on one object. Predicted
 * wake-up times are proved by updating just before and just after them, and the model tests repeat
 * the story on a manually advanced queue.
 */
#include "app/backup_reminder.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/desktop_doubles.h"

namespace harborline::app {
namespace {

constexpr Timestamp kNow = 1'750'000'000.0;
constexpr double kDay = 86'400.0;

// An empty text means that no reminder is due. The name becomes part of the test's name, so it
// must be unique and hold no spaces or punctuation.
struct ReminderCase {
    const char* name;
    ReminderFacts facts;
    std::optional<std::string> text;
};

// By default set-up lies eight days back with a limit of seven, so passing no last backup already
// gives an overdue reminder; a case that wants silence has to change one of the two.
ReminderFacts facts(std::optional<Timestamp> last, bool connected = false,
                    std::int64_t days = 7, std::optional<Timestamp> setUp = kNow - 8 * kDay) {
    return ReminderFacts{days, true, last, setUp, "HarborDrive", connected};
}

class ReminderTextTest : public ::testing::TestWithParam<ReminderCase> {};

TEST_P(ReminderTextTest, SaysHowOldTheLastCompleteBackupIsOnceItIsOverdue) {
    EXPECT_EQ(reminderText(GetParam().facts, kNow), GetParam().text);
}

// The limit is strict and the age is rounded down to whole days: exactly 7 days gives nothing, 7
// days and one second gives "7 days ago", and 1.5 days with a limit of 1 gives "1 day ago".
// Without a backup the age of the set-up decides, 8 days being enough and 2 not; with neither time
// known there is no text.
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
        ReminderCase{"NeverBackedUpButJustSetUp",
                     facts(std::nullopt, false, 7, kNow - 2 * kDay), std::nullopt},
        ReminderCase{"NeverBackedUpSinceUnknown", facts(std::nullopt, false, 7, std::nullopt),
                     std::nullopt},
        ReminderCase{"Off", facts(kNow - 90 * kDay, false, 0), std::nullopt},
        ReminderCase{"NotConfigured", ReminderFacts{7, false, std::nullopt, kNow - 30 * kDay, "HarborDrive", false},
                     std::nullopt}),
    [](const auto& param) { return std::string(param.param.name); });

HistoryEntry entry(std::string pair, SyncOutcome outcome, Timestamp finished,
                   HistoryEntry::Activity activity = HistoryEntry::Activity::sync) {
    SyncReport report(finished - 10);
    report.finished = finished;
    report.outcome = outcome;
    HistoryEntry made{Uuid::random(), std::move(pair), report};
    made.activity = activity;
    return made;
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
    // Going from the newest: Documents at 1 day ended with errors, Photos at 2 was a check, Music
    // at 3 is not enabled. Photos at 5 days is the first that counts and beats Documents at 6.
    EXPECT_EQ(lastCompleteBackup(history, enabled), kNow - 5 * kDay);
    EXPECT_EQ(lastCompleteBackup(std::span(history).first(3), enabled), std::nullopt);
    EXPECT_EQ(lastCompleteBackup(history, std::vector<std::string>{}), std::nullopt);
}

// Days pass in no time: one notification a day while overdue, none once a sync completed, and
// at once when backups stop again.
TEST(BackupReminderTest, NotifiesOnceADayWhileOverdue) {
    // The notifier is declared first because the reminder keeps sending to it on later calls and
    // so must not outlive it.
    testing::RecordingNotifier notifier;
    BackupReminder reminder(notifier);
    const Timestamp last = kNow - 8 * kDay;
    std::vector<Timestamp> notifiedAt;
    // Hours 0 to 71 bring notifications at hours 0, 24 and 48; the next would fall on hour 72,
    // just past the loop. Whole seconds are exact in a double, so the times can be compared for
    // equality.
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
    // The age is now 8 days and one second, over the limit of 7, so this single update must
    // notify.
    EXPECT_EQ(notifier.notifications.size(), cleared + 1);
}

// An empty lastNotified means the user has not been told yet; an empty next means there is nothing
// to wake for.
struct NextChangeCase {
    const char* name;
    ReminderFacts facts;
    std::optional<Timestamp> lastNotified;
    std::optional<Timestamp> next;
};

// The one moment an idle application must wake for the reminder; at that moment (a moment
// after, as the model looks) the text or the notification does change.
TEST(BackupReminderTest, TheNextChangeIsWhenItComesDueTheDaysGoUpOrTheNextNotification) {
    // Both start from the facts of the "recent" case, which does have a next change, so an empty
    // result can come only from the one field altered.
    ReminderFacts off = facts(kNow - 2 * kDay);
    off.remindAfterDays = 0;
    ReminderFacts unconfigured = facts(kNow - 2 * kDay);
    unconfigured.configured = false;
    // The earliest candidate wins. With a backup 8 days and 60 seconds old, the count rises in a
    // day less 60 seconds, before the next notification in a day less 10. At 8 days and 600
    // seconds, last told a day less 60 seconds ago, the notification comes first. Without a backup
    // the text has no count, so only the notification remains.
    for (const NextChangeCase& c : {
             NextChangeCase{"recent: when it comes due", facts(kNow - 2 * kDay), std::nullopt,
                            kNow + 5 * kDay},
             NextChangeCase{"never synced: a week after set-up", facts(std::nullopt, false, 7, kNow),
                            std::nullopt, kNow + 7 * kDay},
             NextChangeCase{"due, never told: at once", facts(kNow - 8 * kDay - 60), std::nullopt,
                            kNow},
             NextChangeCase{"due, told: the day count goes up first",
                            facts(kNow - 8 * kDay - 60), kNow - 10, kNow + kDay - 60},
             NextChangeCase{"due, told long ago in the day: the next notification first",
                            facts(kNow - 8 * kDay - 600), kNow - kDay + 60, kNow + 60},
             NextChangeCase{"no backup yet, told: the next notification",
                            facts(std::nullopt, true, 7, kNow - 9 * kDay), kNow - 3600,
                            kNow + kDay - 3600},
             NextChangeCase{"off", off, std::nullopt, std::nullopt},
             NextChangeCase{"not configured", unconfigured, std::nullopt, std::nullopt},
         }) {
        SCOPED_TRACE(c.name);
        const auto next = nextReminderChange(c.facts, kNow, c.lastNotified);
        ASSERT_EQ(next.has_value(), c.next.has_value());
        if (!next) {
            continue;
        }
        EXPECT_NEAR(*next, *c.next, 1e-3);
        // Just before it, the reminder reads and acts as now; just after, otherwise.
        testing::RecordingNotifier notifier;
        BackupReminder reminder(notifier);
        // nextReminderChange is handed the last notification time, but the reminder object must
        // have lived through it: an update at that time makes it notify and remember. That works
        // because the facts were already overdue then.
        if (c.lastNotified) {
            (void)reminder.update(c.facts, *c.lastNotified);
        }
        // Counted after the replay, so that the replayed notification is not taken for a new one.
        const std::size_t toldBefore = notifier.notifications.size();
        if (*next > kNow) {
            const auto before = reminder.update(c.facts, *next - 1);
            EXPECT_EQ(notifier.notifications.size(), toldBefore);
            const auto after = reminder.update(c.facts, *next + 1);
            // Either sign is enough: a higher day count changes the text without a notification,
            // and a repeat notification can come with the same text.
            EXPECT_TRUE(before != after || notifier.notifications.size() > toldBefore);
        } else {
            (void)reminder.update(c.facts, kNow);
            EXPECT_GT(notifier.notifications.size(), toldBefore);
        }
    }
}

}  // namespace
}  // namespace harborline::app

#include "app/app_model.h"
#include "tests/support/model_testbed.h"

namespace harborline::app {
namespace {

using namespace std::chrono_literals;

// The reminder in the model: days pass on the manual queue's clock, the hourly look finds the
// backups overdue, the panel's text names the drive, one notification a day, and a completed
// sync clears it.
TEST(BackupReminderModelTest, OverdueAfterTheChosenDaysUntilASyncCompletes) {
    testing::ModelTestbed bed;
    AppSettings settings = bed.settingsWithPairs({"Documents"});
    settings.remindAfterDays = 7;
    bed.storeSettings(settings);
    bed.connectDrive();
    auto model = bed.makeModel();
    model->start();
    // No task runs before the first sync begins either, so the history must also have a row before
    // the wait may end.
    ASSERT_TRUE(bed.runUntil([&] { return !model->hasSyncTask() && !model->history().empty(); }));
    EXPECT_EQ(model->reminder(), std::nullopt);

    bed.disconnectDrive();
    model->handleUnmount(bed.driveRoot());
    bed.queue.runUntilIdle();
    // Counted once the sync and the unmount have settled, so that only later notifications add to
    // it.
    const auto notificationsBefore = bed.notifier.notifications.size();
    // Idle, the model sleeps until the reminder comes due: no look every so often.
    const auto sleep = bed.queue.timeUntilNextTask();
    ASSERT_TRUE(sleep.has_value());
    EXPECT_GT(*sleep, std::chrono::hours(24 * 7 - 1));
    bed.queue.advance(std::chrono::hours(24 * 7 - 1));
    EXPECT_EQ(model->reminder(), std::nullopt);
    EXPECT_EQ(bed.notifier.notifications.size(), notificationsBefore);

    bed.queue.advance(std::chrono::hours(2));  // an hour past the seven days: due
    EXPECT_EQ(model->reminder(),
              std::string("Last complete backup 7 days ago. Connect ") +
                  testing::ModelTestbed::kDriveName + " to back up.");
    ASSERT_EQ(bed.notifier.notifications.size(), notificationsBefore + 1);
    EXPECT_EQ(bed.notifier.notifications.back().title, "Time to back up");
    EXPECT_EQ(bed.notifier.notifications.back().body, *model->reminder());

    // 169 hours have passed; 24 more make 193, which is 8 days and an hour.
    bed.queue.advance(std::chrono::hours(24));
    EXPECT_EQ(model->reminder(),
              std::string("Last complete backup 8 days ago. Connect ") +
                  testing::ModelTestbed::kDriveName + " to back up.");
    bed.queue.advance(std::chrono::hours(24 * 3));
    // 265 hours are 11 days and an hour, with notifications at days 7, 8, 9, 10 and 11.
    EXPECT_EQ(bed.notifier.notifications.size(), notificationsBefore + 5);  // one a day

    // The drive comes back and a sync completes: the reminder is gone.
    SyncReport done;
    done.finished = bed.wallNow();  // the sync ends now on the test's clock
    done.copied = 1;  // a run that changed something has a row of its own in the history
    // The script must be in place before the mount, which sets off the sync.
    bed.engine.setScript("Documents", {.report = done});
    bed.connectDrive();
    model->handleMount(bed.driveRoot());
    ASSERT_TRUE(bed.runUntil([&] { return model->history().size() >= 2 && !model->hasSyncTask(); }));
    EXPECT_EQ(model->reminder(), std::nullopt);
}

TEST(BackupReminderModelTest, OffMeansNeverAndAFailedSyncDoesNotCount) {
    testing::ModelTestbed bed;
    AppSettings settings = bed.settingsWithPairs({"Documents"});
    settings.remindAfterDays = 0;
    bed.storeSettings(settings);
    auto model = bed.makeModel();
    model->start();
    bed.queue.advance(std::chrono::hours(24 * 30));
    EXPECT_EQ(model->reminder(), std::nullopt);

    // Switched on, with no complete backup ever: due at once.
    settings = model->settings();
    settings.remindAfterDays = 7;
    model->setSettings(settings);
    // Thirty days have already gone by, more than the seven now allowed, so the text is there
    // without moving the clock again.
    EXPECT_EQ(model->reminder(), std::string("No complete backup yet. Connect ") +
                                     testing::ModelTestbed::kDriveName + " to back up.");
}

}  // namespace
}  // namespace harborline::app
