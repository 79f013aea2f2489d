// `AppModel`: the one object that holds the application's state — settings, status, history,
// pause, the connected drive, preview results, launch at login — and decides when syncs run and
// what the user is told. The desktop application builds exactly one per process and hands it to
// every view; views read its fields, call its operations and redraw when an observer hears that a
// field changed.
//
// Threads: everything here runs on the main thread (the `MainQueue`'s). The engine's work runs on
// worker threads and comes back through the queue. Handlers the model registers with its
// observers and tasks hold it weakly: once the model is gone they do nothing, so the model is
// always owned by a std::shared_ptr (`AppModel::create`).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/app_settings.h"
#include "app/desktop_services.h"
#include "app/folder_watcher.h"
#include "app/history_store.h"
#include "app/main_queue.h"
#include "app/sync_status.h"
#include "app/volume_monitor.h"
#include "engine/sync_planner.h"
#include "platform/bookmarks.h"
#include "platform/file_system.h"
#include "platform/volumes.h"

namespace harborline::app {

// One previewed pair, or one result standing for the whole preview when it cannot start.
// Exactly one of `plan` and `error` is present.
struct PreviewResult {
    Uuid id;
    std::string pairName;  // empty for a result standing for the whole preview
    std::optional<SyncPlan> plan;
    std::optional<std::string> error;
};

// Everything the model uses from outside. All references must outlive the model.
struct AppServices {
    MainQueue& queue;
    platform::FileSystem& fileSystem;
    platform::Volumes& volumes;
    platform::FolderWatching& folderWatching;
    platform::Bookmarks& bookmarks;
    Notifier& notifier;
    LoginItems& loginItems;
    Dialogs& dialogs;
    SyncRunner& engine;
    std::string settingsFolder;  // holds "settings.v1"
    std::string historyFolder;   // holds "history.json"
    FolderWatcherOptions watcherOptions = {};
};

class AppModel : public std::enable_shared_from_this<AppModel> {
  public:
    // The observed fields; a change is announced only when the value really changed (`preview`
    // on every assignment).
    enum class Field {
        settings,
        status,
        history,
        isPaused,
        mountedVolume,
        preview,
        isPreviewing,
        launchAtLogin,
    };

    class Observer {
      public:
        virtual ~Observer() = default;
        virtual void modelChanged(Field field) = 0;
    };

    // Builds the model with its initial state: settings and history loaded (defaults and an
    // empty history when nothing usable is stored), status `notConfigured`, nothing observed
    // or opened yet. Call `start` once, from a main-queue task, right after.
    static std::shared_ptr<AppModel> create(AppServices services);
    ~AppModel();
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // Observers are not owned; remove one before it goes away.
    void addObserver(Observer* observer);
    void removeObserver(Observer* observer);

    // --- Observed state ---------------------------------------------------------------------
    const AppSettings& settings() const { return m_settings; }
    // Every assignment saves the settings and, when the pairs' source bookmarks changed,
    // re-opens the sources and restarts the folder watcher.
    void setSettings(AppSettings settings);
    const SyncStatus& status() const { return m_status; }
    const std::vector<HistoryEntry>& history() const { return m_history; }
    bool isPaused() const { return m_isPaused; }
    // The backup volume's mount point while it is connected and recognised.
    const std::optional<std::string>& mountedVolume() const { return m_mountedVolume; }
    const std::vector<PreviewResult>& preview() const { return m_preview; }
    bool isPreviewing() const { return m_isPreviewing; }
    bool launchAtLogin() const { return m_launchAtLogin; }

    // The menu's status line, and when the last fully successful sync finished.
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

    // --- Preview -----------------------------------------------------------------------------
    // Plans every enabled pair on a worker thread, one after the other, appending results to
    // `preview` as they come; `done` runs on the main thread when every pair has a result.
    void runPreview(std::function<void()> done = {});

    // --- For tests and diagnostics -----------------------------------------------------------
    bool hasSyncTask() const;
    std::optional<SyncReason> pendingReason() const { return m_pendingReason; }
    // The open source folder of every pair whose bookmark could be opened, by pair id.
    const std::unordered_map<Uuid, std::string, UuidHash>& sourceAccess() const;
    // The folders the folder watcher was last asked to watch, in pair order; empty when idle.
    const std::vector<std::string>& watchedFolders() const;

  private:
    explicit AppModel(AppServices services);
    class Impl;
    friend class Impl;

    void announce(Field field);
    // Assign an observed field, announcing it only when it really changed.
    void setStatus(SyncStatus status);
    void setPaused(bool paused);
    void setMountedVolume(std::optional<std::string> volume);
    void setPreviewing(bool previewing);
    void setLaunchAtLoginState(bool enabled);
    // Assigns `preview` and announces it, changed or not.
    void setPreview(std::vector<PreviewResult> results);

    AppServices m_services;
    AppSettings m_settings;
    SyncStatus m_status = SyncStatus::notConfigured();
    std::vector<HistoryEntry> m_history;
    bool m_isPaused = false;
    std::optional<std::string> m_mountedVolume;
    std::vector<PreviewResult> m_preview;
    bool m_isPreviewing = false;
    bool m_launchAtLogin = false;
    std::optional<SyncReason> m_pendingReason;
    std::vector<Observer*> m_observers;
    std::unique_ptr<Impl> m_impl;  // tasks, stores, observers of volumes and folders
};

}  // namespace harborline::app
