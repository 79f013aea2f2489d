/*
 * Checks that work runs on a thread of its own while its result is delivered by whoever runs the
 * queue. The tests start work, then turn the ManualQueue on their own thread until the result
 * arrives. Stopping is cooperative: a task handle, the caller's stop source or the destructor
 * requests it, and the work has to notice.
 */
#include "app/background_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/manual_queue.h"

namespace harborline::app {
namespace {

using testing::ManualQueue;

// Work that runs until it is asked to stop, then says how it ended.
std::string waitForStop(std::stop_token token, std::atomic<bool>& started) {
    // Set before the loop, so a test that has seen it knows the work is running.
    started = true;
    // Without a stop request this never ends, so each test using it must cause one.
    while (!token.stop_requested()) {
        std::this_thread::yield();
    }
    return "stopped";
}

class BackgroundWorkTest : public ::testing::Test {
protected:
    // Declared before the work that uses it, and so destroyed after it.
    ManualQueue queue;
    BackgroundWork work{queue};
};

TEST_F(BackgroundWorkTest, DeliversTheResultOnTheThreadThatRunsTheQueue) {
    std::optional<int> result;
    std::thread::id workedOn;
    std::thread::id deliveredOn;
    work.start(
        [&](std::stop_token) {
            workedOn = std::this_thread::get_id();
            return 42;
        },
        [&](int value) {
            deliveredOn = std::this_thread::get_id();
            result = value;
        });
    // The work still counts until its result is delivered, even if its thread has already returned
    // 42, because nothing has run the queue yet.
    EXPECT_EQ(work.runningCount(), 1u);

    ASSERT_TRUE(queue.runUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, 42);
    EXPECT_NE(workedOn, std::this_thread::get_id());
    EXPECT_EQ(deliveredOn, std::this_thread::get_id());
    EXPECT_EQ(work.runningCount(), 0u);
}

TEST_F(BackgroundWorkTest, WorkWithoutAResultAndMoveOnlyResultsAreDelivered) {
    bool plainDone = false;
    std::unique_ptr<std::string> moved;
    work.start([](std::stop_token) {}, [&] { plainDone = true; });
    work.start([](std::stop_token) { return std::make_unique<std::string>("bytes"); },
               [&](std::unique_ptr<std::string> value) { moved = std::move(value); });

    // Waits for both, since either may finish first.
    ASSERT_TRUE(queue.runUntil([&] { return plainDone && moved != nullptr; }));
    EXPECT_EQ(*moved, "bytes");
}

TEST_F(BackgroundWorkTest, CancellingTheTaskStopsTheWork) {
    std::atomic<bool> started = false;
    std::optional<std::string> result;
    BackgroundTask task = work.start([&](std::stop_token token) { return waitForStop(token, started); },
                                     [&](std::string value) { result = std::move(value); });
    EXPECT_FALSE(task.isCancelled());
    while (!started) std::this_thread::yield();

    task.cancel();
    EXPECT_TRUE(task.isCancelled());
    // Cancelling only asks the work to end; what it returns is still delivered.
    ASSERT_TRUE(queue.runUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, "stopped");
}

TEST_F(BackgroundWorkTest, AStopRequestedOnTheCallersSourceReachesTheWork) {
    std::stop_source runSource;
    std::atomic<bool> started = false;
    std::optional<std::string> result;
    BackgroundTask task =
        work.start(runSource, [&](std::stop_token token) { return waitForStop(token, started); },
                   [&](std::string value) { result = std::move(value); });
    while (!started) std::this_thread::yield();

    runSource.request_stop();
    ASSERT_TRUE(queue.runUntil([&] { return result.has_value(); }));
    // The handle shares its stop state with the caller's source, so it reports the stop although
    // cancel was not called on it.
    EXPECT_TRUE(task.isCancelled());
}

TEST_F(BackgroundWorkTest, AnEmptyHandleIsHarmless) {
    BackgroundTask none;
    EXPECT_TRUE(none.isEmpty());
    // Has no work to stop, and leaves the handle not cancelled.
    none.cancel();
    EXPECT_FALSE(none.isCancelled());
}

TEST(BackgroundWorkLifetimeTest, DestroyingStopsRunningWorkAndDropsItsResult) {
    // Outlives the inner scope, so that the delivery left behind can still be run.
    ManualQueue queue;
    std::atomic<bool> started = false;
    std::atomic<bool> workEnded = false;
    bool delivered = false;
    {
        BackgroundWork work(queue);
        work.start(
            [&](std::stop_token token) {
                std::string ending = waitForStop(token, started);
                workEnded = true;
                return ending;
            },
            [&](std::string) { delivered = true; });
        while (!started) std::this_thread::yield();
    }
    // The destructor has waited for the thread, which has posted its delivery by now.
    EXPECT_TRUE(workEnded);
    // The result was posted but not delivered. Running it now, with its owner gone, must not call
    // the callback.
    EXPECT_EQ(queue.pendingCount(), 1u);
    queue.runUntilIdle();
    EXPECT_FALSE(delivered);
}

}  // namespace
}  // namespace harborline::app
