// harborline-e2e: the helper program of the end-to-end suite.
//
//   harborline-e2e notifications FILE
//       Owns org.freedesktop.Notifications on the session bus, as a desktop's notification server
//       does, and appends every notification it is sent to FILE as one JSON line: "time" (seconds
//       since 1970), "app", "summary", "body". Prints "ready" once the name is owned; runs until
//       it is ended.
//   harborline-e2e widgets SOCKET
//       Asks the widget probe inside harborline (widget_probe.cpp) what is on screen and prints
//       its answer: one JSON object per widget.
//   harborline-e2e click SOCKET NAME
//       Asks the widget probe to press the button NAME and prints its answer.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <cstdio>
#include <mutex>

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr int kTimeoutMs = 5000;

// Answers the calls a notification client makes; records each Notify.
class NotificationServer final : public QDBusVirtualObject {
  public:
    explicit NotificationServer(const QString& file) : m_file(file) {}

    bool open() { return m_file.open(QIODevice::Append | QIODevice::WriteOnly); }

    QString introspect(const QString&) const override { return {}; }

    // Runs on Qt's D-Bus thread.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String(kService)) return false;
        const QString member = message.member();
        const QList<QVariant> arguments = message.arguments();
        if (member == "Notify" && arguments.size() == 8) {
            const uint id = record(arguments);
            connection.send(message.createReply(QVariant::fromValue(id)));
            return true;
        }
        if (member == "GetCapabilities") {
            connection.send(message.createReply(QStringList{"body"}));
            return true;
        }
        if (member == "GetServerInformation") {
            connection.send(
                message.createReply(QList<QVariant>{"harborline-e2e", "Harborline", "1", "1.2"}));
            return true;
        }
        if (member == "CloseNotification") {
            connection.send(message.createReply());
            return true;
        }
        return false;
    }

  private:
    uint record(const QList<QVariant>& arguments) {
        const QJsonObject line{
            {"time", static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0},
            {"app", arguments.at(0).toString()},
            {"summary", arguments.at(3).toString()},
            {"body", arguments.at(4).toString()}};
        std::lock_guard lock(m_mutex);
        m_file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
        m_file.flush();
        return ++m_count;
    }

    std::mutex m_mutex;
    QFile m_file;
    uint m_count = 0;
};

int serveNotifications(const QString& file) {
    NotificationServer server(file);
    if (!server.open()) {
        std::fprintf(stderr, "harborline-e2e: cannot write %s\n", qPrintable(file));
        return 1;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "harborline-e2e: no session bus: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    if (!bus.registerVirtualObject(kPath, &server) || !bus.registerService(kService)) {
        std::fprintf(stderr, "harborline-e2e: cannot own %s: %s\n", kService,
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

int askProbe(const QString& socketPath, const QByteArray& request) {
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(kTimeoutMs)) {
        std::fprintf(stderr, "harborline-e2e: no probe at %s: %s\n", qPrintable(socketPath),
                     qPrintable(socket.errorString()));
        return 1;
    }
    socket.write(request + '\n');
    socket.flush();
    QByteArray answer;
    while (socket.state() == QLocalSocket::ConnectedState && socket.waitForReadyRead(kTimeoutMs)) {
        answer += socket.readAll();
    }
    answer += socket.readAll();
    std::fwrite(answer.constData(), 1, static_cast<size_t>(answer.size()), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 3 && arguments.at(1) == "notifications") {
        return serveNotifications(arguments.at(2));
    }
    if (arguments.size() == 3 && arguments.at(1) == "widgets") {
        return askProbe(arguments.at(2), "dump");
    }
    if (arguments.size() == 4 && arguments.at(1) == "click") {
        return askProbe(arguments.at(2), "click " + arguments.at(3).toUtf8());
    }
    std::fprintf(stderr,
                 "usage: harborline-e2e notifications FILE | widgets SOCKET | click SOCKET NAME\n");
    return 2;
}
