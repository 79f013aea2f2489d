/*
 * Decides whether two folder names are the same on a drive, and finds out whether that drive
 * ignores case. `ignoresCase` probes a folder through the file system, and its answer can serve as
 * the `ignoringCase` argument of `sameName`, which compares normalized keys first and case-folded
 * ones only when asked.
 */
#include "engine/folder_name_match.h"

#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include <optional>

#include "engine/relative_path.h"

namespace harborline::FolderNameMatch {
namespace {

// Malformed bytes decode to the replacement character, so encoding again yields different text;
// valid text comes back byte for byte.
bool isValidUtf8(std::string_view text) {
    const icu::UnicodeString decoded =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::string back;
    decoded.toUTF8String(back);
    return back == text;
}

std::string folded(std::string_view name) {
    const std::string key = RelativePath(name).key();
    // Without this branch, names differing only in their malformed bytes would all turn into
    // replacement characters and compare equal.
    if (!isValidUtf8(key)) {
        std::string lower(key);
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return lower;
    }
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(key.data(), static_cast<int32_t>(key.size())));
    // Full folding can change the length: "Straße" and "STRASSE" both become "strasse".
    text.foldCase();
    std::string result;
    text.toUTF8String(result);
    return result;
}

// `name` with the case of its ASCII letters turned; nothing when it has none.
std::optional<std::string> caseTurned(const std::string& name) {
    std::string turned = name;
    bool changed = false;
    for (char& c : turned) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
            changed = true;
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
            changed = true;
        }
    }
    return changed ? std::optional<std::string>(turned) : std::nullopt;
}

}  // namespace

bool sameName(std::string_view left, std::string_view right, bool ignoringCase) {
    if (RelativePath(left) == RelativePath(right)) {
        return true;
    }
    return ignoringCase && folded(left) == folded(right);
}

std::optional<bool> ignoresCase(platform::FileSystem& fileSystem, const std::string& folder) {
    auto names = fileSystem.listDirectory(folder);
    if (!names) {
        return std::nullopt;
    }
    for (const std::string& name : *names) {
        const auto turned = caseTurned(name);
        if (!turned) {
            continue;
        }
        const auto original = fileSystem.status(folder + "/" + name);
        if (!original) {
            // The entry may have gone since the listing, so the next name is tried.
            continue;
        }
        const auto other = fileSystem.status(folder + "/" + *turned);
        // Finding the turned name is not enough: a case-sensitive drive can hold "Readme" and
        // "rEADME" as two entries, which device and inode tell apart. The first entry that can be
        // examined settles the answer.
        return other && other->device == original->device && other->inode == original->inode;
    }
    // No name could be tested, as when all are like "2024", so the caller gets no answer rather
    // than a guess.
    return std::nullopt;
}

}  // namespace harborline::FolderNameMatch
