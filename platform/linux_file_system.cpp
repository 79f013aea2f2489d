// The real file system, on POSIX calls. Folders are listed through their descriptors with
// getdents64 and entries examined with fstatat relative to them; every descriptor is opened with
// O_CLOEXEC and every call retried on EINTR.
//
// Every operation acts on a `Place`: a name relative to a folder descriptor. Outside a confined
// view the folder is the working directory and the name the whole path, so the kernel resolves it
// as usual. In a confined view a path below the root becomes the descriptor of its parent folder,
// reached beneath the root without following links, and its last component; the operation then
// never follows that component either.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <random>
#include <utility>

#include "platform/file_system.h"
#include "platform/remote_file_systems.h"

namespace harborline::platform {
namespace {

template <typename Call>
auto retryOnInterrupt(Call call) {
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

// Owns one descriptor.
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : m_fd(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    ~Descriptor() { reset(-1); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closing keeps errno: a descriptor released on an error path must not change the code the
    // caller is about to report.
    void reset(int fd) {
        if (m_fd >= 0) {
            const int saved = errno;
            ::close(m_fd);
            errno = saved;
        }
        m_fd = fd;
    }

  private:
    int m_fd = -1;
};

EntryStatus statusFrom(const struct stat& st) {
    EntryStatus status;
    switch (st.st_mode & S_IFMT) {
        case S_IFDIR:
            status.type = EntryType::directory;
            break;
        case S_IFREG:
            status.type = EntryType::regularFile;
            break;
        case S_IFLNK:
            status.type = EntryType::symlink;
            break;
        default:
            status.type = EntryType::other;
            break;
    }
    status.size = static_cast<std::int64_t>(st.st_size);
    status.modifiedSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    status.modifiedNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    status.isDataless = false;
    status.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
    status.device = static_cast<std::uint64_t>(st.st_dev);
    status.inode = static_cast<std::uint64_t>(st.st_ino);
    return status;
}

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') {
        return folder + name;
    }
    return folder + "/" + name;
}

// `path` without trailing slashes ("/" stays "/"), so that "/a/b/" names the entry "b".
std::string trimmed(const std::string& path) {
    std::string result = path;
    while (result.size() > 1 && result.back() == '/') {
        result.pop_back();
    }
    return result;
}

std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads all names of the folder open at `fd` with getdents64 into one large buffer, which costs
// far fewer system calls than readdir's small default buffer on big folders.
// `rewind` is for a descriptor that may have been read before; a fresh one starts at the
// beginning, and a large walk opens tens of thousands of them.
Result<std::vector<std::string>> listDescriptor(int fd, const std::string& pathForErrors,
                                                bool rewind = true) {
    if (rewind && ::lseek(fd, 0, SEEK_SET) == -1) {
        return fail(errorFromErrno(errno, "Could not list the folder", pathForErrors));
    }
    std::vector<std::string> names;
    alignas(8) static thread_local char buffer[64 * 1024];
    for (;;) {
        const long count =
            retryOnInterrupt([&] { return ::syscall(SYS_getdents64, fd, buffer, sizeof buffer); });
        if (count == -1) {
            return fail(errorFromErrno(errno, "Could not list the folder", pathForErrors));
        }
        if (count == 0) {
            break;
        }
        for (long offset = 0; offset < count;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
            offset += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
                continue;
            }
            names.emplace_back(name);
        }
    }
    return names;
}

class LinuxDirectory final : public Directory {
  public:
    LinuxDirectory(Descriptor fd, std::string path)
        : m_fd(std::move(fd)), m_path(std::move(path)) {}

    Result<std::vector<std::string>> list() override {
        const bool rewind = m_listed;
        m_listed = true;
        return listDescriptor(m_fd.get(), m_path, rewind);
    }

    Result<EntryStatus> status(const std::string& name) override {
        struct stat st {};
        if (retryOnInterrupt([&] {
                return ::fstatat(m_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
            }) == -1) {
            return fail(errorFromErrno(errno, "Could not examine", joinPath(m_path, name)));
        }
        return statusFrom(st);
    }

    Result<std::unique_ptr<Directory>> openChild(const std::string& name) override {
        const int fd = retryOnInterrupt([&] {
            return ::openat(m_fd.get(), name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        });
        if (fd == -1) {
            return fail(errorFromErrno(errno, "Could not open the folder", joinPath(m_path, name)));
        }
        return std::unique_ptr<Directory>(
            std::make_unique<LinuxDirectory>(Descriptor(fd), joinPath(m_path, name)));
    }

  private:
    Descriptor m_fd;
    std::string m_path;
    bool m_listed = false;  // read before, so a new listing must go back to the start
};

class LinuxReadStream final : public ReadStream {
  public:
    LinuxReadStream(Descriptor fd, std::string path)
        : m_fd(std::move(fd)), m_path(std::move(path)) {}

    Result<std::size_t> read(std::span<std::byte> buffer) override {
        const ssize_t count =
            retryOnInterrupt([&] { return ::read(m_fd.get(), buffer.data(), buffer.size()); });
        if (count == -1) {
            return fail(errorFromErrno(errno, "Could not read", m_path));
        }
        return static_cast<std::size_t>(count);
    }

  private:
    Descriptor m_fd;
    std::string m_path;
};

// A random suffix for temporary names, so two writers never pick the same one.
std::string randomSuffix() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(16, '0');
    auto bits = generator();
    for (auto& c : text) {
        c = kDigits[bits & 0xF];
        bits >>= 4;
    }
    return text;
}

// The temporary name beside `name` for an atomic write. Long names are shortened so that the
// temporary name stays within NAME_MAX (255 bytes).
std::string temporaryNameFor(const std::string& name) {
    constexpr std::size_t kKeep = 200;
    return "." + name.substr(0, kKeep) + ".tmp-" + randomSuffix();
}

Result<void> writeAll(int fd, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        const ssize_t written =
            retryOnInterrupt([&] { return ::write(fd, bytes.data(), bytes.size()); });
        if (written == -1) {
            return fail(errorFromErrno(errno, "Could not write", path));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return success();
}

// Copies the content of `in` to `out`: copy_file_range first (the kernel shares extents where the
// file system can), read and write where it cannot. Both use the files' own positions, so a
// fallback after a partial copy_file_range carries on where it stopped. Each call moves at most
// one piece, and `stop` is tested before each; `progress`, when given, hears the bytes written
// after each.
Result<void> copyContent(int in, int out, const std::string& from, const std::string& to,
                         const std::stop_token& stop, const FileSystem::CopyProgress& progress) {
    bool useCopyRange = true;
    std::int64_t written = 0;
    for (;;) {
        if (stop.stop_requested()) {
            return fail(cancellationError());
        }
        if (useCopyRange) {
            const ssize_t copied = retryOnInterrupt(
                [&] { return ::copy_file_range(in, nullptr, out, nullptr, kCopyPieceBytes, 0); });
            if (copied > 0) {
                if (progress) {
                    progress(written += copied);
                }
                continue;
            }
            if (copied == 0) {
                return success();
            }
            if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL ||
                errno == EBADF) {
                useCopyRange = false;
                continue;
            }
            return fail(errorFromErrno(errno, "Could not copy to", to));
        }
        static thread_local std::vector<char> buffer(1 << 20);
        const ssize_t count =
            retryOnInterrupt([&] { return ::read(in, buffer.data(), buffer.size()); });
        if (count == -1) {
            return fail(errorFromErrno(errno, "Could not read", from));
        }
        if (count == 0) {
            return success();
        }
        if (auto done =
                writeAll(out, std::string_view(buffer.data(), static_cast<std::size_t>(count)), to);
            !done) {
            return done;
        }
        if (progress) {
            progress(written += count);
        }
    }
}

// Copies `length` bytes from the position of `in` to the position of `out`, as `copyContent`
// does, piece by piece with `stop` tested before each; ends early only where `in` ends sooner (a
// copy check notices that the file changed).
Result<void> copyRange(int in, int out, off_t length, const std::string& from,
                       const std::string& to, const std::stop_token& stop) {
    static thread_local std::vector<char> buffer(1 << 20);
    bool useCopyRange = true;
    while (length > 0) {
        if (stop.stop_requested()) {
            return fail(cancellationError());
        }
        const auto wanted = static_cast<std::size_t>(
            std::min<off_t>(length, static_cast<off_t>(kCopyPieceBytes)));
        ssize_t count = 0;
        if (useCopyRange) {
            count = retryOnInterrupt(
                [&] { return ::copy_file_range(in, nullptr, out, nullptr, wanted, 0); });
            if (count == -1 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP ||
                                errno == EINVAL || errno == EBADF)) {
                useCopyRange = false;
                continue;
            }
            if (count == -1) {
                return fail(errorFromErrno(errno, "Could not copy to", to));
            }
        } else {
            count = retryOnInterrupt(
                [&] { return ::read(in, buffer.data(), std::min(wanted, buffer.size())); });
            if (count == -1) {
                return fail(errorFromErrno(errno, "Could not read", from));
            }
            if (auto written = writeAll(
                    out, std::string_view(buffer.data(), static_cast<std::size_t>(count)), to);
                !written) {
                return written;
            }
        }
        if (count == 0) {
            return success();
        }
        length -= count;
    }
    return success();
}

// Whether a file may have holes: it stores fewer blocks than its length needs. A file that stores
// at least as many has none worth keeping, and is copied without looking for them: two calls
// fewer for each of the many small files of a tree.
bool mayHaveHoles(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_blocks) * 512 < static_cast<std::int64_t>(st.st_size);
}

// Copies a file of `size` bytes that has holes: only the ranges that hold data (as SEEK_DATA and
// SEEK_HOLE find them) are copied, each to the same place, and the length is set at the end, so
// the copy has its holes where the drive's file system keeps holes and reads the same everywhere.
// A file without holes goes through `copyContent`. Both descriptors start at position 0.
Result<void> copyKeepingHoles(int in, int out, const struct stat& st, const std::string& from,
                              const std::string& to, const std::stop_token& stop,
                              const FileSystem::CopyProgress& progress) {
    if (!mayHaveHoles(st)) {
        return copyContent(in, out, from, to, stop, progress);
    }
    const off_t size = st.st_size;
    const off_t firstHole = ::lseek(in, 0, SEEK_HOLE);
    if (firstHole == -1 || firstHole >= size) {
        if (firstHole != -1 && ::lseek(in, 0, SEEK_SET) == -1) {
            return fail(errorFromErrno(errno, "Could not read", from));
        }
        return copyContent(in, out, from, to, stop, progress);
    }
    off_t position = 0;
    while (position < size) {
        const off_t data = ::lseek(in, position, SEEK_DATA);
        if (data == -1 && errno != ENXIO) {
            return fail(errorFromErrno(errno, "Could not read", from));
        }
        if (data == -1 || data >= size) {
            break;  // a hole up to the end
        }
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole == -1 || hole > size) {
            hole = size;
        }
        if (::lseek(in, data, SEEK_SET) == -1 || ::lseek(out, data, SEEK_SET) == -1) {
            return fail(errorFromErrno(errno, "Could not copy to", to));
        }
        if (auto copied = copyRange(in, out, hole - data, from, to, stop); !copied) {
            return copied;
        }
        position = hole;
        if (progress) {
            progress(static_cast<std::int64_t>(position));
        }
    }
    if (retryOnInterrupt([&] { return ::ftruncate(out, size); }) == -1) {
        return fail(errorFromErrno(errno, "Could not write", to));
    }
    return success();
}

// Asks the kernel to start writing a copy's data to the device now, without waiting for it. A
// run flushes the whole drive before it records its copies; the data of the copies written
// meanwhile is then mostly on the device already, instead of all of it waiting for that flush.
// Small files too: on a first copy of a real tree (74,000 files, most of them small), leaving
// those below 16 KB to the flush made it take 0.63 s at the end of a 1.8 s run, starting them
// all 0.12 s. Only a hint: a file system that does not take it (a network share) is no reason
// to fail a copy.
void startWriteback(int fd, off_t size) {
    if (size > 0) {
        (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
}

// Copies the extended attributes of the user's namespace ("user."), as far as the drive keeps
// them: like mode bits, a drive that refuses them is no reason to fail a copy. Attributes of the
// other namespaces belong to the system (security labels, access lists) and are left alone.
void copyUserAttributes(int in, int out) {
    std::string names(1024, '\0');
    ssize_t length = ::flistxattr(in, names.data(), names.size());
    if (length == -1 && errno == ERANGE) {
        length = ::flistxattr(in, nullptr, 0);
        if (length > 0) {
            names.resize(static_cast<std::size_t>(length));
            length = ::flistxattr(in, names.data(), names.size());
        }
    }
    if (length <= 0) {
        return;
    }
    names.resize(static_cast<std::size_t>(length));
    std::string value;
    for (std::size_t start = 0; start < names.size();) {
        const std::size_t end = names.find('\0', start);
        const std::string name = names.substr(start, end - start);
        start = end == std::string::npos ? names.size() : end + 1;
        if (!name.starts_with("user.")) {
            continue;
        }
        const ssize_t size = ::fgetxattr(in, name.c_str(), nullptr, 0);
        if (size < 0) {
            continue;
        }
        value.resize(static_cast<std::size_t>(size));
        const ssize_t read = ::fgetxattr(in, name.c_str(), value.data(), value.size());
        if (read < 0) {
            continue;
        }
        (void)::fsetxattr(out, name.c_str(), value.data(), static_cast<std::size_t>(read), 0);
    }
}

// Whether a file is still as it was when its copy began: the same size, modification time and
// change time. A write in between moves the change time, so a copy of a file that changed meanwhile
// may hold parts of two versions and must not be called good.
bool unchangedSince(const struct stat& before, const struct stat& after) {
    return before.st_size == after.st_size && before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
           before.st_mtim.tv_nsec == after.st_mtim.tv_nsec &&
           before.st_ctim.tv_sec == after.st_ctim.tv_sec &&
           before.st_ctim.tv_nsec == after.st_ctim.tv_nsec;
}

// Writes the content of the regular file open at `in` (examined as `st`) to `out`, then its
// "user." attributes, mode bits and times; fails with sourceChanged when the source moved
// meanwhile. `out` stays open.
Result<void> writeCopy(int in, int out, const struct stat& st, const std::string& from,
                       const std::string& to, const std::stop_token& stop,
                       const FileSystem::CopyProgress& progress) {
    if (auto copied = copyKeepingHoles(in, out, st, from, to, stop, progress); !copied) {
        return copied;
    }
    startWriteback(out, st.st_size);
    struct stat after {};
    if (retryOnInterrupt([&] { return ::fstat(in, &after); }) == -1) {
        return fail(errorFromErrno(errno, "Could not examine", from));
    }
    if (!unchangedSince(st, after)) {
        return fail(Error{ErrorKind::sourceChanged, 0, from,
                          "\xE2\x80\x9C" + from +
                              "\xE2\x80\x9D changed while it was being copied."});
    }
    copyUserAttributes(in, out);
    // Mode bits are best effort: FAT and some network shares refuse them, which is no reason to
    // fail a copy.
    (void)::fchmod(out, st.st_mode & 07777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (retryOnInterrupt([&] { return ::futimens(out, times); }) == -1) {
        return fail(errorFromErrno(errno, "Could not set the time of", to));
    }
    return success();
}

// The lock of `FileSystem::lockFile`: flock on the file's own descriptor, dropped when the
// descriptor closes.
class LinuxFileLock final : public FileLock {
  public:
    LinuxFileLock(Descriptor fd, std::string path) : m_fd(std::move(fd)), m_path(std::move(path)) {}

    Result<std::string> read() override {
        std::string content;
        char buffer[4096];
        for (;;) {
            const ssize_t count = retryOnInterrupt([&] {
                return ::pread(m_fd.get(), buffer, sizeof buffer,
                               static_cast<off_t>(content.size()));
            });
            if (count == -1) {
                return fail(errorFromErrno(errno, "Could not read", m_path));
            }
            if (count == 0) {
                return content;
            }
            content.append(buffer, static_cast<std::size_t>(count));
        }
    }

    Result<void> write(std::string_view bytes) override {
        if (retryOnInterrupt([&] { return ::ftruncate(m_fd.get(), 0); }) == -1 ||
            ::lseek(m_fd.get(), 0, SEEK_SET) == -1) {
            return fail(errorFromErrno(errno, "Could not write", m_path));
        }
        return writeAll(m_fd.get(), bytes, m_path);
    }

  private:
    Descriptor m_fd;
    std::string m_path;
};

// File systems whose modification times are known to be coarse, by their statfs type.
constexpr long kMsdosMagic = 0x4d44;
constexpr long kExfatMagic = 0x2011BAB0;
constexpr long kFuseMagic = 0x65735546;

// Removes the entry `name` in the folder open at `dirFd`, a whole tree when it is a folder,
// never following a link: a link is removed as a file, and folders are opened with O_NOFOLLOW
// relative to their parent's descriptor, so nothing outside the tree is ever reached.
Result<void> removeAt(int dirFd, const std::string& name, const std::string& path) {
    if (retryOnInterrupt([&] { return ::unlinkat(dirFd, name.c_str(), 0); }) == 0) {
        return success();
    }
    const int unlinkError = errno;
    if (unlinkError != EISDIR && unlinkError != EPERM) {
        return fail(errorFromErrno(unlinkError, "Could not remove", path));
    }
    Descriptor child(retryOnInterrupt([&] {
        return ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }));
    if (!child.valid()) {
        // EPERM from unlinkat on something that is no folder (an immutable file, a sticky
        // folder) is the real reason; the failed open would only hide it.
        const int code = (errno == ENOTDIR || errno == ELOOP) ? unlinkError : errno;
        return fail(errorFromErrno(code, "Could not remove", path));
    }
    auto names = listDescriptor(child.get(), path);
    if (!names) {
        return fail(names.error());
    }
    for (const auto& entry : *names) {
        if (auto removed = removeAt(child.get(), entry, joinPath(path, entry)); !removed) {
            return removed;
        }
    }
    child.reset(-1);
    if (retryOnInterrupt([&] { return ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR); }) == -1) {
        return fail(errorFromErrno(errno, "Could not remove", path));
    }
    return success();
}

Result<std::string> readLinkAt(int dirFd, const std::string& name, std::int64_t sizeHint,
                               const std::string& path) {
    std::string target(static_cast<std::size_t>(sizeHint > 0 ? sizeHint : 256) + 1, '\0');
    for (;;) {
        const ssize_t length = retryOnInterrupt(
            [&] { return ::readlinkat(dirFd, name.c_str(), target.data(), target.size()); });
        if (length == -1) {
            return fail(errorFromErrno(errno, "Could not read the link", path));
        }
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// Opens the folder `path`, which is too long for one system call (PATH_MAX), in pieces that each
// fit: the kernel resolves every piece as it would the whole path, links included.
Result<Descriptor> openLongFolder(const std::string& path, std::string_view action) {
    Descriptor current;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = std::min(path.size(), start + PATH_MAX - 1);
        if (end < path.size()) {
            const std::size_t slash = path.rfind('/', end);
            if (slash == std::string::npos || slash <= start) {
                return fail(errorFromErrno(ENAMETOOLONG, action, path));
            }
            end = slash == 0 ? 1 : slash;
        }
        const std::string piece = path.substr(start, end - start);
        const int base = current.valid() ? current.get() : AT_FDCWD;
        const int fd = retryOnInterrupt(
            [&] { return ::openat(base, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
        if (fd == -1) {
            return fail(errorFromErrno(errno, action, path));
        }
        current = Descriptor(fd);
        start = end;
        while (start < path.size() && path[start] == '/') {
            ++start;
        }
    }
    return current;
}

// Where one operation acts: `name` relative to the folder `folder`. Outside a confined view
// `folder` is AT_FDCWD and `name` the whole path.
struct Place {
    Descriptor owner;  // holds `folder` open when it was opened for this place
    int folder = AT_FDCWD;
    std::string name;
    std::string path;       // the path as the caller gave it, for errors
    bool confined = false;  // reached beneath a confined root: never follow `name`
    bool isRoot = false;    // the confined root itself (`name` is ".")
    bool inFolder = false;  // `folder` holds the entry and `name` is its last component

    // The name, relative to `folder`, of the entry `sibling` in the same folder.
    std::string siblingName(const std::string& sibling) const {
        return confined || inFolder ? sibling : joinPath(parentOf(name), sibling);
    }
    // Opens the folder holding the entry, for fsync.
    Descriptor openContainingFolder() const {
        if (confined || inFolder) {
            return Descriptor(retryOnInterrupt(
                [&] { return ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
        }
        const std::string parent = parentOf(name);
        return Descriptor(retryOnInterrupt(
            [&] { return ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    }
};

// `writeAgain`: a second write path of one operation (a move's target), whose root was just
// checked for the first. `remove`: a removal, which writes nothing and so may go on in a root no
// longer at its path (a run still clears away its own temporary files there).
enum class Access { read, write, writeAgain, remove };

// The root of a confined view: its descriptor, held for the view's lifetime, and its path.
class Confinement {
  public:
    Confinement(Descriptor root, std::string rootPath, bool useOpenat2)
        : m_root(std::move(root)), m_rootPath(std::move(rootPath)), m_useOpenat2(useOpenat2) {
        struct stat held {};
        if (::fstat(m_root.get(), &held) == 0) {
            m_device = held.st_dev;
            m_inode = held.st_ino;
        }
    }

    int rootDescriptor() const { return m_root.get(); }
    bool usesOpenat2() const { return m_useOpenat2; }

    // Succeeds while the root's path still leads to the folder held open. A drive unmounted
    // (lazily too) or a folder moved away leaves the descriptor on a folder that nobody reaches
    // any more: nothing is written there, so the caller hears of the loss at once.
    Result<void> checkInPlace(std::string_view action, const std::string& path) const {
        struct stat atPath {};
        if (retryOnInterrupt([&] { return ::stat(m_rootPath.c_str(), &atPath); }) == 0 &&
            atPath.st_dev == m_device && atPath.st_ino == m_inode) {
            return success();
        }
        Error error = errorFromErrno(ENOENT, action, path);
        error.description = std::string(action) + " \xE2\x80\x9C" + path +
                            "\xE2\x80\x9D: its folder is no longer where it was (the drive may "
                            "have been removed).";
        return fail(error);
    }

    // Splits `path` into the components below the root; nothing when `path` is not below it.
    std::optional<std::vector<std::string>> componentsBelowRoot(const std::string& path) const {
        const std::string clean = trimmed(path);
        std::string rest;
        if (m_rootPath == "/") {
            if (clean.empty() || clean.front() != '/') {
                return std::nullopt;
            }
            rest = clean.substr(1);
        } else if (clean == m_rootPath) {
            rest.clear();
        } else if (clean.size() > m_rootPath.size() &&
                   clean.compare(0, m_rootPath.size(), m_rootPath) == 0 &&
                   clean[m_rootPath.size()] == '/') {
            rest = clean.substr(m_rootPath.size() + 1);
        } else {
            return std::nullopt;
        }
        std::vector<std::string> components;
        std::size_t start = 0;
        while (start <= rest.size()) {
            const std::size_t slash = std::min(rest.find('/', start), rest.size());
            std::string component = rest.substr(start, slash - start);
            if (!component.empty() && component != ".") {
                components.push_back(std::move(component));
            }
            start = slash + 1;
        }
        return components;
    }

    const std::string& rootPath() const { return m_rootPath; }

    // Opens the folder reached by `components` beneath the root, following no link. An empty
    // list gives the root itself, not owned.
    Result<Descriptor> openFolderBeneath(const std::vector<std::string>& components,
                                         std::size_t count, std::string_view action,
                                         const std::string& path) const {
        if (count == 0) {
            return Descriptor();
        }
        std::size_t length = 0;
        for (std::size_t i = 0; i < count; ++i) {
            length += components[i].size() + 1;
        }
        // openat2 takes one path of at most PATH_MAX; deeper folders are walked to.
        if (m_useOpenat2 && length < PATH_MAX) {
            std::string relative;
            for (std::size_t i = 0; i < count; ++i) {
                if (i > 0) {
                    relative += '/';
                }
                relative += components[i];
            }
            struct open_how how {};
            how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
            how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
            const long fd = retryOnInterrupt([&] {
                return ::syscall(SYS_openat2, m_root.get(), relative.c_str(), &how, sizeof how);
            });
            if (fd == -1) {
                return fail(resolutionError(errno, action, path));
            }
            return Descriptor(static_cast<int>(fd));
        }
        Descriptor current;
        for (std::size_t i = 0; i < count; ++i) {
            const int parent = current.valid() ? current.get() : m_root.get();
            const int fd = retryOnInterrupt([&] {
                return ::openat(parent, components[i].c_str(),
                                O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            });
            if (fd == -1) {
                int code = errno;
                struct stat st {};
                if (code == ENOTDIR &&
                    retryOnInterrupt([&] {
                        return ::fstatat(parent, components[i].c_str(), &st, AT_SYMLINK_NOFOLLOW);
                    }) == 0 &&
                    S_ISLNK(st.st_mode)) {
                    code = ELOOP;
                }
                return fail(resolutionError(code, action, path));
            }
            current = Descriptor(fd);
        }
        return current;
    }

    // A link on the way is the one failure worth its own sentence: it is what a redirection
    // attempt looks like.
    static Error resolutionError(int code, std::string_view action, const std::string& path) {
        Error error = errorFromErrno(code, action, path);
        if (code == ELOOP) {
            error.description = std::string(action) + " \xE2\x80\x9C" + path +
                                "\xE2\x80\x9D: a folder on the way is a symbolic link, and links "
                                "are not followed there.";
        }
        return error;
    }

    Error refusal(const std::string& path, std::string_view why) const {
        return Error{ErrorKind::permissionDenied, 0, path,
                     "Harborline does not change \xE2\x80\x9C" + path +
                         "\xE2\x80\x9D: " + std::string(why) + "."};
    }

  private:
    Descriptor m_root;
    std::string m_rootPath;
    bool m_useOpenat2;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

// Whether this kernel lets us use openat2 (new enough, and not hidden by a seccomp filter).
bool openat2Works(int rootFd) {
    struct open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, rootFd, ".", &how, sizeof how);
    if (fd == -1) {
        return false;
    }
    ::close(static_cast<int>(fd));
    return true;
}

class LinuxFileSystem final : public FileSystem {
  public:
    explicit LinuxFileSystem(BeneathResolution resolution,
                             std::shared_ptr<const Confinement> confinement = nullptr)
        : m_resolution(resolution), m_confinement(std::move(confinement)) {}

    Result<std::unique_ptr<Directory>> openDirectory(const std::string& path) override {
        auto place = resolve(path, Access::read, "Could not open the folder");
        if (!place) {
            return fail(place.error());
        }
        const int noFollow = place->confined ? O_NOFOLLOW : 0;
        const int fd = retryOnInterrupt([&] {
            return ::openat(place->folder, place->name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC | noFollow);
        });
        if (fd == -1) {
            return fail(errorFromErrno(errno, "Could not open the folder", path));
        }
        return std::unique_ptr<Directory>(std::make_unique<LinuxDirectory>(Descriptor(fd), path));
    }

    Result<std::vector<std::string>> listDirectory(const std::string& path) override {
        auto directory = openDirectory(path);
        if (!directory) {
            return fail(directory.error());
        }
        return (*directory)->list();
    }

    Result<EntryStatus> status(const std::string& path) override {
        auto place = resolve(path, Access::read, "Could not examine");
        if (!place) {
            return fail(place.error());
        }
        struct stat st {};
        if (retryOnInterrupt([&] {
                return ::fstatat(place->folder, place->name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
            }) == -1) {
            return fail(errorFromErrno(errno, "Could not examine", path));
        }
        return statusFrom(st);
    }

    bool exists(const std::string& path) override {
        auto place = resolve(path, Access::read, "Could not examine");
        if (!place) {
            return false;
        }
        struct stat st {};
        return retryOnInterrupt(
                   [&] { return ::fstatat(place->folder, place->name.c_str(), &st, 0); }) == 0;
    }

    Result<void> createDirectory(const std::string& path) override {
        if (path.empty()) {
            return fail(errorFromErrno(ENOENT, "Could not create the folder", path));
        }
        if (m_confinement) {
            if (auto components = m_confinement->componentsBelowRoot(path)) {
                if (auto inPlace = m_confinement->checkInPlace("Could not create the folder", path);
                    !inPlace) {
                    return inPlace;
                }
                return createBeneath(*components, path);
            }
            return fail(m_confinement->refusal(path, "it lies outside the folder being written"));
        }
        return createWithParents(trimmed(path));
    }

    using FileSystem::copyItem;
    Result<void> copyItem(const std::string& from, const std::string& to,
                          std::stop_token stop) override {
        return copyItemReporting(from, to, std::move(stop), {});
    }

    Result<void> copyItemReporting(const std::string& from, const std::string& to,
                                   std::stop_token stop, const CopyProgress& progress) override {
        if (stop.stop_requested()) {
            return fail(cancellationError());
        }
        auto places = resolveCopy(from, to);
        if (!places) {
            return fail(places.error());
        }
        const auto source = &places->first;
        const auto target = &places->second;
        if (target->isRoot) {
            return fail(errorFromErrno(EEXIST, "Could not copy to", to));
        }
        struct stat st {};
        if (retryOnInterrupt([&] {
                return ::fstatat(source->folder, source->name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
            }) == -1) {
            return fail(errorFromErrno(errno, "Could not examine", from));
        }
        if (S_ISLNK(st.st_mode)) {
            return copyLink(*source, *target, st);
        }
        if (!S_ISREG(st.st_mode)) {
            return fail(errorFromErrno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL,
                                       "Only files and links can be copied, not", from));
        }
        auto in = openRegularSource(*source, from, st);
        if (!in) {
            return fail(in.error());
        }
        Descriptor out(retryOnInterrupt([&] {
            return ::openat(target->folder, target->name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        }));
        if (!out.valid()) {
            return fail(errorFromErrno(errno, "Could not create", to));
        }
        auto finished = [&]() -> Result<void> {
            if (auto written = writeCopy(in->get(), out.get(), st, from, to, stop, progress);
                !written) {
                return written;
            }
            // close(2) can report a failed delayed write (NFS, full disk); it is not retried,
            // because Linux frees the descriptor even when it fails.
            if (::close(out.release()) == -1) {
                return fail(errorFromErrno(errno, "Could not write", to));
            }
            return success();
        }();
        if (!finished) {
            out.reset(-1);
            ::unlinkat(target->folder, target->name.c_str(), 0);
        }
        return finished;
    }

    // A regular file copied into a confined folder is written as an unnamed file there
    // (O_TMPFILE) and linked under its name by `UnnamedCopy::place`: its folder is changed once,
    // by the link, instead of by a create and a rename, and other copies being made in that
    // folder meanwhile do not wait for it. Links, other views and drives that keep no unnamed
    // files go the named way.
    Result<std::unique_ptr<StagedCopy>> stageCopy(const std::string& from,
                                                  const std::string& temporary,
                                                  std::stop_token stop,
                                                  const CopyProgress& progress) override {
        if (!m_confinement || !m_unnamedFiles.load(std::memory_order_relaxed) ||
            !linkingByDescriptorWorks()) {
            return FileSystem::stageCopy(from, temporary, std::move(stop), progress);
        }
        if (stop.stop_requested()) {
            return fail(cancellationError());
        }
        auto places = resolveCopy(from, temporary);
        if (!places) {
            return fail(places.error());
        }
        const auto source = &places->first;
        const auto target = &places->second;
        struct stat st {};
        if (target->isRoot || !target->confined ||
            retryOnInterrupt([&] {
                return ::fstatat(source->folder, source->name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
            }) == -1 ||
            !S_ISREG(st.st_mode)) {
            return FileSystem::stageCopy(from, temporary, std::move(stop), progress);
        }
        auto in = openRegularSource(*source, from, st);
        if (!in) {
            return fail(in.error());
        }
        Descriptor out(retryOnInterrupt([&] {
            return ::openat(target->folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        }));
        if (!out.valid()) {
            // EOPNOTSUPP from a file system without unnamed files (FAT, exFAT, NTFS, network
            // shares), EISDIR from a kernel that predates them.
            if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOSYS) {
                m_unnamedFiles.store(false, std::memory_order_relaxed);
                return FileSystem::stageCopy(from, temporary, std::move(stop), progress);
            }
            return fail(errorFromErrno(errno, "Could not create", temporary));
        }
        if (auto written = writeCopy(in->get(), out.get(), st, from, temporary, stop, progress);
            !written) {
            return fail(written.error());  // the unnamed file goes with its descriptor
        }
        return std::unique_ptr<StagedCopy>(
            std::make_unique<UnnamedCopy>(*this, std::move(out), from, target->name));
    }

    Result<void> moveItem(const std::string& from, const std::string& to) override {
        auto places = resolveRename(from, to, "Could not move", "Could not move to");
        if (!places) {
            return fail(places.error());
        }
        return renamePlaces(places->first, places->second, from, Placement::keepExisting);
    }

    Result<void> removeItem(const std::string& path) override {
        auto place = resolve(path, Access::remove, "Could not remove");
        if (!place) {
            return fail(place.error());
        }
        if (place->isRoot) {
            return fail(m_confinement->refusal(path, "it is the folder being written"));
        }
        if (place->confined) {
            return removeAt(place->folder, place->name, path);
        }
        // The parent's descriptor keeps the whole removal in one folder even if the path
        // above it changes meanwhile.
        const std::string clean = trimmed(path);
        const std::string parent = parentOf(clean);
        Descriptor folder(retryOnInterrupt(
            [&] { return ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
        if (!folder.valid()) {
            return fail(errorFromErrno(errno, "Could not remove", path));
        }
        return removeAt(folder.get(), nameOf(clean), path);
    }

    Result<void> rename(const std::string& from, const std::string& to) override {
        auto places = resolveRename(from, to, "Could not rename", "Could not rename to");
        if (!places) {
            return fail(places.error());
        }
        return renamePlaces(places->first, places->second, from, Placement::replace);
    }

    // The folder reached for the rename serves the examination too: the item is examined
    // under its final name, after it got there, without resolving the path again.
    Result<std::optional<EntryStatus>> putInPlace(const std::string& from, const std::string& to,
                                                  Placement placement) override {
        const bool replace = placement == Placement::replace;
        auto places = resolveRename(from, to, replace ? "Could not rename" : "Could not move",
                                    replace ? "Could not rename to" : "Could not move to");
        if (!places) {
            return fail(places.error());
        }
        const Place& target = places->second;
        if (auto placed = renamePlaces(places->first, target, from, placement); !placed) {
            return fail(placed.error());
        }
        struct stat st {};
        if (retryOnInterrupt([&] {
                return ::fstatat(target.folder, target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
            }) == -1) {
            return std::optional<EntryStatus>{};
        }
        return std::optional<EntryStatus>(statusFrom(st));
    }

    // The folder is opened without following a link, so a folder swapped for a link on the
    // drive leads nowhere; mode and time are then set through that descriptor.
    Result<void> setFolderAttributes(const std::string& path, std::uint32_t permissions,
                                     std::int64_t modifiedSeconds,
                                     std::int64_t modifiedNanoseconds) override {
        static constexpr std::string_view kAction = "Could not set the mode and time of";
        auto place = resolve(path, Access::write, kAction);
        if (!place) {
            return fail(place.error());
        }
        Descriptor folder(retryOnInterrupt([&] {
            return ::openat(place->folder, place->name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }));
        if (!folder.valid()) {
            return fail(errorFromErrno(errno, kAction, path));
        }
        std::optional<Error> first;
        if (retryOnInterrupt([&] { return ::fchmod(folder.get(), permissions & 07777); }) == -1) {
            first = errorFromErrno(errno, "Could not set the mode of", path);
        }
        const struct timespec times[2] = {
            {0, UTIME_OMIT},
            {static_cast<time_t>(modifiedSeconds), static_cast<long>(modifiedNanoseconds)}};
        if (retryOnInterrupt([&] { return ::futimens(folder.get(), times); }) == -1 && !first) {
            first = errorFromErrno(errno, "Could not set the time of", path);
        }
        if (first) {
            return fail(std::move(*first));
        }
        return success();
    }

    Result<std::string> readFile(const std::string& path) override {
        auto fd = openForRead(path);
        if (!fd) {
            return fail(fd.error());
        }
        struct stat st {};
        std::string content;
        if (retryOnInterrupt([&] { return ::fstat(fd->get(), &st); }) == 0 && st.st_size > 0) {
            content.reserve(static_cast<std::size_t>(st.st_size));
        }
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t count =
                retryOnInterrupt([&] { return ::read(fd->get(), buffer, sizeof buffer); });
            if (count == -1) {
                return fail(errorFromErrno(errno, "Could not read", path));
            }
            if (count == 0) {
                return content;
            }
            content.append(buffer, static_cast<std::size_t>(count));
        }
    }

    using FileSystem::writeFileAtomically;
    Result<void> writeFileAtomically(const std::string& path, const ContentProducer& produce,
                                     std::uint32_t permissions) override {
        auto place = resolve(path, Access::write, "Could not write");
        if (!place) {
            return fail(place.error());
        }
        if (place->isRoot) {
            return fail(m_confinement->refusal(path, "it is the folder being written"));
        }
        const std::string temporary = place->siblingName(temporaryNameFor(nameOf(trimmed(path))));
        Descriptor fd(retryOnInterrupt([&] {
            return ::openat(place->folder, temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            static_cast<mode_t>(permissions & 07777));
        }));
        if (!fd.valid()) {
            return fail(errorFromErrno(errno, "Could not write", path));
        }
        auto written = [&]() -> Result<void> {
            if (auto result = produce([&](std::string_view piece) {
                    return writeAll(fd.get(), piece, path);
                });
                !result) {
                return result;
            }
            if (retryOnInterrupt([&] { return ::fsync(fd.get()); }) == -1) {
                return fail(errorFromErrno(errno, "Could not write", path));
            }
            if (::close(fd.release()) == -1) {
                return fail(errorFromErrno(errno, "Could not write", path));
            }
            if (retryOnInterrupt([&] {
                    return ::renameat(place->folder, temporary.c_str(), place->folder,
                                      place->name.c_str());
                }) == -1) {
                return fail(errorFromErrno(errno, "Could not write", path));
            }
            return success();
        }();
        if (!written) {
            fd.reset(-1);
            ::unlinkat(place->folder, temporary.c_str(), 0);
            return written;
        }
        // The rename is durable only once the folder's entry is on the device.
        const Descriptor folder = place->openContainingFolder();
        if (!folder.valid()) {
            return fail(errorFromErrno(errno, "Could not flush the folder of", path));
        }
        if (retryOnInterrupt([&] { return ::fsync(folder.get()); }) == -1 && errno != EINVAL) {
            return fail(errorFromErrno(errno, "Could not flush the folder of", path));
        }
        return success();
    }

    Result<std::unique_ptr<ReadStream>> openForReading(const std::string& path) override {
        auto fd = openForRead(path);
        if (!fd) {
            return fail(fd.error());
        }
        ::posix_fadvise(fd->get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        return std::unique_ptr<ReadStream>(std::make_unique<LinuxReadStream>(std::move(*fd), path));
    }

    Result<void> coordinateReading(const std::string& /*path*/,
                                   const std::function<void()>& accessor) override {
        accessor();
        return success();
    }

    std::optional<std::int64_t> availableCapacity(const std::string& path) override {
        struct statvfs vfs {};
        if (retryOnInterrupt([&] { return ::statvfs(path.c_str(), &vfs); }) == -1) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
    }

    Result<void> syncFileSystem(const std::string& path) override {
        // In a confined view the path must still lead to the drive being written, or the flush
        // would reach another file system.
        if (m_confinement && m_confinement->componentsBelowRoot(path)) {
            if (auto inPlace =
                    m_confinement->checkInPlace("Could not flush the drive holding", path);
                !inPlace) {
                return inPlace;
            }
        }
        Descriptor fd(retryOnInterrupt(
            [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
        if (!fd.valid()) {
            return fail(errorFromErrno(errno, "Could not flush the drive holding", path));
        }
        if (retryOnInterrupt([&] { return ::syncfs(fd.get()); }) == -1) {
            return fail(errorFromErrno(errno, "Could not flush the drive holding", path));
        }
        return success();
    }

    std::int64_t timeGranularity(const std::string& path) override {
        auto place = resolve(path, Access::read, "Could not examine");
        if (!place) {
            return kTwoSecondTimes;
        }
        const int noFollow = place->confined ? O_NOFOLLOW : 0;
        const Descriptor fd(retryOnInterrupt([&] {
            return ::openat(place->folder, place->name.c_str(), O_PATH | O_CLOEXEC | noFollow);
        }));
        struct statfs volume {};
        struct stat st {};
        if (!fd.valid() || retryOnInterrupt([&] { return ::fstatfs(fd.get(), &volume); }) == -1 ||
            retryOnInterrupt([&] { return ::fstat(fd.get(), &st); }) == -1) {
            return kTwoSecondTimes;
        }
        switch (static_cast<long>(volume.f_type)) {
            case kMsdosMagic:
            case kExfatMagic:
            case kFuseMagic:
                return kTwoSecondTimes;
            default:
                break;
        }
        // A file system that keeps nanoseconds gives the folder's own time nanoseconds when it
        // sets it; one that keeps whole seconds (or two) never does.
        if (st.st_mtim.tv_nsec != 0) {
            return kExactTimes;
        }
        return st.st_mtim.tv_sec % 2 == 0 ? kTwoSecondTimes : kWholeSecondTimes;
    }

    bool isServedRemotely(const std::string& path) override {
        auto place = resolve(path, Access::read, "Could not examine");
        if (!place) {
            return false;
        }
        const int noFollow = place->confined ? O_NOFOLLOW : 0;
        const Descriptor fd(retryOnInterrupt([&] {
            return ::openat(place->folder, place->name.c_str(), O_PATH | O_CLOEXEC | noFollow);
        }));
        struct statfs volume {};
        if (!fd.valid() || retryOnInterrupt([&] { return ::fstatfs(fd.get(), &volume); }) == -1) {
            return false;
        }
        return isRemoteFileSystemType(static_cast<std::int64_t>(volume.f_type));
    }

    Result<std::unique_ptr<FileLock>> lockFile(const std::string& path,
                                               bool createMissing) override {
        auto place = resolve(path, createMissing ? Access::write : Access::read, "Could not lock");
        if (!place) {
            return fail(place.error());
        }
        if (place->isRoot) {
            return fail(m_confinement->refusal(path, "it is the folder being written"));
        }
        Descriptor fd(retryOnInterrupt([&] {
            return ::openat(place->folder, place->name.c_str(),
                            O_RDWR | (createMissing ? O_CREAT : 0) | O_NOFOLLOW | O_CLOEXEC,
                            0600);
        }));
        // On a drive that is read-only (or a lock file this user may not write) the lock is
        // still taken: flock needs no right to write.
        if (!fd.valid() && (errno == EROFS || errno == EACCES)) {
            fd = Descriptor(retryOnInterrupt([&] {
                return ::openat(place->folder, place->name.c_str(),
                                O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            }));
        }
        if (!fd.valid()) {
            return fail(errorFromErrno(errno, "Could not lock", path));
        }
        if (retryOnInterrupt([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) == -1) {
            const int code = errno;
            if (code == EWOULDBLOCK) {
                return fail(Error{ErrorKind::busy, code, path,
                                  "\xE2\x80\x9C" + path + "\xE2\x80\x9D is locked by someone else."});
            }
            Error error = errorFromErrno(code, "Could not lock", path);
            if (code == ENOLCK || code == EOPNOTSUPP || code == EINVAL || code == ENOSYS) {
                error.kind = ErrorKind::unsupported;
            }
            return fail(std::move(error));
        }
        return std::unique_ptr<FileLock>(std::make_unique<LinuxFileLock>(std::move(fd), path));
    }

    Result<std::unique_ptr<FileSystem>> confinedTo(const std::string& root) override {
        const std::string clean = trimmed(root);
        if (clean.empty() || clean.front() != '/') {
            return fail(
                errorFromErrno(EINVAL, "A confined view needs an absolute folder, not", root));
        }
        auto place = resolve(clean, Access::read, "Could not open the folder");
        if (!place) {
            return fail(place.error());
        }
        const int noFollow = place->confined ? O_NOFOLLOW : 0;
        Descriptor fd(retryOnInterrupt([&] {
            return ::openat(place->folder, place->name.c_str(),
                            O_PATH | O_DIRECTORY | O_CLOEXEC | noFollow);
        }));
        if (!fd.valid()) {
            return fail(errorFromErrno(errno, "Could not open the folder", root));
        }
        const bool useOpenat2 =
            m_resolution == BeneathResolution::automatic && openat2Works(fd.get());
        auto confinement = std::make_shared<const Confinement>(std::move(fd), clean, useOpenat2);
        return std::unique_ptr<FileSystem>(
            std::make_unique<LinuxFileSystem>(m_resolution, std::move(confinement)));
    }

  private:
    // Finds where `path` lives. Outside a confined view, or for a read of a path outside the
    // root, the kernel resolves the whole path as usual; below the root, the parent folder is
    // reached without links.
    Result<Place> resolve(const std::string& path, Access access, std::string_view action) const {
        Place place;
        place.path = path;
        if (!m_confinement) {
            place.name = trimmed(path);
            return reachLongPath(std::move(place), action);
        }
        auto components = m_confinement->componentsBelowRoot(path);
        if (!components) {
            if (access != Access::read) {
                return fail(
                    m_confinement->refusal(path, "it lies outside the folder being written"));
            }
            place.name = trimmed(path);
            return reachLongPath(std::move(place), action);
        }
        for (const auto& component : *components) {
            if (component == "..") {
                return fail(m_confinement->refusal(path, "it leads out of its folder"));
            }
        }
        if (access == Access::write) {
            if (auto inPlace = m_confinement->checkInPlace(action, path); !inPlace) {
                return fail(inPlace.error());
            }
        }
        place.confined = true;
        if (components->empty()) {
            place.folder = m_confinement->rootDescriptor();
            place.name = ".";
            place.isRoot = true;
            return place;
        }
        auto folder =
            m_confinement->openFolderBeneath(*components, components->size() - 1, action, path);
        if (!folder) {
            return fail(folder.error());
        }
        place.owner = std::move(*folder);
        place.folder = place.owner.valid() ? place.owner.get() : m_confinement->rootDescriptor();
        place.name = components->back();
        return place;
    }

    // The places a copy reads from and writes to.
    Result<std::pair<Place, Place>> resolveCopy(const std::string& from,
                                                const std::string& to) const {
        auto source = resolve(from, Access::read, "Could not copy");
        if (!source) {
            return fail(source.error());
        }
        auto target = resolve(to, Access::write, "Could not copy to");
        if (!target) {
            return fail(target.error());
        }
        return std::pair<Place, Place>(std::move(*source), std::move(*target));
    }

    // The second path of a move or rename. When it lies in the same folder below the root as
    // `first` (a temporary copy taking its name), the folder just reached serves again.
    Result<Place> resolveBeside(const Place& first, const std::string& from, const std::string& to,
                                std::string_view action) const {
        const std::string firstPath = trimmed(from);
        const std::string path = trimmed(to);
        const std::size_t slash = path.find_last_of('/');
        if (!first.confined || first.isRoot || slash == std::string::npos ||
            firstPath.find_last_of('/') != slash ||
            firstPath.compare(0, slash, path, 0, slash) != 0) {
            return resolve(to, Access::writeAgain, action);
        }
        Place place;
        place.name = path.substr(slash + 1);
        if (place.name.empty() || place.name == "." || place.name == "..") {
            return resolve(to, Access::writeAgain, action);
        }
        place.folder = first.folder;
        place.path = to;
        place.confined = true;
        return place;
    }

    // The two places of a rename or move, refusing the root itself.
    Result<std::pair<Place, Place>> resolveRename(const std::string& from, const std::string& to,
                                                  std::string_view action,
                                                  std::string_view targetAction) const {
        auto source = resolve(from, Access::write, action);
        if (!source) {
            return fail(source.error());
        }
        auto target = resolveBeside(*source, from, to, targetAction);
        if (!target) {
            return fail(target.error());
        }
        if (source->isRoot || target->isRoot) {
            return fail(m_confinement->refusal(source->isRoot ? from : to,
                                               "it is the folder being written"));
        }
        return std::pair<Place, Place>(std::move(*source), std::move(*target));
    }

    // rename(2) from `source` to `target`; with `Placement::keepExisting` an entry at the target
    // fails the call (alreadyExists) instead of being replaced.
    static Result<void> renamePlaces(const Place& source, const Place& target,
                                     const std::string& from, Placement placement) {
        const auto replacing = [&](const char* failure) -> Result<void> {
            if (retryOnInterrupt([&] {
                    return ::renameat(source.folder, source.name.c_str(), target.folder,
                                      target.name.c_str());
                }) == -1) {
                return fail(errorFromErrno(errno, failure, from));
            }
            return success();
        };
        if (placement == Placement::replace) {
            return replacing("Could not rename");
        }
        if (retryOnInterrupt([&] {
                return ::renameat2(source.folder, source.name.c_str(), target.folder,
                                   target.name.c_str(), RENAME_NOREPLACE);
            }) == 0) {
            return success();
        }
        if (errno != EINVAL) {
            return fail(errorFromErrno(errno, "Could not move", from));
        }
        // Some file systems (network shares among them) have no RENAME_NOREPLACE. Checking
        // first leaves a short race, which is the best they allow.
        struct stat st {};
        if (retryOnInterrupt([&] {
                return ::fstatat(target.folder, target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
            }) == 0) {
            return fail(errorFromErrno(EEXIST, "Could not move", from));
        }
        return replacing("Could not move");
    }

    // A path the kernel resolves as a whole unless it is longer than PATH_MAX: then its folder
    // is opened in pieces and the place names the last component in it.
    static Result<Place> reachLongPath(Place place, std::string_view action) {
        if (place.name.size() < PATH_MAX) {
            return place;
        }
        const auto slash = place.name.find_last_of('/');
        if (slash == std::string::npos) {
            return fail(errorFromErrno(ENAMETOOLONG, action, place.path));
        }
        auto folder = openLongFolder(slash == 0 ? "/" : place.name.substr(0, slash), action);
        if (!folder) {
            return fail(folder.error());
        }
        place.owner = std::move(*folder);
        place.folder = place.owner.get();
        place.name = place.name.substr(slash + 1);
        place.inFolder = true;
        return place;
    }

    Result<Descriptor> openForRead(const std::string& path) const {
        auto place = resolve(path, Access::read, "Could not open");
        if (!place) {
            return fail(place.error());
        }
        const int noFollow = place->confined ? O_NOFOLLOW : 0;
        Descriptor fd(retryOnInterrupt([&] {
            return ::openat(place->folder, place->name.c_str(), O_RDONLY | O_CLOEXEC | noFollow);
        }));
        if (!fd.valid()) {
            return fail(errorFromErrno(errno, "Could not open", path));
        }
        return fd;
    }

    Result<void> createWithParents(const std::string& path) {
        if (retryOnInterrupt([&] { return ::mkdir(path.c_str(), 0777); }) == 0) {
            return success();
        }
        const int code = errno;
        if (code == EEXIST) {
            struct stat st {};
            if (retryOnInterrupt([&] { return ::stat(path.c_str(), &st); }) == 0 &&
                S_ISDIR(st.st_mode)) {
                return success();
            }
            return fail(errorFromErrno(EEXIST, "Could not create the folder", path));
        }
        if (code != ENOENT) {
            return fail(errorFromErrno(code, "Could not create the folder", path));
        }
        const std::string parent = parentOf(path);
        if (parent == path || parent == ".") {
            return fail(errorFromErrno(code, "Could not create the folder", path));
        }
        if (auto created = createWithParents(parent); !created) {
            return created;
        }
        if (retryOnInterrupt([&] { return ::mkdir(path.c_str(), 0777); }) == 0) {
            return success();
        }
        const int retryCode = errno;
        struct stat st {};
        if (retryCode == EEXIST &&
            retryOnInterrupt([&] { return ::stat(path.c_str(), &st); }) == 0 &&
            S_ISDIR(st.st_mode)) {
            return success();  // made by someone else in the meantime
        }
        return fail(errorFromErrno(retryCode, "Could not create the folder", path));
    }

    // Creates each missing component beneath the root and opens it without following links,
    // so a link in the way (made before or during the call) fails the call.
    Result<void> createBeneath(const std::vector<std::string>& components,
                               const std::string& path) {
        constexpr std::string_view kAction = "Could not create the folder";
        // Nearly always the folder is there already (every copy makes sure of its folder): one
        // lookup that follows no link settles it. Anything else takes the walk, which creates
        // what is missing and names the failure.
        if (std::find(components.begin(), components.end(), "..") != components.end()) {
            return fail(m_confinement->refusal(path, "it leads out of its folder"));
        }
        if (m_confinement->usesOpenat2() && !components.empty()) {
            auto existing =
                m_confinement->openFolderBeneath(components, components.size(), kAction, path);
            if (existing) {
                return success();
            }
            // A new folder in one that is there (the run creates folders parents first) is
            // made in its parent, reached with one lookup as well.
            if (existing.error().code == ENOENT) {
                auto parent = m_confinement->openFolderBeneath(components, components.size() - 1,
                                                               kAction, path);
                if (parent) {
                    return createIn(
                        parent->valid() ? parent->get() : m_confinement->rootDescriptor(),
                        components.back(), path);
                }
            }
        }
        Descriptor current;
        for (const auto& component : components) {
            const int parent = current.valid() ? current.get() : m_confinement->rootDescriptor();
            if (retryOnInterrupt([&] { return ::mkdirat(parent, component.c_str(), 0777); }) ==
                    -1 &&
                errno != EEXIST) {
                return fail(errorFromErrno(errno, kAction, path));
            }
            auto opened = openCreated(parent, component, path);
            if (!opened) {
                return fail(opened.error());
            }
            current = std::move(*opened);
        }
        return success();
    }

    // Creates the folder `name` in the folder open at `parent`, accepting a folder that is
    // there already (but no link, nor anything else).
    static Result<void> createIn(int parent, const std::string& name, const std::string& path) {
        if (retryOnInterrupt([&] { return ::mkdirat(parent, name.c_str(), 0777); }) == 0) {
            return success();
        }
        if (errno != EEXIST) {
            return fail(errorFromErrno(errno, "Could not create the folder", path));
        }
        auto opened = openCreated(parent, name, path);
        if (!opened) {
            return fail(opened.error());
        }
        return success();
    }

    // Opens the folder `name` just created (or found) in `parent` without following a link.
    static Result<Descriptor> openCreated(int parent, const std::string& name,
                                          const std::string& path) {
        const int fd = retryOnInterrupt([&] {
            return ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        });
        if (fd == -1) {
            int code = errno;
            struct stat st {};
            if (code == ENOTDIR &&
                retryOnInterrupt([&] {
                    return ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
                }) == 0 &&
                S_ISLNK(st.st_mode)) {
                code = ELOOP;
            }
            return fail(Confinement::resolutionError(code, "Could not create the folder", path));
        }
        return Descriptor(fd);
    }

    static Result<void> copyLink(const Place& source, const Place& target, const struct stat& st) {
        auto linkTarget = readLinkAt(source.folder, source.name, st.st_size, source.path);
        if (!linkTarget) {
            return fail(linkTarget.error());
        }
        if (retryOnInterrupt([&] {
                return ::symlinkat(linkTarget->c_str(), target.folder, target.name.c_str());
            }) == -1) {
            return fail(errorFromErrno(errno, "Could not create the link", target.path));
        }
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (retryOnInterrupt([&] {
                return ::utimensat(target.folder, target.name.c_str(), times, AT_SYMLINK_NOFOLLOW);
            }) == -1) {
            const int code = errno;
            ::unlinkat(target.folder, target.name.c_str(), 0);
            return fail(errorFromErrno(code, "Could not set the time of", target.path));
        }
        return success();
    }

    // Opens the regular file at `source`, examined as `st` before (a link or anything else was
    // dealt with by the caller), and examines it again through the descriptor into `st`.
    static Result<Descriptor> openRegularSource(const Place& source, const std::string& from,
                                                struct stat& st) {
        // O_NONBLOCK: should the file have been swapped for a FIFO since it was examined, the
        // open must not hang; the fstat below then refuses it.
        Descriptor in(retryOnInterrupt([&] {
            return ::openat(source.folder, source.name.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        }));
        if (!in.valid()) {
            return fail(errorFromErrno(errno, "Could not open", from));
        }
        if (retryOnInterrupt([&] { return ::fstat(in.get(), &st); }) == -1) {
            return fail(errorFromErrno(errno, "Could not examine", from));
        }
        if (!S_ISREG(st.st_mode)) {
            return fail(errorFromErrno(EINVAL, "Only files and links can be copied, not", from));
        }
        return in;
    }

    // Whether an unnamed file can be given a name: through /proc/self/fd (see
    // `UnnamedCopy::link`), which is there wherever /proc is mounted.
    static bool linkingByDescriptorWorks() {
        static const bool works = ::access("/proc/self/fd", X_OK) == 0;
        return works;
    }

    // A copy written as an unnamed file (see `stageCopy`), held open until it is linked.
    class UnnamedCopy final : public StagedCopy {
      public:
        UnnamedCopy(const LinuxFileSystem& fileSystem, Descriptor file, std::string from,
                    std::string temporaryName)
            : m_fileSystem(fileSystem),
              m_file(std::move(file)),
              m_from(std::move(from)),
              m_temporaryName(std::move(temporaryName)) {}

        Result<std::optional<EntryStatus>> place(const std::string& to,
                                                 Placement placement) override {
            if (!m_file.valid()) {
                return fail(errorFromErrno(EBADF, "Could not move", m_from));
            }
            auto target = m_fileSystem.resolve(to, Access::write, "Could not move to");
            if (!target) {
                return fail(target.error());
            }
            if (target->isRoot) {
                return fail(errorFromErrno(EEXIST, "Could not move", m_from));
            }
            if (placement == Placement::replace) {
                return replace(*target, to);
            }
            if (auto linked = link(*target, target->name); !linked) {
                return fail(linked.error());
            }
            return finish(*target, to);
        }

        void discard() override { m_file.reset(-1); }

      private:
        // Links the file as `name` in the folder of `target`, never replacing an entry there.
        // Through /proc/self/fd, which every caller may use; linkat's AT_EMPTY_PATH, which names
        // the descriptor itself, is open to unprivileged callers only on recent kernels.
        Result<void> link(const Place& target, const std::string& name) {
            const std::string byDescriptor = "/proc/self/fd/" + std::to_string(m_file.get());
            if (retryOnInterrupt([&] {
                    return ::linkat(AT_FDCWD, byDescriptor.c_str(), target.folder, name.c_str(),
                                    AT_SYMLINK_FOLLOW);
                }) == -1) {
                return fail(errorFromErrno(errno, "Could not move", m_from));
            }
            return success();
        }

        // An entry at the target is replaced in one step: the file is linked under the
        // temporary name it was staged for and renamed over it.
        Result<std::optional<EntryStatus>> replace(const Place& target, const std::string& to) {
            if (auto linked = link(target, m_temporaryName); !linked) {
                return fail(linked.error());
            }
            if (retryOnInterrupt([&] {
                    return ::renameat(target.folder, m_temporaryName.c_str(), target.folder,
                                      target.name.c_str());
                }) == -1) {
                const int code = errno;
                ::unlinkat(target.folder, m_temporaryName.c_str(), 0);
                return fail(errorFromErrno(code, "Could not rename", m_from));
            }
            return finish(target, to);
        }

        // Examines the file placed as `target` through its descriptor and closes it; a close
        // that reports a failed write takes the copy away again, as a copy that could not be
        // written.
        Result<std::optional<EntryStatus>> finish(const Place& target, const std::string& to) {
            struct stat st {};
            const bool examined =
                retryOnInterrupt([&] { return ::fstat(m_file.get(), &st); }) == 0;
            if (::close(m_file.release()) == -1) {
                const int code = errno;
                ::unlinkat(target.folder, target.name.c_str(), 0);
                return fail(errorFromErrno(code, "Could not write", to));
            }
            if (!examined) {
                return std::optional<EntryStatus>{};
            }
            return std::optional<EntryStatus>(statusFrom(st));
        }

        const LinuxFileSystem& m_fileSystem;
        Descriptor m_file;
        std::string m_from;           // the source, for errors
        std::string m_temporaryName;  // in the target's folder, for a replacement
    };

    BeneathResolution m_resolution;
    std::shared_ptr<const Confinement> m_confinement;  // null outside a confined view
    // Cleared once the drive refuses an unnamed file: later copies go the named way at once.
    std::atomic<bool> m_unnamedFiles{true};
};

}  // namespace

std::unique_ptr<FileSystem> makeLinuxFileSystem() {
    return std::make_unique<LinuxFileSystem>(BeneathResolution::automatic);
}

std::unique_ptr<FileSystem> makeLinuxFileSystem(BeneathResolution resolution) {
    return std::make_unique<LinuxFileSystem>(resolution);
}

}  // namespace harborline::platform
