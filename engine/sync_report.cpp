/*
 * Converts sync reports and their issues to JSON and back. Writing goes through `writeJson`
 * overloads that share one writer, so an issue can stand alone or sit inside a report. Reading is
 * all or nothing: a missing required field, a value of the wrong type or one bad issue yields no
 * report. The key names and outcome texts are the stored format, so the writing and the reading
 * side must change together.
 */
#include "engine/sync_report.h"

#include <utility>

namespace harborline {
namespace {

// Timestamps in these documents count from 2001-01-01 00:00:00 UTC.
double toDocumentDate(Timestamp time) { return time - kSecondsFrom1970To2001; }
Timestamp fromDocumentDate(double seconds) { return seconds + kSecondsFrom1970To2001; }

}  // namespace

std::string_view rawValue(SyncOutcome outcome) {
    switch (outcome) {
        case SyncOutcome::completed: return "completed";
        case SyncOutcome::completedWithErrors: return "completedWithErrors";
        case SyncOutcome::interrupted: return "interrupted";
        case SyncOutcome::cancelled: return "cancelled";
        case SyncOutcome::failed: return "failed";
    }
    // Reached only by a value outside the enumeration, which is then written as a failure.
    return "failed";
}

// Compares with the texts of `rawValue`, so the spellings exist once. A new outcome must also join
// this list, or reports carrying it could be written but not read back. Unknown text gives no
// value rather than `failed`.
std::optional<SyncOutcome> syncOutcomeFromRawValue(std::string_view text) {
    for (const SyncOutcome outcome :
         {SyncOutcome::completed, SyncOutcome::completedWithErrors, SyncOutcome::interrupted,
          SyncOutcome::cancelled, SyncOutcome::failed}) {
        if (text == rawValue(outcome)) {
            return outcome;
        }
    }
    return std::nullopt;
}

void writeJson(JsonWriter& writer, const SyncIssue& issue) {
    writer.beginObject()
        .key("path").string(issue.path)
        .key("message").string(issue.message)
        .endObject();
}

void writeJson(JsonWriter& writer, const SyncReport& report) {
    writer.beginObject().key("started").number(toDocumentDate(report.started));
    // Left out, not written as null, while the run has no end time; `readSyncReport` takes the
    // absence the same way.
    if (report.finished) {
        writer.key("finished").number(toDocumentDate(*report.finished));
    }
    writer.key("outcome").string(rawValue(report.outcome))
        .key("copied").integer(report.copied)
        .key("replaced").integer(report.replaced)
        .key("archived").integer(report.archived)
        .key("directoriesCreated").integer(report.directoriesCreated)
        .key("bytesCopied").integer(report.bytesCopied);
    // Written only when nonzero, so the key's absence must stay acceptable to the reader.
    if (report.skippedSpecialFiles != 0) {
        writer.key("skippedSpecialFiles").integer(report.skippedSpecialFiles);
    }
    writer.key("issues").beginArray();
    for (const SyncIssue& issue : report.issues) {
        writeJson(writer, issue);
    }
    writer.endArray().endObject();
}

std::string toJson(const SyncIssue& issue) {
    JsonWriter writer;
    writeJson(writer, issue);
    return writer.take();
}

std::string toJson(const SyncReport& report) {
    JsonWriter writer;
    writeJson(writer, report);
    return writer.take();
}

// Both fields are required, but either may be an empty string.
std::optional<SyncIssue> readSyncIssue(const JsonValue& value) {
    std::optional<std::string> path = value.field("path").text();
    std::optional<std::string> message = value.field("message").text();
    if (!path || !message) {
        return std::nullopt;
    }
    return SyncIssue{std::move(*path), std::move(*message)};
}

std::optional<SyncReport> readSyncReport(const JsonValue& value) {
    const std::optional<double> started = value.field("started").number();
    const std::optional<std::string_view> outcomeText = value.field("outcome").rawString();
    // A missing outcome and an unknown one both end up empty here and are refused by the check
    // below.
    const std::optional<SyncOutcome> outcome =
        outcomeText ? syncOutcomeFromRawValue(*outcomeText) : std::nullopt;
    const std::optional<std::int64_t> copied = value.field("copied").integer();
    const std::optional<std::int64_t> replaced = value.field("replaced").integer();
    const std::optional<std::int64_t> archived = value.field("archived").integer();
    const std::optional<std::int64_t> directoriesCreated =
        value.field("directoriesCreated").integer();
    const std::optional<std::int64_t> bytesCopied = value.field("bytesCopied").integer();
    const JsonValue issues = value.field("issues");
    // Everything required is checked before a report is built, so the dereferences below are
    // sound.
    if (!started || !outcome || !copied || !replaced || !archived || !directoriesCreated ||
        !bytesCopied || !issues.isArray()) {
        return std::nullopt;
    }
    SyncReport report(fromDocumentDate(*started));
    // "finished" is optional: absent (or null) means the run had not returned.
    const JsonValue finished = value.field("finished");
    // Null counts as absent, but any other value that is not a number rejects the whole report.
    if (finished.exists() && !finished.isNull()) {
        const std::optional<double> seconds = finished.number();
        if (!seconds) {
            return std::nullopt;
        }
        report.finished = fromDocumentDate(*seconds);
    }
    report.outcome = *outcome;
    report.copied = *copied;
    report.replaced = *replaced;
    report.archived = *archived;
    report.directoriesCreated = *directoriesCreated;
    report.bytesCopied = *bytesCopied;
    const JsonValue skipped = value.field("skippedSpecialFiles");
    // When the key is absent, the count stays as the constructor left it; when present, it must be
    // an integer.
    if (skipped.exists()) {
        const std::optional<std::int64_t> count = skipped.integer();
        if (!count) {
            return std::nullopt;
        }
        report.skippedSpecialFiles = *count;
    }
    // Only saves reallocations; with no count available it reserves nothing and the loop still
    // works.
    report.issues.reserve(issues.count().value_or(0));
    const bool allRead = issues.forEachElement([&report](const JsonValue& item) {
        std::optional<SyncIssue> issue = readSyncIssue(item);
        if (issue) {
            report.issues.push_back(std::move(*issue));
        }
        // Moving the issue out leaves the optional engaged, so this is still true for an issue
        // just stored and false only for an unreadable one.
        return issue.has_value();
    });
    if (!allRead) {
        return std::nullopt;
    }
    return report;
}

std::optional<SyncIssue> syncIssueFromJson(std::string_view text) {
    // The parser's error is dropped: malformed text and well-formed JSON of the wrong shape both
    // return no value.
    const Result<JsonDocument> document = JsonDocument::parse(text);
    return document ? readSyncIssue(document->root()) : std::nullopt;
}

std::optional<SyncReport> syncReportFromJson(std::string_view text) {
    const Result<JsonDocument> document = JsonDocument::parse(text);
    // `document` must outlive this call, because the values being read come from its tree; the
    // report returned holds its own strings.
    return document ? readSyncReport(document->root()) : std::nullopt;
}

}  // namespace harborline
