// `RestoreFiles`: the application side of the Restore window. It lists the pairs the connected
// backup drive holds, reads the versions of one pair's items in the background, and restores an
// item into its place in the pair's source folder or into a folder the user chooses, never
// replacing anything. A restore runs in the background with progress and can be cancelled; its
// result is a notification and an entry in the history.
//
// Everything comes from the drive itself (see VersionCatalog): a pair the settings do not know (a
// drive from another machine) can be browsed and restored elsewhere; only "into its place" needs
// the pair's source folder from the settings. Reading versions never changes the drive.
//
// Threads: main thread only; reading and restoring run on `BackgroundWork`'s threads.
// Requires: the state, the services, the sources and the work outlive this object.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_services.h"
#include "app/background_work.h"
#include "app/drive_work.h"
#include "app/model_state.h"
#include "app/source_access.h"
#include "app/weak_guard.h"
#include "engine/restore_service.h"
#include "engine/version_catalog.h"

namespace harborline::app {

class RestoreFiles {
  public:
    RestoreFiles(ModelState& state, const AppServices& services, const SourceAccess& sources,
                 BackgroundWork& work);
    RestoreFiles(const RestoreFiles&) = delete;
    RestoreFiles& operator=(const RestoreFiles&) = delete;

    // Called on the main thread whenever anything below changed. One listener: the window.
    std::function<void()> onChange = [] {};
    // Called on the main thread as a restore starts, and once it has ended however it ended.
    std::function<void()> onStarted = [] {};
    std::function<void()> onFinished = [] {};
    // Whether other work holds the drive (a check of the backup): no restore starts meanwhile.
    std::function<bool()> driveBusy = [] { return false; };

    // --- The drive ---------------------------------------------------------------------------
    // The backup folder while its drive is connected; nothing otherwise.
    std::optional<std::string> backupFolder() const;
    // The sentence the window shows while there is nothing to browse: which drive to connect,
    // or that no backup drive was chosen. Empty while the drive is connected.
    std::string unavailableText() const;
    // The pairs on the drive, sorted (see VersionCatalog::pairs); none without the drive.
    std::vector<std::string> pairs() const;
    // The stamps of the drive's archive, oldest first.
    std::vector<std::string> stamps() const;

    // --- Versions of one pair ----------------------------------------------------------------
    // Starts reading the versions of `pair`; `items` holds them once `isLoading` is over.
    void openPair(const std::string& pair);
    const std::string& openedPair() const { return m_pair; }
    bool isLoading() const { return m_loading; }
    const std::vector<VersionedItem>& items() const { return m_items; }
    // Why the versions could not be read; empty when they could.
    const std::string& loadError() const { return m_loadError; }

    // --- Restoring ---------------------------------------------------------------------------
    // The folder "Restore" puts `path` of the opened pair into: its place in the pair's source
    // folder. Nothing when the settings do not know the pair or its source folder is closed.
    std::optional<std::string> placeOf(const RelativePath& path) const;
    // Restores `path` of the opened pair at `point` into its place (see `placeOf`), creating
    // the folders on the way. False (and nothing started) when it has no place or a restore runs.
    bool restoreInPlace(const RelativePath& path, const RestorePoint& point);
    // Asks for a folder (a folder chooser) and restores into it. False when cancelled.
    bool restoreToChosenFolder(const RelativePath& path, const RestorePoint& point);
    // Restores into `folder`, which must exist. A restore runs off the main thread; its progress
    // shows in the panel as the model's work ("Restoring Photos: 35 of 120").
    bool restoreTo(const RelativePath& path, const RestorePoint& point, const std::string& folder);
    bool isRestoring() const { return m_restoring.has_value(); }
    // How far the running restore got; nothing before its first item.
    const std::optional<RestoreProgress>& progress() const { return m_progress; }
    void cancel();
    // The sentence that tells how the last restore ended; empty before the first.
    const std::string& resultText() const { return m_resultText; }

  private:
    struct Running {
        std::string pair;
        RelativePath path;
        BackgroundTask task;
    };
    bool start(const RelativePath& path, const RestorePoint& point, const std::string& folder,
               bool createFolder);
    void finish(const Result<RestoreResult>& result);

    ModelState& m_state;
    const AppServices& m_services;
    const SourceAccess& m_sources;
    BackgroundWork& m_work;
    std::string m_pair;
    std::vector<VersionedItem> m_items;
    bool m_loading = false;
    std::string m_loadError;
    int m_loadGeneration = 0;
    std::optional<Running> m_restoring;
    std::optional<RestoreProgress> m_progress;
    DriveWorkProgress m_workProgress;
    std::string m_resultText;
    LifetimeGuard m_guard;  // last: results delivered to the queue die with this object
};

}  // namespace harborline::app
