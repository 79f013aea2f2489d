#include "engine/sync_engine.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>

#include "engine/archive_layout.h"
#include "engine/archive_usage.h"
#include "engine/copy_ahead.h"
#include "engine/directory_scanner.h"
#include "engine/drive_failure.h"
#include "engine/file_transfer.h"
#include "engine/folder_attributes.h"
#include "engine/folder_nesting.h"
#include "engine/manifest.h"
#include "engine/pair_lock.h"
#include "engine/parallel_work.h"
#include "engine/progress_reporter.h"
#include "engine/space_check.h"
#include "engine/sync_error.h"
#include "engine/time_precision.h"
#include "platform/process_memory.h"

namespace harborline {

void sleepUnlessStopped(std::chrono::steady_clock::duration duration, std::stop_token stopToken) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stopToken, duration, [] { return false; });
}

namespace {

// Below this many entries in a tree, the run's steps stay on one thread.
constexpr std::size_t kEntriesPerPart = 8192;

// Threads that write copies ahead of their turn and put them in place. Beyond about ten they
// mostly wait for each other: a folder takes one new name at a time. A first copy of a real tree
// (/usr/share and /usr/include, 74,000 files) took 1.79 s on 10 threads, 1.88 s on 14 and
// 2.05 s on 6.
constexpr unsigned kCopyThreads = 10;
// How far ahead they may go: far enough to work in other folders than the one the run puts
// copies into (whose lock they would contend for), and to hold no more than this much data in
// temporary files at a time.
constexpr std::size_t kCopyWindow = 256;
constexpr std::int64_t kCopyBudget = std::int64_t{64} << 20;

constexpr std::string_view kUnreadableFolder =
    "This folder could not be read, so what it holds was not backed up.";

// The manifest as read at the start of a run, and whether a file held it at all: an unchanged
// manifest that is already on the drive need not be written again.
struct LoadedManifest {
    Manifest manifest;
    bool stored = false;
};

LoadedManifest loadManifest(platform::FileSystem& fileSystem, const std::string& path) {
    auto decoded = Manifest::read(fileSystem, path);
    if (!decoded) {
        return {};
    }
    return {std::move(*decoded), true};
}

// The drive's own spelling of the entry the planner compared with the source's `path`: what an
// archive moves.
RelativePath compared(const RelativePath& path, const Snapshot& destination) {
    const auto found = destination.entries.find(path);
    return found != destination.entries.end() ? found->first : path;
}

// The spelling to write on the drive for the source's `path`, name by name: a name the drive
// already holds under an equivalent spelling keeps the drive's spelling, so a copy stored in the
// other Unicode form is replaced in place instead of duplicated beside it. A name whose
// equivalent twin is in the source too keeps its own spelling, and so does the twin, so that
// both are backed up and neither lands on the other. The result keys like `path`.
RelativePath writeSpelling(const RelativePath& path, const Snapshot& source,
                           const Snapshot& destination) {
    RelativePath sourcePrefix;
    RelativePath drivePrefix;
    const std::string& spelling = path.spelling();
    const std::string& key = path.key();
    std::size_t start = 0;
    std::size_t keyStart = 0;
    for (;;) {
        const std::size_t slash = spelling.find('/', start);
        const std::string_view name = std::string_view(spelling).substr(
            start, slash == std::string::npos ? std::string::npos : slash - start);
        // A twin's key is its exact bytes behind a NUL, which no ordinary key holds.
        if (keyStart < key.size() && key[keyStart] == '\0') {
            sourcePrefix = sourcePrefix.childTwin(name);
            drivePrefix = drivePrefix.childTwin(name);
        } else {
            const RelativePath parent = sourcePrefix;
            sourcePrefix = sourcePrefix.child(name);
            std::string_view onDrive = name;
            const PathTable<FileInfo>& drive = destination.entries.table();
            if (const PathTree::Node found = drive.find(sourcePrefix);
                found != PathTree::kNoNode && drive.nameOf(found) != name &&
                !source.entries.contains(parent.childTwin(drive.nameOf(found)))) {
                onDrive = drive.nameOf(found);
            }
            drivePrefix = drivePrefix.child(onDrive);
        }
        if (slash == std::string::npos) {
            return drivePrefix;
        }
        start = slash + 1;
        keyStart = key.find('/', keyStart) + 1;
    }
}

}  // namespace

SyncEngine::SyncEngine(platform::FileSystem& fileSystem, unsigned threads)
    : m_fileSystem(fileSystem), m_threads(threads), m_sleeper(sleepUnlessStopped) {}

// The working state of one run.
class SyncEngine::Run {
  public:
    Run(const SyncEngine& engine, const SyncJob& job, const ProgressHandler& progress,
        std::stop_token stopToken)
        : m_engine(engine),
          m_job(job),
          m_progress(progress),
          m_stop(std::move(stopToken)),
          m_report(currentTimestamp()) {}

    SyncReport execute() {
        if (!SyncJob::isValidPairFolderName(m_job.pairFolderName)) {
            m_report.outcome = SyncOutcome::failed;
            m_report.issues.push_back(
                {"", SyncError::invalidPairFolderName(m_job.pairFolderName).errorDescription()});
        } else if (auto finished = syncPair(); !finished) {
            endWithFailure(finished.error());
        }
        m_report.finished = currentTimestamp();
        releaseTree();
        return std::move(m_report);
    }

    // The previous version of a changed file goes into the archive, as a copy edited on the
    // drive does, instead of being overwritten.
    template <typename Action>
    static void keepPreviousVersions(std::vector<Action>& actions) {
        for (Action& action : actions) {
            if (action.kind == SyncAction::Kind::copy &&
                action.reason == CopyReason::sourceChanged) {
                action.kind = SyncAction::Kind::archiveAndReplace;
                action.reason = CopyReason::newItem;
            }
        }
    }

  private:
    // `stopped`: a stop came while the action was under way (a large copy), which it
    // abandoned, leaving nothing behind. `driveFailed`: the drive as a whole failed (read-only,
    // full): the action's issue is the run's last, and the run ends failed.
    enum class ActionResult { done, interrupted, stopped, driveFailed };

    // A large tree's two snapshots and manifest hold hundreds of thousands of allocations each:
    // they are freed side by side instead of one after the other.
    void releaseTree() { releaseParts(3, false); }

    // The two snapshots alone, once the actions are done. `handBack`: their pages are given
    // back to the system, for a manifest about to be written. The allocator would keep them for
    // reuse, but the manifest's text takes fresh pages of its own and would come on top.
    // Handing back walks the allocator's free lists (a third of a second for a million
    // entries), so a run that writes nothing keeps them.
    void releaseSnapshots(bool handBack) { releaseParts(2, handBack); }

    // The first `parts` of: the source's snapshot, the drive's, the manifest.
    void releaseParts(std::size_t parts, bool handBack) {
        const std::size_t entries = m_source.entries.size() + m_destination.entries.size() +
                                    (parts > 2 ? m_manifest.entries.size() : 0);
        if (entries < kEntriesPerPart) {
            const Snapshot source = std::move(m_source);
            const Snapshot destination = std::move(m_destination);
            return;
        }
        ParallelWork::run(parts, [this](std::size_t part) {
            if (part == 0) {
                const Snapshot released = std::move(m_source);
            } else if (part == 1) {
                const Snapshot released = std::move(m_destination);
            } else {
                const Manifest released = std::move(m_manifest);
            }
        });
        if (handBack) {
            platform::returnFreedMemory();
        }
    }

    // The run from the drive check to the saved manifest: finds the drive and confines every
    // change to it, scans both sides, plans, refreshes the manifest, performs the actions in order
    // and saves. A failure returned from here ends the whole run (see `endWithFailure`); a
    // failure of one action is an issue of the report instead.
    Result<void> syncPair() {
        if (!m_job.isDestinationAvailable() ||
            !m_engine.m_fileSystem.exists(m_job.destinationRoot)) {
            return fail(errorFromErrno(ENOENT, "Could not find", m_job.destinationRoot));
        }
        auto confined = m_engine.m_fileSystem.confinedTo(m_job.destinationRoot);
        if (!confined) {
            return fail(confined.error());
        }
        m_drive = std::move(*confined);
        auto lock = PairLock::acquire(*m_drive, m_job, m_job.waitForOtherRuns, m_engine.m_sleeper,
                                      m_stop);
        if (!lock) {
            m_refusedByLock = true;
            return fail(lock.error());
        }
        m_lock = std::move(*lock);
        m_timeTolerance =
            TimePrecision::tolerance(m_engine.m_fileSystem.timeGranularity(m_job.sourceFolder),
                                     m_drive->timeGranularity(m_job.destinationRoot));
        const std::string destinationFolder = m_job.destinationFolder();
        if (auto sound = checkFolders(destinationFolder); !sound) {
            return sound;
        }
        const DirectoryScanner sourceScanner(m_engine.m_fileSystem, m_job.exclusions,
                                             m_engine.m_threads);
        const DirectoryScanner driveScanner(*m_drive, m_job.exclusions, m_engine.m_threads);

        // The manifest is read while the source is scanned; neither depends on the other. So is
        // the pair's folder when it is already there: reading it changes nothing, and its
        // snapshot counts only once the source's scan and the folder's creation (then nothing to
        // do) have succeeded, so a run ends exactly as if it had scanned the folder afterwards.
        // Only under the pair's lock, though: without it another run may be writing there.
        const bool readEarly = !m_lock.pending();
        std::future<LoadedManifest> loading;
        if (readEarly) {
            loading = std::async(std::launch::async,
                                 [this] { return loadManifest(*m_drive, m_job.manifestURL()); });
        }
        std::stop_source stopEarlyScan;
        const std::stop_callback relayStop(m_stop, [&] { stopEarlyScan.request_stop(); });
        std::future<Result<Snapshot>> earlyScan;
        if (readEarly && m_drive->exists(destinationFolder)) {
            earlyScan = std::async(std::launch::async, [&] {
                return driveScanner.scan(destinationFolder, stopEarlyScan.get_token());
            });
        }
        auto source = sourceScanner.scan(m_job.sourceFolder, m_stop);
        if (!source) {
            stopEarlyScan.request_stop();
        }
        std::optional<Result<Snapshot>> early;
        if (earlyScan.valid()) {
            early = earlyScan.get();
        }
        LoadedManifest old = loading.valid() ? loading.get() : LoadedManifest{};
        if (!source) {
            return fail(source.error());
        }
        // Nothing is written on the drive before the source could be scanned.
        if (auto claimed =
                m_lock.claim(*m_drive, m_job, m_job.waitForOtherRuns, m_engine.m_sleeper, m_stop);
            !claimed) {
            m_refusedByLock = true;
            return fail(claimed.error());
        }
        if (!readEarly) {
            old = loadManifest(*m_drive, m_job.manifestURL());
        }
        if (auto created = m_drive->createDirectory(destinationFolder); !created) {
            return fail(created.error());
        }
        // A folder that vanished or changed under the early scan is scanned again. A stop that
        // came after the early scan ended is noticed here, where a scan of the folder would
        // have noticed it.
        if (early && *early && m_stop.stop_requested()) {
            return fail(cancellationError());
        }
        Result<Snapshot> destination =
            early && *early ? std::move(*early) : driveScanner.scan(destinationFolder, m_stop);
        if (!destination) {
            return fail(destination.error());
        }
        m_source = std::move(*source);
        m_destination = std::move(*destination);

        SyncPlanInPlace plan =
            SyncPlanner::planInPlace(m_source, m_destination, old.manifest, m_timeTolerance);
        const bool manifestRefreshed = carryOverManifest(std::move(old.manifest), plan.inSync);
        plan.inSync = {};
        if (m_job.keepPreviousVersions) {
            keepPreviousVersions(plan.actions);
        }
        if (auto checked = checkBeforeChanging(plan.actions); !checked || m_report.held) {
            return checked;
        }
        reportUnreadableFolders();
        m_report.skippedSpecialFiles = m_source.specialFiles;
        removeLeftoverTemporaries();

        m_saveOnCancel = true;
        m_actions = &plan.actions;
        // Room for an entry per copy up front: a manifest that grows one entry at a time holds
        // its old array and a twice larger one at once.
        m_manifest.entries.reserve(m_manifest.entries.size() + plan.actions.size());
        const struct Forget {
            CopyAhead*& pointer;
            ProgressReporter*& reporter;
            ~Forget() {
                pointer = nullptr;
                reporter = nullptr;
            }
        } forget{m_ahead, m_reporter};
        const auto total = static_cast<std::int64_t>(plan.actions.size());
        ProgressReporter reporter(m_progress, total, plan.bytesToCopy);
        m_reporter = &reporter;
        // Declared after the reporter, so that on every way out the threads copying ahead are
        // joined before the reporter they count bytes into goes, and before `forget` clears the
        // pointers they read.
        std::optional<CopyAhead> ahead;
        startCopyingAhead(ahead);
        // Destroyed before `ahead`: a run that ends early records what was put in place ahead.
        const struct RecordAhead {
            Run& run;
            ~RecordAhead() { run.recordCopiesMadeAhead(); }
        } recordAhead{*this};
        std::int64_t plannedBytesDone = 0;
        for (std::int64_t i = 0; i < total; ++i) {
            if (m_stop.stop_requested()) {
                return fail(cancellationError());
            }
            const auto index = static_cast<std::size_t>(i);
            const PlannedAction& action = plan.actions[index];
            reporter.starting(i, action.path().spelling(), plannedBytesDone);
            plannedBytesDone += plannedBytes(action);
            // A stop that came meanwhile would only abandon the action half-way.
            if (m_stop.stop_requested()) {
                return fail(cancellationError());
            }
            const ActionResult result = perform(index);
            if (result == ActionResult::interrupted) {
                m_report.outcome = SyncOutcome::interrupted;
                m_saveOnCancel = false;
                return success();
            }
            if (result == ActionResult::driveFailed) {
                m_report.outcome = SyncOutcome::failed;
                m_saveOnCancel = false;
                return success();
            }
            if (result == ActionResult::stopped) {
                return fail(cancellationError());
            }
            if (m_ahead) {
                m_ahead->performed(index + 1);
            }
        }
        reporter.end();
        // The folders whose mode and time are set once everything is in place, taken from the
        // snapshots before they go.
        const std::vector<FolderAttributes::Folder> folders = pairFolders();
        // Writing the manifest takes memory of its own; what the plan was made of is freed first.
        ahead.reset();
        m_ahead = nullptr;
        m_actions = nullptr;
        plan.actions = {};
        // A run whose manifest is unchanged and already stored changed nothing on the drive
        // that needs flushing or recording. Only a successful action changes the manifest, and
        // every one counts in the report, so an unchanged report means the manifest is still the
        // refreshed one.
        const bool saving = !(old.stored && !manifestRefreshed && !m_report.changedAnything());
        releaseSnapshots(saving);

        if (saving) {
            // "Backup complete" must survive a pulled cable: the data reaches the device before
            // the manifest that records it.
            if (auto flushed = m_drive->syncFileSystem(m_job.destinationRoot); !flushed) {
                return fail(flushed.error());
            }
            // After the flush: a drive that updates a folder's time when it stores the files
            // written into it (a FUSE drive) does so before the folder's time is set.
            FolderAttributes::keep(m_engine.m_fileSystem, *m_drive, folders);
            if (auto saved = m_manifest.save(*m_drive, m_job.manifestURL()); !saved) {
                return fail(saved.error());
            }
        } else {
            FolderAttributes::keep(m_engine.m_fileSystem, *m_drive, folders);
        }
        m_report.outcome =
            m_report.issues.empty() ? SyncOutcome::completed : SyncOutcome::completedWithErrors;
        return success();
    }

    // Temporary files of earlier runs (killed, or on a drive pulled mid-copy) in the folders the
    // scan listed: this system's own names, and the lock proves that no run is writing them now.
    // Without the lock (a drive that cannot lock) they may be another run's, and stay.
    void removeLeftoverTemporaries() {
        if (!m_lock.held()) {
            return;
        }
        const std::string folder = m_job.destinationFolder();
        for (const RelativePath& name : m_destination.temporaryNames) {
            const std::string path = folder + "/" + name.spelling();
            if (const auto found = m_drive->status(path);
                found && found->type == platform::EntryType::regularFile) {
                (void)m_drive->removeItem(path);
            }
        }
    }

    // Before anything is read: the source must be there (a missing source would otherwise read
    // as one whose files were all deleted), and it must not hold the pair's copy, nor lie in it.
    Result<void> checkFolders(const std::string& destinationFolder) const {
        platform::FileSystem& fileSystem = m_engine.m_fileSystem;
        if (!fileSystem.exists(m_job.sourceFolder)) {
            return fail(Error{ErrorKind::notFound, ENOENT, m_job.sourceFolder,
                              "The source folder is missing: it was expected at “" +
                                  m_job.sourceFolder + "”."});
        }
        if (FolderNesting::contains(fileSystem, m_job.sourceFolder, m_job.destinationRoot)) {
            return fail(Error{ErrorKind::invalidData, 0, m_job.sourceFolder,
                              "The backup folder “" + m_job.destinationRoot +
                                  "” lies inside the source folder “" + m_job.sourceFolder +
                                  "”, so nothing was synced."});
        }
        if (FolderNesting::isWithin(m_job.sourceFolder, destinationFolder)) {
            return fail(Error{ErrorKind::invalidData, 0, m_job.sourceFolder,
                              "The source folder “" + m_job.sourceFolder +
                                  "” lies inside its backup folder “" + destinationFolder +
                                  "”, so nothing was synced."});
        }
        return success();
    }

    // The guards that run once the plan is known and before it changes anything: a plan that
    // would archive or overwrite most of the backup is held (`m_report.held`), and one whose
    // copies cannot fit the drive fails.
    Result<void> checkBeforeChanging(const std::vector<PlannedAction>& actions) {
        if (m_job.massChangeGuard) {
            const MassChange change =
                MassChangeGuard::measureInPlace(actions, m_source, m_destination);
            if (MassChangeGuard::holds(change, *m_job.massChangeGuard)) {
                m_report.held = change;
                m_report.outcome = SyncOutcome::failed;
                m_report.issues.push_back(
                    {"", MassChangeGuard::description(m_job.pairFolderName, change) +
                             " Nothing was changed."});
                return success();
            }
        }
        const std::int64_t needed = SpaceCheck::bytesNeededInPlace(actions, m_source);
        if (needed == 0) {
            return success();
        }
        const auto available = m_drive->availableCapacity(m_job.destinationRoot);
        if (!available || needed <= *available) {
            return success();
        }
        const auto archive = ArchiveUsage::measure(*m_drive, m_job.destinationRoot);
        const std::int64_t archiveBytes = archive ? ArchiveUsage::totalBytes(*archive) : 0;
        return fail(*SpaceCheck::shortage(needed, *available, archiveBytes, m_job.destinationRoot));
    }

    // The folders of the pair that may need their source folders' mode and time once their
    // content is in place: all but those both scans saw agree already (the pair's own folder
    // comes first, always). What the scans saw of them is handed on, so that on a network drive a
    // run is not a round trip per folder longer; except for the drive folders the run wrote
    // into, whose times moved. Requires: the plan's actions still there.
    std::vector<FolderAttributes::Folder> pairFolders() const {
        PathSet writtenInto;
        for (const PlannedAction& action : *m_actions) {
            writtenInto.insert(action.path().parent());
        }
        for (const RelativePath& name : m_destination.temporaryNames) {
            writtenInto.insert(name.parent());
        }
        const auto seen = [](const FolderStatusMap& folders,
                             const RelativePath& path) -> std::optional<FolderStatus> {
            const auto found = folders.find(path);
            return found != folders.end() ? std::optional(found->second) : std::nullopt;
        };
        std::vector<FolderAttributes::Folder> folders;
        folders.push_back({m_job.sourceFolder, m_job.destinationFolder()});
        const PathTable<FileInfo>& source = m_source.entries.table();
        source.forEach([&](PathTree::Node node) {
            if (source.valueOf(node).kind == FileKind::directory) {
                const RelativePath path = source.pathOf(node);
                auto sourceSeen = seen(m_source.folders, path);
                auto driveSeen =
                    writtenInto.contains(path) ? std::nullopt : seen(m_destination.folders, path);
                // A folder both scans saw alike needs nothing: most of them, after the first run.
                if (sourceSeen && driveSeen &&
                    FolderAttributes::agree(*sourceSeen, *driveSeen, m_timeTolerance)) {
                    return;
                }
                folders.push_back({m_job.sourceFolder + "/" + path.spelling(),
                                   m_job.destinationFolder() + "/" +
                                       writeSpelling(path, m_source, m_destination).spelling(),
                                   sourceSeen, driveSeen});
            }
        });
        return folders;
    }

    // A source folder that cannot be read is left as it is on the drive, and not backed up: the
    // user must hear of it, so each one is a problem of the run.
    void reportUnreadableFolders() {
        std::vector<RelativePath> folders(m_source.unreadableDirectories.begin(),
                                          m_source.unreadableDirectories.end());
        std::sort(folders.begin(), folders.end());
        for (const RelativePath& folder : folders) {
            m_report.issues.push_back({folder.spelling(), std::string(kUnreadableFolder)});
        }
    }

    // Keeps what the old manifest knew of paths still on both sides, and records what is in
    // sync, keeping a digest only while the file still matches it. The old manifest's entries
    // are edited where they are instead of copied, so a large manifest is not held twice.
    // Returns whether the result differs from the old manifest as manifests compare (by key,
    // not by spelling).
    bool carryOverManifest(Manifest&& old, const std::vector<PathTree::Node>& inSync) {
        const PathTable<FileInfo>& drive = m_destination.entries.table();
        m_manifest.entries = std::move(old.entries);
        ManifestEntries& entries = m_manifest.entries;
        const std::size_t oldCount = entries.size();

        // Each file in sync costs a lookup and an edit of its own entry, so a large tree is
        // refreshed in parts side by side. Adding an entry, or giving one the drive's spelling,
        // changes the map itself and waits until the parts are done.
        struct Refreshed {
            std::vector<RelativePath> added;  // and their nodes
            std::vector<PathTree::Node> addedNodes;
            std::vector<RelativePath> respelled;
            std::size_t oldInSync = 0;
            bool changed = false;
        };
        const std::size_t parts = ParallelWork::partsFor(inSync.size(), kEntriesPerPart);
        std::vector<Refreshed> refreshed(parts);
        ParallelWork::run(parts, [&](std::size_t part) {
            Refreshed& mine = refreshed[part];
            const auto range = ParallelWork::rangeOf(inSync.size(), part, parts);
            for (std::size_t i = range.begin; i < range.end; ++i) {
                RelativePath path = drive.pathOf(inSync[i]);
                const FileInfo& info = drive.valueOf(inSync[i]);
                const auto found = entries.find(path);
                if (found == entries.end()) {
                    mine.added.push_back(std::move(path));
                    mine.addedNodes.push_back(inSync[i]);
                    continue;
                }
                ++mine.oldInSync;
                ManifestEntry& entry = found->second;
                const bool keepsDigest = entry.matches(info, m_timeTolerance);
                if (entry.size != info.size || entry.modified != info.modified ||
                    (!keepsDigest && entry.sha256)) {
                    mine.changed = true;
                }
                entry.size = info.size;
                entry.modified = info.modified;
                if (!keepsDigest) {
                    entry.sha256.reset();
                }
                if (found->first.spelling() != path.spelling()) {
                    mine.respelled.push_back(std::move(path));
                }
            }
        });
        bool changed = old.version != Manifest::currentVersion;
        std::size_t oldInSync = 0;
        for (const Refreshed& part : refreshed) {
            changed = changed || part.changed;
            oldInSync += part.oldInSync;
            // The entry takes the drive's spelling of its path.
            for (const RelativePath& path : part.respelled) {
                entries.respell(entries.find(path), path);
            }
        }
        for (Refreshed& part : refreshed) {
            for (std::size_t i = 0; i < part.added.size(); ++i) {
                entries.emplace(std::move(part.added[i]),
                                ManifestEntry(drive.valueOf(part.addedNodes[i])));
                changed = true;
            }
        }
        // Paths in sync are on both sides; any other old entry stays only while its path is.
        if (oldInSync < oldCount) {
            const std::size_t erased = entries.eraseIf([this](const auto& entry) {
                return !m_source.entries.contains(entry.first) ||
                       !m_destination.entries.contains(entry.first);
            });
            changed = changed || erased > 0;
        }
        return changed;
    }

    // Plain copies are prepared and put in place ahead on the engine's threads when the plan
    // holds several; each waits for the archives planned before it, and none runs more than a few
    // actions ahead. The run records each in the manifest and the report in plan order. A run
    // that stops meanwhile has copies in place that its manifest does not list: whole files that
    // match their sources, which the next run finds in sync and records.
    void startCopyingAhead(std::optional<CopyAhead>& ahead) {
        const std::vector<PlannedAction>& actions = *m_actions;
        std::vector<CopyAhead::Copy> copies;
        std::size_t afterArchives = 0;
        for (std::size_t i = 0; i < actions.size(); ++i) {
            if (actions[i].kind == SyncAction::Kind::copy) {
                copies.push_back({i, afterArchives, plannedBytes(actions[i])});
            } else if (actions[i].kind != SyncAction::Kind::createDirectory) {
                afterArchives = i + 1;
            }
        }
        const unsigned threads =
            m_engine.m_threads == 0 ? ParallelWork::threadCount() : m_engine.m_threads;
        if (threads < 2 || copies.size() < 2) {
            return;
        }
        ahead.emplace(
            std::move(copies), std::min(threads, kCopyThreads), kCopyWindow, kCopyBudget,
            [this](std::size_t index) -> Result<PreparedCopy> {
                const PlannedAction& action = (*m_actions)[index];
                const TransferSides sides{m_engine.m_fileSystem, *m_drive,
                                          bytesReporter(plannedBytes(action))};
                auto prepared = prepareCopy(sides, action.path(),
                                            writeSpelling(action.path(), m_source, m_destination),
                                            m_job, targetRuleOf(action), m_stop);
                if (!prepared) {
                    return prepared;
                }
                // Put in place at once: the folder changes on this thread, beside the others'
                // folders, instead of every copy waiting for the run's own thread to name it.
                if (auto placed = placeCopy(sides, *prepared, targetRuleOf(action)); !placed) {
                    return fail(placed.error());
                }
                return prepared;
            },
            [this](const PreparedCopy& prepared) {
                discardCopy(TransferSides{m_engine.m_fileSystem, *m_drive}, prepared);
            },
            m_stop);
        m_ahead = &*ahead;
    }

    // A run that ends before its last action (stopped, the drive gone or failing) records the
    // copies the threads ahead of it put in place, so that its report and its manifest tell
    // what the drive holds. Their issues, if any, are left out: the run did not reach them.
    void recordCopiesMadeAhead() {
        if (m_ahead == nullptr) {
            return;
        }
        const TransferSides sides{m_engine.m_fileSystem, *m_drive};
        for (const auto& [index, prepared] : m_ahead->finish()) {
            if (!prepared->placed) {
                continue;
            }
            if (auto bytes =
                    commitCopy(sides, *prepared, m_manifest, targetRuleOf((*m_actions)[index]))) {
                m_report.bytesCopied += *bytes;
                ++m_report.copied;
            }
        }
        m_ahead = nullptr;
    }

    // A changed source replaces the engine's own untouched copy; anything else must find its
    // target free.
    static CopyTarget targetRuleOf(const PlannedAction& action) {
        return action.kind == SyncAction::Kind::copy && action.reason == CopyReason::sourceChanged
                   ? CopyTarget::replace
                   : CopyTarget::free;
    }

    // The bytes a copy action writes, as far as the source's scan knows: what the plan counts.
    std::int64_t plannedBytes(const PlannedAction& action) const {
        if (action.kind != SyncAction::Kind::copy &&
            action.kind != SyncAction::Kind::archiveAndReplace) {
            return 0;
        }
        return action.info().size;
    }

    // Counts the bytes one copy writes, and reports them while the file is not yet complete: a
    // large file moves the figures between the run's steps, a small one only at the next step.
    platform::FileSystem::CopyProgress bytesReporter(std::int64_t expected) const {
        ProgressReporter* reporter = m_reporter;
        if (reporter == nullptr) {
            return {};
        }
        return [reporter, expected, counted = std::int64_t{0}](std::int64_t written) mutable {
            reporter->addBytes(written - counted, written < expected && reporter->hasStarted());
            counted = written;
        };
    }

    ActionResult perform(std::size_t index) {
        const PlannedAction& action = (*m_actions)[index];
        auto outcome = [&]() -> Result<void> {
            switch (action.kind) {
                case SyncAction::Kind::createDirectory: {
                    const RelativePath onDrive =
                        writeSpelling(action.path(), m_source, m_destination);
                    auto created = m_drive->createDirectory(m_job.destinationFolder() + "/" +
                                                            onDrive.spelling());
                    if (!created) {
                        return created;
                    }
                    ++m_report.directoriesCreated;
                    return success();
                }
                case SyncAction::Kind::copy:
                    return copy(index, m_report.copied);
                case SyncAction::Kind::archive:
                    return archive(compared(action.path(), m_destination));
                case SyncAction::Kind::archiveAndReplace: {
                    if (auto archived = archive(compared(action.path(), m_destination)); !archived) {
                        return archived;
                    }
                    return copy(index, m_report.replaced);
                }
            }
            return success();
        }();
        if (outcome) {
            return ActionResult::done;
        }
        if (outcome.error().kind == ErrorKind::cancelled && m_stop.stop_requested()) {
            return ActionResult::stopped;
        }
        // A failure means the destination is gone only when the destination test says so;
        // a read-only or full drive ends the run; otherwise it is this path's problem alone.
        if (destinationGone(m_stop)) {
            return ActionResult::interrupted;
        }
        m_report.issues.push_back({action.path().spelling(), outcome.error().description});
        return DriveFailure::endsTheRun(outcome.error()) ? ActionResult::driveFailed
                                                         : ActionResult::done;
    }

    Result<void> copy(std::size_t index, std::int64_t& counter) {
        const PlannedAction& action = (*m_actions)[index];
        const TransferSides sides{m_engine.m_fileSystem, *m_drive,
                                  bytesReporter(plannedBytes(action))};
        const CopyTarget targetRule = targetRuleOf(action);
        auto prepared = m_ahead && action.kind == SyncAction::Kind::copy
                            ? m_ahead->take(index)
                            : prepareCopy(sides, action.path(),
                                          writeSpelling(action.path(), m_source, m_destination),
                                          m_job, targetRule, m_stop);
        if (!prepared) {
            return fail(prepared.error());
        }
        auto bytes = commitCopy(sides, *prepared, m_manifest, targetRule);
        if (!bytes) {
            return fail(bytes.error());
        }
        m_report.bytesCopied += *bytes;
        ++counter;
        return success();
    }

    Result<void> archive(const RelativePath& drivePath) {
        if (m_archiveFolder.empty()) {
            m_archiveFolder = ArchiveLayout::archiveFolder(m_job.destinationRoot, m_job.runDate,
                                                           m_job.pairFolderName);
        }
        auto archived = ArchiveLayout::archiveItem(*m_drive, drivePath, m_job.destinationFolder(),
                                                   m_archiveFolder, m_manifest);
        if (!archived) {
            return archived;
        }
        ++m_report.archived;
        return success();
    }

    // How a run ended early is reported: a stop cancels it (what was done so far stays recorded in
    // the manifest), a drive that went away interrupts it, and anything else fails it with the
    // error's sentence as the run's issue.
    void endWithFailure(const Error& error) {
        if (error.kind == ErrorKind::cancelled) {
            m_report.outcome = SyncOutcome::cancelled;
            if (m_saveOnCancel && m_drive) {
                (void)m_manifest.save(*m_drive, m_job.manifestURL());
            }
            return;
        }
        // Another run in the pair folder, or another pair's folder: nothing to do with the drive.
        if (!m_refusedByLock && destinationGone(std::stop_token{})) {
            m_report.outcome = SyncOutcome::interrupted;
            return;
        }
        m_report.outcome = SyncOutcome::failed;
        m_report.issues.push_back({"", error.description});
    }

    // Whether the destination is gone, as the destination test (the drive and its identity)
    // says at once. A drive that is being pulled may still look present for a moment, so the
    // first failure of a run that finds it present waits once and looks again; later failures
    // only look, so a run with many failing items does not pause for each.
    bool destinationGone(std::stop_token waitStop) {
        if (!m_job.isDestinationAvailable()) {
            return true;
        }
        if (m_graceSpent) {
            return false;
        }
        m_graceSpent = true;
        m_engine.m_sleeper(kGraceWait, std::move(waitStop));
        return !m_job.isDestinationAvailable();
    }

    const SyncEngine& m_engine;
    const SyncJob& m_job;
    const ProgressHandler& m_progress;
    std::stop_token m_stop;
    SyncReport m_report;
    Manifest m_manifest;
    Snapshot m_source;
    Snapshot m_destination;
    std::unique_ptr<platform::FileSystem> m_drive;
    const std::vector<PlannedAction>* m_actions = nullptr;  // the plan being carried out
    CopyAhead* m_ahead = nullptr;                        // while copies are prepared ahead
    ProgressReporter* m_reporter = nullptr;              // while the actions are performed
    std::string m_archiveFolder;
    bool m_saveOnCancel = false;
    PairLock m_lock;                     // held from the start of the work on the drive
    double m_timeTolerance = FileInfo::defaultTimeTolerance;
    bool m_graceSpent = false;           // the one grace wait of the run was made
    bool m_refusedByLock = false;        // the pair's lock was not to be had, or not claimed
};

Result<SyncPlan> SyncEngine::preview(const SyncJob& job, std::stop_token stopToken) const {
    if (!SyncJob::isValidPairFolderName(job.pairFolderName)) {
        return fail(SyncError::invalidPairFolderName(job.pairFolderName).toError());
    }
    // The drive is read through the view a run writes through, so that a preview refuses what
    // the run refuses (a link in place of the pair's folder) instead of planning for the folder
    // the link leads to.
    if (!m_fileSystem.exists(job.destinationRoot)) {
        return fail(errorFromErrno(ENOENT, "Could not find", job.destinationRoot));
    }
    auto drive = m_fileSystem.confinedTo(job.destinationRoot);
    if (!drive) {
        return fail(drive.error());
    }
    const DirectoryScanner scanner(m_fileSystem, job.exclusions, m_threads);
    const DirectoryScanner driveScanner(**drive, job.exclusions, m_threads);
    auto manifest =
        std::async(std::launch::async, [&] { return Manifest::load(**drive, job.manifestURL()); });
    auto source = scanner.scan(job.sourceFolder, stopToken);
    if (!source) {
        return fail(source.error());
    }
    Snapshot destination;
    const std::string destinationFolder = job.destinationFolder();
    if ((*drive)->exists(destinationFolder)) {
        auto scanned = driveScanner.scan(destinationFolder, stopToken);
        if (!scanned) {
            return fail(scanned.error());
        }
        destination = std::move(*scanned);
    }
    SyncPlan plan = SyncPlanner::plan(
        *source, destination, manifest.get(),
        TimePrecision::tolerance(m_fileSystem.timeGranularity(job.sourceFolder),
                                 m_fileSystem.timeGranularity(job.destinationRoot)));
    if (job.keepPreviousVersions) {
        Run::keepPreviousVersions(plan.actions);
    }
    return plan;
}

SyncReport SyncEngine::run(const SyncJob& job, const ProgressHandler& progress,
                           std::stop_token stopToken) const {
    return Run(*this, job, progress, std::move(stopToken)).execute();
}

}  // namespace harborline
