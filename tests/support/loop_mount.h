// Real file systems for tests: a disk image made with mkfs.ext4, mkfs.vfat or mkfs.exfat, mounted
// with `mount -o loop` at folders the test chooses (exFAT through its FUSE driver where the kernel
// has none), and always unmounted when the object goes away
// (also when the test failed half-way). Mounting needs root or the like; `unavailableReason`
// says why it cannot be done here so that a test can skip with that message.
// One thread; each object owns its image file and its current mount.
#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace harborline::testing {

enum class ImageFormat { ext4, vfat, exfat };

// Names the format in test output.
inline void PrintTo(ImageFormat format, std::ostream* out) {
    static constexpr const char* kNames[] = {"ext4", "vfat", "exfat"};
    *out << kNames[static_cast<int>(format)];
}

class LoopImage {
  public:
    // Creates an image of `megabytes` at `imagePath` and formats it. Check `ok()`.
    LoopImage(std::string imagePath, ImageFormat format, int megabytes = 16);
    ~LoopImage();
    LoopImage(const LoopImage&) = delete;
    LoopImage& operator=(const LoopImage&) = delete;

    bool ok() const { return m_ok; }
    // Mounts the image at `folder` (created if missing), with mount's `-o` options `options`
    // besides "loop" (for instance "sync" for a drive that is slow to write); false when
    // mounting failed.
    bool mountAt(const std::string& folder, const std::string& options = "");
    // Unmounts it from where it is; true when it was mounted and is not any more.
    bool unmount();
    const std::string& mountPoint() const { return m_mountPoint; }
    // The file system's UUID as blkid prints it.
    std::string blkidUuid() const;

    // Why loop mounts of `format` cannot be made here, or nothing when they can (tries one ext4
    // mount once per process, and looks for the format in /proc/filesystems).
    static std::optional<std::string> unavailableReason(ImageFormat format = ImageFormat::ext4);

  private:
    std::string m_imagePath;
    std::string m_mountType;
    std::string m_mountPoint;
    bool m_ok = false;
};

// Mounts a tmpfs of at most `size` (mount's size= option) at `folder` for the object's life.
class TmpfsMount {
  public:
    explicit TmpfsMount(std::string folder, const std::string& size = "4m");
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    bool ok() const { return m_ok; }

  private:
    std::string m_folder;
    bool m_ok = false;
};

// Runs a shell command; its exit status, and its standard output in `output` when given.
int runCommand(const std::string& command, std::string* output = nullptr);

// Unmounts `folder`, retrying while it is busy and detaching it lazily as a last resort.
bool unmountFolder(const std::string& folder);

}  // namespace harborline::testing
