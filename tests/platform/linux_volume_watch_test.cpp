#include "platform/linux_volume_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/temporary_folder.h"

namespace harborline::platform {
namespace {

using namespace std::chrono_literals;

// An idle watch must sleep: the gvfs folder is listed on a timer only while gvfs's daemon serves
// it (FUSE tells inotify nothing), never while it is a plain folder that inotify watches. Other
// tests on the machine may move the mount table meanwhile, which wakes the watch for good reason:
// those listings are told apart by the question each of them asks first.
TEST(LinuxVolumeWatchTest, TheGvfsFolderIsListedOnATimerOnlyWhileTheDaemonServesIt) {
    const testing::TemporaryFolder folder;
    for (const bool served : {false, true}) {
        SCOPED_TRACE(served ? "served by the daemon" : "a plain folder");
        std::atomic<int> listings = 0;
        std::atomic<int> asked = 0;
        auto watch = startLinuxVolumeWatch(
            [&]() -> std::optional<std::vector<KeyedVolume>> {
                ++listings;
                return std::vector<KeyedVolume>{};
            },
            folder.path(),
            [&, served] {
                ++asked;
                return served;
            },
            [](const VolumeChanges&) {}, 20ms);
        ASSERT_TRUE(watch) << watch.error().description;
        std::this_thread::sleep_for(1s);
        watch->reset();
        // The daemon's serving is asked at the start and at each change of the mount table, each
        // time right before a listing; only the timer lists without asking.
        const int timed = listings.load() - asked.load();
        EXPECT_GE(asked.load(), 1);
        if (served) {
            EXPECT_GE(timed, 15) << listings.load() << " listings, " << asked.load() << " asked";
        } else {
            EXPECT_LE(timed, 0) << listings.load() << " listings, " << asked.load() << " asked";
        }
    }
}

}  // namespace
}  // namespace harborline::platform
