// The model with the real engine, the real file system and real bookmarks, on folders made for
// the test: a "drive" that is a temporary folder declared as an external volume.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "app/app_model.h"
#include "app/engine_sync_runner.h"
#include "engine/archive_layout.h"
#include "engine/volume_identity.h"
#include "platform/bookmarks.h"
#include "tests/support/model_testbed.h"
#include "tests/support/temporary_folder.h"

namespace harborline::app {
namespace {

using Notification = testing::RecordingNotifier::Notification;

// The stream is a temporary, so it is flushed and closed when the statement ends and the content
// is on disk when the function returns. An ofstream makes no folders, so the parent folder must
// exist already. Binary mode keeps the bytes exactly as given, which the size and content checks
// rely on.
void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// The model is driven through scripted dialogs and the test's queue, while copying and pruning
// happen in real folders. Results are then read back from disk, history, notifications and status.
TEST(AppModelRealFoldersTest, SyncsTwoPairsRecordsPrunesAnnouncesAndSettles) {
    testing::ModelTestbed bed;  // queue, notifier, dialogs, volumes, settings folders
    testing::TemporaryFolder root;
    const std::string documents = root / "home/Documents";
    const std::string photos = root / "home/Photos";
    const std::string drive = root / "drive";
    const std::string backups = drive + "/Backups";
    // Only the deepest folders are named, so createDirectory has to make the parents, such as
    // home/Documents, as well.
    for (const std::string& folder : {documents + "/letters", photos, backups}) {
        ASSERT_TRUE(bed.fileSystem.createDirectory(folder));
    }
    // The sizes are 8, 17 and 5000 bytes, 5025 in total, which the notification below shows as 5
    // KB. Two files belong to Documents and one to Photos.
    writeFile(documents + "/letters/a.txt", "dear ann");
    writeFile(documents + "/notes.txt", "remember the milk");
    writeFile(photos + "/beach.jpg", std::string(5000, 'p'));
    bed.volumes.addVolume(drive, testing::volumeInfo("DRIVE-UUID", std::nullopt, false));
    // The stamp lies 40 * 86400 = 3,456,000 seconds in the past. The folder itself is made just
    // now, so its name alone marks it as old.
    const std::string expired =
        backups + "/.Harborline-Archive/" + ArchiveLayout::stamp(currentTimestamp() - 40 * 86400.0);
    ASSERT_TRUE(bed.fileSystem.createDirectory(expired + "/Documents"));

    const std::unique_ptr<platform::FileSystem> fileSystem = platform::makeLinuxFileSystem();
    // The bookmarks take the rule for a volume's identity as a function, here the engine's own.
    const std::unique_ptr<platform::Bookmarks> bookmarks =
        platform::makeBookmarks(bed.volumes, [](const platform::VolumeInfo& info) {
            return VolumeIdentity::identity(info.uuid, info.remountURL);
        });
    EngineSyncRunner engine(*fileSystem);
    // The model is declared after the services it is given, so it is released before them.
    auto model = AppModel::create(AppServices{.queue = bed.queue,
                                              .fileSystem = *fileSystem,
                                              .volumes = bed.volumes,
                                              .folderWatching = *bed.folderWatching,
                                              .bookmarks = *bookmarks,
                                              .notifier = bed.notifier,
                                              .loginItems = bed.loginItems,
                                              .dialogs = bed.dialogs,
                                              .engine = engine,
                                              .settingsFolder = bed.settingsFolder(),
                                              .historyFolder = bed.historyFolder()});
    model->start();
    EXPECT_EQ(model->status(), SyncStatus::notConfigured());

    // Set up as the user would: the backup folder, then both sources at once.
    bed.dialogs.answerFolders({backups});
    // The answer is scripted before the call because the dialog is answered during it. No pair
    // exists yet, but the call still asks for a sync.
    model->chooseBackupFolder();
    bed.dialogs.answerFolders({documents, photos});
    model->addSourceFolders();
    ASSERT_TRUE(bed.dialogs.alerts.empty());
    ASSERT_EQ(model->settings().pairs.size(), 2u);
    // The volume is the drive's root, not the backup folder inside it.
    EXPECT_EQ(model->mountedVolume(), drive);

    ASSERT_TRUE(bed.runUntil([&] { return !model->hasSyncTask(); }));

    // Each source lands in a folder named after its last path component, with its subfolders kept.
    EXPECT_EQ(fileSystem->readFile(backups + "/Documents/letters/a.txt").valueOr(""), "dear ann");
    EXPECT_EQ(fileSystem->readFile(backups + "/Documents/notes.txt").valueOr(""),
              "remember the milk");
    EXPECT_EQ(fileSystem->readFile(backups + "/Photos/beach.jpg").valueOr("").size(), 5000u);
    EXPECT_FALSE(fileSystem->exists(expired));

    // Choosing the folder asked for a sync, whose task ran once the pairs were there: it synced
    // both. Adding them asked again while that task existed; the follow-up found nothing to do.
    ASSERT_EQ(model->history().size(), 4u);
    // The newest run comes first, while the pairs within a run keep their order. Entries 0 and 1
    // are the follow-up with nothing copied; entries 2 and 3 are the first run with 2 + 1 files.
    const std::vector<std::string> names = {"Documents", "Photos", "Documents", "Photos"};
    const std::vector<std::int64_t> copied = {0, 0, 2, 1};
    for (std::size_t i = 0; i < 4; ++i) {
        const HistoryEntry& entry = model->history()[i];
        EXPECT_EQ(entry.pairName, names[i]);
        EXPECT_EQ(entry.report.outcome, SyncOutcome::completed) << i;
        EXPECT_TRUE(entry.report.issues.empty()) << i;
        EXPECT_EQ(entry.report.copied, copied[i]) << i;
    }
    // A second store reads the history from disk, so the entries must survive saving and loading
    // unchanged.
    EXPECT_EQ(HistoryStore(*fileSystem, bed.historyFolder()).load(), model->history());
    EXPECT_EQ(model->lastSyncDate(), model->history()[0].report.finished);

    // There is one notification for a run, not for a pair: the counts of both pairs are added up
    // to 3 files.
    EXPECT_EQ(bed.notifier.notifications,
              (std::vector<Notification>{{"Backup complete", "3 files copied (5 KB), 0 archived."},
                                         {"Backup complete", "Everything is up to date."}}));
    EXPECT_EQ(model->status(), SyncStatus::idle());
    EXPECT_EQ(model->statusText(), "Up to date");
    // Zero means that every access begun on the backup folder was ended again.
    EXPECT_EQ(bookmarks->accessCount(backups), 0);
}

}  // namespace
}  // namespace harborline::app
