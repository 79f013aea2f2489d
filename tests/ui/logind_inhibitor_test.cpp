// The logind inhibitor against a stand-in logind on a private bus: which locks it takes, that
// closing them is all it takes to let go (within a second of the release), that the stand-in's
// PrepareForSleep reaches the observer, and that a bus without logind breaks nothing.
#include "ui/logind_inhibitor.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <sstream>
#include <vector>

#include "tests/ui/private_bus.h"

namespace harborline::ui {
namespace {

// Stands in for logind's manager: each Inhibit call gets the writing end of a new pipe, and the
// stand-in keeps the reading end, which reports a hang-up once the caller has closed its lock.
class LogindStandIn final : public QDBusVirtualObject {
  public:
    struct Lock {
        QString what, who, why, mode;
        int readEnd = -1;
    };

    ~LogindStandIn() override {
        for (const Lock& lock : m_locks) ::close(lock.readEnd);
    }

    std::vector<Lock> locks() const {
        std::lock_guard guard(m_mutex);
        return m_locks;
    }
    // Whether the caller still holds lock `index` open.
    bool isHeld(std::size_t index) const {
        const int fd = locks().at(index).readEnd;
        pollfd entry{fd, POLLIN, 0};
        return ::poll(&entry, 1, 0) == 0;
    }

    QString introspect(const QString&) const override { return {}; }

    // Runs on Qt's D-Bus thread.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != "org.freedesktop.login1.Manager" ||
            message.member() != "Inhibit") {
            return false;
        }
        const QList<QVariant> arguments = message.arguments();
        int ends[2] = {-1, -1};
        if (arguments.size() != 4 || ::pipe2(ends, O_CLOEXEC) != 0) {
            connection.send(message.createErrorReply(QDBusError::InvalidArgs, "bad call"));
            return true;
        }
        {
            std::lock_guard guard(m_mutex);
            m_locks.push_back({arguments[0].toString(), arguments[1].toString(),
                               arguments[2].toString(), arguments[3].toString(), ends[0]});
        }
        QDBusMessage reply = message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1])));
        ::close(ends[1]);  // the descriptor object holds its own copy until the reply is sent
        connection.send(reply);
        return true;
    }

  private:
    mutable std::mutex m_mutex;
    std::vector<Lock> m_locks;
};

struct SleepLog final : app::SleepInhibitor::Observer {
    void systemWillSleep() override { ++willSleep; }
    void systemDidWake() override { ++didWake; }
    int willSleep = 0;
    int didWake = 0;
};

class LogindInhibitorTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(bus.problem(), ""); }

    void startStandIn() {
        server = bus.connect("logind");
        ASSERT_TRUE(server.isConnected()) << server.lastError().message().toStdString();
        ASSERT_TRUE(server.registerVirtualObject("/org/freedesktop/login1", &standIn));
        ASSERT_TRUE(server.registerService("org.freedesktop.login1"));
    }

    void emitPrepareForSleep(bool start) {
        QDBusMessage signal = QDBusMessage::createSignal(
            "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep");
        signal << start;
        ASSERT_TRUE(server.send(signal));
    }

    // Lets every call and signal under way arrive.
    static void settle(QDBusConnection& connection) {
        const QDBusMessage reply = connection.call(QDBusMessage::createMethodCall(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId"));
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage);
        QTest::qWait(50);
    }

    PrivateBus bus;
    LogindStandIn standIn;
    QDBusConnection server{QString()};
    std::ostringstream log;
};

TEST_F(LogindInhibitorTest, HoldBlocksIdleSleepAndDelaysSleepUntilReleased) {
    startStandIn();
    LogindInhibitor inhibitor(bus.connect("client"), log);
    inhibitor.hold("Backing up Documents");
    inhibitor.hold("Backing up Photos");  // held already: no more locks

    ASSERT_TRUE(QTest::qWaitFor([&] { return inhibitor.locksHeld() == 2; }, kWaitMilliseconds));
    const auto locks = standIn.locks();
    ASSERT_EQ(locks.size(), 2u);
    std::vector<std::string> taken;
    for (const auto& lock : locks) {
        taken.push_back((lock.what + " " + lock.mode + " " + lock.who + ": " + lock.why)
                            .toStdString());
    }
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(taken, (std::vector<std::string>{"idle block Harborline: Backing up Documents",
                                               "sleep delay Harborline: Backing up Documents"}));
    EXPECT_TRUE(standIn.isHeld(0));
    EXPECT_TRUE(standIn.isHeld(1));

    const auto released = std::chrono::steady_clock::now();
    inhibitor.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !standIn.isHeld(0) && !standIn.isHeld(1); }, 1000));
    EXPECT_LT(std::chrono::steady_clock::now() - released, std::chrono::seconds(1));
    EXPECT_EQ(inhibitor.locksHeld(), 0u);
    EXPECT_EQ(log.str(), "");

    // A later hold takes fresh locks.
    inhibitor.hold("Checking the backup of Documents");
    ASSERT_TRUE(QTest::qWaitFor([&] { return inhibitor.locksHeld() == 2; }, kWaitMilliseconds));
    EXPECT_EQ(standIn.locks().size(), 4u);
}

TEST_F(LogindInhibitorTest, LocksThatArriveAfterTheReleaseAreClosedAtOnce) {
    startStandIn();
    auto client = bus.connect("client");
    {
        LogindInhibitor inhibitor(client, log);
        inhibitor.hold("Backing up Documents");
        inhibitor.release();
        ASSERT_TRUE(QTest::qWaitFor([&] { return standIn.locks().size() == 2; }, kWaitMilliseconds));
        settle(client);
        EXPECT_EQ(inhibitor.locksHeld(), 0u);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !standIn.isHeld(0) && !standIn.isHeld(1); }, 1000));

        // Ending the inhibitor while holding lets go as well.
        inhibitor.hold("Backing up Documents");
        ASSERT_TRUE(QTest::qWaitFor([&] { return inhibitor.locksHeld() == 2; }, kWaitMilliseconds));
    }
    EXPECT_FALSE(standIn.isHeld(2));
    EXPECT_FALSE(standIn.isHeld(3));
}

TEST_F(LogindInhibitorTest, PrepareForSleepAsksTheObserverToStopOnlyWhileHolding) {
    startStandIn();
    auto client = bus.connect("client");
    LogindInhibitor inhibitor(client, log);
    SleepLog observer;
    inhibitor.setObserver(&observer);
    settle(client);

    emitPrepareForSleep(true);  // nothing held: nothing to stop
    emitPrepareForSleep(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return observer.didWake == 1; }, kWaitMilliseconds));
    EXPECT_EQ(observer.willSleep, 0);

    inhibitor.hold("Backing up Documents");
    ASSERT_TRUE(QTest::qWaitFor([&] { return inhibitor.locksHeld() == 2; }, kWaitMilliseconds));
    emitPrepareForSleep(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return observer.willSleep == 1; }, kWaitMilliseconds));
    EXPECT_TRUE(standIn.isHeld(1));  // the delay lock waits for the work to stop
    inhibitor.release();
    emitPrepareForSleep(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return observer.didWake == 2; }, kWaitMilliseconds));
    EXPECT_FALSE(standIn.isHeld(1));
}

TEST_F(LogindInhibitorTest, WithoutLogindHoldingDoesNothingAndSaysSoOnce) {
    auto client = bus.connect("client");
    LogindInhibitor inhibitor(client, log);
    inhibitor.hold("Backing up Documents");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !log.str().empty(); }, kWaitMilliseconds));
    inhibitor.release();
    inhibitor.hold("Backing up Documents");
    settle(client);
    EXPECT_EQ(inhibitor.locksHeld(), 0u);
    const std::string text = log.str();
    EXPECT_EQ(text.find("cannot keep the computer awake"), text.rfind("cannot keep the computer awake"))
        << text;
    inhibitor.release();

    // No bus at all.
    std::ostringstream noBusLog;
    LogindInhibitor unconnected(QDBusConnection::connectToBus(QString("unix:path=/nonexistent"),
                                                               "nowhere"),
                                noBusLog);
    unconnected.hold("Backing up Documents");
    unconnected.release();
    EXPECT_EQ(unconnected.locksHeld(), 0u);
    EXPECT_NE(noBusLog.str(), "");
    QDBusConnection::disconnectFromBus("nowhere");
}

}  // namespace
}  // namespace harborline::ui
