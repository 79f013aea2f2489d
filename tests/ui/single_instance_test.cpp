/*
 * Checks over a real Unix socket that one SingleInstance at a time holds a path. The first claim
 * listens, and a later claim on the same path fails and makes the holder emit activationRequested.
 * A path can be claimed again once its holder is destroyed, or when only a socket file without a
 * listener is left there.
 */
#include "ui/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <cstring>

namespace harborline::ui {
namespace {

class SingleInstanceTest : public ::testing::Test {
  protected:
    QString socketPath() const { return folder.filePath(QStringLiteral("harborline.socket")); }

    // Each test gets its own fixture and so its own folder, which keeps one test's socket out of
    // the next.
    QTemporaryDir folder;
};

TEST_F(SingleInstanceTest, SecondLaunchAsksTheFirstToComeForward) {
    SingleInstance first(socketPath());
    ASSERT_TRUE(first.claim());
    EXPECT_TRUE(first.isListening());
    QSignalSpy activations(&first, &SingleInstance::activationRequested);

    SingleInstance second(socketPath());
    EXPECT_FALSE(second.claim());
    EXPECT_FALSE(second.isListening());
    // wait() counts only emissions made while it runs the event loop, so the signal must arrive
    // here and not already inside second.claim().
    ASSERT_TRUE(activations.wait(5000));
    EXPECT_EQ(activations.count(), 1);

    SingleInstance third(socketPath());
    EXPECT_FALSE(third.claim());
    EXPECT_TRUE(activations.wait(5000));
    EXPECT_EQ(activations.count(), 2);
}

TEST_F(SingleInstanceTest, SocketLeftByAnEndedProcessIsReplaced) {
    // A socket file nobody listens on, as a crashed instance leaves it.
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(descriptor, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = socketPath().toLocal8Bit();
    // Strictly less leaves a byte for the terminating zero, which the zeroed address supplies
    // because memcpy copies only the path's characters.
    ASSERT_LT(static_cast<std::size_t>(path.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    ASSERT_EQ(::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(descriptor);
    // Closing the descriptor does not remove the file that bind() created.
    ASSERT_TRUE(QFileInfo::exists(socketPath()));

    SingleInstance instance(socketPath());
    EXPECT_TRUE(instance.claim());
    EXPECT_TRUE(instance.isListening());
}

TEST_F(SingleInstanceTest, InstanceThatEndedLeavesRoomForTheNext) {
    {
        SingleInstance first(socketPath());
        ASSERT_TRUE(first.claim());
    }
    SingleInstance next(socketPath());
    EXPECT_TRUE(next.claim());
    EXPECT_TRUE(next.isListening());
}

TEST(SingleInstanceDefaultTest, SocketLivesInTheRuntimeFolder) {
    EXPECT_TRUE(SingleInstance::defaultSocketPath().endsWith(QStringLiteral("/harborline.socket")));
}

}  // namespace
}  // namespace harborline::ui
