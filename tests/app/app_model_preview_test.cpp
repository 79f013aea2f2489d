// The preview: one result per enabled pair from the engine's plan (or why there is none), or one
// result for the whole preview when it cannot start; it never changes anything.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/app_model.h"
#include "engine/sync_error.h"
#include "tests/support/model_fixture.h"
#include "tests/support/model_testbed.h"

namespace harborline::app {
namespace {

using testing::FakeBookmarks;
using testing::ModelTestbed;

// Only the byte count is set, which is enough to tell this plan from the default one.
SyncPlan planCopying(std::int64_t bytes) {
    SyncPlan plan;
    plan.bytesToCopy = bytes;
    return plan;
}

// The engine lists previews in previewJobs(), apart from its runs, so a test can tell a pair that
// was planned from one that got its result without the engine.
class AppModelPreviewTest : public testing::ModelFixture {
  protected:
    // A started model whose start-up sync has ended, so that only the preview is at work.
    void makeModel(const std::vector<std::string>& pairs,
                   const std::function<void(AppSettings&)>& edit = {}) {
        startModel(pairs, edit);
        finishSyncs();
    }
    // Runs the preview to its end.
    void preview() {
        bool done = false;
        model->runPreview([&] { done = true; });
        // A failed ASSERT leaves this helper but not the calling test. The wait also keeps done
        // alive until the callback has written to it.
        ASSERT_TRUE(bed.runUntil([&] { return done; }));
    }
};

// When the preview cannot start, one result with an empty name stands for it.
TEST_F(AppModelPreviewTest, APreviewThatCannotStartGivesOneResult) {
    struct Case {
        const char* name;
        bool chooseDrive;
        bool connect;
        bool breakBackupFolder;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no drive chosen", false, true, false, "The backup drive isn't connected."},
        {"drive not connected", true, false, false, "The backup drive isn't connected."},
        {"backup folder cannot be opened", true, true, true, "Can't open the backup folder."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelTestbed testbed;
        // Two pairs, so a single result can be told from one result per pair.
        AppSettings stored = testbed.settingsWithPairs({"Documents", "Photos"});
        if (!c.chooseDrive) {
            stored.drive.reset();
        }
        testbed.storeSettings(stored);
        if (c.connect) {
            testbed.connectDrive();
        }
        auto subject = testbed.makeModel();
        subject->start();
        ASSERT_TRUE(testbed.runUntil([&] { return !subject->hasSyncTask(); }));
        if (c.breakBackupFolder) {
            // Removed only after the start-up sync has ended, so it is the preview that meets the
            // failure.
            testbed.bookmarks.remove(testbed.backupFolder());
        }

        bool done = false;
        subject->runPreview([&] { done = true; });
        // No wait: when the preview cannot start, the callback runs before runPreview returns,
        // unlike in the planned preview below.
        EXPECT_TRUE(done);
        ASSERT_EQ(subject->preview().size(), 1u);
        const PreviewResult& result = subject->preview()[0];
        EXPECT_EQ(result.pairName, "");
        // The result carries an id of its own, not the first pair's.
        EXPECT_NE(result.id, stored.pairs[0].id);
        EXPECT_FALSE(result.plan);
        EXPECT_EQ(result.error, c.message);
        EXPECT_FALSE(subject->isPreviewing());
        EXPECT_TRUE(testbed.engine.previewJobs().empty());
    }
}

TEST_F(AppModelPreviewTest, OneResultPerEnabledPairInPairOrder) {
    // Makes the source of Music inaccessible, so this pair gets an error without a job for the
    // engine.
    bed.bookmarks.remove("/home/ann/Music");
    makeModel({"Documents", "Music", "Disabled", "Bad:Name", "Photos"}, [](AppSettings& s) {
        s.pairs[2].enabled = false;
        s.verifyCopies = true;
        s.customExclusions = {"*.iso"};
    });
    const Error refused = SyncError::invalidPairFolderName("Bad:Name").toError();
    bed.engine.setPreview("Bad:Name", fail(refused));
    bed.engine.setPreview("Photos", planCopying(1234));

    bool done = false;
    model->runPreview([&] { done = true; });
    // Planning runs on a worker; the main thread is free meanwhile.
    EXPECT_FALSE(done);
    EXPECT_TRUE(model->isPreviewing());
    EXPECT_TRUE(model->preview().empty());
    ASSERT_TRUE(bed.runUntil([&] { return done; }));
    EXPECT_FALSE(model->isPreviewing());

    const std::vector<PreviewResult>& results = model->preview();
    ASSERT_EQ(results.size(), 4u);
    // Pair 2 is disabled and skipped, so result 2 belongs to pair 3, Bad:Name, and result 3 to
    // pair 4, Photos.
    const std::vector<std::size_t> pairOf = {0, 1, 3, 4};
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].id, settings.pairs[pairOf[i]].id);
        EXPECT_EQ(results[i].pairName, settings.pairs[pairOf[i]].destinationFolderName);
        // Holds when exactly one of the two is set: a plan, or the reason for having none.
        EXPECT_NE(results[i].plan.has_value(), results[i].error.has_value());
    }
    // Documents has no scripted preview and gets an empty plan.
    EXPECT_EQ(results[0].plan, SyncPlan());
    EXPECT_EQ(results[1].error, "Source folder is not accessible.");
    EXPECT_EQ(results[2].error, refused.description);
    // Keeps the comparison above from passing on two empty texts.
    EXPECT_FALSE(refused.description.empty());
    ASSERT_TRUE(results[3].plan);
    EXPECT_EQ(results[3].plan->bytesToCopy, 1234);

    // The preview's jobs: never verifying, the destination taken as there.
    const std::vector<SyncJob> jobs = bed.engine.previewJobs();
    // Four results but three jobs, as Music never reached the engine.
    ASSERT_EQ(jobs.size(), 3u);
    // Disconnected before the jobs are asked, so isDestinationAvailable() must answer true even
    // with the drive gone.
    bed.disconnectDrive();
    for (const SyncJob& job : jobs) {
        EXPECT_FALSE(job.verifyCopies);
        EXPECT_TRUE(job.isDestinationAvailable());
        EXPECT_EQ(job.destinationRoot, bed.backupFolder());
        // The settings list only *.iso, so the match on .DS_Store below shows that the custom
        // patterns add to others and do not replace them.
        EXPECT_TRUE(job.exclusions.isExcluded("disk.iso"));
        EXPECT_TRUE(job.exclusions.isExcluded(".DS_Store"));
        EXPECT_EQ(job.downloadHeadroomBytes, SyncJob::kDefaultDownloadHeadroomBytes);
    }
    EXPECT_EQ(jobs[0].sourceFolder, "/home/ann/Documents");
    // Zero means that each access begun on the backup folder has also been ended.
    EXPECT_EQ(bed.bookmarks.accessCount(bed.backupFolder()), 0);
}

TEST_F(AppModelPreviewTest, NoEnabledPairGivesAnEmptyPreview) {
    makeModel({"Documents"}, [](AppSettings& s) { s.pairs[0].enabled = false; });
    preview();
    EXPECT_TRUE(model->preview().empty());
    EXPECT_FALSE(model->isPreviewing());
    // With nothing to plan the list stays empty, unlike the single error result of a preview that
    // cannot start.
    EXPECT_TRUE(bed.engine.previewJobs().empty());
}

TEST_F(AppModelPreviewTest, APausedModelStillPreviews) {
    makeModel({"Documents"});
    model->togglePause();
    preview();
    ASSERT_EQ(model->preview().size(), 1u);
    EXPECT_EQ(model->preview()[0].plan, SyncPlan());
}

// A preview only reads: no settings saved (not even a fresh bookmark of a moved backup
// folder), no history, no sync, and the folder's access is given back.
TEST_F(AppModelPreviewTest, APreviewChangesNothing) {
    makeModel({"Documents"});
    const std::string moved = bed.driveRoot() + "/Elsewhere";
    ASSERT_TRUE(bed.fileSystem.createDirectory(moved));
    // The bookmark now leads to the new folder, so there is a change the preview could save if it
    // did more than read.
    bed.bookmarks.move(bed.backupFolder(), moved);
    // Taken after the start-up sync and the move, so a difference can come from the preview alone.
    const AppSettings before = model->settings();
    const int saves = bed.settingsSaves();
    const int historySaves = bed.historySaves();
    const std::size_t runs = bed.engine.runCount();

    preview();
    ASSERT_EQ(model->preview().size(), 1u);
    // Shows that the preview did follow the moved folder; otherwise the unchanged settings below
    // would prove little.
    EXPECT_EQ(bed.engine.previewJobs().at(0).destinationRoot, moved);
    EXPECT_EQ(model->settings(), before);
    EXPECT_EQ(bed.settingsSaves(), saves);
    EXPECT_EQ(bed.historySaves(), historySaves);
    EXPECT_EQ(bed.engine.runCount(), runs);
    EXPECT_FALSE(model->hasSyncTask());
    EXPECT_EQ(bed.bookmarks.accessCount(moved), 0);
}

}  // namespace
}  // namespace harborline::app
