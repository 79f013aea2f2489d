// When a check of the backup runs by itself: what the last complete check found (per enabled
// pair, stopped checks passed over), the settings' line about it, and the monthly check on the
// manual queue's virtual clock, with the drive folder real and the sync engine a double.
#include "app/check_scheduler.h"

#include <gtest/gtest.h>

#include <chrono>

#include "app/app_model.h"
#include "tests/support/model_testbed.h"
#include "tests/support/pair_sync.h"
#include "tests/support/raw_files.h"
#include "tests/support/raw_tree.h"
#include "tests/support/temporary_folder.h"

namespace harborline::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeBookmarks;
using testing::ModelTestbed;

constexpr double kDay = 24 * 60 * 60;

HistoryEntry checkRow(const std::string& pair, SyncOutcome outcome, Timestamp finished,
                      CheckRecord record) {
    HistoryEntry entry{Uuid::random(), pair, SyncReport(finished - 10)};
    entry.report.finished = finished;
    entry.report.outcome = outcome;
    entry.activity = HistoryEntry::Activity::check;
    entry.check = record;
    return entry;
}

TEST(LastCheckTest, TheNewestCompleteCheckOfEachEnabledPairCounts) {
    const std::vector<HistoryEntry> history = {
        // newest first
        checkRow("Photos", SyncOutcome::cancelled, 900, {1, 0, 0, 0, 0, 0}),
        checkRow("Documents", SyncOutcome::completed, 800, {10, 1, 1, 0, 0, 2}),  // a repair
        checkRow("Photos", SyncOutcome::completedWithErrors, 700, {20, 2, 1, 0, 0, 0}),
        checkRow("Documents", SyncOutcome::completedWithErrors, 600, {10, 1, 1, 0, 0, 0}),
        checkRow("Music", SyncOutcome::completed, 950, {99, 0, 0, 0, 0, 0}),  // not enabled
        HistoryEntry{Uuid::random(), "Documents", SyncReport(990)},           // a sync
    };
    const std::vector<std::string> enabled = {"Documents", "Photos"};
    const auto last = lastCheck(history, enabled);
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, (LastCheck{800, 30, 2, 1, {"Photos"}}));
    EXPECT_EQ(lastCheckText(last, "3 days ago"),
              "Last checked 3 days ago: 3 of 30 copies damaged or missing.");

    const std::vector<std::string> documents = {"Documents"};
    EXPECT_EQ(lastCheckText(lastCheck(history, documents), "today"),
              "Last checked today: all 10 copies sound.");
    const std::vector<std::string> none = {"Videos"};
    EXPECT_FALSE(lastCheck(history, none));
    EXPECT_EQ(lastCheckText(std::nullopt, ""), "Never checked.");
}

TEST(LastCheckTest, TheMonthlyCheckIsDueAfterThirtyDaysOrWithoutAnyCheck) {
    const LastCheck last{1'000'000, 5, 0, 0, {}};
    EXPECT_TRUE(monthlyCheckDue(std::nullopt, 0));
    EXPECT_FALSE(monthlyCheckDue(last, 1'000'000 + 29 * kDay));
    EXPECT_TRUE(monthlyCheckDue(last, 1'000'000 + 30 * kDay));
}

class MonthlyCheckTest : public ::testing::Test {
  protected:
    // A model with the pair "docs" on a real folder, synced once by the real engine unless
    // `synced` is false (then the drive holds no record of it).
    void makeModel(bool checkMonthly, bool synced = true) {
        testing::makeRawFolder(source);
        testing::writeRawTree(source, {{"a.txt", testing::rawFile("alpha", 1'700'000'000)}});
        AppSettings settings = bed.settingsWithPairs({"docs"});
        settings.pairs[0].sourceBookmark = FakeBookmarks::dataFor(source);
        settings.checkMonthly = checkMonthly;
        bed.storeSettings(settings);
        if (synced) {
            testing::PairSync sync{source, bed.backupFolder(), "docs", settings.pairs[0].id};
            ASSERT_EQ(sync.run(bed.fileSystem).outcome, SyncOutcome::completed);
        }
        bed.connectDrive();
        model = bed.makeModel();
        model->start();
        settle();
    }

    // Runs the queue until the sync and any check have ended and nothing is due now.
    void settle() {
        ASSERT_TRUE(bed.runUntil([&] {
            const auto next = bed.queue.timeUntilNextTask();
            return !model->hasSyncTask() && !model->isChecking() &&
                   (!next || *next > std::chrono::steady_clock::duration::zero());
        }));
    }

    void passTime(std::chrono::hours hours) {
        bed.queue.advance(hours);
        settle();
    }

    std::size_t checks() const {
        return static_cast<std::size_t>(std::count_if(
            model->history().begin(), model->history().end(),
            [](const auto& e) { return e.activity == HistoryEntry::Activity::check; }));
    }

    ModelTestbed bed;
    testing::TemporaryFolder home;
    std::string source = home.path() + "/docs";
    std::shared_ptr<AppModel> model;
};

TEST_F(MonthlyCheckTest, RunsAfterTheSyncOnConnectionThenOnceAMonthQuietly) {
    makeModel(true);
    ASSERT_EQ(checks(), 1U);
    const HistoryEntry& first = model->history().front();
    EXPECT_EQ(first.activity, HistoryEntry::Activity::check);
    EXPECT_TRUE(first.automatic);
    EXPECT_EQ(first.report.outcome, SyncOutcome::completed);
    for (const auto& notification : bed.notifier.notifications) {
        EXPECT_EQ(notification.body.find("Backup checked"), std::string::npos)
            << "a sound monthly check says nothing";
    }

    passTime(24h * 29);
    EXPECT_EQ(checks(), 1U);
    passTime(24h * 2);
    EXPECT_EQ(checks(), 2U);
}

TEST_F(MonthlyCheckTest, NothingRunsWhenTheSettingIsOffOrWhilePaused) {
    makeModel(false);
    EXPECT_EQ(checks(), 0U);
    model->togglePause();
    AppSettings settings = model->settings();
    settings.checkMonthly = true;
    model->setSettings(settings);
    passTime(24h);
    EXPECT_EQ(checks(), 0U);
    EXPECT_FALSE(model->checkBackupNow()) << "paused";
    model->togglePause();  // resuming syncs first, then the check follows
    settle();
    EXPECT_EQ(checks(), 1U);
}

TEST_F(MonthlyCheckTest, ACheckThatCouldNotReadThePairIsTriedAgainADayLater) {
    makeModel(true, false);
    ASSERT_EQ(checks(), 1U);
    EXPECT_EQ(model->history().front().report.outcome, SyncOutcome::failed);
    EXPECT_EQ(bed.notifier.notifications.back().title, "Backup check failed");
    passTime(12h);
    EXPECT_EQ(checks(), 1U);
    passTime(13h);
    EXPECT_EQ(checks(), 2U);
}

}  // namespace
}  // namespace harborline::app
