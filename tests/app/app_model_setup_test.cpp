// Start-up, the drive coming and going, and the setup steps: choosing the backup folder, adding
// and removing source folders, the login item.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/app_model.h"
#include "engine/volume_identity.h"
#include "tests/support/model_fixture.h"
#include "tests/support/model_testbed.h"
#include "tests/support/temporary_folder.h"

namespace harborline::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeBookmarks;
using testing::ModelTestbed;
using Notification = testing::RecordingNotifier::Notification;
using Alert = testing::ScriptedDialogs::Alert;

// The completion text when a sync had nothing to copy.
const Notification kUpToDate{"Backup complete", "Everything is up to date."};
// The refusal is wider than its wording: the tests below also expect it for a volume without an
// identity and for one that cannot be read.
const Alert kInternalDisk{"That folder is on an internal disk.",
                          "Choose a folder on an external drive or a network share."};

using AppModelSetupTest = testing::ModelFixture;

// --- Start-up ----------------------------------------------------------------------------------

TEST_F(AppModelSetupTest, ADriveConnectedAtLaunchIsSyncedWithoutTheConnectedNotification) {
    startModel();
    EXPECT_EQ(model->mountedVolume(), bed.driveRoot());
    // Starting only queues the task. The queue has not run yet, so the status cannot have changed.
    EXPECT_TRUE(model->hasSyncTask());
    EXPECT_EQ(model->status(), SyncStatus::idle());  // until the sync task runs
    // Holding has to come before the queue runs. The engine then waits inside its run, and the
    // syncing status can be checked without racing against the end of the sync.
    bed.engine.hold();
    ASSERT_TRUE(bed.runUntil([&] { return bed.engine.waitingCount() == 1; }));
    EXPECT_EQ(model->status(), SyncStatus::syncing("Documents"));
    bed.engine.release();
    finishSyncs();
    // `connected` runs announce completion, but the drive itself is not announced.
    EXPECT_EQ(bed.notifier.notifications, std::vector<Notification>{kUpToDate});
    // One access is kept for the single source folder.
    EXPECT_EQ(model->sourceAccess().size(), 1u);
}

TEST_F(AppModelSetupTest, ADriveChosenButAbsentAtLaunchSettlesToDriveAbsent) {
    startModel({"Documents"}, {}, Drive::away);
    // With no drive there is nothing to sync, so the queue can run dry and leave the model in its
    // settled state.
    bed.queue.runUntilIdle();
    EXPECT_EQ(model->mountedVolume(), std::nullopt);
    EXPECT_FALSE(model->hasSyncTask());
    EXPECT_EQ(model->status(), SyncStatus::driveAbsent());
    EXPECT_EQ(model->statusText(), "Backup drive not connected");
}

// --- Drive events ------------------------------------------------------------------------------

TEST_F(AppModelSetupTest, MountingTheChosenDriveSyncsAndMayAnnounceIt) {
    // An empty `edit` leaves the stored settings as they are. `statusAfterMount` is what the model
    // shows right after the mount event, before the queue has run.
    struct Case {
        const char* name;
        std::function<void(AppSettings&)> edit;
        bool pause;
        std::vector<Notification> connectNotification;
        SyncStatus statusAfterMount;
    };
    // The second case drops the announcement but still syncs. The paused case records the drive as
    // mounted, yet neither announces it nor syncs.
    const std::vector<Case> cases = {
        // A started sync shows itself once its task runs; until then the status stays.
        {"a drive",
         {},
         false,
         {{"Backup drive connected", "Syncing to Backup\u2026"}},
         SyncStatus::driveAbsent()},
        {"notifications of connection off",
         [](AppSettings& s) { s.notifyOnConnect = false; },
         false,
         {},
         SyncStatus::driveAbsent()},
        {"paused", {}, true, {}, SyncStatus::paused()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh testbed for each case lets the notifications and the run count start from
        // nothing.
        ModelTestbed testbed;
        AppSettings stored = testbed.settingsWithPairs({"Documents"});
        // Calling an empty std::function throws, hence the check.
        if (c.edit) {
            c.edit(stored);
        }
        testbed.storeSettings(stored);
        auto subject = testbed.makeModel();
        subject->start();
        if (c.pause) {
            subject->togglePause();
        }
        // Connecting only makes the volume present; the model learns of it from handleMount. The
        // volume has to be there first, so that the model can identify it when the event arrives.
        testbed.connectDrive();
        subject->handleMount(testbed.driveRoot());
        EXPECT_EQ(subject->mountedVolume(), testbed.driveRoot());
        EXPECT_EQ(testbed.notifier.notifications, c.connectNotification);
        // This is checked before the queue runs, while a requested task must still exist.
        EXPECT_EQ(subject->hasSyncTask(), !c.pause);
        EXPECT_EQ(subject->status(), c.statusAfterMount);
        // In the paused case there is no task, so the condition holds at once and the run count
        // stays 0.
        ASSERT_TRUE(testbed.runUntil([&] { return !subject->hasSyncTask(); }));
        EXPECT_EQ(testbed.engine.runCount(), c.pause ? 0u : 1u);
    }
}

TEST_F(AppModelSetupTest, AReconnectedShareIsAnnouncedAsAShare) {
    const std::string share = bed.driveRoot();
    const std::string address = "smb://nas.local/Backups";
    // The volume has an address but no UUID, so its identity has to come from the address.
    bed.volumes.addVolume(share, testing::volumeInfo(std::nullopt, address));
    AppSettings stored = bed.settingsWithPairs({"Documents"});
    // The stored identity must be worked out the same way as the mounted volume's, or the share
    // would not be recognised as the chosen drive. Should none be produced, the empty fallback is
    // caught by the next assertion.
    stored.drive->volumeID = VolumeIdentity::identity(std::nullopt, address).value_or("");
    ASSERT_TRUE(VolumeIdentity::isNetwork(stored.drive->volumeID));
    bed.storeSettings(stored);
    model = bed.makeModel();
    model->start();
    ASSERT_TRUE(bed.runUntil([&] { return !model->hasSyncTask(); }));
    // This drops what the start-up sync announced, so that only the reconnection is compared.
    bed.notifier.notifications.clear();

    // The share stays listed as a volume throughout; the two events alone make the model treat it
    // as gone and back. The queue does not run in between, so no completion message can join the
    // one expected.
    model->handleUnmount(share);
    model->handleMount(share);
    EXPECT_EQ(bed.notifier.notifications,
              (std::vector<Notification>{{"Backup share connected", "Syncing to Backup\u2026"}}));
}

// In the first case the chosen drive is present, but only the stick's mount is reported. In the
// second the drive's own mount is reported too, but no drive is chosen that it could match.
TEST_F(AppModelSetupTest, OtherVolumesAndUnchosenDrivesChangeNothing) {
    struct Case {
        const char* name;
        bool chooseDrive;
    };
    for (const Case& c : {Case{"another volume", true}, Case{"no drive chosen", false}}) {
        SCOPED_TRACE(c.name);
        ModelTestbed testbed;
        AppSettings stored = testbed.settingsWithPairs({"Documents"});
        if (!c.chooseDrive) {
            stored.drive.reset();
        }
        testbed.storeSettings(stored);
        auto subject = testbed.makeModel();
        subject->start();
        // The status is compared with its own earlier value, so the test need not spell out one
        // for each case.
        const SyncStatus before = subject->status();
        const std::string stick = "/media/ann/Stick";
        // The stick has a valid identity of its own, so it is ignored because it is not the chosen
        // drive and not because it cannot be identified.
        testbed.volumes.addVolume(stick, testing::volumeInfo("1234-5678"));
        testbed.connectDrive();
        subject->handleMount(stick);
        if (!c.chooseDrive) {
            subject->handleMount(testbed.driveRoot());
        }
        EXPECT_EQ(subject->mountedVolume(), std::nullopt);
        EXPECT_FALSE(subject->hasSyncTask());
        EXPECT_TRUE(testbed.notifier.notifications.empty());
        EXPECT_EQ(subject->status(), before);
    }
}

TEST_F(AppModelSetupTest, EjectingTheDriveDuringASyncCancelsEverything) {
    // Three things are in progress when the drive goes: a run held in the engine, a quiet period
    // after a source change and a pending manual request. The unmount has to end all three.
    startModel();
    bed.engine.hold();
    ASSERT_TRUE(bed.runUntil([&] { return bed.engine.waitingCount() == 1; }));
    model->sourcesChanged();                 // a quiet period running
    model->requestSync(SyncReason::manual);  // and a request pending
    bed.notifier.notifications.clear();

    // Another volume going away changes nothing.
    model->handleUnmount("/media/ann/Stick");
    EXPECT_EQ(model->mountedVolume(), bed.driveRoot());
    EXPECT_EQ(model->pendingReason(), SyncReason::manual);

    // The volume disappears before the model is told, so handling the event cannot depend on
    // reading the drive.
    bed.disconnectDrive();
    // Volume, pending request and status change within the call, although the held run has not
    // ended yet.
    model->handleUnmount(bed.driveRoot());  // will unmount
    EXPECT_EQ(model->mountedVolume(), std::nullopt);
    EXPECT_EQ(model->pendingReason(), std::nullopt);
    EXPECT_EQ(model->status(), SyncStatus::driveAbsent());
    // An ejection can be reported twice, before and after it happens, so the second call must
    // change nothing.
    model->handleUnmount(bed.driveRoot());  // did unmount
    EXPECT_EQ(model->status(), SyncStatus::driveAbsent());

    // The engine is never released here: the held run ends because the unmount cancelled it, which
    // the stopped count confirms.
    finishSyncs();
    EXPECT_EQ(bed.engine.stoppedCount(), 1u);
    // One minute is far beyond the 5 second quiet period. A run count still at 1 shows that the
    // waiting source change was dropped along with the pending request.
    bed.queue.advance(1min);
    EXPECT_EQ(bed.engine.runCount(), 1u);
    EXPECT_FALSE(model->hasSyncTask());
    EXPECT_EQ(model->status(), SyncStatus::driveAbsent());
    EXPECT_EQ(model->statusText(), "Backup drive not connected");
    // The list was cleared during the run, so an empty one means that a cancelled run announces
    // nothing.
    EXPECT_TRUE(bed.notifier.notifications.empty());
}

TEST_F(AppModelSetupTest, TheDriveMountedTwiceQueuesASecondConnectedSync) {
    startModel();
    bed.engine.hold();
    ASSERT_TRUE(bed.runUntil([&] { return bed.engine.waitingCount() == 1; }));
    // A repeated mount does not cancel the current run. Its request is kept as pending and served
    // afterwards, which makes two runs.
    model->handleMount(bed.driveRoot());
    EXPECT_EQ(model->pendingReason(), SyncReason::connected);
    bed.engine.release();
    finishSyncs();
    EXPECT_EQ(bed.engine.runCount(), 2u);
}

// Start-up wires the folder watcher to the quiet period: a change in a source folder leads to
// one `sourceChanged` sync, the watcher's latency plus 5 seconds later.
TEST_F(AppModelSetupTest, AChangeInAWatchedSourceLeadsToASync) {
    // Watching needs a folder that exists on disk, so the pair points at a temporary one instead
    // of a made-up path.
    testing::TemporaryFolder source;
    AppSettings stored = bed.settingsWithPairs({});
    stored.pairs.push_back(FolderPair{.id = Uuid::random(),
                                      .sourceBookmark = FakeBookmarks::dataFor(source.path()),
                                      .sourceDisplayPath = source.path(),
                                      .destinationFolderName = "Source"});
    bed.storeSettings(stored);
    bed.connectDrive();
    model = bed.makeModel();
    model->start();
    // The start-up sync is finished first, so that run 1 is the baseline and the change below
    // accounts for run 2.
    finishSyncs();
    ASSERT_EQ(bed.engine.runCount(), 1u);
    EXPECT_EQ(model->watchedFolders(), std::vector<std::string>{source.path()});

    // One event only (a file moved in), so that the burst cannot straddle the latency.
    testing::TemporaryFolder elsewhere;
    // The file is written outside the watched folder and then renamed into it. Writing it in place
    // would cause several events, such as its creation and its closing.
    std::ofstream(elsewhere / "new.txt") << "hello";
    ASSERT_EQ(std::rename((elsewhere / "new.txt").c_str(), (source / "new.txt").c_str()), 0);
    // The watcher's reading thread noticed once it scheduled its report.
    ASSERT_TRUE(bed.runUntil([&] { return bed.queue.timeUntilNextTask().has_value(); }));
    bed.engine.hold();      // so that the sync, once requested, is still there to be seen
    // The queue's clock moves only by these steps, so the limits are exact: at 2 s + 4999 ms there
    // is no sync yet, and 1 ms later, at 7 s, there is one.
    bed.queue.advance(2s);  // the watcher's latency: it reports the burst
    bed.queue.advance(4999ms);
    EXPECT_FALSE(model->hasSyncTask());
    bed.queue.advance(1ms);
    EXPECT_TRUE(model->hasSyncTask());
    bed.engine.release();
    finishSyncs();
    EXPECT_EQ(bed.engine.runCount(), 2u);
}

// When the kernel refuses more watches the user hears it once; the watcher looks for changes
// every few minutes from then on.
TEST_F(AppModelSetupTest, TheWatchLimitIsAnnouncedOnce) {
    // Each source has a subfolder and so needs two watches. A limit of 1 is exceeded by the first
    // source alone.
    testing::TemporaryFolder sources;
    for (const char* name : {"a", "b", "c"}) {
        ASSERT_TRUE(bed.fileSystem.createDirectory(sources / (std::string(name) + "/sub")));
    }
    AppSettings stored = bed.settingsWithPairs({});
    for (const char* name : {"a", "b"}) {
        stored.pairs.push_back(FolderPair{.id = Uuid::random(),
                                          .sourceBookmark = FakeBookmarks::dataFor(sources / name),
                                          .sourceDisplayPath = sources / name,
                                          .destinationFolderName = name});
    }
    bed.storeSettings(stored);
    // The limit has to be in place before the model starts watching. No drive is connected in this
    // test, so no sync notifications mix with the one expected.
    bed.watcherOptions.platform.watchLimit = 1;
    model = bed.makeModel();
    model->start();
    const Notification limit{"Harborline",
                             "Too many folders to watch for changes; Harborline will look for "
                             "changes every few minutes instead."};
    ASSERT_TRUE(bed.runUntil([&] { return !bed.notifier.notifications.empty(); }));
    EXPECT_EQ(bed.notifier.notifications, std::vector<Notification>{limit});

    // Watching again (a folder added) meets the limit again, but says nothing more.
    AppSettings more = model->settings();
    more.pairs.push_back(FolderPair{.id = Uuid::random(),
                                    .sourceBookmark = FakeBookmarks::dataFor(sources / "c"),
                                    .sourceDisplayPath = sources / "c",
                                    .destinationFolderName = "c"});
    // The changed list of pairs makes the model set up its watching again, which runs into the
    // same limit.
    model->setSettings(more);
    // The condition is never true, so the queue runs for the full 300 ms. That a message does not
    // come cannot be waited for; it can only be given time to appear.
    bed.queue.runUntil([] { return false; }, 300ms);
    EXPECT_EQ(bed.notifier.notifications, std::vector<Notification>{limit});
}

// --- Choosing the backup folder ----------------------------------------------------------------

TEST_F(AppModelSetupTest, ChoosingTheBackupFolderStoresTheDriveAndSyncs) {
    // The model starts with a pair but no drive. The drive is connected afterwards without a mount
    // event, so whatever follows comes from choosing the folder.
    startModel({"Documents"}, [](AppSettings& s) { s.drive.reset(); }, Drive::away);
    bed.connectDrive();
    bed.dialogs.answerFolders({bed.backupFolder()});
    model->chooseBackupFolder();

    ASSERT_EQ(bed.dialogs.requests.size(), 1u);
    const Dialogs::FolderRequest& request = bed.dialogs.requests[0];
    EXPECT_EQ(request.prompt, "Use as Backup Folder");
    EXPECT_EQ(request.message,
              "Choose (or create) the folder on your external drive or network share that "
              "backups go into.");
    EXPECT_FALSE(request.allowsMultipleSelection);
    EXPECT_TRUE(request.canCreateDirectories);
    EXPECT_TRUE(request.startsAtDrives);  // the backup folder is on a drive, not in the home folder

    ASSERT_TRUE(model->settings().drive);
    // The target keeps the volume's identity beside the path, which is how the drive is recognised
    // when it is mounted again.
    EXPECT_EQ(*model->settings().drive,
              (DriveTarget{ModelTestbed::kDriveID, "Backup",
                           FakeBookmarks::dataFor(bed.backupFolder()), bed.backupFolder()}));
    EXPECT_EQ(model->settings().pairs, settings.pairs);
    // Loading through a second store proves that the choice was saved and not merely held in
    // memory.
    EXPECT_EQ(SettingsStore(bed.fileSystem, bed.settingsFolder()).load(), model->settings());
    // No mount event was sent: the model itself takes the volume holding the chosen folder as
    // mounted.
    EXPECT_EQ(model->mountedVolume(), bed.driveRoot());
    EXPECT_TRUE(model->hasSyncTask());
    finishSyncs();
    EXPECT_EQ(bed.engine.runCount(), 1u);
    EXPECT_TRUE(bed.dialogs.alerts.empty());
}

TEST_F(AppModelSetupTest, ABackupFolderThatCannotServeIsRefusedAndChangesNothing) {
    // The path lies below /run/user/1000, which its case adds as a volume, so the folder belongs
    // to that volume and not to the root.
    const std::string tmpfs = "/run/user/1000/scratch";
    struct Case {
        const char* name;
        std::function<void(ModelTestbed&)> answer;
        std::optional<Alert> alert;  // informative text empty: the bookmark failure's own
    };
    const std::vector<Case> cases = {
        {"cancelled", [](ModelTestbed& b) { b.dialogs.answerCancel(); }, std::nullopt},
        {"on the internal disk",
         [](ModelTestbed& b) { b.dialogs.answerFolders({"/home/ann/Backups"}); }, kInternalDisk},
        {"on a volume without identity",
         [tmpfs](ModelTestbed& b) {
             // With neither a UUID nor an address there is nothing to recognise the volume by
             // later, so it is refused even though it is not the internal disk.
             b.volumes.addVolume("/run/user/1000",
                                 testing::volumeInfo(std::nullopt, std::nullopt, false));
             b.dialogs.answerFolders({tmpfs});
         },
         kInternalDisk},
        {"on a volume that cannot be read",
         [](ModelTestbed& b) {
             b.volumes.failReading(b.driveRoot());
             b.dialogs.answerFolders({b.backupFolder()});
         },
         kInternalDisk},
        {"access cannot be saved",
         [](ModelTestbed& b) {
             // The drive itself is acceptable in this case; what fails is creating the bookmark
             // that would give access to the folder later.
             b.bookmarks.failCreating(b.backupFolder());
             b.dialogs.answerFolders({b.backupFolder()});
         },
         Alert{"Couldn't save access to that folder.", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelTestbed testbed;
        AppSettings stored = testbed.settingsWithPairs({"Documents"});
        // The stored drive differs from the connected one, so the model starts with nothing
        // mounted. Otherwise a mounted volume or a sync task would be there from the start, and
        // the checks below could not tell a refusal from an acceptance.
        stored.drive->volumeID = "OLD-DRIVE";
        testbed.storeSettings(stored);
        testbed.connectDrive();
        auto subject = testbed.makeModel();
        subject->start();
        // The saves are counted after start-up, so that only those made by choosing a folder would
        // show.
        const int saves = testbed.settingsSaves();
        // The failures are set up after start(), so they affect the choice and not the launch.
        c.answer(testbed);
        subject->chooseBackupFolder();

        EXPECT_EQ(subject->settings(), stored);
        EXPECT_EQ(testbed.settingsSaves(), saves);
        EXPECT_EQ(subject->mountedVolume(), std::nullopt);
        EXPECT_FALSE(subject->hasSyncTask());
        ASSERT_EQ(testbed.dialogs.alerts.size(), c.alert ? 1u : 0u);
        if (c.alert) {
            Alert expected = *c.alert;
            // An empty text stands for the bookmark's own error. Creating the same bookmark again
            // still fails, and its description is what the alert must show.
            if (expected.informativeText.empty()) {
                expected.informativeText =
                    testbed.bookmarks.create(testbed.backupFolder()).error().description;
            }
            EXPECT_EQ(testbed.dialogs.alerts[0], expected);
        }
    }
}

TEST_F(AppModelSetupTest, ANetworkShareIsAcceptedAsBackupDrive) {
    startModel({"Documents"}, [](AppSettings& s) { s.drive.reset(); }, Drive::away);
    const std::string share = "/run/user/1000/gvfs/smb-share:server=nas,share=backups";
    // The share has no UUID, so its identity comes from the address and carries the "net:" prefix.
    // The name expected below is the last component of the mount path.
    bed.volumes.addVolume(share, testing::volumeInfo(std::nullopt, "smb://nas/backups"));
    bed.dialogs.answerFolders({share + "/Harborline"});
    model->chooseBackupFolder();

    ASSERT_TRUE(model->settings().drive);
    EXPECT_TRUE(model->settings().drive->volumeID.starts_with("net:"));
    EXPECT_EQ(model->settings().drive->volumeName, "smb-share:server=nas,share=backups");
    EXPECT_EQ(model->settings().drive->rootDisplayPath, share + "/Harborline");
    // The model records the share's root as mounted, although a folder inside it was chosen.
    EXPECT_EQ(model->mountedVolume(), share);
}

// A new backup folder chosen during a run cancels it; the request it makes waits as pending and
// is served only after the next run that ends normally.
TEST_F(AppModelSetupTest, ChoosingANewBackupFolderDuringARunEndsWithASyncOfTheNewOne) {
    startModel();
    bed.engine.hold();
    ASSERT_TRUE(bed.runUntil([&] { return bed.engine.waitingCount() == 1; }));
    // The new folder is on the same drive, so the mounted volume stays the same and only the
    // destination changes.
    const std::string other = bed.driveRoot() + "/Other";
    ASSERT_TRUE(bed.fileSystem.createDirectory(other));
    bed.dialogs.answerFolders({other});
    model->chooseBackupFolder();

    EXPECT_EQ(model->settings().drive->rootDisplayPath, other);
    EXPECT_EQ(model->mountedVolume(), bed.driveRoot());
    // The run writing to the old folder stops, and the next one syncs the new folder.
    ASSERT_TRUE(
        bed.runUntil([&] { return bed.engine.waitingCount() == 1 && bed.engine.runCount() == 2; }));
    // The engine is still holding, so the wait above could end only once the first run had been
    // stopped and a second one had arrived.
    EXPECT_EQ(bed.engine.stoppedCount(), 1u);
    EXPECT_EQ(bed.engine.runJobs().back().destinationRoot, other);
    EXPECT_TRUE(model->status().isSyncing());
    bed.engine.release();
    finishSyncs();
    // The count stays at 2: the change of folder leads to one new run and leaves no request
    // behind.
    EXPECT_EQ(bed.engine.runCount(), 2u);
    EXPECT_EQ(model->pendingReason(), std::nullopt);
    EXPECT_EQ(model->status(), SyncStatus::idle());

    // Pausing during a run stops it without a restart.
    bed.engine.hold();
    // This is the third run, held like the others. Choosing a folder would again cancel it and
    // start a fourth, but the pause that follows drops that request, so the count ends at 3.
    model->requestSync(SyncReason::manual);
    ASSERT_TRUE(bed.runUntil([&] { return bed.engine.waitingCount() == 1; }));
    bed.dialogs.answerFolders({bed.backupFolder()});
    model->chooseBackupFolder();
    model->togglePause();
    finishSyncs();
    EXPECT_EQ(bed.engine.runCount(), 3u);
    EXPECT_EQ(model->pendingReason(), std::nullopt);
}

// --- Adding and removing source folders --------------------------------------------------------

TEST_F(AppModelSetupTest, AddingFoldersRefusesOnesOnTheBackupDriveAndNamesDuplicates) {
    startModel({});
    finishSyncs();
    // The engine is counted once for each pair and not for each sync, so the two pairs added below
    // raise the count by 2.
    const std::size_t runs = bed.engine.runCount();
    // The three answers cover an ordinary folder, one on the backup drive and one with the same
    // last name as the first. The refused folder in the middle must not stop the one after it.
    bed.dialogs.answerFolders(
        {"/home/ann/Photos", bed.driveRoot() + "/Old Photos", "/mnt/archive/Photos"});
    model->addSourceFolders();

    ASSERT_EQ(bed.dialogs.requests.size(), 1u);
    EXPECT_EQ(bed.dialogs.requests[0].prompt, "Back Up");
    EXPECT_EQ(bed.dialogs.requests[0].message, "Choose folders on this computer to back up.");
    EXPECT_TRUE(bed.dialogs.requests[0].allowsMultipleSelection);
    EXPECT_FALSE(bed.dialogs.requests[0].startsAtDrives);  // sources are on this computer
    EXPECT_EQ(bed.dialogs.alerts,
              (std::vector<Alert>{{"Old Photos is on the backup drive.",
                                   "Source folders can't be on the backup destination."}}));
    const std::vector<FolderPair>& pairs = model->settings().pairs;
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].destinationFolderName, "Photos");
    EXPECT_EQ(pairs[0].sourceDisplayPath, "/home/ann/Photos");
    EXPECT_EQ(pairs[0].sourceBookmark, FakeBookmarks::dataFor("/home/ann/Photos"));
    EXPECT_TRUE(pairs[0].enabled);
    // The destination folders share one parent, so equal names would mix two sources. The second
    // "Photos" therefore gets a number.
    EXPECT_EQ(pairs[1].destinationFolderName, "Photos 2");
    EXPECT_NE(pairs[0].id, pairs[1].id);
    EXPECT_EQ(model->sourceAccess().size(), 2u);
    EXPECT_EQ(SettingsStore(bed.fileSystem, bed.settingsFolder()).load(), model->settings());

    // One manual sync for the whole step.
    EXPECT_TRUE(model->hasSyncTask());
    finishSyncs();
    EXPECT_EQ(bed.engine.runCount(), runs + 2);

    // The same folder again is not a duplicate to refuse: it gets the next free name.
    bed.dialogs.answerFolders({"/home/ann/Photos"});
    // "Photos" and "Photos 2" are taken, so the next free name is "Photos 3".
    model->addSourceFolders();
    ASSERT_EQ(model->settings().pairs.size(), 3u);
    EXPECT_EQ(model->settings().pairs[2].destinationFolderName, "Photos 3");
}

TEST_F(AppModelSetupTest, AddingFoldersBeforeAnyDriveAcceptsAllAndSkipsUnbookmarkable) {
    // Without a chosen drive no source can be on the backup destination, so even a folder below
    // /media is accepted.
    startModel({}, [](AppSettings& s) { s.drive.reset(); }, Drive::away);
    // The folder whose bookmark fails is left out without an alert, unlike a backup folder with
    // the same failure, and the folder after it is still added.
    bed.bookmarks.failCreating("/home/ann/Locked");
    bed.dialogs.answerFolders({"/home/ann/Documents", "/home/ann/Locked", "/media/x/Music"});
    model->addSourceFolders();
    ASSERT_EQ(model->settings().pairs.size(), 2u);
    EXPECT_EQ(model->settings().pairs[1].destinationFolderName, "Music");
    EXPECT_TRUE(bed.dialogs.alerts.empty());
    // Having pairs is not enough: without a drive nothing is requested and the model still counts
    // as not configured.
    EXPECT_FALSE(model->hasSyncTask());
    EXPECT_EQ(model->status(), SyncStatus::notConfigured());
}

TEST_F(AppModelSetupTest, CancellingTheAddPanelDoesNothing) {
    startModel({"Documents"}, {}, Drive::away);
    // The start-up work is finished first, so that the saves and the status recorded here can
    // change only through the dialog.
    bed.queue.runUntilIdle();
    const int saves = bed.settingsSaves();
    const SyncStatus status = model->status();
    model->addSourceFolders();  // nothing scripted: the user cancels
    EXPECT_EQ(bed.dialogs.requests.size(), 1u);
    EXPECT_EQ(model->settings(), settings);
    EXPECT_EQ(bed.settingsSaves(), saves);
    EXPECT_EQ(model->status(), status);
    EXPECT_FALSE(model->hasSyncTask());
}

TEST_F(AppModelSetupTest, RemovingPairsKeepsTheOthersInOrderAndRequestsNoSync) {
    startModel({"A", "B", "C", "D"});
    finishSyncs();
    const std::size_t runs = bed.engine.runCount();
    const std::string archived = bed.backupFolder() + "/B";
    ASSERT_TRUE(bed.fileSystem.createDirectory(archived));
    // The pairs are named by id, so removing the second and the fourth does not depend on
    // positions that shift. A and C remain, in that order.
    model->removePairs({settings.pairs[1].id, settings.pairs[3].id});

    ASSERT_EQ(model->settings().pairs.size(), 2u);
    EXPECT_EQ(model->settings().pairs[0], settings.pairs[0]);
    EXPECT_EQ(model->settings().pairs[1], settings.pairs[2]);
    // The watcher has to follow the shorter list, or changes in a removed folder would still lead
    // to syncs.
    EXPECT_EQ(model->watchedFolders(), (std::vector<std::string>{"/home/ann/A", "/home/ann/C"}));
    EXPECT_FALSE(model->hasSyncTask());
    // A minute is long enough for a quiet period of 5 seconds to run out, so a delayed sync would
    // show up as well.
    bed.queue.advance(1min);
    EXPECT_FALSE(model->hasSyncTask());
    EXPECT_EQ(bed.engine.runCount(), runs);
    EXPECT_TRUE(bed.fileSystem.exists(archived));  // the drive is not touched
    EXPECT_EQ(model->status(), SyncStatus::idle());
}

// --- Login item --------------------------------------------------------------------------------

TEST_F(AppModelSetupTest, TheLoginSwitchShowsWhatTheDesktopReports) {
    // Only the description reaches the user in the alert; the kind, the error number and the path
    // do not.
    const Error failure{ErrorKind::permissionDenied, EACCES, "/home/ann/.config/autostart",
                        "Could not write the autostart entry."};
    struct Case {
        const char* name;
        bool enabledBefore;
        bool request;
        // This is what the desktop reports after a successful registration. False stands for an
        // entry that was accepted but is not active yet.
        bool enabledAfterRegister;
        std::optional<Error> failure;
        bool expected;
        std::vector<Alert> alerts;
    };
    // The expected value is the state in effect, not the one asked for. Awaiting approval, the
    // switch stays off without an alert; after a failure it keeps its earlier position, off in one
    // case and on in the other, and the alert says why.
    const std::vector<Case> cases = {
        {"switched on", false, true, true, std::nullopt, true, {}},
        {"switched off", true, false, true, std::nullopt, false, {}},
        {"on, awaiting approval", false, true, false, std::nullopt, false, {}},
        {"on fails",
         false,
         true,
         true,
         failure,
         false,
         {{"Couldn't change the login item.", failure.description}}},
        {"off fails",
         true,
         false,
         true,
         failure,
         true,
         {{"Couldn't change the login item.", failure.description}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelTestbed testbed;
        testbed.loginItems.enabled = c.enabledBefore;
        testbed.loginItems.enabledAfterRegister = c.enabledAfterRegister;
        testbed.loginItems.failure = c.failure;
        auto subject = testbed.makeModel();
        EXPECT_EQ(subject->launchAtLogin(), c.enabledBefore);
        subject->setLaunchAtLogin(c.request);
        EXPECT_EQ(subject->launchAtLogin(), c.expected);
        EXPECT_EQ(testbed.dialogs.alerts, c.alerts);
        // The sum covers both directions: one call is made for each change, and a failure is not
        // tried again.
        EXPECT_EQ(testbed.loginItems.registerCalls + testbed.loginItems.unregisterCalls, 1);
    }
}

// The answer is true only if the volume can be read and says that it is internal; missing
// information counts as not internal. Choosing a backup folder is stricter and refuses a volume
// that cannot be read.
TEST_F(AppModelSetupTest, OnlyVolumesReportedInternalAreInternal) {
    auto subject = bed.makeModel();
    bed.connectDrive();
    EXPECT_TRUE(subject->isOnInternalVolume("/home/ann"));
    EXPECT_FALSE(subject->isOnInternalVolume(bed.backupFolder()));
    bed.volumes.addVolume("/srv/unknown", platform::VolumeInfo{});
    EXPECT_FALSE(subject->isOnInternalVolume("/srv/unknown/x"));
    // /home/ann has no volume of its own here and belongs to the one at "/". Once that cannot be
    // read, the same path that gave true above gives false.
    bed.volumes.failReading("/");
    EXPECT_FALSE(subject->isOnInternalVolume("/home/ann"));
}

}  // namespace
}  // namespace harborline::app
