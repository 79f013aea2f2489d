#include "app/folder_watcher.h"

#include <future>
#include <utility>

namespace harborline::app {

using platform::FolderTreeSignal;

FolderWatcher::FolderWatcher(MainQueue& queue, platform::FolderWatching& folderWatching,
                             FolderWatcherOptions options)
    : m_queue(queue),
      m_folderWatching(folderWatching),
      m_options(std::move(options)),
      m_overflows(std::make_shared<std::atomic<std::size_t>>(0)) {}

FolderWatcher::~FolderWatcher() {
    stop();
    m_retiring.clear();  // waits until every watch given up on has stopped posting
}

void FolderWatcher::stop() {
    if (m_stream) {
        // Stopping a watch joins its thread, which on a busy machine may wait a while for a
        // processor: that wait happens on a thread of its own, not on the main thread.
        m_retiring.push_back(std::async(
            std::launch::async, [stream = std::move(m_stream)]() mutable { stream.reset(); }));
    }
    std::erase_if(m_retiring, [](const std::future<void>& retiring) {
        return retiring.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    ++m_generation;  // what the old watch posted, or still posts, is dropped on arrival
    for (auto* timer : {&m_reportTimer, &m_rescanTimer}) {
        if (*timer) {
            m_queue.cancel(**timer);
            timer->reset();
        }
    }
    m_limitReported = false;
}

void FolderWatcher::watch(const std::vector<std::string>& paths, double latency,
                          const std::vector<std::string>& excluded) {
    stop();
    if (paths.empty()) {
        return;
    }
    m_latency = std::chrono::duration_cast<MainQueue::Clock::duration>(
        std::chrono::duration<double>(latency));
    const std::uint64_t generation = m_generation;
    // Each watch has a flag of its own, so that a change posted by the old one and never taken
    // cannot hold back the new one's.
    m_changePosted = std::make_shared<std::atomic<bool>>(false);
    auto deliver = m_guard.wrap(
        [this](std::uint64_t sent, FolderTreeSignal signal) { receive(sent, signal); });
    auto notify = [&queue = m_queue, generation, deliver, overflows = m_overflows,
                   changePosted = m_changePosted](FolderTreeSignal signal) {
        if (signal == FolderTreeSignal::overflowed) {
            ++*overflows;
            return;
        }
        if (signal == FolderTreeSignal::changed && changePosted->exchange(true)) {
            return;
        }
        queue.post([deliver, generation, signal]() mutable { deliver(generation, signal); });
    };
    platform::FolderTreeWatchOptions options = m_options.platform;
    options.excluded = excluded;
    auto stream = m_folderWatching.watchTrees(paths, std::move(options), std::move(notify));
    if (stream) {
        m_stream = std::move(*stream);
    }
}

void FolderWatcher::receive(std::uint64_t generation, FolderTreeSignal signal) {
    if (generation != m_generation || !m_stream) {
        return;
    }
    switch (signal) {
        case FolderTreeSignal::watching:
            onWatching();
            break;
        case FolderTreeSignal::changed:
            *m_changePosted = false;
            if (!m_reportTimer) {
                m_reportTimer = m_queue.postAfter(m_latency, m_guard.wrap([this] {
                    m_reportTimer.reset();
                    onChange();
                }));
            }
            break;
        case FolderTreeSignal::watchLimitReached:
            if (!m_limitReported) {
                m_limitReported = true;
                scheduleRescan();
                onWatchLimitReached();
            }
            break;
        case FolderTreeSignal::overflowed:
            break;  // counted on arrival
    }
}

void FolderWatcher::scheduleRescan() {
    m_rescanTimer = m_queue.postAfter(m_options.rescanInterval, m_guard.wrap([this] {
        m_rescanTimer.reset();
        if (m_stream) {
            m_stream->requestRescan();
            scheduleRescan();
        }
    }));
}

}  // namespace harborline::app
