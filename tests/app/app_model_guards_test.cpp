// The guards of the application: what the settings ask of the engine (previous versions, the
// mass-change guard and its threshold), a held pair and Sync Anyway, pairs whose folder names
// clash, folders that hold the backup, and pruning on request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_model.h"
#include "tests/support/model_fixture.h"
#include "tests/support/model_testbed.h"
#include "tests/support/raw_files.h"

namespace harborline::app {
namespace {

using testing::FakeBookmarks;
using testing::ModelTestbed;
using Notification = testing::RecordingNotifier::Notification;
using Alert = testing::ScriptedDialogs::Alert;

// Each test starts a model with startModel and waits with finishSyncs, then compares what bed
// recorded: the jobs handed to the engine, the notifications, the alerts. The helpers pick out
// what belongs to one pair, since the runs of several pairs share one list.
class AppModelGuardsTest : public testing::ModelFixture {
  protected:
    // Keeps the order of the runs, so back() is the latest job and the size counts the pair's
    // runs. The jobs are copies: a result taken earlier does not grow with later runs, so call
    // again after each sync.
    std::vector<SyncJob> jobsOf(const std::string& pairName) const {
        std::vector<SyncJob> jobs;
        for (const SyncJob& job : bed.engine.runJobs()) {
            if (job.pairFolderName == pairName) {
                jobs.push_back(job);
            }
        }
        return jobs;
    }

    // The newest history entry of the pair `pairName`.
    const HistoryEntry& entryOf(const std::string& pairName) const {
        // The first match is the newest because history() runs from newest to oldest. The returned
        // reference points into the model's list, so read it before another sync adds an entry.
        for (const HistoryEntry& entry : model->history()) {
            if (entry.pairName == pairName) {
                return entry;
            }
        }
        // ADD_FAILURE marks the test as failed without leaving the function, which must still
        // return a reference; an ASSERT cannot be used where a value is returned.
        ADD_FAILURE() << "no entry for " << pairName;
        return model->history().front();
    }
};

TEST_F(AppModelGuardsTest, TheSettingsDecideWhatTheEngineGuardsAndKeeps) {
    startModel({"Documents"});
    finishSyncs();
    // An ASSERT, because back() on an empty vector is undefined.
    ASSERT_EQ(jobsOf("Documents").size(), 1u);
    // By default the guard is on at half the files, and previous versions are not kept.
    const SyncJob first = jobsOf("Documents").back();
    ASSERT_TRUE(first.massChangeGuard.has_value());
    EXPECT_EQ(first.massChangeGuard->percent, 50);
    EXPECT_EQ(first.massChangeGuard->minimumFiles, 20);
    EXPECT_FALSE(first.keepPreviousVersions);

    AppSettings changed = model->settings();
    changed.massChangePercent = 80;
    changed.keepPreviousVersions = true;
    model->setSettings(changed);
    // A job carries the guard it was built with, so a new run is requested to see the changed
    // settings.
    model->requestSync(SyncReason::manual);
    finishSyncs();
    EXPECT_EQ(jobsOf("Documents").back().massChangeGuard->percent, 80);
    EXPECT_TRUE(jobsOf("Documents").back().keepPreviousVersions);

    // The 80 percent stays in the settings while the switch goes off; the job then has no guard at
    // all, not one with another threshold.
    changed.massChangeGuard = false;
    model->setSettings(changed);
    model->requestSync(SyncReason::manual);
    finishSyncs();
    EXPECT_FALSE(jobsOf("Documents").back().massChangeGuard.has_value());
}

TEST_F(AppModelGuardsTest, AHeldPairIsToldOnceShownAndSyncedAnywayOnlyOnce) {
    SyncReport held(1000);
    held.outcome = SyncOutcome::failed;
    // 1,300 of 1,310 is about 99 percent, well past the default half. The figures are scripted, so
    // the test is about what the model makes of a held report, not about the counting.
    held.held = MassChange{1300, 1310, false};
    held.issues = {{"", "Documents: 1,300 of 1,310 backed-up files would be archived or "
                        "overwritten. Nothing was changed."}};
    // Set before startModel, because the start-up sync already runs the pair.
    bed.engine.setScript("Documents", {.report = held});
    startModel({"Documents", "Music"});
    finishSyncs();

    // Comparing the whole list also fixes its order: the held notice is number 0 and the summary
    // number 1, the indexes used for the actions below.
    EXPECT_EQ(bed.notifier.notifications,
              (std::vector<Notification>{
                  {"Harborline held a sync",
                   "Documents: 1,300 of 1,310 backed-up files would be archived or overwritten. "
                   "Nothing was changed. Review it or choose Sync Anyway in the menu."},
                  {"Backup partly complete",
                   "Everything else is up to date. Not backed up: Documents."}}));
    EXPECT_EQ(model->statusText(),
              "Held: Documents: 1,300 of 1,310 backed-up files would be archived or overwritten. "
              "Review it or choose Sync Anyway.");
    const FolderPair documents = model->settings().pairs[0];
    EXPECT_EQ(model->heldPairs(),
              (std::vector<HeldPair>{{documents.id, "Documents", MassChange{1300, 1310, false}}}));
    // The history keeps it as a failed run, a form the previous release reads.
    const HistoryEntry& recorded = entryOf("Documents");
    EXPECT_EQ(recorded.report.outcome, SyncOutcome::failed);
    EXPECT_TRUE(recorded.report.held.has_value());

    // The notification offers what the panel offers: "Review" opens the preview, and "Sync
    // Anyway" (taken here from the notification) runs the pair once without the guard.
    EXPECT_EQ(bed.notifier.actionLabels(0), (std::vector<std::string>{"Review", "Sync Anyway"}));
    EXPECT_TRUE(bed.notifier.actionLabels(1).empty());
    ASSERT_TRUE(bed.notifier.perform(0, "Review"));
    EXPECT_EQ(bed.windows.opened, std::vector<std::string>{"preview"});
    // Looking at the preview decides nothing, so the pair stays held.
    EXPECT_EQ(model->heldPairs().size(), 1u);

    // Without this the second run would report the pair as held again.
    bed.engine.setScript("Documents", {});
    ASSERT_TRUE(bed.notifier.perform(0, "Sync Anyway"));
    // The hold is gone once the action is taken, before the test waits for the run to end.
    EXPECT_TRUE(model->heldPairs().empty());
    finishSyncs();
    const std::vector<SyncJob> jobs = jobsOf("Documents");
    // jobs[0] is the held start-up run and jobs[1] the run without the guard.
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_FALSE(jobs[1].massChangeGuard.has_value());
    EXPECT_TRUE(jobsOf("Music").back().massChangeGuard.has_value());
    EXPECT_EQ(model->status(), SyncStatus::idle());

    // An ordinary sync afterwards is guarded again, so the exemption is used up by one run.
    model->requestSync(SyncReason::manual);
    finishSyncs();
    EXPECT_TRUE(jobsOf("Documents").back().massChangeGuard.has_value());
}

TEST_F(AppModelGuardsTest, APairWhoseNameClashesWithAnEarlierOneFailsAndIsNotSynced) {
    // "Café" composed and decomposed: the same name on every drive.
    startModel({"Caf\xC3\xA9", "Music", "Cafe\xCC\x81"});
    finishSyncs();

    // jobsOf compares bytes, so the two spellings are counted apart: C3 A9 is one composed letter,
    // while CC 81 is an accent added to a plain e. The pair that comes first in the settings keeps
    // the name.
    EXPECT_EQ(jobsOf("Caf\xC3\xA9").size(), 1u);
    EXPECT_EQ(jobsOf("Cafe\xCC\x81").size(), 0u);
    // The clash gets its own entry although no job was run for that pair.
    ASSERT_EQ(model->history().size(), 3u);
    const HistoryEntry& clash = entryOf("Cafe\xCC\x81");
    EXPECT_EQ(clash.pairName, "Cafe\xCC\x81");
    EXPECT_EQ(clash.report.outcome, SyncOutcome::failed);
    EXPECT_FALSE(clash.report.changedAnything());
    ASSERT_EQ(clash.report.issues.size(), 1u);
    EXPECT_EQ(clash.report.issues[0].message,
              "\u201c" + std::string("Cafe\xCC\x81") + "\u201d is the backup folder of \u201c" +
                  settings.pairs[0].sourceDisplayPath + "\u201d already, so \u201c" +
                  settings.pairs[2].sourceDisplayPath +
                  "\u201d was not synced; rename one of them in Settings.");
}

TEST_F(AppModelGuardsTest, RenamingAPairToAnotherPairsNameIsRefused) {
    startModel({"Documents", "Photos"});
    finishSyncs();
    const Uuid photos = model->settings().pairs[1].id;

    // A pair's own name does not count as a clash with itself.
    EXPECT_EQ(model->pairNameRefusal(photos, "Photos"), std::nullopt);
    EXPECT_EQ(model->pairNameRefusal(photos, "Pictures"), std::nullopt);
    EXPECT_EQ(model->pairNameRefusal(photos, "Documents"),
              "The folder of \u201c/home/ann/Documents\u201d is already called "
              "\u201cDocuments\u201d on the drive; choose another name.");
    // The backup folder is on a file system that tells case apart (a pair's folder there shows
    // it), so a name differing only in case is free there.
    ASSERT_TRUE(bed.fileSystem.createDirectory(bed.backupFolder() + "/Documents"));
    EXPECT_EQ(model->pairNameRefusal(photos, "DOCUMENTS"), std::nullopt);
    // Without the drive, case is assumed not to count.
    bed.disconnectDrive();
    model->handleUnmount(bed.driveRoot());
    // The unmount may be handled after handleUnmount returns, so the next check waits until the
    // model has let go of the volume.
    ASSERT_TRUE(bed.runUntil([&] { return !model->mountedVolume(); }));
    EXPECT_NE(model->pairNameRefusal(photos, "DOCUMENTS"), std::nullopt);
}

TEST_F(AppModelGuardsTest, FoldersThatHoldTheBackupFolderAreRefusedWithAnAlert) {
    startModel({});
    finishSyncs();
    // Cuts the last component, so /a/media/Disk would give /a/media; the alert names the folder by
    // its own last part.
    const std::string above = bed.driveRoot().substr(0, bed.driveRoot().rfind('/'));
    bed.dialogs.answerFolders({above});
    model->addSourceFolders();
    EXPECT_EQ(bed.dialogs.alerts,
              (std::vector<Alert>{{"media holds the backup folder.",
                                   "A source folder can't contain the backup folder: each sync "
                                   "would copy the backup into itself."}}));
    EXPECT_TRUE(model->settings().pairs.empty());

    // A backup folder inside a source folder is refused in the same way.
    AppSettings withSource = model->settings();
    withSource.pairs.push_back({Uuid::random(), FakeBookmarks::dataFor(bed.driveRoot()),
                                bed.driveRoot(), "Backup", true});
    model->setSettings(withSource);
    // Taken after setSettings, so the comparison at the end shows the effect of chooseBackupFolder
    // alone.
    const std::optional<DriveTarget> before = model->settings().drive;
    const std::string inside = bed.driveRoot() + "/Elsewhere";
    ASSERT_TRUE(bed.fileSystem.createDirectory(inside));
    // Drops the first alert, so the next comparison sees just the new one.
    bed.dialogs.alerts.clear();
    bed.dialogs.answerFolders({inside});
    model->chooseBackupFolder();
    EXPECT_EQ(bed.dialogs.alerts,
              (std::vector<Alert>{{"That folder is inside Backup, which is backed up.",
                                   "Choose a backup folder outside the folders you back up."}}));
    EXPECT_EQ(model->settings().drive, before);
}

TEST_F(AppModelGuardsTest, PruneNowSaysWhatItFreed) {
    startModel({"Documents"}, [](AppSettings& s) { s.archiveSizeLimitBytes = 1500; });
    finishSyncs();
    const std::string archive = bed.backupFolder() + "/.Harborline-Archive";
    // Three run folders of 1,000 bytes each; the limit keeps the newest.
    for (const char* stamp : {"2030-01-01_000000", "2030-01-02_000000", "2030-01-03_000000"}) {
        ASSERT_TRUE(bed.fileSystem.createDirectory(archive + "/" + stamp + "/Documents"));
        testing::writeRawFile(archive + "/" + stamp + "/Documents/file", std::string(1000, 'x'));
    }
    std::optional<std::string> answer;
    model->pruneArchiveNow([&](std::string text) { answer = std::move(text); });
    ASSERT_TRUE(bed.runUntil([&] { return answer.has_value(); }));
    // The folders hold 3,000 bytes against a limit of 1,500. The newest brings 1,000 and the
    // second newest would make it 2,000, so the two older ones go and 2,000 bytes are freed.
    EXPECT_EQ(*answer, "Freed 2 KB by removing 2 archive folders.");
    EXPECT_EQ(testing::rawNames(archive), std::vector<std::string>{"2030-01-03_000000"});

    // Cleared, or the wait below would end at once on the previous answer.
    answer.reset();
    model->pruneArchiveNow([&](std::string text) { answer = std::move(text); });
    ASSERT_TRUE(bed.runUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer,
              "Nothing to prune: every archive folder is within the retention and the size limit.");

    bed.disconnectDrive();
    model->handleUnmount(bed.driveRoot());
    ASSERT_TRUE(bed.runUntil([&] { return !model->mountedVolume(); }));
    answer.reset();
    model->pruneArchiveNow([&](std::string text) { answer = std::move(text); });
    // No wait here: without a drive the callback has run by the time pruneArchiveNow returns.
    EXPECT_EQ(answer, "The backup drive is not connected.");
}

}  // namespace
}  // namespace harborline::app
