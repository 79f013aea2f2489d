/*
 * Two triggers lead to the same check: a D-Bus registration, after a short delay, and a repeating
 * timer. Without a session bus the timer works alone. The first check comes from the event loop,
 * so a caller can connect to the signal after construction.
 */
#include "ui/tray_watch.h"

#include <QDBusServiceWatcher>
#include <utility>

namespace harborline::ui {

TrayWatch::TrayWatch(QDBusConnection sessionBus, std::function<bool()> isTrayAvailable,
                     std::chrono::milliseconds pollInterval, QObject* parent)
    : QObject(parent), m_isTrayAvailable(std::move(isTrayAvailable)) {
    if (sessionBus.isConnected()) {
        m_serviceWatcher =
            new QDBusServiceWatcher(QStringLiteral("org.kde.StatusNotifierWatcher"), sessionBus,
                                    QDBusServiceWatcher::WatchForRegistration, this);
        // The host registers itself with the watcher a moment after the service appears.
        connect(m_serviceWatcher, &QDBusServiceWatcher::serviceRegistered, this,
                [this] { QTimer::singleShot(kHostDelay, this, &TrayWatch::check); });
    }
    connect(&m_poll, &QTimer::timeout, this, &TrayWatch::check);
    m_poll.start(pollInterval);
}

void TrayWatch::check() {
    // A delayed check may still be pending when the timer finds the tray; the flag keeps it from
    // emitting again.
    if (m_appeared || !m_isTrayAvailable()) {
        return;
    }
    m_appeared = true;
    m_poll.stop();
    emit trayAppeared();
}

}  // namespace harborline::ui
