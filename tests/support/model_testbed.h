// Everything an `AppModel` needs, made of test doubles, for tests of the model and of the views
// on top of it. The settings and history live in a temporary folder on the real file system,
// reached through a fault-injecting wrapper; the clock is the manual queue's; the engine is a
// `FakeSyncRunner`; bookmarks are `FakeBookmarks`.
//
// The volumes: "/" is the machine's internal disk (identity `kSystemDiskID`), and `driveRoot()`,
// a real temporary folder, is an external drive with identity `kDriveID` once `connectDrive`
// declared it. The backup folder `backupFolder()` (real, inside the drive) exists from the start.
// Source folders may be any path: the fake bookmarks open them whether they exist or not.
//
// Threads: the test's thread is the main thread; it runs the queue.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_model.h"
#include "app/app_settings.h"
#include "tests/support/desktop_doubles.h"
#include "tests/support/fake_bookmarks.h"
#include "tests/support/fake_volumes.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/manual_queue.h"
#include "tests/support/temporary_folder.h"

namespace harborline::testing {

// Volume values with only these set; the others absent.
platform::VolumeInfo volumeInfo(std::optional<std::string> uuid,
                                std::optional<std::string> remountURL = std::nullopt,
                                std::optional<bool> isInternal = std::nullopt);

class ModelTestbed {
  public:
    static constexpr char kSystemDiskID[] = "5C0E-SYSTEM";
    static constexpr char kDriveID[] = "B4C7-0001";
    static constexpr char kDriveName[] = "Backup";

    ModelTestbed();
    ModelTestbed(const ModelTestbed&) = delete;
    ModelTestbed& operator=(const ModelTestbed&) = delete;

    // The drive's mount point (its last component is `kDriveName`) and the backup folder on it.
    std::string driveRoot() const { return m_folder / "media/Backup"; }
    std::string backupFolder() const { return driveRoot() + "/Backups"; }
    std::string settingsFolder() const { return m_folder / "config/Harborline"; }
    std::string historyFolder() const { return m_folder / "data/Harborline"; }
    std::string settingsPath() const { return settingsFolder() + "/settings.v1"; }
    std::string historyPath() const { return historyFolder() + "/history.json"; }

    // Declares the drive mounted (as a volume) or takes it away.
    void connectDrive();
    void disconnectDrive();

    // The drive chosen as `backupFolder()`, with one enabled pair per name, whose source is
    // "/home/ann/" + name. Pair ids are fresh. The backup reminder is off.
    app::AppSettings settingsWithPairs(const std::vector<std::string>& pairNames) const;
    // Stores `settings` where the next model loads them.
    void storeSettings(const app::AppSettings& settings);

    app::AppServices services();
    // The model's wall clock: the real time when the testbed was made, moved on by the queue's
    // virtual clock, so days pass in no time.
    Timestamp wallNow() const {
        return m_wallStart +
               std::chrono::duration<double>(queue.now() - m_queueStart).count();
    }
    // A model built on this testbed (not started).
    std::shared_ptr<app::AppModel> makeModel() { return app::AppModel::create(services()); }

    // How often the settings and the history were written since the testbed was made.
    int settingsSaves() const { return *m_settingsSaves; }
    int historySaves() const { return *m_historySaves; }

    // Runs the queue until `done` holds, waiting for worker threads; false after `timeout`.
    // `done` is also looked at every few milliseconds, so it may wait for something that a
    // worker does without posting to the queue (a held run starting to wait).
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

  private:
    TemporaryFolder m_folder;
    std::unique_ptr<platform::FileSystem> m_realFileSystem;
    std::shared_ptr<std::atomic<int>> m_settingsSaves = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> m_historySaves = std::make_shared<std::atomic<int>>(0);

  public:
    FaultyFileSystem fileSystem;
    ManualQueue queue;

  private:
    Timestamp m_wallStart = currentTimestamp();
    std::chrono::steady_clock::time_point m_queueStart = queue.now();

  public:
    FakeVolumes volumes;
    std::unique_ptr<platform::FolderWatching> folderWatching = platform::makeLinuxFolderWatching();
    FakeBookmarks bookmarks;
    RecordingNotifier notifier;
    RecordingWindows windows;
    FakeLoginItems loginItems;
    ScriptedDialogs dialogs;
    FakeSyncRunner engine;
    FakeSleepInhibitor sleepInhibitor;
    app::FolderWatcherOptions watcherOptions;
};

}  // namespace harborline::testing
