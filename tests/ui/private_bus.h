// A D-Bus bus of a test's own: a dbus-daemon with no services to start on demand, so that only
// what the test puts on it answers. Stands in for the session bus or the system bus alike.
#pragma once

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <string>
#include <vector>

namespace harborline::ui {

// The limit for each single wait, not for the whole life of the bus: starting, reading the address
// and stopping may each take this long.
inline constexpr int kWaitMilliseconds = 10000;

// The constructor does all the work and throws nothing of its own: a failure leaves its reason in
// problem(), which a test should look at before it calls connect().
class PrivateBus {
  public:
    PrivateBus() {
        const QString program = QStandardPaths::findExecutable("dbus-daemon");
        if (program.isEmpty()) {
            m_problem = "dbus-daemon is not installed (scripts/install-deps.sh installs it)";
            return;
        }
        const QString config = m_folder.filePath("bus.conf");
        QFile file(config);
        if (!m_folder.isValid() || !file.open(QIODevice::WriteOnly)) {
            m_problem = "cannot write the bus configuration";
            return;
        }
        file.write(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>unix:tmpdir=/tmp</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n");
        // Closing writes out what is still buffered, so the daemon started next reads the whole
        // file.
        file.close();
        // --nofork keeps the daemon as the direct child that terminate() and kill() reach;
        // --print-address=1 makes it write its address to standard output, where it is read below.
        m_daemon.start(program, {"--config-file=" + config, "--nofork", "--print-address=1"});
        if (!m_daemon.waitForStarted(kWaitMilliseconds)) {
            m_problem = "dbus-daemon did not start";
            return;
        }
        // Data may arrive in pieces, so this waits for a whole line. A timeout or the daemon's
        // exit ends the loop as well.
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(kWaitMilliseconds)) {
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        if (m_address.isEmpty()) {
            m_problem =
                "dbus-daemon gave no address: " + m_daemon.readAllStandardError().toStdString();
        }
    }
    ~PrivateBus() {
        // The connections are closed while the daemon still runs, so none of them sees its bus
        // vanish.
        for (const QString& name : m_connections) QDBusConnection::disconnectFromBus(name);
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(kWaitMilliseconds)) m_daemon.kill();
        // Needed after kill(), which does not wait for the process to end.
        m_daemon.waitForFinished(kWaitMilliseconds);
    }

    // Empty when the bus runs.
    const std::string& problem() const { return m_problem; }

    QDBusConnection connect(const QString& name) {
        // Remembered for the destructor. Qt keeps connection names for the whole process, so each
        // connection needs a name of its own.
        m_connections.push_back(name);
        return QDBusConnection::connectToBus(m_address, name);
    }

  private:
    // Declared before the daemon and so destroyed after it; the folder holds the daemon's
    // configuration.
    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_address;
    std::string m_problem;
    std::vector<QString> m_connections;
};

}  // namespace harborline::ui
