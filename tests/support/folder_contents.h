// What a folder tree holds, read with plain POSIX calls so that a test of the engine never checks
// its results through the code under test: for every entry below a root, its kind, its bytes (a
// file's content, a link's target text), its modification time and its mode bits. Tests compare
// a mirror with its source, or a tree before and after something happened, and print what
// differs. Any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace harborline::testing {

struct FolderItem {
    enum class Kind { file, folder, link, other };

    Kind kind = Kind::other;
    std::string bytes;  // a file's content or a link's target; empty for a folder
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    mode_t permissions = 0;

    bool operator==(const FolderItem&) const = default;
};

// Relative path ("a/b") -> item, for every entry below the root (the root itself left out).
using FolderContents = std::map<std::string, FolderItem>;

// Reads the tree below `root`; an entry for which `skip(relativePath, name)` answers true is left
// out with everything below it. A root that cannot be read gives an empty map.
FolderContents readFolderContents(
    const std::string& root,
    const std::function<bool(const std::string& relativePath, const std::string& name)>& skip = {});

// What a mirror must keep of its source: the same paths and kinds, the same bytes, and for files
// and links the same modification time; for files also the same mode bits. A folder's time and
// mode are not copied by a sync and are not compared. One line per difference; empty when the
// mirror is faithful.
std::vector<std::string> mirrorDifferences(const FolderContents& source,
                                           const FolderContents& mirror);

// Copies the tree below `from` into the new folder `to`, keeping bytes, kinds, times (to the
// nanosecond) and mode bits, with plain POSIX calls. Fails the current test when the system
// refuses.
void copyRawTree(const std::string& from, const std::string& to);

}  // namespace harborline::testing
