#include "engine/manifest.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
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
        // Written with `JsonWriter::string`, so read back with `text`: a damaged digest is kept
        // as it was read, not re-encoded at every save.
        auto text = digest.text();
        if (!text) {
            return std::nullopt;
        }
        entry.sha256 = std::move(*text);
    }
    return entry;
}

// The spelling a key of the file stands for: the bytes of a name that is not UTF-8 are stored in
// their lossless form.
std::string spellingOf(std::string_view rawKey) {
    return rawKey.empty() || rawKey.front() != '\0' ? std::string(rawKey) : decodeJsonText(rawKey);
}

// Whether `spelling` has the form of a path a scan finds: no empty name, so no "/" at either end
// and no "//". Anything else in a file was not written by a run and is keyed as it is.
bool isWellFormed(std::string_view spelling) {
    return !spelling.empty() && spelling.front() != '/' && spelling.back() != '/' &&
           spelling.find("//") == std::string_view::npos;
}

// The paths of `spellings` keyed as a scan of the drive keys them: where one folder holds
// canonically equivalent names (the folders that paths pass through included), the same name
// keeps the plain key as in the scan (`twinNames`), whatever order the file lists them in, and
// everything below a twin folder is keyed below the twin.
std::vector<RelativePath> pathsWithTwins(const std::vector<std::string>& spellings) {
    // The names each folder holds, folders by spelling; each name with its path's spelling.
    struct Names {
        std::vector<std::string> names;
        std::vector<std::string_view> paths;
    };
    std::unordered_map<std::string_view, Names> folders;
    std::unordered_set<std::string_view> seen;
    for (const std::string& spelling : spellings) {
        if (!isWellFormed(spelling)) {
            continue;
        }
        std::size_t start = 0;
        for (;;) {
            const std::size_t slash = spelling.find('/', start);
            const std::size_t end = slash == std::string::npos ? spelling.size() : slash;
            const std::string_view path = std::string_view(spelling).substr(0, end);
            if (seen.insert(path).second) {
                Names& folder =
                    folders[std::string_view(spelling).substr(0, start == 0 ? 0 : start - 1)];
                folder.names.emplace_back(spelling.substr(start, end - start));
                folder.paths.push_back(path);
            }
            if (slash == std::string::npos) {
                break;
            }
            start = slash + 1;
        }
    }
    std::unordered_set<std::string_view> twins;
    for (const auto& [folder, content] : folders) {
        const std::vector<bool> marks =
            twinNames(content.names, std::vector<bool>(content.names.size(), false));
        for (std::size_t i = 0; i < marks.size(); ++i) {
            if (marks[i]) {
                twins.insert(content.paths[i]);
            }
        }
    }

    std::vector<RelativePath> paths;
    paths.reserve(spellings.size());
    for (const std::string& spelling : spellings) {
        if (!isWellFormed(spelling)) {
            paths.emplace_back(spelling);
            continue;
        }
        // Up to the first twin the path is keyed as usual; from there on name by name.
        std::optional<RelativePath> path;
        std::size_t start = 0;
        for (;;) {
            const std::size_t slash = spelling.find('/', start);
            const std::size_t end = slash == std::string::npos ? spelling.size() : slash;
            const std::string_view name = std::string_view(spelling).substr(start, end - start);
            const bool twin = twins.contains(std::string_view(spelling).substr(0, end));
            if (twin && !path) {
                path =
                    RelativePath(std::string_view(spelling).substr(0, start == 0 ? 0 : start - 1));
            }
            if (path) {
                path = twin ? path->childTwin(name) : path->child(name);
            }
            if (slash == std::string::npos) {
                break;
            }
            start = slash + 1;
        }
        paths.push_back(path ? std::move(*path) : RelativePath(spelling));
    }
    return paths;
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
    manifest.entries.reserve(entries.count().value_or(0));
    // Names that are not NFC are rare; only they can have a canonically equivalent sibling.
    bool allNfc = true;
    const bool complete = entries.forEachField([&](std::string_view key, JsonValue value) {
        auto entry = readEntry(value);
        if (!entry) {
            return false;
        }
        RelativePath path(spellingOf(key));
        allNfc = allNfc && path.key() == path.spelling();
        manifest.entries.insert_or_assign(std::move(path), std::move(*entry));
        return true;
    });
    if (!complete) {
        return std::nullopt;
    }
    if (allNfc) {
        return manifest;
    }

    // Read again, now that equivalent spellings may have shared a key, and key them as a scan
    // does. A spelling that repeats keeps its last entry, as above.
    std::vector<std::string> spellings;
    std::vector<ManifestEntry> read;
    spellings.reserve(manifest.entries.size());
    read.reserve(manifest.entries.size());
    entries.forEachField([&](std::string_view key, JsonValue value) {
        spellings.push_back(spellingOf(key));
        read.push_back(*readEntry(value));
        return true;
    });
    std::vector<RelativePath> paths = pathsWithTwins(spellings);
    manifest.entries.clear();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        manifest.entries.insert_or_assign(std::move(paths[i]), std::move(read[i]));
    }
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
