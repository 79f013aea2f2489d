/*
 * Forwards each run and preview to a single `SyncEngine` built on the given file system, and hands
 * its result back unchanged.
 */
#include "app/engine_sync_runner.h"

namespace harborline::app {

EngineSyncRunner::EngineSyncRunner(platform::FileSystem& fileSystem) : m_engine(fileSystem) {}

SyncReport EngineSyncRunner::run(const SyncJob& job, const ProgressHandler& progress,
                                 std::stop_token stopToken) {
    return m_engine.run(job, progress, std::move(stopToken));
}

Result<SyncPlan> EngineSyncRunner::preview(const SyncJob& job) { return m_engine.preview(job); }

}  // namespace harborline::app
