/*
 * Creates a uniquely named folder and deletes it in the destructor. Deletion first walks the tree
 * to open up permissions, then runs rm, and falls back to std::filesystem if that reports an
 * error.
 */
#include "tests/support/temporary_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace harborline::testing {
namespace {

void forceOpen(int dirFd, const char* name) {
    struct stat st {};
    // Files and links are left alone: deleting an entry needs rights on its folder, not on the
    // entry.
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
        return;
    }
    ::fchmodat(dirFd, name, 0700, 0);
    // Comes after the chmod to 0700, since a folder without read permission could not be opened
    // for listing.
    const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    std::error_code ignored;
    // Listing through the descriptor's /proc entry keeps the path short at any depth.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (const auto& entry : std::filesystem::directory_iterator(self, ignored)) {
        forceOpen(fd, entry.path().filename().c_str());
    }
    ::close(fd);
}

}  // namespace

void removeTreeForcibly(const std::string& path) {
    forceOpen(AT_FDCWD, path.c_str());
    // Deep trees exceed PATH_MAX, which std::filesystem cannot remove; remove by descriptors.
    std::error_code ignored;
    const std::string command = "rm -rf -- '" + path + "'";
    if (std::system(command.c_str()) != 0) {
        std::filesystem::remove_all(path, ignored);
    }
}

TemporaryFolder::TemporaryFolder()
    : TemporaryFolder([] {
          const char* base = std::getenv("TMPDIR");
          return std::string(base != nullptr && *base != '\0' ? base : "/tmp");
      }()) {}

TemporaryFolder::TemporaryFolder(const std::string& parent) {
    std::string pattern = parent + "/harborline-test-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable, zero-terminated
    // copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_path = buffer.data();
}

TemporaryFolder::~TemporaryFolder() { removeTreeForcibly(m_path); }

}  // namespace harborline::testing
