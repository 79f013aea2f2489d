/*
 * Writes the commands' error line and brings command-line paths into one uniform spelling, so that
 * isWithin can compare two of them as plain text without touching the disk.
 */
#include "cli/command_support.h"

#include <filesystem>
#include <iostream>

namespace harborline::cli {

void printError(const std::string& sentence) {
    std::cerr << "harborline-sync: " << sentence << "\n";
}

std::string absolutePath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path made = std::filesystem::absolute(path, error);
    if (error) {
        return path;
    }
    auto absolute = std::filesystem::weakly_canonical(made, error);
    if (error) {
        return made.lexically_normal().string();
    }
    std::string text = absolute.string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

bool isWithin(const std::string& path, const std::string& folder) {
    if (folder == "/") {
        return true;
    }
    // The next character must be "/", so "/data/ab" does not count as lying in "/data/a".
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace harborline::cli
