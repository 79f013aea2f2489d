/*
 * Adds up bytes and finished items in atomics without a lock, then passes them to one shared
 * routine that calls the handler under the mutex. A total is raised before the lock is tried, so a
 * skipped report loses no count. The routine caps each figure at its total and keeps the highest
 * seen.
 */
#include "engine/progress_reporter.h"

#include <algorithm>

namespace harborline {

void ProgressReporter::addBytes(std::int64_t bytes, bool reportNow) {
    const std::int64_t done = m_bytesDone.fetch_add(bytes) + bytes;
    if (reportNow) {
        // Passing 0 items leaves the last count as it is, since report keeps the larger one.
        report(false, std::nullopt, 0, done);
    }
}

void ProgressReporter::itemDone(std::int64_t bytes, const std::string& path) {
    const std::int64_t done = m_bytesDone.fetch_add(bytes) + bytes;
    const std::int64_t items = m_itemsDone.fetch_add(1) + 1;
    report(false, path, items, done);
}

void ProgressReporter::starting(std::int64_t completed, const std::string& path,
                                std::int64_t bytesDone) {
    report(true, path, completed, std::max(bytesDone, m_bytesDone.load()));
    // Set after the report, so a thread that waits for hasStarted cannot get its own report in
    // first.
    m_started.store(true);
}

void ProgressReporter::end() {
    if (!m_handler) {
        return;
    }
    const std::scoped_lock lock(m_mutex);
    m_lastBytes = std::max(m_lastBytes, std::min(m_bytesDone.load(), m_bytesTotal));
    m_handler(SyncProgress{m_total, m_total, std::nullopt, m_lastBytes, m_bytesTotal});
}

void ProgressReporter::report(bool always, std::optional<std::string> path,
                              std::int64_t completed, std::int64_t bytes) {
    if (!m_handler) {
        return;
    }
    std::unique_lock lock(m_mutex, std::defer_lock);
    if (always) {
        lock.lock();
    } else if (!lock.try_lock()) {
        return;
    }
    m_lastCompleted = std::max(m_lastCompleted, std::min(completed, m_total));
    m_lastBytes = std::max(m_lastBytes, std::min(bytes, m_bytesTotal));
    if (path) {
        m_lastPath = std::move(path);
    }
    m_handler(SyncProgress{m_lastCompleted, m_total, m_lastPath, m_lastBytes, m_bytesTotal});
}

}  // namespace harborline
