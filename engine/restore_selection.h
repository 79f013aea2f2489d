// Which version of each item a restore writes: a pure function of the items' versions (from the
// VersionCatalog) and the restore point, so its rules are tested from a table.
//
//   current    every item that has a current copy.
//   archived   every item archived at that stamp.
//   at TIME    for each item, the version archived at the earliest stamp after TIME, otherwise the
//              current copy when its modification time is not after TIME; items that did not exist
//              then are left out. A folder that holds a chosen item is kept as well: it existed
//              then, whatever its own time says (a folder's time moves whenever its content does).
//
// A chosen file or link hides whatever is chosen below its path (the path was a folder at another
// moment). Folders on the way to a chosen item that have no chosen version of their own are
// created as plain folders. Any thread.
#pragma once

#include <optional>
#include <vector>

#include "engine/restore_point.h"
#include "engine/version_catalog.h"

namespace harborline {

struct ChosenItem {
    RelativePath path;
    std::optional<ItemVersion> version;  // nothing: a plain folder on the way to chosen items
    bool isFolder() const { return !version || version->kind == FileKind::directory; }

    bool operator==(const ChosenItem&) const = default;
};

// The items at or below `root` (all of `items` when `root` is empty; `items` sorted by path, as
// VersionCatalog::read gives them) that the restore writes, sorted by path, a folder before what
// it holds. Empty when nothing matches at that point.
std::vector<ChosenItem> chooseVersions(const std::vector<VersionedItem>& items,
                                       const RelativePath& root, const RestorePoint& point);

// The version `point` takes of one item, under the rules above (without the folder rule).
std::optional<ItemVersion> versionAt(const VersionedItem& item, const RestorePoint& point);

}  // namespace harborline
