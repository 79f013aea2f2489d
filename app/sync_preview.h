// `SyncPreview`: what a sync would do, without doing it. Plans every enabled pair on a worker
// thread, one after the other, and appends each pair's result (its plan, or why it could not be
// planned) to the state's `preview` as it comes; `isPreviewing` holds meanwhile. A preview writes
// nothing: not even a stale backup folder bookmark is stored again.
//
// Threads: main thread only; the planning runs on `BackgroundWork`'s threads.
// Requires: the state, the services, the sources and the work outlive this object.
#pragma once

#include <functional>
#include <memory>

#include "app/app_services.h"
#include "app/background_work.h"
#include "app/model_state.h"
#include "app/source_access.h"
#include "app/weak_guard.h"

namespace harborline::app {

class SyncPreview {
  public:
    SyncPreview(ModelState& state, const AppServices& services, const SourceAccess& sources,
                BackgroundWork& work);
    SyncPreview(const SyncPreview&) = delete;
    SyncPreview& operator=(const SyncPreview&) = delete;

    // Starts a preview; `done` runs on the main thread when every pair has a result (at once
    // when the preview cannot start, with one result saying why).
    void run(std::function<void()> done = {});

  private:
    struct Run;

    void previewNextPair(const std::shared_ptr<Run>& run);
    void end(const std::shared_ptr<Run>& run);

    ModelState& m_state;
    const AppServices& m_services;
    const SourceAccess& m_sources;
    BackgroundWork& m_work;
    LifetimeGuard m_guard;  // last: results delivered to the queue die with this object
};

}  // namespace harborline::app
