/*
 * Assembles the doubles a model runs on. The constructor prepares the backup folder, the save
 * counters and the system disk; a test then usually builds settings, stores them, connects the
 * drive and makes a model from services(). The stored settings and the connected drive match
 * through kDriveID.
 */
#include "tests/support/model_testbed.h"

#include <utility>

namespace harborline::testing {

platform::VolumeInfo volumeInfo(std::optional<std::string> uuid,
                                std::optional<std::string> remountURL,
                                std::optional<bool> isInternal) {
    platform::VolumeInfo info;
    info.uuid = std::move(uuid);
    info.remountURL = std::move(remountURL);
    info.isInternal = isInternal;
    return info;
}

// The member order matters: the temporary folder must exist before paths are built from it, and
// the real file system before the wrapper that refers to it.
ModelTestbed::ModelTestbed()
    : m_realFileSystem(platform::makeLinuxFileSystem()), fileSystem(*m_realFileSystem) {
    (void)m_realFileSystem->createDirectory(backupFolder());
    // The hook holds its own share of the counter, so it does not depend on the testbed's address
    // or lifetime.
    fileSystem.runBefore(
        Operation::writeFileAtomically, PathMatch::exactly(settingsPath()),
        [saves = m_settingsSaves] { ++*saves; }, false);
    fileSystem.runBefore(
        Operation::writeFileAtomically, PathMatch::exactly(historyPath()),
        [saves = m_historySaves] { ++*saves; }, false);
    volumes.addVolume("/", volumeInfo(kSystemDiskID, std::nullopt, true));
}

void ModelTestbed::connectDrive() {
    // The identity is the same on each call, so a drive that was taken away and connected again is
    // still the one the settings name.
    volumes.addVolume(driveRoot(), volumeInfo(kDriveID, std::nullopt, false));
}

void ModelTestbed::disconnectDrive() { volumes.removeVolume(driveRoot()); }

app::AppSettings ModelTestbed::settingsWithPairs(const std::vector<std::string>& pairNames) const {
    app::AppSettings settings;
    settings.drive = app::DriveTarget{.volumeID = kDriveID,
                                      .volumeName = kDriveName,
                                      .rootBookmark = FakeBookmarks::dataFor(backupFolder()),
                                      .rootDisplayPath = backupFolder()};
    for (const std::string& name : pairNames) {
        const std::string source = "/home/ann/" + name;
        // For "Documents" the source is /home/ann/Documents and the destination folder Documents.
        // Ids are random, so two calls with the same names give pairs that differ; keep the
        // returned settings to refer to a pair later.
        settings.pairs.push_back(app::FolderPair{.id = Uuid::random(),
                                                 .sourceBookmark = FakeBookmarks::dataFor(source),
                                                 .sourceDisplayPath = source,
                                                 .destinationFolderName = name,
                                                 .enabled = true});
    }
    // The reminder's hourly look would be one more task on the queue in every test; its own
    // tests switch it on.
    settings.remindAfterDays = 0;
    return settings;
}

void ModelTestbed::storeSettings(const app::AppSettings& settings) {
    // Goes to the real file system and not through the wrapper, so this write is not counted in
    // settingsSaves and meets no injected fault.
    app::SettingsStore(*m_realFileSystem, settingsFolder()).save(settings);
}

bool ModelTestbed::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The queue's own wait wakes only for posted tasks, so short slices of 5 ms make it look at
    // `done` again. The deadline is checked between slices: even a zero timeout gets one try, and
    // a long-running task can overrun it.
    while (!queue.runUntil(done, std::chrono::milliseconds(5))) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
    }
    return true;
}

app::AppServices ModelTestbed::services() {
    // Designated initializers must follow the order in which the members are declared. The model
    // gets the fault-injecting wrapper, not the real file system. The clock callback captures this
    // testbed and the window and sleep doubles are passed by address, so the testbed must outlive
    // the model.
    return app::AppServices{.queue = queue,
                            .fileSystem = fileSystem,
                            .volumes = volumes,
                            .folderWatching = *folderWatching,
                            .bookmarks = bookmarks,
                            .notifier = notifier,
                            .loginItems = loginItems,
                            .dialogs = dialogs,
                            .engine = engine,
                            .settingsFolder = settingsFolder(),
                            .historyFolder = historyFolder(),
                            .watcherOptions = watcherOptions,
                            .windows = &windows,
                            .sleepInhibitor = &sleepInhibitor,
                            .now = [this] { return wallNow(); }};
}

}  // namespace harborline::testing
