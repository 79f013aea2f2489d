#include "engine/copy_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace harborline {
namespace {

// Stands in for the run: counts what is prepared and discarded, and checks each preparation
// against what the run has performed at that moment.
struct Recorder {
    std::mutex mutex;
    // A multiset, so that preparing the same action twice shows up as an extra element.
    std::multiset<std::size_t> prepared;
    std::multiset<std::string> discarded;
    std::atomic<std::size_t> performed{0};
    std::vector<std::string> violations;
    std::size_t window = 0;
    // How many actions must have been performed before a copy may be prepared; plan() fills it.
    std::map<std::size_t, std::size_t> after;  // by action
    std::set<std::size_t> failing;

    CopyAhead::Prepare prepare() {
        return [this](std::size_t action) -> Result<PreparedCopy> {
            // The run raises this count before it tells CopyAhead, so the value read here is never
            // behind what CopyAhead acted on.
            const std::size_t done = performed.load();
            const std::lock_guard lock(mutex);
            prepared.insert(action);
            // With after at 10, the copy may start once actions 0 to 9 are done.
            if (done < after[action]) {
                violations.push_back("action " + std::to_string(action) + " before its archives");
            }
            // The window counts from the next action to perform: with 0 done and a window of 5,
            // actions 0 to 4 are allowed and 5 is a violation.
            if (action >= done + window) {
                violations.push_back("action " + std::to_string(action) + " beyond the window");
            }
            if (failing.contains(action)) {
                // The error carries the action's number as its path, so the test can tell whose
                // failure it was given.
                return fail(errorFromErrno(EIO, "Could not copy", std::to_string(action)));
            }
            PreparedCopy copy;
            copy.temporary = "temp-" + std::to_string(action);
            return copy;
        };
    }
    CopyAhead::Discard discard() {
        return [this](const PreparedCopy& copy) {
            const std::lock_guard lock(mutex);
            discarded.insert(copy.temporary);
        };
    }
};

// 2^62 bytes, far above any sum these tests reach, so the byte budget never holds a copy back.
constexpr std::int64_t kNoBudget = std::int64_t{1} << 62;

// A plan of `count` actions where every third is not a copy (an archive at index 9: the copies
// after it wait for it).
std::vector<CopyAhead::Copy> plan(std::size_t count, Recorder& recorder) {
    std::vector<CopyAhead::Copy> copies;
    for (std::size_t i = 0; i < count; ++i) {
        // Indexes 0, 3, 6 and so on are left out, so a count of 60 gives 40 copies.
        if (i % 3 == 0) {
            continue;
        }
        const std::size_t after = i > 9 ? 10 : 0;
        copies.push_back({i, after, 0});
        // The recorder gets the same limit as the plan, so it can check the order independently.
        recorder.after[i] = after;
    }
    return copies;
}

TEST(CopyAheadTest, EachCopyIsPreparedOnceAndTakenInOrderWithinItsLimits) {
    // With 0 threads there is no one to work ahead, and take() has to prepare each copy itself.
    // The expectations are the same for all three.
    for (const unsigned threads : {0U, 1U, 4U}) {
        SCOPED_TRACE(threads);
        Recorder recorder;
        recorder.window = 5;
        recorder.failing = {13};
        const auto copies = plan(60, recorder);
        {
            CopyAhead ahead(copies, threads, recorder.window, kNoBudget, recorder.prepare(),
                            recorder.discard(), {});
            for (std::size_t action = 0; action < 60; ++action) {
                if (action % 3 != 0) {
                    const auto copy = ahead.take(action);
                    // A failed preparation comes out when its own action is taken, and the copies
                    // after it go on as usual.
                    if (action == 13) {
                        ASSERT_FALSE(copy);
                        EXPECT_EQ(copy.error().path, "13");
                    } else {
                        ASSERT_TRUE(copy);
                        EXPECT_EQ(copy->temporary, "temp-" + std::to_string(action));
                    }
                }
                // Set before the call below. In the other order, a thread released by that call
                // could still read the old count and record a false violation.
                recorder.performed = action + 1;
                ahead.performed(action + 1);
            }
        }
        EXPECT_EQ(recorder.prepared.size(), copies.size());
        // The total and the number of distinct actions both equal the number of copies, so each
        // was prepared exactly once.
        EXPECT_EQ(std::set<std::size_t>(recorder.prepared.begin(), recorder.prepared.end()).size(),
                  copies.size());
        EXPECT_EQ(recorder.violations, std::vector<std::string>{});
        EXPECT_TRUE(recorder.discarded.empty());
    }
}

TEST(CopyAheadTest, CopiesPreparedButNeverTakenComeBackOnFinishAndAreDiscardedAtTheEnd) {
    Recorder recorder;
    recorder.window = 8;
    recorder.failing = {4};
    const auto copies = plan(9, recorder);  // copies 1, 2, 4, 5, 7, 8
    std::size_t taken = 0;
    {
        CopyAhead ahead(copies, 3, recorder.window, kNoBudget, recorder.prepare(),
                        recorder.discard(), {});
        ASSERT_TRUE(ahead.take(1));
        ++taken;
        recorder.performed = 2;
        ahead.performed(2);
        // The run stops here, as a cancelled one does; give the threads time to run ahead.
        for (int i = 0; i < 1000; ++i) {
            {
                const std::lock_guard lock(recorder.mutex);
                if (recorder.prepared.size() == copies.size()) {
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // What the run ending early finds made ahead: every copy prepared, not taken and not
        // failed, in plan order; nothing is prepared after that.
        std::vector<std::size_t> ready;
        for (const auto& [action, copy] : ahead.finish()) {
            EXPECT_EQ(copy->temporary, "temp-" + std::to_string(action));
            ready.push_back(action);
        }
        std::vector<std::size_t> expectedReady;
        for (const std::size_t action : recorder.prepared) {
            if (action != 1 && action != 4) {
                expectedReady.push_back(action);
            }
        }
        EXPECT_EQ(ready, expectedReady);
        const std::lock_guard lock(recorder.mutex);
        EXPECT_EQ(recorder.prepared.size(), expectedReady.size() + 2);
    }
    // Every prepared copy that was not taken and did not fail is discarded, once.
    std::multiset<std::string> expected;
    for (const std::size_t action : recorder.prepared) {
        if (action != 1 && action != 4) {
            expected.insert("temp-" + std::to_string(action));
        }
    }
    EXPECT_EQ(recorder.discarded, expected);
    EXPECT_EQ(recorder.prepared.size(), copies.size()) << "the threads did not run ahead";
    EXPECT_EQ(taken, 1U);
}

TEST(CopyAheadTest, CopiesPendingHoldNoMoreThanTheByteBudgetButAlwaysOne) {
    // Copies of 40 bytes with a budget of 100: at most two prepared and not yet taken. One copy
    // larger than the budget still goes, alone.
    std::mutex mutex;
    std::size_t started = 0;
    std::atomic<std::size_t> taken{0};
    long mostPending = 0;
    std::vector<CopyAhead::Copy> copies;
    for (std::size_t i = 0; i < 40; ++i) {
        copies.push_back({i, 0, i == 20 ? 500 : 40});
    }
    const auto prepare = [&](std::size_t action) -> Result<PreparedCopy> {
        {
            const std::lock_guard lock(mutex);
            // Counts the copies started before this one and not yet taken. The arithmetic is
            // signed because taken may be ahead of started: 0 - 1 has to give -1, not wrap round
            // to a huge number.
            mostPending =
                std::max(mostPending, static_cast<long>(started) - static_cast<long>(taken.load()));
            ++started;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        PreparedCopy copy;
        copy.temporary = std::to_string(action);
        return copy;
    };
    {
        // The window of 1000 exceeds the 40 copies, so the budget of 100 is the limit that
        // applies: two copies make 80 bytes and a third would make 120.
        CopyAhead ahead(copies, 4, 1000, 100, prepare, [](const PreparedCopy&) {}, {});
        for (std::size_t action = 0; action < 40; ++action) {
            // Counted as taken before the call: the count may run early, never late.
            ++taken;
            const auto copy = ahead.take(action);
            ASSERT_TRUE(copy);
            EXPECT_EQ(copy->temporary, std::to_string(action));
            // Slower than one preparation, so the four threads get ahead of the run and press
            // against the budget.
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            ahead.performed(action + 1);
        }
    }
    EXPECT_LE(mostPending, 2);
    EXPECT_EQ(started, 40U);
}

TEST(CopyAheadTest, AStopKeepsTheThreadsFromStartingMore) {
    Recorder recorder;
    recorder.window = 100;
    std::stop_source stop;
    stop.request_stop();
    const auto copies = plan(30, recorder);
    {
        CopyAhead ahead(copies, 4, recorder.window, kNoBudget, recorder.prepare(),
                        recorder.discard(), stop.get_token());
        // Gives the threads time to start something they should not.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The run itself may still take one (it checks the stop before each action).
        ASSERT_TRUE(ahead.take(1));
    }
    // The only preparation is the one made for take(1).
    EXPECT_EQ(recorder.prepared, std::multiset<std::size_t>{1});
    EXPECT_TRUE(recorder.discarded.empty());
}

TEST(CopyAheadTest, CopiesClaimedButNotStartedAtAStopAreLeftToTheRun) {
    // One thread claims several copies at once; a stop while it prepares the first keeps it from
    // starting the others, and the run, still taking one, prepares that one itself.
    std::mutex mutex;
    std::condition_variable changed;
    bool firstStarted = false;
    bool release = false;
    std::vector<std::pair<std::size_t, std::thread::id>> prepared;
    const auto prepare = [&](std::size_t action) -> Result<PreparedCopy> {
        std::unique_lock lock(mutex);
        prepared.emplace_back(action, std::this_thread::get_id());
        if (action == 0) {
            firstStarted = true;
            changed.notify_all();
            // Waiting releases the mutex, so the test can set release while the worker is held
            // inside its first preparation.
            changed.wait(lock, [&] { return release; });
        }
        PreparedCopy copy;
        copy.temporary = std::to_string(action);
        return copy;
    };
    std::vector<CopyAhead::Copy> copies;
    for (std::size_t i = 0; i < 10; ++i) {
        copies.push_back({i, 0, 0});
    }
    std::stop_source stop;
    std::vector<std::string> discarded;
    {
        CopyAhead ahead(
            copies, 1, 100, kNoBudget, prepare,
            [&](const PreparedCopy& copy) { discarded.push_back(copy.temporary); },
            stop.get_token());
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return firstStarted; });
        }
        // The stop comes before the release. Otherwise the worker could finish action 0 and begin
        // action 1 before it saw the stop.
        stop.request_stop();
        {
            const std::lock_guard lock(mutex);
            release = true;
        }
        changed.notify_all();
        // A preparation already begun at the stop is still finished and handed over.
        ASSERT_TRUE(ahead.take(0));
        ahead.performed(1);
        const auto second = ahead.take(1);
        ASSERT_TRUE(second);
        EXPECT_EQ(second->temporary, "1");
    }
    ASSERT_EQ(prepared.size(), 2U);
    EXPECT_EQ(prepared[0].first, 0U);
    EXPECT_NE(prepared[0].second, std::this_thread::get_id());
    EXPECT_EQ(prepared[1].first, 1U);
    // The thread IDs tell who did the work: the worker prepared action 0, and take(1) prepared
    // action 1 on the calling thread.
    EXPECT_EQ(prepared[1].second, std::this_thread::get_id());
    EXPECT_TRUE(discarded.empty());
}

}  // namespace
}  // namespace harborline
