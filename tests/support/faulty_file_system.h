// A file system for tests that wraps a real one and breaks chosen calls: a chosen operation fails
// on a chosen path (exactly, or anywhere below a folder) or on its Nth call, with a chosen errno;
// chosen files read as online-only; the free space is whatever the test says; a hook runs right
// before a chosen call (to change the tree between a scan and an action); calls are counted.
//
// Every setter and every call may be used from any thread at once (the scanner lists folders from
// several threads). The folders and streams it hands out are wrapped too, so faults on
// `directoryList`, `directoryStatus`, `directoryOpenChild` and `streamRead` reach them; a wrapped
// folder knows its path (the parent's path joined with the child's name).
//
// `confinedTo` returns a FaultyFileSystem around the real confined view that shares this one's
// configuration and counters: faults set here apply to the view as well.
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/file_system_wrapper.h"

namespace harborline::testing {

// Every call the fault-injecting file system can break, count or hook.
enum class Operation {
    openDirectory,
    listDirectory,
    status,
    exists,
    createDirectory,
    copyItem,
    moveItem,
    removeItem,
    rename,
    readFile,
    writeFileAtomically,
    openForReading,
    coordinateReading,
    availableCapacity,
    syncFileSystem,
    confinedTo,
    directoryList,       // Directory::list, on the folder's path
    directoryStatus,     // Directory::status, on the folder's path joined with the name
    directoryOpenChild,  // Directory::openChild, on the child's path
    streamRead,          // ReadStream::read, on the path the stream was opened with
};
inline constexpr std::size_t kOperationCount = static_cast<std::size_t>(Operation::streamRead) + 1;

// Which paths a fault or hook applies to. For calls with two paths (copyItem, moveItem, rename)
// either path may match.
struct PathMatch {
    enum class Kind { any, exactly, below };
    Kind kind = Kind::any;
    std::string path;

    static PathMatch any() { return {}; }
    static PathMatch exactly(std::string path) { return {Kind::exactly, std::move(path)}; }
    // `folder` itself and everything below it.
    static PathMatch below(std::string folder) { return {Kind::below, std::move(folder)}; }

    bool matches(const std::string& candidate) const;
};

class FaultyFileSystem : public FileSystemWrapper {
  public:
    // Wraps `target`, which must outlive this object and everything it hands out.
    explicit FaultyFileSystem(platform::FileSystem& target);

    // --- Faults: a failing call returns errorFromErrno(code, ...) for the path it matched.
    // Calls that cannot fail read a fault as "no": `exists` answers false, `availableCapacity`
    // answers nothing.

    // Every matching call of `operation` fails.
    void failOn(Operation operation, PathMatch match, int code = EIO);
    // Only the `n`th matching call of `operation` (1 for the first) counted from now fails.
    void failOnCall(Operation operation, int n, int code = EIO, PathMatch match = PathMatch::any());
    void clearFaults();

    // --- Online-only files: `status` and `Directory::status` report `isDataless` for `path`.
    // `coordinateReading` of it runs the accessor (the content is already local underneath), or,
    // when `coordinationError` is set, fails with it without running the accessor.
    void setOnlineOnly(const std::string& path, std::optional<int> coordinationError = {});

    // --- Free space: what `availableCapacity` answers for every path from now on (nothing for
    // "not reported"); `useRealCapacity` goes back to asking the wrapped file system.
    void setAvailableCapacity(std::optional<std::int64_t> bytes);
    void useRealCapacity();

    // --- Time precision: what `timeGranularity` answers for every path from now on (a FAT-like
    // drive on any disk); nothing goes back to asking the wrapped file system.
    void setTimeGranularity(std::optional<std::int64_t> nanoseconds);
    // --- Remote service: what `isServedRemotely` answers for every path from now on (a network
    // share on any disk); nothing goes back to asking the wrapped file system.
    void setServedRemotely(std::optional<bool> remote);

    // --- Hooks: `hook` runs right before a matching call of `operation`, on the calling thread
    // and outside every lock, so it may use this file system. With `once`, only before the first
    // such call. Hooks run before faults are looked at.
    void runBefore(Operation operation, PathMatch match, std::function<void()> hook,
                   bool once = true);

    // --- Counting: calls of `operation` since construction (or the last reset), faulty or not,
    // this object and its confined views together.
    int callCount(Operation operation) const;
    void resetCounts();

    Result<std::unique_ptr<platform::Directory>> openDirectory(const std::string& path) override;
    Result<std::vector<std::string>> listDirectory(const std::string& path) override;
    Result<platform::EntryStatus> status(const std::string& path) override;
    bool exists(const std::string& path) override;
    Result<void> createDirectory(const std::string& path) override;
    using platform::FileSystem::copyItem;
    Result<void> copyItem(const std::string& from, const std::string& to,
                          std::stop_token stop) override;
    // Faults and hooks of `copyItem` apply here too.
    Result<void> copyItemReporting(const std::string& from, const std::string& to,
                                   std::stop_token stop, const CopyProgress& progress) override;
    Result<void> moveItem(const std::string& from, const std::string& to) override;
    Result<void> removeItem(const std::string& path) override;
    Result<void> rename(const std::string& from, const std::string& to) override;
    Result<std::string> readFile(const std::string& path) override;
    using platform::FileSystem::writeFileAtomically;
    Result<void> writeFileAtomically(const std::string& path, const ContentProducer& produce,
                                     std::uint32_t permissions = 0600) override;
    Result<std::unique_ptr<platform::ReadStream>> openForReading(const std::string& path) override;
    Result<void> coordinateReading(const std::string& path,
                                   const std::function<void()>& accessor) override;
    std::optional<std::int64_t> availableCapacity(const std::string& path) override;
    Result<void> syncFileSystem(const std::string& path) override;
    std::int64_t timeGranularity(const std::string& path) override;
    bool isServedRemotely(const std::string& path) override;
    Result<std::unique_ptr<platform::FileSystem>> confinedTo(const std::string& root) override;

    // The configuration shared by a file system, its confined views and what they hand out.
    class State;

  private:
    FaultyFileSystem(std::unique_ptr<platform::FileSystem> owned, std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

}  // namespace harborline::testing
