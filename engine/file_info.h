// What a scan sees of one entry (`FileInfo`) and of a whole tree (`Snapshot`). Plain values:
// copied freely, never shared.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/path_map.h"
#include "engine/relative_path.h"

namespace harborline {

// Only these three kinds are ever recorded; sockets, pipes and devices are left out.
enum class FileKind : std::uint8_t { file, directory, symlink };

std::string_view rawValue(FileKind kind);
std::optional<FileKind> fileKindFromRawValue(std::string_view text);

struct FileInfo {
    static constexpr double defaultTimeTolerance = 2.0;

    // The fields in the order they are written (kind, size, time, dataless); they are laid out
    // otherwise (see `size`).
    constexpr FileInfo(FileKind fileKind = FileKind::file, std::int64_t fileSize = 0,  // NOLINT
                       double fileModified = 0, bool dataless = false)
        : kind(fileKind), isDataless(dataless), modified(fileModified) {
        setSize(fileSize);
    }

    // The largest size a record holds, and `bytes` as it holds them: sizes are never negative,
    // and none comes near 2^60 bytes.
    static constexpr std::int64_t kLargestSize = (std::int64_t{1} << 60) - 1;
    static constexpr std::int64_t storable(std::int64_t bytes) {
        return bytes < 0 ? 0 : bytes > kLargestSize ? kLargestSize : bytes;
    }
    // Sets `size` to `storable(bytes)`, which the field always holds.
    constexpr void setSize(std::int64_t bytes) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
        size = storable(bytes);
#pragma GCC diagnostic pop
    }

    // The size shares a word with the kind and the flag: a tree's two snapshots hold a record
    // per entry, 16 bytes instead of 24. Sizes below 2^60 bytes (an exbibyte) fit.
    std::int64_t size : 61 = 0;           // bytes; a link's target length; 0 for a folder
    FileKind kind : 2 = FileKind::file;
    bool isDataless : 1 = false;          // content stored online only
    double modified = 0;  // seconds since 1970-01-01 UTC, with the nanoseconds as fraction

    // Whether the two records describe the same content for syncing: same kind; folders always;
    // else same size and times at most `tolerance` seconds apart (inclusive). `isDataless` takes
    // no part.
    bool matches(const FileInfo& other, double tolerance = defaultTimeTolerance) const;

    bool operator==(const FileInfo&) const = default;
};
static_assert(sizeof(FileInfo) == 16);

// A tree's entries by path, each name held once (a million entries are about 70 MB, where a
// hash map with a path per entry took about 200).
using EntryMap = PathMap<FileInfo>;
using PathSet = std::unordered_set<RelativePath, RelativePathHash>;

// What a scan saw of a folder beyond its `FileInfo`: its mode bits and its exact modification
// time, so that a run can give the drive's folders their sources' attributes without examining
// every folder again. Folders only: a tree holds far fewer of them than of files.
struct FolderStatus {
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::uint32_t permissions = 0;  // mode bits 07777

    bool operator==(const FolderStatus&) const = default;
};
using FolderStatusMap = std::unordered_map<RelativePath, FolderStatus, RelativePathHash>;

struct Snapshot {
    EntryMap entries;                // everything below the root that was not excluded
    PathSet unreadableDirectories;   // folders whose listing failed; each has its own entry
    // Names with this system's temporary prefix (never in `entries`), in the folders listed:
    // left behind by a run that ended before it could clear them away.
    std::vector<RelativePath> temporaryNames;
    std::int64_t specialFiles = 0;   // pipes, sockets and devices left out of `entries`
    FolderStatusMap folders;         // every folder of `entries`, as the scan examined it

    // The entry stored under `path`, if any.
    std::optional<FileInfo> operator[](const RelativePath& path) const;

    bool operator==(const Snapshot&) const = default;
};

}  // namespace harborline
