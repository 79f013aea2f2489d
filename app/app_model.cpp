#include "app/app_model.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/archive_maintenance.h"
#include "app/background_work.h"
#include "app/backup_check_run.h"
#include "app/backup_reminder.h"
#include "app/check_scheduler.h"
#include "app/drive_follower.h"
#include "app/folder_setup.h"
#include "app/pair_name_clash.h"
#include "app/keep_awake.h"
#include "app/restore_files.h"
#include "app/run_announcement.h"
#include "app/source_access.h"
#include "app/sync_preview.h"
#include "app/sync_run.h"
#include "app/sync_scheduler.h"
#include "app/volume_monitor.h"
#include "app/weak_guard.h"
#include "engine/folder_name_match.h"

namespace harborline::app {
namespace {

// How long after the moment the reminder can next change it is looked at again.
constexpr std::chrono::seconds kReminderMargin{1};

}  // namespace

// The units the model is made of, built in the order they depend on each other. `work` is
// destroyed first, so that the engine's threads are stopped and joined before anything they
// were given goes away; it is built first so that the units may hold it.
struct AppModel::Units {
    Units(ModelState& state, const AppServices& services)
        : work(std::make_unique<BackgroundWork>(services.queue)),
          volumes(services.queue, services.volumes),
          sources(state, services),
          run(state, services, sources, *work),
          scheduler(state, services.queue, run),
          preview(state, services, sources, *work),
          setup(state, services, volumes, sources, scheduler),
          drives(state, services.notifier, volumes, sources, scheduler),
          maintenance(state, services, *work),
          restore(state, services, sources, *work),
          checkRun(state, services, sources, *work),
          checks(state, services, checkRun,
                 [this] { return run.isRunning() || restore.isRestoring(); }),
          keepAwake(services.sleepInhibitor, state),
          reminder(services.notifier) {
        // The computer stays awake from the start of any work on the drive (a sync, a restore, a
        // check) to its end; a sleep the user asks for stops the work, and waking up asks for a
        // sync again. A check never shares the drive with the others: each waits for the end of
        // the other.
        const auto driveName = [&state] {
            return state.settings().drive ? state.settings().drive->volumeName
                                          : std::string("the backup drive");
        };
        run.onStarted = [this, driveName] {
            keepAwake.workStarted("Backing up to " + driveName());
        };
        // Once a work on the drive is over, after the task that ends it (when what its result
        // held is gone too), the memory its threads freed goes back to the system.
        const auto releaseMemory = [&services] {
            services.queue.post(services.returnFreedMemory);
        };
        run.onFinished = [this, releaseMemory,
                          finished = std::move(run.onFinished)](bool stopped) {
            keepAwake.workEnded();
            finished(stopped);
            checks.driveFreed();
            releaseMemory();
        };
        restore.onStarted = [this, driveName] {
            keepAwake.workStarted("Restoring from " + driveName());
        };
        restore.onFinished = [this, releaseMemory] {
            keepAwake.workEnded();
            checks.driveFreed();
            releaseMemory();
        };
        restore.driveBusy = [this] { return checkRun.isRunning(); };
        scheduler.driveBusy = [this] { return checkRun.isRunning(); };
        checkRun.onStarted = [this, driveName] {
            keepAwake.workStarted("Checking the backup on " + driveName());
        };
        checkRun.onFinished = [this, releaseMemory, finished = std::move(checkRun.onFinished)] {
            keepAwake.workEnded();
            finished();
            scheduler.driveFreed();
            releaseMemory();
        };
        keepAwake.onSleep = [this] {
            scheduler.stopRun();
            restore.cancel();
            checks.systemWillSleep();
        };
        run.onSyncAnyway = [this](const Uuid& pairID) {
            run.allowMassChangeOnce(pairID);
            run.forgetHeld(pairID);
            scheduler.requestSync(SyncReason::manual);
        };
        keepAwake.onWake = [this] {
            scheduler.sourcesChanged();
            checks.systemDidWake();
        };
    }

    ~Units() { work.reset(); }

    std::unique_ptr<BackgroundWork> work;
    VolumeMonitor volumes;
    SourceAccess sources;
    SyncRun run;
    SyncScheduler scheduler;
    SyncPreview preview;
    FolderSetup setup;
    DriveFollower drives;
    ArchiveMaintenance maintenance;
    RestoreFiles restore;
    BackupCheckRun checkRun;
    CheckScheduler checks;
    KeepAwake keepAwake;
    BackupReminder reminder;
    // Hears the fields the reminder depends on.
    struct ReminderTrigger final : ModelObserver {
        std::function<void()> changed;
        void modelChanged(ModelField field) override {
            if (field == ModelField::history || field == ModelField::settings ||
                field == ModelField::mountedVolume) {
                changed();
            }
        }
    } reminderTrigger;
};

std::shared_ptr<AppModel> AppModel::create(AppServices services) {
    return std::shared_ptr<AppModel>(new AppModel(std::move(services)));
}

AppModel::AppModel(AppServices services)
    : m_services(std::move(services)),
      m_state(m_services.fileSystem, m_services.settingsFolder, m_services.historyFolder) {
    m_units = std::make_unique<Units>(m_state, m_services);
    // A login entry of an earlier release starts the program without saying it is a login start.
    (void)m_services.loginItems.refreshItem();
    m_state.setLaunchAtLogin(m_services.loginItems.isEnabled());
}

AppModel::~AppModel() { m_state.removeObserver(&m_units->reminderTrigger); }

void AppModel::start() {
    m_services.notifier.requestPermission();
    const std::shared_ptr<AppModel> self = shared_from_this();
    m_units->volumes.onMount =
        weakly(self, [](AppModel& model, const std::string& path) { model.handleMount(path); });
    m_units->volumes.onUnmount =
        weakly(self, [](AppModel& model, const std::string& path) { model.handleUnmount(path); });
    // Without the mount table no drive event is seen; the drive found below and the user's
    // requests still sync.
    (void)m_units->volumes.start();
    m_units->sources.onChange = weakly(self, [](AppModel& model) { model.sourcesChanged(); });
    m_units->sources.startWatching();
    refreshSourceAccess();
    m_units->drives.findDrive();
    settleStatus({});
    m_units->reminderTrigger.changed = [this] { refreshReminder(); };
    m_state.addObserver(&m_units->reminderTrigger);
    refreshReminder();
    // The queue's timers count no time asleep, so a reminder that came due meanwhile is looked
    // for on waking.
    m_units->keepAwake.onWake = [this, woke = std::move(m_units->keepAwake.onWake)] {
        woke();
        refreshReminder();
    };
}

void AppModel::refreshReminder() {
    const AppSettings& settings = m_state.settings();
    std::vector<std::string> enabled;
    for (const FolderPair& pair : settings.pairs) {
        if (pair.enabled) {
            enabled.push_back(pair.destinationFolderName);
        }
    }
    ReminderFacts facts;
    facts.remindAfterDays = settings.remindAfterDays;
    facts.configured = settings.drive.has_value() && !enabled.empty();
    facts.lastComplete = lastCompleteBackup(m_state.history(), enabled);
    // Never backed up: counted from when this model first saw the folders set up without a
    // complete sync.
    const Timestamp now = m_services.now();
    if (!facts.configured || facts.lastComplete) {
        m_unbackedSince.reset();
    } else if (!m_unbackedSince) {
        m_unbackedSince = now;
    }
    facts.setUpSince = m_unbackedSince;
    facts.driveName = settings.drive ? settings.drive->volumeName : std::string();
    facts.driveConnected = m_state.mountedVolume().has_value();
    m_state.setReminder(m_units->reminder.update(facts, now));

    // Days pass without any other event: one timer for the moment the reminder can next read or
    // act otherwise, a moment after it (the reminder is due only once the days are past).
    if (m_reminderTask) {
        m_services.queue.cancel(*m_reminderTask);
        m_reminderTask.reset();
    }
    if (const auto next = m_units->reminder.nextChange(facts, now)) {
        const auto delay = std::chrono::duration_cast<MainQueue::Clock::duration>(
            std::chrono::duration<double>(std::max(*next - now, 0.0)) + kReminderMargin);
        m_reminderTask = m_services.queue.postAfter(delay, [weak = weak_from_this()] {
            if (const std::shared_ptr<AppModel> model = weak.lock()) {
                model->m_reminderTask.reset();
                model->refreshReminder();
            }
        });
    }
}

RestoreFiles& AppModel::restoreFiles() { return m_units->restore; }

// --- State ---------------------------------------------------------------------------------------

void AppModel::setSettings(AppSettings settings) {
    m_units->sources.storeSettings(std::move(settings));
}

void AppModel::changeSettings(const std::function<void(AppSettings&)>& change) {
    AppSettings settings = m_state.settings();
    change(settings);
    setSettings(std::move(settings));
}

std::string AppModel::statusText() const {
    // A check or a restore speaks while no sync does.
    if (m_state.work() && !m_state.status().isSyncing()) {
        return driveWorkText(*m_state.work());
    }
    return app::statusText(m_state.status());
}

std::optional<Timestamp> AppModel::lastSyncDate() const {
    return app::lastSyncDate(m_state.history());
}

void AppModel::settleStatus(std::span<const HistoryEntry> runEntries) {
    m_state.settleStatus(runEntries);
}

void AppModel::refreshSourceAccess() { m_units->sources.refresh(); }

Result<platform::ResolvedBookmark> AppModel::resolveBookmark(std::string_view data) {
    return openBookmark(m_services.bookmarks, data);
}

void AppModel::recordHistory(std::vector<HistoryEntry> entries) {
    m_state.recordHistory(std::move(entries));
}

// --- Drives --------------------------------------------------------------------------------------

void AppModel::handleMount(const std::string& volumePath) {
    m_units->drives.handleMount(volumePath);
}

void AppModel::handleUnmount(const std::string& volumePath) {
    m_units->drives.handleUnmount(volumePath);
}

// --- Syncing -------------------------------------------------------------------------------------

void AppModel::requestSync(SyncReason reason) { m_units->scheduler.requestSync(reason); }

void AppModel::togglePause() { m_units->scheduler.togglePause(); }

void AppModel::sourcesChanged() { m_units->scheduler.sourcesChanged(); }

void AppModel::announceRun(std::span<const HistoryEntry> entries, SyncReason reason,
                           bool stoppedEarly) {
    app::announceRun(m_services.notifier, m_state.settings(), entries, reason, stoppedEarly,
                     m_services.windows);
}

void AppModel::postNotification(const std::string& title, const std::string& body) {
    m_services.notifier.post(title, body);
}

bool AppModel::hasSyncTask() const { return m_units->scheduler.hasSyncTask(); }

std::optional<SyncReason> AppModel::pendingReason() const {
    return m_units->scheduler.pendingReason();
}

// --- Setup ---------------------------------------------------------------------------------------

void AppModel::chooseBackupFolder() { m_units->setup.chooseBackupFolder(); }

void AppModel::addSourceFolders() { m_units->setup.addSourceFolders(); }

void AppModel::removePairs(const std::set<Uuid>& ids) { m_units->setup.removePairs(ids); }

bool AppModel::isOnInternalVolume(const std::string& path) const {
    return m_units->setup.isOnInternalVolume(path);
}

void AppModel::setLaunchAtLogin(bool enabled) {
    const Result<void> changed =
        enabled ? m_services.loginItems.registerItem() : m_services.loginItems.unregisterItem();
    if (!changed) {
        m_services.dialogs.showAlert("Couldn't change the login item.",
                                     changed.error().description);
    }
    // The switch shows what the desktop really does, whatever was asked.
    m_state.setLaunchAtLogin(m_services.loginItems.isEnabled());
}

// --- Guards --------------------------------------------------------------------------------------

const std::vector<HeldPair>& AppModel::heldPairs() const { return m_units->run.heldPairs(); }

void AppModel::syncAnyway(const Uuid& pairID) { m_units->run.onSyncAnyway(pairID); }

std::optional<std::string> AppModel::pairNameRefusal(const Uuid& pairID,
                                                     const std::string& name) const {
    // The drive decides whether case counts; without it, names that differ only in case are
    // refused, so that no drive can ever see the two as one.
    bool ignoresCase = true;
    if (const auto backup = m_units->setup.backupFolder(); backup && m_state.mountedVolume()) {
        ignoresCase = FolderNameMatch::ignoresCase(m_services.fileSystem, *backup).value_or(true);
    }
    return renameRefusal(m_state.settings().pairs, pairID, name, ignoresCase);
}

void AppModel::pruneArchiveNow(std::function<void(std::string)> done) {
    m_units->maintenance.pruneNow(std::move(done));
}

// --- Checking the backup -------------------------------------------------------------------------

bool AppModel::checkBackupNow() { return m_units->checks.checkNow(); }

bool AppModel::repairBackup() { return m_units->checks.repairNow(); }

void AppModel::stopCheck() { m_units->checks.stop(); }

bool AppModel::isChecking() const { return m_units->checks.isChecking(); }

bool AppModel::isCheckWaiting() const { return m_units->checks.isWaiting(); }

bool AppModel::canRepair() const { return m_units->checks.canRepair(); }

std::optional<LastCheck> AppModel::lastCheck() const {
    std::vector<std::string> enabled;
    for (const FolderPair& pair : m_state.settings().pairs) {
        if (pair.enabled) {
            enabled.push_back(pair.destinationFolderName);
        }
    }
    return app::lastCheck(m_state.history(), enabled);
}

// --- Preview -------------------------------------------------------------------------------------

void AppModel::runPreview(std::function<void()> done) { m_units->preview.run(std::move(done)); }

// --- For tests and diagnostics -------------------------------------------------------------------

const std::unordered_map<Uuid, std::string, UuidHash>& AppModel::sourceAccess() const {
    return m_units->sources.folders();
}

const std::vector<std::string>& AppModel::watchedFolders() const {
    return m_units->sources.watchedFolders();
}

}  // namespace harborline::app
