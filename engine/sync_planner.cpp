#include "engine/sync_planner.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "engine/parallel_work.h"

namespace harborline {
namespace {

using Node = PathTree::Node;
using NodeSet = std::unordered_set<Node>;

// Whether `node` or one of its folders is in `nodes`.
bool liesWithin(const PathTree& tree, Node node, const NodeSet& nodes) {
    if (nodes.empty()) {
        return false;
    }
    for (; node != PathTree::kRoot; node = tree.parentOf(node)) {
        if (nodes.contains(node)) {
            return true;
        }
    }
    return false;
}

// Below this many entries per part, planning stays on one thread.
constexpr std::size_t kEntriesPerPart = 8192;

// A file action on a node of the source's table.
struct FileStep {
    Node node;
    SyncAction::Kind kind;
    CopyReason reason;
};

// What one part of the planning found; the parts' findings are joined, then sorted.
struct Findings {
    std::vector<Node> archived;  // nodes of the drive's table
    std::vector<Node> foldersToCreate;
    std::vector<FileStep> fileSteps;
    std::vector<Node> inSync;  // nodes of the drive's table
    std::int64_t bytesToCopy = 0;
    std::size_t destinationSeen = 0;
};

// Calls `visit(node)` for every node holding a value in part `part` of `parts` of `table`.
template <typename Visit>
void forEachInPart(const PathTable<FileInfo>& table, std::size_t part, std::size_t parts,
                   Visit&& visit) {
    const auto range = ParallelWork::rangeOf(table.nodeCount(), part, parts);
    for (std::size_t node = range.begin; node < range.end; ++node) {
        if (table.hasValue(static_cast<Node>(node))) {
            visit(static_cast<Node>(node));
        }
    }
}

template <typename T>
void append(std::vector<T>& to, const std::vector<T>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// Sorts `items` by the full key of their nodes in `tree`. A few are compared by walking their
// folder chains; many (a first copy plans an action per entry) by ranking the whole tree once.
template <typename Item, typename NodeOf>
void sortByKey(const PathTable<FileInfo>& table, std::vector<Item>& items, NodeOf nodeOf) {
    if (items.size() < 2) {
        return;
    }
    if (items.size() < table.nodeCount() / 64) {
        std::sort(items.begin(), items.end(), [&](const Item& left, const Item& right) {
            return table.less(nodeOf(left), nodeOf(right));
        });
        return;
    }
    std::vector<std::uint32_t> rank(table.nodeCount(), 0);
    std::uint32_t next = 0;
    for (const Node node : table.sortedNodes()) {
        rank[node] = next++;
    }
    std::sort(items.begin(), items.end(), [&](const Item& left, const Item& right) {
        return rank[nodeOf(left)] < rank[nodeOf(right)];
    });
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
    const PathTable<FileInfo>& drive = destination.entries.table();
    for (const Node node : planned.inSync) {
        inSync.emplace(drive.pathOf(node), drive.valueOf(node));
    }
    return SyncPlan(std::move(actions), std::move(inSync), planned.bytesToCopy);
}

SyncPlanInPlace planInPlace(const Snapshot& source, const Snapshot& destination,
                            const Manifest& manifest, double tolerance) {
    // Each source entry on its own decides its action, so the entries are visited in the table's
    // order (a large tree in parts, side by side) and only the (usually few) actions are sorted
    // afterwards: the same plan as visiting every source path in sorted order, without sorting
    // the whole tree. The drive's entry for a source entry is found by node, without a string.
    const PathTable<FileInfo>& sourceTable = source.entries.table();
    const PathTable<FileInfo>& driveTable = destination.entries.table();
    const std::size_t parts = ParallelWork::partsFor(sourceTable.nodeCount(), kEntriesPerPart);
    std::vector<Findings> found(parts);
    ParallelWork::run(parts, [&](std::size_t part) {
        Findings& mine = found[part];
        forEachInPart(sourceTable, part, parts, [&](Node node) {
            const FileInfo& sourceInfo = sourceTable.valueOf(node);
            const Node onDrive = driveTable.findSame(sourceTable, node);
            const bool hasDrive = onDrive != PathTree::kNoNode;
            if (hasDrive) {
                ++mine.destinationSeen;
            }
            if (sourceInfo.kind == FileKind::directory) {
                if (!hasDrive) {
                    mine.foldersToCreate.push_back(node);
                } else if (driveTable.valueOf(onDrive).kind != FileKind::directory) {
                    mine.archived.push_back(onDrive);
                    mine.foldersToCreate.push_back(node);
                }
                return;
            }
            if (!hasDrive) {
                mine.fileSteps.push_back({node, SyncAction::Kind::copy, CopyReason::newItem});
                mine.bytesToCopy += sourceInfo.size;
                return;
            }
            const FileInfo& driveInfo = driveTable.valueOf(onDrive);
            if (driveInfo.kind == FileKind::directory) {
                mine.archived.push_back(onDrive);
                mine.fileSteps.push_back({node, SyncAction::Kind::copy, CopyReason::newItem});
                mine.bytesToCopy += sourceInfo.size;
                return;
            }
            // Same kind, size and time (`matches` compares the kinds first): content is never
            // read here, and `isDataless` plays no part.
            if (sourceInfo.matches(driveInfo, tolerance)) {
                mine.inSync.push_back(onDrive);
                return;
            }
            // A differing file may be overwritten only while it is exactly as this system
            // recorded it; anything else (edited on the drive, never recorded, no manifest) is
            // archived first.
            const auto recorded = manifest.entries.find(sourceTable.pathOf(node));
            if (recorded != manifest.entries.end() &&
                recorded->second.matches(driveInfo, tolerance)) {
                mine.fileSteps.push_back({node, SyncAction::Kind::copy, CopyReason::sourceChanged});
            } else {
                mine.fileSteps.push_back(
                    {node, SyncAction::Kind::archiveAndReplace, CopyReason::newItem});
            }
            mine.bytesToCopy += sourceInfo.size;
        });
    });

    SyncPlanInPlace result;
    std::vector<Node> archived;
    std::vector<Node> foldersToCreate;
    std::vector<FileStep> fileSteps;
    std::size_t destinationSeen = 0;
    std::size_t inSyncCount = 0;
    for (const Findings& part : found) {
        inSyncCount += part.inSync.size();
    }
    result.inSync.reserve(inSyncCount);
    for (Findings& part : found) {
        append(archived, part.archived);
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
        NodeSet unreadable;
        for (const auto& folder : source.unreadableDirectories) {
            const Node node = driveTable.PathTree::find(folder);
            if (node != PathTree::kNoNode) {
                unreadable.insert(node);
            }
        }
        const std::size_t driveParts =
            ParallelWork::partsFor(driveTable.nodeCount(), kEntriesPerPart);
        std::vector<std::vector<Node>> gone(driveParts);
        ParallelWork::run(driveParts, [&](std::size_t part) {
            forEachInPart(driveTable, part, driveParts, [&](Node node) {
                if (sourceTable.findSame(driveTable, node) == PathTree::kNoNode &&
                    !liesWithin(driveTable, node, unreadable)) {
                    gone[part].push_back(node);
                }
            });
        });
        for (const auto& part : gone) {
            append(archived, part);
        }
    }

    // Archiving a folder takes its content along, so a path below another archived path goes.
    // Each node was added once (one per key of either snapshot), so there are no duplicates.
    if (archived.size() > 1) {
        const NodeSet archivedSet(archived.begin(), archived.end());
        std::erase_if(archived, [&](Node node) {
            return liesWithin(driveTable, driveTable.parentOf(node), archivedSet);
        });
    }
    const auto itself = [](Node node) { return node; };
    sortByKey(driveTable, archived, itself);
    sortByKey(sourceTable, foldersToCreate, itself);
    sortByKey(sourceTable, fileSteps, [](const FileStep& step) { return step.node; });

    result.actions.reserve(archived.size() + foldersToCreate.size() + fileSteps.size());
    for (const Node node : archived) {
        result.actions.push_back(
            {&destination.entries, node, SyncAction::Kind::archive, CopyReason::newItem});
    }
    for (const Node node : foldersToCreate) {
        result.actions.push_back(
            {&source.entries, node, SyncAction::Kind::createDirectory, CopyReason::newItem});
    }
    for (const FileStep& step : fileSteps) {
        result.actions.push_back({&source.entries, step.node, step.kind, step.reason});
    }
    return result;
}

}  // namespace SyncPlanner
}  // namespace harborline
