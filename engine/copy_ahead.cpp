#include "engine/copy_ahead.h"

#include <system_error>
#include <utility>

namespace harborline {

CopyAhead::CopyAhead(std::vector<Copy> copies, unsigned threads, std::size_t window,
                     std::int64_t byteBudget, Prepare prepare, Discard discard,
                     std::stop_token stop)
    : m_copies(std::move(copies)),
      m_window(window),
      m_byteBudget(byteBudget),
      m_prepare(std::move(prepare)),
      m_discard(std::move(discard)),
      m_stop(std::move(stop)) {
    for (unsigned i = 0; i < threads && m_copies.size() > 1; ++i) {
        try {
            m_threads.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            break;  // the threads that did start, or the run's own, do the work
        }
    }
}

CopyAhead::~CopyAhead() {
    {
        const std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_claimable.notify_all();
    for (std::jthread& thread : m_threads) {
        thread.join();
    }
    for (auto& [index, prepared] : m_ready) {
        if (prepared) {
            m_discard(*prepared);
        }
    }
}

bool CopyAhead::mayClaim() const {
    if (m_next >= m_copies.size() || m_stop.stop_requested()) {
        return false;
    }
    const Copy& copy = m_copies[m_next];
    const bool withinBudget = m_pendingBytes == 0 || m_pendingBytes + copy.bytes <= m_byteBudget;
    return m_performed >= copy.after && copy.action < m_performed + m_window && withinBudget;
}

// Threads are woken one at a time, and only when there is something to claim: a run of many
// small copies would otherwise spend more on wake-ups than on copying.
void CopyAhead::work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_claimable.wait(lock, [this] { return m_closing || mayClaim(); });
        --m_idle;
        if (m_closing) {
            return;
        }
        const std::size_t index = m_next++;
        m_pendingBytes += m_copies[index].bytes;
        if (m_idle > 0 && mayClaim()) {
            m_claimable.notify_one();
        }
        lock.unlock();
        Result<PreparedCopy> prepared = m_prepare(m_copies[index].action);
        lock.lock();
        m_ready.emplace(index, std::move(prepared));
        if (m_awaited == index) {
            m_finished.notify_one();
        }
    }
}

Result<PreparedCopy> CopyAhead::take(std::size_t action) {
    std::unique_lock lock(m_mutex);
    const std::size_t index = m_taken;
    if (index >= m_copies.size() || m_copies[index].action != action) {
        // Not a copy this object was given: prepared here, as without it.
        lock.unlock();
        return m_prepare(action);
    }
    ++m_taken;
    if (m_next == index) {
        ++m_next;
        lock.unlock();
        return m_prepare(action);
    }
    m_awaited = index;
    m_finished.wait(lock, [&] { return m_ready.contains(index); });
    m_awaited = kNobody;
    auto found = m_ready.find(index);
    Result<PreparedCopy> prepared = std::move(found->second);
    m_ready.erase(found);
    m_pendingBytes -= m_copies[index].bytes;
    if (m_idle > 0 && mayClaim()) {
        m_claimable.notify_one();
    }
    return prepared;
}

void CopyAhead::performed(std::size_t count) {
    bool wake = false;
    {
        const std::lock_guard lock(m_mutex);
        m_performed = count;
        wake = m_idle > 0 && mayClaim();
    }
    if (wake) {
        m_claimable.notify_one();
    }
}

}  // namespace harborline
