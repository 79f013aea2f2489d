#include "app/app_model.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "app/background_work.h"
#include "app/weak_guard.h"
#include "engine/archive_pruner.h"
#include "engine/byte_count.h"
#include "engine/exclusion_matcher.h"
#include "engine/sync_job.h"
#include "engine/timestamp.h"
#include "engine/volume_identity.h"

namespace harborline::app {
namespace {

using namespace std::chrono_literals;

// A burst of source changes asks for one sync, this long after its last change.
constexpr auto kQuietPeriod = 5s;
// The folder watcher reports a burst this long after its first change.
constexpr double kWatcherLatency = 2.0;
// The engine's progress reaches the main thread only every this many items (and the last).
constexpr std::int64_t kProgressStep = 25;

constexpr char kProductTitle[] = "Harborline";
constexpr char kSourceNotAccessible[] = "Source folder is not accessible. Remove and add it again.";
constexpr char kInternalDiskMessage[] = "That folder is on an internal disk.";
constexpr char kInternalDiskInformation[] =
    "Choose a folder on an external drive or a network share.";

// The last component of a path, trailing "/" ignored; "/" itself for the root.
std::string lastPathComponent(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    const std::size_t slash = trimmed.rfind('/');
    if (slash == std::string::npos || trimmed == "/") {
        return trimmed;
    }
    return trimmed.substr(slash + 1);
}

std::optional<std::string> identityOfVolume(platform::Volumes& volumes, const std::string& path) {
    const Result<platform::VolumeInfo> info = volumes.volumeInfo(path);
    if (!info) {
        return std::nullopt;
    }
    return VolumeIdentity::identity(info->uuid, info->remountURL);
}

std::vector<std::string> sourceBookmarks(const AppSettings& settings) {
    std::vector<std::string> bookmarks;
    bookmarks.reserve(settings.pairs.size());
    for (const FolderPair& pair : settings.pairs) {
        bookmarks.push_back(pair.sourceBookmark);
    }
    return bookmarks;
}

std::string plural(std::int64_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace

// What the model keeps besides its observed fields: the stores, the two observers, the open
// source folders, the tasks, and the worker threads of the engine. Declared in the order they
// must be built; `work` comes last so that the engine's threads are stopped and joined before
// anything they were given goes away.
class AppModel::Impl {
  public:
    // One sync run, from the task `requestSync` makes to its finishing step.
    struct SyncRun {
        explicit SyncRun(SyncReason runReason) : reason(runReason) {}

        SyncReason reason;
        std::stop_source stop;     // cancels the run; forwarded to the engine's worker
        std::string backupFolder;  // opened, with access started, once the run got that far
        std::function<bool()> isDestinationAvailable;
        Timestamp runDate = 0;
        std::vector<FolderPair> pairs;  // the settings' pairs when the run started them
        std::size_t nextPair = 0;
        std::vector<HistoryEntry> entries;
        bool stoppedEarly = false;
    };

    // One preview, from `runPreview` to its `done`.
    struct PreviewRun {
        std::string backupFolder;
        std::vector<FolderPair> pairs;
        std::size_t nextPair = 0;
        std::function<void()> done;
    };

    Impl(AppModel& model, const AppServices& services)
        : m_model(model),
          settingsStore(services.fileSystem, services.settingsFolder),
          historyStore(services.fileSystem, services.historyFolder),
          volumes(services.queue, services.volumes),
          watcher(services.queue, services.folderWatching, services.watcherOptions),
          work(services.queue) {}

    // --- Syncing ------------------------------------------------------------------------------
    void beginRun(const std::shared_ptr<SyncRun>& run);
    void syncNextPair(const std::shared_ptr<SyncRun>& run);
    void pairFinished(const std::shared_ptr<SyncRun>& run, const std::string& pairName,
                      SyncReport report);
    void endPairs(const std::shared_ptr<SyncRun>& run);
    void completeRun(const std::shared_ptr<SyncRun>& run);
    void finishTask(const std::shared_ptr<SyncRun>& run);
    SyncRunner::ProgressHandler progressRelay(const std::string& pairName) const;
    std::function<bool()> destinationTest(std::string volumePath, std::string volumeID,
                                          std::string backupFolder) const;

    // --- Preview ------------------------------------------------------------------------------
    void previewNextPair(const std::shared_ptr<PreviewRun>& run);
    void endPreview(const std::shared_ptr<PreviewRun>& run);

    void watchLimitReached();
    void followSources();

    AppModel& m_model;
    SettingsStore settingsStore;
    HistoryStore historyStore;
    VolumeMonitor volumes;
    FolderWatcher watcher;
    std::unordered_map<Uuid, std::string, UuidHash> sourceAccess;
    std::vector<std::string> watchedFolders;
    std::optional<MainQueue::TaskId> debounceTask;
    std::shared_ptr<SyncRun> syncTask;
    bool watchLimitAnnounced = false;
    BackgroundWork work;
};

// --- Construction and observation ----------------------------------------------------------------

std::shared_ptr<AppModel> AppModel::create(AppServices services) {
    return std::shared_ptr<AppModel>(new AppModel(std::move(services)));
}

AppModel::AppModel(AppServices services) : m_services(std::move(services)) {
    m_impl = std::make_unique<Impl>(*this, m_services);
    m_settings = m_impl->settingsStore.loadSettingAsideUnreadable();
    m_history = m_impl->historyStore.load();
    m_launchAtLogin = m_services.loginItems.isEnabled();
}

AppModel::~AppModel() = default;

void AppModel::addObserver(Observer* observer) { m_observers.push_back(observer); }

void AppModel::removeObserver(Observer* observer) { std::erase(m_observers, observer); }

void AppModel::announce(Field field) {
    // A copy, so that an observer may remove itself while it hears the change.
    const std::vector<Observer*> observers = m_observers;
    for (Observer* observer : observers) {
        observer->modelChanged(field);
    }
}

void AppModel::setStatus(SyncStatus status) {
    if (status == m_status) {
        return;
    }
    m_status = std::move(status);
    announce(Field::status);
}

void AppModel::setPaused(bool paused) {
    if (paused == m_isPaused) {
        return;
    }
    m_isPaused = paused;
    announce(Field::isPaused);
}

void AppModel::setMountedVolume(std::optional<std::string> volume) {
    if (volume == m_mountedVolume) {
        return;
    }
    m_mountedVolume = std::move(volume);
    announce(Field::mountedVolume);
}

void AppModel::setPreviewing(bool previewing) {
    if (previewing == m_isPreviewing) {
        return;
    }
    m_isPreviewing = previewing;
    announce(Field::isPreviewing);
}

void AppModel::setLaunchAtLoginState(bool enabled) {
    if (enabled == m_launchAtLogin) {
        return;
    }
    m_launchAtLogin = enabled;
    announce(Field::launchAtLogin);
}

void AppModel::setPreview(std::vector<PreviewResult> results) {
    m_preview = std::move(results);
    announce(Field::preview);
}

bool AppModel::hasSyncTask() const { return m_impl->syncTask != nullptr; }

const std::unordered_map<Uuid, std::string, UuidHash>& AppModel::sourceAccess() const {
    return m_impl->sourceAccess;
}

const std::vector<std::string>& AppModel::watchedFolders() const { return m_impl->watchedFolders; }

// --- Settings, source folders and status ---------------------------------------------------------

void AppModel::setSettings(AppSettings settings) {
    const std::vector<std::string> bookmarksBefore = sourceBookmarks(m_settings);
    const bool changed = settings != m_settings;
    m_settings = std::move(settings);
    if (changed) {
        announce(Field::settings);
    }
    m_impl->settingsStore.save(m_settings);
    if (sourceBookmarks(m_settings) != bookmarksBefore) {
        refreshSourceAccess();
    }
}

void AppModel::refreshSourceAccess() {
    for (const auto& [id, path] : m_impl->sourceAccess) {
        m_services.bookmarks.stopAccess(path);
    }
    m_impl->sourceAccess.clear();

    for (std::size_t index = 0; index < m_settings.pairs.size(); ++index) {
        const FolderPair& pair = m_settings.pairs[index];
        Result<platform::ResolvedBookmark> opened = resolveBookmark(pair.sourceBookmark);
        if (!opened) {
            continue;
        }
        m_impl->sourceAccess[pair.id] = opened->path;
        // Fresh bytes equal to the stored ones would not change the settings, so this pass
        // could not hand over to the next one: keep going with them as they are.
        if (opened->freshData && *opened->freshData != pair.sourceBookmark) {
            // Storing the fresh bookmark runs the settings rule, which sees a changed bookmark
            // and opens everything again, this folder no longer stale.
            AppSettings updated = m_settings;
            updated.pairs[index].sourceBookmark = std::move(*opened->freshData);
            setSettings(std::move(updated));
            return;
        }
    }

    std::vector<std::string> folders;
    for (const FolderPair& pair : m_settings.pairs) {
        const auto found = m_impl->sourceAccess.find(pair.id);
        if (found != m_impl->sourceAccess.end()) {
            folders.push_back(found->second);
        }
    }
    m_impl->watchedFolders = folders;
    m_impl->watcher.watch(folders, kWatcherLatency);
}

Result<platform::ResolvedBookmark> AppModel::resolveBookmark(std::string_view data) {
    Result<platform::ResolvedBookmark> resolved = m_services.bookmarks.resolve(data);
    if (!resolved) {
        return resolved;
    }
    if (!m_services.bookmarks.startAccess(resolved->path)) {
        return fail(Error{ErrorKind::permissionDenied, EACCES, resolved->path,
                          "You don\u2019t have permission to open the folder \u201c" +
                              resolved->path + "\u201d."});
    }
    if (resolved->isStale && !resolved->freshData) {
        // No fresh bytes is no failure: the old ones still found the folder.
        if (Result<std::string> fresh = m_services.bookmarks.create(resolved->path)) {
            resolved->freshData = std::move(*fresh);
        }
    }
    return resolved;
}

void AppModel::settleStatus(std::span<const HistoryEntry> runEntries) {
    const StatusFacts facts{
        .driveChosen = m_settings.drive.has_value(),
        .hasPairs = !m_settings.pairs.empty(),
        .isPaused = m_isPaused,
        .driveMounted = m_mountedVolume.has_value(),
    };
    setStatus(settledStatus(facts, runEntries));
}

std::string AppModel::statusText() const { return app::statusText(m_status); }

std::optional<Timestamp> AppModel::lastSyncDate() const { return app::lastSyncDate(m_history); }

// --- Start-up and drive events -------------------------------------------------------------------

void AppModel::start() {
    m_services.notifier.requestPermission();
    const std::shared_ptr<AppModel> self = shared_from_this();
    m_impl->volumes.onMount =
        weakly(self, [](AppModel& model, const std::string& path) { model.handleMount(path); });
    m_impl->volumes.onUnmount =
        weakly(self, [](AppModel& model, const std::string& path) { model.handleUnmount(path); });
    // Without the mount table no drive event is seen; the drive found below and the user's
    // requests still sync.
    (void)m_impl->volumes.start();
    m_impl->watcher.onChange = weakly(self, [](AppModel& model) { model.sourcesChanged(); });
    m_impl->watcher.onWatchLimitReached =
        weakly(self, [](AppModel& model) { model.m_impl->watchLimitReached(); });
    refreshSourceAccess();
    if (m_settings.drive) {
        if (std::optional<std::string> volume =
                m_impl->volumes.findMountedVolume(m_settings.drive->volumeID)) {
            setMountedVolume(std::move(volume));
            requestSync(SyncReason::connected);
        }
    }
    settleStatus({});
}

void AppModel::Impl::watchLimitReached() {
    // The watcher falls back to looking at the folders every few minutes and reports what it
    // finds as changes; the user hears of it once.
    if (watchLimitAnnounced) {
        return;
    }
    watchLimitAnnounced = true;
    m_model.postNotification(kProductTitle,
                             "Too many folders to watch for changes; Harborline will look for "
                             "changes every few minutes instead.");
}

// A drive that goes away leaves the folder it was mounted on behind, empty; a drive that comes
// back may be mounted at another folder. A source opened on such a drive would be synced from the
// empty folder, as if everything in it had been deleted, or from where it no longer is. So each
// volume that comes or goes makes the model look for its sources again, and open them afresh
// when one of them is no longer where it was opened.
void AppModel::Impl::followSources() {
    AppModel& model = m_model;
    for (const FolderPair& pair : model.m_settings.pairs) {
        const Result<platform::ResolvedBookmark> found =
            model.m_services.bookmarks.resolve(pair.sourceBookmark);
        const auto opened = sourceAccess.find(pair.id);
        const bool wasOpen = opened != sourceAccess.end();
        if (static_cast<bool>(found) != wasOpen || (found && found->path != opened->second)) {
            model.refreshSourceAccess();
            return;
        }
    }
}

void AppModel::handleMount(const std::string& volumePath) {
    m_impl->followSources();
    if (!m_settings.drive) {
        return;
    }
    const std::optional<std::string> identity = m_impl->volumes.volumeIdentity(volumePath);
    if (!identity || *identity != m_settings.drive->volumeID) {
        return;
    }
    setMountedVolume(volumePath);
    if (m_settings.notifyOnConnect && !m_isPaused) {
        const bool isShare = VolumeIdentity::isNetwork(m_settings.drive->volumeID);
        postNotification(isShare ? "Backup share connected" : "Backup drive connected",
                         "Syncing to " + m_settings.drive->volumeName + "\u2026");
    }
    requestSync(SyncReason::connected);
}

void AppModel::handleUnmount(const std::string& volumePath) {
    m_impl->followSources();
    if (!m_mountedVolume || *m_mountedVolume != volumePath) {
        return;
    }
    setMountedVolume(std::nullopt);
    if (m_impl->debounceTask) {
        m_services.queue.cancel(*m_impl->debounceTask);
        m_impl->debounceTask.reset();
    }
    if (m_impl->syncTask) {
        m_impl->syncTask->stop.request_stop();
    }
    m_pendingReason.reset();
    settleStatus({});
}

// --- Orchestration -------------------------------------------------------------------------------

void AppModel::requestSync(SyncReason reason) {
    if (!m_settings.drive || !m_mountedVolume || m_isPaused) {
        settleStatus({});
        return;
    }
    if (m_impl->syncTask) {
        // A pending `connected` or `manual` is never replaced by `sourceChanged`.
        if (!(m_pendingReason && reason == SyncReason::sourceChanged)) {
            m_pendingReason = reason;
        }
        return;
    }
    auto run = std::make_shared<Impl::SyncRun>(reason);
    m_impl->syncTask = run;
    m_services.queue.post(
        weakly(shared_from_this(), [run](AppModel& model) { model.m_impl->beginRun(run); }));
}

void AppModel::togglePause() {
    setPaused(!m_isPaused);
    if (!m_isPaused) {
        settleStatus({});
        requestSync(SyncReason::manual);
        return;
    }
    if (m_impl->debounceTask) {
        m_services.queue.cancel(*m_impl->debounceTask);
        m_impl->debounceTask.reset();
    }
    if (m_impl->syncTask) {
        // The run ends on its own and records what it did.
        m_impl->syncTask->stop.request_stop();
    }
    m_pendingReason.reset();
    setStatus(SyncStatus::paused());
}

void AppModel::sourcesChanged() {
    if (!m_mountedVolume || m_isPaused) {
        return;
    }
    if (m_impl->debounceTask) {
        m_services.queue.cancel(*m_impl->debounceTask);
    }
    m_impl->debounceTask =
        m_services.queue.postAfter(kQuietPeriod, weakly(shared_from_this(), [](AppModel& model) {
                                       model.requestSync(SyncReason::sourceChanged);
                                   }));
}

void AppModel::Impl::beginRun(const std::shared_ptr<SyncRun>& run) {
    AppModel& model = m_model;
    if (!model.m_settings.drive || !model.m_mountedVolume) {
        finishTask(run);
        return;
    }
    const DriveTarget drive = *model.m_settings.drive;
    Result<platform::ResolvedBookmark> opened = model.resolveBookmark(drive.rootBookmark);
    if (!opened) {
        model.setStatus(SyncStatus::error("Can't open the backup folder on " + drive.volumeName +
                                          ". Choose it again in Settings."));
        if (model.m_settings.notifyOnError) {
            model.postNotification(kProductTitle,
                                   "Can't open the backup folder. Choose it again in Settings.");
        }
        finishTask(run);
        return;
    }
    if (opened->freshData) {
        AppSettings updated = model.m_settings;
        updated.drive->rootBookmark = std::move(*opened->freshData);
        model.setSettings(std::move(updated));
    }
    run->backupFolder = opened->path;
    run->isDestinationAvailable =
        destinationTest(*model.m_mountedVolume, drive.volumeID, opened->path);
    run->runDate = currentTimestamp();
    run->pairs = model.m_settings.pairs;
    syncNextPair(run);
}

std::function<bool()> AppModel::Impl::destinationTest(std::string volumePath, std::string volumeID,
                                                      std::string backupFolder) const {
    // Reads only what it captured and the file system: the engine calls it on its worker.
    platform::Volumes& volumeServices = m_model.m_services.volumes;
    platform::FileSystem& fileSystem = m_model.m_services.fileSystem;
    return [&volumeServices, &fileSystem, volumePath = std::move(volumePath),
            volumeID = std::move(volumeID), backupFolder = std::move(backupFolder)] {
        const std::optional<std::string> identity = identityOfVolume(volumeServices, volumePath);
        return identity && *identity == volumeID && fileSystem.exists(backupFolder);
    };
}

SyncRunner::ProgressHandler AppModel::Impl::progressRelay(const std::string& pairName) const {
    MainQueue& queue = m_model.m_services.queue;
    return [&queue, weakModel = m_model.weak_from_this(), pairName](const SyncProgress& progress) {
        if (progress.completed % kProgressStep != 0 && progress.completed != progress.total) {
            return;
        }
        queue.post([weakModel, pairName, progress] {
            const std::shared_ptr<AppModel> model = weakModel.lock();
            if (model && model->m_status.isSyncing()) {
                model->setStatus(SyncStatus::syncing(pairName, progress));
            }
        });
    };
}

void AppModel::Impl::syncNextPair(const std::shared_ptr<SyncRun>& run) {
    AppModel& model = m_model;
    while (run->nextPair < run->pairs.size()) {
        const FolderPair pair = run->pairs[run->nextPair++];
        if (!pair.enabled) {
            continue;
        }
        if (run->stop.stop_requested()) {
            run->stoppedEarly = true;
            break;
        }
        const auto source = sourceAccess.find(pair.id);
        if (source == sourceAccess.end()) {
            SyncReport report(currentTimestamp());
            report.finished = currentTimestamp();
            report.outcome = SyncOutcome::failed;
            report.issues.push_back({pair.sourceDisplayPath, kSourceNotAccessible});
            run->entries.push_back({Uuid::random(), pair.destinationFolderName, report});
            continue;
        }
        model.setStatus(SyncStatus::syncing(pair.destinationFolderName));
        const SyncJob job(pair.id, source->second, run->backupFolder, pair.destinationFolderName,
                          ExclusionMatcher(model.m_settings.customExclusions, true),
                          model.m_settings.verifyCopies, run->runDate, run->isDestinationAvailable);
        SyncRunner& engine = model.m_services.engine;
        work.start(
            run->stop,
            [&engine, job, relay = progressRelay(pair.destinationFolderName)](
                std::stop_token stopToken) { return engine.run(job, relay, stopToken); },
            weakly(model.shared_from_this(), [run, pairName = pair.destinationFolderName](
                                                 AppModel& owner, SyncReport report) {
                owner.m_impl->pairFinished(run, pairName, std::move(report));
            }));
        return;
    }
    endPairs(run);
}

void AppModel::Impl::pairFinished(const std::shared_ptr<SyncRun>& run, const std::string& pairName,
                                  SyncReport report) {
    const bool stopped =
        report.outcome == SyncOutcome::interrupted || report.outcome == SyncOutcome::cancelled;
    // A stopped pair is worth a history entry only when it left something on the drive.
    if (!stopped || report.changedAnything()) {
        run->entries.push_back({Uuid::random(), pairName, std::move(report)});
    }
    if (stopped) {
        run->stoppedEarly = true;
        endPairs(run);
        return;
    }
    syncNextPair(run);
}

void AppModel::Impl::endPairs(const std::shared_ptr<SyncRun>& run) {
    if (run->stoppedEarly) {
        completeRun(run);
        return;
    }
    // Pruning lists and removes folders on the drive: off the main thread. Its result and any
    // failure do not matter to the run; the next run tries again.
    platform::FileSystem& fileSystem = m_model.m_services.fileSystem;
    work.start([&fileSystem, root = run->backupFolder, days = m_model.m_settings.retentionDays,
                now = currentTimestamp()](
                   std::stop_token) { (void)ArchivePruner::prune(fileSystem, root, days, now); },
               weakly(m_model.shared_from_this(),
                      [run](AppModel& model) { model.m_impl->completeRun(run); }));
}

void AppModel::Impl::completeRun(const std::shared_ptr<SyncRun>& run) {
    AppModel& model = m_model;
    model.recordHistory(run->entries);
    model.announceRun(run->entries, run->reason, run->stoppedEarly);
    model.settleStatus(run->entries);
    model.m_services.bookmarks.stopAccess(run->backupFolder);
    finishTask(run);
}

void AppModel::Impl::finishTask(const std::shared_ptr<SyncRun>& run) {
    AppModel& model = m_model;
    if (syncTask == run) {
        syncTask.reset();
    }
    // A cancelled task leaves its pending reason for the next run that ends normally.
    if (model.m_pendingReason && !run->stop.stop_requested()) {
        const SyncReason reason = *model.m_pendingReason;
        model.m_pendingReason.reset();
        model.requestSync(reason);
    }
}

void AppModel::recordHistory(std::vector<HistoryEntry> entries) {
    if (entries.empty()) {
        return;
    }
    m_history.insert(m_history.begin(), std::make_move_iterator(entries.begin()),
                     std::make_move_iterator(entries.end()));
    if (m_history.size() > kHistoryLimit) {
        m_history.resize(kHistoryLimit);
    }
    announce(Field::history);
    m_impl->historyStore.save(m_history);
}

void AppModel::announceRun(std::span<const HistoryEntry> entries, SyncReason reason,
                           bool stoppedEarly) {
    std::vector<const SyncIssue*> issues;
    for (const HistoryEntry& entry : entries) {
        for (const SyncIssue& issue : entry.report.issues) {
            issues.push_back(&issue);
        }
    }
    if (!issues.empty() && m_settings.notifyOnError) {
        const auto count = static_cast<std::int64_t>(issues.size());
        std::string body = issues.front()->message;
        if (count >= 2) {
            body += " See History for details.";
        }
        postNotification(std::string(kProductTitle) + ": " + plural(count, "problem"), body);
    }
    if (reason == SyncReason::sourceChanged || stoppedEarly || !m_settings.notifyOnComplete) {
        return;
    }
    std::int64_t files = 0;
    std::int64_t archived = 0;
    std::int64_t bytes = 0;
    for (const HistoryEntry& entry : entries) {
        files += entry.report.copied + entry.report.replaced;
        archived += entry.report.archived;
        bytes += entry.report.bytesCopied;
    }
    if (files + archived > 0) {
        postNotification("Backup complete", plural(files, "file") + " copied (" +
                                                byteCountText(bytes) + "), " +
                                                std::to_string(archived) + " archived.");
    } else {
        postNotification("Backup complete", "Everything is up to date.");
    }
}

void AppModel::postNotification(const std::string& title, const std::string& body) {
    m_services.notifier.post(title, body);
}

// --- Setup ---------------------------------------------------------------------------------------

bool AppModel::isOnInternalVolume(const std::string& path) const {
    const Result<platform::VolumeInfo> info = m_services.volumes.volumeInfo(path);
    return info && info->isInternal.value_or(false);
}

void AppModel::chooseBackupFolder() {
    const std::optional<std::vector<std::string>> chosen =
        m_services.dialogs.chooseFolders({.prompt = "Use as Backup Folder",
                                          .message = "Choose (or create) the folder on your "
                                                     "external drive or network share that "
                                                     "backups go into.",
                                          .allowsMultipleSelection = false,
                                          .canCreateDirectories = true});
    if (!chosen || chosen->empty()) {
        return;
    }
    const std::string& folder = chosen->front();
    if (isOnInternalVolume(folder)) {
        m_services.dialogs.showAlert(kInternalDiskMessage, kInternalDiskInformation);
        return;
    }
    const std::optional<std::string> identity = m_impl->volumes.volumeIdentity(folder);
    if (!identity) {
        m_services.dialogs.showAlert(kInternalDiskMessage, kInternalDiskInformation);
        return;
    }
    const Result<platform::VolumeInfo> info = m_services.volumes.volumeInfo(folder);
    if (!info || !info->volumeRoot) {
        m_services.dialogs.showAlert(kInternalDiskMessage, kInternalDiskInformation);
        return;
    }
    Result<std::string> bookmark = m_services.bookmarks.create(folder);
    if (!bookmark) {
        m_services.dialogs.showAlert("Couldn't save access to that folder.",
                                     bookmark.error().description);
        return;
    }
    // The running sync writes to the old folder; its pending request, if any, stays.
    if (m_impl->syncTask) {
        m_impl->syncTask->stop.request_stop();
    }
    AppSettings updated = m_settings;
    updated.drive = DriveTarget{.volumeID = *identity,
                                .volumeName = lastPathComponent(*info->volumeRoot),
                                .rootBookmark = std::move(*bookmark),
                                .rootDisplayPath = folder};
    setSettings(std::move(updated));
    setMountedVolume(*info->volumeRoot);
    requestSync(SyncReason::manual);
}

void AppModel::addSourceFolders() {
    const std::optional<std::vector<std::string>> chosen =
        m_services.dialogs.chooseFolders({.prompt = "Back Up",
                                          .message = "Choose folders on this computer to back up.",
                                          .allowsMultipleSelection = true,
                                          .canCreateDirectories = false});
    if (!chosen) {
        return;
    }
    for (const std::string& folder : *chosen) {
        if (m_settings.drive) {
            const std::optional<std::string> identity =
                identityOfVolume(m_services.volumes, folder);
            if (identity && *identity == m_settings.drive->volumeID) {
                m_services.dialogs.showAlert(lastPathComponent(folder) + " is on the backup drive.",
                                             "Source folders can't be on the backup destination.");
                continue;
            }
        }
        Result<std::string> bookmark = m_services.bookmarks.create(folder);
        if (!bookmark) {
            continue;
        }
        const std::string base = lastPathComponent(folder);
        const auto isTaken = [this](const std::string& name) {
            return std::any_of(
                m_settings.pairs.begin(), m_settings.pairs.end(),
                [&](const FolderPair& pair) { return pair.destinationFolderName == name; });
        };
        std::string name = base;
        for (int suffix = 2; isTaken(name); ++suffix) {
            name = base + " " + std::to_string(suffix);
        }
        AppSettings updated = m_settings;
        updated.pairs.push_back(FolderPair{.id = Uuid::random(),
                                           .sourceBookmark = std::move(*bookmark),
                                           .sourceDisplayPath = folder,
                                           .destinationFolderName = std::move(name),
                                           .enabled = true});
        setSettings(std::move(updated));
    }
    settleStatus({});
    requestSync(SyncReason::manual);
}

void AppModel::removePairs(const std::set<Uuid>& ids) {
    AppSettings updated = m_settings;
    std::erase_if(updated.pairs, [&](const FolderPair& pair) { return ids.contains(pair.id); });
    setSettings(std::move(updated));
    settleStatus({});
}

void AppModel::setLaunchAtLogin(bool enabled) {
    const Result<void> changed =
        enabled ? m_services.loginItems.registerItem() : m_services.loginItems.unregisterItem();
    if (!changed) {
        m_services.dialogs.showAlert("Couldn't change the login item.",
                                     changed.error().description);
    }
    // The switch shows what the desktop really does, whatever was asked.
    setLaunchAtLoginState(m_services.loginItems.isEnabled());
}

// --- Preview -------------------------------------------------------------------------------------

void AppModel::runPreview(std::function<void()> done) {
    const auto finish = [&done] {
        if (done) {
            done();
        }
    };
    if (!m_settings.drive || !m_mountedVolume) {
        setPreview(
            {PreviewResult{Uuid::random(), "", std::nullopt, "The backup drive isn't connected."}});
        finish();
        return;
    }
    setPreviewing(true);
    setPreview({});
    Result<platform::ResolvedBookmark> opened = resolveBookmark(m_settings.drive->rootBookmark);
    if (!opened) {
        setPreview(
            {PreviewResult{Uuid::random(), "", std::nullopt, "Can't open the backup folder."}});
        setPreviewing(false);
        finish();
        return;
    }
    // Fresh bookmark bytes are left for the next sync to store: a preview writes nothing.
    auto run = std::make_shared<Impl::PreviewRun>();
    run->backupFolder = opened->path;
    run->pairs = m_settings.pairs;
    run->done = std::move(done);
    m_impl->previewNextPair(run);
}

void AppModel::Impl::previewNextPair(const std::shared_ptr<PreviewRun>& run) {
    AppModel& model = m_model;
    while (run->nextPair < run->pairs.size()) {
        const FolderPair pair = run->pairs[run->nextPair++];
        if (!pair.enabled) {
            continue;
        }
        const auto source = sourceAccess.find(pair.id);
        if (source == sourceAccess.end()) {
            std::vector<PreviewResult> results = model.m_preview;
            results.push_back({pair.id, pair.destinationFolderName, std::nullopt,
                               "Source folder is not accessible."});
            model.setPreview(std::move(results));
            continue;
        }
        const SyncJob job(pair.id, source->second, run->backupFolder, pair.destinationFolderName,
                          ExclusionMatcher(model.m_settings.customExclusions, true), false,
                          currentTimestamp(), [] { return true; });
        SyncRunner& engine = model.m_services.engine;
        work.start(
            [&engine, job](std::stop_token) { return engine.preview(job); },
            weakly(model.shared_from_this(), [run, id = pair.id, name = pair.destinationFolderName](
                                                 AppModel& owner, Result<SyncPlan> plan) {
                std::vector<PreviewResult> results = owner.m_preview;
                if (plan) {
                    results.push_back({id, name, std::move(*plan), std::nullopt});
                } else {
                    results.push_back({id, name, std::nullopt, plan.error().description});
                }
                owner.setPreview(std::move(results));
                owner.m_impl->previewNextPair(run);
            }));
        return;
    }
    endPreview(run);
}

void AppModel::Impl::endPreview(const std::shared_ptr<PreviewRun>& run) {
    m_model.m_services.bookmarks.stopAccess(run->backupFolder);
    m_model.setPreviewing(false);
    if (run->done) {
        run->done();
    }
}

}  // namespace harborline::app
