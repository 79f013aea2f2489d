#include "app/folder_setup.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace harborline::app {
namespace {

constexpr char kInternalDiskMessage[] = "That folder is on an internal disk.";
constexpr char kInternalDiskInformation[] =
    "Choose a folder on an external drive or a network share.";

}  // namespace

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
                                          .canCreateDirectories = true});
    if (!chosen || chosen->empty()) {
        return;
    }
    const std::string& folder = chosen->front();
    if (isOnInternalVolume(folder)) {
        m_services.dialogs.showAlert(kInternalDiskMessage, kInternalDiskInformation);
        return;
    }
    const std::optional<std::string> identity = m_volumes.volumeIdentity(folder);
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
    m_scheduler.stopRun();
    AppSettings updated = m_state.settings();
    updated.drive = DriveTarget{.volumeID = *identity,
                                .volumeName = lastPathComponent(*info->volumeRoot),
                                .rootBookmark = std::move(*bookmark),
                                .rootDisplayPath = folder};
    m_sources.storeSettings(std::move(updated));
    m_state.setMountedVolume(*info->volumeRoot);
    m_scheduler.requestSync(SyncReason::manual);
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
            if (identity && *identity == m_state.settings().drive->volumeID) {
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
        const std::vector<FolderPair>& pairs = m_state.settings().pairs;
        const auto isTaken = [&pairs](const std::string& name) {
            return std::any_of(pairs.begin(), pairs.end(), [&](const FolderPair& pair) {
                return pair.destinationFolderName == name;
            });
        };
        std::string name = base;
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
    m_state.settleStatus({});
    m_scheduler.requestSync(SyncReason::manual);
}

void FolderSetup::removePairs(const std::set<Uuid>& ids) {
    AppSettings updated = m_state.settings();
    std::erase_if(updated.pairs, [&](const FolderPair& pair) { return ids.contains(pair.id); });
    m_sources.storeSettings(std::move(updated));
    m_state.settleStatus({});
}

}  // namespace harborline::app
