// The sync planner: decides, from a snapshot of the source folder, a snapshot of the pair's folder
// on the drive and the pair's manifest, everything one sync will do, without touching anything.
// The same plan drives the real run and the preview.
//
// Three rules shape a plan: nothing on the drive is overwritten or moved aside without being
// archived first, unless the manifest shows it is still exactly as this system left it; whatever
// lies below a source folder the scan could not list is left alone; and the actions are ordered
// so they can be carried out one after the other (archiving, then folders, then files).
//
// Everything here is a plain value or a pure function; any thread may call it. Paths compare by
// canonical key. `archive` actions carry the drive's `RelativePath` (the item they move); every
// other action carries the source's (its spelling is the one to read from), and the run looks up
// the drive's spelling of an equivalent key before it writes there. `inSync` is keyed by the
// drive's paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/file_info.h"
#include "engine/manifest.h"
#include "engine/relative_path.h"

namespace harborline {

// Why a file is copied. `newItem` is the case whose text value is "new" (a C++ keyword).
enum class CopyReason {
    newItem,        // nothing usable at the path on the drive (nothing, or a folder archived first)
    sourceChanged,  // the drive holds this system's untouched copy of an older version
};

std::string_view rawValue(CopyReason reason);
std::optional<CopyReason> copyReasonFromRawValue(std::string_view text);

struct SyncAction {
    enum class Kind {
        archive,            // move the drive's item at `path` (and its content) into the archive
        createDirectory,    // create the folder at `path` on the drive
        copy,               // copy the source item at `path` to the drive, for `reason`
        archiveAndReplace,  // archive the drive's file at `path`, then copy the source item there
    };

    Kind kind = Kind::archive;
    RelativePath path;
    CopyReason reason = CopyReason::newItem;  // meaningful for `copy` only

    static SyncAction archive(RelativePath path) {
        return {Kind::archive, std::move(path), CopyReason::newItem};
    }
    static SyncAction createDirectory(RelativePath path) {
        return {Kind::createDirectory, std::move(path), CopyReason::newItem};
    }
    static SyncAction copy(RelativePath path, CopyReason reason) {
        return {Kind::copy, std::move(path), reason};
    }
    static SyncAction archiveAndReplace(RelativePath path) {
        return {Kind::archiveAndReplace, std::move(path), CopyReason::newItem};
    }

    // Kind, path (by key) and, for `copy` only, the reason.
    bool operator==(const SyncAction& other) const {
        return kind == other.kind && path == other.path &&
               (kind != Kind::copy || reason == other.reason);
    }
};

struct SyncPlan {
    SyncPlan() = default;
    SyncPlan(std::vector<SyncAction> planned, EntryMap alreadyInSync, std::int64_t bytes)
        : actions(std::move(planned)), inSync(std::move(alreadyInSync)), bytesToCopy(bytes) {}

    std::vector<SyncAction> actions;  // in the order they are to be carried out
    EntryMap inSync;                  // files and links already in sync -> the drive's FileInfo
    std::int64_t bytesToCopy = 0;     // source sizes of every copy and archiveAndReplace

    bool isEmpty() const { return actions.empty(); }
    // `copy` and `archiveAndReplace` actions.
    std::size_t copyCount() const;
    // `archive` and `archiveAndReplace` actions.
    std::size_t archiveCount() const;

    bool operator==(const SyncPlan&) const = default;
};

// A `SyncAction` that names its entry by its node in a snapshot's table instead of holding a copy
// of its path: a first copy of a large tree plans an action per entry, and a path apiece would
// hold the tree twice.
struct PlannedAction {
    const EntryMap* entries = nullptr;  // the source's or, for `archive`, the drive's
    PathTree::Node node = PathTree::kNoNode;
    SyncAction::Kind kind = SyncAction::Kind::archive;
    CopyReason reason = CopyReason::newItem;  // meaningful for `copy` only

    // The entry's path, spelt as on its side (built for the occasion).
    RelativePath path() const { return entries->table().pathOf(node); }
    const FileInfo& info() const { return entries->table().valueOf(node); }
    SyncAction action() const { return {kind, path(), reason}; }
};

// The same plan with its actions and its files in sync as nodes of the snapshots' tables instead
// of copies of their paths: a run plans a large tree with it without holding the tree twice.
// Valid while both snapshots live and are not changed.
struct SyncPlanInPlace {
    std::vector<PlannedAction> actions;
    std::vector<PathTree::Node> inSync;  // nodes of the drive's table, in no particular order
    std::int64_t bytesToCopy = 0;
};

namespace SyncPlanner {

// The plan that brings `destination` in line with `source`. Reads `source.entries`,
// `source.unreadableDirectories`, `destination.entries` and `manifest.entries` only. `tolerance`
// is in seconds; every caller passes `FileInfo::defaultTimeTolerance`.
SyncPlan plan(const Snapshot& source, const Snapshot& destination, const Manifest& manifest,
              double tolerance);
// `plan`, with its actions referring to `source` and `destination` and the files in sync to
// `destination`.
SyncPlanInPlace planInPlace(const Snapshot& source, const Snapshot& destination,
                            const Manifest& manifest, double tolerance);

}  // namespace SyncPlanner

}  // namespace harborline
