// A check of the backup from the app, on a real drive folder backed up by the real engine: what
// it finds (a flipped byte whose time was kept, a missing copy), its history entries and
// notifications, Repair from the notification, and its place beside the other work on the drive:
// never beside a sync or a restore, the computer kept awake while it runs, and stopped cleanly by
// a sleep, a pause or the drive going away. The desktop services and the sync engine are doubles;
// the check is the engine's own.
#include "app/backup_check_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/app_model.h"
#include "app/restore_files.h"
#include "tests/support/model_testbed.h"
#include "tests/support/pair_sync.h"
#include "tests/support/raw_files.h"
#include "tests/support/raw_tree.h"
#include "tests/support/temporary_folder.h"

namespace harborline::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeBookmarks;
using testing::ModelTestbed;
using testing::rawFile;

// One fixed modification time for all source files.
constexpr std::int64_t kTime = 1'700'000'000;

// Flips one byte of the file, then gives the file back its time: no sync can see it.
void flipByteKeepingTime(const std::string& path) {
    // The time must be read before the write, which changes it.
    const auto before = testing::rawStatus(path);
    std::string content = testing::readRawFile(path);
    // Changes one bit and keeps the length: "bravo bravo" becomes "Bravo bravo". The file must not
    // be empty.
    content[0] = static_cast<char>(content[0] ^ 0x20);
    testing::writeRawFile(path, content);
    testing::setRawModified(path, before.modifiedSeconds, before.modifiedNanoseconds);
}

// Shared setup for checks on real files. makeModel builds the backup and the model; a test then
// starts a check, may hold it in the middle of a read through holdAt, and ends with finishCheck.
// The check works on another thread, while the model moves on as the test runs the queue.
class BackupCheckRunTest : public ::testing::Test {
  protected:
    // A model whose pair "docs" backs up a real folder, synced once by the real engine.
    void makeModel(const std::function<void(AppSettings&)>& edit = {}) {
        testing::makeRawFolder(source);
        testing::writeRawTree(source, {
                                          {"a.txt", rawFile("alpha", kTime)},
                                          {"b.txt", rawFile("bravo bravo", kTime)},
                                          {"sub/c.txt", rawFile("charlie", kTime)},
                                      });
        settings = bed.settingsWithPairs({"docs"});
        // Points the pair at the real folder made above, so the check and the sync below look at
        // the same files.
        settings.pairs[0].sourceBookmark = FakeBookmarks::dataFor(source);
        if (edit) {
            edit(settings);
        }
        // Stored before the model is made, so that it starts with these settings; an edit has to
        // come before this as well.
        bed.storeSettings(settings);
        // The model's own sync engine is a double, so this sync is what puts real copies on the
        // drive. It uses the pair id from the settings, so its records belong to the pair the
        // model knows.
        testing::PairSync sync{source, bed.backupFolder(), "docs", settings.pairs[0].id};
        const SyncReport synced = sync.run(bed.fileSystem);
        ASSERT_EQ(synced.outcome, SyncOutcome::completed) << toJson(synced);
        bed.connectDrive();
        model = bed.makeModel();
        model->start();
        // Waits out a sync that the start may have caused, so tests begin with an idle model. A
        // failed ASSERT leaves only this function, not the test that called it.
        ASSERT_TRUE(bed.runUntil([&] { return !model->hasSyncTask(); }));
    }

    std::string onDrive(const std::string& path) const {
        return bed.backupFolder() + "/docs/" + path;
    }

    void finishCheck() {
        // Returns at once when no check is running, so a check that is still waiting must have
        // started first.
        ASSERT_TRUE(bed.runUntil([&] { return !model->isChecking(); }));
    }

    // Makes every `operation` of the work wait, once `started` is set, until `go` is set, so that
    // a test sees the work in flight.
    void holdAt(testing::Operation operation, std::atomic<bool>& started, std::atomic<bool>& go) {
        // The flags are captured by reference and must live as long as work can reach the
        // operation. They are atomic because the worker and the test both use them. Once go is set
        // it stays set, so later operations pass without waiting.
        bed.fileSystem.runBefore(operation, testing::PathMatch::any(), [&started, &go] {
            started = true;
            while (!go) {
                std::this_thread::yield();
            }
        });
    }
    // Holds the check at its first read of a copy until `release` is set.
    void holdFirstRead() { holdAt(testing::Operation::streamRead, reading, release); }

    // The history has the newest entry first, so the first check found is the latest. The
    // reference points into the model's history; tests that go on to do more work copy the entry.
    const HistoryEntry& newestCheck() const {
        for (const HistoryEntry& entry : model->history()) {
            if (entry.activity == HistoryEntry::Activity::check) {
                return entry;
            }
        }
        ADD_FAILURE() << "no check in the history";
        // Only gives the function something to return after the failure; it needs a history that
        // is not empty.
        return model->history().front();
    }

    // Declared before the model, so the doubles are still there when the fixture lets go of it.
    ModelTestbed bed;
    testing::TemporaryFolder home;
    std::string source = home.path() + "/docs";
    AppSettings settings;
    std::shared_ptr<AppModel> model;
    // Set by the held check on its own thread when it reaches its first read.
    std::atomic<bool> reading = false;
    std::atomic<bool> release = false;
};

TEST_F(BackupCheckRunTest, ASoundBackupIsRecordedAsACheckAndSaidOnlyBecauseTheUserAsked) {
    makeModel();
    const auto lastSync = model->lastSyncDate();
    // Counted now, because the setup may have announced something already.
    const std::size_t notifications = bed.notifier.notifications.size();
    ASSERT_TRUE(model->checkBackupNow());
    EXPECT_TRUE(model->isChecking());
    finishCheck();

    const HistoryEntry& entry = model->history().front();
    EXPECT_EQ(entry.activity, HistoryEntry::Activity::check);
    EXPECT_EQ(entry.pairName, "docs");
    EXPECT_EQ(entry.report.outcome, SyncOutcome::completed);
    ASSERT_TRUE(entry.check);
    EXPECT_EQ(entry.check->checked, 3);
    // The lengths of "alpha", "bravo bravo" and "charlie", 23 bytes in all.
    EXPECT_EQ(entry.check->bytesChecked, 5 + 11 + 7);
    EXPECT_FALSE(entry.automatic);
    // A check backs nothing up.
    EXPECT_EQ(model->lastSyncDate(), lastSync);
    ASSERT_EQ(bed.notifier.notifications.size(), notifications + 1);
    EXPECT_EQ(bed.notifier.notifications.back(),
              (testing::RecordingNotifier::Notification{
                  "Harborline", "Backup checked: all 3 copies are sound."}));
    EXPECT_FALSE(model->work().has_value());
    ASSERT_TRUE(model->lastCheck());
    EXPECT_EQ(model->lastCheck()->checked, 3);
    EXPECT_FALSE(model->canRepair());
}

TEST_F(BackupCheckRunTest, DamagedAndMissingCopiesAreNamedAndRepairMendsThem) {
    makeModel();
    flipByteKeepingTime(onDrive("b.txt"));
    std::filesystem::remove(onDrive("sub/c.txt"));
    ASSERT_TRUE(model->checkBackupNow());
    finishCheck();

    // A copy, since the repair below adds to the history.
    const HistoryEntry entry = newestCheck();
    EXPECT_EQ(entry.report.outcome, SyncOutcome::completedWithErrors);
    // The byte count is taken from the entry itself, so this comparison does not test it.
    EXPECT_EQ(*entry.check, (CheckRecord{3, 1, 1, 0, entry.check->bytesChecked, 0}));
    ASSERT_EQ(entry.report.issues.size(), 2U);
    EXPECT_EQ(entry.report.issues[0].path, "b.txt");
    EXPECT_EQ(entry.report.issues[1].path, "sub/c.txt");
    // Nothing on the drive changed.
    EXPECT_NE(testing::readRawFile(onDrive("b.txt")), "bravo bravo");
    EXPECT_FALSE(testing::rawStatus(onDrive("sub/c.txt")).exists);

    // Kept as an index, because the repair adds notifications after this one and the action must
    // be performed on this one.
    const std::size_t last = bed.notifier.notifications.size() - 1;
    EXPECT_EQ(bed.notifier.notifications[last].title, "Backup damaged");
    EXPECT_EQ(bed.notifier.notifications[last].body,
              std::string("1 copy on ") + ModelTestbed::kDriveName +
                  " is damaged and 1 is missing. Repair copies them again from the source.");
    EXPECT_EQ(bed.notifier.actionLabels(last),
              (std::vector<std::string>{"Repair", "Open History"}));
    EXPECT_TRUE(model->canRepair());
    ASSERT_TRUE(model->lastCheck());
    // Two copies are bad, but their pair is named once.
    EXPECT_EQ(model->lastCheck()->pairsWithProblems, std::vector<std::string>{"docs"});

    // Repair from the notification copies both again; the damaged copy goes to the archive.
    ASSERT_TRUE(bed.notifier.perform(last, "Repair"));
    // The repair runs as a check, so finishCheck waits for it and it gets a check entry in the
    // history.
    EXPECT_TRUE(model->isChecking());
    finishCheck();
    EXPECT_EQ(testing::readRawFile(onDrive("b.txt")), "bravo bravo");
    EXPECT_EQ(testing::readRawFile(onDrive("sub/c.txt")), "charlie");
    // One run makes one stamped folder. Only b.txt can be in it, as the missing copy left nothing
    // to archive.
    const auto stamps = testing::rawNames(bed.backupFolder() + "/.Harborline-Archive");
    ASSERT_EQ(stamps.size(), 1U);
    EXPECT_NE(testing::readRawFile(bed.backupFolder() + "/.Harborline-Archive/" + stamps[0] +
                                   "/docs/b.txt"),
              "bravo bravo");
    const HistoryEntry repaired = newestCheck();
    EXPECT_EQ(repaired.report.outcome, SyncOutcome::completed);
    // One damaged and one missing copy, both made again.
    EXPECT_EQ(repaired.check->repaired, 2);
    EXPECT_EQ(bed.notifier.notifications.back().title, "Backup repaired");
    EXPECT_FALSE(model->canRepair());
    EXPECT_EQ(model->lastCheck()->damaged + model->lastCheck()->missing, 0);
}

TEST_F(BackupCheckRunTest, TheCheckIsNeitherFoldedIntoNorCountedAsASync) {
    makeModel();
    const std::size_t before = model->history().size();
    ASSERT_TRUE(model->checkBackupNow());
    finishCheck();
    model->requestSync(SyncReason::manual);
    ASSERT_TRUE(bed.runUntil([&] { return !model->hasSyncTask(); }));
    // The sync that changed nothing stays a row of its own, and the check stays a check.
    ASSERT_GE(model->history().size(), before + 2);
    EXPECT_EQ(model->history()[0].activity, HistoryEntry::Activity::sync);
    EXPECT_EQ(model->history()[1].activity, HistoryEntry::Activity::check);
    // The sync before the check must not be merged with this one across it.
    EXPECT_EQ(model->history()[0].foldedRuns, 0);
    EXPECT_EQ(model->lastSyncDate(), model->history()[0].report.finished);
}

TEST_F(BackupCheckRunTest, TheComputerStaysAwakeWhileTheCheckRunsAndASleepStopsIt) {
    makeModel();
    // Set up before the check starts, or it could read past the point where the test wants it.
    holdFirstRead();
    ASSERT_TRUE(model->checkBackupNow());
    ASSERT_TRUE(bed.runUntil([&] { return reading.load(); }));
    EXPECT_TRUE(bed.sleepInhibitor.held);
    EXPECT_EQ(bed.sleepInhibitor.reasons.back(),
              std::string("Checking the backup on ") + ModelTestbed::kDriveName);
    // Finding the text at position 0 means that the status begins with it; the rest may vary.
    EXPECT_EQ(model->statusText().rfind("Checking docs", 0), 0U) << model->statusText();

    // The sleep comes while the read is held and only then is the read let go. The other way
    // round, a check of three small files could finish before it was stopped.
    bed.sleepInhibitor.sleep();
    release = true;
    finishCheck();
    EXPECT_FALSE(bed.sleepInhibitor.held);
    const HistoryEntry entry = newestCheck();
    EXPECT_EQ(entry.report.outcome, SyncOutcome::cancelled);
    // The reason for stopping is the last issue, after anything the check had found before.
    EXPECT_EQ(entry.report.issues.back().message,
              "The check stopped because the computer went to sleep.");
    EXPECT_NE(model->statusText().rfind("Checking", 0), 0U);
}

// One way to stop a running check, with the outcome and the reason the history must show for it.
struct StopCase {
    const char* name;
    std::function<void(ModelTestbed&, AppModel&)> stop;
    SyncOutcome outcome;
    const char* why;
};

// Adds the parameter through WithParamInterface, because the fixture already derives from Test and
// TestWithParam would bring in a second one.
class BackupCheckStopTest : public BackupCheckRunTest,
                            public ::testing::WithParamInterface<StopCase> {};

TEST_P(BackupCheckStopTest, AStoppedCheckIsRecordedAsStoppedAndLetsGo) {
    makeModel();
    holdFirstRead();
    ASSERT_TRUE(model->checkBackupNow());
    ASSERT_TRUE(bed.runUntil([&] { return reading.load(); }));
    // Called while the check is held in a read, so each cause meets a check that is truly running.
    GetParam().stop(bed, *model);
    release = true;
    finishCheck();
    EXPECT_FALSE(bed.sleepInhibitor.held);
    const HistoryEntry entry = newestCheck();
    EXPECT_EQ(entry.report.outcome, GetParam().outcome);
    EXPECT_EQ(entry.report.issues.back().message, GetParam().why);
    // Nothing is announced for a stopped check; the history keeps it.
    EXPECT_NE(bed.notifier.notifications.back().title, "Backup damaged");
}

// A stop by the user, through pause or the button, counts as cancelled; losing the drive counts as
// interrupted. Each cause has its own message.
INSTANTIATE_TEST_SUITE_P(
    Causes, BackupCheckStopTest,
    ::testing::Values(
        StopCase{"pause", [](ModelTestbed&, AppModel& model) { model.togglePause(); },
                 SyncOutcome::cancelled, "The check stopped because Harborline was paused."},
        StopCase{"stopButton", [](ModelTestbed&, AppModel& model) { model.stopCheck(); },
                 SyncOutcome::cancelled, "The check was stopped before it read every copy."},
        StopCase{"driveRemoved",
                 [](ModelTestbed& bed, AppModel& model) {
                     // The drive goes first and the unmount is reported after it, so the model
                     // finds it gone when it handles the event.
                     bed.disconnectDrive();
                     model.handleUnmount(bed.driveRoot());
                 },
                 SyncOutcome::interrupted,
                 "The check stopped because the backup drive was disconnected."}),
    [](const ::testing::TestParamInfo<StopCase>& param) { return param.param.name; });

TEST_F(BackupCheckRunTest, ASyncAskedForDuringACheckWaitsForIt) {
    makeModel();
    holdFirstRead();
    // Later counts are compared with this one, so runs from the setup do not matter.
    const std::size_t runs = bed.engine.runCount();
    ASSERT_TRUE(model->checkBackupNow());
    ASSERT_TRUE(bed.runUntil([&] { return reading.load(); }));
    model->requestSync(SyncReason::manual);
    // Gives the request every chance to start, so the sync that is still pending below is being
    // held back and not merely late.
    bed.queue.runUntilIdle();
    EXPECT_FALSE(model->hasSyncTask());
    EXPECT_EQ(model->pendingReason(), SyncReason::manual);
    EXPECT_EQ(bed.engine.runCount(), runs);
    release = true;
    finishCheck();
    // The waiting request starts by itself once the check has ended, without being asked for
    // again.
    ASSERT_TRUE(bed.runUntil([&] { return bed.engine.runCount() == runs + 1; }));
    ASSERT_TRUE(bed.runUntil([&] { return !model->hasSyncTask(); }));
}

TEST_F(BackupCheckRunTest, ACheckAskedForDuringASyncWaitsForIt) {
    makeModel();
    // Keeps the sync in flight until release is called on the engine.
    bed.engine.hold();
    model->requestSync(SyncReason::manual);
    ASSERT_TRUE(bed.runUntil([&] { return bed.engine.waitingCount() == 1; }));
    // True here means accepted: the check is waiting and has not started.
    ASSERT_TRUE(model->checkBackupNow());
    EXPECT_FALSE(model->isChecking());
    EXPECT_TRUE(model->isCheckWaiting());
    bed.engine.release();
    // Once it no longer waits, the check may be running or already done; finishCheck covers both.
    ASSERT_TRUE(bed.runUntil([&] { return !model->hasSyncTask() && !model->isCheckWaiting(); }));
    finishCheck();
    EXPECT_FALSE(model->isCheckWaiting());
    EXPECT_EQ(newestCheck().report.outcome, SyncOutcome::completed);
    EXPECT_FALSE(model->hasSyncTask());
}

TEST_F(BackupCheckRunTest, NoRestoreStartsDuringACheckAndARestoreKeepsTheComputerAwake) {
    makeModel();
    RestoreFiles& restore = model->restoreFiles();
    restore.openPair("docs");
    // The pair's contents are loaded in the background and must be there before a restore is asked
    // for.
    ASSERT_TRUE(bed.runUntil([&] { return !restore.isLoading(); }));
    const std::string elsewhere = home.path() + "/elsewhere";
    testing::makeRawFolder(elsewhere);

    holdFirstRead();
    ASSERT_TRUE(model->checkBackupNow());
    ASSERT_TRUE(bed.runUntil([&] { return reading.load(); }));
    // A restore is refused outright during a check. It does not wait its turn, as a check does
    // behind a restore further down.
    EXPECT_FALSE(restore.restoreTo(RelativePath("a.txt"), RestorePoint::currentCopy(), elsewhere));
    EXPECT_EQ(restore.resultText(),
              "The backup is being checked; restore once the check has ended.");
    release = true;
    finishCheck();

    // A restore holds the computer awake, shows in the panel, and lets go when it ends.
    std::atomic<bool> copying = false;
    // A flag of its own, because release is already set from the check and would hold nothing.
    std::atomic<bool> copied = false;
    holdAt(testing::Operation::copyItem, copying, copied);
    ASSERT_TRUE(restore.restoreTo(RelativePath("a.txt"), RestorePoint::currentCopy(), elsewhere));
    ASSERT_TRUE(bed.runUntil([&] { return copying.load(); }));
    EXPECT_TRUE(bed.sleepInhibitor.held);
    EXPECT_EQ(bed.sleepInhibitor.reasons.back(),
              std::string("Restoring from ") + ModelTestbed::kDriveName);
    EXPECT_EQ(model->statusText(), "Restoring a.txt\u2026");
    // A check asked for meanwhile waits for the restore.
    ASSERT_TRUE(model->checkBackupNow());
    EXPECT_TRUE(model->isCheckWaiting());
    copied = true;
    ASSERT_TRUE(bed.runUntil([&] { return !restore.isRestoring(); }));
    EXPECT_EQ(testing::readRawFile(elsewhere + "/a.txt"), "alpha");
    // The check has either begun or already ended; what it must not do is go on waiting.
    EXPECT_TRUE(model->isChecking() || !model->isCheckWaiting());
    finishCheck();
    // Both the restore and the check after it have let go.
    EXPECT_FALSE(bed.sleepInhibitor.held);
}

TEST_F(BackupCheckRunTest, ASleepDuringARestoreStopsItLeavingNothingHalfWritten) {
    makeModel();
    RestoreFiles& restore = model->restoreFiles();
    restore.openPair("docs");
    ASSERT_TRUE(bed.runUntil([&] { return !restore.isLoading(); }));
    const std::string elsewhere = home.path() + "/elsewhere";
    testing::makeRawFolder(elsewhere);
    std::atomic<bool> copying = false;
    // No check was held in this test, so release is still unset and can hold the copy.
    holdAt(testing::Operation::copyItem, copying, release);
    // The empty path stands for the whole pair, so several files are still to be copied when the
    // sleep comes.
    ASSERT_TRUE(restore.restoreTo(RelativePath(""), RestorePoint::currentCopy(), elsewhere));
    ASSERT_TRUE(bed.runUntil([&] { return copying.load(); }));
    EXPECT_TRUE(bed.sleepInhibitor.held);
    bed.sleepInhibitor.sleep();
    release = true;
    ASSERT_TRUE(bed.runUntil([&] { return !restore.isRestoring(); }));
    EXPECT_FALSE(bed.sleepInhibitor.held);
    // The restore was stopped at its first copy, and not even a partial file may stay in the
    // target.
    EXPECT_TRUE(testing::rawNames(elsewhere).empty());
    // A stopped restore is recorded too, as the newest entry.
    EXPECT_EQ(model->history().front().report.outcome, SyncOutcome::cancelled);
}

}  // namespace
}  // namespace harborline::app
