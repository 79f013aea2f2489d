// Times DirectoryScanner against `find TREE -printf '%s %T@\n' >/dev/null` on the same warm tree,
// side by side in one run, and prints both medians and their ratio:
//   scan_bench [--tree DIR] [--runs N] [--threads N]
// It also prints the bytes the snapshot's entries hold per entry.
// The 100,000-entry tree (90,000 files, 10,000 folders) is generated on first use and reused
// while its description is unchanged. Build with the release preset to measure.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/directory_scanner.h"
#include "bench/bench_timing.h"
#include "bench/peer_program.h"
#include "bench/bench_tree.h"
#include "tests/support/tree_generator.h"


namespace {

using harborline::bench::Clock;
using harborline::bench::median;
using harborline::bench::millisecondsSince;


// Runs find with its output going to /dev/null; returns the wall time in milliseconds, or a
// negative number when find failed.
double timeFind(const std::string& tree) {
    return harborline::bench::timeProgram({"find", tree, "-printf", "%s %T@\n"});
}

// Scans the tree; returns the time in milliseconds and the number of entries found.
// `held`: the bytes the snapshot's entries take.
double timeScan(harborline::platform::FileSystem& fileSystem, const std::string& tree,
                unsigned threads, std::size_t& entries, std::size_t* held = nullptr) {
    const harborline::DirectoryScanner scanner(fileSystem, harborline::ExclusionMatcher({}, true),
                                               threads);
    const auto start = Clock::now();
    auto snapshot = scanner.scan(tree);
    const double elapsed = millisecondsSince(start);
    if (!snapshot) {
        std::fprintf(stderr, "scan_bench: %s\n", snapshot.error().description.c_str());
        std::exit(1);
    }
    entries = snapshot->entries.size();
    if (held != nullptr) {
        *held = snapshot->entries.table().memoryUsage();
    }
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    std::string tree = "/tmp/harborline-bench/tree-100k";
    int runs = 9;
    unsigned threads = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        if (option == "--tree") {
            tree = argv[i + 1];
        } else if (option == "--runs") {
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (option == "--threads") {
            threads = static_cast<unsigned>(std::atoi(argv[i + 1]));
        } else {
            std::fprintf(stderr, "usage: scan_bench [--tree DIR] [--runs N] [--threads N]\n");
            return 2;
        }
    }

    harborline::testing::TreeDescription description;
    description.files = 90'000;
    description.folders = 10'000;
    description.depth = 6;
    description.minimumSize = 0;
    description.maximumSize = 1024;
    description.seed = 2026;
    harborline::bench::prepareTree("scan_bench", tree, description);

    auto fileSystem = harborline::platform::makeLinuxFileSystem();
    std::size_t entries = 0;
    // Warm the caches (dentries, inodes) and both programs' code once before measuring.
    if (timeFind(tree) < 0) {
        std::fprintf(stderr, "scan_bench: find failed\n");
        return 1;
    }
    timeScan(*fileSystem, tree, threads, entries);
    std::size_t held = 0;
    timeScan(*fileSystem, tree, 1, entries, &held);

    std::vector<double> findTimes;
    std::vector<double> scanTimes;
    std::vector<double> singleTimes;
    for (int run = 0; run < runs; ++run) {
        findTimes.push_back(timeFind(tree));
        scanTimes.push_back(timeScan(*fileSystem, tree, threads, entries));
        singleTimes.push_back(timeScan(*fileSystem, tree, 1, entries));
    }
    const double find = median(findTimes);
    const double scan = median(scanTimes);
    const double single = median(singleTimes);
    std::printf("entries scanned: %zu, runs: %d (medians)\n", entries, runs);
    std::printf("find -printf '%%s %%T@\\n':   %8.1f ms\n", find);
    std::printf("DirectoryScanner (pool):    %8.1f ms\n", scan);
    std::printf("DirectoryScanner (1 thread): %7.1f ms\n", single);
    std::printf("ratio scanner / find: %.3f (must be at most 1.2)\n", scan / find);
    std::printf("ratio single thread / find: %.3f\n", single / find);
    std::printf("snapshot held: %.1f bytes per entry\n",
                static_cast<double>(held) / static_cast<double>(std::max<std::size_t>(entries, 1)));
    return scan / find <= 1.2 ? 0 : 1;
}
