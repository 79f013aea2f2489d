// The computer stays awake while a sync runs, as the setting asks: the locks are held from the
// run's start to its end; a sleep the user asks for stops the run, which releases them; waking up
// brings the sync back. The desktop's inhibitor and the engine are doubles; time is the manual
// queue's.
#include "app/keep_awake.h"

#include <gtest/gtest.h>

#include "app/app_model.h"
#include "tests/support/model_testbed.h"

namespace harborline::app {
namespace {

using namespace std::chrono_literals;
using testing::ModelTestbed;

class KeepAwakeTest : public ::testing::Test {
  protected:
    void startModel(bool keepAwake) {
        AppSettings settings = bed.settingsWithPairs({"Documents"});
        settings.keepAwake = keepAwake;
        bed.storeSettings(settings);
        bed.connectDrive();
        bed.engine.hold();
        model = bed.makeModel();
        model->start();
        ASSERT_TRUE(bed.runUntil([&] { return bed.engine.waitingCount() == 1; }));
    }

    ModelTestbed bed;
    std::shared_ptr<AppModel> model;
};

TEST_F(KeepAwakeTest, HeldFromTheRunsStartToItsEnd) {
    startModel(true);
    EXPECT_TRUE(bed.sleepInhibitor.held);
    EXPECT_EQ(bed.sleepInhibitor.reasons,
              std::vector<std::string>{std::string("Backing up to ") + ModelTestbed::kDriveName});
    bed.engine.release();
    ASSERT_TRUE(bed.runUntil([&] { return !model->hasSyncTask(); }));
    EXPECT_FALSE(bed.sleepInhibitor.held);
}

TEST_F(KeepAwakeTest, TheSettingTurnsItOff) {
    startModel(false);
    EXPECT_FALSE(bed.sleepInhibitor.held);
    EXPECT_TRUE(bed.sleepInhibitor.reasons.empty());
    bed.engine.release();
    ASSERT_TRUE(bed.runUntil([&] { return !model->hasSyncTask(); }));
}

TEST_F(KeepAwakeTest, ASleepStopsTheRunAndWakingUpSyncsAgain) {
    startModel(true);
    bed.sleepInhibitor.sleep();
    // The run stops at once (the engine double ends on its stop token) and lets go.
    ASSERT_TRUE(bed.runUntil([&] { return !model->hasSyncTask(); }));
    EXPECT_FALSE(bed.sleepInhibitor.held);
    const std::size_t runsBefore = bed.engine.runCount();

    bed.sleepInhibitor.wake();
    bed.queue.advance(10s);
    ASSERT_TRUE(bed.runUntil([&] { return bed.engine.waitingCount() == 1; }));
    EXPECT_EQ(bed.engine.runCount(), runsBefore + 1);
    EXPECT_TRUE(bed.sleepInhibitor.held);
    bed.engine.release();
    ASSERT_TRUE(bed.runUntil([&] { return !model->hasSyncTask(); }));
    EXPECT_FALSE(bed.sleepInhibitor.held);
}

// Works on the drive may overlap (a restore during a sync): the locks go with the last one.
TEST(KeepAwakeCountTest, TheLocksGoWithTheLastWorkThatEnds) {
    ModelTestbed bed;
    AppSettings settings = bed.settingsWithPairs({"Documents"});
    settings.keepAwake = true;
    bed.storeSettings(settings);
    ModelState state(bed.fileSystem, bed.settingsFolder(), bed.historyFolder());
    KeepAwake keepAwake(&bed.sleepInhibitor, state);
    int sleeps = 0;
    keepAwake.onSleep = [&] { ++sleeps; };
    keepAwake.workStarted("Backing up to Backup");
    keepAwake.workStarted("Restoring from Backup");
    keepAwake.workEnded();
    EXPECT_TRUE(bed.sleepInhibitor.held) << "the restore still runs";
    bed.sleepInhibitor.sleep();
    EXPECT_EQ(sleeps, 1);
    keepAwake.workEnded();
    EXPECT_FALSE(bed.sleepInhibitor.held);
    keepAwake.workEnded();  // one end too many takes nothing below none
    keepAwake.workStarted("Checking the backup on Backup");
    EXPECT_TRUE(bed.sleepInhibitor.held);
    keepAwake.workEnded();
    EXPECT_FALSE(bed.sleepInhibitor.held);
}

// Sleeping and waking with nothing running changes nothing.
TEST_F(KeepAwakeTest, NoRunNoStop) {
    startModel(true);
    bed.engine.release();
    ASSERT_TRUE(bed.runUntil([&] { return !model->hasSyncTask(); }));
    const std::size_t runs = bed.engine.runCount();
    bed.sleepInhibitor.sleep();
    bed.sleepInhibitor.wake();
    bed.queue.advance(60s);
    bed.queue.runUntilIdle();
    EXPECT_EQ(bed.engine.runCount(), runs);
    EXPECT_FALSE(model->hasSyncTask());
}

}  // namespace
}  // namespace harborline::app
