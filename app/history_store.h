// The history of sync runs: one `HistoryEntry` per folder pair a run handled, newest first.
// `HistoryStore` keeps the list in "history.json" inside the history folder (see
// app/app_folders.h), on this machine rather than on the backup drive, so that it is there
// whether or not the drive is connected.
//
// The file is one compact JSON array of entry objects ("id", "pairName", "report", and since
// later releases "automatic" and "foldedRuns", which earlier readers pass over), the reports in
// their JSON form with times as seconds since 2001-01-01. The store keeps nothing in memory:
// `load` and `save` read or write the whole file. The application model owns the one store and
// calls it on the main thread; there is one writer, so the file needs no locking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sync_report.h"
#include "platform/file_system.h"
#include "platform/uuid.h"

namespace harborline::app {

// What a restore put back, for an entry that records a restore instead of a sync run. Its report
// counts the items restored as copied and names each item that could not be restored as an issue.
// Stored under the entry's key "restore"; a reader that does not know the key reads the entry as
// a sync of the pair.
struct RestoreRecord {
    std::string path;        // the item inside the pair; empty for the whole pair
    std::string restoredAs;  // where it was put; empty when nothing was
    bool operator==(const RestoreRecord&) const = default;
};

// What a check of the backup read, for an entry whose activity is `check`. Its report names each
// damaged or missing copy as an issue (`completedWithErrors`), counts the copies a repair wrote
// again as copied, and is `completed` when all was sound. Stored under the entry's key "check";
// a reader that does not know the key passes over it.
struct CheckRecord {
    std::int64_t checked = 0;       // copies read and judged
    std::int64_t damaged = 0;       // of those, damaged
    std::int64_t missing = 0;       // of those, missing from the drive
    std::int64_t notJudged = 0;     // copies whose source changed since the last sync
    std::int64_t bytesChecked = 0;  // bytes read from the drive
    std::int64_t repaired = 0;      // damaged or missing copies written again from the source
    bool operator==(const CheckRecord&) const = default;
};

struct HistoryEntry {
    // What the entry records. Stored as "activity" beside the report, and only for a check: a
    // sync's entry is written as the first release wrote it, and that release reads a check's
    // entry as a sync whose issues are the damaged copies.
    enum class Activity {
        sync,
        check,  // a check of the backup: `completed` when sound, one issue per damaged copy
        other,  // written by a later release; never counted as a backup
    };

    Uuid id;
    std::string pairName;  // the pair's destination folder name
    SyncReport report;
    std::optional<RestoreRecord> restore = std::nullopt;  // set for a restore
    // The run was not asked for by the user: the drive appeared or a source changed. Absent in
    // files of earlier releases: false.
    bool automatic = false;
    // Earlier runs of this pair that changed nothing, folded into this row of a run that changed
    // nothing either (app/history_folding.h). Absent in files of earlier releases: 0.
    std::int64_t foldedRuns = 0;
    Activity activity = Activity::sync;
    // For a check: what it read and found. Absent in files of earlier releases.
    std::optional<CheckRecord> check = std::nullopt;

    bool operator==(const HistoryEntry&) const = default;
};

// The most entries the history keeps; older ones are dropped.
inline constexpr std::size_t kHistoryLimit = 200;

// The JSON array of `entries`, in their order.
std::string historyToJson(std::span<const HistoryEntry> entries);
// The entries of a history document; nothing when it is not an array of well-formed entries (one
// bad entry spoils the whole document). Never throws.
std::optional<std::vector<HistoryEntry>> historyFromJson(std::string_view json);

class HistoryStore {
public:
    static constexpr char kFileName[] = "history.json";

    // Keeps the history at `folder`/"history.json" and creates `folder` with any missing folders
    // above it; a failure to create it is ignored (saving will fail, loading gives nothing).
    HistoryStore(platform::FileSystem& fileSystem, std::string folder);

    // The stored entries in file order; the empty list when there is no file or it cannot be read
    // or decoded. Reports nothing.
    std::vector<HistoryEntry> load() const;

    // Replaces the file atomically with the first `kHistoryLimit` entries, mode 0600. A failed
    // write is not reported and leaves the previous file in place.
    void save(std::span<const HistoryEntry> entries) const;

    const std::string& path() const { return m_path; }

private:
    platform::FileSystem& m_fileSystem;
    std::string m_path;
};

}  // namespace harborline::app
