/*
 * Turns a `FileInfo` into a JSON object and back, shifting its time by one fixed offset on writing
 * and undoing that on reading, so both directions must be given the same `JsonDateForm`.
 */
#include "engine/file_info_json.h"

namespace harborline {

void writeJsonDate(JsonWriter& writer, Timestamp date, JsonDateForm form) {
    // Times stay counted from 1970 in memory; in the 2001 form an earlier date comes out negative.
    writer.number(form == JsonDateForm::secondsSince1970 ? date : date - kSecondsFrom1970To2001);
}

std::optional<Timestamp> readJsonDate(const JsonValue& value, JsonDateForm form) {
    const auto seconds = value.number();
    if (!seconds) {
        return std::nullopt;
    }
    return form == JsonDateForm::secondsSince1970 ? *seconds : *seconds + kSecondsFrom1970To2001;
}

void writeFileInfo(JsonWriter& writer, const FileInfo& info, JsonDateForm form) {
    writer.beginObject();
    writer.key("isDataless").boolean(info.isDataless);
    writer.key("kind").string(rawValue(info.kind));
    writer.key("modified");
    writeJsonDate(writer, info.modified, form);
    writer.key("size").integer(info.size);
    writer.endObject();
}

std::optional<FileInfo> readFileInfo(const JsonValue& value, JsonDateForm form) {
    const auto kindText = value.field("kind").rawString();
    const auto kind = kindText ? fileKindFromRawValue(*kindText) : std::nullopt;
    const auto size = value.field("size").integer();
    const auto modified = readJsonDate(value.field("modified"), form);
    const auto isDataless = value.field("isDataless").boolean();
    // Sizes out of range are rejected here because the `FileInfo` constructor would clamp them
    // silently: -1 would be stored as 0.
    if (!kind || !size || *size < 0 || *size > FileInfo::kLargestSize || !modified ||
        !isDataless) {
        return std::nullopt;
    }
    return FileInfo{*kind, *size, *modified, *isDataless};
}

}  // namespace harborline
