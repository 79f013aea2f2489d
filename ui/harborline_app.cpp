#include "ui/harborline_app.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QSystemTrayIcon>

#include "app/app_folders.h"
#include "app/weak_guard.h"
#include "app/xdg_autostart.h"
#include "engine/volume_identity.h"
#include "platform/process_memory.h"
#include "ui/dbus_notifier.h"
#include "ui/logind_inhibitor.h"
#include "ui/qt_dialogs.h"
#include "ui/tray_watch.h"

namespace harborline::ui {
namespace {

// The login item names the program that runs now; without a path of its own (never on Linux,
// which always knows it) the entry names the program by its name, for the session to find.
std::string executablePath() {
    const Result<std::string> path = app::runningExecutablePath();
    return path ? *path : std::string("harborline");
}

// The folders the folder chooser offers as drives: every mounted volume that is not part of this
// computer (external disks, card readers, disk images, network shares).
std::vector<std::string> drivePlaces(platform::Volumes& volumes) {
    std::vector<std::string> places;
    for (const std::string& root : volumes.mountedVolumes()) {
        const Result<platform::VolumeInfo> info = volumes.volumeInfo(root);
        if (info && info->isInternal == false) places.push_back(root);
    }
    return places;
}

}  // namespace

HarborlineApp::HarborlineApp(Launch launch)
    : m_fileSystem(platform::makeLinuxFileSystem()),
      m_volumes(platform::makeLinuxVolumes({.gvfsFolder = app::gvfsFolderFromEnvironment()})),
      m_folderWatching(platform::makeLinuxFolderWatching()),
      m_bookmarks(platform::makeBookmarks(*m_volumes,
                                          [](const platform::VolumeInfo& volume) {
                                              return VolumeIdentity::identity(volume.uuid,
                                                                              volume.remountURL);
                                          })),
      m_notifier(std::make_unique<DBusNotifier>(QDBusConnection::sessionBus())),
      m_loginItems(std::make_unique<app::XdgAutostart>(
          *m_fileSystem, app::autostartFolderFromEnvironment(), executablePath())),
      m_dialogs(std::make_unique<QtDialogs>(nullptr, QDir::homePath(),
                                            [this] { return drivePlaces(*m_volumes); })),
      m_engine(std::make_unique<app::EngineSyncRunner>(*m_fileSystem)),
      m_sleepInhibitor(std::make_unique<LogindInhibitor>(QDBusConnection::systemBus())),
      m_model(app::AppModel::create({
          .queue = m_queue,
          .fileSystem = *m_fileSystem,
          .volumes = *m_volumes,
          .folderWatching = *m_folderWatching,
          .bookmarks = *m_bookmarks,
          .notifier = *m_notifier,
          .loginItems = *m_loginItems,
          .dialogs = *m_dialogs,
          .engine = *m_engine,
          .settingsFolder = app::settingsFolderFromEnvironment(),
          .historyFolder = app::historyFolderFromEnvironment(),
          .windows = this,
          .sleepInhibitor = m_sleepInhibitor.get(),
          .returnFreedMemory = platform::returnFreedMemory,
      })) {
    // The model starts once, from the main queue, right after it is built; the tray shows the
    // status the fresh model holds meanwhile.
    m_queue.post(app::weakly(m_model, [](app::AppModel& model) { model.start(); }));

    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/harborline.svg")));
    defineApplicationWindows(m_windows, *m_model);
    m_tray = std::make_unique<StatusTray>(*m_model, menuContext(),
                                          QSystemTrayIcon::isSystemTrayAvailable());
    if (!m_tray->hasTray()) {
        m_trayWatch = new TrayWatch(
            QDBusConnection::sessionBus(), [] { return QSystemTrayIcon::isSystemTrayAvailable(); },
            TrayWatch::kPollInterval, this);
        connect(m_trayWatch, &TrayWatch::trayAppeared, this, [this] {
            m_tray->trayAppeared();
            m_trayWatch->deleteLater();
            m_trayWatch = nullptr;
        });
        if (launch == Launch::byUser) {
            // Without a tray the panel is the only way in: it opens as a window when the user
            // starts Harborline, and again at each start (see SingleInstance).
            m_tray->showPanel();
        }
    }
}

HarborlineApp::~HarborlineApp() = default;

void HarborlineApp::showPanel() { m_tray->showPanel(); }

void HarborlineApp::openWindow(const std::string& identifier) {
    m_windows.open(QString::fromStdString(identifier));
    if (m_tray->hasTray()) {
        m_tray->hidePanel();
    }
    m_windows.activate();
}

MenuContext HarborlineApp::menuContext() {
    MenuContext context;
    context.openWindow = [this](const QString& identifier) { m_windows.open(identifier); };
    context.openSettings = [this] {
        m_windows.open(QString::fromLatin1(WindowManager::kSettings));
    };
    context.activate = [this] {
        // The popup panel would stand in front of the window the user asked for.
        if (m_tray->hasTray()) {
            m_tray->hidePanel();
        }
        m_windows.activate();
    };
    context.terminate = [] { QCoreApplication::quit(); };
    return context;
}

}  // namespace harborline::ui
