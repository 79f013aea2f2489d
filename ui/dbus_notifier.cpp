#include "ui/dbus_notifier.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QVariantMap>

namespace harborline::ui {
namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr char kApplicationName[] = "Harborline";

}  // namespace

DBusNotifier::DBusNotifier(QDBusConnection connection, std::ostream& log)
    : m_connection(std::move(connection)), m_log(log) {}

void DBusNotifier::requestPermission() {
    // The notification server decides what it shows; there is nothing to ask for.
}

void DBusNotifier::post(const std::string& title, const std::string& body) {
    if (!m_connection.isConnected()) {
        const QDBusError error = m_connection.lastError();
        reportFailure(error.isValid() ? error.message()
                                      : QStringLiteral("there is no session bus"));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
    call << QString::fromLatin1(kApplicationName)  // app_name
         << 0U                                     // replaces_id: always a new notification
         << QString()                              // app_icon
         << QString::fromStdString(title)          // summary
         << QString::fromStdString(body)           // body
         << QStringList()                          // actions
         << QVariantMap()                          // hints
         << -1;                                    // expire_timeout: the server's choice
    auto* watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(call), &m_calls);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &m_calls,
                     [this](QDBusPendingCallWatcher* finished) {
                         if (finished->isError()) reportFailure(finished->error().message());
                         finished->deleteLater();
                     });
}

void DBusNotifier::reportFailure(const QString& reason) {
    if (m_failureReported) return;
    m_failureReported = true;
    m_log << "Harborline: notifications are not shown: " << reason.toStdString() << std::endl;
}

}  // namespace harborline::ui
