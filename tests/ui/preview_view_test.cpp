// The preview window on a model built on the test doubles: its three states, the sections and
// rows it draws from the model's preview, the Refresh button and the preview that starts when the
// window opens.
#include "ui/preview_view.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTreeWidget>

#include "tests/ui/view_testbed.h"
#include "ui/empty_state_view.h"
#include "ui/run_time_format.h"
#include "ui/view_style.h"

namespace harborline::ui {
namespace {

using testing::ViewTestbed;

// One drawn line of a section, as the list holds it.
struct Line {
    // What the item holds under kindRole; the tests expect "summary", "action", "error" and
    // "overflow".
    std::string kind;
    std::string text;
    std::string toolTip;
    std::string iconName;
    // -1 means that the item carries no tint at all.
    int tint = -1;
};

struct Section {
    std::string header;
    std::vector<Line> lines;
};

// Reads the sections back from the tree's items instead of from pixels: each top-level item is a
// section, its children are the lines, both in drawn order. The result is a copy, so a later
// preview does not change it.
std::vector<Section> drawnSections(const PreviewView& view) {
    const auto* list = view.findChild<QTreeWidget*>("previewList");
    std::vector<Section> sections;
    for (int top = 0; top < list->topLevelItemCount(); ++top) {
        const QTreeWidgetItem* header = list->topLevelItem(top);
        Section section{header->text(0).toStdString(), {}};
        for (int child = 0; child < header->childCount(); ++child) {
            const QTreeWidgetItem* item = header->child(child);
            // An invalid variant would convert to 0, which could not be told from a tint whose
            // number is 0; hence the validity test below.
            const QVariant tint = item->data(0, PreviewView::tintRole);
            section.lines.push_back(
                Line{item->data(0, PreviewView::kindRole).toString().toStdString(),
                     item->text(0).toStdString(), item->toolTip(0).toStdString(),
                     item->data(0, PreviewView::iconNameRole).toString().toStdString(),
                     tint.isValid() ? tint.toInt() : -1});
        }
        sections.push_back(std::move(section));
    }
    return sections;
}

// The page is returned as a plain widget, and the tests tell pages apart by pointer or by object
// name.
QWidget* shownPage(const PreviewView& view) {
    return view.findChild<QStackedWidget*>()->currentWidget();
}

// The number in each name is its place in the plan, which lets a test check the order of the drawn
// rows by their text alone.
std::vector<SyncAction> numberedCopies(std::size_t count) {
    std::vector<SyncAction> actions;
    for (std::size_t index = 0; index < count; ++index) {
        actions.push_back(SyncAction::copy("file" + std::to_string(index), CopyReason::newItem));
    }
    return actions;
}

class PreviewViewTest : public ::testing::Test {
  protected:
    // Owns the model that the views are given. The views are local to the test bodies, so they are
    // gone before the bed and its model are.
    ViewTestbed bed;
};

TEST_F(PreviewViewTest, WithoutAPreviewShowsTheEmptyState) {
    bed.start({"Documents"});
    const PreviewView view(*bed.model);  // never shown: no preview starts
    const auto* empty = view.findChild<EmptyStateView*>("previewEmptyState");
    ASSERT_NE(empty, nullptr);
    // Compared by pointer: finding the empty state by name proves only that it exists, not that it
    // is the page on top.
    EXPECT_EQ(shownPage(view), empty);
    EXPECT_EQ(empty->title(), "No preview yet");
    EXPECT_EQ(empty->description(), "Click Refresh to scan.");
    EXPECT_EQ(empty->iconName(), "eye");
    const auto* refresh = view.findChild<QAction*>("refreshAction");
    EXPECT_EQ(refresh->text(), "Refresh");
    EXPECT_TRUE(refresh->isEnabled());
}

TEST_F(PreviewViewTest, OpeningTheWindowStartsAPreviewAndShowsScanningUntilItEnds) {
    bed.start({"Documents", "Photos"});
    PreviewView view(*bed.model);
    view.show();

    // Nothing has finished the preview yet, so the expectations down to the disabled Refresh
    // button all see the window in the middle of a scan.
    ASSERT_TRUE(bed.model->isPreviewing());
    EXPECT_EQ(shownPage(view)->objectName(), "scanningState");
    EXPECT_EQ(view.findChild<QLabel*>("scanningLabel")->text(), "Scanning folders\u2026");
    const auto* progress = view.findChild<QProgressBar*>("scanningProgress");
    EXPECT_EQ(progress->minimum(), 0);
    EXPECT_EQ(progress->maximum(), 0);  // indeterminate
    EXPECT_FALSE(view.findChild<QAction*>("refreshAction")->isEnabled());

    bed.finishPreview();
    EXPECT_EQ(shownPage(view)->objectName(), "previewList");
    EXPECT_TRUE(view.findChild<QAction*>("refreshAction")->isEnabled());
    // One opening with two folders gives two jobs, one for each folder.
    EXPECT_EQ(bed.doubles.engine.previewJobs().size(), 2u);

    // Each opening computes a fresh preview; a preview still running is not started twice.
    view.hide();
    // This opening starts the second preview. The hiding and showing below happen while it still
    // runs and must not start a third.
    view.show();
    EXPECT_TRUE(bed.model->isPreviewing());
    view.hide();
    view.show();
    bed.finishPreview();
    // Two openings that each started a preview, times two folders, make 4 jobs. A third preview
    // would have made 6.
    EXPECT_EQ(bed.doubles.engine.previewJobs().size(), 4u);
}

TEST_F(PreviewViewTest, APlanSaysWhenItWasMadeAndIsMadeAgainAfterASync) {
    bed.start({"Documents"});
    PreviewView view(*bed.model);
    view.show();
    auto* madeAt = view.findChild<QLabel*>("previewMadeAt");
    ASSERT_NE(madeAt, nullptr);
    // The window itself is shown here, so isVisible() is false only because the label is hidden,
    // not because its parent is.
    EXPECT_FALSE(madeAt->isVisible()) << "no time while the first plan is made";
    // The plan's time is taken somewhere between this reading and the one after finishPreview().
    // If the clock turns from 10:59 to 11:00 in between, either text is right, so both are
    // accepted.
    const std::string before = RunTimeFormat::forUser().startTime(currentTimestamp());
    bed.finishPreview();
    const std::string after = RunTimeFormat::forUser().startTime(currentTimestamp());
    EXPECT_TRUE(madeAt->isVisible());
    const std::string text = madeAt->text().toStdString();
    EXPECT_TRUE(text == "Made at " + before || text == "Made at " + after) << text;
    // The base for the counts that follow: one folder and one opening make one job.
    ASSERT_EQ(bed.doubles.engine.previewJobs().size(), 1u);

    // A sync changes what a plan would do: the open window plans again at its end.
    bed.model->requestSync(app::SyncReason::manual);
    // Waits for the sync to be over, since the new plan starts only at its end; finishPreview()
    // then completes that plan.
    ASSERT_TRUE(bed.doubles.runUntil([&] { return !bed.model->hasSyncTask(); }));
    bed.finishPreview();
    // 1 job from the opening and 1 from the plan after the sync.
    EXPECT_EQ(bed.doubles.engine.previewJobs().size(), 2u) << "no new plan after the sync";
    EXPECT_TRUE(madeAt->isVisible());

    // A hidden window plans when it is shown again, not at every sync.
    view.hide();
    bed.model->requestSync(app::SyncReason::manual);
    ASSERT_TRUE(bed.doubles.runUntil([&] { return !bed.model->hasSyncTask(); }));
    // Called although no preview should be running: one started by the hidden window would get its
    // chance to run, and its job would raise the count below to 3.
    bed.finishPreview();
    EXPECT_EQ(bed.doubles.engine.previewJobs().size(), 2u);
}

TEST_F(PreviewViewTest, RefreshRunsAPreviewAndIsDisabledMeanwhile) {
    bed.start({"Documents"});
    // Never shown, so no preview starts by itself and the single job counted at the end can only
    // come from the triggered action.
    const PreviewView view(*bed.model);
    auto* refresh = view.findChild<QAction*>("refreshAction");
    refresh->trigger();
    EXPECT_TRUE(bed.model->isPreviewing());
    EXPECT_FALSE(refresh->isEnabled());
    bed.finishPreview();
    EXPECT_TRUE(refresh->isEnabled());
    EXPECT_EQ(bed.doubles.engine.previewJobs().size(), 1u);
}

TEST_F(PreviewViewTest, EachResultIsASectionInPreviewOrder) {
    bed.start({"Documents", "Photos", "Music", "Video"});
    // Three copies (new/a.txt, b.txt and edited.txt) and two archives (old/gone.txt and
    // edited.txt) give the summary "3 to copy, 2 to archive". The folder "new" counts in neither
    // but still gets a row.
    SyncPlan plan({SyncAction::archive("old/gone.txt"), SyncAction::createDirectory("new"),
                   SyncAction::copy("new/a.txt", CopyReason::newItem),
                   SyncAction::copy("b.txt", CopyReason::sourceChanged),
                   SyncAction::archiveAndReplace("edited.txt")},
                  {}, 3'400'000);
    // The engine's answers are set before the window is shown, because showing it starts the
    // preview that asks for them.
    bed.doubles.engine.setPreview("Documents", plan);
    bed.doubles.engine.setPreview("Photos",
                                  fail(Error{.kind = ErrorKind::invalidData,
                                             .code = 0,
                                             .path = "",
                                             .description = "The folder name is not valid."}));
    bed.doubles.engine.setPreview("Music", SyncPlan());
    bed.doubles.engine.setPreview("Video", SyncPlan({SyncAction::createDirectory("d")}, {}, 0));
    PreviewView view(*bed.model);
    view.show();
    bed.finishPreview();

    // The items hold a tint as a number, so the expected tints are converted to numbers too.
    const int purple = static_cast<int>(Tint::purple);
    const int accent = static_cast<int>(Tint::accent);
    const int orange = static_cast<int>(Tint::orange);
    const int secondary = static_cast<int>(Tint::secondary);
    const int red = static_cast<int>(Tint::red);
    const std::vector<Section> sections = drawnSections(view);
    // An assertion, since the code below indexes the four sections directly.
    ASSERT_EQ(sections.size(), 4u);
    EXPECT_EQ(sections[0].header, "Documents");
    // The summary comes first, without tool tip or icon. The rows after it keep the plan's order
    // and are not grouped by kind, as the archived file before the new folder shows.
    const std::vector<Line> documents = {
        {"summary", "3 to copy (3.4 MB), 2 to archive", "", "", secondary},
        {"action", "old/gone.txt", "Deleted from source: will be moved to the archive",
         "archivebox", purple},
        {"action", "new", "Folder will be created", "folder.badge.plus", accent},
        {"action", "new/a.txt", "New: will be copied", "plus.circle", accent},
        {"action", "b.txt", "Changed: will be updated", "arrow.triangle.2.circlepath", accent},
        {"action", "edited.txt",
         "Edited on the backup drive: that copy will be archived, then replaced",
         "exclamationmark.arrow.triangle.2.circlepath", orange},
    };
    // The loop indexes both lists with one counter, so their lengths must agree first.
    ASSERT_EQ(sections[0].lines.size(), documents.size());
    for (std::size_t index = 0; index < documents.size(); ++index) {
        const Line& drawn = sections[0].lines[index];
        const Line& expected = documents[index];
        EXPECT_EQ(drawn.kind, expected.kind) << index;
        EXPECT_EQ(drawn.text, expected.text) << index;
        EXPECT_EQ(drawn.toolTip, expected.toolTip) << index;
        EXPECT_EQ(drawn.iconName, expected.iconName) << index;
        EXPECT_EQ(drawn.tint, expected.tint) << index;
    }

    EXPECT_EQ(sections[1].header, "Photos");
    // An error is the section's only line: no summary stands above it and no rows follow.
    ASSERT_EQ(sections[1].lines.size(), 1u);
    EXPECT_EQ(sections[1].lines[0].kind, "error");
    EXPECT_EQ(sections[1].lines[0].text, "The folder name is not valid.");
    EXPECT_EQ(sections[1].lines[0].tint, red);

    EXPECT_EQ(sections[2].header, "Music");
    // A plan without actions gives one line of text in place of a summary with two zeros.
    ASSERT_EQ(sections[2].lines.size(), 1u);
    EXPECT_EQ(sections[2].lines[0].text, "Up to date. Nothing to do.");
    EXPECT_EQ(sections[2].lines[0].tint, secondary);

    // Only folders to create: zero files and the zero byte count, one row per folder.
    EXPECT_EQ(sections[3].header, "Video");
    ASSERT_EQ(sections[3].lines.size(), 2u);
    EXPECT_EQ(sections[3].lines[0].text, "0 to copy (0 bytes), 0 to archive");
    EXPECT_EQ(sections[3].lines[1].iconName, "folder.badge.plus");

    // Long paths are shortened in the middle.
    EXPECT_EQ(view.findChild<QTreeWidget*>("previewList")->textElideMode(), Qt::ElideMiddle);
}

TEST_F(PreviewViewTest, DrawsAtMost500RowsAndCountsTheRest) {
    bed.start({"Exactly", "OneMore"});
    // Exactly at the limit, while the next plan is one above it; both must draw 500 action rows.
    bed.doubles.engine.setPreview("Exactly", SyncPlan(numberedCopies(500), {}, 0));
    bed.doubles.engine.setPreview("OneMore", SyncPlan(numberedCopies(501), {}, 0));
    PreviewView view(*bed.model);
    view.show();
    bed.finishPreview();

    const std::vector<Section> sections = drawnSections(view);
    ASSERT_EQ(sections.size(), 2u);
    for (const Section& section : sections) {
        std::size_t rows = 0;
        for (const Line& line : section.lines) {
            if (line.kind == "action") {
                // The number of rows seen so far is also the number expected in the next name, so
                // the rows must run from file0 to file499 without a gap or a swap. In the longer
                // plan file500 is the one left out.
                EXPECT_EQ(line.text, "file" + std::to_string(rows)) << section.header;
                ++rows;
            }
        }
        EXPECT_EQ(rows, 500u) << section.header;
    }
    // With 500 actions nothing is left over, so the section ends in an action row instead of "and
    // 0 more".
    EXPECT_EQ(sections[0].lines.back().kind, "action");
    EXPECT_EQ(sections[1].lines.back().kind, "overflow");
    EXPECT_EQ(sections[1].lines.back().text, "\u2026and 1 more");
    EXPECT_EQ(sections[1].lines.back().tint, static_cast<int>(Tint::secondary));
    // The summary still counts all 501 files, including the one without a row.
    EXPECT_EQ(sections[1].lines.front().text, "501 to copy (0 bytes), 0 to archive");
}

TEST_F(PreviewViewTest, APreviewThatCannotStartIsOneSectionWithAnEmptyHeader) {
    // Without the drive the preview fails as a whole, so the one section belongs to no folder and
    // "Documents" does not appear as a header.
    bed.start({"Documents"}, /*connectDrive=*/false);
    PreviewView view(*bed.model);
    view.show();
    bed.finishPreview();
    const std::vector<Section> sections = drawnSections(view);
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].header, "");
    ASSERT_EQ(sections[0].lines.size(), 1u);
    EXPECT_EQ(sections[0].lines[0].kind, "error");
    EXPECT_EQ(sections[0].lines[0].text, "The backup drive isn't connected.");
}

TEST_F(PreviewViewTest, ScreenshotOfARealisticPreview) {
    bed.doubles.bookmarks.remove("/home/ann/Photos");  // its source cannot be opened
    bed.start({"Documents", "Photos", "Projects"});
    bed.doubles.engine.setPreview(
        "Documents",
        SyncPlan({SyncAction::archive("Old Drafts/letter-2023.odt"),
                  SyncAction::createDirectory("Taxes/2025"),
                  SyncAction::copy("Taxes/2025/receipts.pdf", CopyReason::newItem),
                  SyncAction::copy("Taxes/2025/summary.ods", CopyReason::newItem),
                  SyncAction::copy("Notes/meeting notes.md", CopyReason::sourceChanged),
                  SyncAction::copy("Budget.ods", CopyReason::sourceChanged),
                  SyncAction::archiveAndReplace("Shared/plan.odt"),
                  SyncAction::copy("Reports/Quarterly/2025/Q3/Regional breakdown/"
                                   "north-west-region-detailed-figures-final-v2.pdf",
                                   CopyReason::newItem)},
                 {}, 18'734'112));
    // An empty plan puts an up-to-date section into the picture, beside the section with rows and
    // the one with an error.
    bed.doubles.engine.setPreview("Projects", SyncPlan());
    PreviewView view(*bed.model);
    // Sized before it is shown, so that the window is laid out at the size passed to
    // saveScreenshot below.
    view.resize(640, 480);
    view.show();
    bed.finishPreview();
    // Passes when the picture is saved; its contents are not compared with anything here.
    EXPECT_TRUE(testing::saveScreenshot(view, "preview.png", {640, 480}));
}

}  // namespace
}  // namespace harborline::ui
