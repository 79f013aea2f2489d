/*
 * Judges a scanned item against its record by kind, size and time, without consulting the digest.
 */
#include "engine/manifest_entry.h"

#include <cmath>

namespace harborline {

bool ManifestEntry::matches(const FileInfo& info, double tolerance) const {
    if (info.kind == FileKind::directory || info.size != size) {
        return false;
    }
    return std::fabs(info.modified - modified) <= tolerance;
}

}  // namespace harborline
