// When syncs run, tested on the scheduler and the run alone, without the model around them: a
// stopped run keeps the pending request for the next run that ends normally, and losing the
// drive drops everything that was waiting. The engine is a scripted double; time is the manual
// queue's. (The rules of one pending reason, the quiet period and pausing are tested through the
// model in app_model_sync_test.cpp.)
#include "app/sync_scheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "app/background_work.h"
#include "app/model_state.h"
#include "app/source_access.h"
#include "app/sync_run.h"
#include "tests/support/model_testbed.h"

namespace harborline::app {
namespace {

using namespace std::chrono_literals;
using testing::ModelTestbed;

// The units a sync needs, over the testbed's doubles, with the drive chosen, connected and
// mounted and one pair whose source is open.
class SyncSchedulerTest : public ::testing::Test {
  protected:
    SyncSchedulerTest() {
        bed.connectDrive();
        sources.storeSettings(bed.settingsWithPairs({"Documents"}));
        state.setMountedVolume(bed.driveRoot());
    }
    ~SyncSchedulerTest() override { work.reset(); }

    void waitUntilARunWaits() {
        ASSERT_TRUE(bed.runUntil([&] { return bed.engine.waitingCount() == 1; }));
    }
    void finishSyncs() {
        ASSERT_TRUE(bed.runUntil([&] { return !scheduler.hasSyncTask(); }));
    }

    ModelTestbed bed;
    AppServices services = bed.services();
    ModelState state{bed.fileSystem, bed.settingsFolder(), bed.historyFolder()};
    std::unique_ptr<BackgroundWork> work = std::make_unique<BackgroundWork>(bed.queue);
    SourceAccess sources{state, services};
    SyncRun run{state, services, sources, *work};
    SyncScheduler scheduler{state, bed.queue, run};
};

TEST_F(SyncSchedulerTest, AStoppedRunKeepsThePendingRequestForTheNextNormalEnd) {
    bed.engine.hold();
    scheduler.requestSync(SyncReason::connected);
    waitUntilARunWaits();
    scheduler.requestSync(SyncReason::manual);
    ASSERT_EQ(scheduler.pendingReason(), SyncReason::manual);

    scheduler.stopRun();
    finishSyncs();
    EXPECT_EQ(bed.engine.stoppedCount(), 1u);
    EXPECT_EQ(scheduler.pendingReason(), SyncReason::manual);
    EXPECT_EQ(bed.engine.runCount(), 1u);

    // The next run ends normally and serves the request that waited: two more runs.
    bed.engine.release();
    scheduler.requestSync(SyncReason::sourceChanged);
    EXPECT_EQ(scheduler.pendingReason(), SyncReason::manual);
    finishSyncs();
    EXPECT_EQ(bed.engine.runCount(), 3u);
    EXPECT_EQ(scheduler.pendingReason(), std::nullopt);
    // The stopped run changed nothing, so only the two that ended normally left entries.
    EXPECT_EQ(state.history().size(), 2u);
}

TEST_F(SyncSchedulerTest, LosingTheDriveDropsTheQuietPeriodThePendingRequestAndTheRun) {
    bed.engine.hold();
    scheduler.requestSync(SyncReason::connected);
    waitUntilARunWaits();
    scheduler.requestSync(SyncReason::manual);
    scheduler.sourcesChanged();
    ASSERT_EQ(bed.queue.pendingCount(), 1u);

    bed.disconnectDrive();
    state.setMountedVolume(std::nullopt);
    scheduler.driveLost();
    EXPECT_EQ(scheduler.pendingReason(), std::nullopt);
    EXPECT_EQ(bed.queue.pendingCount(), 0u);
    finishSyncs();
    EXPECT_EQ(bed.engine.stoppedCount(), 1u);
    EXPECT_EQ(state.status(), SyncStatus::driveAbsent());

    bed.engine.release();
    bed.queue.advance(1min);
    EXPECT_FALSE(scheduler.hasSyncTask());
    EXPECT_EQ(bed.engine.runCount(), 1u);
}

}  // namespace
}  // namespace harborline::app
