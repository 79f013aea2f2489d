/*
 * Puts a check in front of file system calls: each call that has an Operation first goes through
 * State::enter, returns early if that yields an error, and otherwise goes on to the
 * FileSystemWrapper method of the same name. State holds the faults, hooks, counters and chosen
 * answers, and the setters only write into it. Folders, streams and confined views are handed out
 * inside wrappers that hold the same shared_ptr to it, so a fault added later still reaches
 * objects opened earlier. The time granularity and remote answers bypass enter, so they are not
 * counted, hooked or made to fail.
 */
#include "tests/support/faulty_file_system.h"

#include <array>
#include <map>
#include <utility>

namespace harborline::testing {

using platform::Directory;
using platform::EntryStatus;
using platform::FileSystem;
using platform::ReadStream;

namespace {

// Faults and online-only entries are compared as plain strings, so the joined path must not gain a
// double slash: "/" and "a" give "/a", "/t" and "a" give "/t/a". An empty folder gives just the
// name.
std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') {
        return folder + name;
    }
    return folder + "/" + name;
}

// The start of the sentence an injected failure reports, worded like the real ones.
std::string_view actionOf(Operation operation) {
    switch (operation) {
        case Operation::openDirectory:
        case Operation::directoryOpenChild:
            return "Could not open the folder";
        case Operation::listDirectory:
        case Operation::directoryList:
            return "Could not list the folder";
        case Operation::status:
        case Operation::exists:
        case Operation::directoryStatus:
            return "Could not examine";
        case Operation::createDirectory:
            return "Could not create the folder";
        case Operation::copyItem:
            return "Could not copy";
        case Operation::moveItem:
            return "Could not move";
        case Operation::removeItem:
            return "Could not remove";
        case Operation::rename:
            return "Could not rename";
        case Operation::readFile:
        case Operation::streamRead:
            return "Could not read";
        case Operation::writeFileAtomically:
            return "Could not write";
        case Operation::openForReading:
            return "Could not open";
        case Operation::coordinateReading:
            return "Could not download";
        case Operation::availableCapacity:
            return "Could not read the free space of";
        case Operation::syncFileSystem:
            return "Could not flush the drive holding";
        case Operation::confinedTo:
            return "Could not open the folder";
    }
    // Reached only for a value outside the enumerators, since the switch handles each of them.
    return "Could not use";
}

}  // namespace

// Compares text only: nothing resolves "..", symbolic links or letter case, so a test must spell a
// path the way the calling code will.
bool PathMatch::matches(const std::string& candidate) const {
    switch (kind) {
        case Kind::any:
            return true;
        case Kind::exactly:
            return candidate == path;
        case Kind::below: {
            std::string folder = path;
            // Trailing slashes are dropped so that "/t/" and "/t" mean the same folder. The size
            // check keeps "/" from shrinking to an empty string.
            while (folder.size() > 1 && folder.back() == '/') {
                folder.pop_back();
            }
            if (candidate == folder) {
                return true;
            }
            // The added slash makes "/t" cover "/t/a" but not "/tmp". For "/" it is left out,
            // because no ordinary path starts with "//".
            const std::string prefix = folder == "/" ? folder : folder + "/";
            return candidate.compare(0, prefix.size(), prefix) == 0;
        }
    }
    return false;
}

// The mutex is not recursive, so each method locks it for itself and none may call another locking
// method while holding it. It is defined here because the header needs only the forward
// declaration for its shared_ptr.
class FaultyFileSystem::State {
  public:
    // Counts one call, runs its hooks, then answers the error it must fail with, if any. Hooks
    // run outside the lock so that they may use the file system themselves.
    std::optional<Error> enter(Operation operation, const std::string& path,
                               const std::string& secondPath = {}) {
        auto matches = [&](const PathMatch& match) {
            return match.matches(path) || (!secondPath.empty() && match.matches(secondPath));
        };
        // Picks the path named in the error. For a rename from "/a" to "/b" with a fault on
        // exactly "/b", the message names "/b"; if both paths match, the first is named.
        auto matchedPath = [&](const PathMatch& match) {
            return match.matches(path) ? path : secondPath;
        };
        // Holds copies, because once the lock is released another thread or a hook may add to or
        // erase from m_hooks.
        std::vector<std::function<void()>> hooks;
        {
            std::lock_guard lock(m_mutex);
            // Counted before hooks and faults, so a failing call counts too and a hook that reads
            // the count already sees the call it runs in.
            ++m_counts[static_cast<std::size_t>(operation)];
            for (auto it = m_hooks.begin(); it != m_hooks.end();) {
                if (it->operation == operation && matches(it->match)) {
                    hooks.push_back(it->hook);
                    // A one-time hook is erased before it runs. It can therefore make the same
                    // call itself without starting again, and two threads cannot both pick it up.
                    // A hook that stays registered has no such protection and must not make a call
                    // that matches it.
                    if (it->once) {
                        it = m_hooks.erase(it);
                        continue;
                    }
                }
                ++it;
            }
        }
        // Hooks run in the order they were added, and the real operation starts only after the
        // last one returns.
        for (const auto& hook : hooks) {
            hook();
        }
        // Faults are read under a second lock taken after the hooks, so a fault that a hook adds
        // or clears already takes effect for this very call.
        std::lock_guard lock(m_mutex);
        std::optional<Error> error;
        for (auto& fault : m_faults) {
            if (fault.operation != operation || !matches(fault.match)) {
                continue;
            }
            // With n = 0 the counter is never touched. With n = 3, seen becomes 1, 2, then 3, and
            // only that third matching call fires; a fourth makes it 4, which no longer equals n.
            const bool fires = fault.n == 0 || ++fault.seen == fault.n;
            // The first firing fault supplies the error, but the loop goes on so that the Nth-call
            // faults after it still count this call.
            if (fires && !error) {
                error = errorFromErrno(fault.code, actionOf(operation), matchedPath(fault.match));
            }
        }
        return error;
    }

    void addFault(Operation operation, PathMatch match, int code, int n) {
        std::lock_guard lock(m_mutex);
        m_faults.push_back(Fault{operation, std::move(match), code, n, 0});
    }
    // Removes faults only. Hooks, counters, online-only paths and chosen answers stay as they are.
    void clearFaults() {
        std::lock_guard lock(m_mutex);
        m_faults.clear();
    }
    void addHook(Operation operation, PathMatch match, std::function<void()> hook, bool once) {
        std::lock_guard lock(m_mutex);
        m_hooks.push_back(Hook{operation, std::move(match), std::move(hook), once});
    }
    void setOnlineOnly(const std::string& path, std::optional<int> coordinationError) {
        std::lock_guard lock(m_mutex);
        // A second call for the same path replaces its earlier coordination error, including with
        // none.
        m_onlineOnly[path] = coordinationError;
    }
    // Whether `path` is online-only, and if so the error its coordinated read fails with.
    std::optional<std::optional<int>> onlineOnly(const std::string& path) const {
        std::lock_guard lock(m_mutex);
        if (auto it = m_onlineOnly.find(path); it != m_onlineOnly.end()) {
            // The outer optional says whether the path is listed, the inner one which error it
            // has. A listed path without an error thus comes back as an engaged optional holding
            // an empty one, which still tests as true.
            return it->second;
        }
        return std::nullopt;
    }
    void setCapacity(std::optional<std::optional<std::int64_t>> capacity) {
        std::lock_guard lock(m_mutex);
        m_capacity = capacity;
    }
    void setGranularity(std::optional<std::int64_t> granularity) {
        std::lock_guard lock(m_mutex);
        m_granularity = granularity;
    }
    void setRemote(std::optional<bool> remote) {
        std::lock_guard lock(m_mutex);
        m_remote = remote;
    }
    std::optional<bool> remote() const {
        std::lock_guard lock(m_mutex);
        return m_remote;
    }
    std::optional<std::int64_t> granularity() const {
        std::lock_guard lock(m_mutex);
        return m_granularity;
    }
    std::optional<std::optional<std::int64_t>> capacity() const {
        std::lock_guard lock(m_mutex);
        return m_capacity;
    }
    int count(Operation operation) const {
        std::lock_guard lock(m_mutex);
        return m_counts[static_cast<std::size_t>(operation)];
    }
    void resetCounts() {
        std::lock_guard lock(m_mutex);
        m_counts.fill(0);
    }

    // Marks `status` online-only when its path is.
    void markDataless(const std::string& path, EntryStatus& status) const {
        // Tests only the outer optional, so a path counts as online-only with or without a
        // coordination error. Other entries keep the flag the real file system reported.
        if (onlineOnly(path)) {
            status.isDataless = true;
        }
    }

  private:
    struct Fault {
        Operation operation;
        PathMatch match;
        int code;
        int n;     // 0: every matching call
        int seen;  // matching calls so far
    };
    struct Hook {
        Operation operation;
        PathMatch match;
        std::function<void()> hook;
        bool once;
    };

    // Mutable so that the const getters can lock it as well.
    mutable std::mutex m_mutex;
    std::vector<Fault> m_faults;
    std::vector<Hook> m_hooks;
    // Indexed by the enumerator's value. kOperationCount is derived from streamRead, so that must
    // remain the last enumerator or the index runs past the end.
    std::array<int, kOperationCount> m_counts{};
    std::map<std::string, std::optional<int>> m_onlineOnly;
    std::optional<std::optional<std::int64_t>> m_capacity;  // unset: ask the real file system
    std::optional<std::int64_t> m_granularity;             // unset: ask the real file system
    std::optional<bool> m_remote;                          // unset: ask the real file system
};

namespace {

using State = FaultyFileSystem::State;

// Checks for a fault at every read, not just at opening. Failing the second streamRead call on a
// path lets the first chunk through and breaks the next, which imitates a file that fails halfway.
class FaultyReadStream final : public ReadStream {
  public:
    FaultyReadStream(std::unique_ptr<ReadStream> inner, std::string path,
                     std::shared_ptr<State> state)
        : m_inner(std::move(inner)), m_path(std::move(path)), m_state(std::move(state)) {}

    Result<std::size_t> read(std::span<std::byte> buffer) override {
        if (auto error = m_state->enter(Operation::streamRead, m_path)) {
            return fail(*error);
        }
        // Reached only without a fault, so an injected failure leaves the inner stream unread.
        return m_inner->read(buffer);
    }

  private:
    std::unique_ptr<ReadStream> m_inner;
    std::string m_path;
    std::shared_ptr<State> m_state;
};

// Carries its own path because the Directory calls receive only a child's name, while faults are
// matched against whole paths.
class FaultyDirectory final : public Directory {
  public:
    FaultyDirectory(std::unique_ptr<Directory> inner, std::string path,
                    std::shared_ptr<State> state)
        : m_inner(std::move(inner)), m_path(std::move(path)), m_state(std::move(state)) {}

    Result<std::vector<std::string>> list() override {
        if (auto error = m_state->enter(Operation::directoryList, m_path)) {
            return fail(*error);
        }
        return m_inner->list();
    }

    Result<EntryStatus> status(const std::string& name) override {
        const std::string path = joinPath(m_path, name);
        if (auto error = m_state->enter(Operation::directoryStatus, path)) {
            return fail(*error);
        }
        auto result = m_inner->status(name);
        if (result) {
            // Only a successful status has a value to mark; a real error passes through unchanged.
            m_state->markDataless(path, *result);
        }
        return result;
    }

    Result<std::unique_ptr<Directory>> openChild(const std::string& name) override {
        const std::string path = joinPath(m_path, name);
        if (auto error = m_state->enter(Operation::directoryOpenChild, path)) {
            return fail(*error);
        }
        auto child = m_inner->openChild(name);
        if (!child) {
            return child;
        }
        // The child is wrapped with its joined path and the same state, so faults keep working at
        // any depth: opening "a" and then "b" from "/t" yields a folder known as "/t/a/b".
        return std::unique_ptr<Directory>(
            std::make_unique<FaultyDirectory>(std::move(*child), path, m_state));
    }

  private:
    std::unique_ptr<Directory> m_inner;
    std::string m_path;
    std::shared_ptr<State> m_state;
};

}  // namespace

// Starts with a fresh state: no faults, zero counts, and real answers for capacity, granularity
// and remoteness.
FaultyFileSystem::FaultyFileSystem(FileSystem& target)
    : FileSystemWrapper(target), m_state(std::make_shared<State>()) {}

// Used for confined views: it owns the wrapped view and joins an existing state instead of
// creating one.
FaultyFileSystem::FaultyFileSystem(std::unique_ptr<FileSystem> owned, std::shared_ptr<State> state)
    : FileSystemWrapper(std::move(owned)), m_state(std::move(state)) {}

void FaultyFileSystem::failOn(Operation operation, PathMatch match, int code) {
    // The 0 is the marker for failing on every matching call.
    m_state->addFault(operation, std::move(match), code, 0);
}

void FaultyFileSystem::failOnCall(Operation operation, int n, int code, PathMatch match) {
    // Counting starts when the fault is added, whatever callCount says. If two calls were already
    // made, n = 1 fails the third. Passing 0 for n would fail every matching call.
    m_state->addFault(operation, std::move(match), code, n);
}

void FaultyFileSystem::clearFaults() { m_state->clearFaults(); }

void FaultyFileSystem::setOnlineOnly(const std::string& path,
                                     std::optional<int> coordinationError) {
    m_state->setOnlineOnly(path, coordinationError);
}

void FaultyFileSystem::setAvailableCapacity(std::optional<std::int64_t> bytes) {
    // Wraps bytes in an outer optional that is always engaged, so an empty bytes means "answer
    // nothing" and not "ask the real file system".
    m_state->setCapacity(bytes);
}

// Here nullopt empties the outer optional, which is what sends availableCapacity back to the
// wrapped file system.
void FaultyFileSystem::useRealCapacity() { m_state->setCapacity(std::nullopt); }

void FaultyFileSystem::setTimeGranularity(std::optional<std::int64_t> nanoseconds) {
    m_state->setGranularity(nanoseconds);
}

std::int64_t FaultyFileSystem::timeGranularity(const std::string& path) {
    if (auto chosen = m_state->granularity()) {
        return *chosen;
    }
    return FileSystemWrapper::timeGranularity(path);
}

void FaultyFileSystem::setServedRemotely(std::optional<bool> remote) { m_state->setRemote(remote); }

bool FaultyFileSystem::isServedRemotely(const std::string& path) {
    if (auto chosen = m_state->remote()) {
        return *chosen;
    }
    return FileSystemWrapper::isServedRemotely(path);
}

void FaultyFileSystem::runBefore(Operation operation, PathMatch match, std::function<void()> hook,
                                 bool once) {
    m_state->addHook(operation, std::move(match), std::move(hook), once);
}

int FaultyFileSystem::callCount(Operation operation) const { return m_state->count(operation); }

void FaultyFileSystem::resetCounts() { m_state->resetCounts(); }

Result<std::unique_ptr<Directory>> FaultyFileSystem::openDirectory(const std::string& path) {
    if (auto error = m_state->enter(Operation::openDirectory, path)) {
        return fail(*error);
    }
    auto directory = FileSystemWrapper::openDirectory(path);
    // A real failure is returned as it is, since there is no folder to wrap.
    if (!directory) {
        return directory;
    }
    return std::unique_ptr<Directory>(
        std::make_unique<FaultyDirectory>(std::move(*directory), path, m_state));
}

Result<std::vector<std::string>> FaultyFileSystem::listDirectory(const std::string& path) {
    if (auto error = m_state->enter(Operation::listDirectory, path)) {
        return fail(*error);
    }
    return FileSystemWrapper::listDirectory(path);
}

Result<EntryStatus> FaultyFileSystem::status(const std::string& path) {
    if (auto error = m_state->enter(Operation::status, path)) {
        return fail(*error);
    }
    auto result = FileSystemWrapper::status(path);
    if (result) {
        m_state->markDataless(path, *result);
    }
    return result;
}

bool FaultyFileSystem::exists(const std::string& path) {
    // The error itself is dropped because a bool cannot carry it; an injected fault looks just
    // like a missing entry.
    if (m_state->enter(Operation::exists, path)) {
        return false;
    }
    return FileSystemWrapper::exists(path);
}

Result<void> FaultyFileSystem::createDirectory(const std::string& path) {
    if (auto error = m_state->enter(Operation::createDirectory, path)) {
        return fail(*error);
    }
    return FileSystemWrapper::createDirectory(path);
}

Result<void> FaultyFileSystem::copyItem(const std::string& from, const std::string& to,
                                        std::stop_token stop) {
    // Passing both paths lets a fault on the source or the destination match, while the call is
    // counted once.
    if (auto error = m_state->enter(Operation::copyItem, from, to)) {
        return fail(*error);
    }
    return FileSystemWrapper::copyItem(from, to, std::move(stop));
}

Result<void> FaultyFileSystem::copyItemReporting(const std::string& from, const std::string& to,
                                                 std::stop_token stop,
                                                 const CopyProgress& progress) {
    // Shares the copyItem operation, so both kinds of copy add to one count and an Nth-call fault
    // numbers them together.
    if (auto error = m_state->enter(Operation::copyItem, from, to)) {
        return fail(*error);
    }
    return FileSystemWrapper::copyItemReporting(from, to, std::move(stop), progress);
}

Result<void> FaultyFileSystem::moveItem(const std::string& from, const std::string& to) {
    if (auto error = m_state->enter(Operation::moveItem, from, to)) {
        return fail(*error);
    }
    return FileSystemWrapper::moveItem(from, to);
}

Result<void> FaultyFileSystem::removeItem(const std::string& path) {
    if (auto error = m_state->enter(Operation::removeItem, path)) {
        return fail(*error);
    }
    return FileSystemWrapper::removeItem(path);
}

Result<void> FaultyFileSystem::rename(const std::string& from, const std::string& to) {
    if (auto error = m_state->enter(Operation::rename, from, to)) {
        return fail(*error);
    }
    return FileSystemWrapper::rename(from, to);
}

Result<std::string> FaultyFileSystem::readFile(const std::string& path) {
    if (auto error = m_state->enter(Operation::readFile, path)) {
        return fail(*error);
    }
    return FileSystemWrapper::readFile(path);
}

Result<void> FaultyFileSystem::writeFileAtomically(const std::string& path,
                                                   const ContentProducer& produce,
                                                   std::uint32_t permissions) {
    if (auto error = m_state->enter(Operation::writeFileAtomically, path)) {
        return fail(*error);
    }
    return FileSystemWrapper::writeFileAtomically(path, produce, permissions);
}

Result<std::unique_ptr<ReadStream>> FaultyFileSystem::openForReading(const std::string& path) {
    if (auto error = m_state->enter(Operation::openForReading, path)) {
        return fail(*error);
    }
    auto stream = FileSystemWrapper::openForReading(path);
    if (!stream) {
        return stream;
    }
    return std::unique_ptr<ReadStream>(
        std::make_unique<FaultyReadStream>(std::move(*stream), path, m_state));
}

Result<void> FaultyFileSystem::coordinateReading(const std::string& path,
                                                 const std::function<void()>& accessor) {
    if (auto error = m_state->enter(Operation::coordinateReading, path)) {
        return fail(*error);
    }
    // Comes after enter, so an injected coordinateReading fault wins over the path's own error. A
    // listed path without an error falls through to the real call.
    if (auto online = m_state->onlineOnly(path); online && *online) {
        return fail(errorFromErrno(**online, actionOf(Operation::coordinateReading), path));
    }
    return FileSystemWrapper::coordinateReading(path, accessor);
}

std::optional<std::int64_t> FaultyFileSystem::availableCapacity(const std::string& path) {
    if (m_state->enter(Operation::availableCapacity, path)) {
        return std::nullopt;
    }
    // An engaged outer optional ends the search even when its content is empty, which reports the
    // capacity as unknown.
    if (auto chosen = m_state->capacity()) {
        return *chosen;
    }
    return FileSystemWrapper::availableCapacity(path);
}

Result<void> FaultyFileSystem::syncFileSystem(const std::string& path) {
    if (auto error = m_state->enter(Operation::syncFileSystem, path)) {
        return fail(*error);
    }
    return FileSystemWrapper::syncFileSystem(path);
}

Result<std::unique_ptr<FileSystem>> FaultyFileSystem::confinedTo(const std::string& root) {
    if (auto error = m_state->enter(Operation::confinedTo, root)) {
        return fail(*error);
    }
    // The real view is made first and its failure is returned unwrapped. On success, calls through
    // the view add to the same counters and use up the same Nth-call faults as calls on this
    // object.
    auto view = FileSystemWrapper::confinedTo(root);
    if (!view) {
        return view;
    }
    // The constructor is private: views are made only here, sharing this configuration.
    return std::unique_ptr<FileSystem>(new FaultyFileSystem(std::move(*view), m_state));
}

}  // namespace harborline::testing
