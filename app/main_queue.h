// The main thread's task queue, as the application core sees it. All `AppModel` state lives on
// the main thread; background work hands results back by posting here. The product runs it on
// Qt's event loop (ui/); tests use a manual queue with a virtual clock (tests/support).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace harborline::app {

class MainQueue {
public:
    using Task = std::function<void()>;
    using TaskId = std::uint64_t;
    using Clock = std::chrono::steady_clock;

    virtual ~MainQueue() = default;

    // Runs `task` on the main thread soon after the current task. Safe from any thread.
    virtual void post(Task task) = 0;
    // Runs `task` on the main thread once `delay` has passed on the monotonic clock. Main thread.
    virtual TaskId postAfter(Clock::duration delay, Task task) = 0;
    // Forgets a task posted with `postAfter` that has not run yet; unknown ids are ignored.
    virtual void cancel(TaskId id) = 0;
    // The monotonic clock's current time.
    virtual Clock::time_point now() const = 0;
};

}  // namespace harborline::app
