// `FolderWatcher` tells the model that something changed somewhere below the source folders, so
// that a sync can follow without the user asking. It makes no difference what changed or where:
// the model gets one call of `onChange` per burst of changes, after `latency` seconds counted from
// the first change of the burst, and never a call for changes made before `watch`.
//
// Changes are seen through inotify with one watch per folder below the watched folders. A folder
// that appears is watched before it is listed, so nothing created inside it in between is missed.
// When the kernel's event queue overflows, every folder is walked again (new folders get their
// watches) and the overflow counts as a change. When the kernel refuses more watches (its
// per-user limit, fs.inotify.max_user_watches), `onWatchLimitReached` is called once for that
// `watch`, and from then on the folders are also compared with their last state every
// `rescanInterval`, so that changes in the folders without a watch are noticed, later.
//
// Ownership and threads: the model owns the watcher. Construct, set the handlers, call `watch` and
// destroy on the main thread; the handlers run on the main thread, through the `MainQueue`. Each
// `watch` runs a reading thread of its own, which the next `watch` (or the destructor) stops and
// joins before anything else happens, so a report of an old set of folders never arrives after
// the new set is watched.
// Requires: the queue outlives the watcher.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/main_queue.h"
#include "app/weak_guard.h"

namespace harborline::app {

struct FolderWatcherOptions {
    // How often the folders are compared with their last state once the watch limit was reached.
    MainQueue::Clock::duration rescanInterval = std::chrono::minutes(3);

    // Test hooks; the product leaves them empty.
    // A limit on the watches of one `watch`, below the kernel's, to reach it in a test.
    std::optional<std::size_t> watchLimit;
    // Runs on the reading thread each time before it reads the kernel's event queue; a test can
    // block in it to make the queue overflow.
    std::function<void()> beforeRead;
};

class FolderWatcher {
  public:
    explicit FolderWatcher(MainQueue& queue, FolderWatcherOptions options = {});
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    // Called once per burst of changes below the watched folders, `latency` after its first one.
    std::function<void()> onChange = [] {};
    // Called once per `watch` when the kernel refused a watch because its limit is reached.
    std::function<void()> onWatchLimitReached = [] {};

    // Replaces what is watched by the folders `paths` and everything below them, reporting with
    // `latency` seconds of delay. An empty list only stops watching. The folders are walked
    // before this returns. A folder that cannot be watched (gone, unreadable) is left out
    // without a report. The folders `excluded` (the backup folder, when a source holds it) and
    // everything below them are never watched, whatever path leads to them: every write of a
    // sync there would otherwise ask for the next sync.
    void watch(const std::vector<std::string>& paths, double latency,
               const std::vector<std::string>& excluded = {});

    // How often the kernel's event queue overflowed since the watcher was made (diagnostics).
    std::size_t overflowCount() const { return m_overflows->load(); }

  private:
    class Stream;
    enum class Signal { changed, watchLimitReached };

    void stop();
    void receive(std::uint64_t generation, Signal signal);
    void scheduleRescan();

    MainQueue& m_queue;
    FolderWatcherOptions m_options;
    std::shared_ptr<std::atomic<std::size_t>> m_overflows;
    std::unique_ptr<Stream> m_stream;
    std::uint64_t m_generation = 0;
    MainQueue::Clock::duration m_latency{};
    std::optional<MainQueue::TaskId> m_reportTimer;
    std::optional<MainQueue::TaskId> m_rescanTimer;
    bool m_limitReported = false;
    LifetimeGuard m_guard;  // last: what the reading thread posted dies with the watcher
};

}  // namespace harborline::app
