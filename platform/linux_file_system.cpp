// The real file system, on POSIX calls. Folders are listed through their descriptors with
// getdents64 and entries examined with fstatat relative to them; every descriptor is opened with
// O_CLOEXEC and every call retried on EINTR.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "platform/file_system.h"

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
    void reset(int fd) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

EntryStatus statusFrom(const struct stat& st) {
    EntryStatus status;
    switch (st.st_mode & S_IFMT) {
        case S_IFDIR: status.type = EntryType::directory; break;
        case S_IFREG: status.type = EntryType::regularFile; break;
        case S_IFLNK: status.type = EntryType::symlink; break;
        default: status.type = EntryType::other; break;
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

// Reads all names of the folder open at `fd` with getdents64 into one large buffer, which costs
// far fewer system calls than readdir's small default buffer on big folders.
Result<std::vector<std::string>> listDescriptor(int fd, const std::string& pathForErrors) {
    if (::lseek(fd, 0, SEEK_SET) == -1) {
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
    LinuxDirectory(Descriptor fd, std::string path) : m_fd(std::move(fd)), m_path(std::move(path)) {}

    Result<std::vector<std::string>> list() override { return listDescriptor(m_fd.get(), m_path); }

    Result<EntryStatus> status(const std::string& name) override {
        struct stat st {};
        if (retryOnInterrupt(
                [&] { return ::fstatat(m_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW); }) ==
            -1) {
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
};

class LinuxReadStream final : public ReadStream {
public:
    LinuxReadStream(Descriptor fd, std::string path) : m_fd(std::move(fd)), m_path(std::move(path)) {}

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

Result<void> fsyncFolder(const std::string& folder) {
    Descriptor fd(retryOnInterrupt(
        [&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!fd.valid()) {
        return fail(errorFromErrno(errno, "Could not open the folder", folder));
    }
    if (::fsync(fd.get()) == -1 && errno != EINVAL) {
        return fail(errorFromErrno(errno, "Could not flush the folder", folder));
    }
    return success();
}

// Copies the content of `in` to `out`: copy_file_range first (the kernel shares extents where the
// file system can), read and write where it cannot.
Result<void> copyContent(int in, int out, const std::string& from, const std::string& to) {
    bool useCopyRange = true;
    for (;;) {
        if (useCopyRange) {
            const ssize_t copied = retryOnInterrupt(
                [&] { return ::copy_file_range(in, nullptr, out, nullptr, 1U << 30, 0); });
            if (copied > 0) {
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
        if (auto written = writeAll(out, std::string_view(buffer.data(), static_cast<std::size_t>(count)), to); !written) {
            return written;
        }
    }
}

// Removes the entry `name` in the folder open at `dirFd`, a whole tree when it is a folder,
// never following a link.
Result<void> removeAt(int dirFd, const std::string& name, const std::string& path) {
    if (::unlinkat(dirFd, name.c_str(), 0) == 0) {
        return success();
    }
    if (errno != EISDIR && errno != EPERM) {
        return fail(errorFromErrno(errno, "Could not remove", path));
    }
    Descriptor child(retryOnInterrupt([&] {
        return ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }));
    if (!child.valid()) {
        return fail(errorFromErrno(errno, "Could not remove", path));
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
    if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == -1) {
        return fail(errorFromErrno(errno, "Could not remove", path));
    }
    return success();
}

class LinuxFileSystem final : public FileSystem {
public:
    Result<std::unique_ptr<Directory>> openDirectory(const std::string& path) override {
        const int fd = retryOnInterrupt(
            [&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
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
        struct stat st {};
        if (retryOnInterrupt([&] { return ::lstat(path.c_str(), &st); }) == -1) {
            return fail(errorFromErrno(errno, "Could not examine", path));
        }
        return statusFrom(st);
    }

    bool exists(const std::string& path) override {
        struct stat st {};
        return retryOnInterrupt([&] { return ::stat(path.c_str(), &st); }) == 0;
    }

    Result<void> createDirectory(const std::string& path) override {
        if (path.empty()) {
            return fail(errorFromErrno(ENOENT, "Could not create the folder", path));
        }
        if (::mkdir(path.c_str(), 0777) == 0) {
            return success();
        }
        const int code = errno;
        if (code == EEXIST) {
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                return success();
            }
            return fail(errorFromErrno(EEXIST, "Could not create the folder", path));
        }
        if (code != ENOENT) {
            return fail(errorFromErrno(code, "Could not create the folder", path));
        }
        const std::string parent = parentOf(path);
        if (parent == path) {
            return fail(errorFromErrno(code, "Could not create the folder", path));
        }
        if (auto created = createDirectory(parent); !created) {
            return created;
        }
        if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) {
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                return success();
            }
            return fail(errorFromErrno(EEXIST, "Could not create the folder", path));
        }
        return fail(errorFromErrno(errno, "Could not create the folder", path));
    }

    Result<void> copyItem(const std::string& from, const std::string& to) override {
        struct stat st {};
        if (::lstat(from.c_str(), &st) == -1) {
            return fail(errorFromErrno(errno, "Could not examine", from));
        }
        if (S_ISLNK(st.st_mode)) {
            return copyLink(from, to, st);
        }
        if (!S_ISREG(st.st_mode)) {
            return fail(errorFromErrno(EINVAL, "Only files and links can be copied, not", from));
        }
        Descriptor in(retryOnInterrupt(
            [&] { return ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }));
        if (!in.valid()) {
            return fail(errorFromErrno(errno, "Could not open", from));
        }
        Descriptor out(retryOnInterrupt([&] {
            return ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        }));
        if (!out.valid()) {
            return fail(errorFromErrno(errno, "Could not create", to));
        }
        auto finished = [&]() -> Result<void> {
            if (auto copied = copyContent(in.get(), out.get(), from, to); !copied) {
                return copied;
            }
            // Mode bits are best effort: FAT and some network shares refuse them, which is no
            // reason to fail a copy.
            (void)::fchmod(out.get(), st.st_mode & 07777);
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            if (::futimens(out.get(), times) == -1) {
                return fail(errorFromErrno(errno, "Could not set the time of", to));
            }
            if (::close(out.release()) == -1) {
                return fail(errorFromErrno(errno, "Could not write", to));
            }
            return success();
        }();
        if (!finished) {
            out.reset(-1);
            ::unlink(to.c_str());
        }
        return finished;
    }

    Result<void> moveItem(const std::string& from, const std::string& to) override {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == -1) {
            return fail(errorFromErrno(errno, "Could not move", from));
        }
        return success();
    }

    Result<void> removeItem(const std::string& path) override {
        const std::string parent = parentOf(path);
        Descriptor folder(retryOnInterrupt(
            [&] { return ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
        if (!folder.valid()) {
            return fail(errorFromErrno(errno, "Could not remove", path));
        }
        return removeAt(folder.get(), nameOf(path), path);
    }

    Result<void> rename(const std::string& from, const std::string& to) override {
        if (::rename(from.c_str(), to.c_str()) == -1) {
            return fail(errorFromErrno(errno, "Could not rename", from));
        }
        return success();
    }

    Result<std::string> readFile(const std::string& path) override {
        Descriptor fd(retryOnInterrupt([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
        if (!fd.valid()) {
            return fail(errorFromErrno(errno, "Could not open", path));
        }
        struct stat st {};
        std::string content;
        if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) {
            content.reserve(static_cast<std::size_t>(st.st_size));
        }
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t count =
                retryOnInterrupt([&] { return ::read(fd.get(), buffer, sizeof buffer); });
            if (count == -1) {
                return fail(errorFromErrno(errno, "Could not read", path));
            }
            if (count == 0) {
                return content;
            }
            content.append(buffer, static_cast<std::size_t>(count));
        }
    }

    Result<void> writeFileAtomically(const std::string& path, std::string_view bytes,
                                     std::uint32_t permissions) override {
        const std::string folder = parentOf(path);
        const std::string temporary = joinPath(folder, "." + nameOf(path) + ".tmp-" + randomSuffix());
        Descriptor fd(retryOnInterrupt([&] {
            return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(permissions));
        }));
        if (!fd.valid()) {
            return fail(errorFromErrno(errno, "Could not write", path));
        }
        auto written = [&]() -> Result<void> {
            if (auto result = writeAll(fd.get(), bytes, path); !result) {
                return result;
            }
            if (::fsync(fd.get()) == -1) {
                return fail(errorFromErrno(errno, "Could not write", path));
            }
            if (::close(fd.release()) == -1) {
                return fail(errorFromErrno(errno, "Could not write", path));
            }
            if (::rename(temporary.c_str(), path.c_str()) == -1) {
                return fail(errorFromErrno(errno, "Could not write", path));
            }
            return success();
        }();
        if (!written) {
            fd.reset(-1);
            ::unlink(temporary.c_str());
            return written;
        }
        return fsyncFolder(folder);
    }

    Result<std::unique_ptr<ReadStream>> openForReading(const std::string& path) override {
        Descriptor fd(retryOnInterrupt([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
        if (!fd.valid()) {
            return fail(errorFromErrno(errno, "Could not open", path));
        }
        ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        return std::unique_ptr<ReadStream>(std::make_unique<LinuxReadStream>(std::move(fd), path));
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
        Descriptor fd(retryOnInterrupt(
            [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
        if (!fd.valid()) {
            return fail(errorFromErrno(errno, "Could not flush the drive holding", path));
        }
        if (::syncfs(fd.get()) == -1) {
            return fail(errorFromErrno(errno, "Could not flush the drive holding", path));
        }
        return success();
    }

private:
    static Result<void> copyLink(const std::string& from, const std::string& to,
                                 const struct stat& st) {
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
        for (;;) {
            const ssize_t length = ::readlink(from.c_str(), target.data(), target.size());
            if (length == -1) {
                return fail(errorFromErrno(errno, "Could not read the link", from));
            }
            if (static_cast<std::size_t>(length) < target.size()) {
                target.resize(static_cast<std::size_t>(length));
                break;
            }
            target.resize(target.size() * 2);
        }
        if (::symlink(target.c_str(), to.c_str()) == -1) {
            return fail(errorFromErrno(errno, "Could not create the link", to));
        }
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) == -1) {
            const int code = errno;
            ::unlink(to.c_str());
            return fail(errorFromErrno(code, "Could not set the time of", to));
        }
        return success();
    }
};

}  // namespace

std::unique_ptr<FileSystem> makeLinuxFileSystem() { return std::make_unique<LinuxFileSystem>(); }

}  // namespace harborline::platform
