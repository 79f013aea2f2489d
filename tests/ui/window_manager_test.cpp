/*
 * Checks that a window manager builds a window when it is first opened, hands back that same
 * window afterwards and takes its windows down with itself. The fixture registers two windows
 * under string identifiers, and the tests open, close and look them up. Content factories and
 * object names serve as probes: one factory counts its calls, and top-level widgets are counted by
 * name across the whole application. The last test runs the application's real definitions against
 * a model from the testbed.
 */
#include "ui/window_manager.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <utility>

#include "tests/support/model_testbed.h"

namespace harborline::ui {
namespace {

// Goes through every top-level widget of the process, hidden ones included, so a closed window
// that still exists counts too.
int topLevelCount(const QString& objectName) {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        count += widget->objectName() == objectName ? 1 : 0;
    }
    return count;
}

class WindowManagerTest : public ::testing::Test {
  protected:
    // Defining builds no window yet: the factories wait for the first open. The "history" factory
    // captures the fixture to count its calls in `made`.
    WindowManagerTest() {
        windows.define(QStringLiteral("history"),
                       {QStringLiteral("Sync History"), QStringLiteral("history"), QSize(640, 420),
                        false, [this] {
                            ++made;
                            auto* content = new QLabel(QStringLiteral("entries"));
                            content->setObjectName(QStringLiteral("historyContent"));
                            return content;
                        }});
        // The `true` asks for a fixed size: minimum and maximum both become 560 x 400, while
        // "history" passes false and can be resized.
        windows.define(
            QStringLiteral("settings"),
            {QStringLiteral("Harborline Settings"), QStringLiteral("Harborline_Settings"),
             QSize(560, 400), true, [] { return new QLabel(QStringLiteral("settings")); }});
    }

    WindowManager windows;
    int made = 0;
};

TEST_F(WindowManagerTest, OpeningTwiceLeavesOneWindow) {
    QWidget* first = windows.open(QStringLiteral("history"));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    QWidget* second = windows.open(QStringLiteral("history"));
    EXPECT_EQ(first, second);
    EXPECT_EQ(made, 1);
    // Equal pointers alone would not reveal a stray second window, so the count by object name has
    // to be 1 as well.
    EXPECT_EQ(topLevelCount(QStringLiteral("history")), 1);
}

TEST_F(WindowManagerTest, ClosedWindowComesBackAsItWas) {
    QWidget* window = windows.open(QStringLiteral("history"));
    ASSERT_NE(window, nullptr);
    // 700 x 500 differs from the defined 640 x 420, so a reopen that applied the default size
    // again would fail below.
    window->resize(700, 500);
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(windows.open(QStringLiteral("history")), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->size(), QSize(700, 500));
    EXPECT_EQ(made, 1);
}

TEST_F(WindowManagerTest, WindowHasItsTitleSizeAndContent) {
    QWidget* history = windows.open(QStringLiteral("history"));
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->windowTitle(), QStringLiteral("Sync History"));
    EXPECT_EQ(history->size(), QSize(640, 420));
    EXPECT_NE(history->findChild<QLabel*>(QStringLiteral("historyContent")), nullptr);
    EXPECT_EQ(windows.window(QStringLiteral("history")), history);

    QWidget* settings = windows.open(QStringLiteral("settings"));
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->size(), QSize(560, 400));
    EXPECT_EQ(settings->minimumSize(), QSize(560, 400));
    EXPECT_EQ(settings->maximumSize(), QSize(560, 400));
}

TEST_F(WindowManagerTest, UnknownIdentifierOpensNothing) {
    // Neither spelling is defined in this fixture. Looking up "history" also gives null, because a
    // lookup doesn't build what only `open` builds.
    EXPECT_EQ(windows.open(QStringLiteral("Preview")), nullptr);
    EXPECT_EQ(windows.window(QStringLiteral("preview")), nullptr);
    EXPECT_EQ(windows.window(QStringLiteral("history")), nullptr);  // defined, never opened
}

TEST(WindowManagerLifetimeTest, WindowsGoWithTheManager) {
    {
        // The inner scope destroys the manager before the second count. The object name is used by
        // no other test here, so leftovers elsewhere can't disturb the counts, and the 1 inside
        // the scope proves that the later 0 comes from destruction.
        WindowManager windows;
        windows.define(QStringLiteral("preview"), {QStringLiteral("Preview"),
                                                   QStringLiteral("previewOfLifetimeTest"),
                                                   QSize(640, 480),
                                                   false,
                                                   {}});
        windows.open(QStringLiteral("preview"));
        EXPECT_EQ(topLevelCount(QStringLiteral("previewOfLifetimeTest")), 1);
    }
    EXPECT_EQ(topLevelCount(QStringLiteral("previewOfLifetimeTest")), 0);
}

TEST(ApplicationWindowsTest, TitlesDoNotRepeatTheApplicationsName) {
    // The desktop shows a window's title followed by " — Harborline" (Qt adds the application's
    // display name to every title that does not end with it), so a title that names Harborline
    // itself reads "Harborline Settings — Harborline".
    testing::ModelTestbed bed;
    auto model = bed.makeModel();
    // Declared after the model, so it is destroyed first and its windows go while the model still
    // exists.
    WindowManager windows;
    defineApplicationWindows(windows, *model);
    const std::pair<const char*, const char*> expected[] = {
        {WindowManager::kHistory, "Sync History"},
        {WindowManager::kPreview, "Preview"},
        {WindowManager::kSettings, "Settings"},
    };
    for (const auto& [identifier, title] : expected) {
        QWidget* window = windows.open(QString::fromLatin1(identifier));
        ASSERT_NE(window, nullptr) << identifier;
        EXPECT_EQ(window->windowTitle().toStdString(), title) << identifier;
        EXPECT_FALSE(window->windowTitle().contains(QStringLiteral("Harborline"))) << identifier;
        // Closing only hides the window; the manager keeps it, which the lookup after the loop
        // relies on.
        window->close();
    }
    // The panel finds the settings window by its object name.
    EXPECT_TRUE(windows.window(QString::fromLatin1(WindowManager::kSettings))
                    ->objectName()
                    .contains(QStringLiteral("Settings")));
}

}  // namespace
}  // namespace harborline::ui
