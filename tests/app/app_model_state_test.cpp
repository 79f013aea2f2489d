// The model's state: loading, the settings rule, the open source folders, the status it settles
// to and the values derived from it, and which changes it announces.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/app_model.h"
#include "tests/support/model_testbed.h"

namespace harborline::app {
namespace {

using testing::FakeBookmarks;
using testing::ModelTestbed;

// Writes down each announced field in the order the calls come, so a test can ask how often a
// field was announced, or whether none was. The tests declare the log after the model, so the log
// is destroyed first; they take it out with removeObserver before they end.
class FieldLog final : public AppModel::Observer {
  public:
    void modelChanged(AppModel::Field field) override { fields.push_back(field); }
    int count(AppModel::Field field) const {
        return static_cast<int>(std::count(fields.begin(), fields.end(), field));
    }
    std::vector<AppModel::Field> fields;
};

// Builds one history entry with a random id, so two calls with equal arguments still give entries
// with different ids. Outcome, finish time and issues are set independently of one another, which
// lets a table ask for combinations such as completedWithErrors without an issue.
HistoryEntry entryWith(SyncOutcome outcome, std::optional<Timestamp> finished,
                       std::size_t issueCount = 0) {
    SyncReport report(1000);
    report.finished = finished;
    report.outcome = outcome;
    // An issueCount of 2 adds issues for file0 and file1; the default of 0 adds none.
    for (std::size_t i = 0; i < issueCount; ++i) {
        report.issues.push_back({"file" + std::to_string(i), "Could not copy the file."});
    }
    return HistoryEntry{Uuid::random(), "Documents", report};
}

class AppModelStateTest : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so no test sees another's files or counters.
    // Where the rows of a table must not influence each other, the test makes a ModelTestbed per
    // row instead of using this one.
    ModelTestbed bed;
};

TEST_F(AppModelStateTest, FirstLaunchIsNotSetUp) {
    auto model = bed.makeModel();
    model->start();
    // Gives whatever start has queued its turn before the checks, so the zero run count covers
    // that work too and not just the call itself.
    bed.queue.runUntilIdle();

    EXPECT_EQ(model->settings(), AppSettings());
    EXPECT_EQ(model->status(), SyncStatus::notConfigured());
    EXPECT_EQ(model->statusText(), "Not set up yet");
    EXPECT_EQ(model->lastSyncDate(), std::nullopt);
    EXPECT_TRUE(model->history().empty());
    EXPECT_FALSE(model->hasSyncTask());
    EXPECT_EQ(bed.engine.runCount(), 0u);
    EXPECT_EQ(bed.notifier.permissionRequests, 1);
    // The defaults are used without being written: a first launch saves nothing until settings are
    // assigned.
    EXPECT_EQ(bed.settingsSaves(), 0);
}

// Everything is stored before makeModel and start is not called, so the checks show what creation
// alone reads.
TEST_F(AppModelStateTest, LoadsStoredSettingsHistoryAndLoginItemState) {
    const AppSettings stored = bed.settingsWithPairs({"Documents"});
    bed.storeSettings(stored);
    const std::vector<HistoryEntry> history = {entryWith(SyncOutcome::completed, 2000)};
    HistoryStore(bed.fileSystem, bed.historyFolder()).save(history);
    bed.loginItems.enabled = true;

    auto model = bed.makeModel();
    EXPECT_EQ(model->settings(), stored);
    EXPECT_EQ(model->history(), history);
    EXPECT_TRUE(model->launchAtLogin());
    // The stored settings hold a pair and a drive, yet the status is still notConfigured: creation
    // loads the facts but does not settle the status from them.
    EXPECT_EQ(model->status(), SyncStatus::notConfigured());
    // Construction opens nothing.
    EXPECT_TRUE(model->sourceAccess().empty());
    EXPECT_EQ(bed.bookmarks.openAccessCount(), 0);
}

// Stored settings that cannot be used give the defaults; the damaged document is kept beside,
// so that the first save of the defaults does not destroy the user's folder list.
TEST_F(AppModelStateTest, UnusableStoredSettingsGiveDefaultsAndAreKeptAside) {
    // Well-formed JSON that lacks one key: the quoted name, 13 letters and two quotes, is the 15
    // characters replaced by a misspelt one. If the name were not found, replace would throw
    // std::out_of_range, so this row cannot quietly turn into usable settings.
    const std::string missingKey = [&] {
        std::string json = settingsToJson(bed.settingsWithPairs({"Documents"}));
        const std::size_t key = json.find("\"notifyOnError\"");
        return json.replace(key, 15, "\"notifyOnErrors\"");
    }();
    // Three kinds of damage: text that breaks off in the middle, a complete document with a key
    // missing, and bytes that are not valid UTF-8.
    for (const std::string& damaged :
         {std::string("{\"pairs\":[{"), missingKey, std::string("\xff\xfe garbage")}) {
        SCOPED_TRACE(damaged);
        ModelTestbed testbed;
        // The test writes the damaged file directly and not through SettingsStore, so it has to
        // make the folder first.
        ASSERT_TRUE(testbed.fileSystem.createDirectory(testbed.settingsFolder()));
        ASSERT_TRUE(testbed.fileSystem.writeFileAtomically(testbed.settingsPath(), damaged));

        auto model = testbed.makeModel();
        EXPECT_EQ(model->settings(), AppSettings());
        const std::string kept = testbed.settingsPath() + ".unreadable";
        EXPECT_EQ(testbed.fileSystem.readFile(kept).valueOr(std::string()), damaged);
        // The damaged file is moved, not copied: nothing remains at the normal path until the next
        // save.
        EXPECT_FALSE(testbed.fileSystem.exists(testbed.settingsPath()));

        // The first assignment after the damage writes a new file at the normal path. The copy
        // kept aside must come through that save byte for byte, and the new file must load again.
        AppSettings changed = model->settings();
        changed.retentionDays = 9;
        model->setSettings(changed);
        EXPECT_EQ(testbed.fileSystem.readFile(kept).valueOr(std::string()), damaged);
        EXPECT_EQ(SettingsStore(testbed.fileSystem, testbed.settingsFolder()).load(), changed);
    }
}

TEST_F(AppModelStateTest, UsableOrMissingSettingsLeaveNothingAside) {
    // The first model finds no settings file at all and the second finds a usable one; neither
    // case may be taken for damage.
    auto first = bed.makeModel();
    EXPECT_FALSE(bed.fileSystem.exists(bed.settingsPath() + ".unreadable"));
    bed.storeSettings(bed.settingsWithPairs({"Documents"}));
    auto second = bed.makeModel();
    EXPECT_EQ(second->settings().pairs.size(), 1u);
    EXPECT_FALSE(bed.fileSystem.exists(bed.settingsPath() + ".unreadable"));
}

TEST_F(AppModelStateTest, EveryAssignmentSavesButOnlyBookmarkChangesReopenSources) {
    bed.storeSettings(bed.settingsWithPairs({"Documents", "Photos"}));
    auto model = bed.makeModel();
    model->start();
    FieldLog log;
    model->addObserver(&log);
    // The opening done by start has resolved Documents once. The rows below count from here, so
    // only what an assignment causes is measured.
    const int resolvesBefore = bed.bookmarks.resolveCount("/home/ann/Documents");
    ASSERT_EQ(resolvesBefore, 1);

    struct Case {
        const char* name;
        std::function<void(AppSettings&)> edit;
        bool reopens;
        bool announces;
    };
    // The rows run on one model, and each edit starts from the settings the row before left
    // behind. After the reordering, pairs[0] is Photos, so the last row replaces the bookmark of
    // Photos and leaves Documents available for counting.
    const std::vector<Case> cases = {
        {"identical settings", [](AppSettings&) {}, false, false},
        {"a pair disabled", [](AppSettings& s) { s.pairs[0].enabled = false; }, false, true},
        {"a pair renamed", [](AppSettings& s) { s.pairs[1].destinationFolderName = "Pictures"; },
         false, true},
        {"the retention", [](AppSettings& s) { s.retentionDays = 0; }, false, true},
        {"the drive", [](AppSettings& s) { s.drive.reset(); }, false, true},
        {"pairs reordered", [](AppSettings& s) { std::swap(s.pairs[0], s.pairs[1]); }, true, true},
        {"a bookmark replaced",
         [](AppSettings& s) { s.pairs[0].sourceBookmark = FakeBookmarks::dataFor("/srv/x"); }, true,
         true},
    };
    // Taken after the fixture's own storing, so the counter rises only through the assignments in
    // the loop.
    int saves = bed.settingsSaves();
    int resolves = resolvesBefore;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.fields.clear();
        AppSettings settings = model->settings();
        c.edit(settings);
        model->setSettings(settings);
        // The expected count goes up in every row, including the one with identical settings: that
        // assignment is written to disk although it is not announced.
        EXPECT_EQ(bed.settingsSaves(), ++saves);
        EXPECT_EQ(SettingsStore(bed.fileSystem, bed.settingsFolder()).load(), settings);
        // Documents stays in every list, so each re-opening resolves it once.
        const int now = bed.bookmarks.resolveCount("/home/ann/Documents");
        EXPECT_EQ(now - resolves, c.reopens ? 1 : 0);
        resolves = now;
        EXPECT_EQ(log.count(AppModel::Field::settings), c.announces ? 1 : 0);
    }
    model->removeObserver(&log);
}

TEST_F(AppModelStateTest, OpensEveryPairWhoseBookmarkResolvesDisabledOnesIncluded) {
    AppSettings settings = bed.settingsWithPairs({"Documents", "Gone", "Music"});
    // Disabling a pair keeps it out of the runs, not out of the open folders, so Music is still
    // expected below.
    settings.pairs[2].enabled = false;
    bed.storeSettings(settings);
    // The bookmark is removed after the settings were stored, so the pair is still in the list
    // while its folder can no longer be resolved. Such a pair is left out of the map and does not
    // stop the pairs after it from opening.
    bed.bookmarks.remove("/home/ann/Gone");
    auto model = bed.makeModel();
    model->start();

    EXPECT_EQ(model->sourceAccess().size(), 2u);
    EXPECT_EQ(model->sourceAccess().at(settings.pairs[0].id), "/home/ann/Documents");
    EXPECT_EQ(model->sourceAccess().at(settings.pairs[2].id), "/home/ann/Music");
    EXPECT_FALSE(model->sourceAccess().contains(settings.pairs[1].id));
    EXPECT_EQ(model->watchedFolders(),
              (std::vector<std::string>{"/home/ann/Documents", "/home/ann/Music"}));

    // Opening again stops the accesses of the last opening: one access per open folder.
    model->refreshSourceAccess();
    EXPECT_EQ(bed.bookmarks.accessCount("/home/ann/Documents"), 1);
    EXPECT_EQ(bed.bookmarks.accessCount("/home/ann/Music"), 1);

    // No source left: nothing open and nothing watched.
    model->removePairs({settings.pairs[0].id, settings.pairs[1].id, settings.pairs[2].id});
    EXPECT_TRUE(model->sourceAccess().empty());
    EXPECT_TRUE(model->watchedFolders().empty());
    // The total over all folders, so an access left open under any path would show here.
    EXPECT_EQ(bed.bookmarks.openAccessCount(), 0);
    EXPECT_EQ(model->status(), SyncStatus::notConfigured());
}

// Moving the folder after the settings were stored makes the stored bookmark stale: it still
// resolves, but to the new path and with fresh data that must replace the old.
TEST_F(AppModelStateTest, AStaleSourceBookmarkIsReplacedAndSavedOnce) {
    const AppSettings settings = bed.settingsWithPairs({"Documents", "Photos"});
    bed.storeSettings(settings);
    bed.bookmarks.move("/home/ann/Photos", "/home/ann/Pictures/Photos");
    auto model = bed.makeModel();
    const int savesBefore = bed.settingsSaves();
    model->start();

    EXPECT_EQ(model->settings().pairs[1].sourceBookmark,
              FakeBookmarks::dataFor("/home/ann/Pictures/Photos"));
    // One save covers the replacement. The resolve counts that follow expect one for the old path
    // and one for the new, so a replacement that kept setting off further openings would be
    // noticed.
    EXPECT_EQ(bed.settingsSaves() - savesBefore, 1);
    EXPECT_EQ(bed.bookmarks.resolveCount("/home/ann/Photos"), 1);
    EXPECT_EQ(bed.bookmarks.resolveCount("/home/ann/Pictures/Photos"), 1);
    EXPECT_EQ(model->sourceAccess().size(), 2u);
    EXPECT_EQ(model->sourceAccess().at(settings.pairs[1].id), "/home/ann/Pictures/Photos");
    // However the folders were opened on the way, one access per folder is left, which a single
    // stop can balance.
    EXPECT_EQ(bed.bookmarks.accessCount("/home/ann/Pictures/Photos"), 1);
    EXPECT_EQ(bed.bookmarks.accessCount("/home/ann/Documents"), 1);
}

TEST_F(AppModelStateTest, ResolvingABookmarkStartsAccessOrFails) {
    auto model = bed.makeModel();
    // No start is needed: resolving works on the data passed in and does not depend on the stored
    // pairs. A bookmark that is still current comes back without freshData.
    const auto opened = model->resolveBookmark(FakeBookmarks::dataFor("/home/ann/Documents"));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->path, "/home/ann/Documents");
    EXPECT_FALSE(opened->freshData);
    // Resolving has itself started the access, so whoever resolves a bookmark also holds an access
    // that has to be stopped.
    EXPECT_EQ(bed.bookmarks.accessCount("/home/ann/Documents"), 1);

    bed.bookmarks.refuseAccess("/home/ann/Secret");
    const auto refused = model->resolveBookmark(FakeBookmarks::dataFor("/home/ann/Secret"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::permissionDenied);
    EXPECT_EQ(refused.error().path, "/home/ann/Secret");
    // The wording is left open; only the kind and the path are fixed, and there must be some text
    // to show.
    EXPECT_FALSE(refused.error().description.empty());

    const auto damaged = model->resolveBookmark("not a bookmark");
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().kind, ErrorKind::invalidData);

    bed.bookmarks.move("/home/ann/Old", "/home/ann/New");
    const auto stale = model->resolveBookmark(FakeBookmarks::dataFor("/home/ann/Old"));
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->path, "/home/ann/New");
    // A stale bookmark still counts as a success; freshData is the sign that the stored copy
    // should be replaced.
    EXPECT_EQ(stale->freshData, FakeBookmarks::dataFor("/home/ann/New"));
}

// The resting status from the model's own facts, by the first rule that applies.
TEST_F(AppModelStateTest, SettlesToTheFirstRuleThatApplies) {
    struct Case {
        const char* name;
        std::vector<std::string> pairs;
        bool chooseDrive;
        bool mount;
        bool pause;
        std::vector<HistoryEntry> run;
        SyncStatus expected;
        std::string text;
    };
    // Paused wins over an absent drive, and a missing drive or an empty pair list gives
    // notConfigured. The outcome decides whether there is an error and the issues only supply the
    // number, hence "0 problems". An issue of an interrupted entry makes no error by itself, but
    // is counted once another entry does: 2 + 0 + 1 = 3 in the last row.
    const std::vector<Case> cases = {
        {"no drive",
         {"Documents"},
         false,
         false,
         false,
         {},
         SyncStatus::notConfigured(),
         "Not set up yet"},
        {"drive connected, no pairs",
         {},
         true,
         true,
         false,
         {},
         SyncStatus::notConfigured(),
         "Not set up yet"},
        {"drive not connected",
         {"Documents"},
         true,
         false,
         false,
         {},
         SyncStatus::driveAbsent(),
         "Backup drive not connected"},
        {"paused and drive absent",
         {"Documents"},
         true,
         false,
         true,
         {},
         SyncStatus::paused(),
         "Paused"},
        {"interrupted and cancelled only",
         {"Documents"},
         true,
         true,
         false,
         {entryWith(SyncOutcome::interrupted, 1, 1), entryWith(SyncOutcome::cancelled, 1)},
         SyncStatus::idle(),
         "Up to date"},
        {"one failed entry with one issue",
         {"Documents"},
         true,
         true,
         false,
         {entryWith(SyncOutcome::completed, 1), entryWith(SyncOutcome::failed, 1, 1)},
         SyncStatus::error("Documents was not backed up. See History."),
         "Documents was not backed up. See History."},
        {"completed with errors but no issue",
         {"Documents"},
         true,
         true,
         false,
         {entryWith(SyncOutcome::completedWithErrors, 1)},
         SyncStatus::error("0 problems in the last sync. See History."),
         "0 problems in the last sync. See History."},
        {"issues of every entry counted",
         {"Documents"},
         true,
         true,
         false,
         {entryWith(SyncOutcome::completedWithErrors, 1, 2), entryWith(SyncOutcome::completed, 1),
          entryWith(SyncOutcome::interrupted, 1, 1)},
         SyncStatus::error("3 problems in the last sync. See History."),
         "3 problems in the last sync. See History."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelTestbed testbed;
        AppSettings settings = testbed.settingsWithPairs(c.pairs);
        if (!c.chooseDrive) {
            settings.drive.reset();
        }
        testbed.storeSettings(settings);
        if (c.mount) {
            testbed.connectDrive();
        }
        auto model = testbed.makeModel();
        model->start();
        if (c.pause) {
            model->togglePause();
        }
        // The entries are passed in directly, so no engine run is needed to produce them. The
        // queue is not run in this test, which keeps the sync that start may have queued from
        // settling the status in between.
        model->settleStatus(c.run);
        EXPECT_EQ(model->status(), c.expected);
        EXPECT_EQ(model->statusText(), c.text);
    }
}

TEST_F(AppModelStateTest, LastSyncDateIsTheNewestFullyCompletedRun) {
    struct Case {
        const char* name;
        std::vector<HistoryEntry> history;
        std::optional<Timestamp> expected;
    };
    // The histories are listed newest first. In the second row the entries at 40 and 30 did not
    // fully complete, so 20 is the answer. In the last row the newest completed entry decides even
    // without a time: the result is empty and does not fall back to 10.
    const std::vector<Case> cases = {
        {"empty history", {}, std::nullopt},
        {"newest completed wins over older ones",
         {entryWith(SyncOutcome::completedWithErrors, 40), entryWith(SyncOutcome::failed, 30),
          entryWith(SyncOutcome::completed, 20), entryWith(SyncOutcome::completed, 10)},
         20},
        {"nothing completed",
         {entryWith(SyncOutcome::interrupted, 40), entryWith(SyncOutcome::cancelled, 30)},
         std::nullopt},
        {"completed without a finished time",
         {entryWith(SyncOutcome::completed, std::nullopt), entryWith(SyncOutcome::completed, 10)},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelTestbed testbed;
        HistoryStore(testbed.fileSystem, testbed.historyFolder()).save(c.history);
        EXPECT_EQ(testbed.makeModel()->lastSyncDate(), c.expected);
    }
}

TEST_F(AppModelStateTest, AnnouncesRealChangesOnlyAndPreviewOnEveryAssignment) {
    bed.storeSettings(bed.settingsWithPairs({}));
    bed.connectDrive();
    auto model = bed.makeModel();
    FieldLog log;
    // Registered before start, so that the changes start makes are logged as well.
    model->addObserver(&log);
    model->start();
    // The drive was found: mountedVolume and status changed; nothing else.
    EXPECT_EQ(log.count(AppModel::Field::mountedVolume), 1);
    EXPECT_EQ(log.count(AppModel::Field::settings), 0);
    EXPECT_EQ(log.count(AppModel::Field::isPaused), 0);

    log.fields.clear();
    model->settleStatus({});         // already settled
    model->setLaunchAtLogin(false);  // already off
    EXPECT_TRUE(log.fields.empty());

    model->togglePause();
    // One toggle changes two fields, and each is announced once.
    EXPECT_EQ(log.count(AppModel::Field::isPaused), 1);
    EXPECT_EQ(log.count(AppModel::Field::status), 1);

    // Previewing with no pair: `preview` is assigned the empty list it already holds.
    log.fields.clear();
    // The preview reports its end through the callback, so the test runs the queue until the flag
    // is set before it looks at the result.
    bool done = false;
    model->runPreview([&] { done = true; });
    ASSERT_TRUE(bed.runUntil([&] { return done; }));
    EXPECT_TRUE(model->preview().empty());
    EXPECT_EQ(log.count(AppModel::Field::preview), 1);
    // Once when the preview begins and once when it ends.
    EXPECT_EQ(log.count(AppModel::Field::isPreviewing), 2);
    model->removeObserver(&log);
}

}  // namespace
}  // namespace harborline::app
