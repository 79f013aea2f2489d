#include "engine/mass_change_guard.h"

#include <unordered_set>

namespace harborline::MassChangeGuard {
namespace {

bool isFile(const FileInfo& info) { return info.kind != FileKind::directory; }

// Whether a proper ancestor of `key` is among `folders`. Names never hold "/", so every "/" of a
// key ends an ancestor's key.
bool liesBelowAny(std::string_view key, const std::unordered_set<std::string_view>& folders) {
    for (std::size_t slash = key.find('/'); slash != std::string_view::npos;
         slash = key.find('/', slash + 1)) {
        if (folders.contains(key.substr(0, slash))) {
            return true;
        }
    }
    return false;
}

const RelativePath& pathOf(const SyncAction& action) { return action.path; }
const RelativePath& pathOf(const PlannedAction& action) { return *action.path; }

template <typename Action>
MassChange measureActions(const std::vector<Action>& actions, const Snapshot& source,
                          const Snapshot& destination) {
    MassChange change;
    change.sourceEmpty = source.entries.empty() && source.unreadableDirectories.empty();
    std::unordered_set<std::string_view> archivedFolders;
    for (const Action& action : actions) {
        switch (action.kind) {
            case SyncAction::Kind::archive: {
                const auto found = destination.entries.find(pathOf(action));
                if (found == destination.entries.end()) {
                    break;
                }
                if (isFile(found->second)) {
                    ++change.affected;
                } else {
                    archivedFolders.insert(found->first.key());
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
    for (const auto& [path, info] : destination.entries) {
        if (!isFile(info)) {
            continue;
        }
        ++change.total;
        if (!archivedFolders.empty() && liesBelowAny(path.key(), archivedFolders)) {
            ++change.affected;
        }
    }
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
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), 1, ',');
    }
    return negative ? "-" + digits : digits;
}

}  // namespace harborline::MassChangeGuard
