// The engine's entry point. `run` syncs one folder pair from start to end (checks, scans, plan,
// manifest refresh, actions, manifest save) and returns a report; it never fails as a whole.
// `preview` scans and plans only, writing nothing.
//
// The engine keeps nothing between calls: what a run keeps lives on the drive. Every change on
// the drive goes through a view confined to the destination root, so links planted on the drive
// cannot lead a write elsewhere. `run` and `preview` block the calling thread (a background
// thread in the application); the job's destination test is called on that thread. The progress
// handler is called on it at every step, and between steps from the threads writing a large file
// (one call at a time, figures never going back: see `ProgressReporter`). Cancellation is
// cooperative through the stop token: scans test it before every entry, the run before every
// action, and a copy between pieces of its file, so that a stop ends even the copy of a large
// file within about a second and leaves no part of it on the drive. One engine may serve several
// threads at once.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

#include "engine/sync_job.h"
#include "engine/sync_planner.h"
#include "engine/sync_report.h"
#include "platform/file_system.h"

namespace harborline {

class SyncEngine {
  public:
    using ProgressHandler = std::function<void(const SyncProgress&)>;
    // Waits `duration` on a monotonic clock; returns at once when `stopToken` is (or becomes)
    // triggered.
    using Sleeper = std::function<void(std::chrono::steady_clock::duration, std::stop_token)>;

    // How long the run waits after its first failure before it believes that the destination is
    // still there; later failures of the same run do not wait.
    static constexpr std::chrono::milliseconds kGraceWait{750};

    // `fileSystem` must outlive the engine. `threads`: how many threads scan a tree (as for
    // `DirectoryScanner`) and prepare copies ahead (see `CopyAhead`); 0 for one per core, at most
    // 8; 1 keeps a run on its own thread.
    explicit SyncEngine(platform::FileSystem& fileSystem, unsigned threads = 0);

    // Replaces the grace wait's sleeper (tests count waits instead of spending them).
    void setSleeper(Sleeper sleeper) { m_sleeper = std::move(sleeper); }

    // The plan a run would carry out now. Fails with `SyncError::invalidPairFolderName`, a scan's
    // error, or the cancellation error.
    Result<SyncPlan> preview(const SyncJob& job, std::stop_token stopToken = {}) const;

    SyncReport run(const SyncJob& job, const ProgressHandler& progress,
                   std::stop_token stopToken = {}) const;

  private:
    class Run;

    platform::FileSystem& m_fileSystem;
    unsigned m_threads;
    Sleeper m_sleeper;
};

// The sleeper the product uses: a condition-variable wait on the steady clock.
void sleepUnlessStopped(std::chrono::steady_clock::duration duration, std::stop_token stopToken);

}  // namespace harborline
