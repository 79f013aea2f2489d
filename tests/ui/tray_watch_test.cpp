#include "ui/tray_watch.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

namespace harborline::ui {
namespace {

using namespace std::chrono_literals;

TEST(TrayWatchTest, SaysOnceWhenTheTrayIsThereAndStops) {
    bool available = false;
    int asked = 0;
    TrayWatch watch(
        QDBusConnection(QStringLiteral("none")),
        [&] {
            ++asked;
            return available;
        },
        10ms);
    QSignalSpy appeared(&watch, &TrayWatch::trayAppeared);
    QTest::qWait(60);
    EXPECT_EQ(appeared.count(), 0);
    EXPECT_GT(asked, 1);  // asked again and again while there is none
    EXPECT_FALSE(watch.appeared());

    available = true;
    EXPECT_TRUE(appeared.wait(1000));
    EXPECT_TRUE(watch.appeared());
    const int askedWhenFound = asked;
    QTest::qWait(60);
    EXPECT_EQ(appeared.count(), 1);
    EXPECT_EQ(asked, askedWhenFound);  // and never again once it is there
}

}  // namespace
}  // namespace harborline::ui
