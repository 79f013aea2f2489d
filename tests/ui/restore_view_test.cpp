// The Restore window on a model built on the test doubles: which drive to connect without it, the
// pairs, the tree with deleted items marked, the versions of the selected item, the search, the
// pair as it was on a date, restoring into the item's place, and a picture of the window.
#include "ui/restore_view.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "engine/archive_layout.h"
#include "tests/support/fake_bookmarks.h"
#include "tests/support/raw_files.h"
#include "tests/support/raw_tree.h"
#include "tests/support/temporary_folder.h"
#include "tests/ui/view_testbed.h"

namespace harborline::ui {
namespace {

using testing::rawFile;
using testing::rawFolder;
using testing::ViewTestbed;

// Recent enough that the archive's pruning keeps it; whole seconds, as stamps are.
const double kArchived = std::floor(currentTimestamp() - 3 * 86400.0);
// Used in two ways: as the name of the archive's folder on the drive, and as the value the version
// list has to hand back for the archived copy. It is made from kArchived, so the two must stay
// defined in this order.
const std::string kStamp = ArchiveLayout::stamp(kArchived);
// Lies far before kArchived. The files below add small offsets of 10 to 100 seconds, so a date can
// be placed before all of their times or between them and the archive's run.
constexpr std::int64_t kModified = 1'700'000'000;

// Tests call start() themselves rather than in SetUp, because one of them needs the drive absent.
// Until start() has run there is no view, and child(), topRows() and topRow() cannot be used.
class RestoreViewTest : public ::testing::Test {
  protected:
    // Puts the files on the drive before the model starts, so that the model's first listing finds
    // them, then builds the view and waits for the listing to end. With `connect` false the files
    // are written all the same, but the drive is not connected.
    void start(bool connect = true) {
        // Made without any files in it, so a report.odt found here later can only have come from a
        // restore.
        testing::makeRawFolder(source);
        // The tree holds one example of each kind: report.odt is both current and archived, Trip
        // exists only in the archive and so counts as deleted, and Music is a folder on the drive
        // that has no pair in the settings.
        testing::writeRawTree(bed.doubles.backupFolder(), {
            {"Documents/report.odt", rawFile("report v2", kModified + 100)},
            {"Documents/Photos/beach.jpg", rawFile("beach", kModified)},
            {"Documents/notes.txt", rawFile("notes", kModified + 50)},
            {".Harborline-Archive/" + kStamp + "/Documents/report.odt",
             rawFile("report v1", kModified)},
            {".Harborline-Archive/" + kStamp + "/Documents/Trip/day1.jpg",
             rawFile("day one", kModified + 10)},
            {"Music/song.ogg", rawFile("la la", kModified)},
        });
        // The first pair is pointed at the temporary folder, so that a restore writes there.
        bed.start({"Documents"}, connect, [&](app::AppSettings& settings) {
            settings.pairs[0].sourceBookmark = testing::FakeBookmarks::dataFor(source);
        });
        view = std::make_unique<RestoreView>(*bed.model);
        ASSERT_TRUE(bed.doubles.runUntil([&] { return !bed.model->restoreFiles().isLoading(); }));
        QApplication::processEvents();
    }

    // Uses EXPECT because gtest's ASSERT macros work only in functions returning void. A wrong
    // name is therefore reported here, and the caller gets null.
    template <typename T>
    T* child(const char* name) const {
        T* found = view->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // The top-level rows of the tree as "name|state".
    std::vector<std::string> topRows() const {
        // An item without a state keeps the bar, as in "Photos|", so an unexpected state would
        // show up in the comparison.
        std::vector<std::string> rows;
        auto* tree = child<QTreeWidget>("itemTree");
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            rows.push_back(tree->topLevelItem(i)->text(0).toStdString() + "|" +
                           tree->topLevelItem(i)->text(1).toStdString());
        }
        return rows;
    }

    // Looks at the top level only, since the match is not recursive, and returns null when no row
    // has exactly this name.
    QTreeWidgetItem* topRow(const QString& name) const {
        auto* tree = child<QTreeWidget>("itemTree");
        const auto found = tree->findItems(name, Qt::MatchExactly);
        return found.isEmpty() ? nullptr : found.front();
    }

    // The order of these members matters: source is built from home, and view comes last so that
    // it is destroyed first, while the model it was built on still exists.
    ViewTestbed bed;
    testing::TemporaryFolder home;
    std::string source = home.path() + "/Documents";
    std::unique_ptr<RestoreView> view;
};

TEST_F(RestoreViewTest, WithoutTheDriveItSaysWhichDriveToConnect) {
    start(false);
    // isVisible() is true only when the window itself is shown, so without this the message could
    // not pass.
    view->show();
    QApplication::processEvents();
    auto* message = child<QLabel>("driveMessage");
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->text(), QString::fromUtf8("Connect the backup drive \u201CBackup\u201D to "
                                                 "restore files."));
    EXPECT_FALSE(child<QWidget>("restoreBrowser")->isVisible());
}

TEST_F(RestoreViewTest, ShowsThePairsAndATreeWithDeletedItemsMarked) {
    start();
    auto* pairs = child<QComboBox>("pairChoice");
    // Documents comes from the settings and Music from the drive alone. The archive's own folder
    // is not offered as a pair.
    ASSERT_EQ(pairs->count(), 2);
    EXPECT_EQ(pairs->itemText(0), QStringLiteral("Documents"));
    EXPECT_EQ(pairs->itemText(1), QStringLiteral("Music"));
    const std::string archived =
        "Deleted, archived " + RestoreView::localTime(kArchived).toStdString();
    EXPECT_EQ(topRows(), (std::vector<std::string>{"Photos|", "Trip|" + archived, "notes.txt|",
                                                   "report.odt|1 older version"}));
    EXPECT_TRUE(topRow("Trip")->data(0, RestoreView::deletedRole).toBool());
    EXPECT_FALSE(topRow("notes.txt")->data(0, RestoreView::deletedRole).toBool());
    // A folder's content is listed when it is opened.
    QTreeWidgetItem* trip = topRow("Trip");
    // The row count is read straight afterwards, so the children have to be added during this call
    // and not later from the event loop.
    trip->setExpanded(true);
    ASSERT_EQ(trip->childCount(), 1);
    EXPECT_EQ(trip->child(0)->text(0), QStringLiteral("day1.jpg"));
}

TEST_F(RestoreViewTest, TheSelectedItemShowsItsVersionsWithSizeAndTime) {
    start();
    child<QTreeWidget>("itemTree")->setCurrentItem(topRow("report.odt"));
    auto* versions = child<QTreeWidget>("versionList");
    ASSERT_EQ(versions->topLevelItemCount(), 2);
    const QTreeWidgetItem* current = versions->topLevelItem(0);
    EXPECT_EQ(current->text(0), QStringLiteral("Current"));
    // "report v2" is 9 bytes long. The expected text is made with the same locale as the view's,
    // so the test does not depend on the machine's language.
    EXPECT_EQ(current->text(1), QLocale().formattedDataSize(9, 1, QLocale::DataSizeSIFormat));
    EXPECT_EQ(current->text(2), RestoreView::localTime(kModified + 100));
    const QTreeWidgetItem* old = versions->topLevelItem(1);
    EXPECT_EQ(old->text(0), RestoreView::localTime(kArchived));
    // The row shows a local time but carries the archive's stamp as data, which identifies the
    // version without parsing the displayed text.
    EXPECT_EQ(old->data(0, RestoreView::stampRole).toString().toStdString(), kStamp);
    EXPECT_EQ(old->text(2), RestoreView::localTime(kModified));
}

TEST_F(RestoreViewTest, SearchListsMatchesByNameWithTheirPath) {
    start();
    // Capitals find "day1.jpg", so case is ignored, and the match lies inside a folder that has
    // not been opened in the tree.
    QTest::keyClicks(child<QLineEdit>("searchField"), "DAY");
    EXPECT_EQ(topRows(), (std::vector<std::string>{
                             "Trip/day1.jpg|Deleted, archived " +
                             RestoreView::localTime(kArchived).toStdString()}));
    child<QLineEdit>("searchField")->clear();
    EXPECT_EQ(topRows().size(), 4U);
}

TEST_F(RestoreViewTest, ThePairAsItWasOnADate) {
    start();
    child<QCheckBox>("asOfCheck")->setChecked(true);
    // Before the archive's run and after every current file's time: the trip was still there.
    child<QDateTimeEdit>("asOfDate")
        ->setDateTime(QDateTime::fromSecsSinceEpoch(static_cast<qint64>(kArchived) - 60));
    EXPECT_EQ(topRows().size(), 4U);
    // Before any of it existed but what the archive kept.
    child<QDateTimeEdit>("asOfDate")->setDateTime(QDateTime::fromSecsSinceEpoch(kModified - 60));
    // Current files are left out because their times, from kModified on, are later than the chosen
    // date. Archived ones stay because the archive's run came after it, even day1.jpg, whose own
    // time is 70 seconds past the date.
    EXPECT_EQ(topRows(), (std::vector<std::string>{
                             "Trip|Deleted, archived " +
                                 RestoreView::localTime(kArchived).toStdString(),
                             "report.odt|1 older version"}));
}

TEST_F(RestoreViewTest, RestoreBringsTheSelectedVersionBackToItsPlace) {
    start();
    child<QTreeWidget>("itemTree")->setCurrentItem(topRow("report.odt"));
    auto* versions = child<QTreeWidget>("versionList");
    versions->setCurrentItem(versions->topLevelItem(1));
    auto* restore = child<QPushButton>("restoreButton");
    ASSERT_TRUE(restore->isEnabled());
    QTest::mouseClick(restore, Qt::LeftButton);
    // Checked before the event loop runs again, so the button has to be disabled by the click
    // itself.
    EXPECT_FALSE(restore->isEnabled()) << "one restore at a time";
    ASSERT_TRUE(bed.doubles.runUntil([&] { return !bed.model->restoreFiles().isRestoring(); }));
    EXPECT_EQ(testing::readRawFile(source + "/report.odt"), "report v1");
    EXPECT_TRUE(child<QLabel>("resultText")->text().contains(QStringLiteral("report.odt")));
    EXPECT_EQ(bed.doubles.notifier.notifications.back().title, "Restore complete");
    ASSERT_TRUE(bed.model->history().front().restore);

    // A pair the settings do not know has no place to go back to: only "Restore To…".
    child<QComboBox>("pairChoice")->setCurrentIndex(1);
    // Changing the pair loads another listing. Looking for song.ogg before it has arrived would
    // give a null row.
    ASSERT_TRUE(bed.doubles.runUntil([&] { return !bed.model->restoreFiles().isLoading(); }));
    QApplication::processEvents();
    child<QTreeWidget>("itemTree")->setCurrentItem(topRow("song.ogg"));
    EXPECT_FALSE(restore->isEnabled());
    EXPECT_TRUE(child<QPushButton>("restoreToButton")->isEnabled());
}

TEST_F(RestoreViewTest, ScreenshotOfTheWindow) {
    start();
    child<QTreeWidget>("itemTree")->setCurrentItem(topRow("report.odt"));
    // Opened so that the picture shows a deleted folder's content beside the versions of the
    // selected file.
    topRow("Trip")->setExpanded(true);
    EXPECT_TRUE(testing::saveScreenshot(*view, "restore.png", {900, 560}));
}

}  // namespace
}  // namespace harborline::ui
