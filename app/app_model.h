// `AppModel`: the one object the views see. It holds the application's state (settings, status,
// history, pause, the connected drive, preview results, launch at login), lets views observe it,
// and offers the operations they call. The desktop application builds exactly one per process
// and hands it to every view; views read its fields, call its operations and redraw when an
// observer hears that a field changed.
//
// The model decides little itself; it hands each operation to the unit named after it:
//   model_state.h     the observed fields, their observers, and saving settings and history
//   source_access.h   the open source folders and the folder watcher on them
//   sync_scheduler.h  when a sync runs: reasons, the quiet period, pause, pending requests
//   sync_run.h        one sync over the enabled pairs: progress, history entries, announcement
//   sync_preview.h    what a sync would do
//   folder_setup.h    choosing the backup folder and the source folders, with their checks
//   drive_follower.h  volumes coming and going
//   restore_files.h   the Restore window's versions and restores
//   backup_check_run.h  one check of the backup over the enabled pairs
//   check_scheduler.h when a check runs: Check Backup Now, Repair, the monthly check
//   keep_awake.h      no sleep while a sync, a restore or a check runs
//   backup_reminder.h when backups are overdue
// The units know the state and each other, never this facade.
//
// Threads: everything here runs on the main thread (the `MainQueue`'s). The engine's work runs on
// worker threads and comes back through the queue. Handlers the model registers with the volume
// monitor hold it weakly: once the model is gone they do nothing, so the model is always owned by
// a std::shared_ptr (`AppModel::create`).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/app_services.h"
#include "app/app_settings.h"
#include "app/check_scheduler.h"
#include "app/history_store.h"
#include "app/model_state.h"
#include "app/sync_run.h"
#include "app/sync_status.h"
#include "platform/bookmarks.h"

namespace harborline::app {

class RestoreFiles;

class AppModel : public std::enable_shared_from_this<AppModel> {
  public:
    // The observed fields; a change is announced only when the value really changed (`preview`
    // on every assignment).
    using Field = ModelField;
    using Observer = ModelObserver;

    // Builds the model with its initial state: settings and history loaded (defaults and an
    // empty history when nothing usable is stored), status `notConfigured`, nothing observed
    // or opened yet. Call `start` once, from a main-queue task, right after.
    static std::shared_ptr<AppModel> create(AppServices services);
    ~AppModel();
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // Observers are not owned; remove one before it goes away.
    void addObserver(Observer* observer) { m_state.addObserver(observer); }
    void removeObserver(Observer* observer) { m_state.removeObserver(observer); }

    // --- Observed state ---------------------------------------------------------------------
    const AppSettings& settings() const { return m_state.settings(); }
    // Every assignment saves the settings and, when the pairs' source bookmarks changed,
    // re-opens the sources and restarts the folder watcher.
    void setSettings(AppSettings settings);
    // `setSettings` with a copy of the settings as `change` leaves it.
    void changeSettings(const std::function<void(AppSettings&)>& change);
    const SyncStatus& status() const { return m_state.status(); }
    const std::vector<HistoryEntry>& history() const { return m_state.history(); }
    bool isPaused() const { return m_state.isPaused(); }
    // The backup volume's mount point while it is connected and recognised.
    const std::optional<std::string>& mountedVolume() const { return m_state.mountedVolume(); }
    const std::vector<PreviewResult>& preview() const { return m_state.preview(); }
    bool isPreviewing() const { return m_state.isPreviewing(); }
    bool launchAtLogin() const { return m_state.launchAtLogin(); }
    // "Last complete backup 8 days ago. Connect HarborDrive to back up." while backups are
    // overdue (see backup_reminder.h); the tray asks for attention meanwhile.
    const std::optional<std::string>& reminder() const { return m_state.reminder(); }

    // A check or a restore working on the drive, with its progress; none otherwise.
    const std::optional<DriveWork>& work() const { return m_state.work(); }

    // The menu's status line (a check's or a restore's progress while no sync runs), and when
    // the last fully successful sync finished.
    std::string statusText() const;
    std::optional<Timestamp> lastSyncDate() const;

    // --- Start-up and drive events -----------------------------------------------------------
    void start();
    void handleMount(const std::string& volumePath);
    void handleUnmount(const std::string& volumePath);

    // --- State and status --------------------------------------------------------------------
    void settleStatus(std::span<const HistoryEntry> runEntries);
    void refreshSourceAccess();
    // Opens a folder's bookmark and starts access to it; the caller stops the access when done.
    Result<platform::ResolvedBookmark> resolveBookmark(std::string_view data);

    // --- Syncing -----------------------------------------------------------------------------
    void requestSync(SyncReason reason);
    void togglePause();
    void sourcesChanged();
    void recordHistory(std::vector<HistoryEntry> entries);
    void announceRun(std::span<const HistoryEntry> entries, SyncReason reason, bool stoppedEarly);
    void postNotification(const std::string& title, const std::string& body);

    // --- Setup -------------------------------------------------------------------------------
    void chooseBackupFolder();
    void addSourceFolders();
    void removePairs(const std::set<Uuid>& ids);
    void setLaunchAtLogin(bool enabled);
    bool isOnInternalVolume(const std::string& path) const;

    // --- Guards ------------------------------------------------------------------------------
    // The pairs the mass-change guard held in the last run, waiting for the user's decision.
    const std::vector<HeldPair>& heldPairs() const;
    // Syncs now, the held pair `pairID` once without the mass-change guard (Sync Anyway).
    void syncAnyway(const Uuid& pairID);
    // Why the pair `pairID` may not take the folder name `name` (another pair has it, as the
    // drive compares names); nothing when it may.
    std::optional<std::string> pairNameRefusal(const Uuid& pairID, const std::string& name) const;
    // Prunes the archive now (Settings' Prune Now); `done` gets one sentence on the main thread.
    void pruneArchiveNow(std::function<void(std::string)> done);

    // --- Checking the backup ----------------------------------------------------------------
    // Check Backup Now: reads every copy of the enabled pairs (after the sync or restore in
    // progress); false when nothing can be checked now. See check_scheduler.h.
    bool checkBackupNow();
    // Copies again from the source what the last check found damaged or missing.
    bool repairBackup();
    bool canRepair() const;
    // Stops the running check or forgets the waiting one.
    void stopCheck();
    bool isChecking() const;
    bool isCheckWaiting() const;
    // What the last complete check found; none before the first.
    std::optional<LastCheck> lastCheck() const;

    // --- Preview -----------------------------------------------------------------------------
    // Plans every enabled pair on a worker thread, one after the other, appending results to
    // `preview` as they come; `done` runs on the main thread when every pair has a result.
    void runPreview(std::function<void()> done = {});

    // Looks again whether backups are overdue: at start, when the history, the settings or the
    // drive change, and every hour.
    void refreshReminder();

    // --- Restore -----------------------------------------------------------------------------
    RestoreFiles& restoreFiles();

    // --- For tests and diagnostics -----------------------------------------------------------
    bool hasSyncTask() const;
    std::optional<SyncReason> pendingReason() const;
    // The open source folder of every pair whose bookmark could be opened, by pair id.
    const std::unordered_map<Uuid, std::string, UuidHash>& sourceAccess() const;
    // The folders the folder watcher was last asked to watch, in pair order; empty when idle.
    const std::vector<std::string>& watchedFolders() const;

  private:
    explicit AppModel(AppServices services);
    struct Units;

    AppServices m_services;
    ModelState m_state;
    std::unique_ptr<Units> m_units;
    std::optional<Timestamp> m_unbackedSince;  // configured, and no complete sync seen since
    std::optional<MainQueue::TaskId> m_reminderTask;  // the next hourly look
};

}  // namespace harborline::app
