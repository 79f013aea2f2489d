/*
 * Keeps tasks in a map sorted by due time and id, and runs them on the thread that drives the
 * queue. m_dueById gives cancel the due time it needs to rebuild a task's key, so both maps change
 * together under m_mutex. takeDue removes one task under the lock, and the loops run it unlocked,
 * so a task may itself post or cancel.
 */
#include "tests/support/manual_queue.h"

namespace harborline::testing {

void ManualQueue::post(Task task) {
    {
        std::lock_guard lock(m_mutex);
        enqueue(m_now, std::move(task));
    }
    // Wakes a runUntil that waits on another thread; the lock is already released, so the waiter
    // can take it at once.
    m_posted.notify_all();
}

ManualQueue::TaskId ManualQueue::postAfter(Clock::duration delay, Task task) {
    std::lock_guard lock(m_mutex);
    // A negative delay would sort the task before ones already due now.
    const Clock::duration wait = delay < Clock::duration::zero() ? Clock::duration::zero() : delay;
    return enqueue(m_now + wait, std::move(task));
}

void ManualQueue::cancel(TaskId id) {
    std::lock_guard lock(m_mutex);
    const auto found = m_dueById.find(id);
    // The task already ran or was cancelled, so there is nothing to do.
    if (found == m_dueById.end()) {
        return;
    }
    m_tasks.erase(Key{found->second, id});
    m_dueById.erase(found);
}

ManualQueue::Clock::time_point ManualQueue::now() const {
    std::lock_guard lock(m_mutex);
    return m_now;
}

std::size_t ManualQueue::runUntilIdle() {
    std::size_t ran = 0;
    while (auto task = takeDue(now())) {
        (*task)();
        ++ran;
    }
    return ran;
}

std::size_t ManualQueue::advance(Clock::duration duration) {
    // Fixed before any task runs. Advancing 5 s with a task due at 2 s that reposts itself 2 s
    // later runs it at 2 and 4; the one due at 6 stays pending.
    const Clock::time_point target = now() + duration;
    std::size_t ran = 0;
    while (auto task = takeDue(target)) {
        (*task)();
        ++ran;
    }
    std::lock_guard lock(m_mutex);
    // A task may have advanced the clock past the target itself; time must not go back.
    if (m_now < target) {
        m_now = target;
    }
    return ran;
}

bool ManualQueue::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        runUntilIdle();
        if (done()) {
            return true;
        }
        std::unique_lock lock(m_mutex);
        const bool somethingDue = m_posted.wait_until(lock, deadline, [this] {
            return !m_tasks.empty() && m_tasks.begin()->first.first <= m_now;
        });
        if (!somethingDue) {
            // runUntilIdle locks the same non-recursive mutex, so holding it here would deadlock.
            lock.unlock();
            runUntilIdle();
            return done();
        }
    }
}

std::size_t ManualQueue::pendingCount() const {
    std::lock_guard lock(m_mutex);
    return m_tasks.size();
}

std::optional<ManualQueue::Clock::duration> ManualQueue::timeUntilNextTask() const {
    std::lock_guard lock(m_mutex);
    if (m_tasks.empty()) {
        return std::nullopt;
    }
    const Clock::time_point due = m_tasks.begin()->first.first;
    return due <= m_now ? Clock::duration::zero() : due - m_now;
}

ManualQueue::TaskId ManualQueue::enqueue(Clock::time_point due, Task task) {
    // Ids only rise, so tasks with equal due times run in posting order.
    const TaskId id = m_nextId++;
    m_tasks.emplace(Key{due, id}, std::move(task));
    m_dueById.emplace(id, due);
    return id;
}

std::optional<ManualQueue::Task> ManualQueue::takeDue(Clock::time_point limit) {
    std::lock_guard lock(m_mutex);
    if (m_tasks.empty() || m_tasks.begin()->first.first > limit) {
        return std::nullopt;
    }
    auto first = m_tasks.begin();
    // An overdue task leaves the clock where it is.
    if (m_now < first->first.first) {
        m_now = first->first.first;
    }
    Task task = std::move(first->second);
    // Reads the id from the node, so it must come before the node is erased.
    m_dueById.erase(first->first.second);
    m_tasks.erase(first);
    return task;
}

}  // namespace harborline::testing
