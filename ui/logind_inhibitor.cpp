/*
 * Asks logind over D-Bus for inhibitor locks and keeps their file descriptors for as long as a
 * hold lasts. The calls are asynchronous, so a reply may come after its hold has ended; a
 * generation number, raised by each hold and release, tells such replies apart. Separately,
 * logind's sleep signal is passed on to the observer.
 */
#include "ui/logind_inhibitor.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace harborline::ui {
namespace {

constexpr char kService[] = "org.freedesktop.login1";
constexpr char kPath[] = "/org/freedesktop/login1";
constexpr char kInterface[] = "org.freedesktop.login1.Manager";
constexpr char kWho[] = "Harborline";

}  // namespace

LogindInhibitor::LogindInhibitor(QDBusConnection connection, std::ostream& log)
    : m_connection(std::move(connection)), m_log(log) {
    if (m_connection.isConnected()) {
        m_connection.connect(kService, kPath, kInterface, "PrepareForSleep", this,
                             SLOT(prepareForSleep(bool)));
    }
}

LogindInhibitor::~LogindInhibitor() { release(); }

// A second hold before a release does nothing, and the first reason stands. Without a bus the hold
// still counts, so the next attempt comes only after a release.
void LogindInhibitor::hold(const std::string& reason) {
    if (m_held) {
        return;
    }
    m_held = true;
    ++m_generation;
    if (!m_connection.isConnected()) {
        const QDBusError error = m_connection.lastError();
        reportFailure(error.isValid() ? error.message()
                                      : QStringLiteral("there is no system bus"));
        return;
    }
    const QString why = QString::fromStdString(reason);
    // Two locks with different force: "block" prevents the idle action, while "delay" only
    // postpones sleep for a limited time, which leaves room to react to the signal.
    inhibit("idle", "block", why);
    inhibit("sleep", "delay", why);
}

void LogindInhibitor::release() {
    m_held = false;
    // Makes replies still under way stale, even if a new hold starts before they arrive.
    ++m_generation;
    m_locks.clear();  // closes the descriptors: logind lets go at once
}

void LogindInhibitor::inhibit(const char* what, const char* mode, const QString& reason) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Inhibit");
    call << QString::fromLatin1(what) << QString::fromLatin1(kWho) << reason
         << QString::fromLatin1(mode);
    auto* watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(call), this);
    // The generation is captured by value when the call is made. Suppose a hold is number 1, its
    // release 2 and the next hold 3: a late reply to the first finds m_held true, and only 1
    // against 3 shows that it is stale.
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, this,
        [this, generation = m_generation](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *finished;
            if (reply.isError()) {
                reportFailure(reply.error().message());
                return;
            }
            // A lock that arrives after its hold was released is dropped (closed) right here.
            if (generation == m_generation && m_held && reply.value().isValid()) {
                m_locks.push_back(reply.value());
            }
        });
}

// The signal carries true before sleep and false after it. Waking is reported with or without a
// hold, going to sleep only during one.
void LogindInhibitor::prepareForSleep(bool start) {
    if (m_observer == nullptr) {
        return;
    }
    if (!start) {
        m_observer->systemDidWake();
    } else if (m_held) {
        m_observer->systemWillSleep();
    }
}

void LogindInhibitor::reportFailure(const QString& reason) {
    // One hold makes two calls that can both fail, yet the log gets a single line. Neither hold
    // nor release clears the flag, so later failures stay silent too.
    if (m_failureReported) {
        return;
    }
    m_failureReported = true;
    m_log << "Harborline: cannot keep the computer awake during backups: "
          << reason.toStdString() << std::endl;
}

}  // namespace harborline::ui
