/*
 * Creates, formats and mounts disk images by running system tools through a shell, and mounts
 * tmpfs directly with the system call. A LoopImage is usable only if its constructor set m_ok;
 * mountAt then records the folder in m_mountPoint, which unmount and the destructor rely on. Both
 * mount classes unmount through unmountFolder. unavailableReason tries the same chain on a small
 * probe image before a test depends on it.
 */
#include "tests/support/loop_mount.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "tests/support/temporary_folder.h"

namespace harborline::testing {
namespace {

// Inside single quotes the shell takes every character literally except the quote itself, which is
// written by closing, adding an escaped quote and reopening: it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& text) {
    std::string result = "'";
    for (const char c : text) {
        if (c == '\'') {
            result += "'\\''";
        } else {
            result.push_back(c);
        }
    }
    return result + "'";
}

// Each line of the list ends with a tab, the name and a newline. Searching with both delimiters
// matches whole names, so "fuse" is not found in "fuseblk". An unreadable list counts as not
// known.
bool kernelKnows(const std::string& fileSystem) {
    std::ifstream file("/proc/filesystems");
    const std::string known((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    return known.find("\t" + fileSystem + "\n") != std::string::npos;
}

}  // namespace

int runCommand(const std::string& command, std::string* output) {
    const auto closePipe = [](FILE* pipe) { return ::pclose(pipe); };
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    std::array<char, 4096> buffer{};
    std::string text;
    std::size_t count = 0;
    // Reads to the end even when the caller wants no output; otherwise a command that prints a lot
    // could block on a full pipe or be killed by SIGPIPE.
    while ((count = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        text.append(buffer.data(), count);
    }
    const int status = closePipe(pipe);
    if (output != nullptr) {
        *output = std::move(text);
    }
    // Only a normal exit carries a status; a shell killed by a signal gives -1, the same as a pipe
    // that could not be opened.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool unmountFolder(const std::string& folder) {
    // 50 attempts with 20 ms between them give a busy mount about one second to become free.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (::umount2(folder.c_str(), 0) == 0) {
            return true;
        }
        // Other errors, such as nothing being mounted there, do not pass with waiting.
        if (errno != EBUSY) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A lazy detach takes the mount out of the folder tree at once; the kernel finishes the
    // unmount when its last user is gone.
    return ::umount2(folder.c_str(), MNT_DETACH) == 0;
}

// Failure does not throw; it leaves m_ok false, and mountAt then refuses.
LoopImage::LoopImage(std::string imagePath, ImageFormat format, int megabytes)
    : m_imagePath(std::move(imagePath)) {
    std::string make;
    switch (format) {
        case ImageFormat::ext4:
            make = "mkfs.ext4 -q -F " + shellQuoted(m_imagePath);
            m_mountType = "ext4";
            break;
        case ImageFormat::vfat:
            make = "mkfs.vfat " + shellQuoted(m_imagePath);
            m_mountType = "vfat";
            break;
        case ImageFormat::exfat:
            make = "mkfs.exfat " + shellQuoted(m_imagePath);
            // With type "exfat-fuse", mount runs the helper mount.exfat-fuse, which needs no exFAT
            // driver in the kernel.
            m_mountType = kernelKnows("exfat") ? "exfat" : "exfat-fuse";
            break;
    }
    // The file must have its size before it is formatted, and a failed truncate keeps mkfs from
    // running. 16 megabytes gives "truncate -s 16M".
    m_ok = runCommand("truncate -s " + std::to_string(megabytes) + "M " +
                      shellQuoted(m_imagePath)) == 0 &&
           runCommand(make) == 0;
}

LoopImage::~LoopImage() {
    // Comes before the unlink so that the image is no longer mounted when its name goes away; it
    // does nothing when no mount is recorded.
    unmount();
    ::unlink(m_imagePath.c_str());
}

bool LoopImage::mountAt(const std::string& folder, const std::string& options) {
    // m_mountPoint holds one folder only, so a second mount would make the object forget the first
    // and never unmount it.
    if (!m_ok || !m_mountPoint.empty()) {
        return false;
    }
    // The error can be ignored: if the folder is still missing, the mount below fails and reports
    // it.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const std::string allOptions = options.empty() ? "loop" : "loop," + options;
    if (runCommand("mount -t " + m_mountType + " -o " + shellQuoted(allOptions) + " " +
                   shellQuoted(m_imagePath) + " " + shellQuoted(folder)) != 0) {
        return false;
    }
    m_mountPoint = folder;
    return true;
}

bool LoopImage::unmount() {
    if (m_mountPoint.empty()) {
        return false;
    }
    // The loop device goes with the last unmount: mount -o loop sets it to clear itself.
    const bool done = unmountFolder(m_mountPoint);
    // Cleared whatever the outcome, so a later call, the destructor's included, returns false at
    // once.
    m_mountPoint.clear();
    return done;
}

std::string LoopImage::blkidUuid() const {
    std::string output;
    runCommand("blkid -s UUID -o value " + shellQuoted(m_imagePath), &output);
    // blkid ends the value with a newline, which would spoil comparisons. If blkid fails without
    // output, the result is empty.
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) {
        output.pop_back();
    }
    return output;
}

std::optional<std::string> LoopImage::unavailableReason(ImageFormat format) {
    // The probe runs on the first call and its answer is kept for the process; the format checks
    // below run on each call.
    static const std::optional<std::string> reason = []() -> std::optional<std::string> {
        if (runCommand("command -v mkfs.ext4 && command -v mkfs.vfat && command -v blkid") != 0) {
            return "mkfs.ext4, mkfs.vfat or blkid is missing (e2fsprogs, dosfstools, util-linux)";
        }
        const TemporaryFolder folder;
        // Declared after the folder, so it is destroyed first: the image is unmounted and deleted
        // before its folder goes.
        LoopImage image(folder / "probe.img", ImageFormat::ext4, 8);
        if (!image.ok()) {
            return "could not create a file-system image in " + folder.path();
        }
        if (!image.mountAt(folder / "mnt")) {
            return "mounting a loop image is not permitted here (needs root or CAP_SYS_ADMIN "
                   "and /dev/loop*)";
        }
        return std::nullopt;
    }();
    if (reason) {
        return reason;
    }
    if (format == ImageFormat::vfat && !kernelKnows("vfat")) {
        return std::string("this kernel cannot mount vfat (not in /proc/filesystems)");
    }
    // Without a kernel driver, exFAT needs all of these together: the formatter, the mount helper,
    // fuseblk support and a /dev/fuse that can be read and written.
    if (format == ImageFormat::exfat && !kernelKnows("exfat") &&
        (runCommand("command -v mkfs.exfat && command -v mount.exfat-fuse") != 0 ||
         !kernelKnows("fuseblk") || ::access("/dev/fuse", R_OK | W_OK) != 0)) {
        return std::string(
            "exFAT images need mkfs.exfat and a kernel driver or FUSE with mount.exfat-fuse "
            "(exfatprogs, exfat-fuse)");
    }
    return std::nullopt;
}

TmpfsMount::TmpfsMount(std::string folder, const std::string& size) : m_folder(std::move(folder)) {
    std::error_code ignored;
    std::filesystem::create_directories(m_folder, ignored);
    m_ok = ::mount("tmpfs", m_folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
}

TmpfsMount::~TmpfsMount() {
    // After a failed mount, unmounting here could take away something else mounted at the same
    // folder.
    if (m_ok) {
        unmountFolder(m_folder);
    }
}

}  // namespace harborline::testing
