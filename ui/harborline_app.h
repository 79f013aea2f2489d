// `HarborlineApp`: the desktop application. It builds the one `AppModel` of the process on this
// machine's services (Linux files and volumes, bookmarks, the Qt main queue, notifications on the
// session bus, the XDG autostart entry, Qt dialogs, the sync engine), schedules the model's
// start-up on the main queue right after, and puts Harborline on the desktop: the tray icon with
// its panel, and the history, preview and settings windows the panel opens. It has no main
// window; the panel's "Quit Harborline" ends the process. A session without a tray at the start
// may get one later (the panel's tray host starting after Harborline at login): the application
// waits for it and moves to it when it comes.
//
// Ownership and threads: owns every service, the model, the tray and the windows for the life of
// the process. Construct after the QApplication, on the main thread.
#pragma once

#include <QObject>
#include <memory>

#include "app/app_model.h"
#include "app/engine_sync_runner.h"
#include "app/sleep_inhibitor.h"
#include "platform/bookmarks.h"
#include "platform/file_system.h"
#include "platform/folder_tree_watch.h"
#include "platform/volumes.h"
#include "ui/qt_main_queue.h"
#include "ui/status_tray.h"
#include "ui/window_manager.h"

namespace harborline::ui {

class TrayWatch;

class HarborlineApp final : public QObject, private app::WindowOpener {
    Q_OBJECT
  public:
    // How this Harborline was started: by the user, or by the session at login through the
    // autostart entry. Without a tray, a start by the user opens the panel as a window, since it is
    // the only way in; a start at login shows nothing by itself and waits for the tray.
    enum class Launch { byUser, atLogin };

    explicit HarborlineApp(Launch launch = Launch::byUser);
    ~HarborlineApp() override;
    HarborlineApp(const HarborlineApp&) = delete;
    HarborlineApp& operator=(const HarborlineApp&) = delete;

    app::AppModel& model() { return *m_model; }
    StatusTray& tray() { return *m_tray; }
    WindowManager& windows() { return m_windows; }
    // What waits for a tray while there is none; null once one is there.
    TrayWatch* trayWatch() const { return m_trayWatch; }

    // Brings the panel forward: another launch asked for it.
    void showPanel();

  private:
    MenuContext menuContext();
    // A notification's action asks for a window: shown and brought to the front.
    void openWindow(const std::string& identifier) override;

    // Declared in the order they are built; the model goes before the services it uses.
    std::unique_ptr<platform::FileSystem> m_fileSystem;
    std::unique_ptr<platform::Volumes> m_volumes;
    std::unique_ptr<platform::FolderWatching> m_folderWatching;
    std::unique_ptr<platform::Bookmarks> m_bookmarks;
    QtMainQueue m_queue;
    std::unique_ptr<app::Notifier> m_notifier;
    std::unique_ptr<app::LoginItems> m_loginItems;
    std::unique_ptr<app::Dialogs> m_dialogs;
    std::unique_ptr<app::EngineSyncRunner> m_engine;
    std::unique_ptr<app::SleepInhibitor> m_sleepInhibitor;
    std::shared_ptr<app::AppModel> m_model;
    WindowManager m_windows;
    std::unique_ptr<StatusTray> m_tray;
    TrayWatch* m_trayWatch = nullptr;
};

}  // namespace harborline::ui
