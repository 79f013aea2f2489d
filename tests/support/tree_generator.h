// Builds a deterministic folder tree for tests and benchmarks: the same description and seed give
// the same names, sizes, contents and modification times on every run and machine. Used from one
// thread at a time; writes only below the given root, with plain POSIX calls (no Harborline code,
// so a benchmark can compare Harborline with other tools on an unbiased tree).
#pragma once

#include <cstdint>
#include <string>

namespace harborline::testing {

struct TreeDescription {
    std::uint64_t files = 1000;
    std::uint64_t folders = 100;  // below the root, which is not counted
    unsigned depth = 4;           // deepest folder level below the root (at least 1 if folders)
    std::int64_t minimumSize = 0;
    std::int64_t maximumSize = 4096;
    std::uint64_t seed = 1;

    // One line naming every field, e.g. "files=1000 folders=100 depth=4 sizes=0-4096 seed=1".
    std::string text() const;
};

struct TreeSummary {
    std::uint64_t files = 0;
    std::uint64_t folders = 0;
    std::uint64_t bytes = 0;
};

// Creates the tree inside `root` (created when missing; it should be empty). Returns false and
// fills `error` when a system call fails.
bool generateTree(const std::string& root, const TreeDescription& description, TreeSummary& summary,
                  std::string& error);

// Like `generateTree`, but keeps a tree made earlier from the same description: a note beside the
// root ("<root>.tree") records the description of a finished tree. A tree of another
// description (it has a note) is removed first; a folder without a note is used only when empty,
// and refused otherwise, so that pointing a benchmark at real data removes nothing. `reused`
// tells which happened.
bool ensureTree(const std::string& root, const TreeDescription& description, bool& reused,
                std::string& error);

}  // namespace harborline::testing
