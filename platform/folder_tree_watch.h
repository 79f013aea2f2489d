// Change notifications for folder trees: a `FolderTreeWatch` tells that something changed somewhere
// below a set of folders, without saying what or where. `FolderWatching` makes one watch per set
// of folders; the application's folder watcher (app/folder_watcher.h) turns its signals into one
// call per burst of changes.
//
// On Linux (`makeLinuxFolderWatching`) a watch is one inotify instance with one watch per folder
// below the roots, and a thread of its own that first walks the trees, watching each folder before
// it lists it, and then reads the kernel's events. The walk of a large tree takes seconds on a cold
// cache: it happens on that thread, so `watchTrees` returns at once. A folder that appears is
// watched before it is listed, so nothing created inside it in between is missed. When the kernel's
// event queue overflows, every folder is walked again. When the kernel refuses more watches (its
// per-user limit, fs.inotify.max_user_watches), the watch says so once and keeps a digest of every
// entry's name, kind, size, times and inode, which `requestRescan` compares with the trees.
//
// Threads: `FolderWatching` may be used from any thread. A watch's `notify` runs on the watch's
// own thread; destroying the watch (from any thread but that one) stops the thread and joins it,
// and `notify` is never called after the destructor returned.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace harborline::platform {

enum class FolderTreeSignal {
    // Every folder below the roots that could be watched is watched: from now on, no change is
    // missed. Once per watch, before any other signal. Changes made earlier, while the trees were
    // walked, are reported only where the walk had already reached their folder.
    watching,
    // Something changed below the roots (also after an overflow or a rescan that found a change).
    changed,
    // The kernel's event queue overflowed: events were lost, every folder was walked again. A
    // `changed` follows.
    overflowed,
    // The kernel refused a watch because its limit is reached. Once per watch; from then on only
    // `requestRescan` finds the changes in the folders without a watch.
    watchLimitReached,
};

struct FolderTreeWatchOptions {
    // Folders below the roots never watched, nor looked into by a rescan, whatever path leads to
    // them (compared by device and inode): the backup folder, when a source holds it, whose every
    // write would otherwise read as a change of the source.
    std::vector<std::string> excluded;
    // Test hooks; the product leaves them empty.
    // A limit on the watches of one watch, below the kernel's, to reach it in a test.
    std::optional<std::size_t> watchLimit;
    // Runs on the watch's thread each time before it reads the kernel's event queue; a test can
    // block in it to make the queue overflow.
    std::function<void()> beforeRead;
};

class FolderTreeWatch {
  public:
    // Stops the thread (a walk under way included) and joins it; drops every kernel watch.
    virtual ~FolderTreeWatch() = default;

    // Asks the watch's thread to compare the trees with their last state and to signal `changed`
    // when they differ. Only meaningful after `watchLimitReached`. Any thread.
    virtual void requestRescan() = 0;
};

class FolderWatching {
  public:
    using Notify = std::function<void(FolderTreeSignal)>;

    virtual ~FolderWatching() = default;

    // Starts watching the folders `roots` and everything below them and returns at once; `notify`
    // hears the signals on the watch's thread. A root may be reached through a link; below the
    // roots, links are never followed. A folder that cannot be watched (gone, unreadable) is left
    // out without a signal. Fails when the system gives no means of watching at all.
    virtual Result<std::unique_ptr<FolderTreeWatch>> watchTrees(std::vector<std::string> roots,
                                                                FolderTreeWatchOptions options,
                                                                Notify notify) = 0;
};

// Folder watching through inotify.
std::unique_ptr<FolderWatching> makeLinuxFolderWatching();

}  // namespace harborline::platform
