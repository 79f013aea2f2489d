#include "engine/sync_report.h"

#include <simdjson.h>

namespace harborline {
namespace {

using simdjson::dom::element;
using simdjson::dom::object;

// Timestamps in these documents count from 2001-01-01 00:00:00 UTC.
double toDocumentDate(Timestamp time) { return time - kSecondsFrom1970To2001; }
Timestamp fromDocumentDate(double seconds) { return seconds + kSecondsFrom1970To2001; }

bool readText(const object& from, std::string_view key, std::string& into) {
    std::string_view text;
    if (from[key].get(text) != simdjson::SUCCESS) {
        return false;
    }
    into = decodeJsonText(text);
    return true;
}

bool readInteger(const object& from, std::string_view key, std::int64_t& into) {
    return from[key].get(into) == simdjson::SUCCESS;
}

// Any JSON number; integers included.
bool readDate(const element& value, Timestamp& into) {
    double seconds = 0;
    if (value.get(seconds) != simdjson::SUCCESS) {
        return false;
    }
    into = fromDocumentDate(seconds);
    return true;
}

template <typename T, typename Read>
std::optional<T> parseDocument(std::string_view text, Read read) {
    simdjson::dom::parser parser;
    const simdjson::padded_string padded(text);
    element root;
    if (parser.parse(padded).get(root) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    return read(root);
}

}  // namespace

std::string_view rawValue(SyncOutcome outcome) {
    switch (outcome) {
        case SyncOutcome::completed: return "completed";
        case SyncOutcome::completedWithErrors: return "completedWithErrors";
        case SyncOutcome::interrupted: return "interrupted";
        case SyncOutcome::cancelled: return "cancelled";
        case SyncOutcome::failed: return "failed";
    }
    return "failed";
}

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
    if (report.finished) {
        writer.key("finished").number(toDocumentDate(*report.finished));
    }
    writer.key("outcome").string(rawValue(report.outcome))
        .key("copied").integer(report.copied)
        .key("replaced").integer(report.replaced)
        .key("archived").integer(report.archived)
        .key("directoriesCreated").integer(report.directoriesCreated)
        .key("bytesCopied").integer(report.bytesCopied)
        .key("issues").beginArray();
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

std::optional<SyncIssue> readSyncIssue(const element& value) {
    object fields;
    SyncIssue issue;
    if (value.get(fields) != simdjson::SUCCESS || !readText(fields, "path", issue.path) ||
        !readText(fields, "message", issue.message)) {
        return std::nullopt;
    }
    return issue;
}

std::optional<SyncReport> readSyncReport(const element& value) {
    object fields;
    if (value.get(fields) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    SyncReport report;
    element started;
    if (fields["started"].get(started) != simdjson::SUCCESS ||
        !readDate(started, report.started)) {
        return std::nullopt;
    }
    // "finished" is optional: absent (or null) means the run had not returned.
    element finished;
    if (fields["finished"].get(finished) == simdjson::SUCCESS && !finished.is_null()) {
        Timestamp time = 0;
        if (!readDate(finished, time)) {
            return std::nullopt;
        }
        report.finished = time;
    }
    std::string_view outcomeText;
    if (fields["outcome"].get(outcomeText) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    const std::optional<SyncOutcome> outcome = syncOutcomeFromRawValue(outcomeText);
    if (!outcome) {
        return std::nullopt;
    }
    report.outcome = *outcome;
    if (!readInteger(fields, "copied", report.copied) ||
        !readInteger(fields, "replaced", report.replaced) ||
        !readInteger(fields, "archived", report.archived) ||
        !readInteger(fields, "directoriesCreated", report.directoriesCreated) ||
        !readInteger(fields, "bytesCopied", report.bytesCopied)) {
        return std::nullopt;
    }
    simdjson::dom::array issues;
    if (fields["issues"].get(issues) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    report.issues.reserve(issues.size());
    for (const element item : issues) {
        std::optional<SyncIssue> issue = readSyncIssue(item);
        if (!issue) {
            return std::nullopt;
        }
        report.issues.push_back(std::move(*issue));
    }
    return report;
}

std::optional<SyncIssue> syncIssueFromJson(std::string_view text) {
    return parseDocument<SyncIssue>(text, [](const element& root) { return readSyncIssue(root); });
}

std::optional<SyncReport> syncReportFromJson(std::string_view text) {
    return parseDocument<SyncReport>(text,
                                     [](const element& root) { return readSyncReport(root); });
}

}  // namespace harborline
