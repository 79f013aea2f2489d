// Whole trees for end-to-end tests, read and written with plain POSIX calls through folder
// descriptors: names are bytes, links are never followed, and paths longer than PATH_MAX work.
// A test compares a source folder with its copy on the drive, or builds a hostile tree, without
// going through the code under test. Each helper fails the current test (GoogleTest ADD_FAILURE)
// when the system refuses. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

namespace harborline::testing {

struct RawItem {
    enum class Kind { file, folder, link };

    Kind kind = Kind::file;
    std::string content;  // a file's bytes or a link's target; empty for a folder
    // Modification time of a file or link; folders keep 0, since every write inside changes it.
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;

    bool operator==(const RawItem&) const = default;
};

// Relative path ("/"-joined names, bytes as on disk) → item. Ordered, so two trees print and
// compare in a stable order.
using RawTree = std::map<std::string, RawItem>;

struct RawTreeOptions {
    bool keepTimes = true;  // false: every time reads as 0 (for drives that round times)
};

// Everything below `root`, the root itself left out. Pipes, sockets and devices are left out.
RawTree readRawTree(const std::string& root, RawTreeOptions options = {});
// Creates the items below `root` (which must exist), folders on the way included, in path order;
// a file's or link's time is set when it is not 0.
void writeRawTree(const std::string& root, const RawTree& tree);

inline RawItem rawFile(std::string content, std::int64_t seconds = 0) {
    return {RawItem::Kind::file, std::move(content), seconds, 0};
}
inline RawItem rawFolder() { return {RawItem::Kind::folder, {}, 0, 0}; }
inline RawItem rawLink(std::string target, std::int64_t seconds = 0) {
    return {RawItem::Kind::link, std::move(target), seconds, 0};
}

// Readable form of a path with control and non-ASCII bytes escaped, for failure messages.
std::string printablePath(const std::string& path);
void PrintTo(const RawItem& item, std::ostream* out);

}  // namespace harborline::testing
