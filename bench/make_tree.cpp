// Writes a deterministic test tree into a folder, for benchmarks and manual trials:
//   make_tree ROOT [--files N] [--folders N] [--depth N] [--min-size BYTES] [--max-size BYTES]
//             [--seed N]
// The same options give the same tree (names, sizes, contents, times) on every run.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/support/tree_generator.h"

namespace {

// Returns the status so that main can leave with `return usage();`. Wrong arguments give 2, a tree
// that could not be written gives 1.
int usage() {
    std::fprintf(stderr,
                 "usage: make_tree ROOT [--files N] [--folders N] [--depth N] [--min-size BYTES] "
                 "[--max-size BYTES] [--seed N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Options that are not given keep the defaults of this type.
    harborline::testing::TreeDescription description;
    std::string root;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // Whatever lacks the two dashes is the root folder, before or after the options. A second
        // one is refused rather than replacing the first.
        if (!argument.starts_with("--")) {
            if (!root.empty()) {
                return usage();
            }
            root = argument;
            continue;
        }
        if (i + 1 >= argc) {
            return usage();
        }
        // Steps over the value, so the loop goes on with the next option. Text that is not a
        // number counts as 0.
        const unsigned long long value = std::strtoull(argv[++i], nullptr, 10);
        if (argument == "--files") {
            description.files = value;
        } else if (argument == "--folders") {
            description.folders = value;
        } else if (argument == "--depth") {
            description.depth = static_cast<unsigned>(value);
        } else if (argument == "--min-size") {
            description.minimumSize = static_cast<std::int64_t>(value);
        } else if (argument == "--max-size") {
            description.maximumSize = static_cast<std::int64_t>(value);
        } else if (argument == "--seed") {
            description.seed = value;
        } else {
            return usage();
        }
    }
    // Checked after the loop because the two sizes may come in either order, or only one of them.
    // Equal sizes pass; a minimum of 10 with a maximum of 5 does not.
    if (root.empty() || description.minimumSize > description.maximumSize) {
        return usage();
    }
    harborline::testing::TreeSummary summary;
    std::string error;
    if (!harborline::testing::generateTree(root, description, summary, error)) {
        std::fprintf(stderr, "make_tree: %s\n", error.c_str());
        return 1;
    }
    // Prints the description along with the totals, so the output records which options made the
    // tree.
    std::printf("%s: %llu files, %llu folders, %llu bytes (%s)\n", root.c_str(),
                static_cast<unsigned long long>(summary.files),
                static_cast<unsigned long long>(summary.folders),
                static_cast<unsigned long long>(summary.bytes), description.text().c_str());
    return 0;
}
