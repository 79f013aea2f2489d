// `FolderSetup`: the user's choices of folders, each checked before it is stored. The backup
// folder must be on an external drive or a network share (a volume with an identity and a root);
// a source folder must not be on the backup drive, and gets its own folder name below the backup
// folder, made unique with a number ("Photos 2"). Choosing a backup folder stops the sync writing
// to the old one and syncs to the new one; adding sources asks for a sync too.
//
// Threads: main thread only; the folder choosers and alerts block it while the user answers.
// Requires: everything given to the constructor outlives this object.
#pragma once

#include <set>
#include <string>

#include "app/app_services.h"
#include "app/model_state.h"
#include "app/source_access.h"
#include "app/sync_scheduler.h"
#include "app/volume_monitor.h"

namespace harborline::app {

class FolderSetup {
  public:
    FolderSetup(ModelState& state, const AppServices& services, const VolumeMonitor& volumes,
                SourceAccess& sources, SyncScheduler& scheduler);
    FolderSetup(const FolderSetup&) = delete;
    FolderSetup& operator=(const FolderSetup&) = delete;

    // Asks for the backup folder; a valid choice becomes the drive and is synced to at once.
    void chooseBackupFolder();
    // Asks for source folders and adds a pair for each valid one.
    void addSourceFolders();
    void removePairs(const std::set<Uuid>& ids);
    // Whether `path` is on a volume known to be the machine's own disk.
    bool isOnInternalVolume(const std::string& path) const;

  private:
    ModelState& m_state;
    const AppServices& m_services;
    const VolumeMonitor& m_volumes;
    SourceAccess& m_sources;
    SyncScheduler& m_scheduler;
};

// The last component of a path, trailing "/" ignored; "/" itself for the root.
std::string lastPathComponent(const std::string& path);

}  // namespace harborline::app
