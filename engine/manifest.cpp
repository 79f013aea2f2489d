#include "engine/manifest.h"

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/file_info_json.h"
#include "engine/json_writer.h"
#include "engine/manifest_writer.h"
#include "engine/parallel_work.h"
#include "engine/written_manifest_reader.h"

namespace harborline {
namespace {

// The spelling a key of the file stands for: the bytes of a name that is not UTF-8 are stored in
// their lossless form.
std::string spellingOf(std::string_view rawKey) {
    return rawKey.empty() || rawKey.front() != '\0' ? std::string(rawKey) : decodeJsonText(rawKey);
}

// The path a key of the file stands for, keyed as usual.
RelativePath pathOf(std::string_view rawKey) {
    return rawKey.empty() || rawKey.front() != '\0' ? RelativePath(rawKey)
                                                    : RelativePath(decodeJsonText(rawKey));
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

// Reading the file: simdjson's On-Demand parser walks the text once, straight into the entries,
// without building a document first (which would cost more time and memory than the entries
// themselves). Every value is still read and checked, those of unknown keys included, so exactly
// the files that are not JSON, or lack a required key, or hold a value of the wrong type, are
// refused, as by the general reader (json_reader.h).
namespace od = simdjson::ondemand;

// Deepest nesting of arrays and objects accepted, as the general reader's.
constexpr std::size_t kMaximumDepth = simdjson::DEFAULT_MAX_DEPTH;

// The text of a key: read in place when it holds no escape (every path this system writes in
// UTF-8), else unescaped into the parser's buffer. Valid while the parser is.
bool keyText(od::field& field, std::string_view& text) {
    // The parser's first stage has found the key's closing quote, so the scan ends.
    const char* const raw = field.key().raw();
    const char* end = raw;
    while (*end != '"' && *end != '\\') {
        ++end;
    }
    if (*end == '"') {
        text = std::string_view(raw, static_cast<std::size_t>(end - raw));
        return true;
    }
    return field.unescaped_key().get(text) == simdjson::SUCCESS;
}

// Whether a number's text has a fraction or an exponent: the general reader reads such a number
// as a double, any other as a 64-bit integer (refusing one that does not fit 64 bits).
bool isFloatingPoint(od::value& value) {
    return value.raw_json_token().find_first_of(".eE") != std::string_view::npos;
}

bool isNumber(od::value& value) {
    od::json_type type{};
    return value.type().get(type) == simdjson::SUCCESS && type == od::json_type::number;
}

// A JSON integer that fits 64-bit signed; not 1.5, 1e3 or 2^63.
bool readInteger(od::value& value, std::int64_t& result) {
    od::number number;
    if (!isNumber(value) || isFloatingPoint(value) ||
        value.get_number().get(number) != simdjson::SUCCESS ||
        number.get_number_type() != od::number_type::signed_integer) {
        return false;
    }
    result = number.get_int64();
    return true;
}

// Any JSON number, as a double.
bool readNumber(od::value& value, double& result) {
    if (!isNumber(value)) {
        return false;
    }
    if (isFloatingPoint(value)) {
        return value.get_double().get(result) == simdjson::SUCCESS;
    }
    od::number number;
    if (value.get_number().get(number) != simdjson::SUCCESS) {
        return false;
    }
    result = number.as_double();
    return true;
}

// Reads a value that nobody asks for, only to check that it is JSON.
bool isValidJson(od::value& value, std::size_t depth) {
    if (depth > kMaximumDepth) {
        return false;
    }
    od::json_type type{};
    if (value.type().get(type) != simdjson::SUCCESS) {
        return false;
    }
    switch (type) {
        case od::json_type::object: {
            od::object object;
            if (value.get_object().get(object) != simdjson::SUCCESS) {
                return false;
            }
            for (auto member : object) {
                od::field field;
                std::string_view key;
                if (std::move(member).get(field) != simdjson::SUCCESS ||
                    field.unescaped_key().get(key) != simdjson::SUCCESS ||
                    !isValidJson(field.value(), depth + 1)) {
                    return false;
                }
            }
            return true;
        }
        case od::json_type::array: {
            od::array array;
            if (value.get_array().get(array) != simdjson::SUCCESS) {
                return false;
            }
            for (auto element : array) {
                od::value item;
                if (std::move(element).get(item) != simdjson::SUCCESS ||
                    !isValidJson(item, depth + 1)) {
                    return false;
                }
            }
            return true;
        }
        case od::json_type::number: {
            double number = 0;
            return readNumber(value, number);
        }
        case od::json_type::string: {
            std::string_view text;
            return value.get_string().get(text) == simdjson::SUCCESS;
        }
        case od::json_type::boolean: {
            bool flag = false;
            return value.get_bool().get(flag) == simdjson::SUCCESS;
        }
        case od::json_type::null: {
            bool isNull = false;
            return value.is_null().get(isNull) == simdjson::SUCCESS && isNull;
        }
    }
    return false;
}

// One entry object: "size" and "modified" required, "sha256" optional, other keys ignored; the
// first of a repeated key counts.
bool readEntry(od::value& value, ManifestEntry& entry, std::size_t depth) {
    od::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) {
        return false;
    }
    bool haveSize = false;
    bool haveModified = false;
    bool haveDigest = false;
    for (auto member : object) {
        od::field field;
        std::string_view key;
        if (std::move(member).get(field) != simdjson::SUCCESS || !keyText(field, key)) {
            return false;
        }
        if (key == "size" && !haveSize) {
            haveSize = readInteger(field.value(), entry.size);
            if (!haveSize) {
                return false;
            }
        } else if (key == "modified" && !haveModified) {
            haveModified = readNumber(field.value(), entry.modified);
            if (!haveModified) {
                return false;
            }
        } else if (key == "sha256" && !haveDigest) {
            // Written with `JsonWriter::string`, so read back as `decodeJsonText` gives it: a
            // damaged digest is kept as it was read, not re-encoded at every save.
            std::string_view text;
            if (field.value().get_string().get(text) != simdjson::SUCCESS) {
                return false;
            }
            entry.sha256 = decodeJsonText(text);
            haveDigest = true;
        } else if (!isValidJson(field.value(), depth + 1)) {
            return false;
        }
    }
    return haveSize && haveModified;
}

// Walks the whole file: `reserve(count)` once with the number of entries, then
// `visit(rawKey, entry)` for each entry in file order. The first "version" and the first
// "entries" count; false for anything `decode` refuses.
template <typename Reserve, typename Visit>
bool walkManifest(od::document& document, std::int64_t& version, Reserve&& reserve, Visit&& visit) {
    od::object root;
    if (document.get_object().get(root) != simdjson::SUCCESS) {
        return false;
    }
    bool haveVersion = false;
    bool haveEntries = false;
    for (auto member : root) {
        od::field field;
        std::string_view key;
        if (std::move(member).get(field) != simdjson::SUCCESS || !keyText(field, key)) {
            return false;
        }
        if (key == "entries" && !haveEntries) {
            od::object entries;
            std::size_t count = 0;
            if (field.value().get_object().get(entries) != simdjson::SUCCESS ||
                entries.count_fields().get(count) != simdjson::SUCCESS) {
                return false;
            }
            reserve(count);
            for (auto item : entries) {
                od::field entryField;
                std::string_view path;
                ManifestEntry entry;
                if (std::move(item).get(entryField) != simdjson::SUCCESS ||
                    !keyText(entryField, path) || !readEntry(entryField.value(), entry, 3)) {
                    return false;
                }
                visit(path, std::move(entry));
            }
            haveEntries = true;
        } else if (key == "version" && !haveVersion) {
            if (!readInteger(field.value(), version)) {
                return false;
            }
            haveVersion = true;
        } else if (!isValidJson(field.value(), 2)) {
            return false;
        }
    }
    // Nothing may follow the object.
    const char* rest = nullptr;
    return haveVersion && haveEntries && document.current_location().get(rest) != simdjson::SUCCESS;
}

}  // namespace

std::optional<Manifest> Manifest::decode(std::string_view bytes) {
    if (auto written = readWrittenManifest(bytes)) {
        return written;
    }
    const simdjson::padded_string padded(bytes.data(), bytes.size());
    return decodePadded(padded.data(), padded.size());
}

std::optional<Manifest> Manifest::decodeInPlace(std::string bytes) {
    if (auto written = readWrittenManifest(bytes)) {
        return written;
    }
    return decodeGeneral(std::move(bytes));
}

std::optional<Manifest> Manifest::decodeGeneral(std::string bytes) {
    const std::size_t size = bytes.size();
    bytes.append(simdjson::SIMDJSON_PADDING, ' ');
    return decodePadded(bytes.data(), size);
}

std::optional<Manifest> Manifest::decodePadded(const char* bytes, std::size_t size) {
    od::parser parser;
    od::document document;
    if (parser.iterate(bytes, size, size + simdjson::SIMDJSON_PADDING).get(document)) {
        return std::nullopt;
    }
    Manifest manifest;
    // Names that are not NFC are rare; only they can have a canonically equivalent sibling.
    bool allNfc = true;
    const bool complete = walkManifest(
        document, manifest.version, [&](std::size_t count) { manifest.entries.reserve(count); },
        [&](std::string_view key, ManifestEntry&& entry) {
            RelativePath path = pathOf(key);
            allNfc = allNfc && path.key() == path.spelling();
            manifest.entries.insert_or_assign(std::move(path), std::move(entry));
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
    document.rewind();
    std::int64_t version = 0;
    walkManifest(
        document, version, [](std::size_t) {},
        [&](std::string_view key, ManifestEntry&& entry) {
            spellings.push_back(spellingOf(key));
            read.push_back(std::move(entry));
        });
    std::vector<RelativePath> paths = pathsWithTwins(spellings);
    manifest.entries.clear();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        manifest.entries.insert_or_assign(std::move(paths[i]), std::move(read[i]));
    }
    return manifest;
}

Manifest Manifest::load(platform::FileSystem& fileSystem, const std::string& path) {
    auto manifest = read(fileSystem, path);
    return manifest ? std::move(*manifest) : Manifest();
}

std::optional<Manifest> Manifest::read(platform::FileSystem& fileSystem, const std::string& path) {
    auto stream = fileSystem.openForReading(path);
    if (!stream) {
        return std::nullopt;
    }
    WrittenManifestReader reader;
    // Read in the stream's own steps; the reader gathers them into pieces worth reading. A small
    // manifest needs no more than its size (one more byte sees its end).
    std::size_t bufferSize = std::size_t{1} << 20;
    if (const auto status = fileSystem.status(path); status && status->size > 0) {
        reader.expectBytes(static_cast<std::size_t>(status->size));
        bufferSize = std::min(bufferSize, static_cast<std::size_t>(status->size) + 1);
    }
    const auto buffer = std::make_unique_for_overwrite<std::byte[]>(bufferSize);
    bool written = true;
    for (;;) {
        const auto count = (*stream)->read(std::span<std::byte>(buffer.get(), bufferSize));
        if (!count) {
            return std::nullopt;
        }
        if (*count == 0) {
            break;
        }
        if (!reader.add(std::string_view(reinterpret_cast<const char*>(buffer.get()), *count))) {
            written = false;
            break;
        }
    }
    if (written) {
        if (auto manifest = reader.finish()) {
            return manifest;
        }
    }
    // Not in the form `save` writes (made by hand, or damaged): the general reader takes the
    // whole text, as before.
    stream->reset();
    auto bytes = fileSystem.readFile(path);
    if (!bytes) {
        return std::nullopt;
    }
    return decodeGeneral(std::move(*bytes));
}

std::string Manifest::encode() const {
    // Keys are sorted by the text a reader of the file sees: the spelling itself for valid UTF-8
    // (byte order is code point order), the lossless form for the rest.
    struct Item {
        std::string sortKey;
        std::string spelling;
        const ManifestEntry* entry;
    };
    std::vector<Item> items;
    items.reserve(entries.size());
    for (const auto& [path, entry] : entries) {
        items.push_back({encodeJsonText(path.spelling()), path.spelling(), &entry});
    }
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return a.sortKey < b.sortKey; });
    JsonWriter writer;
    writer.beginObject().key("entries").beginObject();
    for (const Item& item : items) {
        writer.key(item.spelling).beginObject().key("modified");
        writeJsonDate(writer, item.entry->modified, JsonDateForm::secondsSince1970);
        if (item.entry->sha256) {
            writer.key("sha256").string(*item.entry->sha256);
        }
        writer.key("size").integer(item.entry->size).endObject();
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
    // Written while it is made, a few MB at a time: a large manifest is never put together in
    // memory, nor its keys copied to be sorted.
    return fileSystem.writeFileAtomically(
        path,
        platform::FileSystem::ContentProducer(
            [this](const platform::FileSystem::ContentWriter& write) {
                return writeManifestText(*this, write);
            }),
        0600);
}

}  // namespace harborline
