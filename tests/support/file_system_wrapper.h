// A file system that forwards every call to another one. Test doubles derive from it and override
// only the calls they change, so a double never drifts from the real file system in the calls it
// leaves alone. The wrapper either borrows its target (which must outlive it) or owns it.
// Thread-safety is the target's.
#pragma once

#include <memory>

#include "platform/file_system.h"

namespace harborline::testing {

class FileSystemWrapper : public platform::FileSystem {
  public:
    explicit FileSystemWrapper(platform::FileSystem& target) : m_target(&target) {}
    explicit FileSystemWrapper(std::unique_ptr<platform::FileSystem> owned)
        : m_owned(std::move(owned)), m_target(m_owned.get()) {}

    platform::FileSystem& target() const { return *m_target; }

    Result<std::unique_ptr<platform::Directory>> openDirectory(const std::string& path) override;
    Result<std::vector<std::string>> listDirectory(const std::string& path) override;
    Result<platform::EntryStatus> status(const std::string& path) override;
    bool exists(const std::string& path) override;
    Result<void> createDirectory(const std::string& path) override;
    using platform::FileSystem::copyItem;
    Result<void> copyItem(const std::string& from, const std::string& to,
                          std::stop_token stop) override;
    Result<void> copyItemReporting(const std::string& from, const std::string& to,
                                   std::stop_token stop, const CopyProgress& progress) override;
    Result<void> moveItem(const std::string& from, const std::string& to) override;
    Result<void> removeItem(const std::string& path) override;
    Result<void> rename(const std::string& from, const std::string& to) override;
    // `putInPlace` is deliberately not forwarded: the default's `rename` or `moveItem` and
    // `status` come through this wrapper, so a double's faults, hooks and counts reach them.
    Result<void> setFolderAttributes(const std::string& path, std::uint32_t permissions,
                                     std::int64_t modifiedSeconds,
                                     std::int64_t modifiedNanoseconds) override;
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
    Result<std::unique_ptr<platform::FileLock>> lockFile(const std::string& path,
                                                         bool createMissing) override;
    // Forwards as well, so the view it returns is the target's own, unwrapped; a double that
    // must keep acting on the view overrides this.
    Result<std::unique_ptr<platform::FileSystem>> confinedTo(const std::string& root) override;

  private:
    std::unique_ptr<platform::FileSystem> m_owned;
    platform::FileSystem* m_target;
};

}  // namespace harborline::testing
