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
#include <vector>

#include "engine/manifest_entries.h"
#include "engine/relative_path.h"
#include "engine/timestamp.h"
#include "platform/file_system.h"
#include "platform/result.h"

namespace harborline {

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
    // The manifest stored at `path`, or nothing where `load` gives the empty manifest. A file in
    // the form `save` writes is read a few MB at a time, never held whole as text.
    static std::optional<Manifest> read(platform::FileSystem& fileSystem, const std::string& path);
    // Writes the manifest to `path` atomically, creating its folder (and any above) first.
    // Fails with the file system's error.
    Result<void> save(platform::FileSystem& fileSystem, const std::string& path) const;

    // The file's bytes, as `save` writes them (always as `currentVersion`), put together whole
    // with a sorted copy of the keys: the plain way, against which the writing in pieces
    // (manifest_writer.h) is checked.
    std::string encode() const;
    // The manifest in `bytes`, or nothing where `load` would fall back to the empty manifest.
    static std::optional<Manifest> decode(std::string_view bytes);
    // `decode`, reading the bytes where they are instead of a padded copy (a large manifest is
    // not held twice).
    static std::optional<Manifest> decodeInPlace(std::string bytes);

    bool operator==(const Manifest&) const = default;

  private:
    // The general reader alone, for text not in the form `save` writes.
    static std::optional<Manifest> decodeGeneral(std::string bytes);
    // Requires: `size` bytes of text followed by at least simdjson's padding, readable.
    static std::optional<Manifest> decodePadded(const char* bytes, std::size_t size);
};

}  // namespace harborline
