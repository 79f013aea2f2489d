/*
 * Turns the application's settings into a JSON document and back, and keeps that document in one
 * file. `settingsToJson` and `settingsFromJson` must agree on every key, since a required key that
 * is missing makes the reader refuse the whole document. `SettingsStore` reads and writes the file
 * through the given file system and answers with default settings whenever it gets nothing usable.
 * The document is read whole and written whole, so a save replaces everything stored before.
 */
#include "app/app_settings.h"

#include "app/base64.h"
#include "engine/json_reader.h"
#include "engine/json_writer.h"

namespace harborline::app {
namespace {

// --- Writing ------------------------------------------------------------------------------------

void writeDrive(JsonWriter& writer, const DriveTarget& drive) {
    writer.beginObject();
    writer.key("volumeUUID").string(drive.volumeID);
    writer.key("volumeName").string(drive.volumeName);
    // The bookmark is arbitrary bytes, which a JSON string can't carry as they are; `readBytes`
    // undoes the base64 on reading.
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

bool readText(const JsonValue& from, std::string_view key, std::string& to) {
    // `to` is assigned only on success, so a failed read leaves the caller's value as it was. The
    // other two helpers keep the same rule.
    std::optional<std::string> text = from.field(key).text();
    if (!text) {
        return false;
    }
    to = std::move(*text);
    return true;
}

bool readBytes(const JsonValue& from, std::string_view key, std::string& to) {
    const std::optional<std::string_view> text = from.field(key).rawString();
    // Text that isn't valid base64 fails just like a missing key.
    std::optional<std::string> bytes = text ? decodeBase64(*text) : std::nullopt;
    if (!bytes) {
        return false;
    }
    to = std::move(*bytes);
    return true;
}

bool readBool(const JsonValue& from, std::string_view key, bool& to) {
    const std::optional<bool> value = from.field(key).boolean();
    if (!value) {
        return false;
    }
    to = *value;
    return true;
}

bool readDrive(const JsonValue& value, DriveTarget& drive) {
    // Reading stops at the first field that fails, which can leave `drive` partly filled; the
    // caller drops it on false.
    return value.isObject() && readText(value, "volumeUUID", drive.volumeID) &&
           readText(value, "volumeName", drive.volumeName) &&
           readBytes(value, "rootBookmark", drive.rootBookmark) &&
           readText(value, "rootDisplayPath", drive.rootDisplayPath);
}

bool readPair(const JsonValue& value, FolderPair& pair) {
    const std::optional<std::string_view> idText = value.field("id").rawString();
    // The id must parse as a UUID before anything else is read, as the rest of the program finds a
    // pair by it.
    const std::optional<Uuid> id = idText ? Uuid::parse(*idText) : std::nullopt;
    if (!id) {
        return false;
    }
    pair.id = *id;
    return readBytes(value, "sourceBookmark", pair.sourceBookmark) &&
           readText(value, "sourceDisplayPath", pair.sourceDisplayPath) &&
           readText(value, "destinationFolderName", pair.destinationFolderName) &&
           readBool(value, "enabled", pair.enabled);
}

}  // namespace

// The drive and the archive size limit are left out when unset, and the reader takes a missing key
// as unset. All other keys are written every time, even for empty lists.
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
    writer.key("keepPreviousVersions").boolean(settings.keepPreviousVersions);
    writer.key("massChangeGuard").boolean(settings.massChangeGuard);
    writer.key("massChangePercent").integer(settings.massChangePercent);
    if (settings.archiveSizeLimitBytes) {
        writer.key("archiveSizeLimitBytes").integer(*settings.archiveSizeLimitBytes);
    }
    writer.key("remindAfterDays").integer(settings.remindAfterDays);
    writer.key("keepAwake").boolean(settings.keepAwake);
    writer.key("checkMonthly").boolean(settings.checkMonthly);
    writer.endObject();
    return writer.take();
}

// Gives nothing when the text isn't a JSON object, or when the drive, a pair, an exclusion line or
// one of the required keys can't be read. The result is thus never a partial mix in which, say,
// one folder pair has silently vanished. The keys read after the required ones are optional and
// fall back to their defaults when missing.
std::optional<AppSettings> settingsFromJson(std::string_view json) {
    const Result<JsonDocument> document = JsonDocument::parse(json);
    if (!document) {
        return std::nullopt;
    }
    const JsonValue root = document->root();
    if (!root.isObject()) {
        return std::nullopt;
    }

    // Starts from the defaults, which is what an absent optional key leaves in place.
    AppSettings settings;
    const JsonValue driveValue = root.field("drive");
    // A null drive counts as no drive, but one that is present and incomplete spoils the document.
    if (driveValue.exists() && !driveValue.isNull()) {
        DriveTarget drive;
        if (!readDrive(driveValue, drive)) {
            return std::nullopt;
        }
        settings.drive = std::move(drive);
    }

    // One unreadable pair makes the whole read fail instead of being skipped. The pairs keep the
    // order of the document.
    const bool pairsRead = root.field("pairs").forEachElement([&](JsonValue value) {
        FolderPair pair;
        if (!readPair(value, pair)) {
            return false;
        }
        settings.pairs.push_back(std::move(pair));
        return true;
    });
    // Lines are appended below, so any default exclusions must go first. A stored empty list then
    // stays empty instead of bringing the defaults back.
    settings.customExclusions.clear();
    const bool exclusionsRead = root.field("customExclusions").forEachElement([&](JsonValue value) {
        std::optional<std::string> line = value.text();
        if (!line) {
            return false;
        }
        settings.customExclusions.push_back(std::move(*line));
        return true;
    });
    const std::optional<std::int64_t> retentionDays = root.field("retentionDays").integer();
    if (!pairsRead || !exclusionsRead || !retentionDays ||
        !readBool(root, "verifyCopies", settings.verifyCopies) ||
        !readBool(root, "notifyOnConnect", settings.notifyOnConnect) ||
        !readBool(root, "notifyOnComplete", settings.notifyOnComplete) ||
        !readBool(root, "notifyOnError", settings.notifyOnError)) {
        return std::nullopt;
    }
    settings.retentionDays = *retentionDays;
    // For this key and the next, a value of the wrong kind is treated like a missing one and keeps
    // the default, unlike the required switches above.
    settings.keepPreviousVersions =
        root.field("keepPreviousVersions").boolean().value_or(settings.keepPreviousVersions);
    settings.massChangeGuard =
        root.field("massChangeGuard").boolean().value_or(settings.massChangeGuard);
    // Only 1 to 100 is taken; 0 or 101 leaves the default in force and doesn't spoil the document.
    if (const auto percent = root.field("massChangePercent").integer();
        percent && *percent >= 1 && *percent <= 100) {
        settings.massChangePercent = *percent;
    }
    // Zero or a negative number isn't taken as a limit, so `archiveSizeLimitBytes` keeps its
    // default.
    if (const auto limit = root.field("archiveSizeLimitBytes").integer(); limit && *limit > 0) {
        settings.archiveSizeLimitBytes = *limit;
    }
    // Later additions: a missing key keeps its default, a value of the wrong type spoils the
    // document as any other would.
    if (const JsonValue days = root.field("remindAfterDays"); days.exists()) {
        const std::optional<std::int64_t> value = days.integer();
        if (!value) {
            return std::nullopt;
        }
        settings.remindAfterDays = *value;
    }
    // Each key is paired with a pointer to the field it fills. Existence is tested first because
    // `readBool` also gives false for a missing key, which here must keep the default.
    for (const auto& [key, field] : {std::pair{"keepAwake", &settings.keepAwake},
                                     std::pair{"checkMonthly", &settings.checkMonthly}}) {
        if (root.field(key).exists() && !readBool(root, key, *field)) {
            return std::nullopt;
        }
    }
    return settings;
}

// `m_path` is built from `m_folder`, not from the parameter, which has been moved from by then;
// `m_folder` must therefore be initialised first.
SettingsStore::SettingsStore(platform::FileSystem& fileSystem, std::string folder)
    : m_fileSystem(fileSystem), m_folder(std::move(folder)), m_path(m_folder + "/" + kKey) {}

// A missing, unreadable or malformed file all give the defaults, and the file stays where it is.
// The caller can't tell these cases apart.
AppSettings SettingsStore::load() const {
    const Result<std::string> bytes = m_fileSystem.readFile(m_path);
    if (!bytes) {
        return AppSettings();
    }
    return settingsFromJson(*bytes).value_or(AppSettings());
}

// Like `load`, but a file that exists and can't be used is first renamed to `unreadablePath()`, so
// that the next `save` doesn't write over it.
AppSettings SettingsStore::loadSettingAsideUnreadable() const {
    const Result<std::string> bytes = m_fileSystem.readFile(m_path);
    // With no file there is nothing to set aside. Any other read error goes on to the rename, as
    // does a document that doesn't parse.
    if (!bytes && bytes.error().kind == ErrorKind::notFound) {
        return AppSettings();
    }
    if (bytes) {
        if (std::optional<AppSettings> settings = settingsFromJson(*bytes)) {
            return std::move(*settings);
        }
    }
    (void)m_fileSystem.rename(m_path, unreadablePath());
    return AppSettings();
}

// The folder is made before the write, as it may not exist yet at the first save. Mode 0600 lets
// only the file's owner read and write the settings.
void SettingsStore::save(const AppSettings& settings) const {
    // Failures are not reported: a folder that cannot be made shows up as a failed write, and a
    // failed write leaves the previous document in place.
    (void)m_fileSystem.createDirectory(m_folder);
    (void)m_fileSystem.writeFileAtomically(m_path, settingsToJson(settings), 0600);
}

}  // namespace harborline::app
