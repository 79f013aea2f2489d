// The JSON form of a `FileInfo` and the two date forms of Harborline's stored documents.
//
// A `FileInfo` is an object with the keys "isDataless", "kind", "modified" and "size" (written in
// that sorted order); reading requires all four with their types, and a "kind" other than
// "file", "directory" or "symlink" is rejected. "modified" uses the date form of the enclosing
// document: manifests count seconds from 1970, reports and the history file from 2001.
// Stateless free functions; any thread.
#pragma once

#include <optional>

#include "engine/file_info.h"
#include "engine/json_reader.h"
#include "engine/json_writer.h"
#include "engine/timestamp.h"

namespace harborline {

enum class JsonDateForm {
    secondsSince1970,  // manifests
    secondsSince2001,  // reports and the history file
};

// Writes `date` as a number in `form`, with its fraction.
void writeJsonDate(JsonWriter& writer, Timestamp date, JsonDateForm form);
// Reads a number in `form`; nothing when `value` is absent or not a number.
std::optional<Timestamp> readJsonDate(const JsonValue& value, JsonDateForm form);

void writeFileInfo(JsonWriter& writer, const FileInfo& info, JsonDateForm form);
// Nothing when `value` is not an object with all four keys of the right types and a known kind.
std::optional<FileInfo> readFileInfo(const JsonValue& value, JsonDateForm form);

}  // namespace harborline
