// What a manifest records of one file or link it holds: size, time and, after a verified copy,
// the digest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/file_info.h"
#include "engine/stored_digest.h"
#include "engine/timestamp.h"

namespace harborline {

struct ManifestEntry {
    std::int64_t size = 0;              // bytes, as recorded when written or found in sync
    Timestamp modified = 0;             // the item's modification time at that moment
    StoredDigest sha256;                // 64 lowercase hex digits, after a verified copy only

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
// Held once per file of a pair, beside the run's two snapshots.
static_assert(sizeof(ManifestEntry) == 24);

}  // namespace harborline
