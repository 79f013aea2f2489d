#include "app/folder_watcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>

#include "tests/support/manual_queue.h"
#include "tests/support/temporary_folder.h"

namespace harborline::app {
namespace {

using namespace std::chrono_literals;
using testing::ManualQueue;

constexpr double kLatency = 2.0;

void writeFile(const std::string& path, const std::string& content = "x") {
    std::ofstream(path, std::ios::binary) << content;
}

void makeFolder(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }

class FolderWatcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        makeFolder(m_root.path() + "/a");
        writeFile(m_root / "a/old.txt");
    }

    void makeWatcher(FolderWatcherOptions options = {}) {
        m_watcher = std::make_unique<FolderWatcher>(m_queue, *m_folderWatching, std::move(options));
        m_watcher->onChange = [this] { ++m_calls; };
        m_watcher->onWatchLimitReached = [this] { ++m_limitCalls; };
        m_watcher->onWatching = [this] { ++m_watchingCalls; };
    }

    // Watches `paths` and waits until the walk below them is over, as it is, on the watch's own
    // thread, after `watch` returned.
    void watch(const std::vector<std::string>& paths) {
        const int before = m_watchingCalls;
        m_watcher->watch(paths, kLatency);
        ASSERT_TRUE(m_queue.runUntil([&] { return m_watchingCalls > before; }));
        EXPECT_EQ(m_watchingCalls, before + 1);
    }

    // The reading thread works in real time: give it a moment to read what the kernel queued and
    // hand it to the main queue. The virtual clock does not move meanwhile.
    void settle() {
        m_queue.runUntil([] { return false; }, 300ms);
    }
    // Waits until a report is scheduled, that is until the change has been noticed.
    bool noticed() {
        return m_queue.runUntil([&] { return m_queue.timeUntilNextTask().has_value(); });
    }

    testing::TemporaryFolder m_root;
    ManualQueue m_queue;
    std::unique_ptr<platform::FolderWatching> m_folderWatching =
        platform::makeLinuxFolderWatching();
    std::unique_ptr<FolderWatcher> m_watcher;
    int m_calls = 0;
    int m_limitCalls = 0;
    int m_watchingCalls = 0;
};

TEST_F(FolderWatcherTest, BurstInANewSubSubFolderGivesOneCallAfterTheLatency) {
    makeWatcher();
    watch({m_root.path()});
    makeFolder(m_root / "a/new");
    makeFolder(m_root / "a/new/deeper");
    for (int i = 0; i < 50; ++i) {
        writeFile(m_root / ("a/new/deeper/f" + std::to_string(i)), std::string(100, 'y'));
    }
    ASSERT_TRUE(noticed());
    settle();
    m_queue.advance(1999ms);
    EXPECT_EQ(m_calls, 0);
    m_queue.advance(1ms);
    EXPECT_EQ(m_calls, 1);
    settle();
    m_queue.advance(10s);
    EXPECT_EQ(m_calls, 1);

    // The folder made during the burst is watched itself: a later change inside it is seen.
    writeFile(m_root / "a/new/deeper/f7", "changed");
    ASSERT_TRUE(noticed());
    m_queue.advance(2s);
    EXPECT_EQ(m_calls, 2);
}

TEST_F(FolderWatcherTest, ChangesBeforeWatchAreNotReported) {
    makeWatcher();
    writeFile(m_root / "a/before.txt");
    makeFolder(m_root / "a/before");
    watch({m_root.path()});
    settle();
    m_queue.advance(10s);
    EXPECT_EQ(m_calls, 0);
    EXPECT_FALSE(m_queue.timeUntilNextTask().has_value());
}

TEST_F(FolderWatcherTest, ReportsChangesOfEveryKindOncePerBurst) {
    makeWatcher();
    watch({m_root.path()});
    const std::vector<std::function<void()>> changes = {
        [&] { writeFile(m_root / "a/old.txt", "new content"); },
        [&] { ASSERT_EQ(::unlink((m_root / "a/old.txt").c_str()), 0); },
        [&] { ASSERT_EQ(::rename((m_root / "a").c_str(), (m_root / "b").c_str()), 0); },
        [&] { writeFile(m_root / "b/inside-moved-folder.txt"); },
        [&] { ASSERT_EQ(::chmod((m_root / "b").c_str(), 0700), 0); },
        [&] { ASSERT_EQ(::symlink("nowhere", (m_root / "b/link").c_str()), 0); },
    };
    int expected = 0;
    for (const auto& change : changes) {
        change();
        ASSERT_TRUE(noticed()) << "change " << expected;
        settle();
        m_queue.advance(2s);
        EXPECT_EQ(m_calls, ++expected);
    }
}

TEST_F(FolderWatcherTest, WatchingAgainDropsWhatTheOldWatchSaw) {
    makeWatcher();
    watch({m_root.path()});
    writeFile(m_root / "a/one.txt");
    ASSERT_TRUE(noticed());
    watch({m_root.path()});
    settle();
    m_queue.advance(10s);
    EXPECT_EQ(m_calls, 0);

    writeFile(m_root / "a/two.txt");
    ASSERT_TRUE(noticed());
    m_queue.advance(2s);
    EXPECT_EQ(m_calls, 1);
}

TEST_F(FolderWatcherTest, EmptyListStopsWatching) {
    makeWatcher();
    watch({m_root.path()});
    m_watcher->watch({}, kLatency);
    writeFile(m_root / "a/after-stop.txt");
    settle();
    m_queue.advance(10s);
    EXPECT_EQ(m_calls, 0);
}

TEST_F(FolderWatcherTest, OnlyTheWatchedFoldersCount) {
    const testing::TemporaryFolder other;
    makeWatcher();
    watch({m_root / "a"});
    writeFile(other / "elsewhere.txt");
    writeFile(m_root / "beside-the-watched-folder.txt");
    settle();
    m_queue.advance(10s);
    EXPECT_EQ(m_calls, 0);
    // A missing folder among the paths is left out; the others are watched.
    watch({m_root / "missing", m_root / "a"});
    writeFile(m_root / "a/new.txt");
    ASSERT_TRUE(noticed());
    m_queue.advance(2s);
    EXPECT_EQ(m_calls, 1);
}

// A source that holds the backup folder: the sync's writes there are no change of the source.
TEST_F(FolderWatcherTest, TheBackupFolderIsNeverWatchedWhateverPathLeadsToIt) {
    makeFolder(m_root / "a/drive");
    makeFolder(m_root / "a/drive/Backups");
    makeFolder(m_root / "a/drive/Backups/Pair");
    ASSERT_EQ(::symlink((m_root / "a/drive").c_str(), (m_root / "drive-link").c_str()), 0);
    makeWatcher();
    m_watcher->watch({m_root / "a"}, kLatency, {m_root / "drive-link/Backups"});
    writeFile(m_root / "a/drive/Backups/Pair/copied.txt");
    makeFolder(m_root / "a/drive/Backups/.Harborline-Archive");
    writeFile(m_root / "a/drive/Backups/.Harborline-Archive/archived.txt");
    settle();
    m_queue.advance(10s);
    EXPECT_EQ(m_calls, 0);

    // Beside it, the source is watched as ever.
    writeFile(m_root / "a/drive/notes.txt");
    ASSERT_TRUE(noticed());
    m_queue.advance(2s);
    EXPECT_EQ(m_calls, 1);
}

// Holds the reading thread before its next read while closed.
class Gate {
  public:
    void close() {
        std::lock_guard lock(m_mutex);
        m_open = false;
    }
    void open() {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    void pass() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_open; });
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = true;
};

long maxQueuedEvents() {
    long value = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> value;
    return value;
}

TEST_F(FolderWatcherTest, OverflowGivesOneCallAndEverythingIsWatchedAfterwards) {
    Gate gate;
    FolderWatcherOptions options;
    options.platform.beforeRead = [&gate] { gate.pass(); };
    makeWatcher(options);
    watch({m_root.path()});

    makeFolder(m_root / "burst");
    ASSERT_TRUE(noticed());
    settle();
    m_queue.advance(2s);
    ASSERT_EQ(m_calls, 1);

    gate.close();
    constexpr int kFiles = 2000;
    std::vector<std::string> files;
    for (int i = 0; i < kFiles; ++i) {
        files.push_back(m_root / ("burst/file" + std::to_string(i)));
        writeFile(files.back());  // create, modify, close: three events each
    }
    // Touch the files in turn (one event each; no two in a row alike, so none are merged) until
    // the kernel's queue must have overflowed.
    const long needed = maxQueuedEvents() + 1000 - 3L * kFiles;
    for (long i = 0; i < needed; ++i) {
        const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
        ASSERT_EQ(
            ::utimensat(AT_FDCWD, files[static_cast<std::size_t>(i) % kFiles].c_str(), times, 0),
            0);
    }
    // Made once the queue is full: the kernel drops its creation event.
    makeFolder(m_root / "burst/during");
    gate.open();

    ASSERT_TRUE(noticed());
    settle();
    EXPECT_GE(m_watcher->overflowCount(), 1u);
    m_queue.advance(2s);
    EXPECT_EQ(m_calls, 2);
    settle();
    m_queue.advance(10s);
    EXPECT_EQ(m_calls, 2);

    // The folder made while events were being lost was found by the walk after the overflow.
    writeFile(m_root / "burst/during/later.txt");
    ASSERT_TRUE(noticed());
    m_queue.advance(2s);
    EXPECT_EQ(m_calls, 3);
}

TEST_F(FolderWatcherTest, WatchLimitIsReportedOnceAndRescansFindChanges) {
    makeFolder(m_root / "a/deep");
    FolderWatcherOptions options;
    options.platform.watchLimit = 1;  // the root only
    options.rescanInterval = 3min;
    makeWatcher(options);
    watch({m_root.path()});
    m_queue.runUntil([&] { return m_limitCalls > 0; });
    EXPECT_EQ(m_limitCalls, 1);

    // No watch sees a file changing deep down, but the next rescan does.
    writeFile(m_root / "a/deep/unwatched.txt");
    settle();
    m_queue.advance(2s);
    EXPECT_EQ(m_calls, 0);
    m_queue.advance(3min);
    ASSERT_TRUE(m_queue.runUntil([&] { return m_queue.pendingCount() > 1; }));
    m_queue.advance(2s);
    EXPECT_EQ(m_calls, 1);

    // A rescan that finds nothing new reports nothing, and the limit is not reported again.
    m_queue.advance(3min);
    settle();
    m_queue.advance(2s);
    EXPECT_EQ(m_calls, 1);
    EXPECT_EQ(m_limitCalls, 1);
}

}  // namespace
}  // namespace harborline::app
