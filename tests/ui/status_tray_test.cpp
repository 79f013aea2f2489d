// The tray: its icon follows the model's status, the panel opens beside the icon (or at the
// pointer), and without a tray the panel is an ordinary window.
#include "ui/status_tray.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QSystemTrayIcon>
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/model_testbed.h"

namespace harborline::ui {
namespace {

using testing::ModelTestbed;

// Fills these callbacks with empty bodies, so that a test reaching one neither opens another
// window nor ends the test program.
MenuContext quietContext() {
    MenuContext context;
    context.openWindow = [](const QString&) {};
    context.openSettings = [] {};
    context.activate = [] {};
    context.terminate = [] {};
    return context;
}

// One issue together with completedWithErrors is what brings the model to its error status in
// IconFollowsTheStatus.
SyncReport reportWithProblems() {
    SyncReport report;
    report.outcome = SyncOutcome::completedWithErrors;
    report.issues = {{"a.txt", "The file could not be read."}};
    return report;
}

// The icon follows the status through a whole day of the application, and comes back to the
// check-mark drive after an error without a relaunch.
TEST(StatusTrayTest, IconFollowsTheStatus) {
    ModelTestbed bed;
    {
        // This model is made before any settings are stored, so it shows the state that is not set
        // up. The scope ends both objects before the configured pair is built, the tray first
        // because it is declared last.
        auto fresh = bed.makeModel();
        StatusTray tray(*fresh, quietContext(), true);
        EXPECT_STREQ(tray.iconName(), "externaldrive");  // before start-up
        EXPECT_FALSE(tray.trayIcon()->icon().isNull());
        EXPECT_EQ(tray.trayIcon()->toolTip(), QStringLiteral("Harborline: Not set up yet"));
    }

    // Stored before makeModel(), so that the second model finds a configured pair and reports an
    // absent drive instead of a missing setup.
    bed.storeSettings(bed.settingsWithPairs({"Documents"}));
    auto model = bed.makeModel();
    StatusTray tray(*model, quietContext(), true);
    bed.engine.setScript("Documents",
                         {.progress = {{25, 340, "a.txt"}}, .report = reportWithProblems()});
    // Holds the scripted run inside the engine so that the syncing state lasts long enough to be
    // checked. Without it the run could finish before the icon and tooltip are read.
    bed.engine.hold();
    model->start();
    bed.queue.runUntilIdle();
    EXPECT_STREQ(tray.iconName(), "externaldrive.badge.xmark");

    bed.connectDrive();
    model->handleMount(bed.driveRoot());
    ASSERT_TRUE(bed.runUntil([&] { return bed.engine.waitingCount() == 1; }));
    // A run waiting in the engine does not prove that its progress has reached the model, and the
    // tooltip below needs the 25 of 340, so this is a second wait.
    ASSERT_TRUE(bed.runUntil([&] { return model->status().progress().has_value(); }));
    EXPECT_STREQ(tray.iconName(), "arrow.triangle.2.circlepath");
    EXPECT_EQ(tray.trayIcon()->toolTip(),
              QStringLiteral("Harborline: Syncing Documents: 25 of 340"));

    // Lets the held run end with its scripted report, which carries the problem.
    bed.engine.release();
    ASSERT_TRUE(bed.runUntil([&] { return !model->hasSyncTask(); }));
    EXPECT_EQ(model->status().kind(), app::SyncStatus::Kind::error);
    EXPECT_STREQ(tray.iconName(), "externaldrive.badge.exclamationmark");

    // The next run goes well: back to the check-mark drive, no relaunch needed.
    bed.engine.setScript("Documents", {});
    model->requestSync(app::SyncReason::manual);
    ASSERT_TRUE(bed.runUntil([&] { return !model->hasSyncTask(); }));
    EXPECT_STREQ(tray.iconName(), "externaldrive.badge.checkmark");

    // Pausing shows at once, so no wait is needed before the icon is read.
    model->togglePause();
    EXPECT_STREQ(tray.iconName(), "pause.circle");
    model->togglePause();
    // Resuming may start a sync, so the icon is read only when no task is left.
    ASSERT_TRUE(bed.runUntil([&] { return !model->hasSyncTask(); }));
    EXPECT_STREQ(tray.iconName(), "externaldrive.badge.checkmark");
}

// Backups overdue: the tray asks for attention and the panel says so with the drive's name; a
// completed sync clears both.
TEST(StatusTrayTest, OverdueBackupsAskForAttention) {
    ModelTestbed bed;
    app::AppSettings settings = bed.settingsWithPairs({"Documents"});
    settings.remindAfterDays = 7;
    bed.storeSettings(settings);
    auto model = bed.makeModel();
    StatusTray tray(*model, quietContext(), true);
    model->start();
    bed.queue.runUntilIdle();
    EXPECT_STREQ(tray.iconName(), "externaldrive.badge.xmark");

    // Eight days are 192 hours, past the 168 hours of the seven-day limit set above. The queue's
    // clock is moved forward, so the test does not really wait.
    bed.queue.advance(std::chrono::hours(24 * 8));
    const QString text = QStringLiteral("No complete backup yet. Connect Backup to back up.");
    // The drive is still absent, but the overdue reminder takes precedence over the absent-drive
    // icon and borrows the one used for errors.
    EXPECT_STREQ(tray.iconName(), "externaldrive.badge.exclamationmark");
    EXPECT_EQ(tray.trayIcon()->toolTip(), QStringLiteral("Harborline: ") + text);
    tray.showPanel();
    auto* line = tray.findChild<QLabel*>(QStringLiteral("reminder"));
    if (line == nullptr) {
        // The panel need not be a child of the tray object, so the label is also looked for under
        // the top-level windows.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if ((line = top->findChild<QLabel*>(QStringLiteral("reminder"))) != nullptr) break;
        }
    }
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), text);
    // isHidden() tells whether the label itself was hidden, whereas isVisible() would also depend
    // on its parents being shown.
    EXPECT_FALSE(line->isHidden());

    SyncReport done;
    // Read after the clock was advanced, so the backup counts as fresh. A time from before the
    // advance would be eight days old and overdue again.
    done.finished = bed.wallNow();
    bed.engine.setScript("Documents", {.report = done});
    bed.connectDrive();
    model->handleMount(bed.driveRoot());
    // Having no task is also true before a run begins; the history entry shows that one has
    // finished.
    ASSERT_TRUE(bed.runUntil([&] { return !model->hasSyncTask() && !model->history().empty(); }));
    EXPECT_STREQ(tray.iconName(), "externaldrive.badge.checkmark");
    EXPECT_TRUE(line->isHidden());
}

TEST(StatusTrayTest, PanelIsAPopupWithATrayAndAWindowWithout) {
    ModelTestbed bed;
    auto model = bed.makeModel();
    {
        // The last argument says whether a tray is present, and the test sets it directly instead
        // of depending on the desktop it runs on.
        StatusTray tray(*model, quietContext(), true);
        EXPECT_TRUE(tray.hasTray());
        EXPECT_EQ(tray.panel()->windowType(), Qt::Popup);
        EXPECT_FALSE(tray.panel()->isVisible());
        tray.togglePanel();
        EXPECT_TRUE(tray.panel()->isVisible());
        EXPECT_TRUE(tray.content()->isVisible());
        tray.togglePanel();
        EXPECT_FALSE(tray.panel()->isVisible());
    }
    {
        // Without a tray there is no icon to open the panel from, so it becomes a titled window.
        StatusTray tray(*model, quietContext(), false);
        EXPECT_FALSE(tray.hasTray());
        EXPECT_EQ(tray.panel()->windowType(), Qt::Window);
        EXPECT_EQ(tray.panel()->windowTitle(), QStringLiteral("Harborline"));
        tray.showPanel();
        EXPECT_TRUE(tray.panel()->isVisible());
        EXPECT_EQ(tray.content()->width(), MenuContent::kWidth);
    }
}

TEST(StatusTrayTest, ATrayThatAppearsLaterTakesThePanel) {
    ModelTestbed bed;
    auto model = bed.makeModel();
    StatusTray tray(*model, quietContext(), false);
    tray.showPanel();
    ASSERT_TRUE(tray.panel()->isVisible());

    // The open window is hidden as it turns into a popup, and the next toggle shows it again.
    tray.trayAppeared();
    EXPECT_TRUE(tray.hasTray());
    EXPECT_EQ(tray.panel()->windowType(), Qt::Popup);
    EXPECT_FALSE(tray.panel()->isVisible());
    tray.togglePanel();
    EXPECT_TRUE(tray.panel()->isVisible());
    EXPECT_EQ(tray.content()->width(), MenuContent::kWidth);
    tray.trayAppeared();  // a second time changes nothing
    EXPECT_TRUE(tray.panel()->isVisible());
    EXPECT_EQ(tray.panel()->windowType(), Qt::Popup);
}

TEST(StatusTrayTest, WaylandGetsThePanelAsAWindowEvenWithATray) {
    // Wayland places no parentless popup at a position of the screen; the other platforms do.
    const struct {
        const char* platform;
        bool popup;
    } cases[] = {{"xcb", true},
                 {"offscreen", true},
                 {"wayland", false},
                 {"wayland-egl", false},
                 {"wayland-xcomposite-egl", false}};
    for (const auto& c : cases) {
        // The decision takes the platform name as an argument, so Wayland is covered without
        // running on it. The variants with a suffix show that comparing with "wayland" alone is
        // not enough.
        EXPECT_EQ(StatusTray::allowsPopupAtPosition(QString::fromLatin1(c.platform)), c.popup)
            << c.platform;
    }
    ModelTestbed bed;
    auto model = bed.makeModel();
    StatusTray tray(*model, quietContext(), true);
    // Unlike the table, this depends on the platform the test program itself runs on.
    EXPECT_TRUE(tray.panelIsPopup()) << "the offscreen platform is not Wayland";
}

TEST(StatusTrayTest, PanelPositionBesideTheIconOrAtThePointer) {
    const QRect screen(0, 0, 1920, 1080);
    const QSize panel(282, 300);
    struct Case {
        const char* name;
        QRect icon;
        QPoint cursor;
        QPoint position;
    };
    // Worked example for the first row: QRect counts its last pixel, so an icon at x 1000 and 24
    // wide has its centre at 1011. Half the panel's 282 is 141, giving x 870, and a gap of 4 below
    // the icon gives y 28. In the top-right corner the centre is 1907 and x would be 1766, but the
    // panel would then end at 2048, so x is pulled back to 1638. In the bottom-left corner x would
    // be -130 and becomes 0.
    const Case cases[] = {
        {"icon in a top panel: centred below it", QRect(1000, 0, 24, 24), QPoint(5, 5),
         QPoint(1011 - 141, 24 + 4)},
        {"icon in a bottom panel: above it", QRect(1000, 1056, 24, 24), QPoint(5, 5),
         QPoint(1011 - 141, 1056 - 4 - 300)},
        {"icon in the top-right corner: kept on screen", QRect(1896, 0, 24, 24), QPoint(5, 5),
         QPoint(1920 - 282, 28)},
        {"icon in the bottom-left corner: kept on screen", QRect(0, 1056, 24, 24), QPoint(5, 5),
         QPoint(0, 752)},
        {"no geometry: at the pointer", QRect(), QPoint(700, 30), QPoint(700, 30)},
        {"no geometry, pointer in a corner: kept on screen", QRect(), QPoint(1910, 1070),
         QPoint(1920 - 282, 1080 - 300)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty icon rectangle makes the pointer the top-left corner of the panel, still kept
        // within the screen: (1910, 1070) becomes (1638, 780).
        EXPECT_EQ(StatusTray::panelPosition(c.icon, c.cursor, panel, screen), c.position);
    }
    // A second screen to the right of the first.
    EXPECT_EQ(StatusTray::panelPosition(QRect(3000, 0, 24, 24), QPoint(), panel,
                                        QRect(1920, 0, 1280, 1024)),
              QPoint(3011 - 141, 28));
}

// The tray's picture is dark with a light outline, so that it shows on any panel.
TEST(StatusTrayTest, TrayPictureHasADarkGlyphAndALightOutline) {
    for (const qreal ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        const QPixmap pixmap = trayIconPixmap("externaldrive.badge.checkmark", 22, ratio);
        ASSERT_FALSE(pixmap.isNull());
        // The size in logical pixels stays 22 at both ratios, while the image scanned below is 44
        // by 44 at ratio 2.
        EXPECT_EQ(pixmap.deviceIndependentSize(), QSizeF(22, 22));
        const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
        int dark = 0;
        int light = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Skips the background and soft edges. A fully transparent pixel is usually stored
                // as black and would otherwise count as dark.
                if (pixel.alpha() < 200) {
                    continue;
                }
                // Lightness from 80 to 200 counts as neither, so blended tones between glyph and
                // outline cannot satisfy either check.
                dark += pixel.lightness() < 80 ? 1 : 0;
                light += pixel.lightness() > 200 ? 1 : 0;
            }
        }
        EXPECT_GT(dark, 20);
        EXPECT_GT(light, 20);
    }
    // An unknown icon name gives a null pixmap, not an empty picture of the requested size.
    EXPECT_TRUE(trayIconPixmap("no.such.icon", 22).isNull());
}

}  // namespace
}  // namespace harborline::ui
