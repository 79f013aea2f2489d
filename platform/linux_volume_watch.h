// The thread behind `Volumes::watchVolumes` on Linux. It sleeps until the kernel flags its mount
// table (/proc/self/mountinfo) as changed, or inotify tells that a share folder appeared in or
// vanished from the gvfs folder, lists the volumes again and compares the list with the last one,
// key by key. gvfs serves its folder through FUSE, which tells inotify nothing of the shares its
// daemon mounts and unmounts, so while the folder is served that way (`gvfsServed`, asked at the
// start and whenever the mount table changes) it is also listed again every `relistInterval`;
// otherwise the thread sleeps until something happens. Listing the folder itself never reaches
// the shares, so a server that went silent cannot hang it.
//
// For linux_volumes.cpp only. Threads: see `Volumes::watchVolumes`.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/volumes.h"

namespace harborline::platform {

// A volume as the watch compares them: where it is, and a key that tells one mount from the next
// at the same place (the kernel hands a freed mount id to the next mount at once, so the key also
// holds the device, the mount's root, its type and its source).
struct KeyedVolume {
    std::string key;
    std::string root;
};

// The volumes in `mountedVolumes` order; nothing when the mount table cannot be read, which is no
// reason to think every volume went away.
using VolumeLister = std::function<std::optional<std::vector<KeyedVolume>>()>;

// Whether the gvfs folder is now served by gvfs's FUSE daemon.
using GvfsServed = std::function<bool()>;

inline constexpr std::chrono::milliseconds kGvfsRelistInterval{2000};

Result<std::unique_ptr<VolumeWatch>> startLinuxVolumeWatch(
    VolumeLister list, std::optional<std::string> gvfsFolder, GvfsServed gvfsServed,
    Volumes::ChangeHandler changed,
    std::chrono::milliseconds relistInterval = kGvfsRelistInterval);

}  // namespace harborline::platform
