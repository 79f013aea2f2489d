// When syncs run and what surrounds them: one at a time with one pending reason, the quiet period
// after source changes, pausing, the run over the pairs, the progress shown, the history kept and
// the notifications posted. The engine is a scripted double; time is the manual queue's.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/app_model.h"
#include "engine/archive_layout.h"
#include "tests/support/model_fixture.h"
#include "tests/support/model_testbed.h"

namespace harborline::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeBookmarks;
using testing::FakeSyncRunner;
using testing::ModelTestbed;
using Notification = testing::RecordingNotifier::Notification;

// What a run posts when all its pairs went through and its reason allows an announcement.
const Notification kUpToDate{"Backup complete", "Everything is up to date."};

// The bytes are derived from the number of files at 1000 each, so 3 copied files give 3000 bytes.
// Without further arguments the report describes a run that changed nothing and met no problem.
SyncReport reportWith(SyncOutcome outcome, std::int64_t copied = 0,
                      std::vector<SyncIssue> issues = {}) {
    SyncReport report;
    report.outcome = outcome;
    report.copied = copied;
    report.bytesCopied = copied * 1000;
    report.issues = std::move(issues);
    return report;
}

// Keeps the sequence of statuses a run goes through. The announcement carries only the field, so
// the value and its text are read from the model inside the call; read later, they would show just
// the last status. The log refers to the model and must not be used after it is gone.
class StatusLog final : public AppModel::Observer {
  public:
    explicit StatusLog(const AppModel& model) : m_model(model) {}
    void modelChanged(AppModel::Field field) override {
        if (field == AppModel::Field::status) {
            statuses.push_back(m_model.status());
            texts.push_back(m_model.statusText());
        }
    }
    std::vector<SyncStatus> statuses;
    std::vector<std::string> texts;

  private:
    const AppModel& m_model;
};

// The base class supplies the testbed, the model and the helpers that start it and finish its
// syncs. Tests with a table of cases build their own testbed and model per row, so that run counts
// and notifications begin at zero each time.
class AppModelSyncTest : public testing::ModelFixture {
  protected:
    // Runs the queue until one run is held at the engine, so the caller must have called hold
    // first. A failed ASSERT leaves only this helper; the test that called it goes on.
    void waitUntilARunWaits() {
        ASSERT_TRUE(bed.runUntil([&] { return bed.engine.waitingCount() == 1; }));
    }
    // An archived run folder old enough for any retention of a few days.
    std::string plantExpiredArchive() {
        // The stamp lies 400 times 86400 seconds, which is 400 days, in the past. The folder
        // itself is created now, so its name alone makes it old.
        const std::string folder = bed.backupFolder() + "/.Harborline-Archive/" +
                                   ArchiveLayout::stamp(currentTimestamp() - 400 * 86400.0);
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and this
        // function has to return the folder.
        EXPECT_TRUE(bed.fileSystem.createDirectory(folder + "/Documents"));
        return folder;
    }

};

// Requests during a run leave one pending reason: `connected` and `manual` replace whatever is
// pending, `sourceChanged` never replaces a pending one. The run's normal end serves it once.
TEST_F(AppModelSyncTest, RequestsDuringARunLeaveOnePendingReasonServedOnce) {
    // The requests are made in order while the first run is held; pending is the reason that must
    // remain after the last of them.
    struct Case {
        const char* name;
        std::vector<SyncReason> requests;
        SyncReason pending;
    };
    const std::vector<Case> cases = {
        {"manual then sourceChanged",
         {SyncReason::manual, SyncReason::sourceChanged},
         SyncReason::manual},
        {"sourceChanged then manual",
         {SyncReason::sourceChanged, SyncReason::manual},
         SyncReason::manual},
        {"sourceChanged then connected",
         {SyncReason::sourceChanged, SyncReason::connected},
         SyncReason::connected},
        {"sourceChanged alone", {SyncReason::sourceChanged}, SyncReason::sourceChanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelTestbed testbed;
        testbed.storeSettings(testbed.settingsWithPairs({"Documents"}));
        testbed.connectDrive();
        // Held before start, so the run that start asks for cannot end before the requests are
        // made.
        testbed.engine.hold();
        auto subject = testbed.makeModel();
        subject->start();
        ASSERT_TRUE(testbed.runUntil([&] { return testbed.engine.waitingCount() == 1; }));

        for (const SyncReason reason : c.requests) {
            subject->requestSync(reason);
        }
        EXPECT_EQ(subject->pendingReason(), c.pending);
        // The requests start nothing beside the held run; they only leave their reason behind.
        EXPECT_EQ(testbed.engine.runCount(), 1u);

        testbed.engine.release();
        // This stops at the first moment without a task. Two runs are expected by then, so the
        // follow-up has to take over from the first run without a gap in which the model looks
        // idle.
        ASSERT_TRUE(testbed.runUntil([&] { return !subject->hasSyncTask(); }));
        EXPECT_EQ(testbed.engine.runCount(), 2u);
        EXPECT_EQ(subject->pendingReason(), std::nullopt);
        // Only the follow-up of a sourceChanged request goes without "Backup complete".
        const std::size_t completions = c.pending == SyncReason::sourceChanged ? 1 : 2;
        // The first run announces completion in every row, so the total is 2 when the follow-up
        // announces as well and 1 when it does not.
        EXPECT_EQ(testbed.notifier.notifications,
                  std::vector<Notification>(completions, kUpToDate));
        // Nothing else is waiting.
        testbed.queue.advance(1min);
        EXPECT_FALSE(subject->hasSyncTask());
        EXPECT_EQ(testbed.engine.runCount(), 2u);
    }
}

TEST_F(AppModelSyncTest, RequestsThatCannotSyncSettleTheStatus) {
    struct Case {
        const char* name;
        bool chooseDrive;
        bool connect;
        bool pause;
        SyncStatus expected;
    };
    // Each row lacks exactly one thing a sync needs, so the expected status can be traced to that
    // one cause.
    const std::vector<Case> cases = {
        {"no drive", false, true, false, SyncStatus::notConfigured()},
        {"drive absent", true, false, false, SyncStatus::driveAbsent()},
        {"paused", true, true, true, SyncStatus::paused()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelTestbed testbed;
        AppSettings stored = testbed.settingsWithPairs({"Documents"});
        if (!c.chooseDrive) {
            stored.drive.reset();
        }
        testbed.storeSettings(stored);
        if (c.connect) {
            testbed.connectDrive();
        }
        auto subject = testbed.makeModel();
        subject->start();
        // The pause comes before the queue is run, so the sync that start asked for is stopped
        // before it reaches the engine and the run count stays 0.
        if (c.pause) {
            subject->togglePause();
        }
        // Lets the work from start finish first. If a task existed after the request below, it
        // could then only come from that request.
        testbed.queue.runUntilIdle();
        subject->requestSync(SyncReason::manual);
        EXPECT_FALSE(subject->hasSyncTask());
        testbed.queue.runUntilIdle();
        EXPECT_EQ(subject->status(), c.expected);
        EXPECT_EQ(testbed.engine.runCount(), 0u);
    }
}

TEST_F(AppModelSyncTest, TenChangesOneSecondApartGiveOneRequestFiveSecondsAfterTheLast) {
    startModel();
    finishSyncs();
    // The run caused by start is over and counted before the changes begin; the 2 expected at the
    // end therefore means a single sync for all ten changes.
    ASSERT_EQ(bed.engine.runCount(), 1u);
    bed.notifier.notifications.clear();

    // The changes fall at seconds 0 to 9 and the clock stands at 10 after the loop. Each change
    // restarts the wait of five seconds, so none of the earlier ones comes due, not even the first
    // at second 5.
    for (int change = 0; change < 10; ++change) {
        model->sourcesChanged();
        bed.queue.advance(1s);
        EXPECT_FALSE(model->hasSyncTask()) << change;
    }
    // The last change was 1 second ago.
    bed.engine.hold();  // so that the sync, once requested, is still there to be seen
    // The clock goes to 13.999 seconds and then to 14, which is exactly five seconds after the
    // last change at second 9. The two steps fix the length of the wait to the millisecond.
    bed.queue.advance(3999ms);
    EXPECT_FALSE(model->hasSyncTask());
    bed.queue.advance(1ms);
    EXPECT_TRUE(model->hasSyncTask());
    bed.engine.release();
    finishSyncs();
    EXPECT_EQ(bed.engine.runCount(), 2u);
    // A sourceChanged run never announces completion.
    EXPECT_TRUE(bed.notifier.notifications.empty());
    bed.queue.advance(1min);
    EXPECT_FALSE(model->hasSyncTask());
    EXPECT_EQ(bed.engine.runCount(), 2u);
}

TEST_F(AppModelSyncTest, NoQuietPeriodWhilePausedOrWithoutTheDrive) {
    struct Case {
        const char* name;
        std::function<void(ModelTestbed&, AppModel&)> arrange;
    };
    // The second row reports an unmount for a drive that was never there, which must change
    // nothing. In the third the volume is taken away before the model is told, so a fresh look at
    // the volumes agrees with the message.
    const std::vector<Case> cases = {
        {"paused", [](ModelTestbed&, AppModel& m) { m.togglePause(); }},
        {"drive never connected",
         [](ModelTestbed& b, AppModel& m) { m.handleUnmount(b.driveRoot()); }},
        {"drive unmounted",
         [](ModelTestbed& b, AppModel& m) {
             b.disconnectDrive();
             m.handleUnmount(b.driveRoot());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelTestbed testbed;
        testbed.storeSettings(testbed.settingsWithPairs({"Documents"}));
        if (std::string(c.name) != "drive never connected") {
            testbed.connectDrive();
        }
        auto subject = testbed.makeModel();
        subject->start();
        c.arrange(testbed, *subject);
        // In two of the rows start has already asked for a sync. It has to be over before the
        // count is taken, or its end would be mistaken for an effect of the source change.
        ASSERT_TRUE(testbed.runUntil([&] { return !subject->hasSyncTask(); }));
        const std::size_t runs = testbed.engine.runCount();

        subject->sourcesChanged();
        // Not even a timer may be left in the queue. This asks for more than a timer that fires
        // and then finds nothing to do.
        EXPECT_EQ(testbed.queue.pendingCount(), 0u);
        testbed.queue.advance(10s);
        EXPECT_FALSE(subject->hasSyncTask());
        EXPECT_EQ(testbed.engine.runCount(), runs);
    }
}

TEST_F(AppModelSyncTest, PausingCancelsTheQuietPeriodAndResumingAsksForASync) {
    startModel();
    finishSyncs();
    model->sourcesChanged();
    // The change is two seconds old when the pause comes. The ten seconds after it carry the clock
    // well past the moment the wait would have ended, so a timer that had survived would show.
    bed.queue.advance(2s);
    model->togglePause();
    EXPECT_TRUE(model->isPaused());
    bed.queue.advance(10s);
    EXPECT_FALSE(model->hasSyncTask());
    EXPECT_EQ(bed.engine.runCount(), 1u);

    bed.notifier.notifications.clear();
    // Resuming asks for the sync at once, without any time passing on the queue. The run also
    // announces completion, which a run for a source change would not do.
    model->togglePause();
    EXPECT_FALSE(model->isPaused());
    EXPECT_TRUE(model->hasSyncTask());
    finishSyncs();
    EXPECT_EQ(bed.engine.runCount(), 2u);
    EXPECT_EQ(bed.notifier.notifications, std::vector<Notification>{kUpToDate});
    EXPECT_EQ(model->status(), SyncStatus::idle());
}

// Pausing shows `paused` at once and cancels the engine's run; the cancelled report is kept only
// when the run changed something on the drive. A stopped run neither prunes nor announces.
TEST_F(AppModelSyncTest, PausingDuringARunStopsItAndKeepsWhatItChanged) {
    struct Case {
        const char* name;
        std::int64_t copiedBeforeStop;
        std::size_t recorded;
    };
    // The rows differ only in the number of files copied before the stop: 0 leaves no history
    // entry and no save, 1 leaves one of each.
    for (const Case& c : {Case{"nothing changed yet", 0, 0}, Case{"one file copied", 1, 1}}) {
        SCOPED_TRACE(c.name);
        ModelTestbed testbed;
        testbed.storeSettings(testbed.settingsWithPairs({"Documents", "Photos"}));
        testbed.connectDrive();
        // An archive old enough to be pruned by a run that ends normally. It has to be in place
        // for its survival to prove anything.
        const std::string archive = testbed.backupFolder() + "/.Harborline-Archive/" +
                                    ArchiveLayout::stamp(currentTimestamp() - 400 * 86400.0);
        ASSERT_TRUE(testbed.fileSystem.createDirectory(archive));
        SyncReport stopped = reportWith(SyncOutcome::cancelled, c.copiedBeforeStop);
        // The script holds two reports, and the engine gives the cancelled one when the run is
        // stopped. The completed one would show up in the history if the stop were missed.
        testbed.engine.setScript("Documents", {.progress = {},
                                               .report = reportWith(SyncOutcome::completed),
                                               .cancelledReport = stopped});
        // Keeps the run at the engine, so that the pause reliably falls in the middle of it.
        testbed.engine.hold();
        auto subject = testbed.makeModel();
        subject->start();
        ASSERT_TRUE(testbed.runUntil([&] { return testbed.engine.waitingCount() == 1; }));
        EXPECT_EQ(subject->status(), SyncStatus::syncing("Documents"));

        subject->togglePause();
        EXPECT_EQ(subject->status(), SyncStatus::paused());
        EXPECT_TRUE(subject->hasSyncTask());  // the run ends on its own
        ASSERT_TRUE(testbed.runUntil([&] { return !subject->hasSyncTask(); }));

        EXPECT_EQ(testbed.engine.stoppedCount(), 1u);
        EXPECT_EQ(testbed.engine.runCount(), 1u);  // "Photos" was not started
        ASSERT_EQ(subject->history().size(), c.recorded);
        if (c.recorded > 0) {
            EXPECT_EQ(subject->history()[0].pairName, "Documents");
            EXPECT_EQ(subject->history()[0].report.outcome, SyncOutcome::cancelled);
        }
        EXPECT_EQ(testbed.historySaves(), static_cast<int>(c.recorded));
        EXPECT_EQ(subject->status(), SyncStatus::paused());
        EXPECT_TRUE(testbed.notifier.notifications.empty());
        EXPECT_TRUE(testbed.fileSystem.exists(archive));  // not pruned
        // The access to the backup folder must be given back on this way out as well as after a
        // complete run.
        EXPECT_EQ(testbed.bookmarks.accessCount(testbed.backupFolder()), 0);
    }
}

TEST_F(AppModelSyncTest, RunsEnabledPairsOneAfterAnotherWithTheirJobs) {
    startModel({"Documents", "Disabled", "Photos"}, [](AppSettings& s) {
        s.pairs[1].enabled = false;
        s.verifyCopies = true;
        s.customExclusions = {"*.iso"};
    });
    // Holding after startModel is early enough: the sync has been asked for, but it reaches the
    // engine only when the queue is run. Other tests set their script at this point for the same
    // reason.
    bed.engine.hold();
    waitUntilARunWaits();
    EXPECT_EQ(bed.engine.runCount(), 1u);  // the next pair waits for this one
    bed.engine.release();
    finishSyncs();

    const std::vector<SyncJob> jobs = bed.engine.runJobs();
    ASSERT_EQ(jobs.size(), 2u);
    // Job 0 belongs to pair 0 and job 1 to pair 2. The disabled pair 1 gets no job, so the two
    // indexes part after the first.
    const std::vector<std::size_t> pairOf = {0, 2};
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const FolderPair& pair = settings.pairs[pairOf[i]];
        EXPECT_EQ(jobs[i].pairID, pair.id);
        EXPECT_EQ(jobs[i].sourceFolder, pair.sourceDisplayPath);
        EXPECT_EQ(jobs[i].destinationRoot, bed.backupFolder());
        EXPECT_EQ(jobs[i].pairFolderName, pair.destinationFolderName);
        EXPECT_TRUE(jobs[i].verifyCopies);
        // The user's pattern is added to the built-in exclusions and does not replace them. The
        // last of the three checks guards against excluding more than was asked for.
        EXPECT_TRUE(jobs[i].exclusions.isExcluded("disk.iso"));
        EXPECT_TRUE(jobs[i].exclusions.isExcluded(".DS_Store"));
        EXPECT_FALSE(jobs[i].exclusions.isExcluded("node_modules"));
        EXPECT_EQ(jobs[i].downloadHeadroomBytes, SyncJob::kDefaultDownloadHeadroomBytes);
    }
    // Both jobs carry the one date of the run, not the moment at which each pair began.
    EXPECT_EQ(jobs[0].runDate, jobs[1].runDate);
    EXPECT_EQ(model->history().size(), 2u);
    EXPECT_EQ(model->history()[0].pairName, "Documents");
    EXPECT_EQ(model->history()[1].pairName, "Photos");
    EXPECT_EQ(model->status(), SyncStatus::idle());
    EXPECT_EQ(bed.bookmarks.accessCount(bed.backupFolder()), 0);
}

// The destination test checks afresh, from any thread, that the drive is still the chosen one
// and the backup folder still exists.
TEST_F(AppModelSyncTest, TheDestinationTestFollowsTheDriveAndTheBackupFolder) {
    startModel();
    finishSyncs();
    ASSERT_EQ(bed.engine.runJobs().size(), 1u);
    // The function is copied out of the job and called after the run is over, so it must not rely
    // on anything that ends with the run.
    const std::function<bool()> isAvailable = bed.engine.runJobs()[0].isDestinationAvailable;
    EXPECT_TRUE(isAvailable());

    bed.disconnectDrive();
    EXPECT_FALSE(isAvailable());  // the mount point is now a folder on the system disk
    // Another volume at the same mount point is not enough: the drive is recognised by its
    // identity and not by its path.
    bed.volumes.addVolume(bed.driveRoot(), testing::volumeInfo("OTHER-DISK"));
    EXPECT_FALSE(isAvailable());
    bed.volumes.removeVolume(bed.driveRoot());
    bed.connectDrive();
    // With the chosen drive back the answer is true again, so the earlier refusals were not
    // remembered.
    EXPECT_TRUE(isAvailable());

    // The right drive is connected here; only the folder has gone from its place, which by itself
    // has to make the answer false.
    ASSERT_TRUE(bed.fileSystem.rename(bed.backupFolder(), bed.driveRoot() + "/Moved"));
    EXPECT_FALSE(isAvailable());
}

TEST_F(AppModelSyncTest, ABackupFolderThatCannotBeOpenedStopsTheRun) {
    // Removed before the model starts, so the very first run already fails to open the folder.
    bed.bookmarks.remove(bed.backupFolder());
    startModel();
    finishSyncs();
    EXPECT_EQ(bed.engine.runCount(), 0u);
    EXPECT_EQ(model->status(),
              SyncStatus::error("Can't open the backup folder on Backup. Choose it again in "
                                "Settings."));
    EXPECT_EQ(bed.notifier.notifications,
              (std::vector<Notification>{
                  {"Harborline", "Can't open the backup folder. Choose it again in Settings."}}));
    // No pair was tried, so there is nothing to record: the failure is told by the status and the
    // notification alone.
    EXPECT_TRUE(model->history().empty());
    EXPECT_EQ(bed.historySaves(), 0);

    // Without error notifications only the status line tells.
    AppSettings quiet = model->settings();
    quiet.notifyOnError = false;
    model->setSettings(quiet);
    // Cleared after the new settings are in place, so that only the second run can fill the list
    // again.
    bed.notifier.notifications.clear();
    model->requestSync(SyncReason::manual);
    finishSyncs();
    EXPECT_TRUE(bed.notifier.notifications.empty());
    EXPECT_EQ(model->status().kind(), SyncStatus::Kind::error);
}

TEST_F(AppModelSyncTest, AMovedBackupFolderIsStoredAgainAndSyncedWhereItIsNow) {
    const std::string moved = bed.driveRoot() + "/Backups 2024";
    // The folder must exist at the new place, because a run needs a backup folder that is really
    // there.
    ASSERT_TRUE(bed.fileSystem.createDirectory(moved));
    bed.bookmarks.move(bed.backupFolder(), moved);
    startModel();
    finishSyncs();
    EXPECT_EQ(model->settings().drive->rootBookmark, FakeBookmarks::dataFor(moved));
    // The fresh bookmark must reach the disk and not just the model, or the next launch would
    // begin with the stale one again.
    EXPECT_EQ(SettingsStore(bed.fileSystem, bed.settingsFolder()).load(), model->settings());
    ASSERT_EQ(bed.engine.runJobs().size(), 1u);
    // The same run already uses the new path; it does not take a second sync for the move to have
    // effect.
    EXPECT_EQ(bed.engine.runJobs()[0].destinationRoot, moved);
}

TEST_F(AppModelSyncTest, InaccessibleSourcesAreRecordedAsFailedAndTheOthersStillRun) {
    bed.bookmarks.remove("/home/ann/Documents");
    bed.bookmarks.remove("/home/ann/Photos");
    startModel({"Documents", "Music", "Photos"});
    finishSyncs();

    EXPECT_EQ(bed.engine.runCount(), 1u);
    ASSERT_EQ(model->history().size(), 3u);
    // Pairs 0 and 2 failed while Music at index 1 ran. The history keeps the order of the pairs
    // within a run, so one index serves both lists.
    for (const std::size_t failed : {0u, 2u}) {
        const HistoryEntry& entry = model->history()[failed];
        EXPECT_EQ(entry.pairName, settings.pairs[failed].destinationFolderName);
        EXPECT_EQ(entry.report.outcome, SyncOutcome::failed);
        // Nothing was changed on the drive, yet the entry is recorded. A cancelled run that
        // changed nothing is dropped, but a folder that could not be backed up has to be seen in
        // the History.
        EXPECT_FALSE(entry.report.changedAnything());
        // ASSERT, because the line after it dereferences the optional.
        ASSERT_TRUE(entry.report.finished);
        EXPECT_GE(*entry.report.finished, entry.report.started);
        // Neither folder is there: the issue says so, and where it was expected.
        const std::string& path = settings.pairs[failed].sourceDisplayPath;
        EXPECT_EQ(entry.report.issues,
                  (std::vector<SyncIssue>{
                      {path, "The source folder is missing: it was expected at \u201c" + path +
                                 "\u201d."}}));
    }
    EXPECT_EQ(model->history()[1].report.outcome, SyncOutcome::completed);
    // One notification covers the issues of the whole run: it counts both and quotes the first. A
    // second one names the pairs that were left out, since Music did go through.
    EXPECT_EQ(bed.notifier.notifications,
              (std::vector<Notification>{
                  {"Harborline: 2 problems",
                   "The source folder is missing: it was expected at \u201c/home/ann/Documents"
                   "\u201d. See History for details."},
                  {"Backup partly complete", "Everything else is up to date. Not backed up: "
                                             "Documents, Photos."}}));
    EXPECT_EQ(model->status(),
              SyncStatus::error("Documents, Photos were not backed up. See History."));
}

TEST_F(AppModelSyncTest, ADriveWithoutPairsPrunesButAnnouncesAndRecordsNothing) {
    startModel({});
    // Planted after startModel but before the queue is run, so the folder is there when the run
    // comes to prune.
    const std::string archive = plantExpiredArchive();
    finishSyncs();
    EXPECT_EQ(bed.engine.runCount(), 0u);
    EXPECT_FALSE(bed.fileSystem.exists(archive));
    EXPECT_TRUE(model->history().empty());
    EXPECT_EQ(bed.historySaves(), 0);
    // Nothing was backed up: "Backup complete" would tell a user who has not chosen a folder
    // yet that their files are safe.
    EXPECT_EQ(bed.notifier.notifications, std::vector<Notification>{});
    EXPECT_EQ(model->status(), SyncStatus::notConfigured());
}

TEST_F(AppModelSyncTest, AnInterruptedPairEndsTheRunWithoutPruning) {
    // The engine double only returns this report; the drive itself stays connected throughout.
    // That the run ends here is thus decided by the outcome and not by a fresh look at the
    // volumes.
    SyncReport interrupted = reportWith(SyncOutcome::interrupted);
    interrupted.issues = {{"", "The backup drive was disconnected."}};
    interrupted.archived = 1;
    startModel({"Documents", "Photos"});
    bed.engine.setScript("Documents", {.report = interrupted});
    const std::string archive = plantExpiredArchive();
    finishSyncs();

    // Photos was never started. With the backup drive reported gone, a further pair could only
    // fail in the same way.
    EXPECT_EQ(bed.engine.runCount(), 1u);
    ASSERT_EQ(model->history().size(), 1u);
    EXPECT_EQ(model->history()[0].report.outcome, SyncOutcome::interrupted);
    EXPECT_TRUE(bed.fileSystem.exists(archive));
    // Problems are told, completion is not.
    EXPECT_EQ(bed.notifier.notifications,
              (std::vector<Notification>{
                  {"Harborline: 1 problem", "The backup drive was disconnected."}}));
    // The issue was posted, but an interrupted entry alone makes no error, so the status settles
    // as if the run had met no problem.
    EXPECT_EQ(model->status(), SyncStatus::idle());
}

// Progress reaches the status every 25 items and at the last; the reports between are dropped.
TEST_F(AppModelSyncTest, ProgressIsShownEveryTwentyFiveItemsAndAtTheLast) {
    // Makes 61 reports, for 0 to 60 completed items. Those at 0, 25 and 50 are shown as multiples
    // of 25 and the one at 60 because it is the last; the other 57 are dropped.
    std::vector<SyncProgress> progress;
    for (std::int64_t completed = 0; completed <= 60; ++completed) {
        progress.push_back({completed, 60, "file" + std::to_string(completed)});
    }
    progress.back().currentPath.reset();
    startModel();
    bed.engine.setScript("Documents", {.progress = progress});
    // Added after startModel, so the log begins with the statuses of the run itself and not with
    // those from starting the model.
    StatusLog log(*model);
    model->addObserver(&log);
    finishSyncs();
    model->removeObserver(&log);

    // The first status has no progress yet: it is set when the pair begins, before the engine has
    // counted anything. This is also why the first text below ends in an ellipsis and not in
    // numbers.
    EXPECT_EQ(log.statuses,
              (std::vector<SyncStatus>{
                  SyncStatus::syncing("Documents"),
                  SyncStatus::syncing("Documents", SyncProgress{0, 60, "file0"}),
                  SyncStatus::syncing("Documents", SyncProgress{25, 60, "file25"}),
                  SyncStatus::syncing("Documents", SyncProgress{50, 60, "file50"}),
                  SyncStatus::syncing("Documents", SyncProgress{60, 60, std::nullopt}),
                  SyncStatus::idle(),
              }));
    EXPECT_EQ(log.texts, (std::vector<std::string>{
                             "Syncing Documents\u2026", "Syncing Documents: 0 of 60",
                             "Syncing Documents: 25 of 60", "Syncing Documents: 50 of 60",
                             "Syncing Documents: 60 of 60", "Up to date"}));
}

TEST_F(AppModelSyncTest, ProgressOfAnEmptyPlanShowsTheEllipsis) {
    startModel();
    bed.engine.setScript("Documents", {.progress = {{0, 0, std::nullopt}}});
    // The held run has already reported its progress, so the status can be examined before the end
    // of the run replaces it.
    bed.engine.hold();
    waitUntilARunWaits();
    bed.queue.runUntilIdle();
    EXPECT_EQ(model->status(), SyncStatus::syncing("Documents", SyncProgress{0, 0, std::nullopt}));
    // With a total of 0 the counts would read "0 of 0", so the text stays the one used before any
    // progress is known.
    EXPECT_EQ(model->statusText(), "Syncing Documents\u2026");
    bed.engine.release();
    finishSyncs();
}

TEST_F(AppModelSyncTest, ProgressArrivingAfterThePauseDoesNotOverwriteIt) {
    startModel();
    // A report for 0 items is one that would normally be shown. If it stays out of the status,
    // that is due to the pause and not to the rule of every 25 items.
    bed.engine.setScript("Documents", {.progress = {{0, 10, "a"}}});
    bed.engine.hold();
    // The run reports progress on its worker; pause before the main thread hears of it.
    ASSERT_TRUE(bed.runUntil([&] { return bed.engine.runCount() == 1; }));
    model->togglePause();
    finishSyncs();
    EXPECT_EQ(model->status(), SyncStatus::paused());
}

// The history keeps the newest 200 entries; a run that recorded nothing leaves the file alone.
TEST_F(AppModelSyncTest, HistoryKeepsTheNewestTwoHundredEntries) {
    // The 199 stored entries and the two new ones make 201, one more than is kept. The new entries
    // take places 0 and 1, so old[0] moves to place 2, old[197] to the last place 199, and
    // old[198] is dropped.
    std::vector<HistoryEntry> old;
    for (int i = 0; i < 199; ++i) {
        SyncReport report(1000.0 + i);
        report.finished = 1001.0 + i;
        old.push_back({Uuid::random(), "Old " + std::to_string(i), report});
    }
    // Stored before startModel, since the model reads the history when it is created.
    HistoryStore(bed.fileSystem, bed.historyFolder()).save(old);
    const int savesBefore = bed.historySaves();
    startModel({"Documents", "Photos"});
    finishSyncs();

    ASSERT_EQ(model->history().size(), kHistoryLimit);
    EXPECT_EQ(model->history()[0].pairName, "Documents");
    EXPECT_EQ(model->history()[1].pairName, "Photos");
    EXPECT_EQ(model->history()[2], old[0]);
    EXPECT_EQ(model->history().back(), old[197]);
    EXPECT_EQ(HistoryStore(bed.fileSystem, bed.historyFolder()).load(), model->history());
    // The entries of both pairs are written in one save at the end of the run.
    EXPECT_EQ(bed.historySaves(), savesBefore + 1);

    const std::string before = bed.fileSystem.readFile(bed.historyPath()).valueOr("");
    // An empty list of entries must not cause a save, and the file is compared as text below to
    // show that it was not touched.
    model->recordHistory({});
    EXPECT_EQ(bed.historySaves(), savesBefore + 1);
    EXPECT_EQ(model->history().size(), kHistoryLimit);
    EXPECT_EQ(bed.fileSystem.readFile(bed.historyPath()).valueOr(""), before);
}

TEST_F(AppModelSyncTest, ASourceChangedRunPostsProblemsButNoCompletion) {
    startModel();
    finishSyncs();
    bed.notifier.notifications.clear();
    // The script is changed after the first run has ended, so only the run for the source change
    // meets the problem.
    bed.engine.setScript("Documents", {.report = reportWith(SyncOutcome::completedWithErrors, 3,
                                                            {{"x", "Could not copy x."}})});
    model->sourcesChanged();
    bed.queue.advance(5s);
    finishSyncs();
    // The whole list is compared, so the message about a partly complete backup is ruled out here
    // along with "Backup complete".
    EXPECT_EQ(bed.notifier.notifications,
              (std::vector<Notification>{{"Harborline: 1 problem", "Could not copy x."}}));
    EXPECT_EQ(model->status(), SyncStatus::error("1 problem in the last sync. See History."));
}

// The threads of a run leave their freed memory with the allocator: once the run is over, the
// model hands it back, once per run and not before the run's end.
TEST(AppModelMemoryTest, FreedMemoryIsHandedBackOnceARunIsOver) {
    // The model is built by hand, because the callback must be replaced in the services before
    // they are moved into it. The counter is declared before the model and so outlives it, as the
    // callback refers to it.
    ModelTestbed bed;
    bed.storeSettings(bed.settingsWithPairs({"Documents", "Photos"}));
    bed.connectDrive();
    int releases = 0;
    AppServices services = bed.services();
    services.returnFreedMemory = [&] { ++releases; };
    auto model = AppModel::create(std::move(services));
    model->start();
    // Waits for the entries of both pairs first, so that the wait for the task to end cannot
    // succeed before the run has done its work.
    ASSERT_TRUE(bed.runUntil([&] { return model->history().size() >= 2; }));
    ASSERT_TRUE(bed.runUntil([&] { return !model->hasSyncTask(); }));
    bed.queue.runUntilIdle();
    // Two pairs ran but memory was handed back once, so the call belongs to the run and not to the
    // pair.
    EXPECT_EQ(releases, 1);

    model->requestSync(SyncReason::manual);
    // Waits for both conditions, so the test does not depend on whether the task is cleared or the
    // memory is handed back first. Draining the queue afterwards would bring out a surplus call.
    ASSERT_TRUE(bed.runUntil([&] { return !model->hasSyncTask() && releases == 2; }));
    bed.queue.runUntilIdle();
    EXPECT_EQ(releases, 2);
}

}  // namespace
}  // namespace harborline::app
