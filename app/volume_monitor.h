// `VolumeMonitor` tells the model when a volume is mounted or unmounted, and answers the two volume
// look-ups of the application: which mounted volume has a given identity (`findMountedVolume`) and
// what the identity of the volume holding a path is (`volumeIdentity`).
//
// Mounts are seen in the kernel's mount table (/proc/self/mountinfo): a thread of the monitor
// sleeps in poll() until the kernel flags the table as changed, reads it again and compares it
// with the last copy, line by line. A line is known by its mount id together with device, root,
// mount point, type and source, since the kernel hands a freed id to the next mount at once, while
// options are left out so that a remount read-only is not mistaken for a new volume. Only volumes
// a user would recognise are reported (drives and network shares, see
// platform::isUserVisibleVolume). Linux tells of an unmount only once it has happened, so the
// "will unmount" and "did unmount" calls of `onUnmount` come back to back.
//
// Ownership and threads: the model owns the monitor. Construct, set the handlers, `start` and
// destroy on the main thread; the handlers run on the main thread, through the `MainQueue`.
// `findMountedVolume` and `volumeIdentity` only read and may be called from any thread.
// Requires: the queue and the volume services outlive the monitor.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "app/main_queue.h"
#include "app/weak_guard.h"
#include "platform/volumes.h"

namespace harborline::app {

// The identity of the volume holding `path`; nothing when its values cannot be read or it has
// none. Only reads: any thread.
std::optional<std::string> identityOfVolume(platform::Volumes& volumes,
                                            const std::string& path);

class VolumeMonitor {
  public:
    using Handler = std::function<void(const std::string& volumePath)>;

    VolumeMonitor(MainQueue& queue, platform::Volumes& volumes);
    ~VolumeMonitor();
    VolumeMonitor(const VolumeMonitor&) = delete;
    VolumeMonitor& operator=(const VolumeMonitor&) = delete;

    // Called with the mount point of a volume that was mounted.
    Handler onMount = [](const std::string&) {};
    // Called with the mount point of a volume that is unmounted: twice, for "will unmount" and
    // then "did unmount".
    Handler onUnmount = [](const std::string&) {};

    // Starts watching the mount table; mounts and unmounts from now on are reported. Later calls
    // do nothing. When the table cannot be watched, nothing is ever reported and the error says
    // why.
    Result<void> start();

    // The mount point of the first mounted, user-visible volume whose identity is `identity`, in
    // the mount table's order; nothing when none has it.
    std::optional<std::string> findMountedVolume(const std::string& identity) const;
    // The identity of the volume holding `path`; nothing when its values cannot be read or it has
    // none (tmpfs, a share without an address).
    std::optional<std::string> volumeIdentity(const std::string& path) const;

  private:
    MainQueue& m_queue;
    platform::Volumes& m_volumes;
    int m_stopEvent = -1;
    int m_mountTable = -1;
    std::jthread m_thread;
    LifetimeGuard m_guard;  // last: handlers posted by the thread die with the monitor
};

}  // namespace harborline::app
