#include "engine/folder_nesting.h"

#include <optional>
#include <vector>

namespace harborline::FolderNesting {
namespace {

// The names of an absolute path, "." and empty names left out.
std::vector<std::string_view> namesOf(std::string_view path) {
    std::vector<std::string_view> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) {
            slash = path.size();
        }
        const std::string_view name = path.substr(start, slash - start);
        if (!name.empty() && name != ".") {
            names.push_back(name);
        }
        start = slash + 1;
    }
    return names;
}

// Deeper trees than this are not walked up to the top.
constexpr int kMostFoldersUp = 256;

}  // namespace

bool isWithin(std::string_view path, std::string_view folder) {
    const auto inner = namesOf(path);
    const auto outer = namesOf(folder);
    if (outer.size() > inner.size()) {
        return false;
    }
    for (std::size_t i = 0; i < outer.size(); ++i) {
        if (inner[i] != outer[i]) {
            return false;
        }
    }
    return true;
}

bool contains(platform::FileSystem& fileSystem, const std::string& outer,
              const std::string& inner) {
    if (isWithin(inner, outer)) {
        return true;
    }
    // `outer` is compared by identity with each folder on `inner`'s way up, walked with "..":
    // the kernel follows the folders as they are, whatever links the written path took.
    const auto target = fileSystem.status(outer);
    if (!target || target->type != platform::EntryType::directory) {
        return false;
    }
    std::string path = inner;
    std::optional<platform::EntryStatus> below;
    for (int depth = 0; depth < kMostFoldersUp; ++depth) {
        const auto seen = fileSystem.status(path);
        if (!seen) {
            return false;
        }
        if (seen->device == target->device && seen->inode == target->inode) {
            return true;
        }
        if (below && below->device == seen->device && below->inode == seen->inode) {
            return false;  // "/.." is "/": the top is reached
        }
        below = *seen;
        path += "/..";
    }
    return false;
}

}  // namespace harborline::FolderNesting
