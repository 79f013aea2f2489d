// What one sync of one folder pair reports: `SyncProgress` while it works, a `SyncIssue` for each
// planned action (or the whole run) that failed, and the `SyncReport` it returns with its
// `SyncOutcome`. The history file stores reports in the JSON form below, with dates as seconds
// since 2001-01-01 00:00:00 UTC.
//
// Plain values, copied freely; any thread may use them. Reading JSON never throws and never
// crashes: anything that is not a well-formed report (a required key missing, a value of the
// wrong type, an unknown outcome) reads as nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/json_reader.h"
#include "engine/json_writer.h"
#include "engine/mass_change_guard.h"
#include "engine/timestamp.h"

namespace harborline {

struct SyncProgress {
    std::int64_t completed = 0;  // actions finished before the one now starting (failed included)
    std::int64_t total = 0;      // actions planned for this run
    std::optional<std::string> currentPath;  // spelling of the action's path; none at the end
    // Content bytes handled (written by a sync, read by a check) of those the run expects to
    // handle; they move inside one large file too. 0 of 0 when the run has no content to move.
    std::int64_t bytesCompleted = 0;
    std::int64_t bytesTotal = 0;

    bool operator==(const SyncProgress&) const = default;
};

struct SyncIssue {
    std::string path;     // relative path of the failed action; empty for the whole run
    std::string message;  // one sentence for the user

    bool operator==(const SyncIssue&) const = default;
};

enum class SyncOutcome { completed, completedWithErrors, interrupted, cancelled, failed };

std::string_view rawValue(SyncOutcome outcome);
// Exact match only, letter case included.
std::optional<SyncOutcome> syncOutcomeFromRawValue(std::string_view text);

struct SyncReport {
    SyncReport() = default;
    explicit SyncReport(Timestamp startedAt) : started(startedAt) {}

    Timestamp started = 0;
    std::optional<Timestamp> finished;
    SyncOutcome outcome = SyncOutcome::completed;
    std::int64_t copied = 0;              // files written for `copy` actions
    std::int64_t replaced = 0;            // files written for `archiveAndReplace` actions
    std::int64_t archived = 0;            // items moved into the archive
    std::int64_t directoriesCreated = 0;  // `createDirectory` actions carried out
    std::int64_t bytesCopied = 0;         // source sizes of the files copied
    std::int64_t skippedSpecialFiles = 0;  // pipes, sockets and devices in the source, not copied
    std::vector<SyncIssue> issues;        // in the order they happened
    // Set when the mass-change guard held the pair: the run changed nothing and its outcome is
    // `failed`, so that a reader that knows no such outcome still reads the report.
    std::optional<MassChange> held;

    // Whether the run changed anything on the drive; `bytesCopied` takes no part.
    bool changedAnything() const {
        return copied + replaced + archived + directoriesCreated > 0;
    }

    bool operator==(const SyncReport&) const = default;
};

// JSON form. Writing appends one object to `writer` (so the history file can embed it); times are
// written as seconds since 2001-01-01 00:00:00 UTC. "skippedSpecialFiles" is written only when
// not 0, and read as 0 when absent: readers that came before it ignore it. A held report is
// written with the outcome "failed" and its figures under "held" ({"affected", "total",
// "sourceEmpty"}); a "held" key that is missing or malformed reads as not held.
void writeJson(JsonWriter& writer, const SyncIssue& issue);
void writeJson(JsonWriter& writer, const SyncReport& report);
std::string toJson(const SyncIssue& issue);
std::string toJson(const SyncReport& report);

// Reading a value of a parsed document (for documents that embed reports) or a whole document.
std::optional<SyncIssue> readSyncIssue(const JsonValue& value);
std::optional<SyncReport> readSyncReport(const JsonValue& value);
std::optional<SyncIssue> syncIssueFromJson(std::string_view text);
std::optional<SyncReport> syncReportFromJson(std::string_view text);

}  // namespace harborline
