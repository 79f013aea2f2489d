/*
 * Adds up file sizes per archive run folder and removes folders by age and then by total size.
 * `prune` drives the rest: `measure` lists and sizes the folders, `ArchivePruner::expired` picks
 * those too old, and `overLimit` picks from the remainder. The order set by `measure`, oldest
 * first, is relied on in each later step.
 */
#include "engine/archive_usage.h"

#include <algorithm>
#include <unordered_set>

#include "engine/archive_layout.h"
#include "engine/archive_pruner.h"
#include "engine/directory_scanner.h"

namespace harborline::ArchiveUsage {

Result<std::vector<RunFolder>> measure(platform::FileSystem& fileSystem,
                                       const std::string& destinationRoot) {
    const std::string base = ArchiveLayout::archiveBase(destinationRoot);
    if (!fileSystem.exists(base)) {
        return std::vector<RunFolder>{};
    }
    auto listed = fileSystem.listDirectory(base);
    if (!listed) {
        return fail(listed.error());
    }
    // Sorting stamps as text puts the oldest first, the order `overLimit` needs.
    std::sort(listed->begin(), listed->end());
    const DirectoryScanner scanner(fileSystem, ExclusionMatcher(), 1);
    std::vector<RunFolder> folders;
    for (const std::string& name : *listed) {
        if (!ArchiveLayout::date(name)) {
            continue;
        }
        auto scanned = scanner.scan(base + "/" + name);
        if (!scanned) {
            // One folder that cannot be scanned fails the whole measurement, since a total without
            // it would be too low to hold against a limit.
            return fail(scanned.error());
        }
        RunFolder folder{name, 0};
        for (const auto& entry : scanned->entries) {
            // Directories' own sizes are left out; everything else counts.
            if (entry.second.kind != FileKind::directory) {
                folder.bytes += entry.second.size;
            }
        }
        folders.push_back(std::move(folder));
    }
    return folders;
}

std::int64_t totalBytes(const std::vector<RunFolder>& folders) {
    std::int64_t total = 0;
    for (const RunFolder& folder : folders) {
        total += folder.bytes;
    }
    return total;
}

std::vector<RunFolder> overLimit(const std::vector<RunFolder>& folders, std::int64_t limitBytes) {
    // Takes folders strictly from the front, whatever their size. With 50, 30 and 40 bytes and a
    // limit of 60, the total of 120 falls to 70 and then 40, so the first two go. A total equal to
    // the limit removes nothing.
    std::int64_t remaining = totalBytes(folders);
    std::vector<RunFolder> removed;
    for (const RunFolder& folder : folders) {
        if (remaining <= limitBytes) {
            break;
        }
        removed.push_back(folder);
        remaining -= folder.bytes;
    }
    return removed;
}

Result<Pruned> prune(platform::FileSystem& fileSystem, const std::string& destinationRoot,
                     std::int64_t retentionDays, std::optional<std::int64_t> limitBytes,
                     Timestamp now) {
    auto folders = measure(fileSystem, destinationRoot);
    if (!folders) {
        return fail(folders.error());
    }
    std::vector<std::string> names;
    for (const RunFolder& folder : *folders) {
        names.push_back(folder.name);
    }
    std::vector<std::string> doomed = ArchivePruner::expired(names, retentionDays, now);
    const std::unordered_set<std::string> expired(doomed.begin(), doomed.end());
    // Expired folders leave the sum first, so their bytes do not push newer folders over the limit
    // and no folder is listed twice.
    std::vector<RunFolder> kept;
    for (const RunFolder& folder : *folders) {
        if (!expired.contains(folder.name)) {
            kept.push_back(folder);
        }
    }
    if (limitBytes) {
        // Every kept folder is at least as new as the cutoff, so appending these after the expired
        // ones keeps `doomed` oldest first.
        for (const RunFolder& folder : overLimit(kept, *limitBytes)) {
            doomed.push_back(folder.name);
        }
    }
    const std::string base = ArchiveLayout::archiveBase(destinationRoot);
    Pruned pruned;
    for (const std::string& name : doomed) {
        if (auto removed = fileSystem.removeItem(base + "/" + name); !removed) {
            return fail(removed.error());
        }
        // The size has to come from the earlier measurement, as the folder is already gone. Only
        // folders whose removal succeeded are counted.
        const auto found = std::find_if(folders->begin(), folders->end(),
                                        [&](const RunFolder& folder) { return folder.name == name; });
        pruned.bytesFreed += found != folders->end() ? found->bytes : 0;
        pruned.names.push_back(name);
    }
    return pruned;
}

}  // namespace harborline::ArchiveUsage
