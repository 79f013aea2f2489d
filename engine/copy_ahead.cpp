#include "engine/copy_ahead.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace harborline {
namespace {

// The most copies a thread claims at once. A few: the run must not wait for the last copy of a
// batch while other threads stand idle.
constexpr std::size_t kBatch = 16;

}  // namespace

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
    stopThreads();
    for (auto& [index, prepared] : m_ready) {
        if (prepared) {
            m_discard(*prepared);
        }
    }
}

// No copy starts any more; the threads end once their copies under way are done.
void CopyAhead::stopThreads() {
    {
        const std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_claimable.notify_all();
    for (std::jthread& thread : m_threads) {
        if (thread.joinable()) {
            thread.join();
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

// Whether the run should wake an idle thread: a whole batch fits in the window, or the copies
// claimed ahead of the run are running out.
bool CopyAhead::worthWaking() const {
    if (m_idle == 0 || !mayClaim()) {
        return false;
    }
    const std::size_t last = std::min(m_next + kBatch, m_copies.size()) - 1;
    return m_copies[last].action < m_performed + m_window || m_next - m_taken < kBatch;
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
        const std::size_t first = m_next;
        do {
            m_pendingBytes += m_copies[m_next].bytes;
            ++m_next;
        } while (m_next - first < kBatch && mayClaim());
        const std::size_t end = m_next;
        if (m_idle > 0 && mayClaim()) {
            m_claimable.notify_one();
        }
        for (std::size_t index = first; index < end; ++index) {
            if (index > first && (m_stop.stop_requested() || m_closing)) {
                for (; index < end; ++index) {
                    m_handedBack.insert(index);
                    m_pendingBytes -= m_copies[index].bytes;
                }
                if (m_awaited != kNobody) {
                    m_finished.notify_one();
                }
                break;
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
    m_finished.wait(lock, [&] { return m_ready.contains(index) || m_handedBack.contains(index); });
    m_awaited = kNobody;
    if (m_handedBack.erase(index) > 0) {
        lock.unlock();
        return m_prepare(action);
    }
    auto found = m_ready.find(index);
    Result<PreparedCopy> prepared = std::move(found->second);
    m_ready.erase(found);
    m_pendingBytes -= m_copies[index].bytes;
    if (worthWaking()) {
        m_claimable.notify_one();
    }
    return prepared;
}

std::vector<std::pair<std::size_t, const PreparedCopy*>> CopyAhead::finish() {
    stopThreads();
    std::vector<std::pair<std::size_t, const PreparedCopy*>> ready;
    for (const auto& [index, prepared] : m_ready) {
        if (prepared) {
            ready.emplace_back(m_copies[index].action, &*prepared);
        }
    }
    return ready;
}

void CopyAhead::performed(std::size_t count) {
    bool wake = false;
    {
        const std::lock_guard lock(m_mutex);
        m_performed = count;
        wake = worthWaking();
    }
    if (wake) {
        m_claimable.notify_one();
    }
}

}  // namespace harborline
