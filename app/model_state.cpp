/*
 * Holds the application's state behind setters that assign first and announce afterwards, so an
 * observer that reads the state during the call finds the new value. Settings and history come
 * from their stores in the constructor and are written back after observers have heard of the
 * change. The status can also be derived from the other fields, which therefore have to be up to
 * date before `settleStatus` is called.
 */
#include "app/model_state.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "app/history_folding.h"

namespace harborline::app {

// The stores are declared before `m_settings` and `m_history` in the class, and members are
// initialised in that order, so both stores exist when the values are loaded from them. Reordering
// the declarations would break this.
ModelState::ModelState(platform::FileSystem& fileSystem, const std::string& settingsFolder,
                       const std::string& historyFolder)
    : m_settingsStore(fileSystem, settingsFolder),
      m_historyStore(fileSystem, historyFolder),
      m_settings(m_settingsStore.loadSettingAsideUnreadable()),
      m_history(m_historyStore.load()) {}

void ModelState::addObserver(ModelObserver* observer) { m_observers.push_back(observer); }

void ModelState::removeObserver(ModelObserver* observer) { std::erase(m_observers, observer); }

void ModelState::announce(ModelField field) {
    // A copy, so that an observer may remove itself while it hears the change.
    const std::vector<ModelObserver*> observers = m_observers;
    for (ModelObserver* observer : observers) {
        observer->modelChanged(field);
    }
}

void ModelState::setSettings(AppSettings settings) {
    // Compared before the move below replaces the old value; afterwards there would be nothing
    // left to compare with.
    const bool changed = settings != m_settings;
    m_settings = std::move(settings);
    if (changed) {
        announce(ModelField::settings);
    }
    m_settingsStore.save(m_settings);
}

void ModelState::setStatus(SyncStatus status) {
    if (status == m_status) {
        return;
    }
    m_status = std::move(status);
    announce(ModelField::status);
}

void ModelState::setPaused(bool paused) {
    if (paused == m_isPaused) {
        return;
    }
    m_isPaused = paused;
    announce(ModelField::isPaused);
}

void ModelState::setMountedVolume(std::optional<std::string> volume) {
    if (volume == m_mountedVolume) {
        return;
    }
    m_mountedVolume = std::move(volume);
    announce(ModelField::mountedVolume);
}

void ModelState::setPreview(std::vector<PreviewResult> results) {
    m_preview = std::move(results);
    announce(ModelField::preview);
}

// Works on a copy and goes through `setPreview`, so adding to a list of two announces once, with
// all three results in place.
void ModelState::addPreviewResult(PreviewResult result) {
    std::vector<PreviewResult> results = m_preview;
    results.push_back(std::move(result));
    setPreview(std::move(results));
}

void ModelState::setPreviewing(bool previewing) {
    if (previewing == m_isPreviewing) {
        return;
    }
    m_isPreviewing = previewing;
    announce(ModelField::isPreviewing);
}

void ModelState::setReminder(std::optional<std::string> reminder) {
    if (reminder == m_reminder) {
        return;
    }
    m_reminder = std::move(reminder);
    announce(ModelField::reminder);
}

void ModelState::setWork(std::optional<DriveWork> work) {
    if (work == m_work) {
        return;
    }
    m_work = std::move(work);
    announce(ModelField::work);
}

void ModelState::setLaunchAtLogin(bool enabled) {
    if (enabled == m_launchAtLogin) {
        return;
    }
    m_launchAtLogin = enabled;
    announce(ModelField::launchAtLogin);
}

void ModelState::recordHistory(std::vector<HistoryEntry> entries) {
    if (entries.empty()) {
        return;
    }
    // Folding may replace a row and trimming may drop some, so the history can stay the same
    // length or even shrink although an entry was added.
    addRunToHistory(m_history, std::move(entries));
    announce(ModelField::history);
    m_historyStore.save(m_history);
}

void ModelState::settleStatus(std::span<const HistoryEntry> runEntries) {
    // Only whether a drive is chosen and a volume is mounted counts here, not which one. The
    // result goes through `setStatus`, so settling on the status already shown announces nothing.
    const StatusFacts facts{
        .driveChosen = m_settings.drive.has_value(),
        .hasPairs = !m_settings.pairs.empty(),
        .isPaused = m_isPaused,
        .driveMounted = m_mountedVolume.has_value(),
    };
    setStatus(settledStatus(facts, runEntries));
}

}  // namespace harborline::app
