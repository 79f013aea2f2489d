#include "engine/archive_pruner.h"

#include <algorithm>

#include "engine/archive_layout.h"

namespace harborline::ArchivePruner {

std::vector<std::string> expired(const std::vector<std::string>& folderNames,
                                 std::int64_t retentionDays, Timestamp now) {
    if (retentionDays < 1) {
        return {};
    }
    const Timestamp cutoff = now - static_cast<double>(retentionDays) * 86400.0;
    std::vector<std::string> names;
    for (const auto& name : folderNames) {
        const auto date = ArchiveLayout::date(name);
        if (date && *date < cutoff) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

Result<std::vector<std::string>> prune(platform::FileSystem& fileSystem,
                                       const std::string& destinationRoot,
                                       std::int64_t retentionDays, Timestamp now) {
    const std::string base = ArchiveLayout::archiveBase(destinationRoot);
    if (!fileSystem.exists(base)) {
        return std::vector<std::string>{};
    }
    auto listed = fileSystem.listDirectory(base);
    if (!listed) {
        return fail(listed.error());
    }
    std::vector<std::string> names = expired(*listed, retentionDays, now);
    for (const auto& name : names) {
        if (auto removed = fileSystem.removeItem(base + "/" + name); !removed) {
            return fail(removed.error());
        }
    }
    return names;
}

}  // namespace harborline::ArchivePruner
