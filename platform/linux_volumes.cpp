// The Linux volume services: the mount table says which mount holds a path, the block device
// behind it gives the UUID (udev's /dev/disk/by-uuid, else the file system's own ioctl, else
// btrfs's sysfs folder, else probing the device with libblkid) and sysfs says whether the disk is
// inside the machine. The network shares of gvfs are the sub-folders of its folder, each a volume
// of its own known by the address in its name.
#include <blkid/blkid.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/types.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <ranges>
#include <utility>

#include "platform/linux_volume_watch.h"
#include "platform/mount_table.h"
#include "platform/volumes.h"

// Debian 12's kernel headers predate the generic file-system UUID ioctl (Linux 6.5).
#ifndef FS_IOC_GETFSUUID
struct fsuuid2 {
    __u8 len;
    __u8 uuid[16];
};
#define FS_IOC_GETFSUUID _IOR(0x15, 0, struct fsuuid2)
#endif

namespace harborline::platform {
namespace {

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

  private:
    int m_fd;
};

bool holds(const std::string& root, const std::string& path) {
    if (root == "/") return true;
    return path == root || (path.starts_with(root) && path[root.size()] == '/');
}

std::string deviceNumberText(dev_t device) {
    return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

std::optional<std::string> firstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line)) {
        return std::nullopt;
    }
    return line;
}

std::optional<std::string> canonicalPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

std::vector<std::string> folderNames(const std::string& path) {
    std::vector<std::string> names;
    const auto closeFolder = [](DIR* folder) { ::closedir(folder); };
    std::unique_ptr<DIR, decltype(closeFolder)> folder(::opendir(path.c_str()), closeFolder);
    if (!folder) return names;
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    return names;
}

// udev escapes unusual bytes of a label or UUID as "\xHH" in link names.
std::string udevUnescaped(const std::string& name) {
    std::string result;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name.compare(i, 2, "\\x") == 0 && i + 3 < name.size()) {
            const std::string hex = name.substr(i + 2, 2);
            char* end = nullptr;
            const long value = std::strtol(hex.c_str(), &end, 16);
            if (end == hex.c_str() + 2) {
                result.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        result.push_back(name[i]);
    }
    return result;
}

std::optional<std::string> uuidFromUdev(dev_t device) {
    const std::string folder = "/dev/disk/by-uuid";
    for (const std::string& name : folderNames(folder)) {
        struct stat status {};
        if (::stat((folder + "/" + name).c_str(), &status) == 0 && S_ISBLK(status.st_mode) &&
            status.st_rdev == device) {
            return udevUnescaped(name);
        }
    }
    return std::nullopt;
}

std::string uuidText(const unsigned char* bytes) {
    std::array<char, 37> buffer{};
    std::snprintf(buffer.data(), buffer.size(),
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return std::string(buffer.data());
}

// Asked only of file systems whose UUID lives in the superblock: tmpfs and overlay answer too,
// but with a number made up afresh at every mount.
std::optional<std::string> uuidFromIoctl(const std::string& path, const std::string& fsType) {
    if (fsType != "ext2" && fsType != "ext3" && fsType != "ext4" && fsType != "xfs") {
        return std::nullopt;
    }
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) return std::nullopt;
    fsuuid2 value{};
    value.len = sizeof(value.uuid);
    if (::ioctl(fd.get(), FS_IOC_GETFSUUID, &value) != 0 || value.len != sizeof(value.uuid)) {
        return std::nullopt;
    }
    return uuidText(value.uuid);
}

std::optional<std::string> uuidFromBtrfs(dev_t device) {
    const std::string root = "/sys/fs/btrfs";
    const std::string wanted = deviceNumberText(device);
    for (const std::string& uuid : folderNames(root)) {
        const std::string devices = root + "/" + uuid + "/devices";
        for (const std::string& name : folderNames(devices)) {
            if (firstLine(devices + "/" + name + "/dev") == wanted) return uuid;
        }
    }
    return std::nullopt;
}

// The device node of a block device: udev's name from sysfs, else the mount's source.
std::optional<std::string> deviceNode(dev_t device, const std::string& source) {
    const std::string uevent = "/sys/dev/block/" + deviceNumberText(device) + "/uevent";
    std::ifstream file(uevent);
    std::string line;
    while (std::getline(file, line)) {
        if (line.starts_with("DEVNAME=")) {
            const std::string node = "/dev/" + line.substr(8);
            struct stat status {};
            if (::stat(node.c_str(), &status) == 0 && S_ISBLK(status.st_mode) &&
                status.st_rdev == device) {
                return node;
            }
        }
    }
    struct stat status {};
    if (::stat(source.c_str(), &status) == 0 && S_ISBLK(status.st_mode) &&
        status.st_rdev == device) {
        return source;
    }
    return std::nullopt;
}

std::optional<std::string> uuidFromBlkid(dev_t device, const std::string& source) {
    const auto node = deviceNode(device, source);
    if (!node) return std::nullopt;
    std::unique_ptr<blkid_struct_probe, decltype(&blkid_free_probe)> probe(
        blkid_new_probe_from_filename(node->c_str()), &blkid_free_probe);
    if (!probe) return std::nullopt;
    blkid_probe_enable_superblocks(probe.get(), 1);
    blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_UUID);
    if (blkid_do_safeprobe(probe.get()) != 0) return std::nullopt;
    const char* value = nullptr;
    std::size_t length = 0;
    if (blkid_probe_lookup_value(probe.get(), "UUID", &value, &length) != 0 || value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);  // NUL-terminated; `length` counts the terminator
}

// A source that answers with the nil UUID knows no better than one that does not answer: the
// next is asked, and a volume whose every answer is nil has no UUID.
std::optional<std::string> volumeUuid(dev_t device, const std::string& path,
                                      const MountEntry& mount) {
    const auto real = [](std::optional<std::string> uuid) {
        return uuid && !uuid->empty() && !isNilVolumeUuid(*uuid) ? uuid : std::nullopt;
    };
    if (auto uuid = real(uuidFromUdev(device))) return uuid;
    if (auto uuid = real(uuidFromIoctl(path, mount.fsType))) return uuid;
    if (mount.fsType == "btrfs") {
        if (auto uuid = real(uuidFromBtrfs(device))) return uuid;
    }
    return real(uuidFromBlkid(device, mount.source));
}

// Whether the disk behind a block device is built into the machine. Disk images (loop devices),
// USB, FireWire and memory cards, and anything the kernel marks removable, are not; a
// device-mapper or RAID device is internal only when every device below it is.
std::optional<bool> isInternalDevice(dev_t device, int depth = 0) {
    if (depth > 8) return std::nullopt;
    auto sysPath = canonicalPath("/sys/dev/block/" + deviceNumberText(device));
    if (!sysPath) return std::nullopt;
    if (::access((*sysPath + "/partition").c_str(), F_OK) == 0) {
        sysPath = sysPath->substr(0, sysPath->rfind('/'));  // the whole disk
    }
    const std::string name = sysPath->substr(sysPath->rfind('/') + 1);
    if (name.starts_with("loop")) return false;
    const std::vector<std::string> slaves = folderNames(*sysPath + "/slaves");
    if (!slaves.empty()) {
        for (const std::string& slave : slaves) {
            const auto number = firstLine(*sysPath + "/slaves/" + slave + "/dev");
            unsigned majorNumber = 0;
            unsigned minorNumber = 0;
            if (!number || std::sscanf(number->c_str(), "%u:%u", &majorNumber, &minorNumber) != 2) {
                return std::nullopt;
            }
            const auto internal = isInternalDevice(makedev(majorNumber, minorNumber), depth + 1);
            if (internal != true) return internal;
        }
        return true;
    }
    if (firstLine(*sysPath + "/removable") == "1") return false;
    static constexpr std::array<std::string_view, 5> kExternalBuses = {
        "/usb", "/firewire", "/ieee1394", "/mmc_host/", "/memstick"};
    for (const std::string_view bus : kExternalBuses) {
        if (sysPath->find(bus) != std::string::npos) return false;
    }
    return true;  // pci, ata, nvme, virtio, and virtual devices such as zram
}

// The share folders of gvfs's folder `folder`, as volume roots.
std::vector<std::string> gvfsShares(const std::string& folder) {
    std::vector<std::string> roots;
    for (const std::string& share : folderNames(folder)) {
        if (gvfsShareURL(share)) roots.push_back(folder + "/" + share);
    }
    return roots;
}

// The values of the gvfs share that holds `resolved`, a path below gvfs's folder `folder`.
std::optional<VolumeInfo> gvfsShareInfo(const std::string& folder, const std::string& resolved) {
    if (!resolved.starts_with(folder + "/")) {
        return std::nullopt;
    }
    const std::string below = resolved.substr(folder.size() + 1);
    const std::string share = below.substr(0, below.find('/'));
    const auto url = gvfsShareURL(share);
    if (!url) {
        return std::nullopt;
    }
    VolumeInfo info;
    info.volumeRoot = folder + "/" + share;
    info.remountURL = url;
    info.isInternal = false;
    if (struct statvfs space {}; ::statvfs(resolved.c_str(), &space) == 0) {
        info.availableCapacity = static_cast<std::int64_t>(space.f_bavail * space.f_frsize);
    }
    return info;
}

class LinuxVolumes final : public Volumes {
  public:
    explicit LinuxVolumes(LinuxVolumesOptions options) : m_options(std::move(options)) {}

    Result<VolumeInfo> volumeInfo(const std::string& path) override {
        const auto resolved = canonicalPath(path);
        if (!resolved) {
            return fail(errorFromErrno(errno, "Could not read the volume of", path));
        }
        struct stat status {};
        if (::stat(resolved->c_str(), &status) != 0) {
            return fail(errorFromErrno(errno, "Could not read the volume of", path));
        }
        if (const auto gvfs = gvfsFolder()) {
            if (auto share = gvfsShareInfo(*gvfs, *resolved)) return *share;
        }
        auto table = readMountTable();
        if (!table) return fail(table.error());
        // The mount with the longest mount point above the path, of the path's own device; a
        // later line wins, as a later mount hides an earlier one.
        const MountEntry* mount = nullptr;
        for (const MountEntry& entry : *table) {
            if (entry.device == status.st_dev && holds(entry.target, *resolved) &&
                (mount == nullptr || entry.target.size() >= mount->target.size())) {
                mount = &entry;
            }
        }
        if (mount == nullptr) {
            return fail(errorFromErrno(ENOENT, "Could not find the volume of", path));
        }

        VolumeInfo info;
        info.volumeRoot = mount->target;
        struct statvfs space {};
        if (::statvfs(resolved->c_str(), &space) == 0) {
            info.availableCapacity = static_cast<std::int64_t>(space.f_bavail * space.f_frsize);
        }
        if (isGvfsMount(*mount)) {
            // The daemon's one mount holds every share, each as a folder of its own.
            info.isInternal = false;
            if (*resolved != mount->target) {
                const std::string below = resolved->substr(mount->target.size() + 1);
                const std::string share = below.substr(0, below.find('/'));
                info.volumeRoot = mount->target + "/" + share;
                info.remountURL = gvfsShareURL(share);
            }
            return info;
        }
        if (isNetworkShare(*mount)) {
            info.isInternal = false;
            info.remountURL = remountURL(*mount);
            return info;
        }
        // btrfs and FUSE block file systems show an anonymous device number; their source names
        // the real one.
        std::optional<dev_t> device;
        if (major(mount->device) != 0) {
            device = mount->device;
        } else if (struct stat source{};
                   ::stat(mount->source.c_str(), &source) == 0 && S_ISBLK(source.st_mode)) {
            device = source.st_rdev;
        }
        if (!device) {
            // tmpfs, overlay and the like: in this machine's memory or on its own disks, and
            // without an identity that survives a remount.
            info.isInternal = true;
            return info;
        }
        info.uuid = volumeUuid(*device, *resolved, *mount);
        info.isInternal = isInternalDevice(*device);
        return info;
    }

    std::vector<std::string> mountedVolumes() override {
        std::vector<std::string> roots;
        auto table = readMountTable();
        if (!table) return roots;
        const auto gvfs = gvfsFolder();
        for (std::size_t i = 0; i < table->size(); ++i) {
            const MountEntry& entry = (*table)[i];
            bool hidden = false;  // by a later mount on the same point
            for (std::size_t j = i + 1; j < table->size() && !hidden; ++j) {
                hidden = (*table)[j].target == entry.target;
            }
            if (hidden) continue;
            if (isGvfsMount(entry)) {
                if (entry.target != gvfs) {
                    std::ranges::move(gvfsShares(entry.target), std::back_inserter(roots));
                }
            } else if (isUserVisibleVolume(entry)) {
                roots.push_back(entry.target);
            }
        }
        if (gvfs) {
            std::ranges::move(gvfsShares(*gvfs), std::back_inserter(roots));
        }
        return roots;
    }

    Result<std::unique_ptr<VolumeWatch>> watchVolumes(ChangeHandler changed) override {
        return startLinuxVolumeWatch([this] { return keyedVolumes(); }, m_options.gvfsFolder,
                                     [this] { return gvfsFolderServed(); }, std::move(changed));
    }

  private:
    // The gvfs folder as the mount table spells it (links resolved), when there is one.
    std::optional<std::string> gvfsFolder() const {
        if (!m_options.gvfsFolder) return std::nullopt;
        return canonicalPath(*m_options.gvfsFolder);
    }

    // Whether gvfs's daemon serves its folder now: the last mount on the folder is its own.
    bool gvfsFolderServed() const {
        const auto gvfs = gvfsFolder();
        const auto table = readMountTable();
        if (!gvfs || !table) return false;
        for (auto entry = table->rbegin(); entry != table->rend(); ++entry) {
            if (entry->target == *gvfs) return isGvfsMount(*entry);
        }
        return false;
    }

    // What the volume watch compares: the user-visible mounts of the table under keys that tell
    // one mount from the next at the same place, and the gvfs shares under their folders.
    std::optional<std::vector<KeyedVolume>> keyedVolumes() const {
        const auto table = readMountTable();
        if (!table) {
            return std::nullopt;
        }
        std::vector<KeyedVolume> volumes;
        const auto addShares = [&](const std::string& folder) {
            for (std::string& root : gvfsShares(folder)) {
                volumes.push_back({"gvfs\0" + root, std::move(root)});
            }
        };
        const auto gvfs = gvfsFolder();
        for (const MountEntry& entry : *table) {
            if (isGvfsMount(entry) && entry.target != gvfs) {
                addShares(entry.target);
            } else if (isUserVisibleVolume(entry)) {
                std::string key = std::to_string(entry.id) + '\0' + std::to_string(entry.device) +
                                  '\0' + entry.root + '\0' + entry.target + '\0' + entry.fsType +
                                  '\0' + entry.source;
                volumes.push_back({std::move(key), entry.target});
            }
        }
        if (gvfs) {
            addShares(*gvfs);
        }
        return volumes;
    }

    const LinuxVolumesOptions m_options;
};

}  // namespace

bool isNilVolumeUuid(std::string_view uuid) {
    bool anyDigit = false;
    for (const char c : uuid) {
        if (c == '0') {
            anyDigit = true;
        } else if (c != '-') {
            return false;
        }
    }
    return anyDigit;
}

std::unique_ptr<Volumes> makeLinuxVolumes(LinuxVolumesOptions options) {
    return std::make_unique<LinuxVolumes>(std::move(options));
}

}  // namespace harborline::platform
