#include "engine/sync_planner.h"

#include <algorithm>
#include <string>
#include <unordered_set>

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

// A file action before it becomes a `SyncAction`: the plan is built from pointers into the
// snapshots' keys, so only the actions that survive are copied, once.
struct FileStep {
    const RelativePath* path;
    SyncAction::Kind kind;
    CopyReason reason;
};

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
    EntryMap inSync;
    inSync.reserve(planned.inSync.size());
    for (const EntryMap::value_type* entry : planned.inSync) {
        inSync.insert(*entry);
    }
    return SyncPlan(std::move(planned.actions), std::move(inSync), planned.bytesToCopy);
}

SyncPlanInPlace planInPlace(const Snapshot& source, const Snapshot& destination,
                            const Manifest& manifest, double tolerance) {
    SyncPlanInPlace result;
    std::vector<const RelativePath*> archivePaths;
    std::vector<const RelativePath*> foldersToCreate;
    std::vector<FileStep> fileSteps;
    result.inSync.reserve(std::min(source.entries.size(), destination.entries.size()));

    // Each source entry on its own decides its action, so the entries are visited in the map's
    // order and only the (usually few) actions are sorted afterwards: the same plan as visiting
    // every source path in sorted order, without sorting the whole tree.
    std::size_t destinationSeen = 0;
    for (const auto& [path, sourceInfo] : source.entries) {
        const auto onDrive = destination.entries.find(path);
        const bool hasDrive = onDrive != destination.entries.end();
        if (hasDrive) {
            ++destinationSeen;
        }
        if (sourceInfo.kind == FileKind::directory) {
            if (!hasDrive) {
                foldersToCreate.push_back(&path);
            } else if (onDrive->second.kind != FileKind::directory) {
                archivePaths.push_back(&onDrive->first);
                foldersToCreate.push_back(&path);
            }
            continue;
        }
        if (!hasDrive) {
            fileSteps.push_back({&path, SyncAction::Kind::copy, CopyReason::newItem});
            result.bytesToCopy += sourceInfo.size;
            continue;
        }
        const FileInfo& driveInfo = onDrive->second;
        if (driveInfo.kind == FileKind::directory) {
            archivePaths.push_back(&onDrive->first);
            fileSteps.push_back({&path, SyncAction::Kind::copy, CopyReason::newItem});
            result.bytesToCopy += sourceInfo.size;
            continue;
        }
        // Same kind, size and time (`matches` compares the kinds first): content is never read
        // here, and `isDataless` plays no part.
        if (sourceInfo.matches(driveInfo, tolerance)) {
            result.inSync.push_back(&*onDrive);
            continue;
        }
        // A differing file may be overwritten only while it is exactly as this system recorded
        // it; anything else (edited on the drive, never recorded, no manifest) is archived first.
        const auto recorded = manifest.entries.find(path);
        if (recorded != manifest.entries.end() && recorded->second.matches(driveInfo, tolerance)) {
            fileSteps.push_back({&path, SyncAction::Kind::copy, CopyReason::sourceChanged});
        } else {
            fileSteps.push_back({&path, SyncAction::Kind::archiveAndReplace, CopyReason::newItem});
        }
        result.bytesToCopy += sourceInfo.size;
    }

    // Drive items with no source counterpart are archived, unless they lie below a source folder
    // the scan could not list: there the source's content is unknown, so the drive's is kept.
    if (destinationSeen < destination.entries.size()) {
        KeySet unreadable;
        unreadable.reserve(source.unreadableDirectories.size());
        for (const auto& folder : source.unreadableDirectories) {
            unreadable.insert(folder.key());
        }
        for (const auto& [path, driveInfo] : destination.entries) {
            if (!source.entries.contains(path) && !liesWithin(path.key(), unreadable)) {
                archivePaths.push_back(&path);
            }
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
        result.actions.push_back(SyncAction::archive(*path));
    }
    for (const RelativePath* path : foldersToCreate) {
        result.actions.push_back(SyncAction::createDirectory(*path));
    }
    for (const FileStep& step : fileSteps) {
        result.actions.push_back({step.kind, *step.path, step.reason});
    }
    return result;
}

}  // namespace SyncPlanner
}  // namespace harborline
