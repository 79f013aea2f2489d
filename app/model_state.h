// `ModelState`: the application's observed state (settings, status, history, pause, the connected
// drive, preview results, launch at login, a check's or a restore's progress), who hears of its
// changes, and the two parts of it kept on disk (settings and history). It decides nothing: the
// units that make up the model (scheduling, the sync run, preview, folder setup, drives and
// sources) read and assign it, and `AppModel` shows it to the views.
//
// Every assignment announces the field to the observers only when its value really changed
// (`preview` on every assignment). The settings are saved on every assignment, the history on
// every change.
//
// Threads: main thread only.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/app_settings.h"
#include "app/drive_work.h"
#include "app/history_store.h"
#include "app/sync_status.h"
#include "engine/sync_planner.h"
#include "platform/file_system.h"

namespace harborline::app {

// The observed fields.
enum class ModelField {
    settings,
    status,
    history,
    isPaused,
    mountedVolume,
    preview,
    isPreviewing,
    launchAtLogin,
    reminder,
    work,  // a check or a restore on the drive, and its progress
};

class ModelObserver {
  public:
    virtual ~ModelObserver() = default;
    virtual void modelChanged(ModelField field) = 0;
};

// One previewed pair, or one result standing for the whole preview when it cannot start.
// Exactly one of `plan` and `error` is present.
struct PreviewResult {
    Uuid id;
    std::string pairName;  // empty for a result standing for the whole preview
    std::optional<SyncPlan> plan;
    std::optional<std::string> error;
};

class ModelState {
  public:
    // Loads the settings and the history (defaults and an empty history when nothing usable is
    // stored); status `notConfigured`.
    ModelState(platform::FileSystem& fileSystem, const std::string& settingsFolder,
               const std::string& historyFolder);
    ModelState(const ModelState&) = delete;
    ModelState& operator=(const ModelState&) = delete;

    // Observers are not owned; remove one before it goes away. An observer may remove itself
    // while it hears a change.
    void addObserver(ModelObserver* observer);
    void removeObserver(ModelObserver* observer);

    const AppSettings& settings() const { return m_settings; }
    const SyncStatus& status() const { return m_status; }
    const std::vector<HistoryEntry>& history() const { return m_history; }
    bool isPaused() const { return m_isPaused; }
    // The backup volume's mount point while it is connected and recognised.
    const std::optional<std::string>& mountedVolume() const { return m_mountedVolume; }
    const std::vector<PreviewResult>& preview() const { return m_preview; }
    bool isPreviewing() const { return m_isPreviewing; }
    bool launchAtLogin() const { return m_launchAtLogin; }
    // The reminder that backups have stopped (see backup_reminder.h); none while not due.
    const std::optional<std::string>& reminder() const { return m_reminder; }
    // A check or a restore working on the drive; none while neither runs.
    const std::optional<DriveWork>& work() const { return m_work; }

    // Assigns and saves the settings. Source folders opened for the old settings stay open:
    // change settings through `SourceAccess::storeSettings`, which re-opens them.
    void setSettings(AppSettings settings);
    void setStatus(SyncStatus status);
    void setPaused(bool paused);
    void setMountedVolume(std::optional<std::string> volume);
    void setPreview(std::vector<PreviewResult> results);
    void addPreviewResult(PreviewResult result);
    void setPreviewing(bool previewing);
    void setLaunchAtLogin(bool enabled);
    void setReminder(std::optional<std::string> reminder);
    void setWork(std::optional<DriveWork> work);

    // Puts a run's entries in front of the history, folding runs that changed nothing
    // (app/history_folding.h), keeps the newest `kHistoryLimit`, saves it.
    // No entries: nothing changes.
    void recordHistory(std::vector<HistoryEntry> entries);
    // Sets the status that follows from the settings, pause, the drive and a run's entries.
    void settleStatus(std::span<const HistoryEntry> runEntries);

  private:
    void announce(ModelField field);

    SettingsStore m_settingsStore;
    HistoryStore m_historyStore;
    AppSettings m_settings;
    SyncStatus m_status = SyncStatus::notConfigured();
    std::vector<HistoryEntry> m_history;
    bool m_isPaused = false;
    std::optional<std::string> m_mountedVolume;
    std::vector<PreviewResult> m_preview;
    bool m_isPreviewing = false;
    bool m_launchAtLogin = false;
    std::optional<std::string> m_reminder;
    std::optional<DriveWork> m_work;
    std::vector<ModelObserver*> m_observers;
};

}  // namespace harborline::app
