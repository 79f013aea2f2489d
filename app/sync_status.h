// What the application tells the user about syncing: `SyncStatus` (what it is doing, or why it is
// not syncing), `SyncReason` (what asked for a sync), and the pure rules around them — the
// resting status a model settles to, the status line, and the time of the last fully successful
// sync. The model (main thread) owns its status; these functions keep no state and may be called
// from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/history_store.h"
#include "engine/sync_report.h"
#include "engine/timestamp.h"

namespace harborline::app {

enum class SyncReason {
    connected,      // the backup drive appeared
    manual,         // the user asked, or a setup step did
    sourceChanged,  // a source folder changed
};

class SyncStatus {
public:
    enum class Kind {
        syncing,        // payload: pairName, optional progress
        error,          // payload: the text of the status line
        notConfigured,  // no backup drive chosen, or no folder pair
        driveAbsent,    // the drive is chosen but not connected
        idle,           // everything is in order and nothing runs
        paused,         // the user paused syncing
    };

    // `secondsLeft`: the time the pair still needs at the recent rate, when known.
    static SyncStatus syncing(std::string pairName, std::optional<SyncProgress> progress = {},
                              std::optional<double> secondsLeft = {});
    static SyncStatus error(std::string text);
    static SyncStatus notConfigured() { return SyncStatus(Kind::notConfigured); }
    static SyncStatus driveAbsent() { return SyncStatus(Kind::driveAbsent); }
    static SyncStatus idle() { return SyncStatus(Kind::idle); }
    static SyncStatus paused() { return SyncStatus(Kind::paused); }

    Kind kind() const { return m_kind; }
    bool isSyncing() const { return m_kind == Kind::syncing; }
    // Requires: kind() is syncing.
    const std::string& pairName() const { return m_text; }
    // Requires: kind() is syncing. None until the engine's first report is shown.
    const std::optional<SyncProgress>& progress() const { return m_progress; }
    // Requires: kind() is syncing.
    const std::optional<double>& secondsLeft() const { return m_secondsLeft; }
    // Requires: kind() is error.
    const std::string& errorText() const { return m_text; }

    // Same case and equal payloads (the unused payload fields are always empty).
    bool operator==(const SyncStatus&) const = default;

private:
    explicit SyncStatus(Kind kind) : m_kind(kind) {}

    Kind m_kind = Kind::notConfigured;
    std::string m_text;  // pairName for syncing, the line for error
    std::optional<SyncProgress> m_progress;
    std::optional<double> m_secondsLeft;
};

// Below this many bytes to copy the status line counts items: a few small files say more by
// their number than by their size.
inline constexpr std::int64_t kBytesWorthShowing = 10'000'000;

// "1.2 of 2.0 GB", "350 of 800 MB": both in the unit of `total` (decimal, as `byteCountText`),
// with one decimal below 10 of that unit.
std::string byteRangeText(std::int64_t done, std::int64_t total);

// What, besides the entries of the run that just ended, decides the resting status.
struct StatusFacts {
    bool driveChosen = false;   // settings name a backup drive
    bool hasPairs = false;      // settings hold at least one folder pair
    bool isPaused = false;
    bool driveMounted = false;  // the chosen drive is connected
};

// The status a model settles to, by the first rule that applies: not configured (no drive or no
// pair), paused, drive absent, the first held pair (`heldStatusText`), an error naming the pairs
// that failed ("Documents was not backed up. See History."), an error naming the number of issues
// when some entry completed with errors, else idle. `runEntries` are the entries of the run that just ended, or
// none when no run ended.
SyncStatus settledStatus(const StatusFacts& facts, std::span<const HistoryEntry> runEntries);

// The status of a run the mass-change guard held: "Held: Documents: 1,300 of 1,310 backed-up
// files would be archived or overwritten. Review it or choose Sync Anyway."
std::string heldStatusText(const std::string& pairName, const MassChange& change);

// "N problem(s) in the last sync. See History.", N in plain decimal, "problem" for N of 1.
std::string problemsStatusText(std::size_t problemCount);

// The line of a run that moves or reads content: "Syncing Documents: 1.2 of 2.0 GB, about 40 s
// left" once the bytes say enough (`kBytesWorthShowing`), "Checking Documents: 12 of 40" by items
// below that, "Restoring report.odt…" before the first report. `verb` leads: "Syncing",
// "Checking", "Restoring".
std::string progressText(std::string_view verb, const std::string& name,
                         const std::optional<SyncProgress>& progress,
                         std::optional<double> secondsLeft);

// The status line of the menu.
std::string statusText(const SyncStatus& status);

// When the last fully successful sync of a pair finished: the `finished` time of the first entry
// (newest first) of a sync whose outcome is `completed`, itself possibly none; none without such an
// entry. Restores and checks are no syncs.
std::optional<Timestamp> lastSyncDate(std::span<const HistoryEntry> history);

}  // namespace harborline::app
