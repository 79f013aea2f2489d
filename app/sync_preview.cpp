/*
 * Previews the pairs one after another against the connected drive, adding each plan or error to
 * the model as it arrives. `run` opens the backup folder and puts the shared state into a `Run`;
 * `previewNextPair` starts one background job, whose result handler calls it again for the next
 * pair. When no pair is left, `end` gives the folder access back and reports completion. The `Run`
 * is kept alive by the handler that holds it.
 */
#include "app/sync_preview.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/exclusion_matcher.h"
#include "engine/sync_job.h"
#include "engine/timestamp.h"

namespace harborline::app {

// One preview, from `run` to its `done`.
struct SyncPreview::Run {
    std::string backupFolder;
    // A copy, so a change of the settings during the preview doesn't shift `nextPair`. Exclusions
    // and open source folders are read afresh for each pair.
    std::vector<FolderPair> pairs;
    std::size_t nextPair = 0;
    std::function<void()> done;
};

SyncPreview::SyncPreview(ModelState& state, const AppServices& services,
                         const SourceAccess& sources, BackgroundWork& work)
    : m_state(state), m_services(services), m_sources(sources), m_work(work) {}

void SyncPreview::run(std::function<void()> done) {
    // Holds `done` by reference, so it serves only the early exits, before `done` is moved into
    // the `Run`.
    const auto finish = [&done] {
        if (done) {
            done();
        }
    };
    // Leaves before the previewing flag is set, so there is no flag to reset.
    if (!m_state.settings().drive || !m_state.mountedVolume()) {
        m_state.setPreview(
            {PreviewResult{Uuid::random(), "", std::nullopt, "The backup drive isn't connected."}});
        finish();
        return;
    }
    m_state.setPreviewing(true);
    m_state.setPreview({});
    Result<platform::ResolvedBookmark> opened =
        openBookmark(m_services.bookmarks, m_state.settings().drive->rootBookmark);
    // `openBookmark` failed, so no access was started and `end`, which would stop it, is bypassed.
    if (!opened) {
        m_state.setPreview(
            {PreviewResult{Uuid::random(), "", std::nullopt, "Can't open the backup folder."}});
        m_state.setPreviewing(false);
        finish();
        return;
    }
    // Fresh bookmark bytes are left for the next sync to store: a preview writes nothing.
    auto run = std::make_shared<Run>();
    run->backupFolder = opened->path;
    run->pairs = m_state.settings().pairs;
    run->done = std::move(done);
    // With no pair to start, this reaches `end` directly and `done` is called before `run`
    // returns.
    previewNextPair(run);
}

void SyncPreview::previewNextPair(const std::shared_ptr<Run>& run) {
    while (run->nextPair < run->pairs.size()) {
        // The index moves on before any check, so a skipped pair is not met again.
        const FolderPair pair = run->pairs[run->nextPair++];
        if (!pair.enabled) {
            continue;
        }
        const auto source = m_sources.folders().find(pair.id);
        if (source == m_sources.folders().end()) {
            m_state.addPreviewResult({pair.id, pair.destinationFolderName, std::nullopt,
                                      "Source folder is not accessible."});
            continue;
        }
        const SyncJob job(pair.id, source->second, run->backupFolder, pair.destinationFolderName,
                          ExclusionMatcher(m_state.settings().customExclusions, true), false,
                          currentTimestamp(), [] { return true; });
        // The job captures the engine and its own copy of `job`, not `this`; only the guarded
        // handler touches this object.
        SyncRunner& engine = m_services.engine;
        m_work.start(
            [&engine, job](std::stop_token) { return engine.preview(job); },
            m_guard.wrap([this, run, id = pair.id,
                          name = pair.destinationFolderName](Result<SyncPlan> plan) {
                if (plan) {
                    m_state.addPreviewResult({id, name, std::move(*plan), std::nullopt});
                } else {
                    m_state.addPreviewResult({id, name, std::nullopt, plan.error().description});
                }
                // Goes on after a failed pair too: one error doesn't end the preview.
                previewNextPair(run);
            }));
        // Leaves the loop with one job running; its handler resumes from `nextPair`.
        return;
    }
    end(run);
}

void SyncPreview::end(const std::shared_ptr<Run>& run) {
    m_services.bookmarks.stopAccess(run->backupFolder);
    // Cleared before `done`, so the callback sees the preview as over.
    m_state.setPreviewing(false);
    if (run->done) {
        run->done();
    }
}

}  // namespace harborline::app
