/*
 * Checks a task queue that the test drives by hand: posted work is held until the test calls
 * runUntilIdle, advance or runUntil. The queue keeps its own clock, which starts at an arbitrary
 * now and moves when advance is called, so the first four tests need no real waiting. The last two
 * post from other threads, where runUntil repeats its condition until it holds or a timeout
 * passes. Each test builds its own queue, so no state carries over between them.
 */
#include "tests/support/manual_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace harborline::testing {
namespace {

using namespace std::chrono_literals;
using Clock = app::MainQueue::Clock;

TEST(ManualQueueTest, PostedTasksRunInOrderOnlyWhenTheQueueRuns) {
    ManualQueue queue;
    std::vector<std::string> log;
    queue.post([&] {
        log.push_back("a");
        // Posted while "a" runs, so it lines up behind "b", which was already waiting. The same
        // runUntilIdle call still picks it up, hence a count of 3 although two tasks were pending.
        queue.post([&] { log.push_back("c"); });
    });
    queue.post([&] { log.push_back("b"); });
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(queue.pendingCount(), 2u);

    EXPECT_EQ(queue.runUntilIdle(), 3u);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(queue.pendingCount(), 0u);
}

TEST(ManualQueueTest, DelayedTasksRunInTimeOrderWithTheClockAtTheirDueTime) {
    struct Delayed {
        Clock::duration delay;
        std::string name;
    };
    const std::vector<Delayed> delayed = {
        {3s, "three"}, {1s, "one"}, {2s, "two-first"}, {2s, "two-second"}, {0s, "zero"},
        {-5s, "negative"}};
    ManualQueue queue;
    const Clock::time_point start = queue.now();
    std::vector<std::pair<std::string, Clock::duration>> ran;
    for (const auto& item : delayed) {
        // Each task owns a copy of its name. The queue, ran and start are captured by reference
        // and must outlive the run.
        queue.postAfter(item.delay, [&, name = item.name] {
            ran.emplace_back(name, queue.now() - start);
        });
    }

    // Runs what is due without moving the clock. A negative delay counts as due now, so "negative"
    // follows "zero" in posting order, both at 0s.
    queue.runUntilIdle();
    EXPECT_EQ(ran, (std::vector<std::pair<std::string, Clock::duration>>{{"zero", 0s},
                                                                         {"negative", 0s}}));

    EXPECT_EQ(queue.advance(1500ms), 1u);
    EXPECT_EQ(queue.now() - start, 1500ms);
    // From 1.5s the clock goes to 11.5s, yet the tasks see 2s, 2s and 3s: during each task the
    // clock stands at its due time, not at the end of the advance.
    EXPECT_EQ(queue.advance(10s), 3u);
    EXPECT_EQ(queue.now() - start, 11500ms);
    EXPECT_EQ(ran, (std::vector<std::pair<std::string, Clock::duration>>{
                       {"zero", 0s},
                       {"negative", 0s},
                       {"one", 1s},
                       {"two-first", 2s},
                       {"two-second", 2s},
                       {"three", 3s}}));
}

TEST(ManualQueueTest, AdvanceRunsTasksThatFallDueOnTheWayIncludingNewOnes) {
    ManualQueue queue;
    const Clock::time_point start = queue.now();
    std::vector<Clock::duration> firedAt;
    // A task that re-arms itself every second, as a periodic timer would.
    std::function<void()> tick = [&] {
        firedAt.push_back(queue.now() - start);
        queue.postAfter(1s, tick);
    };
    queue.postAfter(1s, tick);

    EXPECT_EQ(queue.advance(3s), 3u);
    EXPECT_EQ(firedAt, (std::vector<Clock::duration>{1s, 2s, 3s}));
    // The run at 3s re-armed the task for 4s, so one second remains. Advancing 999ms stops just
    // short of it.
    EXPECT_EQ(queue.timeUntilNextTask(), std::optional<Clock::duration>(1s));
    EXPECT_EQ(queue.advance(999ms), 0u);
    EXPECT_EQ(queue.timeUntilNextTask(), std::optional<Clock::duration>(1ms));
}

TEST(ManualQueueTest, CancelledTasksNeverRunAndUnknownIdsAreIgnored) {
    ManualQueue queue;
    std::vector<std::string> log;
    const auto kept = queue.postAfter(1s, [&] { log.push_back("kept"); });
    const auto dropped = queue.postAfter(1s, [&] { log.push_back("dropped"); });
    queue.cancel(dropped);
    queue.cancel(dropped);
    queue.cancel(987654);
    EXPECT_EQ(queue.pendingCount(), 1u);

    queue.advance(1s);
    queue.cancel(kept);  // already ran: nothing to forget
    EXPECT_EQ(log, std::vector<std::string>{"kept"});
    EXPECT_FALSE(queue.timeUntilNextTask().has_value());
}

TEST(ManualQueueTest, PostsFromOtherThreadsArriveInEachThreadsOrder) {
    constexpr int kThreads = 4;
    constexpr int kPostsEach = 250;
    ManualQueue queue;
    std::vector<std::vector<int>> seen(kThreads);
    {
        // The threads join when this block ends, so all 1000 posts are in the queue before
        // runUntil starts.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kPostsEach; ++i) {
                    queue.post([&seen, t, i] { seen[static_cast<std::size_t>(t)].push_back(i); });
                }
            });
        }
    }
    std::size_t total = 0;
    ASSERT_TRUE(queue.runUntil([&] {
        // The condition may be evaluated repeatedly, so the sum restarts from zero.
        total = 0;
        for (const auto& s : seen) total += s.size();
        return total == kThreads * kPostsEach;
    }));
    for (const auto& s : seen) {
        ASSERT_EQ(s.size(), static_cast<std::size_t>(kPostsEach));
        for (int i = 0; i < kPostsEach; ++i) {
            EXPECT_EQ(s[static_cast<std::size_t>(i)], i);
        }
    }
}

TEST(ManualQueueTest, RunUntilWaitsForAPostFromAnotherThreadAndGivesUpAfterTheTimeout) {
    ManualQueue queue;
    bool arrived = false;
    std::jthread poster([&] {
        std::this_thread::sleep_for(20ms);
        queue.post([&] { arrived = true; });
    });
    EXPECT_TRUE(queue.runUntil([&] { return arrived; }));

    EXPECT_FALSE(queue.runUntil([] { return false; }, 10ms));
}

}  // namespace
}  // namespace harborline::testing
