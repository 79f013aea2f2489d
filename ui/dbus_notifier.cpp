#include "ui/dbus_notifier.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>
#include <algorithm>

namespace harborline::ui {
namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr char kApplicationName[] = "Harborline";

// The key of the action at `index` in the Notify call; ActionInvoked answers with it.
QString actionKey(std::size_t index) { return QStringLiteral("action-%1").arg(index); }

}  // namespace

void NotificationSignals::actionInvoked(uint id, const QString& actionKey) {
    m_notifier.runAction(id, actionKey);
}

void NotificationSignals::notificationClosed(uint id, uint /*reason*/) { m_notifier.forget(id); }

DBusNotifier::DBusNotifier(QDBusConnection connection, std::ostream& log)
    : m_connection(std::move(connection)), m_log(log), m_signals(*this) {
    if (m_connection.isConnected()) {
        // From whichever process owns the server's name, now or later.
        m_connection.connect(kService, kPath, kInterface, "ActionInvoked", &m_signals,
                             SLOT(actionInvoked(uint, QString)));
        m_connection.connect(kService, kPath, kInterface, "NotificationClosed", &m_signals,
                             SLOT(notificationClosed(uint, uint)));
    }
}

DBusNotifier::~DBusNotifier() {
    if (m_connection.isConnected()) {
        m_connection.disconnect(kService, kPath, kInterface, "ActionInvoked", &m_signals,
                                SLOT(actionInvoked(uint, QString)));
        m_connection.disconnect(kService, kPath, kInterface, "NotificationClosed", &m_signals,
                                SLOT(notificationClosed(uint, uint)));
    }
}

void DBusNotifier::requestPermission() {
    // The notification server decides what it shows; there is nothing to ask for.
}

void DBusNotifier::post(const std::string& title, const std::string& body) {
    postNotification({title, body, {}});
}

void DBusNotifier::postNotification(const app::Notification& notification) {
    if (!m_connection.isConnected()) {
        const QDBusError error = m_connection.lastError();
        reportFailure(error.isValid() ? error.message()
                                      : QStringLiteral("there is no session bus"));
        return;
    }
    // Actions only where the server shows them: a server without them would show nothing of
    // them, or their keys as text. Every notification asks, so that they reach the server in
    // the order they were posted.
    QDBusMessage query =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetCapabilities");
    auto* watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(query), &m_calls);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &m_calls,
                     [this, notification](QDBusPendingCallWatcher* finished) {
                         const QDBusPendingReply<QStringList> reply = *finished;
                         send(notification, !notification.actions.empty() && !reply.isError() &&
                                                reply.value().contains("actions"));
                         finished->deleteLater();
                     });
}

void DBusNotifier::send(const app::Notification& notification, bool withActions) {
    QStringList actions;
    if (withActions) {
        for (std::size_t i = 0; i < notification.actions.size(); ++i) {
            actions << actionKey(i) << QString::fromStdString(notification.actions[i].label);
        }
    }
    const QVariantMap hints{{"desktop-entry", QString::fromLatin1(kDesktopEntry)}};
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
    call << QString::fromLatin1(kApplicationName)       // app_name
         << 0U                                          // replaces_id: always a new notification
         << QString::fromLatin1(kIconName)              // app_icon
         << QString::fromStdString(notification.title)  // summary
         << QString::fromStdString(notification.body)   // body
         << actions                                     // actions: key, label, key, label...
         << hints                                       // hints
         << -1;                                         // expire_timeout: the server's choice
    auto* watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(call), &m_calls);
    std::vector<app::NotificationAction> kept =
        withActions ? notification.actions : std::vector<app::NotificationAction>{};
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &m_calls,
                     [this, kept = std::move(kept)](QDBusPendingCallWatcher* finished) {
                         const QDBusPendingReply<uint> reply = *finished;
                         if (reply.isError()) {
                             reportFailure(reply.error().message());
                         } else if (!kept.empty()) {
                             m_shown.push_back({reply.value(), kept});
                             if (m_shown.size() > kRememberedNotifications) m_shown.pop_front();
                         }
                         finished->deleteLater();
                     });
}

void DBusNotifier::runAction(uint id, const QString& key) {
    const auto shown = std::find_if(m_shown.begin(), m_shown.end(),
                                    [id](const Shown& entry) { return entry.id == id; });
    if (shown == m_shown.end()) return;  // another application's, or one long forgotten
    for (std::size_t i = 0; i < shown->actions.size(); ++i) {
        if (actionKey(i) == key) {
            // Copied first: the action may post a notification, which changes the list.
            const std::function<void()> perform = shown->actions[i].perform;
            if (perform) perform();
            return;
        }
    }
}

void DBusNotifier::forget(uint id) {
    std::erase_if(m_shown, [id](const Shown& entry) { return entry.id == id; });
}

void DBusNotifier::reportFailure(const QString& reason) {
    if (m_failureReported) return;
    m_failureReported = true;
    m_log << "Harborline: notifications are not shown: " << reason.toStdString() << std::endl;
}

}  // namespace harborline::ui
