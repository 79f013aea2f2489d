/*
 * Splits a name at its last dot and puts the words between the halves, without looking into a
 * folder: whether the result is free is left to the caller.
 */
#include "engine/restored_name.h"

namespace harborline {

std::string restoredName(std::string_view name, bool isFolder, int attempt) {
    if (attempt <= 0) {
        return std::string(name);
    }
    // Only the last dot counts: "a.tar.gz" at attempt 2 gives "a.tar (restored 2).gz".
    std::size_t dot = isFolder ? std::string_view::npos : name.rfind('.');
    if (dot == 0) {
        dot = std::string_view::npos;  // a hidden file's leading dot is no extension
    }
    const std::string_view stem = name.substr(0, dot);
    const std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot);
    std::string text(stem);
    text += " (restored";
    if (attempt > 1) {
        text += ' ';
        text += std::to_string(attempt);
    }
    text += ')';
    text += extension;
    return text;
}

}  // namespace harborline
