// The Restore window's application side: which drive to connect, the pairs and versions on the
// drive, restores into an item's place or a chosen folder with their history entry and
// notification, and a cancelled restore.
#include "app/restore_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/app_model.h"
#include "engine/archive_layout.h"
#include "tests/support/model_testbed.h"
#include "tests/support/raw_files.h"
#include "tests/support/raw_tree.h"
#include "tests/support/temporary_folder.h"

namespace harborline::app {
namespace {

using testing::FakeBookmarks;
using testing::ModelTestbed;
using testing::rawFile;

// The files add 5, 6 and 7 seconds to this time, so a restored file's modification time shows
// which archived file it came from.
constexpr std::int64_t kTime = 1'700'000'000;
// Recent enough that the archive's pruning keeps it.
const std::string kStamp = ArchiveLayout::stamp(currentTimestamp() - 3600);

// Members are destroyed in reverse order, so the model goes before the testbed it was made from.
// The restore pointer is borrowed from the model and is null until makeModel has run.
class RestoreFilesTest : public ::testing::Test {
  protected:
    // A model whose pair "docs" backs up a real folder, with a drive holding its current copy
    // and one archived stamp.
    void makeModel(bool connect = true) {
        testing::makeRawFolder(source);
        testing::writeRawTree(bed.backupFolder(), {
            {"docs/a.txt", rawFile("current a", kTime)},
            {".Harborline-Archive/" + kStamp + "/docs/gone.txt", rawFile("gone", kTime + 5)},
            {".Harborline-Archive/" + kStamp + "/docs/old/x.txt", rawFile("x", kTime + 6)},
            {".Harborline-Archive/" + kStamp + "/docs/old/y.txt", rawFile("y", kTime + 7)},
        });
        settings = bed.settingsWithPairs({"docs"});
        // Ties the pair to the real source folder, so a restore in place writes where the tests
        // can read it back.
        settings.pairs[0].sourceBookmark = FakeBookmarks::dataFor(source);
        bed.storeSettings(settings);
        // The drive is connected before the model exists, so the model finds it at start rather
        // than through a later connection.
        if (connect) {
            bed.connectDrive();
        }
        model = bed.makeModel();
        model->start();
        // Waits out any sync begun by the start, so that history and notifications change
        // afterwards only through what the test does.
        ASSERT_TRUE(bed.runUntil([&] { return !model->hasSyncTask(); }));
        restore = &model->restoreFiles();
        restore->onChange = [this] { ++changes; };
    }

    void openDocs() {
        // Opening a pair only begins the reading. The items may be used once isLoading turns
        // false.
        restore->openPair("docs");
        ASSERT_TRUE(bed.runUntil([&] { return !restore->isLoading(); }));
    }

    ModelTestbed bed;
    testing::TemporaryFolder home;
    std::string source = home.path() + "/docs";
    AppSettings settings;
    std::shared_ptr<AppModel> model;
    RestoreFiles* restore = nullptr;
    int changes = 0;
};

TEST_F(RestoreFilesTest, WithoutTheDriveItSaysWhichDriveToConnect) {
    makeModel(false);
    EXPECT_EQ(restore->unavailableText(),
              "Connect the backup drive \xE2\x80\x9C" + std::string(ModelTestbed::kDriveName) +
                  "\xE2\x80\x9D to restore files.");
    EXPECT_TRUE(restore->pairs().empty());
    // With no drive the request is refused at once, so there is no restore to wait for.
    EXPECT_FALSE(restore->restoreInPlace(RelativePath("a.txt"), RestorePoint::currentCopy()));
}

TEST_F(RestoreFilesTest, ListsThePairsAndReadsTheVersionsOfOne) {
    makeModel();
    EXPECT_EQ(restore->unavailableText(), "");
    EXPECT_EQ(restore->pairs(), std::vector<std::string>{"docs"});
    EXPECT_EQ(restore->stamps(), std::vector<std::string>{kStamp});
    openDocs();
    EXPECT_EQ(restore->loadError(), "");
    // Four files were written to the drive; the folder "old", which can be restored as a whole,
    // makes the fifth item.
    ASSERT_EQ(restore->items().size(), 5U);
    EXPECT_EQ(restore->items()[0].path.spelling(), "a.txt");
    EXPECT_FALSE(restore->items()[0].isDeleted());
    EXPECT_EQ(restore->items()[1].path.spelling(), "gone.txt");
    EXPECT_TRUE(restore->items()[1].isDeleted());
    // A lower bound, because further change calls would do no harm.
    EXPECT_GE(changes, 2);  // loading, loaded
    // The place of an item is the folder that holds it, not the item's own path.
    EXPECT_EQ(restore->placeOf(RelativePath("old/x.txt")), source + "/old");
}

TEST_F(RestoreFilesTest, RestoreInPlaceRecordsAHistoryEntryAndNotifies) {
    makeModel();
    openDocs();
    // Taken before the restore, since it must add exactly one history entry and leave the last
    // sync date alone.
    const std::size_t historyBefore = model->history().size();
    const auto lastSync = model->lastSyncDate();
    // The deleted folder goes back to its place, whose folders are made on the way.
    ASSERT_TRUE(
        restore->restoreInPlace(RelativePath("old/x.txt"), RestorePoint::archivedAt(kStamp)));
    // A true result means the restore has begun, not that it has ended. Files, history and
    // notifications are checked only after isRestoring turns false.
    EXPECT_TRUE(restore->isRestoring());
    ASSERT_TRUE(bed.runUntil([&] { return !restore->isRestoring(); }));
    EXPECT_EQ(testing::readRawFile(source + "/old/x.txt"), "x");
    // The archived modification time is kept: old/x.txt was written with kTime + 6.
    EXPECT_EQ(testing::rawStatus(source + "/old/x.txt").modifiedSeconds, kTime + 6);

    ASSERT_EQ(model->history().size(), historyBefore + 1);
    // The newest entry stands at the front of the history.
    const HistoryEntry& entry = model->history().front();
    EXPECT_EQ(entry.pairName, "docs");
    ASSERT_TRUE(entry.restore);
    EXPECT_EQ(entry.restore->path, "old/x.txt");
    EXPECT_EQ(entry.restore->restoredAs, source + "/old/x.txt");
    EXPECT_EQ(entry.report.outcome, SyncOutcome::completed);
    EXPECT_EQ(entry.report.copied, 1);
    EXPECT_EQ(model->lastSyncDate(), lastSync) << "a restore is no sync";
    ASSERT_FALSE(bed.notifier.notifications.empty());
    EXPECT_EQ(bed.notifier.notifications.back().title, "Restore complete");
    EXPECT_NE(restore->resultText().find("x.txt"), std::string::npos);

    // Again: the place now holds the name, so the copy takes another.
    ASSERT_TRUE(
        restore->restoreInPlace(RelativePath("old/x.txt"), RestorePoint::archivedAt(kStamp)));
    ASSERT_TRUE(bed.runUntil([&] { return !restore->isRestoring(); }));
    // The suffix goes before the extension, and the file restored first keeps its name.
    EXPECT_EQ(testing::readRawFile(source + "/old/x (restored).txt"), "x");
}

TEST_F(RestoreFilesTest, RestoreToUsesTheChosenFolderOrNothingWhenCancelled) {
    makeModel();
    openDocs();
    const std::string elsewhere = home.path() + "/elsewhere";
    testing::makeRawFolder(elsewhere);
    // The first dialog is cancelled, so the call returns false and nothing starts. The second
    // answers with a folder. Both dialogs count as requests, which gives the 2 at the end.
    bed.dialogs.answerCancel();
    EXPECT_FALSE(restore->restoreToChosenFolder(RelativePath("old"), RestorePoint::archivedAt(kStamp)));
    bed.dialogs.answerFolders({elsewhere});
    ASSERT_TRUE(restore->restoreToChosenFolder(RelativePath("old"), RestorePoint::archivedAt(kStamp)));
    ASSERT_TRUE(bed.runUntil([&] { return !restore->isRestoring(); }));
    // The folder arrives under its own name inside the chosen one, with both of its files.
    EXPECT_EQ(testing::rawNames(elsewhere + "/old"), (std::vector<std::string>{"x.txt", "y.txt"}));
    EXPECT_EQ(bed.dialogs.requests.size(), 2U);
}

TEST_F(RestoreFilesTest, ACancelledRestoreLeavesNothingAndSaysSo) {
    makeModel();
    openDocs();
    // Atomic because the hook runs on the restoring thread while the test thread reads and sets
    // these flags.
    std::atomic<bool> copying = false;
    std::atomic<bool> release = false;
    // The first copy waits until the window has asked to cancel.
    bed.fileSystem.runBefore(testing::Operation::copyItem, testing::PathMatch::any(), [&] {
        copying = true;
        while (!release) {
            std::this_thread::yield();
        }
    });
    const std::string elsewhere = home.path() + "/elsewhere";
    testing::makeRawFolder(elsewhere);
    ASSERT_TRUE(restore->restoreTo(RelativePath("old"), RestorePoint::archivedAt(kStamp), elsewhere));
    // Waiting for the hook proves that the restore is in the middle of its work, so the cancel
    // cannot arrive before the copying or after the end.
    ASSERT_TRUE(bed.runUntil([&] { return copying.load(); }));
    // The cancel has to come before the release. The other way round, the copy could finish first
    // and the restore might complete. Without the release the hook would spin forever.
    restore->cancel();
    release = true;
    ASSERT_TRUE(bed.runUntil([&] { return !restore->isRestoring(); }));
    // Not even the folder "old" may remain in the destination.
    EXPECT_TRUE(testing::rawNames(elsewhere).empty());
    // A cancelled restore still gets its history entry and its notification.
    EXPECT_EQ(model->history().front().report.outcome, SyncOutcome::cancelled);
    EXPECT_EQ(bed.notifier.notifications.back().title, "Restore cancelled");
}

}  // namespace
}  // namespace harborline::app
