// Checks a pair's copies on the drive against what its manifest says was written, and repairs
// what it finds damaged or missing.
//
// Backups rot where nobody looks: a drive that flips a bit keeps the file's size and time, so
// no sync ever notices. A check reads every file the manifest lists, in full:
//   - where the entry holds a SHA-256 digest (the copy was verified when written), the copy's
//     digest must equal it;
//   - where it holds none, the copy must equal the source file byte for byte, as long as the
//     source still matches the entry (size and time); a source changed since the last sync is
//     the next sync's business, and the copy is counted as not judged;
//   - a copy gone from the drive, or one that is no longer a file of the recorded size, counts
//     as well.
// Links are checked for presence and their recorded length only.
//
// A check changes nothing. A repair then archives each damaged copy (into the dated archive, as
// a sync would: nothing is deleted), copies the source's file again with verification, records
// it in the manifest and saves the manifest.
//
// The copies are read on several threads at once (one per core, at most 8, largest files
// first): hashing is what a check costs. `run` blocks its caller; the progress handler is called
// from those threads, one call at a time, with files and bytes done of the total. Cancellation is
// cooperative: every thread tests the stop token between chunks of a file. What a check reports
// never depends on how the work was split.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sync_job.h"
#include "engine/sync_report.h"
#include "engine/timestamp.h"
#include "platform/file_system.h"

namespace harborline {

// One copy that a check found wanting.
struct CheckFinding {
    enum class Problem { missing, damaged };

    std::string path;  // relative path in the pair's folder, as the manifest spells it
    Problem problem = Problem::damaged;
    std::string message;  // one sentence for the user
    // After a repair: whether a good copy is on the drive now, or why not.
    bool repaired = false;
    std::string repairIssue;

    bool operator==(const CheckFinding&) const = default;
};

std::string_view rawValue(CheckFinding::Problem problem);

struct CheckReport {
    enum class Outcome { sound, damaged, cancelled, failed };

    Timestamp started = 0;
    std::optional<Timestamp> finished;
    Outcome outcome = Outcome::sound;
    std::int64_t checked = 0;      // copies read and judged
    std::int64_t notJudged = 0;    // copies without a digest whose source changed since
    std::int64_t bytesChecked = 0;  // bytes read from the drive
    std::vector<CheckFinding> findings;  // sorted by path
    std::string failure;  // why the check could not be made, for `failed`

    // Findings still damaged or missing after the run (all of them when nothing was repaired).
    std::int64_t unrepaired() const;
};

std::string_view rawValue(CheckReport::Outcome outcome);

// The report as one JSON object: outcome, counts, findings with path, problem, message and
// repair result.
std::string toJson(const CheckReport& report);

class BackupCheck {
  public:
    using ProgressHandler = std::function<void(const SyncProgress&)>;

    // `fileSystem` must outlive the check. `threads`: 0 for one per core (at most 8).
    explicit BackupCheck(platform::FileSystem& fileSystem, unsigned threads = 0);

    // Checks the job's pair (its manifest below `job.destinationRoot`, its copies in
    // `job.destinationFolder()`, the source in `job.sourceFolder`). With `repair`, repairs what
    // it found afterwards; the job's `runDate` names the archive folder. Fails as a whole
    // (outcome `failed`) when the drive or the pair's folder cannot be reached or the drive holds
    // no record of the pair.
    CheckReport run(const SyncJob& job, bool repair, const ProgressHandler& progress = {},
                    std::stop_token stopToken = {}) const;

  private:
    platform::FileSystem& m_fileSystem;
    unsigned m_threads;
};

}  // namespace harborline
