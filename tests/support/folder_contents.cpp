/*
 * Reads a folder tree into a sorted map, compares two such maps, and rebuilds a tree from one.
 * readBelow recurses from the root and stores what itemAt finds for each name. mirrorDifferences
 * works on two finished maps and never touches the disk. copyRawTree reads the whole source first,
 * then writes in two passes, entries before times. Nothing is kept between calls.
 */
#include "tests/support/folder_contents.h"

#include <sys/stat.h>

#include <sstream>

#include "tests/support/raw_files.h"

namespace harborline::testing {
namespace {

const char* kindName(FolderItem::Kind kind) {
    switch (kind) {
        case FolderItem::Kind::file:
            return "file";
        case FolderItem::Kind::folder:
            return "folder";
        case FolderItem::Kind::link:
            return "link";
        case FolderItem::Kind::other:
            return "other";
    }
    // Reached only for a value outside the enumerators; without it control could run off the end
    // of the function.
    return "other";
}

// Uses lstat, so a link is described itself and not what it points to. When lstat fails, the
// default item comes back: kind other, no bytes, time and mode zero. readBelow still stores that
// item, so an entry that vanishes after being listed shows up as "other".
FolderItem itemAt(const std::string& path) {
    struct stat st {};
    FolderItem item;
    if (::lstat(path.c_str(), &st) != 0) {
        return item;
    }
    item.modifiedSeconds = st.st_mtim.tv_sec;
    item.modifiedNanoseconds = st.st_mtim.tv_nsec;
    // Drops the file-type bits and keeps the permission, setuid, setgid and sticky bits: 0100644
    // becomes 0644.
    item.permissions = st.st_mode & 07777;
    if (S_ISREG(st.st_mode)) {
        item.kind = FolderItem::Kind::file;
        item.bytes = readRawFile(path);
    } else if (S_ISDIR(st.st_mode)) {
        item.kind = FolderItem::Kind::folder;
    } else if (S_ISLNK(st.st_mode)) {
        item.kind = FolderItem::Kind::link;
        item.bytes = rawLinkTarget(path);
    }
    return item;
}

// With root "/r" and relative "a", a name "b" is stored under the key "a/b" and read from
// "/r/a/b". An empty relative path stands for the root, so keys never start with a slash.
void readBelow(const std::string& root, const std::string& relative,
               const std::function<bool(const std::string&, const std::string&)>& skip,
               FolderContents& contents) {
    const std::string folder = relative.empty() ? root : root + "/" + relative;
    for (const std::string& name : rawNames(folder)) {
        const std::string path = relative.empty() ? name : relative + "/" + name;
        // Asked before itemAt, so a skipped entry is neither read nor descended into.
        if (skip && skip(path, name)) {
            continue;
        }
        FolderItem item = itemAt(root + "/" + path);
        const bool isFolder = item.kind == FolderItem::Kind::folder;
        contents.emplace(path, std::move(item));
        // A link to a folder has kind link and is not followed, so a cycle of links cannot make
        // this recurse forever.
        if (isFolder) {
            readBelow(root, path, skip, contents);
        }
    }
}

}  // namespace

FolderContents readFolderContents(
    const std::string& root,
    const std::function<bool(const std::string& relativePath, const std::string& name)>& skip) {
    FolderContents contents;
    readBelow(root, "", skip, contents);
    return contents;
}

// Goes through the source first, for missing or changed entries, then through the mirror for extra
// ones. One path can give several lines, for instance when both bytes and time differ.
std::vector<std::string> mirrorDifferences(const FolderContents& source,
                                           const FolderContents& mirror) {
    std::vector<std::string> differences;
    auto note = [&](const std::string& path, const std::string& what) {
        differences.push_back(path + ": " + what);
    };
    for (const auto& [path, expected] : source) {
        const auto found = mirror.find(path);
        if (found == mirror.end()) {
            note(path, std::string("missing ") + kindName(expected.kind));
            continue;
        }
        const FolderItem& actual = found->second;
        // A wrong kind ends the comparison for this path; bytes and times of unlike kinds would
        // only add noise.
        if (actual.kind != expected.kind) {
            note(path,
                 std::string(kindName(actual.kind)) + " instead of " + kindName(expected.kind));
            continue;
        }
        if (expected.kind == FolderItem::Kind::folder) {
            continue;
        }
        if (actual.bytes != expected.bytes) {
            note(path, "different bytes (" + std::to_string(actual.bytes.size()) + " instead of " +
                           std::to_string(expected.bytes.size()) + ")");
        }
        if (actual.modifiedSeconds != expected.modifiedSeconds ||
            actual.modifiedNanoseconds != expected.modifiedNanoseconds) {
            std::ostringstream text;
            text << "modified " << actual.modifiedSeconds << "." << actual.modifiedNanoseconds
                 << " instead of " << expected.modifiedSeconds << "."
                 << expected.modifiedNanoseconds;
            note(path, text.str());
        }
        if (expected.kind == FolderItem::Kind::file && actual.permissions != expected.permissions) {
            std::ostringstream text;
            // Octal, so a mode reads 644 and not 420. The stream is local to this block, so the
            // setting does not leak into other messages.
            text << "mode " << std::oct << actual.permissions << " instead of "
                 << expected.permissions;
            note(path, text.str());
        }
    }
    for (const auto& [path, actual] : mirror) {
        // Paths present on both sides were already compared above; only the extra ones are left to
        // report.
        if (!source.contains(path)) {
            note(path, std::string("unexpected ") + kindName(actual.kind));
        }
    }
    return differences;
}

void copyRawTree(const std::string& from, const std::string& to) {
    makeRawFolder(to);
    const FolderContents contents = readFolderContents(from);
    // Folders come before their content in the map's order, so each parent exists in time.
    for (const auto& [path, item] : contents) {
        const std::string target = to + "/" + path;
        switch (item.kind) {
            case FolderItem::Kind::folder:
                makeRawFolder(target);
                break;
            case FolderItem::Kind::file:
                writeRawFile(target, item.bytes, item.permissions);
                break;
            case FolderItem::Kind::link:
                makeRawLink(item.bytes, target);
                break;
            // The map holds no content for such an entry, so it is not recreated.
            case FolderItem::Kind::other:
                break;
        }
    }
    // Times last: filling a folder changes its time.
    for (auto it = contents.rbegin(); it != contents.rend(); ++it) {
        // Entries of kind other were not created above, so there is nothing at the target to
        // stamp.
        if (it->second.kind != FolderItem::Kind::other) {
            setRawModified(to + "/" + it->first, it->second.modifiedSeconds,
                           it->second.modifiedNanoseconds);
        }
    }
}

}  // namespace harborline::testing
