/*
 * Runs a DBusNotifier on a private message bus where a recording object plays the notification
 * server. Notify calls travel from the notifier's "client" connection to the "server" connection,
 * whose handler stores them under a mutex, and the tests poll copies of them while the Qt event
 * loop runs. Signals go the other way and reach the notifier through the same bus. A server must
 * be started before a signal is sent, since the sending connection is looked up by name. Problems
 * the notifier reports end up in a shared log stream, whose exact content is part of what is
 * checked.
 */
#include "ui/dbus_notifier.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <mutex>
#include <sstream>
#include <vector>

#include "tests/ui/private_bus.h"

namespace harborline::ui {
namespace {

// Stands in for the desktop's notification server: records every Notify call as it arrived, and
// answers GetCapabilities with the capabilities it was given (none: it does not know the call).
class NotificationServer final : public QDBusVirtualObject {
  public:
    // The capabilities are fixed for the server's life, so the D-Bus thread can read them without
    // the lock.
    explicit NotificationServer(QStringList capabilities = {})
        : m_capabilities(std::move(capabilities)) {}

    // Returns a copy made under the lock, because the D-Bus thread may append at the same moment.
    // A caller can index its copy freely, but has to call again to see later messages.
    std::vector<QDBusMessage> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

    QString introspect(const QString&) const override { return {}; }

    // Runs on Qt's D-Bus thread.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Returning false leaves the message unhandled, and Qt then answers the caller with an
        // error.
        if (message.interface() != "org.freedesktop.Notifications") return false;
        // With an empty list this falls through to the return of false below, so the caller gets
        // an error and not an empty list of capabilities. These are the two separate cases of a
        // server without actions.
        if (message.member() == "GetCapabilities" && !m_capabilities.isEmpty()) {
            connection.send(message.createReply(m_capabilities));
            return true;
        }
        if (message.member() != "Notify") return false;
        // The lock covers both the append and the reply, as the id in the reply is the size after
        // appending: the first call gets 1, the second 2. The signal tests rely on these ids.
        std::lock_guard lock(m_mutex);
        m_calls.push_back(message);
        connection.send(message.createReply(QVariant::fromValue(uint(m_calls.size()))));
        return true;
    }

  private:
    const QStringList m_capabilities;
    mutable std::mutex m_mutex;
    std::vector<QDBusMessage> m_calls;
};

// Holds the bus, a server without capabilities and the log. Each test makes its notifier as a
// local, so it is gone before the log it writes to.
class DBusNotifierTest : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running, so no test goes on without a bus.
    void SetUp() override { ASSERT_EQ(bus.problem(), ""); }

    // Puts `serving` on the bus under the notification server's well-known name.
    void startServer(NotificationServer& serving) {
        QDBusConnection connection = bus.connect("server");
        ASSERT_TRUE(connection.isConnected()) << connection.lastError().message().toStdString();
        // The object goes on the connection before the name is claimed, so a client that finds the
        // name also finds something answering at the path.
        ASSERT_TRUE(connection.registerVirtualObject("/org/freedesktop/Notifications", &serving));
        ASSERT_TRUE(connection.registerService("org.freedesktop.Notifications"));
    }
    void startServer() { startServer(server); }

    // Sends the server's signal `name` with `arguments`, as the desktop does when the user picks
    // an action or a notification closes.
    void serverSignals(const QString& name, const QList<QVariant>& arguments) {
        // A signal without a destination is broadcast, so the notifier receives it only if it has
        // subscribed to it.
        QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                         "org.freedesktop.Notifications", name);
        // The C++ types decide the D-Bus signature: 1U with a QString gives "us", whereas a plain
        // 1 would be sent as a signed integer.
        signal.setArguments(arguments);
        ASSERT_TRUE(QDBusConnection(QStringLiteral("server")).send(signal));
    }

    // Waits until every answer the bus owes `connection` so far has been handled: the bus
    // answers in order, so once a later call is answered, so are the earlier ones.
    static void settle(QDBusConnection& connection) {
        // GetId is answered by the bus itself, so this works with no notification server present.
        const QDBusMessage reply = connection.call(QDBusMessage::createMethodCall(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId"));
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage);
        // The blocking call does not run the event loop, so handlers for the earlier answers may
        // still be queued; this wait lets them run.
        QTest::qWait(50);
    }

    PrivateBus bus;
    NotificationServer server;
    std::ostringstream log;
};

TEST_F(DBusNotifierTest, PostsTitleAndBodyFromHarborlineWithItsIconAndDesktopEntry) {
    startServer();
    DBusNotifier notifier(bus.connect("client"), log);
    // Must not cause a Notify call of its own: the wait below is for exactly the two posts.
    notifier.requestPermission();
    notifier.post("Backup complete", "12 files copied (3.4 MB), 2 archived.");
    notifier.post("Backup drive connected", "Syncing to Bäckup…");

    ASSERT_TRUE(QTest::qWaitFor([&] { return server.calls().size() == 2; }, kWaitMilliseconds));
    const std::vector<QDBusMessage> calls = server.calls();
    struct Expected {
        QString title;
        QString body;
    };
    const Expected expected[] = {
        {"Backup complete", "12 files copied (3.4 MB), 2 archived."},
        {"Backup drive connected", QString::fromUtf8("Syncing to Bäckup…")},
    };
    for (std::size_t i = 0; i < 2; ++i) {
        const QDBusMessage& call = calls[i];
        EXPECT_EQ(call.path(), "/org/freedesktop/Notifications");
        // Fatal on purpose: the signature stands for eight arguments, which makes the indices 0 to
        // 7 below valid.
        ASSERT_EQ(call.signature(), "susssasa{sv}i");
        const QList<QVariant> arguments = call.arguments();
        EXPECT_EQ(arguments[0].toString(), "Harborline");
        EXPECT_EQ(arguments[1].toUInt(), 0U) << "replaces no earlier notification";
        EXPECT_EQ(arguments[2].toString(), "harborline") << "the icon theme's name of the icon";
        EXPECT_EQ(arguments[3].toString(), expected[i].title);
        EXPECT_EQ(arguments[4].toString(), expected[i].body);
        EXPECT_TRUE(arguments[5].toStringList().isEmpty()) << "no actions";
        // A string list arrives ready to use, but Qt hands over a map still packed in a
        // QDBusArgument, which qdbus_cast unpacks.
        const QVariantMap hints = qdbus_cast<QVariantMap>(arguments[6]);
        EXPECT_EQ(hints.value("desktop-entry").toString(), "org.harborline.Harborline");
        EXPECT_EQ(hints.size(), 1);
        // A timeout of -1 leaves it to the server how long the notification stays.
        EXPECT_EQ(arguments[7].toInt(), -1);
    }
    EXPECT_EQ(log.str(), "");
}

TEST_F(DBusNotifierTest, ActionsGoAlongWhereTheServerOffersThemAndRunWhenPicked) {
    // The "actions" entry is what makes the notifier send the buttons; compare the test below,
    // where "body" alone does not.
    NotificationServer offering({"body", "actions"});
    startServer(offering);
    DBusNotifier notifier(bus.connect("client"), log);
    std::vector<std::string> performed;
    // Every action appends its own label when run, so the list shows both which actions ran and in
    // what order.
    auto action = [&](const char* label) {
        return app::NotificationAction{label, [&performed, label] { performed.push_back(label); }};
    };
    notifier.postNotification({"Harborline: 2 problems",
                               "Could not copy. See History.",
                               {action("Open History"), action("Restore")}});
    notifier.postNotification({"Backup paused", "Resume from the panel.", {action("Resume")}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return offering.calls().size() == 2; }, kWaitMilliseconds));
    const std::vector<QDBusMessage> calls = offering.calls();
    EXPECT_EQ(calls[0].arguments()[3].toString(), "Harborline: 2 problems");
    // The list is flat, a key followed by its label. The key holds the action's position, so
    // "action-1" is the second one, "Restore". Positions start at 0 again in every notification,
    // which is why a signal needs the id as well as the key.
    EXPECT_EQ(calls[0].arguments()[5].toStringList(),
              (QStringList{"action-0", "Open History", "action-1", "Restore"}));
    EXPECT_EQ(calls[1].arguments()[5].toStringList(), (QStringList{"action-0", "Resume"}));
    // The server's ids: 1 and 2, in the order of the calls.

    // The user picks "Restore" on the first: that action runs, and nothing else.
    serverSignals("ActionInvoked", {1U, QStringLiteral("action-1")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !performed.empty(); }, kWaitMilliseconds));
    EXPECT_EQ(performed, (std::vector<std::string>{"Restore"}));

    // Signals for another application's notification, an unknown key, or a notification that
    // closed run nothing; the other notification's action still runs.
    serverSignals("ActionInvoked", {77U, QStringLiteral("action-0")});
    serverSignals("ActionInvoked", {1U, QStringLiteral("default")});
    serverSignals("NotificationClosed", {1U, 2U});
    // This key was valid for notification 1 until the close just before; if the notifier still
    // kept its actions, "Open History" would run.
    serverSignals("ActionInvoked", {1U, QStringLiteral("action-0")});
    serverSignals("ActionInvoked", {2U, QStringLiteral("action-0")});
    // Messages from one sender arrive in order, so once "Resume" has run, the four signals before
    // it have been delivered too. The extra wait would reveal an action that runs late.
    ASSERT_TRUE(QTest::qWaitFor([&] { return performed.size() == 2; }, kWaitMilliseconds));
    QTest::qWait(100);
    EXPECT_EQ(performed, (std::vector<std::string>{"Restore", "Resume"}));
    EXPECT_EQ(log.str(), "");
}

TEST_F(DBusNotifierTest, ServerWithoutActionsGetsTheNotificationWithoutThem) {
    // The recording server knows no GetCapabilities; this one knows it and offers no actions.
    NotificationServer plain({"body"});
    for (NotificationServer* serving : {&server, &plain}) {
        SCOPED_TRACE(serving == &server ? "no GetCapabilities" : "no actions capability");
        startServer(*serving);
        DBusNotifier notifier(bus.connect("client"), log);
        bool performed = false;
        notifier.postNotification({"Harborline: 1 problem", "See History.", {{"Open History", [&] {
                                                                                  performed = true;
                                                                              }}}});
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return serving->calls().size() == 1; }, kWaitMilliseconds));
        EXPECT_EQ(serving->calls()[0].arguments()[3].toString(), "Harborline: 1 problem");
        EXPECT_TRUE(serving->calls()[0].arguments()[5].toStringList().isEmpty());
        // Each server counts its own calls, so the single notification has id 1 in both rounds.
        // The key is the one the action would have had.
        serverSignals("ActionInvoked", {1U, QStringLiteral("action-0")});
        // There is no event to wait for when nothing should happen, so the test gives a wrongly
        // run action a fixed time to show up.
        QTest::qWait(100);
        EXPECT_FALSE(performed);
        // Both names are used again in the next round, which needs fresh connections and the
        // well-known name free for the other server.
        QDBusConnection::disconnectFromBus("server");
        QDBusConnection::disconnectFromBus("client");
    }
    // Neither a failed GetCapabilities nor a missing capability counts as a problem worth logging.
    EXPECT_EQ(log.str(), "");
}

TEST_F(DBusNotifierTest, WithoutAServerNotificationsAreDroppedAndLoggedOnce) {
    QDBusConnection client = bus.connect("client");
    DBusNotifier notifier(client, log);
    notifier.post("Harborline", "Can't open the backup folder. Choose it again in Settings.");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !log.str().empty(); }, kWaitMilliseconds));
    notifier.post("Harborline: 2 problems", "Could not copy. See History for details.");
    // Without this the log might be read before the second failure has come back, and a wrongly
    // repeated line would be missed.
    settle(client);

    const std::string text = log.str();
    EXPECT_NE(text.find("notifications are not shown"), std::string::npos) << text;
    EXPECT_NE(text.find("org.freedesktop.Notifications"), std::string::npos) << text;
    // One line feed means one line, although two notifications were dropped.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;

    // A server that comes later gets the next notification; nothing more is logged.
    startServer();
    // The same notifier is used on purpose: an earlier failure must not stop it from trying again.
    notifier.post("Backup complete", "Everything is up to date.");
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.calls().size() == 1; }, kWaitMilliseconds));
    EXPECT_EQ(server.calls()[0].arguments()[4].toString(), "Everything is up to date.");
    EXPECT_EQ(log.str(), text);
}

TEST_F(DBusNotifierTest, WithoutABusNotificationsAreDroppedAndLoggedOnce) {
    QTemporaryDir nowhere;
    // The path lies in a new, empty folder, so no socket can be there and the connection fails at
    // once.
    QDBusConnection none =
        QDBusConnection::connectToBus("unix:path=" + nowhere.filePath("no-bus-here"), "no-bus");
    ASSERT_FALSE(none.isConnected());
    {
        // The inner scope destroys the notifier before its connection is dropped and the log is
        // read. Nothing runs the event loop here, so the line has to be written during these
        // calls.
        DBusNotifier notifier(none, log);
        notifier.post("Backup complete", "Everything is up to date.");
        notifier.post("Backup complete", "Everything is up to date.");
    }
    QDBusConnection::disconnectFromBus("no-bus");
    const std::string text = log.str();
    EXPECT_NE(text.find("notifications are not shown"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

}  // namespace
}  // namespace harborline::ui
