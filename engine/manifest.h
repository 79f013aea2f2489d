// Stand-in for the manifest unit, holding only what the planner reads; replaced by the real unit
// (with load and save) when it lands.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "engine/file_info.h"
#include "engine/relative_path.h"

namespace harborline {

struct ManifestEntry {
    std::int64_t size = 0;
    double modified = 0;
    std::optional<std::string> sha256;

    bool matches(const FileInfo& info, double tolerance) const {
        return info.kind != FileKind::directory && info.size == size &&
               std::fabs(info.modified - modified) <= tolerance;
    }
    bool operator==(const ManifestEntry&) const = default;
};

struct Manifest {
    int version = 1;
    std::unordered_map<RelativePath, ManifestEntry, RelativePathHash> entries;

    bool operator==(const Manifest&) const = default;
};

}  // namespace harborline
