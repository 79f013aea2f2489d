// The application as a whole on this machine's real services, with its settings and history in a
// temporary home. The test platform has no tray, so the panel opens as a window at the start.
#include "ui/harborline_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

#include "ui/history_view.h"
#include "ui/preview_view.h"
#include "ui/settings_view.h"

namespace harborline::ui {
namespace {

// Sets an environment variable for the life of the object, then puts the old value back.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const QByteArray& value)
        : m_name(name),
          m_old(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt) {
        qputenv(name, value);
    }
    ~ScopedVariable() {
        if (m_old) {
            qputenv(m_name, *m_old);
        } else {
            qunsetenv(m_name);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    const char* m_name;
    std::optional<QByteArray> m_old;
};

// How many views of type View, named `name`, the window holds. (The views are plain widgets
// without meta-objects of their own, so they are told apart by name and type.)
template <typename View>
int viewsIn(const QWidget* window, const char* name) {
    int count = 0;
    for (QWidget* child : window->findChildren<QWidget*>(QString::fromLatin1(name))) {
        count += dynamic_cast<View*>(child) != nullptr ? 1 : 0;
    }
    return count;
}

class HarborlineAppTest : public ::testing::Test {
  protected:
    QTemporaryDir home;
    // The user's folders of settings, history and autostart entries, inside the temporary home.
    ScopedVariable config{"XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit()};
    ScopedVariable data{"XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit()};

    void click(HarborlineApp& app, const char* button) {
        auto* target = app.tray().content()->findChild<QPushButton*>(QString::fromLatin1(button));
        ASSERT_NE(target, nullptr) << button;
        QTest::mouseClick(target, Qt::LeftButton);
    }
};

TEST_F(HarborlineAppTest, StartsTheModelAndShowsThePanelWithoutATray) {
    HarborlineApp app;
    EXPECT_FALSE(app.tray().hasTray());
    EXPECT_TRUE(app.tray().panel()->isVisible());
    EXPECT_EQ(app.tray().panel()->windowType(), Qt::Window);
    // The start-up runs from the main queue, after construction.
    QTest::qWait(50);
    EXPECT_EQ(app.model().statusText(), "Not set up yet");
    EXPECT_FALSE(app.model().settings().drive.has_value());
}

TEST_F(HarborlineAppTest, AtLoginWithoutATrayNothingShowsUntilAskedAndATrayIsAwaited) {
    HarborlineApp app(HarborlineApp::Launch::atLogin);
    QTest::qWait(50);
    EXPECT_FALSE(app.tray().hasTray());
    for (const QWidget* window : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(window->isVisible()) << window->objectName().toStdString();
    }
    EXPECT_NE(app.trayWatch(), nullptr);
    // Started again by the user: the panel comes forward as a window.
    app.showPanel();
    EXPECT_TRUE(app.tray().panel()->isVisible());
    EXPECT_EQ(app.tray().panel()->windowType(), Qt::Window);
}

TEST_F(HarborlineAppTest, PanelOpensEachWindowOnceWithItsView) {
    HarborlineApp app;
    QTest::qWait(50);

    click(app, "historyButton");
    QWidget* history = app.windows().window(QStringLiteral("history"));
    ASSERT_NE(history, nullptr);
    EXPECT_TRUE(history->isVisible());
    EXPECT_EQ(history->windowTitle(), QStringLiteral("Sync History"));
    EXPECT_EQ(history->size(), QSize(640, 420));
    EXPECT_EQ(viewsIn<HistoryView>(history, "historyView"), 1);
    click(app, "historyButton");
    EXPECT_EQ(app.windows().window(QStringLiteral("history")), history);
    EXPECT_EQ(viewsIn<HistoryView>(history, "historyView"), 1);

    click(app, "settingsButton");
    QWidget* settings = app.windows().window(QStringLiteral("settings"));
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->objectName().contains(QStringLiteral("Settings")));
    EXPECT_EQ(settings->size(), QSize(560, 400));
    EXPECT_EQ(viewsIn<SettingsView>(settings, "settingsView"), 1);
    // Brought to the front one turn later, over the history window.
    EXPECT_TRUE(QTest::qWaitForWindowActive(settings));
    history->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(history));
    click(app, "settingsButton");
    EXPECT_TRUE(QTest::qWaitForWindowActive(settings));
    EXPECT_EQ(app.windows().window(QStringLiteral("settings")), settings);

    // Without the drive, "Preview Changes…" is disabled; the window itself is defined.
    auto* preview = app.tray().content()->findChild<QPushButton*>(QStringLiteral("previewButton"));
    ASSERT_NE(preview, nullptr);
    EXPECT_FALSE(preview->isEnabled());
    QWidget* previewWindow = app.windows().open(QStringLiteral("preview"));
    ASSERT_NE(previewWindow, nullptr);
    EXPECT_EQ(previewWindow->windowTitle(), QStringLiteral("Preview"));
    EXPECT_EQ(previewWindow->size(), QSize(640, 480));
    EXPECT_EQ(viewsIn<PreviewView>(previewWindow, "previewView"), 1);

    // Without a tray the panel is a window of its own and stays open.
    EXPECT_TRUE(app.tray().panel()->isVisible());
}

}  // namespace
}  // namespace harborline::ui
