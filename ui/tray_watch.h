// `TrayWatch` waits for a system tray to appear in a session that had none when Harborline
// started (started at login before the panel's tray host, say), and says so once.
//
// A tray shows up as a StatusNotifierItem host (the service org.kde.StatusNotifierWatcher
// appearing on the session bus, which wakes the watch at once) or as an XEmbed tray manager (the
// selection _NET_SYSTEM_TRAY_S<n> taken). Qt tells an application of neither, short of its private
// X11 interface, so the watch asks `isTrayAvailable` (QSystemTrayIcon's answer in the application:
// one look at the selection's owner) every `pollInterval` as well. Once the answer is yes,
// `trayAppeared` is emitted and the watch stops.
//
// Threads: the main thread only.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

class QDBusServiceWatcher;

namespace harborline::ui {

class TrayWatch final : public QObject {
    Q_OBJECT
  public:
    static constexpr std::chrono::milliseconds kPollInterval{1000};
    // How long after the StatusNotifierItem watcher appears its host is looked for.
    static constexpr std::chrono::milliseconds kHostDelay{200};

    TrayWatch(QDBusConnection sessionBus, std::function<bool()> isTrayAvailable,
              std::chrono::milliseconds pollInterval = kPollInterval, QObject* parent = nullptr);

    // Whether the tray appeared (and the watch stopped).
    bool appeared() const { return m_appeared; }

  signals:
    // Once, when the tray is there.
    void trayAppeared();

  private slots:
    void check();

  private:
    std::function<bool()> m_isTrayAvailable;
    QTimer m_poll;
    QDBusServiceWatcher* m_serviceWatcher = nullptr;
    bool m_appeared = false;
};

}  // namespace harborline::ui
