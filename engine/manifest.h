// A pair's manifest: per relative path in the pair's folder on the drive, the size, time and
// (after a verified copy) digest of the file or link the engine last wrote there or found in sync
// with the source. The planner tells an untouched copy from one edited on the drive by it.
//
// Stored as ".Harborline/manifest-<pair UUID>.json" below the destination root (see
// `ArchiveLayout::manifestURL`): compact JSON, keys sorted, dates as seconds since 1970 with their
// fraction. Paths that are not valid UTF-8 or hold control characters are stored losslessly (see
// json_writer.h) and the file stays valid JSON.
//
// `Manifest` is a plain value; the run of its own pair is the only writer (one sync at a time),
// and every write is atomic, so a reader sees the old file or the new one. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/file_info.h"
#include "engine/relative_path.h"
#include "engine/timestamp.h"
#include "platform/file_system.h"
#include "platform/result.h"

namespace harborline {

struct ManifestEntry {
    std::int64_t size = 0;              // bytes, as recorded when written or found in sync
    Timestamp modified = 0;             // the item's modification time at that moment
    std::optional<std::string> sha256;  // 64 lowercase hex digits, after a verified copy only

    ManifestEntry() = default;
    ManifestEntry(std::int64_t entrySize, Timestamp entryModified,
                  std::optional<std::string> digest = std::nullopt)
        : size(entrySize), modified(entryModified), sha256(std::move(digest)) {}
    // Size and time taken from what a scan saw.
    explicit ManifestEntry(const FileInfo& info, std::optional<std::string> digest = std::nullopt)
        : ManifestEntry(info.size, info.modified, std::move(digest)) {}

    // Whether the item on the drive described by `info` is still the one recorded: never for a
    // folder; else equal sizes and times at most `tolerance` seconds apart (inclusive).
    bool matches(const FileInfo& info, double tolerance) const;

    bool operator==(const ManifestEntry&) const = default;
};

using ManifestEntries = std::unordered_map<RelativePath, ManifestEntry, RelativePathHash>;

struct Manifest {
    static constexpr std::int64_t currentVersion = 1;

    std::int64_t version = currentVersion;  // any integer is accepted when read; 1 is written
    ManifestEntries entries;

    Manifest() = default;
    explicit Manifest(ManifestEntries manifestEntries) : entries(std::move(manifestEntries)) {}

    // The manifest stored at `path`; the empty manifest when the file is missing, unreadable, not
    // JSON, or lacks a required key or has a value of the wrong type anywhere. Never fails: a
    // damaged manifest only makes the next run archive more before it replaces.
    static Manifest load(platform::FileSystem& fileSystem, const std::string& path);
    // Writes the manifest to `path` atomically, creating its folder (and any above) first.
    // Fails with the file system's error.
    Result<void> save(platform::FileSystem& fileSystem, const std::string& path) const;

    // The file's bytes, as `save` writes them (always as `currentVersion`).
    std::string encode() const;
    // The manifest in `bytes`, or nothing where `load` would fall back to the empty manifest.
    static std::optional<Manifest> decode(std::string_view bytes);
    // `decode`, reading the bytes where they are instead of a padded copy (a large manifest is
    // not held twice).
    static std::optional<Manifest> decodeInPlace(std::string bytes);

    bool operator==(const Manifest&) const = default;

  private:
    // Requires: `size` bytes of text followed by at least simdjson's padding, readable.
    static std::optional<Manifest> decodePadded(const char* bytes, std::size_t size);
};

}  // namespace harborline
