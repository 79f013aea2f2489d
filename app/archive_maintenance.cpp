/*
 * Prunes the archive in three stages: checks on the main thread, the deletion on a worker thread,
 * and the answer back on the main thread. Access to the backup folder is opened before the work
 * starts and closed in the delivery, so it spans the whole deletion. Each refusal calls `done` at
 * once, inside the call to `pruneNow`.
 */
#include "app/archive_maintenance.h"

#include <utility>

#include "engine/archive_usage.h"
#include "engine/byte_count.h"
#include "engine/timestamp.h"

namespace harborline::app {

ArchiveMaintenance::ArchiveMaintenance(ModelState& state, const AppServices& services,
                                       BackgroundWork& work)
    : m_state(state), m_services(services), m_work(work) {}

void ArchiveMaintenance::pruneNow(std::function<void(std::string)> done) {
    const AppSettings& settings = m_state.settings();
    if (!settings.drive || !m_state.mountedVolume()) {
        done("The backup drive is not connected.");
        return;
    }
    const auto opened = m_services.bookmarks.resolve(settings.drive->rootBookmark);
    if (!opened || !m_services.bookmarks.startAccess(opened->path)) {
        done("Can't open the backup folder. Choose it again in Settings.");
        return;
    }
    platform::Bookmarks& bookmarks = m_services.bookmarks;
    platform::FileSystem& fileSystem = m_services.fileSystem;
    // The worker gets copies of the path, retention, limit and time, all taken here, so a settings
    // change during the pruning does not affect it.
    m_work.start(
        [&fileSystem, root = opened->path, days = settings.retentionDays,
         limit = settings.archiveSizeLimitBytes, now = currentTimestamp()](std::stop_token) {
            return ArchiveUsage::prune(fileSystem, root, days, limit, now);
        },
        m_guard.wrap([&bookmarks, root = opened->path,
                      done = std::move(done)](Result<ArchiveUsage::Pruned> pruned) {
            // Comes before the result is examined, so a failed pruning gives up the access too.
            bookmarks.stopAccess(root);
            if (!pruned) {
                done(pruned.error().description);
            } else if (pruned->names.empty()) {
                done("Nothing to prune: every archive folder is within the retention and the "
                     "size limit.");
            } else {
                const std::size_t count = pruned->names.size();
                done("Freed " + byteCountText(pruned->bytesFreed) + " by removing " +
                     std::to_string(count) + (count == 1 ? " archive folder." : " archive folders."));
            }
        }));
}

}  // namespace harborline::app
