#include "app/background_work.h"

namespace harborline::app {

BackgroundWork::BackgroundWork(MainQueue& queue)
    : m_queue(queue), m_state(std::make_shared<State>()) {}

BackgroundWork::~BackgroundWork() {
    for (auto& [id, worker] : m_state->workers) {
        worker.source.request_stop();
    }
    // Destroying the map joins every thread before the state goes away.
    m_state->workers.clear();
}

std::size_t BackgroundWork::runningCount() const { return m_state->workers.size(); }

BackgroundTask BackgroundWork::launch(std::stop_source source, Job job) {
    const std::uint64_t id = m_state->nextId++;
    std::weak_ptr<State> weakState = m_state;
    MainQueue* queue = &m_queue;
    std::stop_token token = source.get_token();
    Worker& worker = m_state->workers[id];
    worker.source = source;
    // The delivery is posted from the worker and runs on the main thread, which is busy in this
    // call until the thread object is stored; so the delivery always finds its worker.
    worker.thread = std::jthread([job = std::move(job), token, weakState, queue, id]() mutable {
        MainQueue::Task delivery = job(token);
        queue->post([weakState, id, delivery = std::move(delivery)] {
            const auto state = weakState.lock();
            if (!state) {
                return;
            }
            const auto found = state->workers.find(id);
            if (found != state->workers.end()) {
                // The thread has posted this as its last act: joining it takes no time.
                found->second.thread.join();
                state->workers.erase(found);
            }
            delivery();
        });
    });
    return BackgroundTask(std::move(source));
}

}  // namespace harborline::app
