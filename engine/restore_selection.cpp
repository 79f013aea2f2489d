/*
 * Picks one version per item for a restore point, then makes the picks form a tree that can be
 * written from the top down. Items outside the root are passed over first; then whatever lies
 * below a chosen file or link is dropped, and only after that are missing folders added. In that
 * order no folder is added in the place of a chosen file. The sort at the end puts a folder before
 * its content.
 */
#include "engine/restore_selection.h"

#include <algorithm>
#include <unordered_set>

#include "engine/archive_layout.h"

namespace harborline {

std::optional<ItemVersion> versionAt(const VersionedItem& item, const RestorePoint& point) {
    switch (point.kind) {
        case RestorePoint::Kind::current:
            // A current copy, if there is one, stands first and has no archived stamp.
            if (!item.versions.empty() && !item.versions.front().archived) {
                return item.versions.front();
            }
            return std::nullopt;
        case RestorePoint::Kind::archived:
            for (const auto& version : item.versions) {
                if (version.archived == point.stamp) {
                    return version;
                }
            }
            return std::nullopt;
        case RestorePoint::Kind::at: {
            // Versions run newest first, so the last archived one after the moment is the
            // earliest.
            const ItemVersion* chosen = nullptr;
            for (const auto& version : item.versions) {
                if (!version.archived) {
                    continue;
                }
                const auto date = ArchiveLayout::date(*version.archived);
                // With the moment at 100 and stamps at 300, 200 and 50, chosen moves from 300 to
                // 200 and stays there: the run at 200 archived what the drive held at 100. A stamp
                // that gives no date is passed over.
                if (date && *date > point.time) {
                    chosen = &version;
                }
            }
            if (chosen) {
                return *chosen;
            }
            if (!item.versions.empty() && !item.versions.front().archived &&
                item.versions.front().modified <= point.time) {
                return item.versions.front();
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::vector<ChosenItem> chooseVersions(const std::vector<VersionedItem>& items,
                                       const RelativePath& root, const RestorePoint& point) {
    std::vector<ChosenItem> chosen;
    std::unordered_set<RelativePath, RelativePathHash> leaves;  // chosen files and links
    for (const auto& item : items) {
        if (!root.empty() && !(item.path == root) && !item.path.isInside(root)) {
            continue;
        }
        auto version = versionAt(item, point);
        if (!version) {
            continue;
        }
        if (version->kind != FileKind::directory) {
            leaves.insert(item.path);
        }
        chosen.push_back({item.path, std::move(*version)});
    }

    // Drop what lies below a chosen file or link.
    auto below = [&](const RelativePath& path) {
        for (RelativePath parent = path.parent(); !parent.empty(); parent = parent.parent()) {
            if (leaves.count(parent) != 0) {
                return true;
            }
        }
        return false;
    };
    std::erase_if(chosen, [&](const ChosenItem& item) { return below(item.path); });

    // Folders on the way from `root` to every chosen item.
    std::unordered_set<RelativePath, RelativePathHash> present;
    for (const auto& item : chosen) {
        present.insert(item.path);
    }
    std::vector<ChosenItem> added;
    for (const auto& item : chosen) {
        // Climbs up to and including the root, so a restore of one folder gets an entry for that
        // folder even when it has no version of its own.
        for (RelativePath parent = item.path.parent(); !parent.empty(); parent = parent.parent()) {
            if (!root.empty() && !(parent == root) && !parent.isInside(root)) {
                break;
            }
            // A chosen folder found here adds its own parents in its own turn, so stopping early
            // loses none.
            if (!present.insert(parent).second) {
                break;  // it, and the folders above it, are already there
            }
            added.push_back({parent, std::nullopt});
        }
    }
    chosen.insert(chosen.end(), added.begin(), added.end());
    std::sort(chosen.begin(), chosen.end(),
              [](const ChosenItem& a, const ChosenItem& b) { return a.path < b.path; });
    return chosen;
}

}  // namespace harborline
