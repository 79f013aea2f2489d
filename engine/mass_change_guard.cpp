/*
 * Counts the files on the drive that a plan would archive or overwrite, and decides whether that
 * is enough to hold the pair. Both measuring functions run one template; the plan types differ
 * just in how `driveNodeOf` finds an archived entry on the drive. A pass over the actions counts
 * single files and gathers the archived folders, then a pass over the drive's table counts the
 * files below those folders. `holds` and `description` work from the figures this gives.
 */
#include "engine/mass_change_guard.h"

#include <unordered_set>

namespace harborline::MassChangeGuard {
namespace {

bool isFile(const FileInfo& info) { return info.kind != FileKind::directory; }

// Whether a proper ancestor of `node` is among `folders`.
bool liesBelowAny(const PathTree& tree, PathTree::Node node,
                  const std::unordered_set<PathTree::Node>& folders) {
    for (node = tree.parentOf(node); node != PathTree::kRoot; node = tree.parentOf(node)) {
        if (folders.contains(node)) {
            return true;
        }
    }
    return false;
}

// The drive's node an archive action moves.
PathTree::Node driveNodeOf(const SyncAction& action, const Snapshot& destination) {
    return destination.entries.table().find(action.path);
}
PathTree::Node driveNodeOf(const PlannedAction& action, const Snapshot& destination) {
    // A node number has meaning in its own table alone, so it is used as it is when the action
    // refers to the destination's entries, and looked up by path otherwise.
    return action.entries == &destination.entries
               ? action.node
               : destination.entries.table().findSame(action.entries->table(), action.node);
}

template <typename Action>
MassChange measureActions(const std::vector<Action>& actions, const Snapshot& source,
                          const Snapshot& destination) {
    MassChange change;
    // A folder that could not be read may hold files, so a source with one does not count as
    // empty.
    change.sourceEmpty = source.entries.empty() && source.unreadableDirectories.empty();
    const PathTable<FileInfo>& drive = destination.entries.table();
    std::unordered_set<PathTree::Node> archivedFolders;
    for (const Action& action : actions) {
        switch (action.kind) {
            case SyncAction::Kind::archive: {
                const PathTree::Node found = driveNodeOf(action, destination);
                // An entry the drive does not have adds nothing to the figures.
                if (found == PathTree::kNoNode) {
                    break;
                }
                if (isFile(drive.valueOf(found))) {
                    ++change.affected;
                } else {
                    archivedFolders.insert(found);
                }
                break;
            }
            case SyncAction::Kind::archiveAndReplace:
                ++change.affected;
                break;
            case SyncAction::Kind::copy:
                if (action.reason == CopyReason::sourceChanged) {
                    ++change.affected;
                }
                break;
            case SyncAction::Kind::createDirectory:
                break;
        }
    }
    drive.forEach([&](PathTree::Node node) {
        if (!isFile(drive.valueOf(node))) {
            return;
        }
        ++change.total;
        // Each file is tested once against the whole set: with `a` and `a/b` both archived,
        // `a/b/c` adds one, not two.
        if (!archivedFolders.empty() && liesBelowAny(drive, node, archivedFolders)) {
            ++change.affected;
        }
    });
    return change;
}

}  // namespace

MassChange measure(const std::vector<SyncAction>& actions, const Snapshot& source,
                   const Snapshot& destination) {
    return measureActions(actions, source, destination);
}

MassChange measureInPlace(const std::vector<PlannedAction>& actions, const Snapshot& source,
                          const Snapshot& destination) {
    return measureActions(actions, source, destination);
}

bool holds(const MassChange& change, const MassChangeThreshold& threshold) {
    if (change.sourceEmpty && change.affected > 0) {
        return true;
    }
    // With the default limits 20 of 40 files are held (2000 >= 2000) and 19 of 19 are not.
    // `affected > 0` keeps a threshold of zeros from holding a plan that touches no file.
    return change.affected >= threshold.minimumFiles && change.affected > 0 &&
           change.affected * 100 >= change.total * threshold.percent;
}

std::string description(std::string_view pairName, const MassChange& change) {
    std::string text(pairName);
    text += ": " + groupedCount(change.affected) + " of " + groupedCount(change.total) +
            " backed-up files would be archived or overwritten";
    text += change.sourceEmpty ? " because its source folder is empty." : ".";
    return text;
}

std::string groupedCount(std::int64_t count) {
    const bool negative = count < 0;
    std::string digits = std::to_string(negative ? -count : count);
    // The position is signed because it drops below zero: "1310" gets its comma at 1 and stops at
    // -2, while "123" starts at 0 and gets none.
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), 1, ',');
    }
    return negative ? "-" + digits : digits;
}

}  // namespace harborline::MassChangeGuard
