// Hands a run's progress to its handler when several threads move it: the run's own thread as it
// starts each item, and the threads that write or read content, between the chunks of a large
// file. One call of the handler at a time, and the figures in successive calls never go back
// (items done, bytes done), so a reader may show each as it comes.
//
// Reports that only move bytes are skipped while another report is being made: the next one
// carries their bytes too, and no content thread ever waits for a slow handler. The steps a run
// takes in order are always reported. Thread-safe; the handler must outlive the reporter.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "engine/sync_report.h"

namespace harborline {

class ProgressReporter {
  public:
    using Handler = std::function<void(const SyncProgress&)>;

    // `total` items and `bytesTotal` content bytes are expected. An empty handler hears nothing.
    ProgressReporter(const Handler& handler, std::int64_t total, std::int64_t bytesTotal)
        : m_handler(handler), m_total(total), m_bytesTotal(bytesTotal) {}

    // `bytes` more content handled. With `report`, a report is made unless one is under way.
    void addBytes(std::int64_t bytes, bool report);
    // One more item done (any thread), `path` the one just finished, with `bytes` more content;
    // reported unless a report is under way.
    void itemDone(std::int64_t bytes, const std::string& path);
    // The run starts item `completed` (0-based) at `path`, with at least `bytesDone` bytes of
    // content done before it: always reported.
    void starting(std::int64_t completed, const std::string& path, std::int64_t bytesDone);
    // Everything is done (or the run ends here): reported with every item complete and no path.
    void end();

    std::int64_t bytesDone() const { return m_bytesDone.load(); }
    // Whether `starting` was called: a run whose helpers work ahead reports bytes only from then
    // on, so that its first report is its first step.
    bool hasStarted() const { return m_started.load(); }

  private:
    void report(bool always, std::optional<std::string> path, std::int64_t completed,
                std::int64_t bytes);

    const Handler& m_handler;
    const std::int64_t m_total;
    const std::int64_t m_bytesTotal;
    std::atomic<std::int64_t> m_bytesDone{0};
    std::atomic<std::int64_t> m_itemsDone{0};
    std::atomic<bool> m_started{false};
    std::mutex m_mutex;
    std::int64_t m_lastCompleted = 0;
    std::int64_t m_lastBytes = 0;
    std::optional<std::string> m_lastPath;
};

}  // namespace harborline
