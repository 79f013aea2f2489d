// The key of every snapshot, manifest and plan entry: the path of an entry below a scanned root,
// names joined by "/", no leading or trailing "/".
//
// A `RelativePath` keeps the entry's spelling exactly as the disk has it (bytes; not necessarily
// valid UTF-8) and compares, hashes and orders by its canonical key: the NFC form of each name
// when the name is valid UTF-8, the bytes as they are otherwise. So "café" spelt with a
// precomposed "é" and with "e" plus a combining accent are the same key, and sorting by key is
// ascending by the Unicode scalar values of the NFC forms (a folder sorts before its content).
//
// Two names in one folder that are canonically equivalent are both kept: the scanner gives the
// second one a "twin" key of its own (`childTwin`), built from its exact bytes, which never equals
// an NFC key. Values are immutable and safe to share between threads.
#pragma once

#include <compare>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace harborline {

class RelativePath {
public:
    RelativePath() = default;
    // The path with this spelling; the key is computed name by name.
    explicit RelativePath(std::string_view spelling);
    RelativePath(const char* spelling) : RelativePath(std::string_view(spelling)) {}  // NOLINT
    RelativePath(const std::string& spelling) : RelativePath(std::string_view(spelling)) {}  // NOLINT

    // The path of the entry `name` inside this folder (the root when this path is empty).
    RelativePath child(std::string_view name) const;
    // Like `child`, for a name whose canonical key is already taken by a sibling spelt otherwise:
    // the key is built from the name's exact bytes, so both entries are kept.
    RelativePath childTwin(std::string_view name) const;

    RelativePath(const RelativePath& other)
        : m_spelling(other.m_spelling),
          m_key(other.m_key ? std::make_unique<std::string>(*other.m_key) : nullptr) {}
    RelativePath(RelativePath&&) noexcept = default;
    RelativePath& operator=(const RelativePath& other) {
        if (this != &other) {
            m_spelling = other.m_spelling;
            m_key = other.m_key ? std::make_unique<std::string>(*other.m_key) : nullptr;
        }
        return *this;
    }
    RelativePath& operator=(RelativePath&&) noexcept = default;
    ~RelativePath() = default;

    // The spelling on disk, to be used for every file operation.
    const std::string& spelling() const { return m_spelling; }
    // The canonical key; equal to the spelling for the common case of plain ASCII names.
    const std::string& key() const { return m_key ? *m_key : m_spelling; }

    bool empty() const { return m_spelling.empty(); }
    // The last name, as spelt on disk.
    std::string_view name() const;
    // The folder holding this entry; empty for a top-level entry.
    RelativePath parent() const;
    // Whether `this` lies strictly below `folder` (by key).
    bool isInside(const RelativePath& folder) const;

    bool operator==(const RelativePath& other) const { return key() == other.key(); }
    std::strong_ordering operator<=>(const RelativePath& other) const {
        return key().compare(other.key()) <=> 0;
    }

private:
    // A path table builds paths from names it holds, spelling and key already known.
    friend class PathTree;
    // Requires: `key` is the canonical key of `spelling` (twins aside).
    static RelativePath fromParts(std::string spelling, std::string key);

    // Set only where the key differs from the spelling (a name not in NFC, a twin): a tree holds
    // a path per entry in each snapshot and in the manifest, and most keys are their spelling,
    // so the rare separate key costs a pointer instead of a second string in every path.
    void setKey(std::string key);

    std::string m_spelling;
    std::unique_ptr<std::string> m_key;  // null when the key equals m_spelling
};

struct RelativePathHash {
    std::size_t operator()(const RelativePath& path) const noexcept {
        return std::hash<std::string>{}(path.key());
    }
};

// The canonical key of one name: its NFC form when it is valid UTF-8 (ASCII costs nothing), else
// its bytes.
std::string canonicalName(std::string_view name);
// The key of one name within its folder: `canonicalName`, or for a twin (see `childTwin`) its
// own key. `RelativePath(a).child(n).key()` ends with `nameKey(n, false)`.
std::string nameKey(std::string_view name, bool twin);
// Whether `text` is valid UTF-8.
bool isValidUtf8(std::string_view text);

// Which names of one folder get a twin key (`childTwin`) because a canonically equivalent
// sibling keeps the plain one; names marked in `skipped` take no part. The choice depends only on
// the names, so the same folder on the source, on the drive and in the manifest pairs up the same
// way: the spelling that is already NFC keeps the plain key, else the bytewise smallest spelling
// does. Returns an empty vector when no name needs a twin key (the usual case, decided without
// touching ICU when all names are ASCII). Requires: no name appears twice.
std::vector<bool> twinNames(const std::vector<std::string>& names,
                            const std::vector<bool>& skipped);

}  // namespace harborline
