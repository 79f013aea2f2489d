// A run's hold on its pair's folder on the drive. Two runs into one pair folder at once (the
// application and a shell, or two shells) would take each other's fresh copies for edits made on
// the drive and archive them, so every run locks its pair folder for its whole length: a lock
// file below the metadata folder, held with flock, which the system drops when the process ends
// however it ends.
//
// The lock file also records who the pair folder belongs to (the pair's identity and its source
// folder), so that another source given the same folder name is refused instead of archiving the
// owner's files at every run. The file is never replaced or removed: a lock on a file nobody
// finds any more would lock nothing. Earlier releases never read it.
//
// One run's thread uses its lock; `acquire` may be called from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "engine/sync_job.h"
#include "platform/file_system.h"

namespace harborline {

class PairLock {
  public:
    // Waits `duration` unless stopped (as `SyncEngine::Sleeper`).
    using Sleeper = std::function<void(std::chrono::steady_clock::duration, std::stop_token)>;

    // How often a run that waits for another one looks again.
    static constexpr std::chrono::milliseconds kRetryInterval{250};

    // The lock file of the pair folder `pairFolderName` below `destinationRoot`.
    static std::string lockPath(const std::string& destinationRoot,
                                std::string_view pairFolderName);

    // Takes the lock of the job's pair folder through `drive` (the run's confined view of the
    // destination root), writing nothing: when the lock file is not there yet (the pair's first
    // run under a release that locks), the lock is `pending` and `claim` creates and takes it.
    // When another run holds the lock: with `wait`, looks again every `kRetryInterval` (through
    // `sleeper`) until it is free or `stopToken` is triggered (then the cancellation error);
    // without, fails at once (busy) with a sentence naming the folder. A drive that cannot lock
    // gives a lock that is neither `held` nor `pending`: the run goes on as before, but may not
    // assume that it is alone.
    static Result<PairLock> acquire(platform::FileSystem& drive, const SyncJob& job, bool wait,
                                    const Sleeper& sleeper, std::stop_token stopToken);

    // Claims the pair folder for the job's pair, once the run is about to write: takes a pending
    // lock first (creating the metadata folder and the lock file, and waiting as `acquire`
    // does), then fails (alreadyExists) when the folder on the drive belongs to another pair (its
    // owner has another pair identity and another source folder), and otherwise records the
    // job's pair as the owner. A folder that is no longer on the drive belongs to nobody.
    Result<void> claim(platform::FileSystem& drive, const SyncJob& job, bool wait,
                       const Sleeper& sleeper, std::stop_token stopToken);

    // Whether this run holds the lock, and so knows that no other run is writing the folder.
    bool held() const { return m_lock != nullptr; }
    // Whether the lock is still to be taken by `claim`: nothing of the drive read before then
    // is known to be free of another run's writes.
    bool pending() const { return m_pending; }

  private:
    // Takes the lock, waiting or not; nothing when the drive cannot lock.
    static Result<std::unique_ptr<platform::FileLock>> take(platform::FileSystem& drive,
                                                            const SyncJob& job, bool createMissing,
                                                            bool wait, const Sleeper& sleeper,
                                                            std::stop_token stopToken);

    std::unique_ptr<platform::FileLock> m_lock;
    bool m_pending = false;
};

}  // namespace harborline
