/*
 * Turns history entries into a JSON array and back, and keeps that text in one file. Decoding is
 * strict about an entry's id, pair name and report, where one failure discards the whole document,
 * and lenient about the other keys, which fall back to defaults. Saving cuts the list to the
 * limit, encodes it and replaces the file; loading runs the same path backwards and turns a
 * failure into an empty list.
 */
#include "app/history_store.h"

#include <algorithm>

#include "engine/json_reader.h"
#include "engine/json_writer.h"

namespace harborline::app {
namespace {

std::optional<HistoryEntry> readEntry(const JsonValue& value) {
    const std::optional<std::string_view> idText = value.field("id").rawString();
    const std::optional<std::string> pairName = value.field("pairName").text();
    const JsonValue report = value.field("report");
    if (!idText || !pairName) {
        return std::nullopt;
    }
    std::optional<Uuid> id = Uuid::parse(*idText);
    std::optional<SyncReport> decoded = readSyncReport(report);
    if (!id || !decoded) {
        return std::nullopt;
    }
    HistoryEntry entry{*id, *pairName, std::move(*decoded)};
    // An absent key leaves the default `sync`. A present one gives `check` only for exactly that
    // text; another word or a value that is not text becomes `other`.
    if (const JsonValue activity = value.field("activity"); activity.exists()) {
        entry.activity = activity.rawString() == std::optional<std::string_view>("check")
                             ? HistoryEntry::Activity::check
                             : HistoryEntry::Activity::other;
    }
    if (const JsonValue check = value.field("check"); check.isObject()) {
        // A count that is missing or not an integer reads as 0, and so does a negative one: -5
        // becomes max(0, -5) = 0.
        const auto count = [&check](const char* key) {
            return std::max<std::int64_t>(0, check.field(key).integer().value_or(0));
        };
        // The values are matched to the fields by position, so their order must follow the
        // declaration of `CheckRecord`.
        entry.check = CheckRecord{count("checked"), count("damaged"),      count("missing"),
                                  count("notJudged"), count("bytesChecked"), count("repaired")};
    }
    const JsonValue restore = value.field("restore");
    // The object's presence alone marks the entry as a restore. Missing texts become empty ones,
    // which are valid values: the whole pair, and nothing restored.
    if (restore.isObject()) {
        entry.restore = RestoreRecord{restore.field("path").text().value_or(""),
                                      restore.field("restoredAs").text().value_or("")};
    }
    // Keys of later releases: a value of another type reads as absent, as an earlier reader
    // treats the whole key.
    entry.automatic = value.field("automatic").boolean().value_or(false);
    // Folding adds to this number, so a negative value from the file is raised to 0 first.
    entry.foldedRuns = std::max<std::int64_t>(0, value.field("foldedRuns").integer().value_or(0));
    return entry;
}

}  // namespace

std::string historyToJson(std::span<const HistoryEntry> entries) {
    JsonWriter writer;
    // A size estimate that only saves reallocations; 200 entries reserve 200 * 256 + 2 = 51202
    // characters, and longer text still fits by growing.
    writer.reserve(entries.size() * 256 + 2);
    writer.beginArray();
    for (const HistoryEntry& entry : entries) {
        writer.beginObject();
        writer.key("id").string(entry.id.text());
        writer.key("pairName").string(entry.pairName);
        writer.key("report");
        writeJson(writer, entry.report);
        if (entry.activity == HistoryEntry::Activity::check) {
            writer.key("activity").string("check");
        }
        // Without a record no key is written, and the reader then leaves the optional empty
        // instead of filling it with zeros.
        if (entry.check) {
            writer.key("check").beginObject();
            writer.key("checked").integer(entry.check->checked);
            writer.key("damaged").integer(entry.check->damaged);
            writer.key("missing").integer(entry.check->missing);
            writer.key("notJudged").integer(entry.check->notJudged);
            writer.key("bytesChecked").integer(entry.check->bytesChecked);
            writer.key("repaired").integer(entry.check->repaired);
            writer.endObject();
        }
        if (entry.restore) {
            writer.key("restore").beginObject();
            writer.key("path").string(entry.restore->path);
            writer.key("restoredAs").string(entry.restore->restoredAs);
            writer.endObject();
        }
        writer.key("automatic").boolean(entry.automatic);
        writer.key("foldedRuns").integer(entry.foldedRuns);
        writer.endObject();
    }
    writer.endArray();
    return writer.take();
}

std::optional<std::vector<HistoryEntry>> historyFromJson(std::string_view json) {
    auto document = JsonDocument::parse(json);
    if (!document || !document->root().isArray()) {
        return std::nullopt;
    }
    std::vector<HistoryEntry> entries;
    // Returning false for one entry makes the walk incomplete, and the entries gathered before it
    // are dropped with the local list.
    const bool complete = document->root().forEachElement([&entries](const JsonValue& value) {
        std::optional<HistoryEntry> entry = readEntry(value);
        if (!entry) {
            return false;
        }
        entries.push_back(std::move(*entry));
        return true;
    });
    if (!complete) {
        return std::nullopt;
    }
    return entries;
}

HistoryStore::HistoryStore(platform::FileSystem& fileSystem, std::string folder)
    : m_fileSystem(fileSystem), m_path(folder + "/" + kFileName) {
    (void)m_fileSystem.createDirectory(folder);
}

std::vector<HistoryEntry> HistoryStore::load() const {
    const Result<std::string> bytes = m_fileSystem.readFile(m_path);
    if (!bytes) {
        return {};
    }
    return historyFromJson(*bytes).value_or(std::vector<HistoryEntry>());
}

void HistoryStore::save(std::span<const HistoryEntry> entries) const {
    // `first` must not be asked for more elements than the span has, hence the minimum: 3 entries
    // keep 3, 250 keep the first 200, which are the newest.
    const std::span<const HistoryEntry> kept = entries.first(std::min(entries.size(), kHistoryLimit));
    (void)m_fileSystem.writeFileAtomically(m_path, historyToJson(kept), 0600);
}

}  // namespace harborline::app
