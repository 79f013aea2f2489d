// User notifications on the Linux desktop: each one is a call of
// org.freedesktop.Notifications.Notify on the session bus, from the application "Harborline",
// with the title as its summary and the body as its text, the application's icon ("harborline",
// from the icon theme) and the hint "desktop-entry" naming the application's desktop entry, so
// that GNOME and KDE file it under Harborline and apply the user's choices for it. Its actions
// go along only where the server says it offers actions (GetCapabilities, asked before each
// notification: a server may be replaced while Harborline runs); the server's ActionInvoked
// signal then runs the chosen action. The server's own display time applies, and there is no
// permission to ask for.
//
// Notifications are a courtesy: when there is no session bus, no server or the server refuses,
// the notification is dropped without a word to the user, and the first such failure is written
// to the log so that a missing server can be told from a quiet one.
//
// Threads: the main thread. The calls do not wait for the server: its answers and signals arrive
// through the event loop of the thread that made the notifier, and actions run there.
#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <cstdint>
#include <deque>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "app/desktop_services.h"

namespace harborline::ui {

class DBusNotifier;

// Receives the notification server's signals for a `DBusNotifier` (QtDBus delivers signals to
// slots of a QObject only).
class NotificationSignals final : public QObject {
    Q_OBJECT
  public:
    explicit NotificationSignals(DBusNotifier& notifier) : m_notifier(notifier) {}

  public slots:
    void actionInvoked(uint id, const QString& actionKey);
    void notificationClosed(uint id, uint reason);

  private:
    DBusNotifier& m_notifier;
};

class DBusNotifier final : public app::Notifier {
  public:
    // The desktop entry and the icon the notifications name.
    static constexpr char kDesktopEntry[] = "org.harborline.Harborline";
    static constexpr char kIconName[] = "harborline";

    // Posts on `connection`: the session bus (QDBusConnection::sessionBus()) in the product.
    // Requires: `log` outlives the notifier.
    explicit DBusNotifier(QDBusConnection connection, std::ostream& log = std::cerr);
    ~DBusNotifier() override;
    DBusNotifier(const DBusNotifier&) = delete;
    DBusNotifier& operator=(const DBusNotifier&) = delete;

    void requestPermission() override;
    void post(const std::string& title, const std::string& body) override;
    void postNotification(const app::Notification& notification) override;

  private:
    friend class NotificationSignals;
    // Notifications shown with actions whose server has not said they closed, newest last; the
    // oldest are forgotten beyond this many.
    static constexpr std::size_t kRememberedNotifications = 32;
    struct Shown {
        uint id = 0;
        std::vector<app::NotificationAction> actions;
    };

    void send(const app::Notification& notification, bool withActions);
    void reportFailure(const QString& reason);
    void runAction(uint id, const QString& actionKey);
    void forget(uint id);

    QDBusConnection m_connection;
    std::ostream& m_log;
    bool m_failureReported = false;
    std::deque<Shown> m_shown;
    NotificationSignals m_signals;
    QObject m_calls;  // last: parent of the calls in flight, which end with the notifier
};

}  // namespace harborline::ui
