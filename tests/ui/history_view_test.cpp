// The history window on a model built on the test doubles: the empty state, one row per entry
// with its outcome symbol, start time, summary line and issues, and rows that follow the model.
#include "ui/history_view.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QStackedWidget>

#include "tests/ui/view_testbed.h"
#include "ui/empty_state_view.h"
#include "ui/history_row.h"
#include "ui/view_style.h"

namespace harborline::ui {
namespace {

using testing::ViewTestbed;

// 2023-11-14 22:13:20 UTC.
constexpr Timestamp kStarted = 1'700'000'000;

// Builds a sync entry that starts at kStarted. The issue paths are "Photos/img0.jpg",
// "Photos/img1.jpg" and so on, whatever the pair is called. The default of 65 seconds is drawn as
// "1 min, 5 sec". Each call takes a new random id, so two entries for one pair are still different
// entries.
app::HistoryEntry entry(std::string pairName, SyncOutcome outcome, std::size_t issueCount = 0,
                        std::optional<double> seconds = 65) {
    app::HistoryEntry result{Uuid::random(), std::move(pairName), SyncReport(kStarted)};
    result.report.outcome = outcome;
    // Tests whether a value is present, not whether it is zero: 0 sets a finish equal to the start
    // and is drawn as "0 sec", while nullopt leaves the finish unset.
    if (seconds) {
        result.report.finished = kStarted + *seconds;
    }
    for (std::size_t index = 0; index < issueCount; ++index) {
        result.report.issues.push_back(SyncIssue{"Photos/img" + std::to_string(index) + ".jpg",
                                                 "The file could not be read."});
    }
    return result;
}

// The texts of one drawn row, top to bottom.
struct DrawnRow {
    std::string iconName;
    // The Tint as an int, because the icon label carries it as a dynamic property; expected values
    // need the same cast.
    int iconTint;
    std::string pairName;
    std::string startTime;
    std::string summary;
    std::vector<std::string> issues;
    // Stays empty when the row has no overflow label.
    std::string overflow;
};

// Reads a row back through the object names of its labels, so renaming one in HistoryRow means
// changing it here. The icon, pair name, start time and summary labels must exist, as they are
// used without a null check; only the issue and overflow lines may be absent. The tints of the
// summary, issue and overflow lines are checked on the way, so every test that calls this covers
// them too.
DrawnRow drawn(const HistoryRow& row) {
    DrawnRow result;
    const auto* icon = row.findChild<QLabel*>("outcomeIcon");
    result.iconName = icon->property("iconName").toString().toStdString();
    result.iconTint = icon->property("tint").toInt();
    result.pairName = row.findChild<QLabel*>("pairName")->text().toStdString();
    result.startTime = row.findChild<QLabel*>("startTime")->text().toStdString();
    const auto* summary = row.findChild<QLabel*>("summaryLine");
    result.summary = summary->text().toStdString();
    EXPECT_EQ(appliedTint(summary), Tint::secondary);
    for (const QLabel* issue : row.findChildren<QLabel*>("issueLine")) {
        EXPECT_EQ(appliedTint(issue), Tint::red);
        result.issues.push_back(issue->text().toStdString());
    }
    if (const auto* overflow = row.findChild<QLabel*>("issueOverflowLine")) {
        EXPECT_EQ(appliedTint(overflow), Tint::red);
        result.overflow = overflow->text().toStdString();
    }
    return result;
}

class HistoryViewTest : public ::testing::Test {
  protected:
    // The drive is not connected, so no sync adds entries of its own.
    void SetUp() override { bed.start({"Documents"}, /*connectDrive=*/false); }

    // A view with times in US English and UTC, so the rows read the same on every machine.
    std::unique_ptr<HistoryView> makeView() {
        auto view = std::make_unique<HistoryView>(*bed.model);
        // Tests record history before they call makeView, so the format must also reach entries
        // that were in the model when the view was constructed.
        view->setTimeFormat(RunTimeFormat("en_US", "UTC"));
        return view;
    }

    // Must outlive the views built on its model. They are locals of the test bodies, so they are
    // gone before the fixture's members are destroyed.
    ViewTestbed bed;
};

TEST_F(HistoryViewTest, AnEmptyHistoryShowsTheEmptyState) {
    // A second testbed, because SetUp has already started the fixture's own with a pair.
    ViewTestbed empty;
    empty.startEmpty();  // first launch: no drive was ever connected
    ASSERT_TRUE(empty.model->history().empty());
    const HistoryView view(*empty.model);
    const auto* state = view.findChild<EmptyStateView*>("historyEmptyState");
    ASSERT_NE(state, nullptr);
    // Finding the child only proves that the page exists; being the stack's current widget proves
    // that it is the one displayed.
    EXPECT_EQ(view.findChild<QStackedWidget*>()->currentWidget(), state);
    EXPECT_EQ(state->title(), "No syncs yet");
    EXPECT_EQ(state->description(), "Syncs appear here once the backup drive is connected.");
    EXPECT_EQ(state->iconName(), "clock");
    EXPECT_TRUE(view.rows().empty());
}

// A check of the backup shows as a check: what it read and found, the damaged copy as its issue.
TEST_F(HistoryViewTest, ACheckIsShownAsACheck) {
    app::HistoryEntry check = entry("Documents", SyncOutcome::completedWithErrors);
    check.activity = app::HistoryEntry::Activity::check;
    // Of these six figures the summary shows four: copies read, damaged, missing and the bytes,
    // where 1'200'000'000 becomes "1.2 GB" in decimal units. The other two are 0 and leave no
    // trace in the line.
    check.check = app::CheckRecord{3, 1, 0, 0, 1'200'000'000, 0};
    check.report.issues.push_back(
        SyncIssue{"report.odt", "The copy's content differs from what was backed up."});
    bed.model->recordHistory({check});
    const auto view = makeView();
    ASSERT_EQ(view->rows().size(), 1U);
    const DrawnRow row = drawn(*view->rows()[0]);
    EXPECT_EQ(row.pairName, "Documents");
    EXPECT_EQ(row.summary,
              "Check \u00B7 3 copies read \u00B7 1 damaged \u00B7 0 missing \u00B7 1.2 GB \u00B7 "
              "1 min, 5 sec");
    EXPECT_EQ(row.issues, std::vector<std::string>{
                              "report.odt: The copy's content differs from what was backed up."});
}

TEST_F(HistoryViewTest, EachEntryIsARowInHistoryOrder) {
    // 3605 seconds is one hour, no minutes and 5 seconds; the zero minutes are left out, giving "1
    // hr, 5 sec".
    app::HistoryEntry completed = entry("Documents", SyncOutcome::completed, 0, 3605);
    completed.report.copied = 12;
    completed.report.replaced = 1;
    completed.report.archived = 2;
    completed.report.bytesCopied = 3'400'000;
    // Five issues are all listed, with no overflow line.
    app::HistoryEntry withErrors = entry("Photos", SyncOutcome::completedWithErrors, 5);
    app::HistoryEntry failed = entry("Music", SyncOutcome::failed, 0, std::nullopt);
    failed.report.issues.push_back(SyncIssue{"", "The backup drive is full."});
    // One issue more than the entry above: the first five are listed and the sixth is only
    // counted, as "…and 1 more".
    app::HistoryEntry interrupted = entry("Video", SyncOutcome::interrupted, 6, 0);
    // 59.6 seconds rounds up to 60, which reads "1 min" rather than "60 sec" or "59 sec".
    app::HistoryEntry cancelled = entry("Books", SyncOutcome::cancelled, 0, 59.6);
    bed.model->recordHistory({completed, withErrors, failed, interrupted, cancelled});
    const auto view = makeView();

    const int green = static_cast<int>(Tint::green);
    const int orange = static_cast<int>(Tint::orange);
    const int secondary = static_cast<int>(Tint::secondary);
    const std::string issue = "The file could not be read.";
    // In the order given to recordHistory, since rows are compared by index. The time has a narrow
    // no-break space (U+202F) before "PM", so an ordinary space would not match.
    const std::vector<DrawnRow> expected = {
        {"checkmark.circle.fill",
         green,
         "Documents",
         "Nov 14, 10:13\u202fPM",
         "12 copied \u00B7 1 replaced \u00B7 2 archived \u00B7 3.4 MB \u00B7 1 hr, 5 sec",
         {},
         ""},
        {"exclamationmark.triangle.fill",
         orange,
         "Photos",
         "Nov 14, 10:13\u202fPM",
         "0 copied \u00B7 0 replaced \u00B7 0 archived \u00B7 0 bytes \u00B7 1 min, 5 sec",
         {"Photos/img0.jpg: " + issue, "Photos/img1.jpg: " + issue, "Photos/img2.jpg: " + issue,
          "Photos/img3.jpg: " + issue, "Photos/img4.jpg: " + issue},
         ""},
        // No finish time: the duration is "?"; an issue of the whole run has no path.
        {"exclamationmark.triangle.fill",
         orange,
         "Music",
         "Nov 14, 10:13\u202fPM",
         "0 copied \u00B7 0 replaced \u00B7 0 archived \u00B7 0 bytes \u00B7 ?",
         {"The backup drive is full."},
         ""},
        {"pause.circle.fill",
         secondary,
         "Video",
         "Nov 14, 10:13\u202fPM",
         "0 copied \u00B7 0 replaced \u00B7 0 archived \u00B7 0 bytes \u00B7 0 sec",
         {"Photos/img0.jpg: " + issue, "Photos/img1.jpg: " + issue, "Photos/img2.jpg: " + issue,
          "Photos/img3.jpg: " + issue, "Photos/img4.jpg: " + issue},
         "\u2026and 1 more"},
        {"pause.circle.fill",
         secondary,
         "Books",
         "Nov 14, 10:13\u202fPM",
         "0 copied \u00B7 0 replaced \u00B7 0 archived \u00B7 0 bytes \u00B7 1 min",
         {},
         ""},
    };
    const std::vector<const HistoryRow*> rows = view->rows();
    // Has to stop the test on a mismatch, because the loop uses the row index on the expected list
    // as well.
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const DrawnRow actual = drawn(*rows[index]);
        const DrawnRow& wanted = expected[index];
        // Names the pair in any failure below, which would otherwise not tell which row differed.
        SCOPED_TRACE(wanted.pairName);
        EXPECT_EQ(actual.iconName, wanted.iconName);
        EXPECT_EQ(actual.iconTint, wanted.iconTint);
        EXPECT_EQ(actual.pairName, wanted.pairName);
        EXPECT_EQ(actual.startTime, wanted.startTime);
        EXPECT_EQ(actual.summary, wanted.summary);
        EXPECT_EQ(actual.issues, wanted.issues);
        EXPECT_EQ(actual.overflow, wanted.overflow);
    }
}

TEST_F(HistoryViewTest, ARunThatEndsWhileTheWindowIsOpenAddsItsRowsAtTheTop) {
    bed.model->recordHistory({entry("Documents", SyncOutcome::completed)});
    const auto view = makeView();
    ASSERT_EQ(view->rows().size(), 1u);
    // Kept only to compare its address after the update; it is not dereferenced again.
    const HistoryRow* older = view->rows()[0];

    // The new batch goes ahead of the older entry but keeps its own order: Photos, then Music,
    // then Documents.
    bed.model->recordHistory(
        {entry("Photos", SyncOutcome::completed), entry("Music", SyncOutcome::failed, 1)});
    const std::vector<const HistoryRow*> rows = view->rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(drawn(*rows[0]).pairName, "Photos");
    EXPECT_EQ(drawn(*rows[1]).pairName, "Music");
    EXPECT_EQ(rows[2], older);  // an unchanged entry keeps its row
    EXPECT_EQ(drawn(*rows[2]).pairName, "Documents");
}

TEST_F(HistoryViewTest, ScreenshotOfARealisticHistory) {
    // Replaces both times together, since the finish is an absolute time: moving only the start
    // would change the duration.
    const auto at = [](app::HistoryEntry item, Timestamp started, double seconds) {
        item.report.started = started;
        item.report.finished = started + seconds;
        return item;
    };
    app::HistoryEntry documents = at(entry("Documents", SyncOutcome::completed), kStarted, 42);
    documents.report.copied = 14;
    documents.report.replaced = 1;
    documents.report.archived = 3;
    documents.report.bytesCopied = 18'734'112;
    // Starts when the Documents run ends and lasts 1 hour, 2 minutes and 5 seconds. Seven issues
    // are enough to bring out the overflow line.
    app::HistoryEntry photos =
        at(entry("Photos", SyncOutcome::completedWithErrors, 7), kStarted + 42, 3725);
    photos.report.copied = 1284;
    photos.report.bytesCopied = 4'812'000'000;
    app::HistoryEntry projects =
        at(entry("Projects", SyncOutcome::cancelled), kStarted - 86'400, 12);
    projects.report.copied = 3;
    projects.report.bytesCopied = 52'000;
    // Does not go through the lambda, which would set a finish time; this run is meant to have
    // none, so only its start is moved, two days back.
    app::HistoryEntry music = entry("Music", SyncOutcome::failed, 0, std::nullopt);
    music.report.started = kStarted - 2 * 86'400;
    music.report.issues.push_back(SyncIssue{"", "The backup drive was disconnected."});
    // Photos ends at kStarted + 3767 (42 + 3725), so a start at + 4000 makes the check the newest
    // entry.
    app::HistoryEntry check =
        at(entry("Documents", SyncOutcome::completedWithErrors, 0), kStarted + 4000, 95);
    check.activity = app::HistoryEntry::Activity::check;
    check.check = app::CheckRecord{1204, 1, 0, 0, 2'318'000'000, 0};
    check.report.issues.push_back(
        SyncIssue{"Taxes/2025.pdf", "The copy on the drive differs from the one backed up."});
    // Listed newest first by start time, as the rows follow the order given here.
    bed.model->recordHistory({check, photos, documents, projects, music});
    const auto view = makeView();
    // The picture is for looking at: no text or layout is compared, only the result of
    // saveScreenshot.
    EXPECT_TRUE(testing::saveScreenshot(*view, "history.png", {640, 480}));
}

}  // namespace
}  // namespace harborline::ui
