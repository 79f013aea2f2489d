// What the end of a run tells the user: the problems it met and "Backup complete", each as the
// settings allow. A table of runs and the notifications they post.
#include "app/run_announcement.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/desktop_doubles.h"

namespace harborline::app {
namespace {

using Notification = testing::RecordingNotifier::Notification;

// Expected when the pairs that count neither copied nor archived a file.
const Notification kUpToDate{"Backup complete", "Everything is up to date."};

SyncReport reportWith(SyncOutcome outcome, std::int64_t copied = 0,
                      std::vector<SyncIssue> issues = {}) {
    SyncReport report;
    report.outcome = outcome;
    report.copied = copied;
    // A thousand bytes for each copied file, so one file reads as "1 KB". Cases that need another
    // size overwrite the field afterwards.
    report.bytesCopied = copied * 1000;
    report.issues = std::move(issues);
    return report;
}

// Every text the end of a run may post, with the switches that allow them.
TEST(RunAnnouncementTest, AnnouncesEachRunWithTheFixedTexts) {
    // Names every entry "Documents". Cases that need a second pair name build the entry by hand.
    const auto entry = [](SyncReport report) {
        return HistoryEntry{Uuid::random(), "Documents", std::move(report)};
    };
    const SyncIssue first{"a.txt", "Could not copy \u201ca.txt\u201d."};
    const SyncIssue second{"b.txt", "Could not archive \u201cb.txt\u201d."};
    // Ten copied and two replaced files are announced together as 12. The helper's 10,000 bytes
    // are overwritten to give 3.4 MB.
    SyncReport twelve = reportWith(SyncOutcome::completed, 10);
    twelve.replaced = 2;
    twelve.archived = 2;
    twelve.bytesCopied = 3'400'000;
    SyncReport oneFile = reportWith(SyncOutcome::completed, 1);
    oneFile.bytesCopied = 1'200'000;
    SyncReport archivedOnly = reportWith(SyncOutcome::completed);
    archivedOnly.archived = 1;
    // A held pair is a failed report that also carries the mass change. Its counts, 1300 of 1310,
    // appear in the text with thousands separators.
    SyncReport held = reportWith(SyncOutcome::failed, 0, {{"", "Held."}});
    held.held = MassChange{1300, 1310, false};

    // An empty edit leaves the default settings. The expected notifications are listed in posting
    // order, with the problems before the completion.
    struct Case {
        const char* name;
        std::vector<HistoryEntry> entries;
        SyncReason reason;
        bool stoppedEarly;
        std::function<void(AppSettings&)> edit;
        std::vector<Notification> expected;
    };
    // Problems and completion are decided separately. One issue is told by its message alone;
    // several give their count, the first message and a pointer to History. Completion needs at
    // least one pair that did not fail, and a reason other than sourceChanged. If some pairs
    // failed, the title says "partly" and names them. Completed with errors still counts as backed
    // up, so one issue with nothing copied gives both a problem and "Everything is up to date."
    const std::vector<Case> cases = {
        {"nothing changed",
         {entry(reportWith(SyncOutcome::completed))},
         SyncReason::manual,
         false,
         {},
         {kUpToDate}},
        // No pair to back up (a drive chosen before any folder): nothing was backed up, so
        // nothing is announced as complete.
        {"no entry at all", {}, SyncReason::connected, false, {}, {}},
        {"no entry at all, asked for", {}, SyncReason::manual, false, {}, {}},
        {"one file",
         {entry(oneFile)},
         SyncReason::connected,
         false,
         {},
         {{"Backup complete", "1 file copied (1.2 MB), 0 archived."}}},
        {"replaced files count as copied",
         {entry(twelve)},
         SyncReason::manual,
         false,
         {},
         {{"Backup complete", "12 files copied (3.4 MB), 2 archived."}}},
        {"archived only",
         {entry(archivedOnly)},
         SyncReason::manual,
         false,
         {},
         {{"Backup complete", "0 files copied (0 bytes), 1 archived."}}},
        {"one issue alone",
         {entry(reportWith(SyncOutcome::completedWithErrors, 0, {first}))},
         SyncReason::manual,
         false,
         {},
         {{"Harborline: 1 problem", first.message}, kUpToDate}},
        {"two issues in two entries",
         {entry(reportWith(SyncOutcome::completedWithErrors, 0, {first})),
          entry(reportWith(SyncOutcome::failed, 0, {second}))},
         SyncReason::manual,
         false,
         {},
         {{"Harborline: 2 problems", first.message + " See History for details."},
          {"Backup partly complete", "Everything else is up to date. Not backed up: Documents."}}},
        {"every pair failed: no completion",
         {entry(reportWith(SyncOutcome::failed, 0, {first})),
          entry(reportWith(SyncOutcome::failed, 0, {second}))},
         SyncReason::manual,
         false,
         {},
         {{"Harborline: 2 problems", first.message + " See History for details."}}},
        {"only the completed pairs count",
         {entry(oneFile),
          {Uuid::random(), "Music",
           [&] {
               // The failed pair reports 478 copied files, a number that must not reach the text:
               // only the one file of the completed pair is counted. Its issue is announced all
               // the same.
               SyncReport failed = reportWith(SyncOutcome::failed, 478, {second});
               return failed;
           }()}},
         SyncReason::manual,
         false,
         {},
         {{"Harborline: 1 problem", second.message},
          {"Backup partly complete", "1 file copied (1.2 MB), 0 archived. Not backed up: Music."}}},
        {"a held pair is one notification of its own and no completion",
         {entry(held)},
         SyncReason::connected,
         false,
         [](AppSettings& s) { s.notifyOnError = false; },
         {{"Harborline held a sync",
           "Documents: 1,300 of 1,310 backed-up files would be archived or overwritten. Nothing "
           "was changed. Review it or choose Sync Anyway in the menu."}}},
        {"sourceChanged: no completion",
         {entry(oneFile), entry(reportWith(SyncOutcome::completedWithErrors, 0, {first}))},
         SyncReason::sourceChanged,
         false,
         {},
         {{"Harborline: 1 problem", first.message}}},
        {"stopped early: no completion", {entry(oneFile)}, SyncReason::manual, true, {}, {}},
        {"completion switched off",
         {entry(reportWith(SyncOutcome::completedWithErrors, 1, {first}))},
         SyncReason::manual,
         false,
         [](AppSettings& s) { s.notifyOnComplete = false; },
         {{"Harborline: 1 problem", first.message}}},
        {"errors switched off",
         {entry(reportWith(SyncOutcome::completedWithErrors, 1, {first}))},
         SyncReason::manual,
         false,
         [](AppSettings& s) { s.notifyOnError = false; },
         {{"Backup complete", "1 file copied (1 KB), 0 archived."}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppSettings settings;
        // Most cases have no edit, and calling an empty std::function would throw.
        if (c.edit) {
            c.edit(settings);
        }
        // A new notifier for each case, so the comparison covers the notifications of this run
        // alone, including that there are no extra ones.
        testing::RecordingNotifier notifier;
        announceRun(notifier, settings, c.entries, c.reason, c.stoppedEarly);
        EXPECT_EQ(notifier.notifications, c.expected);
    }
}

TEST(RunAnnouncementTest, ProblemsOfferToOpenTheHistory) {
    const SyncIssue issue{"a.txt", "Could not copy \u201ca.txt\u201d."};
    // One issue and one copied file in a pair that did not fail: the run posts the problem at
    // index 0 and the completion at index 1.
    const std::vector<HistoryEntry> entries{
        {Uuid::random(), "Documents", reportWith(SyncOutcome::completedWithErrors, 1, {issue})}};
    testing::RecordingNotifier notifier;
    testing::RecordingWindows windows;
    announceRun(notifier, AppSettings{}, entries, SyncReason::manual, false, &windows);
    ASSERT_EQ(notifier.posted.size(), 2u);
    EXPECT_EQ(notifier.actionLabels(0), (std::vector<std::string>{"Open History"}));
    // Nothing was archived in this run, so the completion has no Restore action either.
    EXPECT_TRUE(notifier.actionLabels(1).empty()) << "completion offers nothing to open";
    // Performing the action is what opens the window. Posting the notification alone opens
    // nothing.
    ASSERT_TRUE(notifier.perform(0, "Open History"));
    EXPECT_EQ(windows.opened, (std::vector<std::string>{"history"}));

    // Without windows to open, the problem is told without the action.
    testing::RecordingNotifier plain;
    // The windows argument is left out here. The problem is still posted, but it has no action to
    // offer.
    announceRun(plain, AppSettings{}, entries, SyncReason::manual, false);
    ASSERT_FALSE(plain.posted.empty());
    EXPECT_TRUE(plain.actionLabels(0).empty());
}

// A run that archived files offers the way to get them back; one that only copied does not.
TEST(RunAnnouncementTest, CompletionThatArchivedOffersRestore) {
    // Copies one file as well as archiving two, so the two cases differ in whether anything was
    // archived, not in whether anything was copied.
    SyncReport archived = reportWith(SyncOutcome::completed, 1);
    archived.archived = 2;
    // The labels serve twice: as the expected actions, and to decide whether there is a Restore
    // action to perform.
    const struct {
        const char* name;
        SyncReport report;
        std::vector<std::string> labels;
    } cases[] = {
        {"archived", archived, {"Restore"}},
        {"only copied", reportWith(SyncOutcome::completed, 3), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::RecordingNotifier notifier;
        testing::RecordingWindows windows;
        const std::vector<HistoryEntry> entries{{Uuid::random(), "Documents", c.report}};
        announceRun(notifier, AppSettings{}, entries, SyncReason::manual, false, &windows);
        // A completed run without issues posts the completion alone, so index 0 is the completion
        // here, unlike in the test with a problem.
        ASSERT_EQ(notifier.posted.size(), 1u);
        EXPECT_EQ(notifier.posted[0].title, "Backup complete");
        EXPECT_EQ(notifier.actionLabels(0), c.labels);
        if (!c.labels.empty()) {
            ASSERT_TRUE(notifier.perform(0, "Restore"));
            EXPECT_EQ(windows.opened, std::vector<std::string>{"restore"});
        }
    }
}

}  // namespace
}  // namespace harborline::app
