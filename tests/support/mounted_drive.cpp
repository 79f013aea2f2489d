/*
 * Builds a loop image, mounts it and adds the backup folder, stopping at the first step that
 * fails; a later remount reuses the same image path and mount point.
 */
#include "tests/support/mounted_drive.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace harborline::testing {

MountedDrive::MountedDrive(const std::string& imageAt, std::string mountAt, ImageFormat format,
                           int megabytes, const std::string& options)
    : imagePath(imageAt), image(imageAt, format, megabytes), mountPoint(std::move(mountAt)) {
    ok = image.ok() && image.mountAt(mountPoint, options) &&
         ::mkdir(backupFolder().c_str(), 0755) == 0;
}

bool MountedDrive::remount() {
    image.unmount();
    std::string attached;
    // Sleeps at most 200 × 25 ms = 5 s in all, then tries the mount anyway.
    for (int i = 0; i < 200; ++i) {
        runCommand("losetup -j '" + imagePath + "'", &attached);
        if (attached.empty()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return image.mountAt(mountPoint);
}

}  // namespace harborline::testing
