// The generated tree a benchmark program works on: made once at a path of the user's choosing
// and reused by later runs with the same description.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_timing.h"
#include "tests/support/tree_generator.h"

namespace harborline::bench {

// Makes `tree` (and its parent folder) as `description` says, or reuses it when an earlier run
// made it so, and says which on standard output; on failure says why as `program` and exits.
inline void prepareTree(const char* program, const std::string& tree,
                        const testing::TreeDescription& description) {
    const std::string parent = tree.substr(0, tree.find_last_of('/'));
    if (!parent.empty()) {
        std::error_code ignored;  // a parent that cannot be made fails the tree's making below
        std::filesystem::create_directories(parent, ignored);
    }
    bool reused = false;
    std::string error;
    const auto generating = Clock::now();
    if (!testing::ensureTree(tree, description, reused, error)) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        std::exit(1);
    }
    std::printf("tree: %s (%s), %s in %.0f ms\n", tree.c_str(), description.text().c_str(),
                reused ? "reused" : "generated", millisecondsSince(generating));
}

}  // namespace harborline::bench
