// Loading and saving a pair's manifest against a warm scan of the tree it describes, side by side
// in one run. The tree is the end-to-end benchmark's 100,000-file tree (100,000 files in 10,000
// folders); the manifest holds one entry per file, as after a first run, made from the scan.
// Each round times, in turn: a scan of the tree (DirectoryScanner with its thread pool, as a run
// scans), `Manifest::load` of the stored file and `Manifest::save` over it (encoding, the atomic
// write with its fsyncs, the text made while it is written), plus `encode` (the whole text at
// once, the plain way the tests check the writing against) and `decode` alone. Two manifests are measured: without
// digests (a plain run) and with a digest in every entry (a verified run).
//
//   manifest_bench [--work DIR] [--rounds N] [--files N] [--folders N]
//
// The tree is generated below DIR on first use and reused while its description is unchanged.
// Build with the release preset to measure.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_timing.h"
#include "engine/directory_scanner.h"
#include "engine/manifest.h"
#include "engine/sha256.h"
#include "tests/support/tree_generator.h"

namespace {

using namespace harborline;
using harborline::bench::Clock;
using harborline::bench::median;
using harborline::bench::millisecondsSince;

[[noreturn]] void quit(const std::string& message) {
    std::fprintf(stderr, "manifest_bench: %s\n", message.c_str());
    std::exit(1);
}

Snapshot scanTree(platform::FileSystem& fileSystem, const std::string& tree) {
    const DirectoryScanner scanner(fileSystem, ExclusionMatcher({}, true));
    auto snapshot = scanner.scan(tree);
    if (!snapshot) {
        quit(snapshot.error().description);
    }
    return std::move(*snapshot);
}

// The manifest a first run leaves: one entry per file, with a digest in every entry when
// `withDigests` (a verified run). The digests are made up: their text, not their truth, matters.
// A run adds the entries as it copies the files, in the plan's order (by path); `inScanOrder`
// adds them in the order the scan's map holds them instead, which the writer must sort.
Manifest manifestOf(const Snapshot& snapshot, bool withDigests, bool inScanOrder = false) {
    // The snapshot gives its entries by value, built as it goes.
    std::vector<std::pair<RelativePath, FileInfo>> files;
    for (const auto& [path, info] : snapshot.entries) {
        if (info.kind != FileKind::directory) {
            files.emplace_back(path, info);
        }
    }
    if (!inScanOrder) {
        std::sort(files.begin(), files.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    Manifest manifest;
    manifest.entries.reserve(files.size());
    for (const auto& [path, info] : files) {
        std::optional<std::string> digest;
        if (withDigests) {
            digest = sha256Hex(path.spelling());
        }
        manifest.entries.emplace(path, ManifestEntry(info, std::move(digest)));
    }
    return manifest;
}

struct Times {
    std::vector<double> scan, load, save, saveUnordered, decode, encode;
};

void printRow(const char* what, const std::vector<double>& times, double scan, double bar) {
    const double value = median(times);
    if (bar > 0) {
        std::printf("  %-34s %8.1f ms   = %.3f of the scan (bar %.3f: %s)\n", what, value,
                    value / scan, bar, value / scan <= bar ? "ok" : "OVER the bar");
    } else {
        std::printf("  %-34s %8.1f ms   = %.3f of the scan\n", what, value, value / scan);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string work = "/tmp/harborline-bench";
    int rounds = 9;
    testing::TreeDescription description;
    description.files = 100'000;
    description.folders = 10'000;
    description.depth = 6;
    description.minimumSize = 0;
    description.maximumSize = 4096;
    description.seed = 7;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        if (option == "--work") {
            work = argv[i + 1];
        } else if (option == "--rounds") {
            rounds = std::max(1, std::atoi(argv[i + 1]));
        } else if (option == "--files") {
            description.files = std::strtoull(argv[i + 1], nullptr, 10);
        } else if (option == "--folders") {
            description.folders = std::strtoull(argv[i + 1], nullptr, 10);
        } else {
            std::fprintf(stderr,
                         "usage: manifest_bench [--work DIR] [--rounds N] [--files N] "
                         "[--folders N]\n");
            return 2;
        }
    }
    std::filesystem::create_directories(work);
    const std::string tree = work + "/manifest-tree";
    const std::string manifestFile = work + "/.Harborline/manifest-bench.json";
    bool reused = false;
    std::string error;
    const auto generating = Clock::now();
    if (!testing::ensureTree(tree, description, reused, error)) {
        quit(error);
    }
    std::printf("tree: %s (%s), %s in %.0f ms\n", tree.c_str(), description.text().c_str(),
                reused ? "reused" : "generated", millisecondsSince(generating));

    auto fileSystem = platform::makeLinuxFileSystem();
    // Warm the caches (the tree's metadata) and take the snapshot the manifests are made from.
    const Snapshot snapshot = scanTree(*fileSystem, tree);

    for (const bool withDigests : {false, true}) {
        const Manifest manifest = manifestOf(snapshot, withDigests);
        const Manifest unordered = manifestOf(snapshot, withDigests, true);
        if (auto saved = manifest.save(*fileSystem, manifestFile); !saved) {
            quit(saved.error().description);
        }
        const std::string bytes = manifest.encode();
        if (Manifest::load(*fileSystem, manifestFile) != manifest) {
            quit("the manifest read back differs from the one saved");
        }
        Times times;
        for (int round = 0; round < rounds; ++round) {
            auto start = Clock::now();
            const Snapshot scanned = scanTree(*fileSystem, tree);
            times.scan.push_back(millisecondsSince(start));
            if (scanned.entries.size() != snapshot.entries.size()) {
                quit("the tree changed while the benchmark ran");
            }

            start = Clock::now();
            const Manifest loaded = Manifest::load(*fileSystem, manifestFile);
            times.load.push_back(millisecondsSince(start));
            if (loaded.entries.size() != manifest.entries.size()) {
                quit("a load lost entries");
            }

            start = Clock::now();
            if (auto saved = manifest.save(*fileSystem, manifestFile); !saved) {
                quit(saved.error().description);
            }
            times.save.push_back(millisecondsSince(start));

            start = Clock::now();
            if (auto saved = unordered.save(*fileSystem, manifestFile); !saved) {
                quit(saved.error().description);
            }
            times.saveUnordered.push_back(millisecondsSince(start));

            start = Clock::now();
            const auto decoded = Manifest::decode(bytes);
            times.decode.push_back(millisecondsSince(start));
            if (!decoded) {
                quit("the encoded manifest does not decode");
            }

            start = Clock::now();
            const std::string encoded = manifest.encode();
            times.encode.push_back(millisecondsSince(start));
            if (encoded.size() != bytes.size()) {
                quit("two encodings differ");
            }
        }
        const double scan = median(times.scan);
        std::printf(
            "\n%zu-entry manifest %s digests: %.1f MB; %zu scanned entries; %d rounds "
            "(medians)\n",
            manifest.entries.size(), withDigests ? "with" : "without",
            static_cast<double>(bytes.size()) / 1e6, snapshot.entries.size(), rounds);
        std::printf("  %-34s %8.1f ms\n", "warm scan (DirectoryScanner, pool)", scan);
        printRow("Manifest::load (read + decode)", times.load, scan, 0.25);
        printRow("Manifest::save (encode + write)", times.save, scan, 1.0 / 3.0);
        printRow("save, entries in scan order", times.saveUnordered, scan, 0);
        printRow("decode alone", times.decode, scan, 0);
        printRow("encode alone", times.encode, scan, 0);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("\npeak RSS of the benchmark: %.1f MiB\n",
                static_cast<double>(usage.ru_maxrss) / 1024);
    return 0;
}
