/*
 * Asks the user for folders, checks the answers and stores changed copies of the current settings
 * through `SourceAccess`. Choosing the backup folder ends at the first failed check, with the
 * settings untouched; adding sources judges each folder on its own, so a refused one does not hold
 * back the rest. Nesting is checked from both sides: the backup folder may not lie inside a
 * source, whichever of the two is chosen later. Both choices end by asking the scheduler for a
 * sync, removing pairs does not.
 */
#include "app/folder_setup.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "engine/folder_nesting.h"

namespace harborline::app {
namespace {

constexpr char kInternalDiskMessage[] = "That folder is on an internal disk.";
constexpr char kInternalDiskInformation[] =
    "Choose a folder on an external drive or a network share.";

}  // namespace

// Trimming keeps at least one character, so "/media/usb//" gives "usb" while "/" stays "/". A path
// without a slash comes back whole, and an empty one stays empty.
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

FolderSetup::FolderSetup(ModelState& state, const AppServices& services,
                         const VolumeMonitor& volumes, SourceAccess& sources,
                         SyncScheduler& scheduler)
    : m_state(state),
      m_services(services),
      m_volumes(volumes),
      m_sources(sources),
      m_scheduler(scheduler) {}

// Unknown counts as not internal: the answer is false too when the volume's information can't be
// read or doesn't say. A caller that needs a usable destination must check further, as
// `chooseBackupFolder` does with the identity and the root.
bool FolderSetup::isOnInternalVolume(const std::string& path) const {
    const Result<platform::VolumeInfo> info = m_services.volumes.volumeInfo(path);
    return info && info->isInternal.value_or(false);
}

void FolderSetup::chooseBackupFolder() {
    const std::optional<std::vector<std::string>> chosen =
        m_services.dialogs.chooseFolders({.prompt = "Use as Backup Folder",
                                          .message = "Choose (or create) the folder on your "
                                                     "external drive or network share that "
                                                     "backups go into.",
                                          .allowsMultipleSelection = false,
                                          .canCreateDirectories = true,
                                          .startsAtDrives = true});
    if (!chosen || chosen->empty()) {
        return;
    }
    const std::string& folder = chosen->front();
    if (isOnInternalVolume(folder)) {
        m_services.dialogs.showAlert(kInternalDiskMessage, kInternalDiskInformation);
        return;
    }
    // The identity is what `DriveFollower` compares when a volume is mounted, so a folder without
    // one could not be found again as the backup drive.
    const std::optional<std::string> identity = m_volumes.volumeIdentity(folder);
    if (!identity) {
        m_services.dialogs.showAlert(kInternalDiskMessage, kInternalDiskInformation);
        return;
    }
    // The root is needed twice below: its last component names the drive, and the root itself
    // becomes the mounted volume, which `DriveFollower` compares with the path of an unmounted
    // one.
    const Result<platform::VolumeInfo> info = m_services.volumes.volumeInfo(folder);
    if (!info || !info->volumeRoot) {
        m_services.dialogs.showAlert(kInternalDiskMessage, kInternalDiskInformation);
        return;
    }
    // A backup folder inside a source would be copied into itself at every sync.
    for (const FolderPair& pair : m_state.settings().pairs) {
        // The path `SourceAccess` holds for the pair goes first; the stored display path stands in
        // when it holds none.
        const auto open = m_sources.folders().find(pair.id);
        const std::string& source =
            open != m_sources.folders().end() ? open->second : pair.sourceDisplayPath;
        if (FolderNesting::contains(m_services.fileSystem, source, folder)) {
            m_services.dialogs.showAlert(
                "That folder is inside " + lastPathComponent(source) + ", which is backed up.",
                "Choose a backup folder outside the folders you back up.");
            return;
        }
    }
    // Created before the settings are copied, so that a failure leaves the former drive in place.
    Result<std::string> bookmark = m_services.bookmarks.create(folder);
    if (!bookmark) {
        m_services.dialogs.showAlert("Couldn't save access to that folder.",
                                     bookmark.error().description);
        return;
    }
    AppSettings updated = m_state.settings();
    // The name comes from the volume's root, not from the chosen folder: for "/media/Backup/Daily"
    // on a volume rooted at "/media/Backup" it is "Backup".
    updated.drive = DriveTarget{.volumeID = *identity,
                                .volumeName = lastPathComponent(*info->volumeRoot),
                                .rootBookmark = std::move(*bookmark),
                                .rootDisplayPath = folder};
    m_sources.storeSettings(std::move(updated));
    // The folder was chosen on a volume already mounted, so no mount is due that would make
    // `DriveFollower` record it.
    m_state.setMountedVolume(*info->volumeRoot);
    // A running sync writes to the old folder: it stops, and the new folder is synced once it
    // has ended.
    m_scheduler.restartRun(SyncReason::manual);
}

void FolderSetup::addSourceFolders() {
    const std::optional<std::vector<std::string>> chosen =
        m_services.dialogs.chooseFolders({.prompt = "Back Up",
                                          .message = "Choose folders on this computer to back up.",
                                          .allowsMultipleSelection = true,
                                          .canCreateDirectories = false});
    if (!chosen) {
        return;
    }
    for (const std::string& folder : *chosen) {
        if (m_state.settings().drive) {
            const std::optional<std::string> identity =
                identityOfVolume(m_services.volumes, folder);
            // A folder whose identity can't be read passes here and is still subject to the
            // nesting check below.
            if (identity && *identity == m_state.settings().drive->volumeID) {
                m_services.dialogs.showAlert(lastPathComponent(folder) + " is on the backup drive.",
                                             "Source folders can't be on the backup destination.");
                continue;
            }
        }
        // The roles are swapped compared with `chooseBackupFolder`: here the new source is the
        // outer folder and the backup folder the inner one.
        if (const auto backup = backupFolder();
            backup && FolderNesting::contains(m_services.fileSystem, folder, *backup)) {
            m_services.dialogs.showAlert(
                lastPathComponent(folder) + " holds the backup folder.",
                "A source folder can't contain the backup folder: each sync would copy the "
                "backup into itself.");
            continue;
        }
        Result<std::string> bookmark = m_services.bookmarks.create(folder);
        if (!bookmark) {
            continue;
        }
        const std::string base = lastPathComponent(folder);
        // Looked up again for each folder, so that names given earlier in the same selection count
        // as taken: two chosen folders called "Photos" become "Photos" and "Photos 2".
        const std::vector<FolderPair>& pairs = m_state.settings().pairs;
        const auto isTaken = [&pairs](const std::string& name) {
            return std::any_of(pairs.begin(), pairs.end(), [&](const FolderPair& pair) {
                return pair.destinationFolderName == name;
            });
        };
        std::string name = base;
        // Numbers are tried from 2 until one is free: with "Photos" and "Photos 2" taken, the
        // result is "Photos 3". The suffix is always added to `base`, never to the last attempt.
        for (int suffix = 2; isTaken(name); ++suffix) {
            name = base + " " + std::to_string(suffix);
        }
        AppSettings updated = m_state.settings();
        updated.pairs.push_back(FolderPair{.id = Uuid::random(),
                                           .sourceBookmark = std::move(*bookmark),
                                           .sourceDisplayPath = folder,
                                           .destinationFolderName = std::move(name),
                                           .enabled = true});
        m_sources.storeSettings(std::move(updated));
    }
    // Reached after any answer but a cancelled chooser, even when every folder was refused.
    m_state.settleStatus({});
    m_scheduler.requestSync(SyncReason::manual);
}

// The bookmark is resolved first and its path preferred; the path stored at the time of choosing
// serves only when resolving fails. Nothing is returned while no drive is chosen.
std::optional<std::string> FolderSetup::backupFolder() const {
    const std::optional<DriveTarget>& drive = m_state.settings().drive;
    if (!drive) {
        return std::nullopt;
    }
    if (const auto resolved = m_services.bookmarks.resolve(drive->rootBookmark)) {
        return resolved->path;
    }
    return drive->rootDisplayPath;
}

// Identifiers that match no pair are ignored. Only the settings and the status change here; this
// method deletes nothing from the backup folder itself.
void FolderSetup::removePairs(const std::set<Uuid>& ids) {
    AppSettings updated = m_state.settings();
    std::erase_if(updated.pairs, [&](const FolderPair& pair) { return ids.contains(pair.id); });
    m_sources.storeSettings(std::move(updated));
    m_state.settleStatus({});
}

}  // namespace harborline::app
