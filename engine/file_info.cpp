/*
 * Maps entry kinds to their stored words and back, decides whether two scan records match, and
 * looks up a snapshot entry by path.
 */
#include "engine/file_info.h"

#include <cmath>

namespace harborline {

std::string_view rawValue(FileKind kind) {
    switch (kind) {
        case FileKind::file: return "file";
        case FileKind::directory: return "directory";
        case FileKind::symlink: return "symlink";
    }
    // Reached only if `kind` holds a value outside the enumerators, as after a cast; the result is
    // still a word that `fileKindFromRawValue` accepts.
    return "file";
}

std::optional<FileKind> fileKindFromRawValue(std::string_view text) {
    if (text == "file") return FileKind::file;
    if (text == "directory") return FileKind::directory;
    if (text == "symlink") return FileKind::symlink;
    return std::nullopt;
}

bool FileInfo::matches(const FileInfo& other, double tolerance) const {
    if (kind != other.kind) {
        return false;
    }
    if (kind == FileKind::directory) {
        return true;
    }
    if (size != other.size) {
        return false;
    }
    // With a tolerance of 2.0, times 100.0 and 102.0 match, but 100.0 and 102.5 do not.
    return std::fabs(modified - other.modified) <= tolerance;
}

std::optional<FileInfo> Snapshot::operator[](const RelativePath& path) const {
    const auto found = entries.find(path);
    if (found == entries.end()) {
        return std::nullopt;
    }
    return found->second;
}

}  // namespace harborline
