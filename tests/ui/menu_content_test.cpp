// The tray panel on a model made of test doubles: what it shows in each state of the model, which
// commands are enabled, what each command does, and that it follows the model while it is open.
#include "ui/menu_content.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <atomic>
#include <thread>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/history_store.h"
#include "tests/support/model_testbed.h"

namespace harborline::ui {
namespace {

using app::SyncStatus;
using testing::ModelTestbed;

constexpr double kMinute = 60;
constexpr double kHour = 60 * kMinute;

SyncReport finishedReport(SyncOutcome outcome, Timestamp finished,
                          std::vector<SyncIssue> issues = {}) {
    SyncReport report(finished - 30);
    report.finished = finished;
    report.outcome = outcome;
    report.issues = std::move(issues);
    return report;
}

class MenuContentTest : public ::testing::Test {
  protected:
    // How the model is set up before it is built and started.
    struct Setup {
        bool chooseDrive = true;
        bool connectDrive = true;
        std::vector<app::HistoryEntry> history = {};
        std::function<void(testing::FakeSyncRunner&)> scriptEngine = {};
    };

    // Builds and starts the model, lets the start-up (and the sync it asks for) run, and builds
    // the panel on it.
    void start(const Setup& setup) {
        if (setup.chooseDrive) {
            bed->storeSettings(bed->settingsWithPairs({"Documents"}));
        }
        if (setup.connectDrive) {
            bed->connectDrive();
        }
        if (!setup.history.empty()) {
            app::HistoryStore(bed->fileSystem, bed->historyFolder()).save(setup.history);
        }
        if (setup.scriptEngine) {
            setup.scriptEngine(bed->engine);
        }
        model = bed->makeModel();
        model->start();
        MenuContext context;
        context.openWindow = [this](const QString& identifier) {
            calls.push_back("openWindow " + identifier.toStdString());
        };
        context.openSettings = [this] { calls.push_back("openSettings"); };
        context.activate = [this] { calls.push_back("activate"); };
        context.terminate = [this] { calls.push_back("terminate"); };
        context.now = [this] { return now; };
        panel = std::make_unique<MenuContent>(*model, context);
    }

    // Starts over on a new testbed, for the next case of a table.
    void fresh() {
        panel.reset();
        model.reset();
        bed = std::make_unique<ModelTestbed>();
        calls.clear();
    }

    void finishSyncs() {
        ASSERT_TRUE(bed->runUntil([&] { return !model->hasSyncTask(); }));
    }
    void waitUntilARunWaits() {
        ASSERT_TRUE(bed->runUntil([&] { return bed->engine.waitingCount() == 1; }));
    }

    template <typename Widget>
    Widget* find(const char* name) const {
        auto* widget = panel->findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QString text(const char* name) const { return find<QLabel>(name)->text(); }
    // Visibility as the panel decides it, whether or not the panel itself is on screen.
    bool shown(const char* name) const { return !find<QWidget>(name)->isHidden(); }
    bool enabled(const char* name) const { return find<QPushButton>(name)->isEnabled(); }
    QString iconName() const { return find<QLabel>("statusIcon")->property("iconName").toString(); }
    void click(const char* name) { QTest::mouseClick(find<QPushButton>(name), Qt::LeftButton); }

    std::unique_ptr<ModelTestbed> bed = std::make_unique<ModelTestbed>();
    std::shared_ptr<app::AppModel> model;
    std::unique_ptr<MenuContent> panel;
    std::vector<std::string> calls;
    Timestamp now = currentTimestamp();
};

// What the panel shows in each resting state, and which commands it offers.
TEST_F(MenuContentTest, EachRestingStateShowsItsLinesAndCommands) {
    struct Case {
        const char* name;
        bool chooseDrive;
        bool connectDrive;
        bool pause;
        const char* statusText;
        const char* icon;
        bool driveLine;
        bool syncNow;
        const char* pauseLabel;
        bool pauseEnabled;
        bool preview;
    };
    const Case cases[] = {
        // Nothing set up: nothing to sync, pause or preview.
        {"nothing chosen", false, false, false, "Not set up yet", "externaldrive", false, false,
         "Pause Syncing", false, false},
        {"drive not connected", true, false, false, "Backup drive not connected",
         "externaldrive.badge.xmark", true, false, "Pause Syncing", true, false},
        {"up to date", true, true, false, "Up to date", "externaldrive.badge.checkmark", true, true,
         "Pause Syncing", true, true},
        {"paused, drive connected", true, true, true, "Paused", "pause.circle", true, false,
         "Resume Syncing", true, true},
        {"paused, drive not connected", true, false, true, "Paused", "pause.circle", true, false,
         "Resume Syncing", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start({.chooseDrive = c.chooseDrive, .connectDrive = c.connectDrive});
        finishSyncs();
        if (c.pause) {
            model->togglePause();
            finishSyncs();
        }
        EXPECT_EQ(text("statusText"), QString::fromUtf8(c.statusText));
        EXPECT_EQ(iconName(), QString::fromUtf8(c.icon));
        EXPECT_EQ(shown("driveName"), c.driveLine);
        if (c.driveLine) {
            EXPECT_EQ(text("driveName"), QStringLiteral("Backup"));
        }
        EXPECT_FALSE(shown("progress"));
        EXPECT_EQ(enabled("syncNowButton"), c.syncNow);
        EXPECT_EQ(find<QPushButton>("pauseButton")->text(), QString::fromUtf8(c.pauseLabel));
        EXPECT_EQ(enabled("pauseButton"), c.pauseEnabled);
        EXPECT_EQ(enabled("previewButton"), c.preview);
        EXPECT_TRUE(enabled("historyButton"));
        EXPECT_TRUE(enabled("settingsButton"));
        EXPECT_TRUE(enabled("quitButton"));
        fresh();
    }
}

TEST_F(MenuContentTest, CommandsHaveTheirLabelsInOrder) {
    start({});
    std::vector<QString> labels;
    for (QPushButton* button : panel->findChildren<QPushButton*>()) {
        if (!button->isHidden() && button->objectName() != "setupButton") {  // the commands for a held pair show only then
            labels.push_back(button->text());
        }
    }
    EXPECT_FALSE(shown("setupButton")) << "set up: no step to offer";
    EXPECT_FALSE(shown("setupHint"));
    EXPECT_EQ(labels,
              (std::vector<QString>{
                  QStringLiteral("Sync Now"), QStringLiteral("Pause Syncing"),
                  QString::fromUtf8("Preview Changes\u2026"), QString::fromUtf8("History\u2026"),
                  QString::fromUtf8("Restore Files\u2026"),
                  QString::fromUtf8("Settings\u2026"), QStringLiteral("Quit Harborline")}));
    EXPECT_EQ(panel->width(), MenuContent::kWidth);
}

// The progress bar appears only while a sync reports a positive total.
// A new user is led through the set-up from the panel: the backup drive first, then the folders.
TEST_F(MenuContentTest, FirstRunOffersTheNextSetupStep) {
    struct Case {
        const char* name;
        std::optional<std::vector<std::string>> pairs;  // none: no drive chosen
        const char* hint;
        const char* command;
        bool choosesMany;  // the chooser it opens takes several folders (the sources)
    };
    const Case cases[] = {
        {"nothing chosen", std::nullopt,
         "To begin, choose the folder on your backup drive or network share that the copies go "
         "into.",
         "Choose Backup Drive\u2026", false},
        {"drive chosen, no folders", std::vector<std::string>{},
         "Next, add the folders on this computer that you want to back up.", "Add Folders\u2026",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.pairs) bed->storeSettings(bed->settingsWithPairs(*c.pairs));
        start({.chooseDrive = false, .connectDrive = c.pairs.has_value()});
        finishSyncs();
        ASSERT_TRUE(shown("setupHint"));
        ASSERT_TRUE(shown("setupButton"));
        EXPECT_EQ(text("setupHint").toStdString(), c.hint);
        EXPECT_EQ(find<QPushButton>("setupButton")->text(), QString::fromUtf8(c.command));
        EXPECT_FALSE(enabled("syncNowButton"));
        EXPECT_FALSE(enabled("pauseButton"));
        EXPECT_FALSE(enabled("previewButton"));

        click("setupButton");
        EXPECT_EQ(calls, std::vector<std::string>{"activate"}) << "the panel steps aside";
        ASSERT_EQ(bed->dialogs.requests.size(), 1u);
        EXPECT_EQ(bed->dialogs.requests[0].allowsMultipleSelection, c.choosesMany);
        fresh();
    }
}

// A check of the backup speaks in the status line while it runs, and never counts as a sync.
TEST_F(MenuContentTest, ACheckShowsInTheStatusLine) {
    start({});
    finishSyncs();
    std::atomic<bool> reading = false;
    std::atomic<bool> release = false;
    // The check's first read (the pair's record on the drive) waits for the test.
    bed->fileSystem.runBefore(testing::Operation::readFile, testing::PathMatch::any(), [&] {
        reading = true;
        while (!release) {
            std::this_thread::yield();
        }
    });
    const QString lastSync = text("lastSync");
    ASSERT_TRUE(model->checkBackupNow());
    ASSERT_TRUE(bed->runUntil([&] { return reading.load(); }));
    EXPECT_EQ(text("statusText"), QStringLiteral("Checking Documents\u2026"));
    release = true;
    ASSERT_TRUE(bed->runUntil([&] { return !model->isChecking(); }));
    EXPECT_EQ(text("statusText"), QStringLiteral("Up to date"));
    EXPECT_EQ(text("lastSync"), lastSync);
}

TEST_F(MenuContentTest, ProgressBarOnlyWithAPositiveTotal) {
    struct Case {
        const char* name;
        std::vector<SyncProgress> progress;
        const char* statusText;
        bool bar;
        int value;  // of the bar's 10000 steps
    };
    const Case cases[] = {
        {"before the first report", {}, "Syncing Documents\u2026", false, 0},
        {"a total of 0", {{0, 0, {}}}, "Syncing Documents\u2026", false, 0},
        {"25 of 340", {{0, 0, {}}, {25, 340, "a.txt"}}, "Syncing Documents: 25 of 340", true, 735},
        {"all done", {{340, 340, {}}}, "Syncing Documents: 340 of 340", true, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start({.scriptEngine = [&](testing::FakeSyncRunner& engine) {
            engine.setScript("Documents", {.progress = c.progress});
            engine.hold();
        }});
        waitUntilARunWaits();
        ASSERT_TRUE(bed->runUntil([&] { return model->statusText() == c.statusText; }));
        EXPECT_EQ(text("statusText"), QString::fromUtf8(c.statusText));
        EXPECT_EQ(iconName(), QStringLiteral("arrow.triangle.2.circlepath"));
        EXPECT_EQ(shown("progress"), c.bar);
        if (c.bar) {
            EXPECT_EQ(find<QProgressBar>("progress")->value(), c.value);
        }
        EXPECT_TRUE(enabled("syncNowButton"));
        bed->engine.release();
        finishSyncs();
        EXPECT_FALSE(shown("progress"));
        fresh();
    }
}

TEST_F(MenuContentTest, ErrorStatusShowsItsTextAndTheWarningDrive) {
    start({.scriptEngine = [](testing::FakeSyncRunner& engine) {
        SyncReport report;
        report.outcome = SyncOutcome::completedWithErrors;
        report.issues = {{"a.txt", "The file could not be read."},
                         {"b.txt", "The file could not be read."}};
        engine.setScript("Documents", {.report = report});
    }});
    finishSyncs();
    EXPECT_EQ(text("statusText"), QStringLiteral("2 problems in the last sync. See History."));
    EXPECT_EQ(iconName(), QStringLiteral("externaldrive.badge.exclamationmark"));
    // No run ever completed without problems.
    EXPECT_FALSE(shown("lastSync"));
}

// "Last sync " names the newest run that completed without problems, relative to now.
TEST_F(MenuContentTest, LastSyncIsTheNewestCompletedRun) {
    struct Case {
        const char* name;
        bool chooseDrive;
        std::vector<SyncOutcome> outcomes;  // newest first, one hour apart, the newest 2 hours ago
        const char* line;                   // none: no line
    };
    const Case cases[] = {
        {"the newest completed",
         true,
         {SyncOutcome::completed, SyncOutcome::completed},
         "Last sync 2 hours ago"},
        {"newer runs with problems",
         true,
         {SyncOutcome::completedWithErrors, SyncOutcome::failed, SyncOutcome::cancelled,
          SyncOutcome::completed},
         "Last sync 5 hours ago"},
        {"no completed run",
         true,
         {SyncOutcome::completedWithErrors, SyncOutcome::interrupted},
         nullptr},
        {"no drive chosen", false, {SyncOutcome::completed}, "Last sync 2 hours ago"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<app::HistoryEntry> history = {};
        Timestamp finished = now - 2 * kHour;
        for (const SyncOutcome outcome : c.outcomes) {
            history.push_back({Uuid::random(), "Documents", finishedReport(outcome, finished)});
            finished -= kHour;
        }
        start({.chooseDrive = c.chooseDrive, .connectDrive = false, .history = history});
        bed->queue.runUntilIdle();
        EXPECT_EQ(shown("driveName"), c.chooseDrive);
        EXPECT_EQ(shown("lastSync"), c.line != nullptr);
        if (c.line != nullptr) {
            EXPECT_EQ(text("lastSync"), QString::fromUtf8(c.line));
        }
        fresh();
    }
}

TEST_F(MenuContentTest, LastSyncIsReadAgainWhenThePanelIsShown) {
    start({.connectDrive = false,
           .history = {{Uuid::random(), "Documents",
                        finishedReport(SyncOutcome::completed, now - 5 * kMinute)}}});
    bed->queue.runUntilIdle();
    EXPECT_EQ(text("lastSync"), QStringLiteral("Last sync 5 minutes ago"));
    now += kHour;
    panel->show();
    EXPECT_EQ(text("lastSync"), QStringLiteral("Last sync 1 hour ago"));
}

TEST_F(MenuContentTest, SyncNowAsksForAManualSync) {
    start({});
    finishSyncs();
    ASSERT_EQ(bed->engine.runCount(), 1u);  // the start-up's
    bed->notifier.notifications.clear();
    click("syncNowButton");
    finishSyncs();
    EXPECT_EQ(bed->engine.runCount(), 2u);
    // A manual sync announces its completion; one for a changed source would not.
    EXPECT_EQ(bed->notifier.notifications.size(), 1u);
}

// A held pair shows its figures in the status line and offers Review and Sync Anyway, which
// syncs that pair once without the guard.
TEST_F(MenuContentTest, AHeldPairOffersReviewAndSyncAnyway) {
    start({.scriptEngine = [](testing::FakeSyncRunner& engine) {
        SyncReport held(1000);
        held.outcome = SyncOutcome::failed;
        held.held = MassChange{1300, 1310, false};
        held.issues = {{"", "Held."}};
        engine.setScript("Documents", {.report = held});
    }});
    finishSyncs();
    panel->show();
    EXPECT_EQ(text("statusText"),
              QStringLiteral("Held: Documents: 1,300 of 1,310 backed-up files would be archived "
                             "or overwritten. Review it or choose Sync Anyway."));
    EXPECT_TRUE(shown("reviewHeldButton"));
    EXPECT_TRUE(shown("syncAnywayButton"));
    EXPECT_EQ(find<QPushButton>("syncAnywayButton")->text(),
              QStringLiteral("Sync Documents Anyway"));

    click("reviewHeldButton");
    EXPECT_EQ(calls, (std::vector<std::string>{"openWindow preview", "activate"}));

    bed->engine.setScript("Documents", {});
    click("syncAnywayButton");
    finishSyncs();
    ASSERT_EQ(bed->engine.runJobs().size(), 2u);
    EXPECT_FALSE(bed->engine.runJobs().back().massChangeGuard.has_value());
    EXPECT_FALSE(shown("syncAnywayButton"));
    EXPECT_EQ(text("statusText"), QStringLiteral("Up to date"));
}

TEST_F(MenuContentTest, PauseAndResumeFollowTheModelWhileOpen) {
    start({});
    finishSyncs();
    panel->show();
    click("pauseButton");
    EXPECT_TRUE(model->isPaused());
    EXPECT_EQ(find<QPushButton>("pauseButton")->text(), QStringLiteral("Resume Syncing"));
    EXPECT_EQ(text("statusText"), QStringLiteral("Paused"));
    EXPECT_FALSE(enabled("syncNowButton"));
    EXPECT_TRUE(enabled("previewButton"));

    click("pauseButton");
    finishSyncs();
    EXPECT_FALSE(model->isPaused());
    EXPECT_EQ(find<QPushButton>("pauseButton")->text(), QStringLiteral("Pause Syncing"));
    EXPECT_EQ(text("statusText"), QStringLiteral("Up to date"));
    EXPECT_TRUE(enabled("syncNowButton"));

    // The drive goes away while the panel is open.
    bed->disconnectDrive();
    model->handleUnmount(bed->driveRoot());
    bed->queue.runUntilIdle();
    EXPECT_EQ(text("statusText"), QStringLiteral("Backup drive not connected"));
    EXPECT_FALSE(enabled("syncNowButton"));
    EXPECT_FALSE(enabled("previewButton"));
    EXPECT_TRUE(enabled("historyButton"));
    // Without the drive the Restore window says which drive to connect.
    EXPECT_TRUE(enabled("restoreFilesButton"));
}

TEST_F(MenuContentTest, WindowCommandsOpenThenActivate) {
    start({});
    finishSyncs();
    click("previewButton");
    click("historyButton");
    click("restoreFilesButton");
    click("settingsButton");
    click("quitButton");
    EXPECT_EQ(calls, (std::vector<std::string>{"openWindow preview", "activate",
                                               "openWindow history", "activate",
                                               "openWindow restore", "activate", "activate",
                                               "openSettings", "terminate"}));
}

// "Settings…" brings the settings window to the front one turn of the event loop after opening
// it, even when another window of the application was in front.
TEST_F(MenuContentTest, SettingsWindowIsBroughtToTheFront) {
    start({});
    QWidget settings;
    settings.setObjectName(QStringLiteral("Harborline_Settings"));
    QWidget other;
    other.setObjectName(QStringLiteral("history"));
    settings.show();
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    click("settingsButton");
    EXPECT_TRUE(QTest::qWaitForWindowActive(&settings));
}

// A picture of the panel in a realistic state, for people to look at: a sync under way, with an
// earlier successful one.
TEST_F(MenuContentTest, SavesAPictureOfThePanelOnTheFirstRun) {
    start({.chooseDrive = false, .connectDrive = false});
    finishSyncs();
    panel->show();
    const QImage image = panel->grab().toImage();
    const QString folder = QStringLiteral(HARBORLINE_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(image.save(folder + QStringLiteral("/panel-first-run.png")));
}

TEST_F(MenuContentTest, SavesAPictureOfThePanel) {
    start({.history = {{Uuid::random(), "Documents",
                        finishedReport(SyncOutcome::completed, now - 2 * kHour)}},
           .scriptEngine = [](testing::FakeSyncRunner& engine) {
               engine.setScript("Documents", {.progress = {{25, 340, "Reports/2025/q3.pdf"}}});
               engine.hold();
           }});
    waitUntilARunWaits();
    ASSERT_TRUE(bed->runUntil([&] { return model->status().progress().has_value(); }));
    panel->show();
    const QImage image = panel->grab().toImage();
    EXPECT_EQ(image.width(), MenuContent::kWidth * static_cast<int>(image.devicePixelRatio()));
    const QString folder = QStringLiteral(HARBORLINE_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(image.save(folder + QStringLiteral("/panel.png")));
    bed->engine.release();
    finishSyncs();
}

}  // namespace
}  // namespace harborline::ui
