// harborline-sni-host: a stand-in for the tray of a Wayland desktop (KDE Plasma's panel, GNOME's
// AppIndicator extension). It owns org.kde.StatusNotifierWatcher on the session bus and says that
// a host is there, so applications show their StatusNotifierItem; it reports every item that
// registers with its title and icon, and activates an item as a panel does when the user clicks
// it: a call of Activate(x, y) with the click's position on the screen.
//
// Output, one line each: "ready" once the watcher's name is owned; "registered SERVICE" for each
// item; "icon WIDTHxHEIGHT TITLE" with the item's largest icon picture and its title;
// "activated" once Activate was answered, or "error MESSAGE".
// Input, one line each: "activate X Y" activates the item registered last.
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QSocketNotifier>
#include <QStringList>
#include <cstdio>
#include <functional>
#include <mutex>

namespace {

constexpr char kWatcherService[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";

void say(const QString& line) {
    std::fputs(qPrintable(line + '\n'), stdout);
    std::fflush(stdout);
}

// One picture of an item's icon, as the StatusNotifierItem protocol sends it: a(iiay).
struct IconPixmap {
    int width = 0;
    int height = 0;
    QByteArray bytes;
};

const QDBusArgument& operator>>(const QDBusArgument& argument, IconPixmap& pixmap) {
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.bytes;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const IconPixmap& pixmap) {
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.bytes;
    argument.endStructure();
    return argument;
}

}  // namespace

Q_DECLARE_METATYPE(IconPixmap)

namespace {

// The watcher object: answers registrations and the properties a tray client reads.
class Watcher final : public QDBusVirtualObject {
  public:
    // Calls `onRegistered` on the main thread with the service of each registered item.
    explicit Watcher(std::function<void(QString)> onRegistered)
        : m_onRegistered(std::move(onRegistered)) {}

    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.kde.StatusNotifierWatcher\">"
            "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" "
            "direction=\"in\"/></method>"
            "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" "
            "direction=\"in\"/></method>"
            "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
            "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
            "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
            "<signal name=\"StatusNotifierItemRegistered\"><arg type=\"s\"/></signal>"
            "<signal name=\"StatusNotifierItemUnregistered\"><arg type=\"s\"/></signal>"
            "<signal name=\"StatusNotifierHostRegistered\"/>"
            "</interface>");
    }

    // Runs on Qt's D-Bus thread.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        if (message.interface() == QLatin1String(kPropertiesInterface)) {
            const QString name = message.arguments().value(1).toString();
            if (member == "Get") {
                connection.send(
                    message.createReply(QVariant::fromValue(QDBusVariant(property(name)))));
                return true;
            }
            if (member == "GetAll") {
                QVariantMap all;
                for (const char* key : {"RegisteredStatusNotifierItems",
                                        "IsStatusNotifierHostRegistered", "ProtocolVersion"}) {
                    all.insert(key, property(key));
                }
                connection.send(message.createReply(all));
                return true;
            }
            return false;
        }
        if (member == "RegisterStatusNotifierItem") {
            QString service = message.arguments().value(0).toString();
            // An item may name itself by its object path only: then it is the caller's.
            if (service.startsWith('/')) service = message.service();
            {
                std::lock_guard lock(m_mutex);
                m_items.append(service);
            }
            connection.send(message.createReply());
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [this, service] { m_onRegistered(service); },
                Qt::QueuedConnection);
            return true;
        }
        if (member == "RegisterStatusNotifierHost") {
            connection.send(message.createReply());
            return true;
        }
        return false;
    }

  private:
    QVariant property(const QString& name) const {
        std::lock_guard lock(m_mutex);
        if (name == "RegisteredStatusNotifierItems") return m_items;
        if (name == "IsStatusNotifierHostRegistered") return true;
        if (name == "ProtocolVersion") return 0;
        return {};
    }

    std::function<void(QString)> m_onRegistered;
    mutable std::mutex m_mutex;
    QStringList m_items;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    qDBusRegisterMetaType<IconPixmap>();
    qDBusRegisterMetaType<QList<IconPixmap>>();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        say("error there is no session bus");
        return 1;
    }

    QString lastItem;
    // Reads the item's title and icon, as a panel does before it draws the item.
    auto describe = [&bus](const QString& service) {
        QDBusMessage call = QDBusMessage::createMethodCall(service, "/StatusNotifierItem",
                                                           kPropertiesInterface, "GetAll");
        call << QString::fromLatin1(kItemInterface);
        const QDBusMessage reply = bus.call(call);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            say("error " + reply.errorMessage());
            return;
        }
        const QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().value(0));
        int width = 0;
        int height = 0;
        const auto pixmaps =
            qdbus_cast<QList<IconPixmap>>(properties.value("IconPixmap").value<QDBusArgument>());
        for (const IconPixmap& pixmap : pixmaps) {
            if (pixmap.width * pixmap.height > width * height &&
                pixmap.bytes.size() == 4 * pixmap.width * pixmap.height) {
                width = pixmap.width;
                height = pixmap.height;
            }
        }
        say(QStringLiteral("icon %1x%2 %3")
                .arg(width)
                .arg(height)
                .arg(properties.value("ToolTip").isValid() ? properties.value("Title").toString()
                                                           : QString()));
    };
    Watcher watcher([&](const QString& service) {
        lastItem = service;
        say("registered " + service);
        describe(service);
    });
    if (!bus.registerVirtualObject(kWatcherPath, &watcher) ||
        !bus.registerService(kWatcherService)) {
        say("error cannot own " + QString::fromLatin1(kWatcherService) + ": " +
            bus.lastError().message());
        return 1;
    }
    say("ready");

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[256];
        const ssize_t length = ::read(STDIN_FILENO, line, sizeof line - 1);
        if (length <= 0) {
            QCoreApplication::quit();
            return;
        }
        line[length] = '\0';
        const QStringList words = QString::fromUtf8(line).simplified().split(' ');
        if (words.value(0) != "activate" || words.size() != 3 || lastItem.isEmpty()) {
            say("error cannot do: " + words.join(' '));
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(lastItem, "/StatusNotifierItem",
                                                           kItemInterface, "Activate");
        call << words[1].toInt() << words[2].toInt();
        const QDBusMessage reply = bus.call(call);
        say(reply.type() == QDBusMessage::ReplyMessage ? QStringLiteral("activated")
                                                       : "error " + reply.errorMessage());
    });
    return QCoreApplication::exec();
}
