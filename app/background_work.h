// Work that must not block the main thread (a sync of one pair, a preview) runs on a worker thread
// of its own; its result comes back to the main thread through the `MainQueue`.
//
// `BackgroundWork` starts such tasks and owns their threads. Each task gets a `std::stop_token`
// and is expected to check it between steps; `BackgroundTask::cancel` (or the stop source the
// caller passed in) asks it to stop. When the work returns, its result is posted to the main
// queue and handed to the `deliver` callable there. Results of a `BackgroundWork` that has been
// destroyed are dropped: whoever owned it is gone too.
//
// Threads: construct, start tasks and destroy on the main thread only; the bookkeeping of running
// threads is touched only there, so it needs no lock. The work itself runs on its worker thread
// and must touch no main-thread state; `cancel` is safe from any thread.
// Requires: the `MainQueue` outlives the `BackgroundWork`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

#include "app/main_queue.h"

namespace harborline::app {

// A handle of one started task: a way to cancel it. Copies refer to the same task; an empty
// handle refers to none, and cancelling it does nothing.
class BackgroundTask {
public:
    BackgroundTask() = default;
    explicit BackgroundTask(std::stop_source source) : m_source(std::move(source)) {}

    // Asks the work to stop; it notices at its next check of the token. Safe from any thread.
    void cancel() { m_source.request_stop(); }
    bool isCancelled() const { return m_source.stop_requested(); }
    bool isEmpty() const { return !m_source.stop_possible(); }
    std::stop_source stopSource() const { return m_source; }

private:
    std::stop_source m_source{std::nostopstate};
};

class BackgroundWork {
public:
    explicit BackgroundWork(MainQueue& queue);
    // Asks every task that is still running to stop and waits for its thread to end; results not
    // delivered by then are dropped. Work that ignores its token keeps the caller waiting.
    ~BackgroundWork();
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    // Runs `work(std::stop_token)` on a new worker thread; once it returns, `deliver(result)`
    // (or `deliver()` for work that returns nothing) runs on the main thread.
    template <typename Work, typename Deliver>
    BackgroundTask start(Work work, Deliver deliver) {
        return start(std::stop_source(), std::move(work), std::move(deliver));
    }

    // The same, with the work watching `source`: whoever owns the source (for example the sync
    // run that awaits this work) cancels the work by requesting a stop on it.
    template <typename Work, typename Deliver>
    BackgroundTask start(std::stop_source source, Work work, Deliver deliver) {
        // Shared so that move-only callables and results fit into std::function.
        auto sharedWork = std::make_shared<Work>(std::move(work));
        auto sharedDeliver = std::make_shared<Deliver>(std::move(deliver));
        Job job = [sharedWork, sharedDeliver](std::stop_token token) -> MainQueue::Task {
            using Output = std::invoke_result_t<Work&, std::stop_token>;
            if constexpr (std::is_void_v<Output>) {
                (*sharedWork)(token);
                return [sharedDeliver] { (*sharedDeliver)(); };
            } else {
                auto output = std::make_shared<Output>((*sharedWork)(token));
                return [sharedDeliver, output] { (*sharedDeliver)(std::move(*output)); };
            }
        };
        return launch(std::move(source), std::move(job));
    }

    // Tasks started whose result has not been delivered yet.
    std::size_t runningCount() const;

private:
    // Runs on the worker thread and returns what to run on the main thread afterwards.
    using Job = std::function<MainQueue::Task(std::stop_token)>;

    struct Worker {
        std::stop_source source;
        std::jthread thread;
    };
    struct State {
        std::uint64_t nextId = 1;
        std::map<std::uint64_t, Worker> workers;
    };

    BackgroundTask launch(std::stop_source source, Job job);

    MainQueue& m_queue;
    std::shared_ptr<State> m_state;
};

}  // namespace harborline::app
