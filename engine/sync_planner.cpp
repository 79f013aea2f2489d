#include "engine/sync_planner.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "engine/parallel_work.h"

namespace harborline {
namespace {

using KeySet = std::unordered_set<std::string_view>;

bool byKey(const RelativePath* left, const RelativePath* right) {
    return left->key() < right->key();
}

// Whether a proper ancestor of `key` is in `keys`. Names never hold "/", so every "/" of a key
// (twin keys included) ends an ancestor's key.
bool hasAncestorIn(std::string_view key, const KeySet& keys) {
    for (std::size_t slash = key.find('/'); slash != std::string_view::npos;
         slash = key.find('/', slash + 1)) {
        if (keys.contains(key.substr(0, slash))) {
            return true;
        }
    }
    return false;
}

// Whether `key` or one of its ancestors is in `keys`.
bool liesWithin(std::string_view key, const KeySet& keys) {
    return !keys.empty() && (keys.contains(key) || hasAncestorIn(key, keys));
}

// A file action, pointing into the source snapshot's keys like the plan's actions.
using FileStep = PlannedAction;

// Below this many entries per part, planning stays on one thread.
constexpr std::size_t kEntriesPerPart = 8192;

// What one part of the planning found; the parts' findings are joined, then sorted.
struct Findings {
    std::vector<const RelativePath*> archivePaths;
    std::vector<const RelativePath*> foldersToCreate;
    std::vector<FileStep> fileSteps;
    std::vector<const EntryMap::value_type*> inSync;
    std::int64_t bytesToCopy = 0;
    std::size_t destinationSeen = 0;
};

// Calls `visit` for every entry of `map` that lies in part `part` of `parts` of its buckets; one
// part is the whole map.
template <typename Visit>
void forEachInPart(const EntryMap& map, std::size_t part, std::size_t parts, Visit&& visit) {
    if (parts == 1) {
        for (const auto& entry : map) {
            visit(entry);
        }
        return;
    }
    const auto buckets = ParallelWork::rangeOf(map.bucket_count(), part, parts);
    for (std::size_t bucket = buckets.begin; bucket < buckets.end; ++bucket) {
        for (auto entry = map.begin(bucket); entry != map.end(bucket); ++entry) {
            visit(*entry);
        }
    }
}

template <typename T>
void append(std::vector<T>& to, const std::vector<T>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

std::string_view rawValue(CopyReason reason) {
    switch (reason) {
        case CopyReason::newItem:
            return "new";
        case CopyReason::sourceChanged:
            return "sourceChanged";
    }
    return "new";
}

std::optional<CopyReason> copyReasonFromRawValue(std::string_view text) {
    if (text == "new") return CopyReason::newItem;
    if (text == "sourceChanged") return CopyReason::sourceChanged;
    return std::nullopt;
}

std::size_t SyncPlan::copyCount() const {
    return static_cast<std::size_t>(
        std::count_if(actions.begin(), actions.end(), [](const auto& a) {
            return a.kind == SyncAction::Kind::copy ||
                   a.kind == SyncAction::Kind::archiveAndReplace;
        }));
}

std::size_t SyncPlan::archiveCount() const {
    return static_cast<std::size_t>(
        std::count_if(actions.begin(), actions.end(), [](const auto& a) {
            return a.kind == SyncAction::Kind::archive ||
                   a.kind == SyncAction::Kind::archiveAndReplace;
        }));
}

namespace SyncPlanner {

SyncPlan plan(const Snapshot& source, const Snapshot& destination, const Manifest& manifest,
              double tolerance) {
    SyncPlanInPlace planned = planInPlace(source, destination, manifest, tolerance);
    std::vector<SyncAction> actions;
    actions.reserve(planned.actions.size());
    for (const PlannedAction& action : planned.actions) {
        actions.push_back(action.action());
    }
    planned.actions = {};
    EntryMap inSync;
    inSync.reserve(planned.inSync.size());
    for (const EntryMap::value_type* entry : planned.inSync) {
        inSync.insert(*entry);
    }
    return SyncPlan(std::move(actions), std::move(inSync), planned.bytesToCopy);
}

SyncPlanInPlace planInPlace(const Snapshot& source, const Snapshot& destination,
                            const Manifest& manifest, double tolerance) {
    // Each source entry on its own decides its action, so the entries are visited in the map's
    // order (a large tree in parts, side by side) and only the (usually few) actions are sorted
    // afterwards: the same plan as visiting every source path in sorted order, without sorting
    // the whole tree.
    const std::size_t parts = ParallelWork::partsFor(source.entries.size(), kEntriesPerPart);
    std::vector<Findings> found(parts);
    ParallelWork::run(parts, [&](std::size_t part) {
        Findings& mine = found[part];
        forEachInPart(source.entries, part, parts, [&](const EntryMap::value_type& entry) {
            const auto& [path, sourceInfo] = entry;
            const auto onDrive = destination.entries.find(path);
            const bool hasDrive = onDrive != destination.entries.end();
            if (hasDrive) {
                ++mine.destinationSeen;
            }
            if (sourceInfo.kind == FileKind::directory) {
                if (!hasDrive) {
                    mine.foldersToCreate.push_back(&path);
                } else if (onDrive->second.kind != FileKind::directory) {
                    mine.archivePaths.push_back(&onDrive->first);
                    mine.foldersToCreate.push_back(&path);
                }
                return;
            }
            if (!hasDrive) {
                mine.fileSteps.push_back({&path, SyncAction::Kind::copy, CopyReason::newItem});
                mine.bytesToCopy += sourceInfo.size;
                return;
            }
            const FileInfo& driveInfo = onDrive->second;
            if (driveInfo.kind == FileKind::directory) {
                mine.archivePaths.push_back(&onDrive->first);
                mine.fileSteps.push_back({&path, SyncAction::Kind::copy, CopyReason::newItem});
                mine.bytesToCopy += sourceInfo.size;
                return;
            }
            // Same kind, size and time (`matches` compares the kinds first): content is never
            // read here, and `isDataless` plays no part.
            if (sourceInfo.matches(driveInfo, tolerance)) {
                mine.inSync.push_back(&*onDrive);
                return;
            }
            // A differing file may be overwritten only while it is exactly as this system
            // recorded it; anything else (edited on the drive, never recorded, no manifest) is
            // archived first.
            const auto recorded = manifest.entries.find(path);
            if (recorded != manifest.entries.end() &&
                recorded->second.matches(driveInfo, tolerance)) {
                mine.fileSteps.push_back(
                    {&path, SyncAction::Kind::copy, CopyReason::sourceChanged});
            } else {
                mine.fileSteps.push_back(
                    {&path, SyncAction::Kind::archiveAndReplace, CopyReason::newItem});
            }
            mine.bytesToCopy += sourceInfo.size;
        });
    });

    SyncPlanInPlace result;
    std::vector<const RelativePath*> archivePaths;
    std::vector<const RelativePath*> foldersToCreate;
    std::vector<FileStep> fileSteps;
    std::size_t destinationSeen = 0;
    std::size_t inSyncCount = 0;
    for (const Findings& part : found) {
        inSyncCount += part.inSync.size();
    }
    result.inSync.reserve(inSyncCount);
    for (Findings& part : found) {
        append(archivePaths, part.archivePaths);
        append(foldersToCreate, part.foldersToCreate);
        append(fileSteps, part.fileSteps);
        append(result.inSync, part.inSync);
        result.bytesToCopy += part.bytesToCopy;
        destinationSeen += part.destinationSeen;
        part = Findings();
    }

    // Drive items with no source counterpart are archived, unless they lie below a source folder
    // the scan could not list: there the source's content is unknown, so the drive's is kept.
    if (destinationSeen < destination.entries.size()) {
        KeySet unreadable;
        unreadable.reserve(source.unreadableDirectories.size());
        for (const auto& folder : source.unreadableDirectories) {
            unreadable.insert(folder.key());
        }
        const std::size_t driveParts =
            ParallelWork::partsFor(destination.entries.size(), kEntriesPerPart);
        std::vector<std::vector<const RelativePath*>> gone(driveParts);
        ParallelWork::run(driveParts, [&](std::size_t part) {
            forEachInPart(destination.entries, part, driveParts,
                          [&](const EntryMap::value_type& entry) {
                              if (!source.entries.contains(entry.first) &&
                                  !liesWithin(entry.first.key(), unreadable)) {
                                  gone[part].push_back(&entry.first);
                              }
                          });
        });
        for (const auto& part : gone) {
            append(archivePaths, part);
        }
    }

    // Archiving a folder takes its content along, so a path below another archived path goes.
    // Each path was added once (one per key of either snapshot), so there are no duplicates.
    if (archivePaths.size() > 1) {
        KeySet archived;
        archived.reserve(archivePaths.size());
        for (const RelativePath* path : archivePaths) {
            archived.insert(path->key());
        }
        std::erase_if(archivePaths, [&archived](const RelativePath* path) {
            return hasAncestorIn(path->key(), archived);
        });
    }
    std::sort(archivePaths.begin(), archivePaths.end(), byKey);
    std::sort(foldersToCreate.begin(), foldersToCreate.end(), byKey);
    std::sort(fileSteps.begin(), fileSteps.end(), [](const FileStep& left, const FileStep& right) {
        return byKey(left.path, right.path);
    });

    result.actions.reserve(archivePaths.size() + foldersToCreate.size() + fileSteps.size());
    for (const RelativePath* path : archivePaths) {
        result.actions.push_back({path, SyncAction::Kind::archive, CopyReason::newItem});
    }
    for (const RelativePath* path : foldersToCreate) {
        result.actions.push_back({path, SyncAction::Kind::createDirectory, CopyReason::newItem});
    }
    for (const FileStep& step : fileSteps) {
        result.actions.push_back({step.path, step.kind, step.reason});
    }
    return result;
}

}  // namespace SyncPlanner
}  // namespace harborline
