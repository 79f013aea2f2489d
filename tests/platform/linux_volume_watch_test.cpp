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
// tests on the machine may move the mount table meanwhile, which wakes the watch now and then:
// hence a margin between the two counts rather than exact ones.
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
        EXPECT_GE(asked.load(), 1);
        if (served) {
            EXPECT_GE(listings.load(), 15) << listings.load();
        } else {
            EXPECT_LE(listings.load(), 6) << listings.load();
        }
    }
}

}  // namespace
}  // namespace harborline::platform
