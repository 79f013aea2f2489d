#include "app/history_store.h"

#include <simdjson.h>

#include <algorithm>

#include "engine/json_writer.h"

namespace harborline::app {
namespace {

std::optional<HistoryEntry> readEntry(const simdjson::dom::element& value) {
    simdjson::dom::object fields;
    if (value.get_object().get(fields) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    std::string_view idText;
    std::string_view pairName;
    simdjson::dom::element report;
    if (fields.at_key("id").get_string().get(idText) != simdjson::SUCCESS ||
        fields.at_key("pairName").get_string().get(pairName) != simdjson::SUCCESS ||
        fields.at_key("report").get(report) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    std::optional<Uuid> id = Uuid::parse(idText);
    std::optional<SyncReport> decoded = readSyncReport(report);
    if (!id || !decoded) {
        return std::nullopt;
    }
    return HistoryEntry{*id, decodeJsonText(pairName), std::move(*decoded)};
}

}  // namespace

std::string historyToJson(std::span<const HistoryEntry> entries) {
    JsonWriter writer;
    writer.reserve(entries.size() * 256 + 2);
    writer.beginArray();
    for (const HistoryEntry& entry : entries) {
        writer.beginObject();
        writer.key("id").string(entry.id.text());
        writer.key("pairName").string(entry.pairName);
        writer.key("report");
        writeJson(writer, entry.report);
        writer.endObject();
    }
    writer.endArray();
    return writer.take();
}

std::optional<std::vector<HistoryEntry>> historyFromJson(std::string_view json) {
    simdjson::dom::parser parser;
    const simdjson::padded_string padded(json);
    simdjson::dom::element root;
    simdjson::dom::array array;
    if (parser.parse(padded).get(root) != simdjson::SUCCESS ||
        root.get_array().get(array) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    std::vector<HistoryEntry> entries;
    for (simdjson::dom::element value : array) {
        std::optional<HistoryEntry> entry = readEntry(value);
        if (!entry) {
            return std::nullopt;
        }
        entries.push_back(std::move(*entry));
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
    const std::span<const HistoryEntry> kept = entries.first(std::min(entries.size(), kHistoryLimit));
    (void)m_fileSystem.writeFileAtomically(m_path, historyToJson(kept), 0600);
}

}  // namespace harborline::app
