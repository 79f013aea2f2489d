// A loop-mounted drive image with the backup folder "Backups" on it, for the tests that run the
// engine on real file systems. Skips with the reason where mounting is refused:
//
//     SKIP_UNLESS_MOUNTABLE(ImageFormat::ext4);
//     MountedDrive drive(folder / "drive.img", folder / "drive", ImageFormat::ext4, 16);
//     ASSERT_TRUE(drive.ok);
//
// One thread; the drive is unmounted when the object goes away.
#pragma once

#include <string>

#include "tests/support/loop_mount.h"
#include "tests/support/temporary_folder.h"

#define SKIP_UNLESS_MOUNTABLE(format)                                                          \
    do {                                                                                       \
        if (const auto reason = ::harborline::testing::LoopImage::unavailableReason(format)) { \
            GTEST_SKIP() << "Skipped: " << *reason;                                            \
        }                                                                                      \
    } while (false)

namespace harborline::testing {

struct MountedDrive {
    // An image of `megabytes` at `imageAt`, mounted at `mountAt` with mount's `-o`
    // `options` besides "loop"; `ok` says whether the image, the mount and "Backups" were made.
    MountedDrive(const std::string& imageAt, std::string mountAt, ImageFormat format, int megabytes,
                 const std::string& options = "");
    // The image "drive.img" in `folder`, mounted at "drive" in it.
    MountedDrive(const TemporaryFolder& folder, ImageFormat format, int megabytes,
                 const std::string& options = "")
        : MountedDrive(folder / "drive.img", folder / "drive", format, megabytes, options) {}

    std::string backupFolder() const { return mountPoint + "/Backups"; }

    // Mounts the image again after it was detached behind the test's back; waits for the old
    // loop device to let go of the image first.
    bool remount();

    std::string imagePath;
    LoopImage image;
    std::string mountPoint;
    bool ok = false;
};

}  // namespace harborline::testing
