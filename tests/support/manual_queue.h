// A main queue for tests: tasks run only when the test says so, and time is a virtual monotonic
// clock that moves only through `advance`. A test of a 5-second quiet period therefore advances the
// clock by 5 seconds instead of sleeping.
//
// Every task, posted or delayed, is due at a point of the virtual clock (a posted task at the time
// it was posted) and tasks run in the order of (due time, order of posting): posted tasks run in
// the order they were posted, delayed ones in time order. `post` is safe from any thread, so the
// results of background work arrive here and run on the test's thread when it runs the queue;
// everything else, and running the queue, belongs to the test's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "app/main_queue.h"

namespace harborline::testing {

class ManualQueue final : public app::MainQueue {
public:
    ManualQueue() = default;
    ManualQueue(const ManualQueue&) = delete;
    ManualQueue& operator=(const ManualQueue&) = delete;

    void post(Task task) override;
    TaskId postAfter(Clock::duration delay, Task task) override;
    void cancel(TaskId id) override;
    Clock::time_point now() const override;

    // Runs every task that is due now, including the ones that running tasks post, until none is
    // due. The clock does not move. Returns how many tasks ran.
    std::size_t runUntilIdle();

    // Moves the clock forward by `duration`. Each task that falls due on the way runs with the
    // clock set to its due time, in order, together with whatever it makes due; the clock ends at
    // the old time plus `duration`. Returns how many tasks ran.
    std::size_t advance(Clock::duration duration);

    // For results of worker threads: runs due tasks and, while `done()` is false, waits in real
    // time for tasks posted from other threads, until `done()` holds or `timeout` has passed
    // without it. The virtual clock does not move. Returns `done()`.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Tasks posted or delayed that have not run and were not cancelled.
    std::size_t pendingCount() const;
    // How long until the earliest pending task is due (zero when one is due now); nothing when
    // no task is pending.
    std::optional<Clock::duration> timeUntilNextTask() const;

private:
    using Key = std::pair<Clock::time_point, TaskId>;

    TaskId enqueue(Clock::time_point due, Task task);
    // Takes the earliest task due at or before `limit`, moving the clock up to its due time.
    std::optional<Task> takeDue(Clock::time_point limit);

    mutable std::mutex m_mutex;
    std::condition_variable m_posted;
    Clock::time_point m_now{};
    TaskId m_nextId = 1;
    std::map<Key, Task> m_tasks;
    std::unordered_map<TaskId, Clock::time_point> m_dueById;
};

}  // namespace harborline::testing
