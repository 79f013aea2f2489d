// The file services the engine and the application use, behind one interface so that tests can
// wrap the real file system and break chosen calls (see tests/support/faulty_file_system.h).
//
// Paths are absolute byte strings, used exactly as given: no Unicode normalisation, no case
// folding, and names that are not valid UTF-8 are fine. Every failing call returns an `Error`
// with a one-sentence description. Unless a method says otherwise, an implementation is safe to
// call from several threads at once; the objects it hands out (`Directory`, `ReadStream`) belong
// to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace harborline::platform {

enum class EntryType { directory, regularFile, symlink, other };

// The most a stoppable copy writes between two tests of its stop token: at the 10 to 30 MB/s of
// a slow USB stick or a drive mounted with `sync`, well under a second.
inline constexpr std::size_t kCopyPieceBytes = std::size_t{4} << 20;

// How `FileSystem::putInPlace` treats an entry already at the target.
enum class Placement {
    replace,       // replaced in one step (rename)
    keepExisting,  // never replaced: the call fails instead (moveItem)
};

// What `lstat` (or `fstatat` without following links) reports about one entry.
struct EntryStatus {
    EntryType type = EntryType::other;
    std::int64_t size = 0;                 // bytes; for a link, the length of its target text
    std::int64_t modifiedSeconds = 0;      // modification time: whole seconds since 1970 (UTC)
    std::int64_t modifiedNanoseconds = 0;  // and the nanoseconds within that second
    bool isDataless = false;               // content lives online only (never on Linux's own disks)
    std::uint32_t permissions = 0;         // mode bits 07777
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool operator==(const EntryStatus&) const = default;
};

// An open folder. Listing and examining go through the folder's descriptor, so a deep tree costs
// no full-path resolution per entry and has no PATH_MAX limit.
class Directory {
  public:
    virtual ~Directory() = default;

    // Names of the direct entries, hidden ones included, "." and ".." left out, in any order.
    virtual Result<std::vector<std::string>> list() = 0;
    // Examines the entry `name` inside this folder without following a final link.
    virtual Result<EntryStatus> status(const std::string& name) = 0;
    // Opens the folder `name` inside this folder. Fails (notDirectory) when `name` is a link,
    // even one to a folder: links are never followed.
    virtual Result<std::unique_ptr<Directory>> openChild(const std::string& name) = 0;
};

// Sequential reading of one file's content.
class ReadStream {
  public:
    virtual ~ReadStream() = default;
    // Reads up to `buffer.size()` bytes; 0 marks the end of the file.
    virtual Result<std::size_t> read(std::span<std::byte> buffer) = 0;
};

// An exclusive lock on one file (flock), held from `FileSystem::lockFile` until the object is
// destroyed, or until its process ends in any way: the system drops the lock then, so a crash
// never leaves it taken. The file itself stays; its few bytes are for the holder to keep notes
// in. One thread at a time.
class FileLock {
  public:
    virtual ~FileLock() = default;
    // The file's content.
    virtual Result<std::string> read() = 0;
    // Replaces the file's content in place (never by a rename, which would leave the lock on a
    // file nobody finds any more).
    virtual Result<void> write(std::string_view bytes) = 0;
};

// A copy written in full by `FileSystem::stageCopy` that has no name in its folder yet. One
// thread at a time; a copy destroyed without being placed is discarded.
class StagedCopy {
  public:
    virtual ~StagedCopy() = default;
    // Gives the copy the name `to` in its folder as `FileSystem::putInPlace` puts an item in
    // place, failing as it does (alreadyExists for a taken name with `Placement::keepExisting`),
    // and examines it there. After a failure the copy may be placed again or discarded.
    virtual Result<std::optional<EntryStatus>> place(const std::string& to,
                                                     Placement placement) = 0;
    // Removes what was written (best effort: the drive may be gone). Nothing after a `place`
    // that succeeded.
    virtual void discard() = 0;
};

// How fine-grained a file system keeps modification times, in nanoseconds.
inline constexpr std::int64_t kExactTimes = 1;
inline constexpr std::int64_t kWholeSecondTimes = 1'000'000'000;
inline constexpr std::int64_t kTwoSecondTimes = 2'000'000'000;

class FileSystem {
  public:
    virtual ~FileSystem() = default;

    // --- Reading the tree -------------------------------------------------------------------

    // Opens a folder for listing. A link to a folder is followed only at this root.
    virtual Result<std::unique_ptr<Directory>> openDirectory(const std::string& path) = 0;
    // The names in a folder, as `Directory::list`.
    virtual Result<std::vector<std::string>> listDirectory(const std::string& path) = 0;
    // Examines `path` without following a final link.
    virtual Result<EntryStatus> status(const std::string& path) = 0;
    // Whether an entry exists at `path`, following a final link (a dangling link reads as absent).
    virtual bool exists(const std::string& path) = 0;

    // --- Changing the tree ------------------------------------------------------------------

    // Creates the folder with every missing folder above it. An existing folder is success; an
    // existing file in the way fails (alreadyExists or notDirectory).
    virtual Result<void> createDirectory(const std::string& path) = 0;
    // Copies a regular file (content, modification time, mode bits and "user." extended
    // attributes as far as the target file system keeps them; holes of a sparse file stay holes
    // where it keeps holes) or a symbolic link (as a link, with its time). Fails with
    // alreadyExists when `to` exists, and with sourceChanged when the file's size, modification
    // time or change time moved while it was copied (its copy may mix two versions); a partly
    // written target is removed before the error is returned.
    Result<void> copyItem(const std::string& from, const std::string& to) {
        return copyItem(from, to, std::stop_token{});
    }
    // The same, stoppable: a file is copied in pieces of at most `kCopyPieceBytes`, and `stop` is
    // tested before each, so a stop ends even the copy of a film on a slow drive within one
    // piece. A stopped copy removes what it wrote and fails with `cancellationError()`; a stop
    // requested before the call copies nothing.
    virtual Result<void> copyItem(const std::string& from, const std::string& to,
                                  std::stop_token stop) = 0;
    // Told the bytes of content written so far, after each piece of a copy.
    using CopyProgress = std::function<void(std::int64_t bytesWritten)>;
    // The stoppable `copyItem`, telling `progress` (on the calling thread) how far the content of
    // a regular file has come after each piece, so a large file shows movement. The default
    // copies with `copyItem` and tells nothing.
    virtual Result<void> copyItemReporting(const std::string& from, const std::string& to,
                                           std::stop_token stop, const CopyProgress& progress) {
        (void)progress;
        return copyItem(from, to, std::move(stop));
    }
    // Moves a file, link or whole tree within one volume, keeping its times. Fails when `to`
    // exists (alreadyExists) and across volumes (crossDevice); never replaces anything.
    virtual Result<void> moveItem(const std::string& from, const std::string& to) = 0;
    // Removes a file, a link (not what it points to) or a whole tree, never following links.
    virtual Result<void> removeItem(const std::string& path) = 0;
    // Atomically replaces `to` with `from` on one volume (rename(2)); `Error::code` keeps errno.
    virtual Result<void> rename(const std::string& from, const std::string& to) = 0;
    // Puts the item `from` in place at `to` (with `Placement::replace` as `rename`, with
    // `Placement::keepExisting` as `moveItem`, failing as they do) and then examines it there as
    // `status(to)` does: what the drive holds under its final name. A placed item that could not
    // be examined gives nothing. The default makes exactly those calls; an implementation may
    // reach the folder once for both.
    virtual Result<std::optional<EntryStatus>> putInPlace(const std::string& from,
                                                          const std::string& to,
                                                          Placement placement);

    // Copies `from` as `copyItemReporting` does into an item that no listing shows until
    // `StagedCopy::place` gives it its name, in the folder of `temporary`: where the drive keeps
    // unnamed files (Linux's O_TMPFILE on ext4, XFS, Btrfs, tmpfs) a regular file is written as
    // one, which costs the folder no entry until it is placed and leaves nothing behind when the
    // run is killed; anything else is copied to `temporary` itself, which `place` renames. The
    // copy must be placed in that same folder. The default always takes `temporary`.
    virtual Result<std::unique_ptr<StagedCopy>> stageCopy(const std::string& from,
                                                          const std::string& temporary,
                                                          std::stop_token stop,
                                                          const CopyProgress& progress);

    // Gives the folder at `path` the mode bits `permissions` (07777) and the modification time
    // `modifiedSeconds` + `modifiedNanoseconds`, without following a link at `path`. Either part
    // may fail on a file system that cannot keep it (FAT keeps no mode bits); the time is still
    // tried when the mode is refused, and the first failure is returned. The default refuses
    // (unsupported), for implementations that cannot.
    virtual Result<void> setFolderAttributes(const std::string& path, std::uint32_t permissions,
                                             std::int64_t modifiedSeconds,
                                             std::int64_t modifiedNanoseconds) {
        (void)permissions;
        (void)modifiedSeconds;
        (void)modifiedNanoseconds;
        return fail(Error{ErrorKind::unsupported, 0, path,
                          "This file system cannot set a folder's mode and time."});
    }

    // --- Whole files ------------------------------------------------------------------------

    virtual Result<std::string> readFile(const std::string& path) = 0;

    // Takes the next piece of a file being written; fails with the write's error.
    using ContentWriter = std::function<Result<void>(std::string_view piece)>;
    // Makes a file's content by handing it to `write` a piece at a time, in order; a piece need
    // only live until `write` returns. Returns the first failure of `write`, or one of its own.
    using ContentProducer = std::function<Result<void>(const ContentWriter& write)>;

    // Replaces the file with `bytes` so that a reader sees the old or the new content, never a
    // part: a temporary file beside it, fsync, rename over the target, fsync of the folder.
    // A new file gets `permissions` (before the umask); the temporary file is removed on failure.
    Result<void> writeFileAtomically(const std::string& path, std::string_view bytes,
                                     std::uint32_t permissions = 0600) {
        return writeFileAtomically(path, std::span<const std::string_view>(&bytes, 1), permissions);
    }
    // The same, with the content given in pieces that follow each other: a large document made
    // in parts is written without first being put together in memory.
    Result<void> writeFileAtomically(const std::string& path,
                                     std::span<const std::string_view> pieces,
                                     std::uint32_t permissions = 0600) {
        return writeFileAtomically(
            path,
            ContentProducer([pieces](const ContentWriter& write) -> Result<void> {
                for (const std::string_view piece : pieces) {
                    if (auto written = write(piece); !written) {
                        return written;
                    }
                }
                return success();
            }),
            permissions);
    }
    // The same, with the content made while it is written: `produce` runs once, on the calling
    // thread, between the temporary file's creation and its fsync, so a large document is only
    // ever held a piece at a time. When `produce` fails, the temporary file is removed and the
    // old file stays as it was.
    virtual Result<void> writeFileAtomically(const std::string& path,
                                             const ContentProducer& produce,
                                             std::uint32_t permissions = 0600) = 0;
    virtual Result<std::unique_ptr<ReadStream>> openForReading(const std::string& path) = 0;
    // Runs `accessor` once on the calling thread after an online-only file has been made local.
    // Linux's own file systems have no such files, so the real implementation just calls it.
    virtual Result<void> coordinateReading(const std::string& path,
                                           const std::function<void()>& accessor) = 0;

    // --- Volumes ----------------------------------------------------------------------------

    // Bytes available to this user on the volume holding `path`; nothing when it cannot be read.
    virtual std::optional<std::int64_t> availableCapacity(const std::string& path) = 0;
    // Flushes the whole file system holding `path` to its device (syncfs).
    virtual Result<void> syncFileSystem(const std::string& path) = 0;

    // The coarsest step in which the file system holding the folder `path` keeps modification
    // times, in nanoseconds: `kTwoSecondTimes` on FAT and exFAT and on file systems in user space
    // (FUSE), which do not say what they keep; `kWholeSecondTimes` where the folder's own time
    // shows only whole seconds; `kExactTimes` otherwise. Reads only. The default answers
    // `kTwoSecondTimes`, the safe guess.
    virtual std::int64_t timeGranularity(const std::string& path) {
        (void)path;
        return kTwoSecondTimes;
    }

    // Whether the file system holding `path` answers every call from elsewhere: a network file
    // system (NFS, SMB, Ceph, AFS, 9P) or a file system in user space (FUSE: sshfs, gvfs), where
    // each call waits for a round trip to a server or a process. There many calls in flight at
    // once finish far sooner than the same calls one after the other. Reads only; false when
    // `path` cannot be examined. The default answers false.
    virtual bool isServedRemotely(const std::string& path) {
        (void)path;
        return false;
    }

    // --- Locks ------------------------------------------------------------------------------

    // Locks the file at `path` exclusively and at once: a lock someone else holds fails with
    // `busy`, without waiting. A missing file is created (mode 0600) with `createMissing`, and
    // fails (notFound) without. A file system that cannot lock fails with `unsupported`. The
    // default is that file system.
    virtual Result<std::unique_ptr<FileLock>> lockFile(const std::string& path,
                                                       bool createMissing) {
        (void)createMissing;
        return fail(Error{ErrorKind::unsupported, 0, path, "This file system cannot lock files."});
    }

    // --- Confinement ------------------------------------------------------------------------

    // A view of this file system that cannot be led out of the folder `root` by links, for
    // writing on a drive that others can write to as well. The folder `root` is opened once
    // (following links on the way to it) and held open for the view's lifetime, which keeps its
    // volume busy: drop the view when the work on that volume is done.
    //
    // In the view, a path at or below `root` is reached beneath root's descriptor without
    // following any link on the way, the final component included: a folder swapped for a link
    // makes the call fail instead of acting elsewhere. So `status` is `lstat`, `openDirectory`
    // does not follow a final link and `createDirectory` fails on a link in the way. `exists`
    // still follows a final link (it only answers yes or no). A path outside `root` (or one
    // leaving it through "..") is read as usual, but every change to it is refused
    // (permissionDenied, code 0), as is removing, replacing or moving `root` itself. Once the
    // path `root` no longer leads to the folder held open (its drive was unmounted, even lazily,
    // or the folder was moved), every change and `syncFileSystem` below it fail (notFound)
    // instead of writing where nobody can reach; only `removeItem` still acts in the folder held
    // open, since it writes nothing (a run clears away its own temporary files there before the
    // volume is let go). `availableCapacity`, `syncFileSystem` and
    // `coordinateReading` otherwise behave as usual.
    //
    // The default refuses (unsupported), for implementations that cannot confine.
    virtual Result<std::unique_ptr<FileSystem>> confinedTo(const std::string& root) {
        return fail(Error{ErrorKind::unsupported, 0, root,
                          "This file system cannot keep its changes inside a folder."});
    }
};

// How the Linux file system reaches paths beneath the root of a confined view: with openat2
// (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) where the kernel offers it, else by opening one
// component at a time with O_NOFOLLOW. Tests choose the walk to cover what older kernels get.
enum class BeneathResolution { automatic, componentWalk };

// The real file system of this machine.
std::unique_ptr<FileSystem> makeLinuxFileSystem();
std::unique_ptr<FileSystem> makeLinuxFileSystem(BeneathResolution resolution);

}  // namespace harborline::platform
