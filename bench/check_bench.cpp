// Times `BackupCheck` (the check behind `harborline-sync check`) against `sha256sum` over the same
// copies, side by side in one run, and prints both medians and their ratio:
//   check_bench [--work DIR] [--megabytes N] [--files N] [--runs N]
// The copies (2,048 MB in 64 files by default) and a manifest holding their digests are made on
// first use in DIR and reused while their description is unchanged. Caches are warm: both tools
// read everything once before timing, as a check of a drive just written finds it. The check's
// own limit is 0.35 times sha256sum's time. Build with the release preset to measure.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "bench/peer_program.h"
#include "engine/archive_layout.h"
#include "engine/backup_check.h"
#include "engine/manifest.h"
#include "engine/sha256.h"


namespace {

using harborline::bench::Clock;
using harborline::bench::median;
using harborline::bench::millisecondsSince;

constexpr double kLimit = 0.35;

const harborline::Uuid& pairID() {
    static const harborline::Uuid id = *harborline::Uuid::parse("0C3F8D7E-2B1A-4C5D-9E8F-7A6B5C4D3E2F");
    return id;
}

std::string fileName(int index) {
    char name[32];
    std::snprintf(name, sizeof name, "copy-%03d.bin", index);
    return name;
}

// Writes the copies and the manifest with their digests, unless the description matches.
bool prepare(harborline::platform::FileSystem& fileSystem, const std::string& root,
             std::int64_t megabytes, int files) {
    const std::string description =
        std::to_string(megabytes) + " MB in " + std::to_string(files) + " files\n";
    const std::string stamp = root + "/description";
    if (auto existing = fileSystem.readFile(stamp); existing && *existing == description) {
        return true;
    }
    std::printf("writing %s", description.c_str());
    std::fflush(stdout);
    ::mkdir(root.c_str(), 0755);
    ::mkdir((root + "/Pair").c_str(), 0755);
    ::mkdir((root + "/source").c_str(), 0755);
    const std::int64_t perFile = megabytes * 1'000'000 / files;
    std::vector<char> block(1 << 20);
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    harborline::Manifest manifest;
    for (int i = 0; i < files; ++i) {
        const std::string path = root + "/Pair/" + fileName(i);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            return false;
        }
        for (std::int64_t written = 0; written < perFile;) {
            for (std::size_t w = 0; w + 8 <= block.size(); w += 8) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                std::memcpy(block.data() + w, &state, 8);
            }
            const auto chunk = static_cast<std::size_t>(
                std::min<std::int64_t>(perFile - written, static_cast<std::int64_t>(block.size())));
            if (::write(fd, block.data(), chunk) != static_cast<ssize_t>(chunk)) {
                ::close(fd);
                return false;
            }
            written += static_cast<std::int64_t>(chunk);
        }
        ::close(fd);
        auto digest = harborline::sha256Hex(fileSystem, path);
        if (!digest) {
            return false;
        }
        manifest.entries.insert_or_assign(harborline::RelativePath(fileName(i)),
                                          harborline::ManifestEntry(perFile, 1.7e9, *digest));
    }
    if (!manifest.save(fileSystem, harborline::ArchiveLayout::manifestURL(root, pairID())) ||
        !fileSystem.writeFileAtomically(stamp, description)) {
        return false;
    }
    return true;
}

// Runs sha256sum over the copies with its output going to /dev/null; the wall time in
// milliseconds, or a negative number when it failed.
double timeSha256sum(const std::string& root, int files) {
    std::vector<std::string> words = {"sha256sum", "--"};
    for (int i = 0; i < files; ++i) {
        words.push_back(root + "/Pair/" + fileName(i));
    }
    return harborline::bench::timeProgram(std::move(words));
}

double timeCheck(harborline::platform::FileSystem& fileSystem, const std::string& root,
                 harborline::CheckReport& report) {
    const harborline::SyncJob job(pairID(), root + "/source", root, "Pair",
                                  harborline::ExclusionMatcher({}, true), false, 1.7e9,
                                  [] { return true; });
    const auto start = Clock::now();
    report = harborline::BackupCheck(fileSystem).run(job, false);
    return millisecondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
    std::string work = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                       "/harborline-checkbench";
    std::int64_t megabytes = 2048;
    int files = 64;
    int runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--work") {
            work = argv[i + 1];
        } else if (option == "--megabytes") {
            megabytes = std::atoll(argv[i + 1]);
        } else if (option == "--files") {
            files = std::atoi(argv[i + 1]);
        } else if (option == "--runs") {
            runs = std::atoi(argv[i + 1]);
        } else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    if (megabytes < 1 || files < 1 || runs < 1) {
        std::fprintf(stderr, "--megabytes, --files and --runs must be positive\n");
        return 2;
    }
    auto fileSystem = harborline::platform::makeLinuxFileSystem();
    if (!prepare(*fileSystem, work, megabytes, files)) {
        std::fprintf(stderr, "could not write the copies in %s\n", work.c_str());
        return 2;
    }
    harborline::CheckReport report;
    // Warm-up: both read everything once.
    if (timeSha256sum(work, files) < 0) {
        std::fprintf(stderr, "sha256sum failed\n");
        return 2;
    }
    timeCheck(*fileSystem, work, report);
    if (report.outcome != harborline::CheckReport::Outcome::sound ||
        report.checked != files) {
        std::fprintf(stderr, "the check did not find the copies sound (%lld checked)\n",
                     static_cast<long long>(report.checked));
        return 2;
    }
    std::vector<double> peer;
    std::vector<double> ours;
    for (int run = 0; run < runs; ++run) {
        peer.push_back(timeSha256sum(work, files));
        ours.push_back(timeCheck(*fileSystem, work, report));
    }
    const double peerMedian = median(peer);
    const double ourMedian = median(ours);
    const double ratio = ourMedian / peerMedian;
    std::printf("check of %lld MB in %d files, %d runs each, medians:\n",
                static_cast<long long>(megabytes), files, runs);
    std::printf("  sha256sum        %9.1f ms\n", peerMedian);
    std::printf("  BackupCheck      %9.1f ms  (%.1f MB/s)\n", ourMedian,
                static_cast<double>(report.bytesChecked) / 1000.0 / ourMedian);
    std::printf("  ratio            %9.3f  (limit %.2f: %s)\n", ratio, kLimit,
                ratio <= kLimit ? "within" : "OVER");
    return ratio <= kLimit ? 0 : 1;
}
