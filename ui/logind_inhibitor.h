// `SleepInhibitor` with logind's inhibitor locks (org.freedesktop.login1.Manager.Inhibit): while
// held, one "idle" lock in "block" mode keeps the system from sleeping for being idle, and one
// "sleep" lock in "delay" mode makes a requested sleep wait (logind's InhibitDelayMaxSec, 5 s by
// default) while logind's PrepareForSleep(true) signal tells the observer to stop the work.
//
// A lock is a file descriptor that logind handed out: closing it releases the lock, so `release`
// takes effect at once, and a crash of Harborline releases everything with the process.
//
// The calls do not wait for logind: replies arrive through the event loop, and a reply to a hold
// that was released meanwhile is closed on arrival. Where there is no system bus or no logind,
// holding does nothing, and the first failure is written to the log. Main thread only.
#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <cstdint>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "app/sleep_inhibitor.h"

namespace harborline::ui {

class LogindInhibitor final : public QObject, public app::SleepInhibitor {
    Q_OBJECT

  public:
    // Talks to logind on `connection`: the system bus (QDBusConnection::systemBus()) in the
    // product. Requires: `log` outlives the inhibitor.
    explicit LogindInhibitor(QDBusConnection connection, std::ostream& log = std::cerr);
    ~LogindInhibitor() override;
    LogindInhibitor(const LogindInhibitor&) = delete;
    LogindInhibitor& operator=(const LogindInhibitor&) = delete;

    void setObserver(Observer* observer) override { m_observer = observer; }
    void hold(const std::string& reason) override;
    void release() override;

    // How many locks logind has handed out and are held now (0, 1 or 2).
    std::size_t locksHeld() const { return m_locks.size(); }

  private slots:
    void prepareForSleep(bool start);

  private:
    void inhibit(const char* what, const char* mode, const QString& reason);
    void reportFailure(const QString& reason);

    QDBusConnection m_connection;
    std::ostream& m_log;
    Observer* m_observer = nullptr;
    bool m_held = false;
    std::uint64_t m_generation = 0;  // of the current hold; replies to older ones are dropped
    std::vector<QDBusUnixFileDescriptor> m_locks;
    bool m_failureReported = false;
};

}  // namespace harborline::ui
