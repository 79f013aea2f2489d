// The model on real drives: loop-mounted ext4 images as backup and source drives, seen through
// the Linux volume services, the mount-table monitor, the bookmarks, the folder watcher and the
// real engine. Only the desktop (notifications, dialogs, login item) is played by doubles, and the
// main queue is the tests' manual one, run until what the mount monitor and the engine's workers
// post has arrived. Where this machine refuses mounts, the tests skip and say why.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "app/app_model.h"
#include "app/engine_sync_runner.h"
#include "engine/byte_count.h"
#include "engine/volume_identity.h"
#include "platform/bookmarks.h"
#include "platform/volumes.h"
#include "tests/support/loop_mount.h"
#include "tests/support/model_testbed.h"
#include "tests/support/temporary_folder.h"

namespace harborline::app {
namespace {

using testing::ImageFormat;
using testing::LoopImage;
using Notification = testing::RecordingNotifier::Notification;
using Alert = testing::ScriptedDialogs::Alert;

void writeFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The names directly inside a folder.
std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::optional<std::string> identityOf(const platform::VolumeInfo& info) {
    return VolumeIdentity::identity(info.uuid, info.remountURL);
}

// The real engine, which a test can hold in the middle of a run: once held, a run that reports
// progress past `holdAfter` actions waits there until it is released or its stop token fires,
// so that a drive can be ejected while a run is known to be under way.
class HoldableEngine final : public SyncRunner {
  public:
    explicit HoldableEngine(platform::FileSystem& fileSystem) : m_engine(fileSystem) {}

    void holdAfter(std::int64_t actions) {
        const std::lock_guard lock(m_mutex);
        m_holdAfter = actions;
    }
    void release() {
        {
            const std::lock_guard lock(m_mutex);
            m_holdAfter.reset();
        }
        m_released.notify_all();
    }
    std::size_t waitingCount() const {
        const std::lock_guard lock(m_mutex);
        return m_waiting;
    }

    SyncReport run(const SyncJob& job, const ProgressHandler& progress,
                   std::stop_token stopToken) override {
        return m_engine.run(
            job,
            [&](const SyncProgress& step) {
                progress(step);
                waitWhileHeld(step, stopToken);
            },
            stopToken);
    }
    Result<SyncPlan> preview(const SyncJob& job) override { return m_engine.preview(job); }

  private:
    void waitWhileHeld(const SyncProgress& step, std::stop_token stopToken) {
        std::unique_lock lock(m_mutex);
        if (!m_holdAfter || step.completed < *m_holdAfter || step.completed >= step.total) {
            return;
        }
        ++m_waiting;
        m_released.wait(lock, stopToken, [this] { return !m_holdAfter; });
        --m_waiting;
    }

    EngineSyncRunner m_engine;
    mutable std::mutex m_mutex;
    std::condition_variable_any m_released;
    std::optional<std::int64_t> m_holdAfter;
    std::size_t m_waiting = 0;
};

class AppModelDriveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const auto reason = LoopImage::unavailableReason()) {
            GTEST_SKIP() << "Skipped: " << *reason;
        }
    }

    std::shared_ptr<AppModel> makeModel() {
        return AppModel::create(AppServices{.queue = bed.queue,
                                            .fileSystem = bed.fileSystem,
                                            .volumes = *volumes,
                                            .folderWatching = *bed.folderWatching,
                                            .bookmarks = *bookmarks,
                                            .notifier = bed.notifier,
                                            .loginItems = bed.loginItems,
                                            .dialogs = bed.dialogs,
                                            .engine = engine,
                                            .settingsFolder = bed.settingsFolder(),
                                            .historyFolder = bed.historyFolder()});
    }

    // A started model set up as the user would: `backupFolder` chosen, then `sources` added,
    // and the syncs that asks for finished.
    void setUpModel(const std::string& backupFolder, const std::vector<std::string>& sources) {
        model = makeModel();
        model->start();
        ASSERT_EQ(model->status(), SyncStatus::notConfigured());
        bed.dialogs.answerFolders({backupFolder});
        model->chooseBackupFolder();
        bed.dialogs.answerFolders(sources);
        model->addSourceFolders();
        ASSERT_EQ(bed.dialogs.alerts, std::vector<Alert>{});
        ASSERT_EQ(model->settings().pairs.size(), sources.size());
        finishSyncs();
    }

    void finishSyncs() {
        ASSERT_TRUE(bed.runUntil([&] { return !model->hasSyncTask(); }));
    }

    testing::TemporaryFolder folder;  // first: outlives every mount below it
    testing::ModelTestbed bed;        // queue, desktop doubles, settings and history folders
    // Stands in for gvfs's folder of network shares ($XDG_RUNTIME_DIR/gvfs); made by the tests
    // that need it.
    const std::string gvfs = folder / "gvfs";
    std::unique_ptr<platform::Volumes> volumes = platform::makeLinuxVolumes({.gvfsFolder = gvfs});
    std::unique_ptr<platform::Bookmarks> bookmarks = platform::makeBookmarks(*volumes, identityOf);
    std::unique_ptr<platform::FileSystem> files = platform::makeLinuxFileSystem();
    HoldableEngine engine{*files};
    std::shared_ptr<AppModel> model;  // last: gone before the services it uses
};

TEST_F(AppModelDriveTest, TheChosenDriveSyncsWhenMountedStopsWhenEjectedAndIsFoundElsewhere) {
    LoopImage drive(folder / "backup.img", ImageFormat::ext4, 32);
    LoopImage other(folder / "other.img", ImageFormat::ext4);
    ASSERT_TRUE(drive.ok() && other.ok());
    const std::string mountPoint = folder / "media/Backup";
    ASSERT_TRUE(drive.mountAt(mountPoint));
    std::filesystem::create_directories(mountPoint + "/Backups");
    const std::string documents = folder / "home/Documents";
    writeFile(documents + "/letter.txt", "dear ann");
    writeFile(documents + "/notes/todo.txt", "milk");

    setUpModel(mountPoint + "/Backups", {documents});
    ASSERT_TRUE(model->settings().drive);
    EXPECT_EQ(model->settings().drive->volumeID, drive.blkidUuid());
    EXPECT_EQ(model->settings().drive->volumeName, "Backup");
    EXPECT_EQ(model->mountedVolume(), mountPoint);
    EXPECT_EQ(readFile(mountPoint + "/Backups/Documents/letter.txt"), "dear ann");
    EXPECT_EQ(readFile(mountPoint + "/Backups/Documents/notes/todo.txt"), "milk");
    EXPECT_EQ(model->status(), SyncStatus::idle());

    // Ejected while idle: the status says so.
    ASSERT_TRUE(drive.unmount());
    ASSERT_TRUE(bed.runUntil([&] { return !model->mountedVolume(); }));
    EXPECT_EQ(model->status(), SyncStatus::driveAbsent());
    EXPECT_EQ(model->statusText(), "Backup drive not connected");

    // Another drive is mounted, then ours at its old place. The monitor reports mounts in the
    // order the mount table shows them, so by the time ours is heard the other one was heard
    // and ignored.
    // More than the engine copies ahead of its turn, so that the drive goes in the middle.
    constexpr int kNewFiles = 400;
    for (int i = 0; i < kNewFiles; ++i) {
        writeFile(documents + "/batch/file" + std::to_string(i) + ".txt",
                  "content " + std::to_string(i));
    }
    ASSERT_TRUE(other.mountAt(folder / "media/Other"));
    bed.notifier.notifications.clear();
    const std::size_t historyBefore = model->history().size();
    engine.holdAfter(3);
    ASSERT_TRUE(drive.mountAt(mountPoint));
    ASSERT_TRUE(bed.runUntil([&] { return engine.waitingCount() == 1; }));
    EXPECT_EQ(model->mountedVolume(), mountPoint);
    EXPECT_TRUE(model->status().isSyncing());
    EXPECT_EQ(bed.notifier.notifications,
              (std::vector<Notification>{{"Backup drive connected", "Syncing to Backup\u2026"}}));

    // Ejected in the middle of the run: the engine keeps the drive busy, so it is detached
    // lazily; the model hears of it, stops the run and settles without the drive.
    ASSERT_TRUE(drive.unmount());
    ASSERT_TRUE(bed.runUntil([&] { return !model->hasSyncTask(); }));
    EXPECT_EQ(model->mountedVolume(), std::nullopt);
    EXPECT_EQ(model->status(), SyncStatus::driveAbsent());
    EXPECT_EQ(model->statusText(), "Backup drive not connected");
    ASSERT_EQ(model->history().size(), historyBefore + 1);
    const SyncReport stopped = model->history().front().report;
    EXPECT_TRUE(stopped.outcome == SyncOutcome::cancelled ||
                stopped.outcome == SyncOutcome::interrupted)
        << rawValue(stopped.outcome);
    EXPECT_GT(stopped.copied, 0);
    EXPECT_LT(stopped.copied, kNewFiles);
    EXPECT_EQ(bed.notifier.notifications.size(), 1u);  // no completion for a stopped run
    // Nothing went into the empty folder the drive left behind.
    EXPECT_EQ(namesIn(mountPoint), std::set<std::string>{});
    bed.queue.advance(std::chrono::minutes(1));  // no quiet period or request left to serve
    EXPECT_FALSE(model->hasSyncTask());

    // Mounted somewhere else: recognised by its identity, synced in full where it is now.
    engine.release();
    const std::string elsewhere = folder / "media/Elsewhere";
    ASSERT_TRUE(drive.mountAt(elsewhere));
    ASSERT_TRUE(
        bed.runUntil([&] { return model->mountedVolume() == elsewhere && !model->hasSyncTask(); }));
    EXPECT_EQ(model->status(), SyncStatus::idle());
    ASSERT_EQ(model->history().size(), historyBefore + 2);
    const SyncReport finished = model->history().front().report;
    EXPECT_EQ(finished.outcome, SyncOutcome::completed);
    EXPECT_EQ(stopped.copied + finished.copied, kNewFiles);  // nothing copied twice
    for (int i = 0; i < kNewFiles; ++i) {
        const std::string name = "/batch/file" + std::to_string(i) + ".txt";
        EXPECT_EQ(readFile(elsewhere + "/Backups/Documents" + name), "content " + std::to_string(i))
            << name;
    }
    EXPECT_EQ(
        bed.notifier.notifications,
        (std::vector<Notification>{
            {"Backup drive connected", "Syncing to Backup\u2026"},
            {"Backup drive connected", "Syncing to Backup\u2026"},
            {"Backup complete", std::to_string(finished.copied) + " files copied (" +
                                    byteCountText(finished.bytesCopied) + "), 0 archived."}}));
    // The backup folder's bookmark was stored again for the new place.
    const auto backupFolder = bookmarks->resolve(model->settings().drive->rootBookmark);
    ASSERT_TRUE(backupFolder) << backupFolder.error().description;
    EXPECT_EQ(backupFolder->path, elsewhere + "/Backups");
    EXPECT_FALSE(backupFolder->isStale);
    // Settings shows the backup folder where it is now.
    EXPECT_EQ(model->settings().drive->rootDisplayPath, elsewhere + "/Backups");
    EXPECT_EQ(SettingsStore(*files, bed.settingsFolder()).load(), model->settings());
    // The other drive was never written to.
    EXPECT_EQ(namesIn(folder / "media/Other"), std::set<std::string>{"lost+found"});
}

TEST_F(AppModelDriveTest, ASourceOnADriveMountedElsewhereIsFoundAtStartAndStoredOnce) {
    LoopImage backupDrive(folder / "backup.img", ImageFormat::ext4);
    LoopImage camera(folder / "camera.img", ImageFormat::ext4);
    ASSERT_TRUE(backupDrive.ok() && camera.ok());
    const std::string backups = folder / "media/Backup/Backups";
    ASSERT_TRUE(backupDrive.mountAt(folder / "media/Backup"));
    std::filesystem::create_directories(backups);
    ASSERT_TRUE(camera.mountAt(folder / "media/Camera"));
    writeFile(folder / "media/Camera/Pictures/beach.jpg", std::string(3000, 'b'));

    setUpModel(backups, {folder / "media/Camera/Pictures"});
    EXPECT_EQ(readFile(backups + "/Pictures/beach.jpg").size(), 3000u);
    const Uuid pairID = model->settings().pairs.front().id;
    model.reset();  // quit

    // Between two launches the camera's drive comes back at another place, with a new picture.
    ASSERT_TRUE(camera.unmount());
    const std::string moved = folder / "media/Camera 1/Pictures";
    ASSERT_TRUE(camera.mountAt(folder / "media/Camera 1"));
    writeFile(moved + "/dunes.jpg", std::string(2000, 'd'));

    const int savesBefore = bed.settingsSaves();
    bed.notifier.notifications.clear();
    model = makeModel();
    model->start();
    EXPECT_EQ(bed.settingsSaves(), savesBefore + 1);
    EXPECT_EQ(model->mountedVolume(), folder / "media/Backup");
    ASSERT_EQ(model->sourceAccess().count(pairID), 1u);
    EXPECT_EQ(model->sourceAccess().at(pairID), moved);
    EXPECT_EQ(model->watchedFolders(), std::vector<std::string>{moved});
    const auto source = bookmarks->resolve(model->settings().pairs.front().sourceBookmark);
    ASSERT_TRUE(source) << source.error().description;
    EXPECT_EQ(source->path, moved);
    EXPECT_FALSE(source->isStale);

    finishSyncs();
    EXPECT_EQ(readFile(backups + "/Pictures/dunes.jpg").size(), 2000u);
    EXPECT_EQ(model->history().front().report.outcome, SyncOutcome::completed);
    // A drive already there at start is synced without being announced as connected.
    EXPECT_EQ(
        bed.notifier.notifications,
        (std::vector<Notification>{
            {"Backup complete", "1 file copied (" + byteCountText(2000) + "), 0 archived."}}));
    EXPECT_EQ(bed.settingsSaves(), savesBefore + 1);
    EXPECT_EQ(SettingsStore(*files, bed.settingsFolder()).load(), model->settings());
}

// A whole drive as source, while the application runs. Unmounted, it leaves its empty mount
// folder behind: syncing from that folder would take every backed-up file for deleted and
// archive it. Mounted again elsewhere, it is followed there.
TEST_F(AppModelDriveTest, ASourceDriveThatGoesAwayIsNotSyncedAsEmptyAndIsFollowedWhenBack) {
    LoopImage backupDrive(folder / "backup.img", ImageFormat::ext4);
    LoopImage camera(folder / "camera.img", ImageFormat::ext4);
    ASSERT_TRUE(backupDrive.ok() && camera.ok());
    const std::string backups = folder / "media/Backup/Backups";
    ASSERT_TRUE(backupDrive.mountAt(folder / "media/Backup"));
    std::filesystem::create_directories(backups);
    const std::string cameraRoot = folder / "media/Camera";
    ASSERT_TRUE(camera.mountAt(cameraRoot));
    writeFile(cameraRoot + "/DCIM/beach.jpg", std::string(3000, 'b'));

    setUpModel(backups, {cameraRoot});
    const FolderPair pair = model->settings().pairs.front();
    ASSERT_EQ(readFile(backups + "/Camera/DCIM/beach.jpg").size(), 3000u);

    // Both drives unplugged, then only the backup drive comes back. The monitor reports in the
    // mount table's order, so the camera's unmount is heard before the backup drive's mount.
    ASSERT_TRUE(camera.unmount());
    ASSERT_TRUE(backupDrive.unmount());
    ASSERT_TRUE(bed.runUntil([&] { return !model->mountedVolume(); }));
    ASSERT_TRUE(backupDrive.mountAt(folder / "media/Backup"));
    ASSERT_TRUE(bed.runUntil([&] { return model->mountedVolume() && !model->hasSyncTask(); }));
    EXPECT_EQ(model->sourceAccess().count(pair.id), 0u);
    EXPECT_EQ(model->watchedFolders(), std::vector<std::string>{});
    const SyncReport missing = model->history().front().report;
    EXPECT_EQ(missing.outcome, SyncOutcome::failed);
    EXPECT_EQ(missing.issues,
              (std::vector<SyncIssue>{
                  {cameraRoot, "Source folder is not accessible. Remove and add it again."}}));
    EXPECT_EQ(readFile(backups + "/Camera/DCIM/beach.jpg").size(), 3000u);
    EXPECT_EQ(namesIn(backups + "/.Harborline-Archive"), std::set<std::string>{});
    EXPECT_EQ(model->statusText(), "Camera was not backed up. See History.");

    // The camera comes back at another place: the pair follows it, stored once, and syncs from
    // there.
    const int savesBefore = bed.settingsSaves();
    const std::string cameraNow = folder / "media/Camera 1";
    ASSERT_TRUE(camera.mountAt(cameraNow));
    writeFile(cameraNow + "/DCIM/dunes.jpg", std::string(2000, 'd'));
    ASSERT_TRUE(bed.runUntil([&] { return model->sourceAccess().count(pair.id) == 1; }));
    EXPECT_EQ(model->sourceAccess().at(pair.id), cameraNow);
    EXPECT_EQ(model->watchedFolders(), std::vector<std::string>{cameraNow});
    EXPECT_EQ(bed.settingsSaves(), savesBefore + 1);
    model->requestSync(SyncReason::manual);
    finishSyncs();
    EXPECT_EQ(model->history().front().report.outcome, SyncOutcome::completed);
    EXPECT_EQ(model->history().front().report.copied, 1);
    EXPECT_EQ(readFile(backups + "/Camera/DCIM/beach.jpg").size(), 3000u);
    EXPECT_EQ(readFile(backups + "/Camera/DCIM/dunes.jpg").size(), 2000u);
    EXPECT_EQ(model->status(), SyncStatus::idle());
}

TEST_F(AppModelDriveTest, AFolderInMemoryIsRefusedAsBackupFolderAndTheDriveStays) {
    LoopImage drive(folder / "backup.img", ImageFormat::ext4);
    ASSERT_TRUE(drive.ok());
    ASSERT_TRUE(drive.mountAt(folder / "media/Backup"));
    std::filesystem::create_directories(folder / "media/Backup/Backups");
    writeFile(folder / "home/Documents/letter.txt", "dear ann");
    setUpModel(folder / "media/Backup/Backups", {folder / "home/Documents"});
    const AppSettings chosen = model->settings();
    const int savesBefore = bed.settingsSaves();

    const testing::TmpfsMount memory(folder / "memory");
    ASSERT_TRUE(memory.ok());
    std::filesystem::create_directories(folder / "memory/Backups");
    bed.dialogs.answerFolders({folder / "memory/Backups"});
    model->chooseBackupFolder();

    EXPECT_EQ(bed.dialogs.alerts,
              (std::vector<Alert>{{"That folder is on an internal disk.",
                                   "Choose a folder on an external drive or a network share."}}));
    EXPECT_EQ(model->settings(), chosen);
    EXPECT_EQ(bed.settingsSaves(), savesBefore);
    EXPECT_EQ(model->mountedVolume(), folder / "media/Backup");
    EXPECT_FALSE(model->hasSyncTask());
    EXPECT_EQ(namesIn(folder / "memory/Backups"), std::set<std::string>{});
}

// Network shares the file manager mounted, in a plain folder standing in for gvfs's: no mounts
// needed.
class AppModelShareTest : public AppModelDriveTest {
  protected:
    void SetUp() override {}
};

TEST_F(AppModelShareTest, AShareThatGoesIsDisconnectedAndOneThatComesBackSyncs) {
    const std::string share = gvfs + "/smb-share:server=nas,share=backup";
    std::filesystem::create_directories(share + "/Backups");
    const std::string documents = folder / "home/Documents";
    writeFile(documents + "/letter.txt", "dear ann");
    setUpModel(share + "/Backups", {documents});
    ASSERT_TRUE(model->settings().drive);
    EXPECT_EQ(model->settings().drive->volumeID, "net:smb://nas/backup");
    EXPECT_EQ(model->mountedVolume(), share);
    EXPECT_EQ(readFile(share + "/Backups/Documents/letter.txt"), "dear ann");
    EXPECT_EQ(model->status(), SyncStatus::idle());

    // The share went away (the server left, the user unmounted it in the file manager).
    std::filesystem::rename(share, folder / "offline");
    ASSERT_TRUE(bed.runUntil([&] { return !model->mountedVolume(); }));
    EXPECT_EQ(model->status(), SyncStatus::driveAbsent());
    EXPECT_EQ(model->statusText(), "Backup drive not connected");

    // It comes back: a sync because the drive is connected, which brings over what changed.
    writeFile(documents + "/later.txt", "and more");
    bed.notifier.notifications.clear();
    const std::size_t historyBefore = model->history().size();
    std::filesystem::rename(folder / "offline", share);
    ASSERT_TRUE(bed.runUntil(
        [&] { return model->history().size() > historyBefore && !model->hasSyncTask(); }));
    EXPECT_EQ(model->mountedVolume(), share);
    ASSERT_FALSE(bed.notifier.notifications.empty());
    EXPECT_EQ(bed.notifier.notifications.front().title, "Backup share connected");
    EXPECT_EQ(readFile(share + "/Backups/Documents/later.txt"), "and more");
    EXPECT_EQ(model->status(), SyncStatus::idle());
}

}  // namespace
}  // namespace harborline::app
