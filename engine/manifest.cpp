#include "engine/manifest.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "engine/file_info_json.h"
#include "engine/json_reader.h"
#include "engine/json_writer.h"

namespace harborline {
namespace {

// Room for one entry of the written file: a long path, a time, a digest and the punctuation.
constexpr std::size_t kBytesPerEntry = 200;

std::optional<ManifestEntry> readEntry(const JsonValue& value) {
    const auto size = value.field("size").integer();
    const auto modified = readJsonDate(value.field("modified"), JsonDateForm::secondsSince1970);
    if (!size || !modified) {
        return std::nullopt;
    }
    ManifestEntry entry(*size, *modified);
    const JsonValue digest = value.field("sha256");
    if (digest.exists()) {
        const auto text = digest.rawString();
        if (!text) {
            return std::nullopt;
        }
        entry.sha256 = std::string(*text);
    }
    return entry;
}

// The spelling of a path as the file holds it.
std::string spellingOf(std::string_view rawKey) {
    return rawKey.empty() || rawKey.front() != '\0' ? std::string(rawKey) : decodeJsonText(rawKey);
}

// The keys of the paths read from the file, as a scan of the drive keys them: where a folder
// holds canonically equivalent names (both were backed up), `twinNames` decides which keeps the
// plain key, whatever the order of the file.
ManifestEntries keyedLikeAScan(std::vector<std::pair<std::string, ManifestEntry>>& read) {
    ManifestEntries entries;
    entries.reserve(read.size());
    // Twins need a name that is not NFC; without one every path keys as usual.
    bool anyTwin = false;
    for (const auto& item : read) {
        const RelativePath path(item.first);
        if (path.key() != path.spelling()) {
            anyTwin = true;
            break;
        }
    }
    if (!anyTwin) {
        for (auto& [spelling, entry] : read) {
            entries.insert_or_assign(RelativePath(spelling), std::move(entry));
        }
        return entries;
    }
    const auto folderOf = [](const std::string& spelling, std::size_t nameStart) {
        return spelling.substr(0, nameStart == 0 ? 0 : nameStart - 1);
    };
    std::map<std::string, std::set<std::string>> namesIn;  // folder spelling → names in it
    for (const auto& item : read) {
        const std::string& spelling = item.first;
        for (std::size_t start = 0;;) {
            const std::size_t slash = spelling.find('/', start);
            namesIn[folderOf(spelling, start)].insert(spelling.substr(
                start, slash == std::string::npos ? std::string::npos : slash - start));
            if (slash == std::string::npos) {
                break;
            }
            start = slash + 1;
        }
    }
    std::set<std::pair<std::string, std::string>> twins;  // (folder, name)
    for (const auto& [folder, names] : namesIn) {
        const std::vector<std::string> list(names.begin(), names.end());
        const std::vector<bool> flags = twinNames(list, std::vector<bool>(list.size(), false));
        for (std::size_t i = 0; i < flags.size(); ++i) {
            if (flags[i]) {
                twins.emplace(folder, list[i]);
            }
        }
    }
    for (auto& [spelling, entry] : read) {
        RelativePath path;
        for (std::size_t start = 0;;) {
            const std::size_t slash = spelling.find('/', start);
            const std::string name = spelling.substr(
                start, slash == std::string::npos ? std::string::npos : slash - start);
            path = twins.contains({folderOf(spelling, start), name}) ? path.childTwin(name)
                                                                     : path.child(name);
            if (slash == std::string::npos) {
                break;
            }
            start = slash + 1;
        }
        entries.insert_or_assign(std::move(path), std::move(entry));
    }
    return entries;
}

}  // namespace

bool ManifestEntry::matches(const FileInfo& info, double tolerance) const {
    if (info.kind == FileKind::directory || info.size != size) {
        return false;
    }
    return std::fabs(info.modified - modified) <= tolerance;
}

std::optional<Manifest> Manifest::decode(std::string_view bytes) {
    auto document = JsonDocument::parse(bytes);
    if (!document) {
        return std::nullopt;
    }
    const JsonValue root = document->root();
    const auto version = root.field("version").integer();
    const JsonValue entries = root.field("entries");
    if (!version || !entries.isObject()) {
        return std::nullopt;
    }
    Manifest manifest;
    manifest.version = *version;
    std::vector<std::pair<std::string, ManifestEntry>> read;
    read.reserve(entries.count().value_or(0));
    const bool complete = entries.forEachField([&](std::string_view key, JsonValue value) {
        auto entry = readEntry(value);
        if (!entry) {
            return false;
        }
        read.emplace_back(spellingOf(key), std::move(*entry));
        return true;
    });
    if (!complete) {
        return std::nullopt;
    }
    manifest.entries = keyedLikeAScan(read);
    return manifest;
}

Manifest Manifest::load(platform::FileSystem& fileSystem, const std::string& path) {
    const auto bytes = fileSystem.readFile(path);
    if (!bytes) {
        return Manifest();
    }
    auto manifest = decode(*bytes);
    return manifest ? std::move(*manifest) : Manifest();
}

std::string Manifest::encode() const {
    // Keys are sorted by the text a reader of the file sees: the spelling itself for valid UTF-8
    // (byte order is code point order), the lossless form for the rest.
    struct Item {
        std::string_view sortKey;
        const ManifestEntries::value_type* entry;
    };
    std::vector<Item> items;
    items.reserve(entries.size());
    std::vector<std::string> encodedKeys;  // owners of the sort keys that are not spellings
    encodedKeys.reserve(16);
    std::size_t encodedCount = 0;
    for (const auto& item : entries) {
        if (!isStoredVerbatim(item.first.spelling())) {
            ++encodedCount;
        }
    }
    encodedKeys.reserve(encodedCount);  // no reallocation below: the views stay valid
    for (const auto& item : entries) {
        const std::string& spelling = item.first.spelling();
        if (isStoredVerbatim(spelling)) {
            items.push_back({spelling, &item});
        } else {
            encodedKeys.push_back(encodeJsonText(spelling));
            items.push_back({encodedKeys.back(), &item});
        }
    }
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return a.sortKey < b.sortKey; });

    JsonWriter writer;
    writer.reserve(64 + entries.size() * kBytesPerEntry);
    writer.beginObject().key("entries").beginObject();
    for (const Item& item : items) {
        const ManifestEntry& entry = item.entry->second;
        writer.key(item.entry->first.spelling()).beginObject().key("modified");
        writeJsonDate(writer, entry.modified, JsonDateForm::secondsSince1970);
        if (entry.sha256) {
            writer.key("sha256").string(*entry.sha256);
        }
        writer.key("size").integer(entry.size).endObject();
    }
    writer.endObject().key("version").integer(currentVersion).endObject();
    return writer.take();
}

Result<void> Manifest::save(platform::FileSystem& fileSystem, const std::string& path) const {
    const auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        if (auto created = fileSystem.createDirectory(path.substr(0, slash)); !created) {
            return created;
        }
    }
    return fileSystem.writeFileAtomically(path, encode(), 0600);
}

}  // namespace harborline
