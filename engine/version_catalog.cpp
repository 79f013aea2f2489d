#include "engine/version_catalog.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "engine/archive_layout.h"
#include "engine/directory_scanner.h"
#include "engine/exclusion_matcher.h"
#include "engine/parallel_work.h"

namespace harborline::VersionCatalog {
namespace {

using Entries = std::vector<std::pair<RelativePath, FileInfo>>;

std::string joined(const std::string& folder, std::string_view name) {
    std::string path = folder;
    path += '/';
    path += name;
    return path;
}

// A copy being written (by a run or a restore) is nobody's version yet.
ExclusionMatcher temporaryNames() {
    return ExclusionMatcher({std::string(ExclusionMatcher::tempFilePrefix) + "*"}, false);
}

bool isReserved(std::string_view name) {
    return name == ArchiveLayout::archiveFolderName || name == ArchiveLayout::metadataFolderName ||
           name.starts_with(ExclusionMatcher::tempFilePrefix);
}

// What the tree `base` holds at or below `path`: nothing when `path` is not there.
Result<Entries> readTree(platform::FileSystem& fileSystem, const std::string& base,
                         const RelativePath& path, unsigned threads, std::stop_token stopToken) {
    Entries entries;
    std::string root = base;
    if (!path.empty()) {
        root = joined(base, path.spelling());
        auto status = fileSystem.status(root);
        if (!status) {
            if (status.error().kind == ErrorKind::notFound ||
                status.error().kind == ErrorKind::notDirectory) {
                return entries;
            }
            return fail(status.error());
        }
        auto info = DirectoryScanner::infoFromStatus(*status);
        if (!info) {
            return entries;
        }
        entries.emplace_back(path, *info);
        if (info->kind != FileKind::directory) {
            return entries;
        }
    }
    const DirectoryScanner scanner(fileSystem, temporaryNames(), threads);
    auto snapshot = scanner.scan(root, stopToken);
    if (!snapshot) {
        if (path.empty() && snapshot.error().kind == ErrorKind::notFound) {
            return entries;
        }
        return fail(snapshot.error());
    }
    entries.reserve(entries.size() + snapshot->entries.size());
    for (auto& [relative, info] : snapshot->entries) {
        if (path.empty()) {
            entries.emplace_back(relative, info);
        } else {
            entries.emplace_back(RelativePath(path.spelling() + "/" + relative.spelling()), info);
        }
    }
    return entries;
}

ItemVersion versionOf(const std::string& base, const RelativePath& path, const FileInfo& info,
                      std::optional<std::string> stamp) {
    return ItemVersion{std::move(stamp), info.kind, info.size, info.modified,
                       joined(base, path.spelling())};
}

}  // namespace

std::string currentFolder(const std::string& backupRoot, const std::string& pairName) {
    return joined(backupRoot, pairName);
}

std::string archivedFolder(const std::string& backupRoot, const std::string& stamp,
                           const std::string& pairName) {
    return joined(joined(ArchiveLayout::archiveBase(backupRoot), stamp), pairName);
}

Result<std::vector<std::string>> stamps(platform::FileSystem& fileSystem,
                                        const std::string& backupRoot) {
    auto names = fileSystem.listDirectory(ArchiveLayout::archiveBase(backupRoot));
    if (!names) {
        if (names.error().kind == ErrorKind::notFound) {
            return std::vector<std::string>{};
        }
        return fail(names.error());
    }
    std::vector<std::string> found;
    for (auto& name : *names) {
        if (ArchiveLayout::date(name)) {
            found.push_back(std::move(name));
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

Result<std::vector<std::string>> pairs(platform::FileSystem& fileSystem,
                                       const std::string& backupRoot) {
    auto names = fileSystem.listDirectory(backupRoot);
    if (!names) {
        return fail(names.error());
    }
    std::vector<std::string> found;
    for (auto& name : *names) {
        if (isReserved(name)) {
            continue;
        }
        auto status = fileSystem.status(joined(backupRoot, name));
        if (status && status->type == platform::EntryType::directory) {
            found.push_back(std::move(name));
        }
    }
    // A pair whose folder is gone from the drive still has its archived items.
    auto archiveStamps = stamps(fileSystem, backupRoot);
    if (archiveStamps) {
        const std::string base = ArchiveLayout::archiveBase(backupRoot);
        for (const auto& stamp : *archiveStamps) {
            auto inStamp = fileSystem.listDirectory(joined(base, stamp));
            if (!inStamp) {
                continue;
            }
            for (auto& name : *inStamp) {
                if (!isReserved(name)) {
                    found.push_back(std::move(name));
                }
            }
        }
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

Result<std::vector<VersionedItem>> read(platform::FileSystem& fileSystem,
                                        const std::string& backupRoot, const std::string& pairName,
                                        const RelativePath& path, std::stop_token stopToken) {
    auto archiveStamps = stamps(fileSystem, backupRoot);
    if (!archiveStamps) {
        return fail(archiveStamps.error());
    }
    const std::string current = currentFolder(backupRoot, pairName);
    auto currentStatus = fileSystem.status(current);
    const bool hasCurrent =
        currentStatus && currentStatus->type == platform::EntryType::directory;
    if (!currentStatus && currentStatus.error().kind != ErrorKind::notFound) {
        return fail(currentStatus.error());
    }

    // The stamps that hold the pair, latest first, each read on its own by one of a few threads.
    const std::vector<std::string>& all = *archiveStamps;
    std::vector<std::string> pairStamps;
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (fileSystem.status(archivedFolder(backupRoot, *it, pairName))) {
            pairStamps.push_back(*it);
        }
    }
    if (!hasCurrent && pairStamps.empty()) {
        return fail(Error{ErrorKind::notFound, 0, current,
                          "The backup folder \xE2\x80\x9C" + backupRoot +
                              "\xE2\x80\x9D holds no pair \xE2\x80\x9C" + pairName +
                              "\xE2\x80\x9D."});
    }

    Entries currentEntries;
    if (hasCurrent) {
        auto read = readTree(fileSystem, current, path, 0, stopToken);
        if (!read) {
            return fail(read.error());
        }
        currentEntries = std::move(*read);
    }
    std::vector<Entries> archived(pairStamps.size());
    const std::size_t parts = ParallelWork::partsFor(pairStamps.size(), 2);
    ParallelWork::run(parts, [&](std::size_t part) {
        const auto range = ParallelWork::rangeOf(pairStamps.size(), part, parts);
        for (std::size_t i = range.begin; i < range.end; ++i) {
            auto read = readTree(fileSystem, archivedFolder(backupRoot, pairStamps[i], pairName),
                                 path, 1, stopToken);
            if (read) {
                archived[i] = std::move(*read);
            }
        }
    });
    if (stopToken.stop_requested()) {
        return fail(cancellationError());
    }

    std::vector<VersionedItem> items;
    std::unordered_map<RelativePath, std::size_t, RelativePathHash> index;
    std::size_t expected = currentEntries.size();
    for (const auto& entries : archived) {
        expected += entries.size();
    }
    index.reserve(expected);
    items.reserve(expected);
    for (auto& [relative, info] : currentEntries) {
        index.emplace(relative, items.size());
        items.push_back({relative, {versionOf(current, relative, info, std::nullopt)}});
    }
    for (std::size_t i = 0; i < pairStamps.size(); ++i) {
        const std::string base = archivedFolder(backupRoot, pairStamps[i], pairName);
        for (auto& [relative, info] : archived[i]) {
            auto [found, added] = index.try_emplace(relative, items.size());
            if (added) {
                items.push_back({relative, {}});
            }
            items[found->second].versions.push_back(
                versionOf(base, relative, info, pairStamps[i]));
        }
    }
    std::sort(items.begin(), items.end(),
              [](const VersionedItem& a, const VersionedItem& b) { return a.path < b.path; });
    return items;
}

}  // namespace harborline::VersionCatalog
