// How long the main thread stalls when the folder watcher starts on a large tree, as at start-up
// and whenever the pairs change: the watcher is handed 50,000 source folders from a main loop that
// runs the watcher's tasks as the application's event loop does, and the longest stretch the loop
// spent inside one call (`watch` itself, or a task the watcher posted) is the stall a user feels
// as a tray that does not answer. Beside it, in the same run: the time until every folder is
// watched, and `find TREE -type d` over the same tree as the peer that walks it.
//   watch_start_bench [--tree DIR] [--runs N] [--cold]
// --cold drops the kernel's caches (root only) before each run of both, as after a login.
// Exits 1 when a median stall is 50 ms or more.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/folder_watcher.h"
#include "bench/bench_timing.h"
#include "bench/peer_program.h"
#include "bench/bench_tree.h"
#include "platform/folder_tree_watch.h"
#include "tests/support/tree_generator.h"


namespace {

using harborline::bench::Clock;
using harborline::bench::median;
using harborline::bench::millisecondsSince;

// A main queue run by `runUntil` on the bench's main thread, which times every task it runs.
class TimedQueue final : public harborline::app::MainQueue {
  public:
    void post(Task task) override {
        {
            std::lock_guard lock(m_mutex);
            m_posted.push_back(std::move(task));
        }
        m_wake.notify_one();
    }
    TaskId postAfter(Clock::duration delay, Task task) override {
        const TaskId id = ++m_lastId;
        m_timers.emplace(id, std::pair{Clock::now() + delay, std::move(task)});
        return id;
    }
    void cancel(TaskId id) override { m_timers.erase(id); }
    Clock::time_point now() const override { return Clock::now(); }

    // Runs posted and due tasks until `done` holds; the longest task in milliseconds goes into
    // `longest`.
    template <typename Done>
    void runUntil(Done done, double& longest) {
        while (!done()) {
            Task task;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait_for(lock, std::chrono::milliseconds(1),
                                [&] { return !m_posted.empty(); });
                if (!m_posted.empty()) {
                    task = std::move(m_posted.front());
                    m_posted.pop_front();
                }
            }
            if (!task) {
                for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
                    if (it->second.first <= Clock::now()) {
                        task = std::move(it->second.second);
                        m_timers.erase(it);
                        break;
                    }
                }
            }
            if (task) {
                const auto start = Clock::now();
                task();
                longest = std::max(longest, millisecondsSince(start));
            }
        }
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Task> m_posted;
    std::map<TaskId, std::pair<Clock::time_point, Task>> m_timers;
    TaskId m_lastId = 0;
};

bool dropCaches() {
    ::sync();
    std::ofstream drop("/proc/sys/vm/drop_caches");
    drop << "3\n";
    drop.flush();
    return static_cast<bool>(drop);
}

// Runs `find TREE -type d` with its output going to /dev/null; the wall time in milliseconds, or
// a negative number when find failed.
double timeFind(const std::string& tree) {
    return harborline::bench::timeProgram({"find", tree, "-type", "d"});
}

double threadCpuMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct WatchTimes {
    double stall = 0;       // longest time the main thread spent in one call
    double watching = 0;    // until every folder is watched
    double rewatch = 0;     // main thread's time to replace a complete watch by another
    double rewatchCpu = 0;  // of which it ran (the rest it waited for a processor)
};

WatchTimes timeWatch(harborline::platform::FolderWatching& folderWatching,
                     const std::vector<std::string>& sources) {
    TimedQueue queue;
    WatchTimes times;
    bool watching = false;
    {
        harborline::app::FolderWatcher watcher(queue, folderWatching);
        watcher.onWatching = [&] { watching = true; };
        const auto start = Clock::now();
        watcher.watch(sources, 2.0);
        times.stall = millisecondsSince(start);
        queue.runUntil([&] { return watching; }, times.stall);
        times.watching = millisecondsSince(start);

        // The pairs change: the complete watch gives way to a new one.
        watching = false;
        const auto again = Clock::now();
        const double cpu = threadCpuMilliseconds();
        watcher.watch(sources, 2.0);
        times.rewatchCpu = threadCpuMilliseconds() - cpu;
        times.rewatch = millisecondsSince(again);
        queue.runUntil([&] { return watching; }, times.rewatch);
    }
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    std::string tree = "/tmp/harborline-bench/tree-50k-folders";
    int runs = 5;
    bool cold = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--tree" && i + 1 < argc) {
            tree = argv[++i];
        } else if (option == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (option == "--cold") {
            cold = true;
        } else {
            std::fprintf(stderr, "usage: watch_start_bench [--tree DIR] [--runs N] [--cold]\n");
            return 2;
        }
    }

    harborline::testing::TreeDescription description;
    description.files = 50'000;
    description.folders = 50'000;
    description.depth = 4;
    description.minimumSize = 0;
    description.maximumSize = 64;
    description.seed = 2026;
    harborline::bench::prepareTree("watch_start_bench", tree, description);
    if (cold && !dropCaches()) {
        std::fprintf(stderr, "watch_start_bench: --cold needs root (/proc/sys/vm/drop_caches)\n");
        return 1;
    }

    // The tree's top folders stand for the source folders of the pairs.
    std::vector<std::string> sources;
    for (const auto& entry : std::filesystem::directory_iterator(tree)) {
        if (entry.is_directory()) sources.push_back(entry.path().string());
    }
    std::sort(sources.begin(), sources.end());
    const auto folderWatching = harborline::platform::makeLinuxFolderWatching();
    if (!cold) {
        timeFind(tree);
        timeWatch(*folderWatching, sources);
    }
    std::vector<double> stalls;
    std::vector<double> watchings;
    std::vector<double> rewatches;
    std::vector<double> rewatchCpus;
    std::vector<double> finds;
    for (int run = 0; run < runs; ++run) {
        if (cold) dropCaches();
        finds.push_back(timeFind(tree));
        if (cold) dropCaches();
        const WatchTimes times = timeWatch(*folderWatching, sources);
        stalls.push_back(times.stall);
        watchings.push_back(times.watching);
        rewatches.push_back(times.rewatch);
        rewatchCpus.push_back(times.rewatchCpu);
    }
    const double stall = std::max(median(stalls), median(rewatches));
    std::printf("%s cache, %d runs (medians; longest of all runs in brackets)\n",
                cold ? "cold" : "warm", runs);
    std::printf("find TREE -type d:                  %8.1f ms\n", median(finds));
    std::printf("every folder watched after:         %8.1f ms\n", median(watchings));
    std::printf("main thread's longest stall, start: %8.1f ms [%.1f]\n", median(stalls),
                *std::max_element(stalls.begin(), stalls.end()));
    std::printf("main thread's longest stall, again: %8.1f ms [%.1f]\n", median(rewatches),
                *std::max_element(rewatches.begin(), rewatches.end()));
    std::printf("  of which the main thread ran:     %8.1f ms\n", median(rewatchCpus));
    std::printf("source folders: %zu; ratio longest stall / find: %.4f (must stay under 50 ms)\n",
                sources.size(), stall / median(finds));
    return stall < 50.0 ? 0 : 1;
}
