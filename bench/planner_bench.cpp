// Planning a large pair: 1,000,000 source entries against 1,000,000 entries on the drive with a
// manifest entry for every file there. Most files are in sync; a few changed in the source, were
// edited on the drive, are new, or vanished from the source. Prints the planning time (best and
// median of a few runs) of `plan` and of `planInPlace` (the form a run uses, which refers to the
// files in sync instead of copying them), the peak resident memory before and after the first
// plan, and, side by
// side as the peer, one sort of the source paths plus one pass of map lookups over each snapshot:
// the least any planner of this shape has to do.
//
// Run: cmake --preset release && cmake --build --preset release --target planner_bench &&
//      build/release/bench/planner_bench [entries]
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/file_info.h"
#include "engine/manifest.h"
#include "engine/sync_planner.h"

namespace {

using namespace harborline;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// CPU time of the process (planning may use several threads): on a busy machine it stays close
// to what an idle one would show.
double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Inputs {
    Snapshot source;
    Snapshot destination;
    Manifest manifest;
};

// `entries` entries per side: two top folders, project folders of 24 files each.
Inputs makeInputs(std::size_t entries) {
    constexpr std::size_t kFilesPerFolder = 24;
    constexpr double kTime = 1'700'000'000.25;
    const std::size_t folders = (entries - 2) / (kFilesPerFolder + 1);
    Inputs in;
    in.source.entries.reserve(entries);
    in.destination.entries.reserve(entries);
    in.manifest.entries.reserve(entries);
    const FileInfo folder{FileKind::directory, 0, kTime, false};
    for (const char* top : {"Documents", "Documents/Projects"}) {
        in.source.entries.emplace(top, folder);
        in.destination.entries.emplace(top, folder);
    }
    char buffer[128];
    std::size_t fileIndex = 0;
    for (std::size_t f = 0; f < folders; ++f) {
        std::snprintf(buffer, sizeof buffer, "Documents/Projects/project-%05zu", f);
        const std::string folderPath = buffer;
        in.source.entries.emplace(folderPath, folder);
        in.destination.entries.emplace(folderPath, folder);
        for (std::size_t i = 0; i < kFilesPerFolder; ++i, ++fileIndex) {
            std::snprintf(buffer, sizeof buffer, "/assets-item-%07zu.dat", fileIndex);
            const RelativePath path(folderPath + buffer);
            const auto size = static_cast<std::int64_t>(1000 + fileIndex % 5000);
            const FileInfo onDrive{FileKind::file, size, kTime, false};
            FileInfo inSource = onDrive;
            ManifestEntry recorded{size, kTime, std::nullopt};
            const std::size_t mix = fileIndex % 1000;
            if (mix < 5) {  // changed in the source: plain overwrite
                inSource.modified += 100;
            } else if (mix < 7) {  // edited on the drive: archive and replace
                inSource.modified += 100;
                recorded.size += 1;
            } else if (mix == 7) {  // new in the source; another file vanished from it
                in.source.entries.emplace(path, inSource);
                std::snprintf(buffer, sizeof buffer, "/gone-%07zu.dat", fileIndex);
                const RelativePath gone(folderPath + buffer);
                in.destination.entries.emplace(gone, onDrive);
                in.manifest.entries.emplace(gone, recorded);
                continue;
            }
            in.source.entries.emplace(path, inSource);
            in.destination.entries.emplace(path, onDrive);
            in.manifest.entries.emplace(path, recorded);
        }
    }
    // Loose files in sync make up the count.
    while (in.source.entries.size() < entries) {
        std::snprintf(buffer, sizeof buffer, "Documents/loose-%07zu.txt", fileIndex++);
        const RelativePath path(buffer);
        const FileInfo loose{FileKind::file, 100, kTime, false};
        in.source.entries.emplace(path, loose);
        in.destination.entries.emplace(path, loose);
        in.manifest.entries.emplace(path, ManifestEntry{100, kTime, std::nullopt});
    }
    return in;
}

// The peer: one sort of the source paths and one pass of lookups over each snapshot.
std::size_t sortAndLookUp(const Inputs& in) {
    std::vector<const RelativePath*> paths;
    paths.reserve(in.source.entries.size());
    for (const auto& entry : in.source.entries) {
        paths.push_back(&entry.first);
    }
    std::sort(paths.begin(), paths.end(),
              [](const RelativePath* a, const RelativePath* b) { return a->key() < b->key(); });
    std::size_t found = 0;
    for (const RelativePath* path : paths) {
        found += in.destination.entries.count(*path) + in.manifest.entries.count(*path);
    }
    for (const auto& entry : in.destination.entries) {
        found += in.source.entries.count(entry.first);
    }
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t entries = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
    constexpr int kRuns = 5;

    auto start = Clock::now();
    const Inputs in = makeInputs(entries);
    std::printf("inputs: %zu source, %zu drive, %zu manifest entries (built in %.2f s)\n",
                in.source.entries.size(), in.destination.entries.size(), in.manifest.entries.size(),
                seconds(start));

    const long before = peakKilobytes();
    std::vector<double> planTimes;
    std::vector<double> planCpuTimes;
    std::size_t actions = 0;
    long afterFirst = 0;
    for (int run = 0; run < kRuns; ++run) {
        start = Clock::now();
        const double cpuStart = cpuSeconds();
        const SyncPlan plan = SyncPlanner::plan(in.source, in.destination, in.manifest,
                                                FileInfo::defaultTimeTolerance);
        planTimes.push_back(seconds(start));
        planCpuTimes.push_back(cpuSeconds() - cpuStart);
        if (run == 0) {
            afterFirst = peakKilobytes();
            actions = plan.actions.size();
            std::printf("plan: %zu actions (%zu copies, %zu archives), %zu in sync, %lld bytes\n",
                        actions, plan.copyCount(), plan.archiveCount(), plan.inSync.size(),
                        static_cast<long long>(plan.bytesToCopy));
        }
    }
    // The form a run plans with: files in sync referred to, not copied.
    std::vector<double> inPlaceTimes;
    std::vector<double> inPlaceCpuTimes;
    for (int run = 0; run < kRuns; ++run) {
        start = Clock::now();
        const double cpuStart = cpuSeconds();
        const SyncPlanInPlace plan = SyncPlanner::planInPlace(
            in.source, in.destination, in.manifest, FileInfo::defaultTimeTolerance);
        inPlaceTimes.push_back(seconds(start));
        inPlaceCpuTimes.push_back(cpuSeconds() - cpuStart);
        if (plan.actions.size() != actions) {
            std::printf("planInPlace planned %zu actions, plan %zu\n", plan.actions.size(),
                        actions);
            return 1;
        }
    }
    std::vector<double> peerTimes;
    std::vector<double> peerCpuTimes;
    std::size_t found = 0;
    for (int run = 0; run < kRuns; ++run) {
        start = Clock::now();
        const double cpuStart = cpuSeconds();
        found += sortAndLookUp(in);
        peerTimes.push_back(seconds(start));
        peerCpuTimes.push_back(cpuSeconds() - cpuStart);
    }
    for (auto* times :
         {&planTimes, &planCpuTimes, &inPlaceTimes, &inPlaceCpuTimes, &peerTimes, &peerCpuTimes}) {
        std::sort(times->begin(), times->end());
    }
    const double planMedian = planTimes[kRuns / 2];
    const double peerMedian = peerTimes[kRuns / 2];
    std::printf(
        "planning:                 best %.3f s, median %.3f s, median CPU %.3f s "
        "(limit 2 s)\n",
        planTimes[0], planMedian, planCpuTimes[kRuns / 2]);
    std::printf("planInPlace (as a run):   best %.3f s, median %.3f s, median CPU %.3f s\n",
                inPlaceTimes[0], inPlaceTimes[kRuns / 2], inPlaceCpuTimes[kRuns / 2]);
    std::printf(
        "peer (sort + lookups):    best %.3f s, median %.3f s, median CPU %.3f s "
        "(%zu hits)\n",
        peerTimes[0], peerMedian, peerCpuTimes[kRuns / 2], found / kRuns);
    std::printf("ratio planning / peer:    %.2f\n", planMedian / peerMedian);
    std::printf(
        "peak RSS: %.1f MiB with the inputs, %.1f MiB after the first plan "
        "(planning adds %.1f MiB)\n",
        static_cast<double>(before) / 1024.0, static_cast<double>(afterFirst) / 1024.0,
        static_cast<double>(afterFirst - before) / 1024.0);
    return planMedian <= 2.0 ? 0 : 1;
}
