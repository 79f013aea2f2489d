/*
 * Checks how the facts and entries of a run become a status, and how that status becomes the line
 * a user reads. settledStatus weighs setup, pause and drive before it looks at the entries, and
 * statusText words the result or the progress of a running sync. The remaining tests cover the
 * byte range and problem texts, equality of statuses, and the date of the last sync. All inputs
 * are values built by hand, so no model, queue or drive is needed.
 */
#include "app/sync_status.h"

#include <gtest/gtest.h>

#include <vector>

namespace harborline::app {
namespace {

// Outcome, issue count and finish time are set independently, so the tables can hold combinations
// such as a cancelled run with issues or errors without any issue. The finish time stays empty
// unless given.
HistoryEntry entry(SyncOutcome outcome, std::size_t issueCount = 0,
                   std::optional<Timestamp> finished = std::nullopt) {
    HistoryEntry result{Uuid::random(), "Documents", SyncReport(1000.0)};
    result.report.outcome = outcome;
    result.report.finished = finished;
    for (std::size_t i = 0; i < issueCount; ++i) {
        result.report.issues.push_back(SyncIssue{"file" + std::to_string(i), "Broken."});
    }
    return result;
}

// The starting point at which no rule about setup, pause or drive applies, so that the entries
// alone decide the status.
constexpr StatusFacts kReady{.driveChosen = true, .hasPairs = true, .isPaused = false,
                             .driveMounted = true};

// The order of the rules is: not configured, paused, drive absent, then the problems in the
// entries. The cases where two rules apply pin that order down; pausing with no pair, for example,
// still gives not configured.
TEST(SettledStatusTest, TakesTheFirstRuleThatApplies) {
    struct Case {
        const char* name;
        StatusFacts facts;
        std::vector<HistoryEntry> entries;
        SyncStatus expected;
    };
    // Copies the ready facts and changes only what a case names, so each row shows just its
    // difference.
    const auto with = [](auto change) {
        StatusFacts facts = kReady;
        change(facts);
        return facts;
    };
    // Among the entries a held pair comes first, then failed pairs by name, then the number of
    // issues. Interrupted or cancelled entries alone leave the status idle, even with two issues.
    // Once another entry has errors, a cancelled entry's issues do count: 0 + 1 + 10 gives 11.
    const std::vector<Case> cases = {
        {"first launch", StatusFacts{}, {}, SyncStatus::notConfigured()},
        {"drive but no pair, connected", with([](StatusFacts& f) { f.hasPairs = false; }), {},
         SyncStatus::notConfigured()},
        {"pairs but no drive", with([](StatusFacts& f) { f.driveChosen = false; }), {},
         SyncStatus::notConfigured()},
        {"no pair wins over pause",
         with([](StatusFacts& f) { f.hasPairs = false; f.isPaused = true; }), {},
         SyncStatus::notConfigured()},
        {"drive absent", with([](StatusFacts& f) { f.driveMounted = false; }), {},
         SyncStatus::driveAbsent()},
        {"pause wins over an absent drive",
         with([](StatusFacts& f) { f.driveMounted = false; f.isPaused = true; }), {},
         SyncStatus::paused()},
        {"pause wins over problems", with([](StatusFacts& f) { f.isPaused = true; }),
         {entry(SyncOutcome::failed, 1)}, SyncStatus::paused()},
        {"absent drive wins over problems", with([](StatusFacts& f) { f.driveMounted = false; }),
         {entry(SyncOutcome::failed, 1)}, SyncStatus::driveAbsent()},
        {"no run", kReady, {}, SyncStatus::idle()},
        {"clean run", kReady, {entry(SyncOutcome::completed), entry(SyncOutcome::completed)},
         SyncStatus::idle()},
        {"interrupted only", kReady, {entry(SyncOutcome::interrupted)}, SyncStatus::idle()},
        {"cancelled with issues only", kReady, {entry(SyncOutcome::cancelled, 2)},
         SyncStatus::idle()},
        {"one failed entry with one issue", kReady, {entry(SyncOutcome::failed, 1)},
         SyncStatus::error("Documents was not backed up. See History.")},
        {"a held pair comes first", kReady,
         {entry(SyncOutcome::failed, 1), [] {
              // Placed second in the list, after an ordinary failure, to show that being held
              // outranks position.
              HistoryEntry held = entry(SyncOutcome::failed, 1);
              held.pairName = "Photos";
              held.report.held = MassChange{1300, 1310, false};
              return held;
          }()},
         SyncStatus::error("Held: Photos: 1,300 of 1,310 backed-up files would be archived or "
                           "overwritten. Review it or choose Sync Anyway.")},
        {"completed with errors but no issue", kReady,
         {entry(SyncOutcome::completedWithErrors, 0)},
         SyncStatus::error("0 problems in the last sync. See History.")},
        {"issues of every entry count", kReady,
         {entry(SyncOutcome::completed), entry(SyncOutcome::cancelled, 1),
          entry(SyncOutcome::completedWithErrors, 10)},
         SyncStatus::error("11 problems in the last sync. See History.")},
        {"failed pairs are named", kReady,
         {entry(SyncOutcome::completed), entry(SyncOutcome::failed, 2), [] {
              // With a second failed pair the names are joined by a comma and the verb becomes
              // "were". The thirteen issues of this run are not mentioned, since named pairs win
              // over the count.
              HistoryEntry music = entry(SyncOutcome::failed, 1);
              music.pairName = "Music";
              return music;
          }(), entry(SyncOutcome::completedWithErrors, 10)},
         SyncStatus::error("Documents, Music were not backed up. See History.")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(settledStatus(c.facts, c.entries), c.expected) << c.name;
    }
}

TEST(StatusTextTest, OneLinePerCase) {
    struct Case {
        SyncStatus status;
        std::string text;
    };
    // An item total of zero or less gives only the name and an ellipsis. A byte total of 9,999,999
    // still shows items, while 12,000,000 shows bytes. The time left appears only beside bytes: 38
    // seconds reads as "about 40 s" and 3 as "less than 5 s", but the Notes case drops its 3
    // seconds because it shows items.
    const std::vector<Case> cases = {
        {SyncStatus::syncing("Documents", SyncProgress{25, 340, "a/b"}),
         "Syncing Documents: 25 of 340"},
        {SyncStatus::syncing("Documents", SyncProgress{0, 5, std::nullopt}),
         "Syncing Documents: 0 of 5"},
        {SyncStatus::syncing("Big", SyncProgress{1234567, 12345678, std::nullopt}),
         "Syncing Big: 1234567 of 12345678"},
        // Bytes once there are enough of them to say more than the item count.
        {SyncStatus::syncing("Documents",
                             SyncProgress{3, 40, "v.mkv", 1'200'000'000, 2'000'000'000}, 38.0),
         "Syncing Documents: 1.2 of 2.0 GB, about 40 s left"},
        {SyncStatus::syncing("Documents",
                             SyncProgress{3, 40, "v.mkv", 350'400'000, 800'000'000}),
         "Syncing Documents: 350 of 800 MB"},
        {SyncStatus::syncing("Documents", SyncProgress{0, 4, "a", 0, 12'000'000}, 3.0),
         "Syncing Documents: 0 of 12 MB, less than 5 s left"},
        {SyncStatus::syncing("Notes", SyncProgress{7, 300, "n", 4000, 9'999'999}, 3.0),
         "Syncing Notes: 7 of 300"},
        {SyncStatus::syncing("Documents"), "Syncing Documents\u2026"},
        {SyncStatus::syncing("Documents", SyncProgress{0, 0, std::nullopt}),
         "Syncing Documents\u2026"},
        {SyncStatus::syncing("Documents", SyncProgress{3, -1, std::nullopt}),
         "Syncing Documents\u2026"},
        {SyncStatus::error("Can't open the backup folder on Disk. Choose it again in Settings."),
         "Can't open the backup folder on Disk. Choose it again in Settings."},
        {SyncStatus::notConfigured(), "Not set up yet"},
        {SyncStatus::driveAbsent(), "Backup drive not connected"},
        {SyncStatus::idle(), "Up to date"},
        {SyncStatus::paused(), "Paused"},
    };
    for (const Case& c : cases) {
        // The rows have no name; the text in a failure message identifies the case.
        EXPECT_EQ(statusText(c.status), c.text);
    }
}

TEST(ByteRangeTextTest, BothInTheUnitOfTheTotal) {
    // The total decides both the unit and the decimals: 2.0 GB keeps one decimal for both numbers.
    EXPECT_EQ(byteRangeText(1'234'000'000, 2'000'000'000), "1.2 of 2.0 GB");
    // A total of 40 GB is shown whole, so 12.5 becomes 12.
    EXPECT_EQ(byteRangeText(12'500'000'000, 40'000'000'000), "12 of 40 GB");
    // A small amount is not moved to a smaller unit, so 999,000 bytes of 1.5 TB read as 0.0.
    EXPECT_EQ(byteRangeText(999'000, 1'500'000'000'000), "0.0 of 1.5 TB");
    EXPECT_EQ(byteRangeText(500, 900), "500 of 900 bytes");
    EXPECT_EQ(byteRangeText(3'000'000'000, 2'000'000'000), "2.0 of 2.0 GB");  // clamped
}

TEST(SyncStatusTest, EqualWhenCaseAndPayloadAreEqual) {
    EXPECT_EQ(SyncStatus::idle(), SyncStatus::idle());
    EXPECT_NE(SyncStatus::idle(), SyncStatus::paused());
    EXPECT_EQ(SyncStatus::syncing("A", SyncProgress{1, 2, "x"}),
              SyncStatus::syncing("A", SyncProgress{1, 2, "x"}));
    EXPECT_NE(SyncStatus::syncing("A", SyncProgress{1, 2, "x"}),
              SyncStatus::syncing("A", SyncProgress{2, 2, "x"}));
    // Having no progress is different from having a progress with default values.
    EXPECT_NE(SyncStatus::syncing("A"), SyncStatus::syncing("A", SyncProgress{}));
    EXPECT_NE(SyncStatus::syncing("A"), SyncStatus::syncing("B"));
    // Only the bytes done differ, 5 against 6, and that is enough to make the statuses unequal.
    EXPECT_NE(SyncStatus::syncing("A", SyncProgress{1, 2, "x", 5, 9}),
              SyncStatus::syncing("A", SyncProgress{1, 2, "x", 6, 9}));
    // The estimated time left is part of the comparison too.
    EXPECT_NE(SyncStatus::syncing("A", SyncProgress{1, 2, "x"}, 4.0),
              SyncStatus::syncing("A", SyncProgress{1, 2, "x"}));
    // Both carry the same text "A", so only the case tells them apart.
    EXPECT_NE(SyncStatus::syncing("A"), SyncStatus::error("A"));
    EXPECT_NE(SyncStatus::error("A"), SyncStatus::error("B"));
}

TEST(ProblemsStatusTextTest, SingularOnlyForOne) {
    // Zero takes the plural, and 1000 has no separator, unlike the counts in the held text.
    EXPECT_EQ(problemsStatusText(0), "0 problems in the last sync. See History.");
    EXPECT_EQ(problemsStatusText(1), "1 problem in the last sync. See History.");
    EXPECT_EQ(problemsStatusText(2), "2 problems in the last sync. See History.");
    EXPECT_EQ(problemsStatusText(1000), "1000 problems in the last sync. See History.");
}

TEST(LastSyncDateTest, TheFinishedTimeOfTheNewestCompletedEntry) {
    struct Case {
        const char* name;
        std::vector<HistoryEntry> history;
        std::optional<Timestamp> expected;
    };
    // Entries stand newest first, and the first completed one decides. Newer entries with other
    // outcomes are passed over, so 50, 45, 44 and 43 are skipped for 12.5. If the first completed
    // entry has no finish time, the result is empty; the search does not go on to the older 9.0.
    const std::vector<Case> cases = {
        {"empty history", {}, std::nullopt},
        {"newest completed", {entry(SyncOutcome::completed, 0, 30.0),
                              entry(SyncOutcome::completed, 0, 20.0)}, 30.0},
        {"other outcomes skipped",
         {entry(SyncOutcome::completedWithErrors, 1, 50.0), entry(SyncOutcome::interrupted, 0, 45.0),
          entry(SyncOutcome::cancelled, 0, 44.0), entry(SyncOutcome::failed, 1, 43.0),
          entry(SyncOutcome::completed, 0, 12.5)},
         12.5},
        {"no completed entry", {entry(SyncOutcome::failed, 1, 50.0)}, std::nullopt},
        {"completed without a finished time",
         {entry(SyncOutcome::completed, 0, std::nullopt), entry(SyncOutcome::completed, 0, 9.0)},
         std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lastSyncDate(c.history), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace harborline::app
