// The settings window on a model built on the test doubles: the three tabs, the general form,
// the folders table and the exclusions editor, each writing into the model's settings as it is
// used and following the model when the settings change from elsewhere.
#include "ui/settings_view.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include "tests/ui/view_testbed.h"
#include "ui/exclusion_settings.h"
#include "ui/folders_settings.h"
#include "ui/general_settings.h"
#include "ui/middle_elided_label.h"
#include "ui/view_style.h"

namespace harborline::ui {
namespace {

using testing::ViewTestbed;

// Searches the whole tree below `parent`. Qt returns a non-const pointer even from a const parent,
// so tests can click inside a form they hold as const. A missing name is reported here and null is
// returned, as ASSERT cannot be used in a function that returns a value.
template <typename T>
T* child(const QWidget& parent, const char* name) {
    T* found = parent.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// --- The window --------------------------------------------------------------------------------

TEST(SettingsViewTest, ThreeTabsAtAFixedSizeStartingWithGeneral) {
    // The testbed is declared before the view, here and in the tests below, so that the view is
    // destroyed first and does not outlive its model.
    ViewTestbed bed;
    bed.start({"Documents"});
    SettingsView view(*bed.model);
    auto* tabs = child<QTabWidget>(view, "settingsTabs");
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), "General");
    EXPECT_EQ(tabs->tabText(1), "Folders");
    EXPECT_EQ(tabs->tabText(2), "Exclusions");
    EXPECT_EQ(tabs->widget(0)->objectName(), "generalSettings");
    EXPECT_EQ(tabs->widget(1)->objectName(), "foldersSettings");
    EXPECT_EQ(tabs->widget(2)->objectName(), "exclusionSettings");
    EXPECT_EQ(view.size(), QSize(560, 400));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(view.minimumSize(), view.maximumSize());
    EXPECT_EQ(view.tab(), SettingsView::Tab::general);
    EXPECT_EQ(tabs->currentIndex(), 0);

    tabs->setCurrentIndex(2);  // as a click on the tab does
    EXPECT_EQ(view.tab(), SettingsView::Tab::exclusions);
    // The opposite direction: a tab set from code has to move the tab widget too, so the two never
    // disagree about which one is current.
    view.setTab(SettingsView::Tab::folders);
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(view.tab(), SettingsView::Tab::folders);
}

// --- General -----------------------------------------------------------------------------------

class GeneralSettingsTest : public ::testing::Test {
  protected:
    // Not started here, because the tests need different settings, a missing drive or an entry in
    // the history before the model exists.
    ViewTestbed bed;
};

TEST_F(GeneralSettingsTest, SectionsAndLabelsInOrder) {
    bed.start({"Documents"});
    const GeneralSettings form(*bed.model);
    // The last two sections have no title, and the empty string checks that none is shown.
    const std::vector<std::pair<const char*, const char*>> sections = {
        {"backupDriveSection", "Backup drive"},
        {"safetySection", "Safety"},
        {"notificationsSection", "Notifications"},
        {"loginSection", ""},
        {"linksSection", ""}};
    for (const auto& [name, title] : sections) {
        EXPECT_EQ(child<QGroupBox>(form, name)->title(), title) << name;
    }
    EXPECT_EQ(child<QLabel>(form, "backupFolderLabel")->text(), "Folder");
    EXPECT_EQ(child<QCheckBox>(form, "verifyCopies")->text(),
              "Verify each copy with a checksum (slower)");
    EXPECT_EQ(child<QCheckBox>(form, "notifyOnConnect")->text(), "When the backup drive connects");
    EXPECT_EQ(child<QCheckBox>(form, "notifyOnComplete")->text(), "When a sync completes");
    EXPECT_EQ(child<QCheckBox>(form, "notifyOnError")->text(), "When something goes wrong");
    EXPECT_EQ(child<QCheckBox>(form, "launchAtLogin")->text(), "Launch Harborline at login");
}

// Covers three controls whose switch and number belong together: what a switch writes, and whether
// its number can be edited while the switch is off.
TEST_F(GeneralSettingsTest, GuardSwitchesAndTheArchiveLimitWriteTheirSettings) {
    bed.start({"Documents"});
    GeneralSettings form(*bed.model);
    EXPECT_EQ(child<QGroupBox>(form, "guardSection")->title(), "Guards and Archive");
    auto* keep = child<QCheckBox>(form, "keepPreviousVersions");
    EXPECT_EQ(keep->text(), "Keep previous versions of changed files");
    EXPECT_FALSE(keep->isChecked());
    EXPECT_TRUE(child<QCheckBox>(form, "massChangeGuard")->isChecked());
    EXPECT_EQ(child<QSpinBox>(form, "massChangePercent")->value(), 50);
    EXPECT_FALSE(child<QCheckBox>(form, "limitArchive")->isChecked());

    keep->click();
    EXPECT_TRUE(bed.model->settings().keepPreviousVersions);
    EXPECT_TRUE(child<QSpinBox>(form, "massChangePercent")->isEnabled());
    child<QCheckBox>(form, "massChangeGuard")->click();
    EXPECT_FALSE(bed.model->settings().massChangeGuard);
    // The row around the percentage is disabled along with the spin box, so its text is greyed out
    // too.
    EXPECT_FALSE(child<QWidget>(form, "massChangeThreshold")->isEnabled());
    EXPECT_FALSE(child<QSpinBox>(form, "massChangePercent")->isEnabled());
    child<QCheckBox>(form, "limitArchive")->click();
    // Switching the limit on stores the number already in the box. Gigabytes are decimal here: 100
    // becomes 100 * 10^9 bytes, and 20 below becomes 20'000'000'000.
    EXPECT_EQ(bed.model->settings().archiveSizeLimitBytes, 100'000'000'000);
    child<QSpinBox>(form, "archiveLimitGigabytes")->setValue(20);
    EXPECT_EQ(bed.model->settings().archiveSizeLimitBytes, 20'000'000'000);
    child<QCheckBox>(form, "limitArchive")->click();
    // No limit is stored as an absent value, not as zero bytes.
    EXPECT_EQ(bed.model->settings().archiveSizeLimitBytes, std::nullopt);
}

TEST_F(GeneralSettingsTest, FolderRowFollowsTheChosenDrive) {
    bed.startEmpty();
    // The drive is connected but no folder on it has been chosen, which is the state in which the
    // row says "Not chosen".
    bed.doubles.connectDrive();
    const GeneralSettings form(*bed.model);
    auto* path = child<MiddleElidedLabel>(form, "backupFolderPath");
    auto* choose = child<QPushButton>(form, "chooseBackupFolder");
    EXPECT_EQ(path->fullText(), "Not chosen");
    EXPECT_EQ(appliedTint(path), Tint::secondary);
    EXPECT_EQ(choose->text(), "Choose\u2026");

    // The answer must be waiting before the click, because the lines after the click read the
    // result without running the event loop.
    bed.doubles.dialogs.answerFolders({bed.doubles.backupFolder()});
    QTest::mouseClick(choose, Qt::LeftButton);
    ASSERT_TRUE(bed.model->settings().drive.has_value());
    EXPECT_EQ(path->fullText().toStdString(), bed.doubles.backupFolder());
    EXPECT_EQ(choose->text(), "Change\u2026");
    // One click asks for a folder once.
    ASSERT_EQ(bed.doubles.dialogs.requests.size(), 1u);
}

TEST_F(GeneralSettingsTest, RetentionStepperStaysWithinOneAndThreeThousandSixHundredFiftyDays) {
    bed.start({"Documents"});
    const GeneralSettings form(*bed.model);
    auto* stepper = child<QSpinBox>(form, "retentionStepper");
    auto* label = child<QLabel>(form, "retentionLabel");
    EXPECT_EQ(label->text(), "Keep archived files for 30 days");
    EXPECT_EQ(stepper->minimum(), 1);
    EXPECT_EQ(stepper->maximum(), 3650);
    EXPECT_EQ(stepper->singleStep(), 1);

    stepper->stepUp();
    EXPECT_EQ(bed.model->settings().retentionDays, 31);
    EXPECT_EQ(label->text(), "Keep archived files for 31 days");

    // At either end a further step leaves the value where it is. It does not wrap round from 1 to
    // 3650 or back, which would turn the shortest retention into the longest.
    stepper->setValue(1);
    stepper->stepDown();
    EXPECT_EQ(bed.model->settings().retentionDays, 1);
    // One day takes the singular, so the label cannot just put the number before "days".
    EXPECT_EQ(label->text(), "Keep archived files for 1 day");

    stepper->setValue(3650);
    stepper->stepUp();
    EXPECT_EQ(bed.model->settings().retentionDays, 3650);
    EXPECT_EQ(label->text(), "Keep archived files for 3650 days");
}

// A plain QSpinBox refuses a digit that would take the number past its maximum, so the user would
// see keys ignored without a reason. This box lets the number be typed in full and judges it when
// it is confirmed.
TEST_F(GeneralSettingsTest, RetentionBoxSaysItsBoundsForATypedNumberOutsideThem) {
    bed.start({"Documents"});
    const GeneralSettings form(*bed.model);
    auto* stepper = child<QSpinBox>(form, "retentionStepper");
    auto* bounds = child<QLabel>(form, "retentionBounds");
    EXPECT_EQ(bounds->text(), "From 1 to 3650 days.");
    EXPECT_EQ(appliedTint(bounds), Tint::secondary);

    // Typed in full and confirmed with Return: numbers the box cannot take are not taken, and
    // the form says why; the setting stays.
    const struct {
        const char* typed;
        const char* said;
    } rejected[] = {
        {"99999", "Archived files can be kept from 1 to 3650 days, not 99999."},
        {"0", "Archived files can be kept from 1 to 3650 days, not 0."},
        {"3651", "Archived files can be kept from 1 to 3650 days, not 3651."},
    };
    // Each round ends with the value back at 30, so the cases do not depend on one another.
    for (const auto& c : rejected) {
        SCOPED_TRACE(c.typed);
        // The typed digits replace the selected text. Without the selection they would be added to
        // the 30 already there.
        stepper->selectAll();
        QTest::keyClicks(stepper, QString::fromLatin1(c.typed));
        EXPECT_EQ(stepper->text(), QString::fromLatin1(c.typed)) << "every digit is typed";
        QTest::keyClick(stepper, Qt::Key_Return);
        EXPECT_EQ(bed.model->settings().retentionDays, 30);
        EXPECT_EQ(stepper->value(), 30);
        EXPECT_EQ(bounds->text().toStdString(), c.said);
        // The tint changes together with the text, so the note reads as an error and not as the
        // usual hint.
        EXPECT_EQ(appliedTint(bounds), Tint::red);
    }

    // A number within the bounds is taken, and the note goes back to the bounds.
    stepper->selectAll();
    QTest::keyClicks(stepper, QStringLiteral("45"));
    QTest::keyClick(stepper, Qt::Key_Return);
    EXPECT_EQ(bed.model->settings().retentionDays, 45);
    EXPECT_EQ(bounds->text(), "From 1 to 3650 days.");
    EXPECT_EQ(appliedTint(bounds), Tint::secondary);
}

TEST_F(GeneralSettingsTest, AStoredRetentionOutsideTheBoundsIsShownButNotRewritten) {
    bed.start({"Documents"}, true, [](app::AppSettings& settings) { settings.retentionDays = 0; });
    // Counted before the form is built, so that a save made while the form fills its controls
    // would be noticed.
    const int saves = bed.doubles.settingsSaves();
    const GeneralSettings form(*bed.model);
    EXPECT_EQ(child<QLabel>(form, "retentionLabel")->text(), "Keep archived files for 0 days");
    EXPECT_EQ(bed.model->settings().retentionDays, 0);
    EXPECT_EQ(bed.doubles.settingsSaves(), saves);
    // A spin box cannot hold 0 when its minimum is 1, so it stands at 1 while the setting is still
    // 0. One step up therefore stores 2, not 1, and this is the first time the setting is written.
    child<QSpinBox>(form, "retentionStepper")->stepUp();
    EXPECT_EQ(bed.model->settings().retentionDays, 2);
}

TEST_F(GeneralSettingsTest, SwitchesWriteTheirSettingAndFollowTheModel) {
    bed.start({"Documents"});
    const GeneralSettings form(*bed.model);
    // A pointer to the member lets one loop read and write a different setting for each box. A new
    // switch needs only a row with its object name, its field and its initial state in the
    // testbed.
    struct Case {
        const char* name;
        bool app::AppSettings::*field;
        bool initial;
    };
    const std::vector<Case> cases = {
        {"verifyCopies", &app::AppSettings::verifyCopies, false},
        {"keepAwake", &app::AppSettings::keepAwake, true},
        {"notifyOnConnect", &app::AppSettings::notifyOnConnect, true},
        {"notifyOnComplete", &app::AppSettings::notifyOnComplete, true},
        {"notifyOnError", &app::AppSettings::notifyOnError, true},
        {"checkMonthly", &app::AppSettings::checkMonthly, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* box = child<QCheckBox>(form, c.name);
        EXPECT_EQ(box->isChecked(), c.initial);
        const int saves = bed.doubles.settingsSaves();
        QTest::mouseClick(box, Qt::LeftButton);
        EXPECT_EQ(bed.model->settings().*c.field, !c.initial);
        // Exactly one save for a click. A second would mean that the box, on following the model's
        // change, had written the setting again.
        EXPECT_EQ(bed.doubles.settingsSaves(), saves + 1);

        // The old value is put back through the model, not through the box. That shows the box
        // follows a change from elsewhere, and the next case starts from the initial settings.
        app::AppSettings changed = bed.model->settings();
        changed.*c.field = c.initial;
        bed.model->setSettings(changed);
        EXPECT_EQ(box->isChecked(), c.initial);
    }
}

// A check entry of "Documents" that found `damaged` of `checked` copies damaged, stored where the
// next model loads its history.
void storeCheck(ViewTestbed& bed, std::int64_t checked, std::int64_t damaged) {
    // The run started 60 seconds ago and finished 10 seconds later, so it is over by the time the
    // model reads it.
    app::HistoryEntry entry{Uuid::random(), "Documents", SyncReport(currentTimestamp() - 60)};
    entry.report.finished = currentTimestamp() - 50;
    // A single damaged copy is enough to make the outcome one with errors. With none the check
    // counts as completed.
    entry.report.outcome = damaged > 0 ? SyncOutcome::completedWithErrors : SyncOutcome::completed;
    entry.activity = app::HistoryEntry::Activity::check;
    entry.check = app::CheckRecord{checked, damaged, 0, 0, 1000, 0};
    app::HistoryStore(bed.doubles.fileSystem, bed.doubles.historyFolder())
        .save(std::vector<app::HistoryEntry>{entry});
}

TEST_F(GeneralSettingsTest, TheBackupCheckSectionOffersCheckNowAndTheMonthlySwitch) {
    bed.start({"Documents"});
    const GeneralSettings form(*bed.model);
    EXPECT_EQ(child<QGroupBox>(form, "checkSection")->title(), "Backup Check");
    auto* checkNow = child<QPushButton>(form, "checkBackupNow");
    auto* repair = child<QPushButton>(form, "repairBackup");
    auto* line = child<QLabel>(form, "lastCheckText");
    auto* monthly = child<QCheckBox>(form, "checkMonthly");
    EXPECT_EQ(checkNow->text(), "Check Backup Now");
    EXPECT_TRUE(checkNow->isEnabled());
    // The form is never shown in this test, so isVisible() would be false for every control.
    // isHidden() tells whether this button was hidden on its own account.
    EXPECT_TRUE(repair->isHidden());
    EXPECT_EQ(line->text(), "Never checked.");
    EXPECT_EQ(monthly->text(), "Check the backup once a month");
    EXPECT_FALSE(monthly->isChecked());

    // The testbed's sources are not backed up on the drive: the check runs and fails, and the
    // button offers to stop it meanwhile.
    QTest::mouseClick(checkNow, Qt::LeftButton);
    // The check goes on after the click returns, so its running state can be seen here before the
    // event loop is run to its end.
    EXPECT_TRUE(bed.model->isChecking());
    EXPECT_EQ(checkNow->text(), "Stop Check");
    ASSERT_TRUE(bed.doubles.runUntil([&] { return !bed.model->isChecking(); }));
    EXPECT_EQ(checkNow->text(), "Check Backup Now");
    EXPECT_EQ(bed.model->history().front().activity, app::HistoryEntry::Activity::check);
    // A check that failed goes into the history but found out nothing about the copies, so the
    // line still says that there has been none.
    EXPECT_EQ(line->text(), "Never checked.");
}

TEST_F(GeneralSettingsTest, ADamagedBackupOffersRepairAndAnAbsentDriveIsNamed) {
    // Has to come before the testbed starts, because the model reads the history when it loads.
    storeCheck(bed, 3, 1);
    bed.start({"Documents"}, false);
    const GeneralSettings form(*bed.model);
    auto* line = child<QLabel>(form, "lastCheckText");
    // Only parts of the line are compared: it holds both the result of the last check and the
    // request to connect the drive.
    EXPECT_NE(line->text().indexOf("1 of 3 copies damaged or missing."), -1) << line->text().toStdString();
    EXPECT_NE(line->text().indexOf("Connect Backup to check it."), -1) << line->text().toStdString();
    EXPECT_FALSE(child<QPushButton>(form, "checkBackupNow")->isEnabled());
    auto* repair = child<QPushButton>(form, "repairBackup");
    EXPECT_FALSE(repair->isHidden());
    // Damage makes the button appear, but without the drive there is nothing to repair from here,
    // so it stays disabled until the drive is back.
    EXPECT_FALSE(repair->isEnabled());
}

// Switch and number share one setting, in which 0 days means that the reminder is off. The box
// keeps its number meanwhile: 7 goes to 8, the switch stores 0, and switching on again stores 8.
TEST_F(GeneralSettingsTest, TheReminderIsASwitchWithItsDays) {
    bed.start({"Documents"});
    const GeneralSettings form(*bed.model);
    auto* remind = child<QCheckBox>(form, "remindSwitch");
    auto* days = child<QSpinBox>(form, "remindDaysStepper");
    EXPECT_FALSE(remind->isChecked());  // the testbed's settings have it off
    EXPECT_FALSE(days->isEnabled());
    EXPECT_EQ(days->value(), 7);

    QTest::mouseClick(remind, Qt::LeftButton);
    EXPECT_EQ(bed.model->settings().remindAfterDays, 7);
    EXPECT_TRUE(days->isEnabled());
    days->stepUp();
    EXPECT_EQ(bed.model->settings().remindAfterDays, 8);
    QTest::mouseClick(remind, Qt::LeftButton);
    EXPECT_EQ(bed.model->settings().remindAfterDays, 0);
    EXPECT_FALSE(days->isEnabled());
    QTest::mouseClick(remind, Qt::LeftButton);
    EXPECT_EQ(bed.model->settings().remindAfterDays, 8);

    // A change from elsewhere has to reach both controls, the number and the switch.
    app::AppSettings changed = bed.model->settings();
    changed.remindAfterDays = 30;
    bed.model->setSettings(changed);
    EXPECT_EQ(days->value(), 30);
    EXPECT_TRUE(remind->isChecked());
}

// The box shows what the model reports after the attempt, not what was clicked. The steps go
// through a refusal, a registration that is not yet in force, one that works, and its removal.
TEST_F(GeneralSettingsTest, LaunchAtLoginShowsWhatTheDesktopReports) {
    bed.start({"Documents"});
    const GeneralSettings form(*bed.model);
    auto* box = child<QCheckBox>(form, "launchAtLogin");
    EXPECT_FALSE(box->isChecked());

    // Refused: the model's alert, and the switch snaps back.
    bed.doubles.loginItems.failure = Error{.kind = ErrorKind::readOnly,
                                           .code = 0,
                                           .path = "",
                                           .description = "The autostart folder is read-only."};
    QTest::mouseClick(box, Qt::LeftButton);
    // The click itself had ticked the box, so the form must set it back after the failure.
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(bed.model->launchAtLogin());
    ASSERT_EQ(bed.doubles.dialogs.alerts.size(), 1u);
    EXPECT_EQ(bed.doubles.dialogs.alerts[0].messageText, "Couldn't change the login item.");

    // Registered but waiting for approval: no alert, still off.
    bed.doubles.loginItems.failure.reset();
    bed.doubles.loginItems.enabledAfterRegister = false;
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_FALSE(box->isChecked());
    // Still the one alert from the refusal above: waiting for approval is not an error.
    EXPECT_EQ(bed.doubles.dialogs.alerts.size(), 1u);

    bed.doubles.loginItems.enabledAfterRegister = true;
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(bed.model->launchAtLogin());
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_FALSE(box->isChecked());
    // The earlier clicks all tried to register, since the item was off each time. Only the last
    // one, made while it was on, unregisters.
    EXPECT_EQ(bed.doubles.loginItems.unregisterCalls, 1);
}

TEST_F(GeneralSettingsTest, SupportAndPrivacyLinksOpenInTheBrowser) {
    bed.start({"Documents"});
    const GeneralSettings form(*bed.model);
    const std::vector<std::tuple<const char*, const char*, const char*>> links = {
        {"supportLink", "Support", GeneralSettings::kSupportPageUrl},
        {"privacyPolicyLink", "Privacy Policy", GeneralSettings::kPrivacyPolicyUrl}};
    for (const auto& [name, text, url] : links) {
        auto* link = child<QLabel>(form, name);
        // With this property QLabel opens the address by itself. The test checks the property and
        // the markup and does not click, as a click would start a browser on the machine running
        // it.
        EXPECT_TRUE(link->openExternalLinks()) << name;
        EXPECT_EQ(link->text(), QStringLiteral("<a href=\"%1\">%2</a>").arg(url, text)) << name;
    }
}

// --- Folders -----------------------------------------------------------------------------------

class FoldersSettingsTest : public ::testing::Test {
  protected:
    // Adds the rows to the selection without clearing it, as clicks with Ctrl held do, so several
    // rows can be picked in one call. Column 0 stands for the row, and the Rows flag extends it to
    // the other columns.
    void select(const FoldersSettings& tab, std::initializer_list<int> rows) {
        auto* table = child<QTableWidget>(tab, "pairsTable");
        for (const int row : rows) {
            table->selectionModel()->select(
                table->model()->index(row, 0),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    ViewTestbed bed;
};

TEST_F(FoldersSettingsTest, WithNoPairsTheTableIsEmptyAndMinusIsDisabled) {
    // No pairs, so there is nothing to select or remove, but adding must stay possible.
    bed.start({});
    const FoldersSettings tab(*bed.model);
    auto* table = child<QTableWidget>(tab, "pairsTable");
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_FALSE(child<QToolButton>(tab, "removePairs")->isEnabled());
    EXPECT_TRUE(child<QToolButton>(tab, "addPairs")->isEnabled());
    EXPECT_EQ(child<QLabel>(tab, "renameNote")->text(),
              "Renaming a backup folder starts a fresh copy under the new name.");
    EXPECT_EQ(appliedTint(child<QLabel>(tab, "renameNote")), Tint::secondary);
    // The empty table says how to fill it.
    auto* hint = child<QLabel>(tab, "pairsEmptyHint");
    // As the tab is not shown here, this asks whether the hint was hidden on purpose rather than
    // whether it is on screen.
    EXPECT_FALSE(hint->isHidden());
    EXPECT_EQ(hint->text().toStdString(),
              "No folders yet. Click + to choose the folders on this computer to back up; each "
              "gets a folder of its own on the backup drive.");
}

TEST_F(FoldersSettingsTest, TheEmptyHintGoesOnceThereIsAPair) {
    bed.start({"Documents"});
    const FoldersSettings tab(*bed.model);
    EXPECT_TRUE(child<QLabel>(tab, "pairsEmptyHint")->isHidden());
    app::AppSettings settings = bed.model->settings();
    // Removing the last pair from outside must bring the hint back, so its state cannot be settled
    // once when the tab is built.
    settings.pairs.clear();
    bed.model->setSettings(settings);
    EXPECT_FALSE(child<QLabel>(tab, "pairsEmptyHint")->isHidden());
}

TEST_F(FoldersSettingsTest, OneRowPerPairWithSwitchSourceAndFolderName) {
    // The second pair is switched off so that the rows below check both states of the box.
    bed.start({"Documents", "Photos"}, true,
              [](app::AppSettings& settings) { settings.pairs[1].enabled = false; });
    const FoldersSettings tab(*bed.model);
    auto* table = child<QTableWidget>(tab, "pairsTable");
    ASSERT_EQ(table->columnCount(), 3);
    EXPECT_EQ(table->horizontalHeaderItem(0)->text(), "On");
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(), "Source on this computer");
    EXPECT_EQ(table->horizontalHeaderItem(2)->text(), "Folder on backup drive");
    EXPECT_EQ(table->horizontalHeader()->sectionSize(0), 30);
    // Paths are shortened in the middle, which keeps the start and the folder's own name readable.
    EXPECT_EQ(table->textElideMode(), Qt::ElideMiddle);
    EXPECT_EQ(table->selectionMode(), QAbstractItemView::ExtendedSelection);

    ASSERT_EQ(table->rowCount(), 2);
    const std::vector<std::tuple<bool, const char*, const char*>> rows = {
        {true, "/home/ann/Documents", "Documents"}, {false, "/home/ann/Photos", "Photos"}};
    for (int row = 0; row < 2; ++row) {
        const auto& [enabled, source, name] = rows[static_cast<std::size_t>(row)];
        // The first column's cell holds the check box inside another widget, so it has to be
        // searched for. In the third column the cell widget is the line edit itself.
        EXPECT_EQ(table->cellWidget(row, 0)->findChild<QCheckBox*>()->isChecked(), enabled);
        EXPECT_EQ(table->item(row, 1)->text(), source);
        // The source is chosen in a folder dialog and not typed, so its cell cannot be edited.
        EXPECT_FALSE(table->item(row, 1)->flags() & Qt::ItemIsEditable);
        auto* field = qobject_cast<QLineEdit*>(table->cellWidget(row, 2));
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->text(), name);
        EXPECT_EQ(field->placeholderText(), "");
    }
}

TEST_F(FoldersSettingsTest, TheSwitchAndTheNameAreStoredAtEveryChange) {
    bed.start({"Documents", "Photos"});
    FoldersSettings tab(*bed.model);
    // A widget can hold the keyboard focus only while it is visible, and the typing below starts
    // by giving it to the field.
    tab.show();
    auto* table = child<QTableWidget>(tab, "pairsTable");

    QTest::mouseClick(table->cellWidget(1, 0)->findChild<QCheckBox*>(), Qt::LeftButton);
    EXPECT_FALSE(bed.model->settings().pairs[1].enabled);
    EXPECT_TRUE(bed.model->settings().pairs[0].enabled);

    auto* field = qobject_cast<QLineEdit*>(table->cellWidget(0, 2));
    field->setFocus();
    field->selectAll();
    const int saves = bed.doubles.settingsSaves();
    QTest::keyClicks(field, "Docs");
    EXPECT_EQ(bed.model->settings().pairs[0].destinationFolderName, "Docs");
    // The first key replaces the selected name, so "D", "Do", "Doc" and "Docs" are stored in turn.
    EXPECT_EQ(bed.doubles.settingsSaves(), saves + 4);  // one per keystroke
    EXPECT_EQ(field->text(), "Docs");
    // The same widget as before, not one with equal text. Rebuilding the row on each change of the
    // settings would take the focus and the cursor away in the middle of a word.
    EXPECT_EQ(table->cellWidget(0, 2), field);  // the field being typed in stays

    // An empty name is stored as it is; the engine refuses it when the pair syncs.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(bed.model->settings().pairs[0].destinationFolderName, "");

    // Changes from elsewhere show up in the row.
    app::AppSettings changed = bed.model->settings();
    changed.pairs[1].destinationFolderName = "Pictures";
    changed.pairs[1].enabled = true;
    bed.model->setSettings(changed);
    EXPECT_EQ(qobject_cast<QLineEdit*>(table->cellWidget(1, 2))->text(), "Pictures");
    EXPECT_TRUE(table->cellWidget(1, 0)->findChild<QCheckBox*>()->isChecked());
}

// Another pair's name is never stored: the field says why and goes back when it is left.
TEST_F(FoldersSettingsTest, AnotherPairsNameIsRefusedAndTheFieldGoesBack) {
    // Two pairs with the same folder name would share one folder on the drive, so a name is
    // checked against the other pairs while it is typed.
    bed.start({"Documents", "Photos"});
    FoldersSettings tab(*bed.model);
    tab.show();
    auto* table = child<QTableWidget>(tab, "pairsTable");
    auto* field = qobject_cast<QLineEdit*>(table->cellWidget(1, 2));
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, "Documents");
    // The first eight letters were free and were stored one after another. The ninth would have
    // made "Documents", the first pair's name, so the setting stays at "Document" while the field
    // still shows what was typed.
    EXPECT_EQ(bed.model->settings().pairs[1].destinationFolderName, "Document");
    EXPECT_EQ(field->toolTip().toStdString(),
              "The folder of \u201c/home/ann/Documents\u201d is already called "
              "\u201cDocuments\u201d on the drive; choose another name.");

    // Return ends the editing. The field then shows the last stored name, and the explanation goes
    // with the text it was about.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(field->text(), "Document");
    EXPECT_TRUE(field->toolTip().isEmpty());
}

TEST_F(FoldersSettingsTest, MinusRemovesEverySelectedPairAndClearsTheSelection) {
    bed.start({"Documents", "Photos", "Music"});
    FoldersSettings tab(*bed.model);
    auto* minus = child<QToolButton>(tab, "removePairs");
    EXPECT_FALSE(minus->isEnabled());

    // Kept as ids because the positions shift on removal: Photos moves from index 1 to index 0.
    const Uuid documents = bed.model->settings().pairs[0].id;
    const Uuid music = bed.model->settings().pairs[2].id;
    // Rows 0 and 2 are not neighbours, so removing them one at a time by row number would hit the
    // wrong pair after the first.
    select(tab, {0, 2});
    EXPECT_EQ(tab.selection(), (std::set<Uuid>{documents, music}));
    EXPECT_TRUE(minus->isEnabled());

    QTest::mouseClick(minus, Qt::LeftButton);
    ASSERT_EQ(bed.model->settings().pairs.size(), 1u);
    EXPECT_EQ(bed.model->settings().pairs[0].destinationFolderName, "Photos");
    // The removed ids must leave the selection as well, or the button would stay enabled for pairs
    // that no longer exist.
    EXPECT_TRUE(tab.selection().empty());
    EXPECT_FALSE(minus->isEnabled());
    auto* table = child<QTableWidget>(tab, "pairsTable");
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, 1)->text(), "/home/ann/Photos");
}

TEST_F(FoldersSettingsTest, PlusAddsTheChosenFoldersAndKeepsTheSelection) {
    bed.start({"Documents"});
    FoldersSettings tab(*bed.model);
    select(tab, {0});
    const Uuid documents = bed.model->settings().pairs[0].id;

    // Both folders end in "Music". The first takes the name as it is, and the second gets "Music
    // 2", so each has its own folder on the drive.
    bed.doubles.dialogs.answerFolders({"/home/ann/Music", "/srv/Music"});
    QTest::mouseClick(child<QToolButton>(tab, "addPairs"), Qt::LeftButton);
    auto* table = child<QTableWidget>(tab, "pairsTable");
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->item(1, 1)->text(), "/home/ann/Music");
    EXPECT_EQ(qobject_cast<QLineEdit*>(table->cellWidget(1, 2))->text(), "Music");
    EXPECT_EQ(qobject_cast<QLineEdit*>(table->cellWidget(2, 2))->text(), "Music 2");
    // The selection is a set of ids, so it still means the same pair after the table has gained
    // rows.
    EXPECT_EQ(tab.selection(), std::set<Uuid>{documents});
}

// --- Exclusions --------------------------------------------------------------------------------

class ExclusionSettingsTest : public ::testing::Test {
  protected:
    // The testbed's settings come with two patterns, "node_modules" and "*.tmp", on which the
    // tests below build.
    void SetUp() override { bed.start({"Documents"}); }

    // Reads from the model, so the tests compare what was stored and not what the editor shows.
    std::vector<std::string> stored() const { return bed.model->settings().customExclusions; }

    ViewTestbed bed;
};

TEST_F(ExclusionSettingsTest, HelpEditorAndTheBuiltInPatterns) {
    ExclusionSettings tab(*bed.model);
    // Needed for the isVisible() checks below, which would be false for any label in a tab that is
    // not shown.
    tab.show();
    auto* help = child<QLabel>(tab, "exclusionHelp");
    EXPECT_EQ(help->text(), inlineCodeHtml(kExclusionHelpText));
    EXPECT_EQ(appliedTint(help), Tint::secondary);
    // Patterns line up in columns: a narrow, a wide and a punctuation glyph take the same room
    // in the font the editor really draws with (fontconfig's flags for it vary by font).
    const QFontMetricsF metrics(child<QPlainTextEdit>(tab, "exclusionsEditor")->font());
    // Comes first because a font that gives every glyph a width of zero would pass the comparisons
    // below without lining anything up.
    EXPECT_GT(metrics.horizontalAdvance(QStringLiteral("i")), 0.0);
    EXPECT_EQ(metrics.horizontalAdvance(QStringLiteral("i")),
              metrics.horizontalAdvance(QStringLiteral("W")));
    EXPECT_EQ(metrics.horizontalAdvance(QStringLiteral(".")),
              metrics.horizontalAdvance(QStringLiteral("W")));

    auto* disclosure = child<QToolButton>(tab, "alwaysExcludedDisclosure");
    auto* patterns = child<QLabel>(tab, "alwaysExcludedPatterns");
    EXPECT_EQ(disclosure->text(), "Always excluded");
    EXPECT_FALSE(patterns->isVisible());  // collapsed at first
    QTest::mouseClick(disclosure, Qt::LeftButton);
    EXPECT_TRUE(patterns->isVisible());
    EXPECT_EQ(patterns->text().toStdString(), alwaysExcludedText());
    // The pattern ends in a carriage return, which would be invisible in a label, so it is written
    // out as a backslash and an "r". Two spaces separate it from the next pattern.
    EXPECT_TRUE(patterns->text().contains("Icon\\r  .dropbox"));
    QTest::mouseClick(disclosure, Qt::LeftButton);
    EXPECT_FALSE(patterns->isVisible());
}

TEST_F(ExclusionSettingsTest, ShowingTheTabFillsTheEditorFromTheSettings) {
    ExclusionSettings tab(*bed.model);
    auto* editor = child<QPlainTextEdit>(tab, "exclusionsEditor");
    // The editor is filled when the tab is shown, not when it is built, so what it shows is as new
    // as the moment it is opened.
    EXPECT_EQ(editor->toPlainText(), "");  // not shown yet
    tab.show();
    EXPECT_EQ(editor->toPlainText(), "node_modules\n*.tmp");
    // Filling the editor changes its text just as typing does, and must leave the stored patterns
    // as they were.
    EXPECT_EQ(stored(), (std::vector<std::string>{"node_modules", "*.tmp"}));
}

TEST_F(ExclusionSettingsTest, EveryEditStoresTheLinesExactlyAsTyped) {
    ExclusionSettings tab(*bed.model);
    tab.show();
    auto* editor = child<QPlainTextEdit>(tab, "exclusionsEditor");
    editor->setFocus();
    // Ctrl+End puts the cursor after "*.tmp", so that what follows is added to the end.
    QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);

    QTest::keyClick(editor, Qt::Key_Return);
    // The new line is stored although nothing is on it yet. Dropping empty lines would lose the
    // gaps a user puts between groups of patterns.
    EXPECT_EQ(stored(), (std::vector<std::string>{"node_modules", "*.tmp", ""}));
    const int saves = bed.doubles.settingsSaves();
    QTest::keyClicks(editor, "  # note");
    // "  # note" is eight characters, the two leading spaces included.
    EXPECT_EQ(bed.doubles.settingsSaves(), saves + 8);  // one per keystroke
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClicks(editor, "node_modules/ ");
    // Two presses of Return after the note leave one empty line between it and the next pattern.
    // The space at the end of the last line is kept as well, as nothing is trimmed on the way to
    // the settings.
    EXPECT_EQ(stored(), (std::vector<std::string>{"node_modules", "*.tmp", "  # note", "",
                                                  "node_modules/ "}));

    // Pasted text keeps what a plain-text editor can hold, no-break spaces included.
    editor->selectAll();
    editor->insertPlainText(QString::fromUtf8("a\u00a0b\n\n*.log\n"));
    // A line break at the end of the text starts one more line, hence the empty fourth entry.
    // QPlainTextEdit's toPlainText() turns no-break spaces into ordinary ones, so the stored lines
    // cannot simply be taken from it.
    EXPECT_EQ(stored(), (std::vector<std::string>{"a\u00a0b", "", "*.log", ""}));

    // Clearing the editor stores one empty line, which matches nothing.
    editor->selectAll();
    QTest::keyClick(editor, Qt::Key_Delete);
    // A list with one empty string, not an empty list: splitting an empty text at its line breaks
    // gives one part.
    EXPECT_EQ(stored(), std::vector<std::string>{""});
}

TEST_F(ExclusionSettingsTest, ReenteringTheTabShowsTheStoredLinesWithEmptyLinesKept) {
    // Built with the whole window instead of the tab alone, because leaving the tab and coming
    // back to it is what makes the editor read the settings again.
    SettingsView view(*bed.model);
    view.show();
    view.setTab(SettingsView::Tab::exclusions);
    auto* editor = child<QPlainTextEdit>(view, "exclusionsEditor");
    editor->setPlainText("build/\n\n# generated\n");
    view.setTab(SettingsView::Tab::general);

    // Changed elsewhere while the tab is hidden: shown on return.
    app::AppSettings changed = bed.model->settings();
    changed.customExclusions = {"", "*.iso", "", ""};
    bed.model->setSettings(changed);
    view.setTab(SettingsView::Tab::exclusions);
    // Four stored lines are joined by three line breaks, so the text begins with one and ends with
    // two.
    EXPECT_EQ(editor->toPlainText(), "\n*.iso\n\n");

    // Changed elsewhere while the tab is on screen: the editor keeps its own text.
    changed.customExclusions = {"other"};
    bed.model->setSettings(changed);
    // Replacing the text now would throw away what the user is typing, so the new patterns wait
    // until the tab is next entered.
    EXPECT_EQ(editor->toPlainText(), "\n*.iso\n\n");
}

// Every control of every tab is inside the window's fixed width: the form scrolls only
// vertically, so a row wider than the window would be cut off with no way to reach its end.
TEST(SettingsViewTest, EveryControlFitsTheWindowsWidth) {
    ViewTestbed bed;
    // The path and the reminder are set so that their rows are measured with something in them.
    bed.start({"Documents"}, true, [](app::AppSettings& settings) {
        settings.drive->rootDisplayPath = "/media/ann/Backup/Harborline";
        settings.remindAfterDays = 7;
    });
    SettingsView view(*bed.model);
    view.show();
    for (const auto tab : {SettingsView::Tab::general, SettingsView::Tab::folders,
                           SettingsView::Tab::exclusions}) {
        view.setTab(tab);
        // Lets the layout settle after the change of tab, as the positions measured below would
        // otherwise be the old ones.
        QApplication::processEvents();
        for (const QWidget* control : view.findChildren<QWidget*>()) {
            // Leaves out what is not on screen and what is a window of its own, then keeps
            // buttons, spin boxes and labels. Containers are skipped, since they may be wider than
            // the part of them that can be seen.
            if (!control->isVisible() || control->isWindow() ||
                (qobject_cast<const QAbstractButton*>(control) == nullptr &&
                 qobject_cast<const QAbstractSpinBox*>(control) == nullptr &&
                 qobject_cast<const QLabel*>(control) == nullptr)) {
                continue;
            }
            // The right edge in the window's coordinates. In a window 560 wide, a control at 400
            // with a width of 150 ends at 550 and fits, while one 200 wide would end at 600 and
            // fail.
            const int right = control->mapTo(&view, QPoint(control->width(), 0)).x();
            EXPECT_LE(right, view.width()) << control->objectName().toStdString() << " "
                                          << control->metaObject()->className();
        }
    }
}

// --- Pictures ----------------------------------------------------------------------------------

TEST(SettingsScreenshotTest, EachTabInARealisticState) {
    ViewTestbed bed;
    // The values are chosen to show in the pictures: a pair that is off, a path too long for its
    // column, and patterns with an empty line and a comment among them.
    bed.start({"Documents", "Photos", "Projects"}, true, [](app::AppSettings& settings) {
        settings.drive->rootDisplayPath = "/media/ann/Backup/Harborline";
        settings.pairs[2].enabled = false;
        settings.pairs[1].sourceDisplayPath =
            "/home/ann/Pictures/Camera uploads/2025/Family holidays in the mountains";
        settings.retentionDays = 90;
        settings.verifyCopies = true;
        settings.notifyOnComplete = false;
        settings.customExclusions = {"node_modules",   "*.tmp",   "",
                                     "# build output", "/build/", ".cache"};
    });
    SettingsView view(*bed.model);
    view.setTab(SettingsView::Tab::general);
    EXPECT_TRUE(testing::saveScreenshot(view, "settings-general.png"));
    // The Backup Check section, further down the form.
    auto* scroll = view.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // Stops 120 pixels above the section, so that its title is not pressed against the upper edge
    // of the picture. The scroll bar limits the value to its own range.
    scroll->verticalScrollBar()->setValue(child<QGroupBox>(view, "checkSection")->y() - 120);
    EXPECT_TRUE(testing::saveScreenshot(view, "settings-general-check.png"));

    view.setTab(SettingsView::Tab::folders);
    auto* table = child<QTableWidget>(view, "pairsTable");
    // Selects the row with the long path, so the picture shows a selected row with its text
    // shortened.
    table->selectionModel()->select(table->model()->index(1, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_TRUE(testing::saveScreenshot(view, "settings-folders.png"));

    view.setTab(SettingsView::Tab::exclusions);
    // The list of built-in patterns is closed at first and is opened here to be in the picture.
    QTest::mouseClick(child<QToolButton>(view, "alwaysExcludedDisclosure"), Qt::LeftButton);
    EXPECT_TRUE(testing::saveScreenshot(view, "settings-exclusions.png"));
}

}  // namespace
}  // namespace harborline::ui
