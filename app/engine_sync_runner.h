// `EngineSyncRunner`: the `SyncRunner` the application uses, handing each job to the sync engine.
// The engine keeps nothing between calls, so one runner serves every run and preview of the
// process. Both calls block their (worker) thread; one runner may serve several threads at once.
// Requires: the file system outlives the runner.
#pragma once

#include <stop_token>

#include "app/desktop_services.h"
#include "engine/sync_engine.h"
#include "platform/file_system.h"

namespace harborline::app {

class EngineSyncRunner final : public SyncRunner {
  public:
    explicit EngineSyncRunner(platform::FileSystem& fileSystem);

    SyncReport run(const SyncJob& job, const ProgressHandler& progress,
                   std::stop_token stopToken) override;
    Result<SyncPlan> preview(const SyncJob& job) override;

  private:
    SyncEngine m_engine;
};

}  // namespace harborline::app
