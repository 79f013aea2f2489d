/*
 * Reads a folder tree into a map of relative paths and builds a tree on disk from such a map. Both
 * directions walk down one name at a time from an open descriptor of the parent folder, so the
 * full path is never handed to the system and its length does not matter. Reading recurses folder
 * by folder; writing starts again from the root for each item and creates the folders on its way.
 * A failure on one item is reported to the test and the remaining items are still handled.
 */
#include "tests/support/raw_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace harborline::testing {
namespace {

// Sole owner of a descriptor, with -1 for none. It can be moved but not copied, so a descriptor is
// closed once.
class Fd {
  public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    // Swapping hands the old descriptor to `other`, whose destructor closes it. With a temporary
    // on the right, that happens at the end of the assignment statement.
    Fd& operator=(Fd&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~Fd() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

  private:
    int m_fd;
};

std::string joined(const std::string& prefix, const std::string& name) {
    return prefix.empty() ? name : prefix + "/" + name;
}

std::string readAll(int fd) {
    std::string content;
    char buffer[65536];
    ssize_t count = 0;
    while ((count = ::read(fd, buffer, sizeof buffer)) > 0) {
        content.append(buffer, static_cast<std::size_t>(count));
    }
    return content;
}

// Adds everything below the open folder to `tree`, with `prefix` as the path so far. The caller
// keeps ownership of `folder`.
void readFolder(int folder, const std::string& prefix, const RawTreeOptions& options,
                RawTree& tree) {
    // closedir also closes the descriptor given to fdopendir, so the listing gets one of its own
    // and `folder` stays open for the lookups below.
    const int listFd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (listing == nullptr) {
        ADD_FAILURE() << "cannot list " << printablePath(prefix) << ": " << std::strerror(errno);
        if (listFd >= 0) {
            ::close(listFd);
        }
        return;
    }
    // Names are collected and the listing closed before any recursion, so each level of depth
    // holds one descriptor open rather than two.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(listing);

    for (const std::string& name : names) {
        const std::string path = joined(prefix, name);
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ADD_FAILURE() << "cannot examine " << printablePath(path) << ": "
                          << std::strerror(errno);
            continue;
        }
        RawItem item;
        // With keepTimes off the times stay 0, and so they do for folders in either case.
        if (options.keepTimes && !S_ISDIR(st.st_mode)) {
            item.modifiedSeconds = st.st_mtim.tv_sec;
            item.modifiedNanoseconds = st.st_mtim.tv_nsec;
        }
        if (S_ISDIR(st.st_mode)) {
            item.kind = RawItem::Kind::folder;
            // Recorded before the folder is opened, so a folder that cannot be entered still
            // appears in the tree, without its contents.
            tree[path] = item;
            // O_NOFOLLOW makes the open fail if the name has become a link since it was examined,
            // so the walk cannot leave the tree.
            const Fd child(
                ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child.valid()) {
                ADD_FAILURE() << "cannot open " << printablePath(path) << ": "
                              << std::strerror(errno);
                continue;
            }
            readFolder(child.get(), path, options, tree);
        } else if (S_ISLNK(st.st_mode)) {
            item.kind = RawItem::Kind::link;
            // For a link, st_size is the length of its target: a target of 5 bytes gets a buffer
            // of 6, and readlinkat returns 5 without adding a terminating zero.
            std::vector<char> target(static_cast<std::size_t>(st.st_size) + 1);
            const ssize_t length = ::readlinkat(folder, name.c_str(), target.data(), target.size());
            if (length < 0) {
                ADD_FAILURE() << "cannot read the link " << printablePath(path);
                continue;
            }
            item.content.assign(target.data(), static_cast<std::size_t>(length));
            tree[path] = item;
        } else if (S_ISREG(st.st_mode)) {
            const Fd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (!file.valid()) {
                ADD_FAILURE() << "cannot open " << printablePath(path) << ": "
                              << std::strerror(errno);
                continue;
            }
            item.content = readAll(file.get());
            tree[path] = item;
        }
    }
}

// Opens (creating when missing) the folder `components[0..count)` below `root`.
Fd openFolderCreating(int root, const std::vector<std::string>& components, std::size_t count,
                      const std::string& path) {
    // Opening "." gives a descriptor that can be replaced and closed on the way down while `root`
    // stays open for the caller. With a count of 0 this is the result.
    Fd current(::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (std::size_t i = 0; i < count && current.valid(); ++i) {
        const char* name = components[i].c_str();
        // EEXIST is accepted because earlier items may have made the folder. If the name is a file
        // or a link instead, the openat below refuses it.
        if (::mkdirat(current.get(), name, 0755) != 0 && errno != EEXIST) {
            ADD_FAILURE() << "cannot create the folder " << printablePath(path) << ": "
                          << std::strerror(errno);
            return Fd();
        }
        // The child is opened through the parent before the assignment closes the parent. A failed
        // open leaves `current` invalid, which ends the loop.
        current =
            Fd(::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!current.valid()) {
        ADD_FAILURE() << "cannot open the folder of " << printablePath(path) << ": "
                      << std::strerror(errno);
    }
    return current;
}

// Splits at each slash: "a/b" gives "a" from position 0 and "b" from position 2. The result holds
// at least one entry, even for an empty path, so back() on it is valid.
std::vector<std::string> componentsOf(const std::string& path) {
    std::vector<std::string> components;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        // On the last name npos serves as the length, which takes the rest of the string.
        components.push_back(
            path.substr(start, slash == std::string::npos ? slash : slash - start));
        if (slash == std::string::npos) {
            return components;
        }
        start = slash + 1;
    }
}

void setTime(int folder, const std::string& name, const RawItem& item) {
    // Zero stands for "no time given", so the item keeps the time it got when it was written.
    if (item.modifiedSeconds == 0 && item.modifiedNanoseconds == 0) {
        return;
    }
    // Access and modification time both get the item's value.
    const struct timespec times[2] = {{item.modifiedSeconds, item.modifiedNanoseconds},
                                      {item.modifiedSeconds, item.modifiedNanoseconds}};
    if (::utimensat(folder, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        ADD_FAILURE() << "cannot set the time of " << printablePath(name);
    }
}

}  // namespace

RawTree readRawTree(const std::string& root, RawTreeOptions options) {
    RawTree tree;
    const Fd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        ADD_FAILURE() << "cannot open " << root << ": " << std::strerror(errno);
        return tree;
    }
    readFolder(folder.get(), "", options, tree);
    return tree;
}

void writeRawTree(const std::string& root, const RawTree& tree) {
    const Fd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd.valid()) {
        ADD_FAILURE() << "cannot open " << root << ": " << std::strerror(errno);
        return;
    }
    // The map's order puts "a" before "a/b", so a folder's own item comes before the items inside
    // it.
    for (const auto& [path, item] : tree) {
        const std::vector<std::string> components = componentsOf(path);
        // A folder item is made by the walk itself, so all its names count; for others the last
        // name is left to the code below. The file "a/b/f" has 3 names, so 2 folders are opened.
        const std::size_t parents =
            components.size() - (item.kind == RawItem::Kind::folder ? 0 : 1);
        const Fd folder = openFolderCreating(rootFd.get(), components, parents, path);
        if (!folder.valid() || item.kind == RawItem::Kind::folder) {
            continue;
        }
        const std::string& name = components.back();
        if (item.kind == RawItem::Kind::link) {
            if (::symlinkat(item.content.c_str(), folder.get(), name.c_str()) != 0) {
                ADD_FAILURE() << "cannot create the link " << printablePath(path) << ": "
                              << std::strerror(errno);
                continue;
            }
        } else {
            const Fd file(::openat(folder.get(), name.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
            if (!file.valid() || ::write(file.get(), item.content.data(), item.content.size()) !=
                                     static_cast<ssize_t>(item.content.size())) {
                ADD_FAILURE() << "cannot write " << printablePath(path) << ": "
                              << std::strerror(errno);
                continue;
            }
        }
        // Must follow the write, which would otherwise replace the time with the current one.
        setTime(folder.get(), name, item);
    }
}

std::string printablePath(const std::string& path) {
    std::string text;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, so a name that really contains the text \x41 cannot be
        // mistaken for an escaped byte. The two bytes C3 A9 print as \xC3\xA9.
        if (byte < 0x20 || byte >= 0x7F || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        } else {
            text += c;
        }
    }
    // The limit applies to the escaped text but the note gives the original length: 50 non-ASCII
    // bytes become 200 characters, shown as the first and last 60 around "50 bytes".
    if (text.size() > 160) {
        text = text.substr(0, 60) + "...(" + std::to_string(path.size()) + " bytes)..." +
               text.substr(text.size() - 60);
    }
    return text;
}

void PrintTo(const RawItem& item, std::ostream* out) {
    // Indexed by the value of `Kind`, so the order must match that enum. GoogleTest finds PrintTo
    // by argument lookup when it prints an item.
    static constexpr const char* kKinds[] = {"file", "folder", "link"};
    *out << kKinds[static_cast<int>(item.kind)] << " \"" << printablePath(item.content) << "\" @"
         << item.modifiedSeconds << "." << item.modifiedNanoseconds;
}

}  // namespace harborline::testing
