// `FolderWatcher` tells the model that something changed somewhere below the source folders, so
// that a sync can follow without the user asking. It makes no difference what changed or where:
// the model gets one call of `onChange` per burst of changes, after `latency` seconds counted from
// the first change of the burst, and never a call for changes made before `watch`.
//
// The folders are watched through the platform's folder watching (platform/folder_tree_watch.h):
// one watch per folder below the watched folders, set up by a walk of the trees on the watch's
// own thread, so that `watch` returns at once however large the trees are and the main thread
// stays free to answer the user meanwhile. `onWatching` tells when the walk is over; a change made
// before then is seen only where the walk had already been. When the kernel refuses more watches,
// `onWatchLimitReached` is called once for that `watch`, and from then on the folders are also
// compared with their last state every `rescanInterval`, so that changes in the folders without a
// watch are noticed, later.
//
// Ownership and threads: the model owns the watcher. Construct, set the handlers, call `watch` and
// destroy on the main thread; the handlers run on the main thread, through the `MainQueue`. The
// next `watch` gives the old watch up, to stop on a thread of its own, and a report of an old set
// of folders that arrives after the new set is watched is dropped; the destructor waits until
// every watch has stopped.
// Requires: the queue and the folder watching outlive the watcher.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/main_queue.h"
#include "app/weak_guard.h"
#include "platform/folder_tree_watch.h"

namespace harborline::app {

struct FolderWatcherOptions {
    // How often the folders are compared with their last state once the watch limit was reached.
    MainQueue::Clock::duration rescanInterval = std::chrono::minutes(3);

    // Test hooks of the platform's watch (a low watch limit, a pause before each read); the
    // product leaves them empty.
    platform::FolderTreeWatchOptions platform;
};

class FolderWatcher {
  public:
    FolderWatcher(MainQueue& queue, platform::FolderWatching& folderWatching,
                  FolderWatcherOptions options = {});
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    // Called once per burst of changes below the watched folders, `latency` after its first one.
    std::function<void()> onChange = [] {};
    // Called once per `watch` when the kernel refused a watch because its limit is reached.
    std::function<void()> onWatchLimitReached = [] {};
    // Called once per `watch` when every folder that can be watched is.
    std::function<void()> onWatching = [] {};

    // Replaces what is watched by the folders `paths` and everything below them, reporting with
    // `latency` seconds of delay. An empty list only stops watching. Returns at once: the folders
    // are walked on the watch's thread (see `onWatching`). A folder that cannot be watched (gone,
    // unreadable) is left out without a report. The folders `excluded` (the backup folder, when a
    // source holds it) and everything below them are never watched, whatever path leads to them:
    // every write of a sync there would otherwise ask for the next sync.
    void watch(const std::vector<std::string>& paths, double latency,
               const std::vector<std::string>& excluded = {});

    // How often the kernel's event queue overflowed since the watcher was made (diagnostics).
    std::size_t overflowCount() const { return m_overflows->load(); }

  private:
    void stop();
    void receive(std::uint64_t generation, platform::FolderTreeSignal signal);
    void scheduleRescan();

    MainQueue& m_queue;
    platform::FolderWatching& m_folderWatching;
    FolderWatcherOptions m_options;
    std::shared_ptr<std::atomic<std::size_t>> m_overflows;
    // Set by the watch's thread when it posted a change, cleared by the main thread when it took
    // it: a busy tree costs one task on the main queue at a time, not one per event.
    std::shared_ptr<std::atomic<bool>> m_changePosted;
    std::unique_ptr<platform::FolderTreeWatch> m_stream;
    // Watches given up on by `watch`, stopping meanwhile; the destructor waits for them.
    std::vector<std::future<void>> m_retiring;
    std::uint64_t m_generation = 0;
    MainQueue::Clock::duration m_latency{};
    std::optional<MainQueue::TaskId> m_reportTimer;
    std::optional<MainQueue::TaskId> m_rescanTimer;
    bool m_limitReported = false;
    LifetimeGuard m_guard;  // last: what the reading thread posted dies with the watcher
};

}  // namespace harborline::app
