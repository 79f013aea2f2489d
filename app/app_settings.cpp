#include "app/app_settings.h"

#include <simdjson.h>

#include "app/base64.h"
#include "engine/json_writer.h"

namespace harborline::app {
namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

// --- Writing ------------------------------------------------------------------------------------

void writeDrive(JsonWriter& writer, const DriveTarget& drive) {
    writer.beginObject();
    writer.key("volumeUUID").string(drive.volumeID);
    writer.key("volumeName").string(drive.volumeName);
    writer.key("rootBookmark").string(encodeBase64(drive.rootBookmark));
    writer.key("rootDisplayPath").string(drive.rootDisplayPath);
    writer.endObject();
}

void writePair(JsonWriter& writer, const FolderPair& pair) {
    writer.beginObject();
    writer.key("id").string(pair.id.text());
    writer.key("sourceBookmark").string(encodeBase64(pair.sourceBookmark));
    writer.key("sourceDisplayPath").string(pair.sourceDisplayPath);
    writer.key("destinationFolderName").string(pair.destinationFolderName);
    writer.key("enabled").boolean(pair.enabled);
    writer.endObject();
}

// --- Reading: each helper gives false on a missing key or a value of the wrong kind ------------

bool readText(const object& from, std::string_view key, std::string& to) {
    std::string_view text;
    if (from.at_key(key).get_string().get(text) != simdjson::SUCCESS) {
        return false;
    }
    to = decodeJsonText(text);
    return true;
}

bool readBytes(const object& from, std::string_view key, std::string& to) {
    std::string_view text;
    if (from.at_key(key).get_string().get(text) != simdjson::SUCCESS) {
        return false;
    }
    auto bytes = decodeBase64(text);
    if (!bytes) {
        return false;
    }
    to = std::move(*bytes);
    return true;
}

bool readBool(const object& from, std::string_view key, bool& to) {
    return from.at_key(key).get_bool().get(to) == simdjson::SUCCESS;
}

bool readInteger(const object& from, std::string_view key, std::int64_t& to) {
    return from.at_key(key).get_int64().get(to) == simdjson::SUCCESS;
}

bool readDrive(element value, DriveTarget& drive) {
    object fields;
    return value.get_object().get(fields) == simdjson::SUCCESS &&
           readText(fields, "volumeUUID", drive.volumeID) &&
           readText(fields, "volumeName", drive.volumeName) &&
           readBytes(fields, "rootBookmark", drive.rootBookmark) &&
           readText(fields, "rootDisplayPath", drive.rootDisplayPath);
}

bool readPair(element value, FolderPair& pair) {
    object fields;
    if (value.get_object().get(fields) != simdjson::SUCCESS) {
        return false;
    }
    std::string_view idText;
    if (fields.at_key("id").get_string().get(idText) != simdjson::SUCCESS) {
        return false;
    }
    const std::optional<Uuid> id = Uuid::parse(idText);
    if (!id) {
        return false;
    }
    pair.id = *id;
    return readBytes(fields, "sourceBookmark", pair.sourceBookmark) &&
           readText(fields, "sourceDisplayPath", pair.sourceDisplayPath) &&
           readText(fields, "destinationFolderName", pair.destinationFolderName) &&
           readBool(fields, "enabled", pair.enabled);
}

}  // namespace

std::string settingsToJson(const AppSettings& settings) {
    JsonWriter writer;
    writer.beginObject();
    if (settings.drive) {
        writer.key("drive");
        writeDrive(writer, *settings.drive);
    }
    writer.key("pairs").beginArray();
    for (const FolderPair& pair : settings.pairs) {
        writePair(writer, pair);
    }
    writer.endArray();
    writer.key("customExclusions").beginArray();
    for (const std::string& line : settings.customExclusions) {
        writer.string(line);
    }
    writer.endArray();
    writer.key("retentionDays").integer(settings.retentionDays);
    writer.key("verifyCopies").boolean(settings.verifyCopies);
    writer.key("notifyOnConnect").boolean(settings.notifyOnConnect);
    writer.key("notifyOnComplete").boolean(settings.notifyOnComplete);
    writer.key("notifyOnError").boolean(settings.notifyOnError);
    writer.endObject();
    return writer.take();
}

std::optional<AppSettings> settingsFromJson(std::string_view json) {
    simdjson::dom::parser parser;
    const simdjson::padded_string padded(json);
    element root;
    object fields;
    if (parser.parse(padded).get(root) != simdjson::SUCCESS ||
        root.get_object().get(fields) != simdjson::SUCCESS) {
        return std::nullopt;
    }

    AppSettings settings;
    element driveValue;
    const auto driveError = fields.at_key("drive").get(driveValue);
    if (driveError == simdjson::SUCCESS && !driveValue.is_null()) {
        DriveTarget drive;
        if (!readDrive(driveValue, drive)) {
            return std::nullopt;
        }
        settings.drive = std::move(drive);
    } else if (driveError != simdjson::SUCCESS && driveError != simdjson::NO_SUCH_FIELD) {
        return std::nullopt;
    }

    array pairs;
    if (fields.at_key("pairs").get_array().get(pairs) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    for (element value : pairs) {
        FolderPair pair;
        if (!readPair(value, pair)) {
            return std::nullopt;
        }
        settings.pairs.push_back(std::move(pair));
    }

    array exclusions;
    if (fields.at_key("customExclusions").get_array().get(exclusions) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    settings.customExclusions.clear();
    for (element value : exclusions) {
        std::string_view line;
        if (value.get_string().get(line) != simdjson::SUCCESS) {
            return std::nullopt;
        }
        settings.customExclusions.push_back(decodeJsonText(line));
    }

    if (!readInteger(fields, "retentionDays", settings.retentionDays) ||
        !readBool(fields, "verifyCopies", settings.verifyCopies) ||
        !readBool(fields, "notifyOnConnect", settings.notifyOnConnect) ||
        !readBool(fields, "notifyOnComplete", settings.notifyOnComplete) ||
        !readBool(fields, "notifyOnError", settings.notifyOnError)) {
        return std::nullopt;
    }
    return settings;
}

SettingsStore::SettingsStore(platform::FileSystem& fileSystem, std::string folder)
    : m_fileSystem(fileSystem), m_folder(std::move(folder)), m_path(m_folder + "/" + kKey) {}

AppSettings SettingsStore::load() const {
    const Result<std::string> bytes = m_fileSystem.readFile(m_path);
    if (!bytes) {
        return AppSettings();
    }
    return settingsFromJson(*bytes).value_or(AppSettings());
}

void SettingsStore::save(const AppSettings& settings) const {
    // Failures are not reported: a folder that cannot be made shows up as a failed write, and a
    // failed write leaves the previous document in place.
    (void)m_fileSystem.createDirectory(m_folder);
    (void)m_fileSystem.writeFileAtomically(m_path, settingsToJson(settings), 0600);
}

}  // namespace harborline::app
