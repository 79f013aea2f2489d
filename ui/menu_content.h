// `MenuContent`: the panel that opens from the tray icon. It shows the state of the backup at a
// glance — the status icon and line, the backup drive's name, when the last sync finished, the
// progress of a running sync — and offers the application's eight commands. It keeps no state of
// its own: everything shown is read from the model, every command calls the model or one of the
// actions its surroundings hand in, and the panel redraws whenever the model announces a change
// of a field it shows (and each time it is shown, so that "Last sync 5 minutes ago" stays true).
//
// Threads: the main thread.
#pragma once

#include <QWidget>
#include <functional>

#include "app/app_model.h"
#include "engine/timestamp.h"

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;

namespace harborline::ui {

class ModelSignals;

// What the panel's commands need from the application around it.
struct MenuContext {
    // Opens the window with this identifier ("history", "preview"), or brings it forward.
    std::function<void(const QString& identifier)> openWindow;
    // Opens the settings window, or brings it forward.
    std::function<void()> openSettings;
    // Brings the application's windows in front of other applications' windows.
    std::function<void()> activate;
    // Ends the application.
    std::function<void()> terminate;
    // The current time, for the relative time of the last sync.
    std::function<Timestamp()> now = [] { return currentTimestamp(); };
};

class MenuContent final : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kWidth = 280;

    // Requires: the model outlives the panel.
    MenuContent(app::AppModel& model, MenuContext context, QWidget* parent = nullptr);

    // Reads the model again and redraws.
    void refresh();

  protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void syncNow();
    void togglePause();
    void openPreview();
    void openHistory();
    void openRestore();
    void openSettings();
    void quit();
    void takeSetupStep();

    app::AppModel& m_model;
    MenuContext m_context;
    ModelSignals* m_signals;
    QLabel* m_statusIcon;
    QLabel* m_statusText;
    QLabel* m_driveName;
    QLabel* m_lastSync;
    QLabel* m_setupHint;
    QPushButton* m_setupButton;
    QLabel* m_reminder;  // shown while backups are overdue
    QProgressBar* m_progress;
    QPushButton* m_reviewHeld;
    QPushButton* m_syncAnyway;
    QPushButton* m_syncNow;
    QPushButton* m_pause;
    QPushButton* m_preview;
    QPushButton* m_history;
    QPushButton* m_restore;
    QPushButton* m_settings;
    QPushButton* m_quit;
};

}  // namespace harborline::ui
