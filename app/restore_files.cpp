/*
 * Serves the restore window: it finds the backup folder, lists what can be restored, and runs one
 * restore at a time in the background. `openPair` must come first, since it sets the pair that
 * `start` restores from and loads its items. The ways to restore differ only in the target folder
 * and meet in `start`, which hands the copying to a background task; progress returns through the
 * main queue, and `finish` turns the result into a history entry, a notification and the text
 * shown. `m_restoring` marks the time between the two.
 */
#include "app/restore_files.h"

#include <chrono>
#include <utility>

#include "engine/archive_layout.h"
#include "engine/byte_count.h"
#include "engine/timestamp.h"

namespace harborline::app {
namespace {

// Progress reaches the window after the first item, every this many items after it, and the last.
constexpr std::int64_t kProgressStep = 32;
// ... and whenever this long passed since the last report it heard.
constexpr std::chrono::milliseconds kProgressInterval{1000};

const char* const kOpen = "\xE2\x80\x9C";
const char* const kClose = "\xE2\x80\x9D";

std::string quoted(const std::string& text) { return kOpen + text + kClose; }

// An empty path stands for the whole pair and has no last component to show, so the pair's name is
// used.
std::string itemName(const std::string& pair, const RelativePath& path) {
    return path.empty() ? pair : std::string(path.name());
}

}  // namespace

RestoreFiles::RestoreFiles(ModelState& state, const AppServices& services,
                           const SourceAccess& sources, BackgroundWork& work)
    : m_state(state), m_services(services), m_sources(sources), m_work(work) {}

// Nothing is cached: the drive setting, the mounted volume and the bookmark are consulted on each
// call, so a disconnected drive is noticed by the next caller.
std::optional<std::string> RestoreFiles::backupFolder() const {
    if (!m_state.settings().drive || !m_state.mountedVolume()) {
        return std::nullopt;
    }
    auto opened = openBookmark(m_services.bookmarks, m_state.settings().drive->rootBookmark);
    if (!opened) {
        return std::nullopt;
    }
    // Access is counted and always granted here; the path is all the window needs.
    m_services.bookmarks.stopAccess(opened->path);
    return opened->path;
}

// An empty text means that restoring is possible; `openPair` shows the other texts as its load
// error.
std::string RestoreFiles::unavailableText() const {
    const auto& drive = m_state.settings().drive;
    if (!drive) {
        return "Choose a backup drive in Settings to restore files from it.";
    }
    if (!backupFolder()) {
        return "Connect the backup drive " + quoted(drive->volumeName) + " to restore files.";
    }
    return {};
}

std::vector<std::string> RestoreFiles::pairs() const {
    const auto folder = backupFolder();
    if (!folder) {
        return {};
    }
    // A failed listing looks like an empty one here; the reason is not passed on.
    return VersionCatalog::pairs(m_services.fileSystem, *folder).valueOr(std::vector<std::string>{});
}

std::vector<std::string> RestoreFiles::stamps() const {
    const auto folder = backupFolder();
    if (!folder) {
        return {};
    }
    return VersionCatalog::stamps(m_services.fileSystem, *folder).valueOr(std::vector<std::string>{});
}

void RestoreFiles::openPair(const std::string& pair) {
    m_pair = pair;
    m_items.clear();
    m_loadError.clear();
    // Numbers each opening so that late results can be told apart: if pair A took 5 and pair B
    // then took 6, A's result arrives with 5 and is ignored. It is raised before the folder check,
    // so a failed opening also outdates the read before it.
    const int generation = ++m_loadGeneration;
    const auto folder = backupFolder();
    if (!folder) {
        // A read for the previous pair may still be running, and its outdated result returns
        // without clearing this flag, so it is cleared here.
        m_loading = false;
        m_loadError = unavailableText();
        onChange();
        return;
    }
    m_loading = true;
    onChange();
    platform::FileSystem& fileSystem = m_services.fileSystem;
    // The task gets its own copies of the root and the pair name, because `m_pair` may change
    // while it reads.
    m_work.start(
        [&fileSystem, root = *folder, pair](std::stop_token stopToken) {
            return VersionCatalog::read(fileSystem, root, pair, {}, stopToken);
        },
        m_guard.wrap([this, generation](Result<std::vector<VersionedItem>> items) {
            if (generation != m_loadGeneration) {
                return;  // another pair was opened meanwhile
            }
            m_loading = false;
            if (items) {
                m_items = std::move(*items);
            } else {
                m_loadError = items.error().description;
            }
            onChange();
        }));
}

// Gives the folder that held the item in the pair's source. With the source at /data/work,
// "docs/a.txt" gives /data/work/docs and "a.txt" gives /data/work itself.
std::optional<std::string> RestoreFiles::placeOf(const RelativePath& path) const {
    for (const FolderPair& pair : m_state.settings().pairs) {
        if (pair.destinationFolderName != m_pair) {
            continue;
        }
        const auto source = m_sources.folders().find(pair.id);
        // The pair is configured but its source folder is not among the open ones, so there is no
        // path to restore to.
        if (source == m_sources.folders().end()) {
            return std::nullopt;
        }
        const RelativePath parent = path.parent();
        return parent.empty() ? source->second : source->second + "/" + parent.spelling();
    }
    return std::nullopt;
}

bool RestoreFiles::restoreInPlace(const RelativePath& path, const RestorePoint& point) {
    const auto place = placeOf(path);
    // A whole pair, the empty path, is refused here and can only go to a chosen folder. This is
    // the one route that passes true for `createFolder`, as the item's old parent may be gone from
    // the source.
    return place && !path.empty() && start(path, point, *place, true);
}

bool RestoreFiles::restoreToChosenFolder(const RelativePath& path, const RestorePoint& point) {
    // Asked before the dialog opens, so that nobody picks a folder in vain; `start` checks again
    // afterwards.
    if (isRestoring()) {
        return false;
    }
    Dialogs::FolderRequest request;
    request.prompt = "Restore";
    request.message = "Choose the folder to restore " + quoted(itemName(m_pair, path)) + " into.";
    request.canCreateDirectories = true;
    const auto chosen = m_services.dialogs.chooseFolders(request);
    if (!chosen || chosen->empty()) {
        return false;
    }
    return restoreTo(path, point, chosen->front());
}

bool RestoreFiles::restoreTo(const RelativePath& path, const RestorePoint& point,
                             const std::string& folder) {
    return start(path, point, folder, false);
}

// Returns false without a message when a restore is running, the drive is unavailable or no pair
// is open; a busy drive also sets the result text. True means only that the task began, and the
// outcome arrives in `finish`.
bool RestoreFiles::start(const RelativePath& path, const RestorePoint& point,
                         const std::string& folder, bool createFolder) {
    const auto root = backupFolder();
    if (isRestoring() || !root || m_pair.empty()) {
        return false;
    }
    if (driveBusy()) {
        m_resultText = "The backup is being checked; restore once the check has ended.";
        onChange();
        return false;
    }
    // Holds copies of everything the task needs, so opening another pair during the restore does
    // not redirect it.
    RestoreRequest request{*root, m_pair, path, point, folder, createFolder};
    m_progress.reset();
    platform::FileSystem& fileSystem = m_services.fileSystem;
    MainQueue& queue = m_services.queue;
    // Progress comes back through the queue; the guard drops it once this object is gone.
    // The panel shows it as it shows a sync's, the rate taken on the main queue's clock.
    m_state.setWork(m_workProgress.begin(DriveWork::Kind::restoring, itemName(m_pair, path)));
    auto report = m_guard.wrap([this](RestoreProgress progress) {
        // A report may still wait in the queue when `finish` has run; without this test it would
        // bring the cleared progress display back.
        if (m_restoring) {
            const auto now =
                std::chrono::duration<double>(m_services.queue.now().time_since_epoch()).count();
            m_state.setWork(m_workProgress.update(
                now, SyncProgress{progress.itemsDone, progress.itemsTotal,
                                  progress.current.spelling(), progress.bytesDone,
                                  progress.bytesTotal}));
            m_progress = std::move(progress);
            onChange();
        }
    });
    BackgroundTask task = m_work.start(
        [&fileSystem, &queue, request, report](std::stop_token stopToken) mutable {
            RestoreService service(fileSystem);
            return service.restore(
                request,
                [&queue, &report, lastPost = std::chrono::steady_clock::time_point()](
                    const RestoreProgress& progress) mutable {
                    // A folder of many small files would flood the queue with one task each;
                    // a few large ones still move the panel once a second.
                    const auto now = std::chrono::steady_clock::now();
                    // With 100 items, the counts 1, 33, 65, 97 and 100 are posted at once; a count
                    // such as 40 passes only when a second has gone by since the last post.
                    if (progress.itemsDone % kProgressStep != 1 &&
                        progress.itemsDone != progress.itemsTotal &&
                        now - lastPost < kProgressInterval) {
                        return;
                    }
                    // Set only when a report is posted, so skipped ones do not push the next timed
                    // report further away.
                    lastPost = now;
                    // The queued task carries copies, since it runs after this callback has
                    // returned and its `progress` reference may no longer be valid.
                    queue.post([report, progress]() mutable { report(progress); });
                },
                stopToken);
        },
        m_guard.wrap([this](Result<RestoreResult> result) { finish(result); }));
    // `finish` dereferences this, so the completion must not run before this assignment, that is,
    // not from inside `m_work.start`.
    m_restoring = Running{m_pair, path, task};
    m_resultText.clear();
    onStarted();
    onChange();
    return true;
}

// Only requests the stop. `m_restoring` stays set until the task has returned and `finish` runs,
// and a new restore is refused until then.
void RestoreFiles::cancel() {
    if (m_restoring) {
        m_restoring->task.cancel();
    }
}

void RestoreFiles::finish(const Result<RestoreResult>& result) {
    // Copied because the reset below destroys the original, while the pair and path are still
    // needed for the texts and the history entry.
    const Running running = *m_restoring;
    // Cleared ahead of the notification and callbacks below, so that these already find no restore
    // running.
    m_restoring.reset();
    m_progress.reset();
    m_state.setWork(std::nullopt);
    const std::string name = quoted(itemName(running.pair, running.path));

    SyncReport report(currentTimestamp());
    report.finished = report.started;
    // `restoredAs` starts empty and is filled only from a result, so a restore that returned an
    // error is recorded as having put nothing back.
    RestoreRecord record{running.path.spelling(), {}};
    std::string title;
    if (!result) {
        title = "Restore failed";
        m_resultText = result.error().description;
        report.outcome = result.error().kind == ErrorKind::cancelled ? SyncOutcome::cancelled
                                                                     : SyncOutcome::failed;
        report.issues.push_back({running.path.spelling(), result.error().description});
    } else {
        record.restoredAs = result->restoredAs;
        report.copied = result->items;
        report.bytesCopied = result->bytes;
        for (const auto& failure : result->failures) {
            report.issues.push_back({failure.path.spelling(), failure.error.description});
        }
        switch (result->outcome) {
            case RestoreOutcome::restored:
                title = "Restore complete";
                report.outcome = SyncOutcome::completed;
                m_resultText = name + " was restored as " + quoted(result->restoredAs) + ".";
                break;
            case RestoreOutcome::restoredWithErrors:
                title = "Restore finished with errors";
                report.outcome = SyncOutcome::completedWithErrors;
                // `front` requires at least one failure with this outcome. Three failures read "3
                // items could not be restored: " and then the first one's description; the issues
                // list all three.
                m_resultText =
                    std::to_string(result->failures.size()) +
                    (result->failures.size() == 1 ? " item" : " items") +
                    " could not be restored: " + result->failures.front().error.description;
                break;
            case RestoreOutcome::interrupted:
                title = "Restore interrupted";
                report.outcome = SyncOutcome::interrupted;
                m_resultText = result->interruption ? result->interruption->description
                                                    : "The drive was disconnected.";
                // The empty path marks a problem of the whole restore rather than of one item; it
                // follows the failures added above.
                report.issues.push_back({"", m_resultText});
                break;
            case RestoreOutcome::cancelled:
                title = "Restore cancelled";
                report.outcome = SyncOutcome::cancelled;
                m_resultText = "The restore of " + name + " was cancelled; nothing was restored.";
                break;
        }
    }
    // The restore record keeps `changedNothing` false for this entry, so a restore is never folded
    // away, even one that copied nothing.
    m_state.recordHistory({HistoryEntry{Uuid::random(), running.pair, report, record}});
    m_services.notifier.post(title, m_resultText);
    onFinished();
    onChange();
}

}  // namespace harborline::app
