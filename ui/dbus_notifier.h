// User notifications on the Linux desktop: each one is a call of
// org.freedesktop.Notifications.Notify on the session bus, from the application "Harborline",
// with the title as its summary and the body as its text, and nothing else (no icon, no actions,
// no hints, the server's own display time). The desktop's notification server shows it and
// applies the user's choices, so there is no permission to ask for.
//
// Notifications are a courtesy: when there is no session bus, no server or the server refuses,
// the notification is dropped without a word to the user, and the first such failure is written
// to the log so that a missing server can be told from a quiet one.
//
// Threads: the main thread. The call does not wait for the server: its answer arrives through the
// event loop of the thread that made the notifier.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <iostream>
#include <ostream>
#include <string>

#include "app/desktop_services.h"

namespace harborline::ui {

class DBusNotifier final : public app::Notifier {
  public:
    // Posts on `connection`: the session bus (QDBusConnection::sessionBus()) in the product.
    // Requires: `log` outlives the notifier.
    explicit DBusNotifier(QDBusConnection connection, std::ostream& log = std::cerr);
    DBusNotifier(const DBusNotifier&) = delete;
    DBusNotifier& operator=(const DBusNotifier&) = delete;

    void requestPermission() override;
    void post(const std::string& title, const std::string& body) override;

  private:
    void reportFailure(const QString& reason);

    QDBusConnection m_connection;
    std::ostream& m_log;
    bool m_failureReported = false;
    QObject m_calls;  // last: parent of the calls in flight, which end with the notifier
};

}  // namespace harborline::ui
