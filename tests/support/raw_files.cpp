/*
 * Sets up and inspects single files, links and folders through direct system calls. The helpers
 * that create, read or set times report a refusal as a test failure and then return normally, so
 * the test goes on. The queries for status, link target and names instead answer a refusal with a
 * default or empty value, which lets a test ask about a path that may be missing.
 */
#include "tests/support/raw_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace harborline::testing {

void writeRawFile(const std::string& path, const std::string& content, mode_t mode) {
    // The umask trims the mode given to open, and a file that already exists keeps its old mode,
    // so the fchmod after the write sets it exactly: 0666 under umask 022 is created as 0644 and
    // then becomes 0666.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        ADD_FAILURE() << "cannot create " << path << ": " << std::strerror(errno);
        return;
    }
    if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
        ADD_FAILURE() << "cannot write " << path;
    }
    ::fchmod(fd, mode);
    ::close(fd);
}

std::string readRawFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ADD_FAILURE() << "cannot open " << path << ": " << std::strerror(errno);
        return {};
    }
    std::string content;
    char buffer[65536];
    ssize_t count = 0;
    while ((count = ::read(fd, buffer, sizeof buffer)) > 0) {
        content.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return content;
}

void makeRawFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0) {
        ADD_FAILURE() << "cannot create folder " << path << ": " << std::strerror(errno);
    }
}

void makeRawLink(const std::string& target, const std::string& path) {
    if (::symlink(target.c_str(), path.c_str()) != 0) {
        ADD_FAILURE() << "cannot create link " << path << ": " << std::strerror(errno);
    }
}

void setRawModified(const std::string& path, std::int64_t seconds, std::int64_t nanoseconds) {
    struct timespec times[2] = {};
    // UTIME_OMIT leaves the access time as it is; only the second entry, the modification time, is
    // set.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = static_cast<long>(nanoseconds);
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        ADD_FAILURE() << "cannot set the time of " << path << ": " << std::strerror(errno);
    }
}

RawStatus rawStatus(const std::string& path) {
    struct stat st {};
    RawStatus status;
    // Any lstat error, not just a missing path, leaves `exists` false and the other fields at
    // their defaults.
    if (::lstat(path.c_str(), &st) != 0) {
        return status;
    }
    status.exists = true;
    status.isDirectory = S_ISDIR(st.st_mode);
    status.isLink = S_ISLNK(st.st_mode);
    status.size = st.st_size;
    status.modifiedSeconds = st.st_mtim.tv_sec;
    status.modifiedNanoseconds = st.st_mtim.tv_nsec;
    // Drops the file type bits and keeps setuid, setgid and sticky: 0100644 becomes 0644.
    status.permissions = st.st_mode & 07777;
    return status;
}

std::string rawLinkTarget(const std::string& path) {
    char buffer[4096];
    const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
    // readlink adds no terminating zero, so the string is built from the returned length.
    return length < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(length));
}

std::vector<std::string> rawNames(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    // readdir gives no fixed order; sorting by bytes lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

std::jthread keepRewriting(const std::string& path, std::size_t size, std::size_t chunk) {
    // The captures are copies because the thread outlives this call and its arguments.
    return std::jthread([path, size, chunk](std::stop_token stopWriting) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        std::string piece;
        char version = 'a';
        while (!stopWriting.stop_requested()) {
            // 'a' is only the starting value and is never written: the first pass writes 'b', and
            // 'z' is followed by 'b'.
            version = version == 'z' ? 'b' : static_cast<char>(version + 1);
            piece.assign(chunk, version);
            // The stop request is checked before each piece, so the last version may cover only
            // the front of the file.
            for (std::size_t offset = 0; offset < size && !stopWriting.stop_requested();
                 offset += chunk) {
                (void)::pwrite(fd, piece.data(), chunk, static_cast<off_t>(offset));
            }
        }
        ::close(fd);
    });
}

}  // namespace harborline::testing
