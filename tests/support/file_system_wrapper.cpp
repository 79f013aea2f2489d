/*
 * Passes each file system call on to m_target with the same arguments and returns its result
 * untouched, errors included. A subclass overrides the calls it wants to alter and reaches the
 * real behaviour by calling the base method, as FaultyFileSystem does. No method checks m_target,
 * so it must be set before the first call.
 */
#include "tests/support/file_system_wrapper.h"

namespace harborline::testing {

using platform::Directory;
using platform::EntryStatus;
using platform::FileSystem;
using platform::ReadStream;

Result<std::unique_ptr<Directory>> FileSystemWrapper::openDirectory(const std::string& path) {
    // The folder returned is the target's own object, so later calls on it bypass this class. A
    // subclass that wants to see them must wrap the result.
    return m_target->openDirectory(path);
}
Result<std::vector<std::string>> FileSystemWrapper::listDirectory(const std::string& path) {
    return m_target->listDirectory(path);
}
Result<EntryStatus> FileSystemWrapper::status(const std::string& path) {
    return m_target->status(path);
}
bool FileSystemWrapper::exists(const std::string& path) { return m_target->exists(path); }
Result<void> FileSystemWrapper::createDirectory(const std::string& path) {
    return m_target->createDirectory(path);
}
Result<void> FileSystemWrapper::copyItem(const std::string& from, const std::string& to,
                                         std::stop_token stop) {
    return m_target->copyItem(from, to, std::move(stop));
}

Result<void> FileSystemWrapper::copyItemReporting(const std::string& from, const std::string& to,
                                                  std::stop_token stop,
                                                  const CopyProgress& progress) {
    // Goes directly to the target's reporting copy and not through copyItem here. A subclass that
    // changes copying must therefore override both methods.
    return m_target->copyItemReporting(from, to, std::move(stop), progress);
}
Result<void> FileSystemWrapper::moveItem(const std::string& from, const std::string& to) {
    return m_target->moveItem(from, to);
}
Result<void> FileSystemWrapper::removeItem(const std::string& path) {
    return m_target->removeItem(path);
}
Result<void> FileSystemWrapper::rename(const std::string& from, const std::string& to) {
    return m_target->rename(from, to);
}
Result<void> FileSystemWrapper::setFolderAttributes(const std::string& path,
                                                    std::uint32_t permissions,
                                                    std::int64_t modifiedSeconds,
                                                    std::int64_t modifiedNanoseconds) {
    // FaultyFileSystem does not override this call, so it gets here without being counted, hooked
    // or failed.
    return m_target->setFolderAttributes(path, permissions, modifiedSeconds, modifiedNanoseconds);
}
Result<std::string> FileSystemWrapper::readFile(const std::string& path) {
    return m_target->readFile(path);
}
Result<void> FileSystemWrapper::writeFileAtomically(const std::string& path,
                                                    const ContentProducer& produce,
                                                    std::uint32_t permissions) {
    return m_target->writeFileAtomically(path, produce, permissions);
}
Result<std::unique_ptr<ReadStream>> FileSystemWrapper::openForReading(const std::string& path) {
    // As with folders, reads on the returned stream go straight to the target's object unless a
    // subclass wraps it.
    return m_target->openForReading(path);
}
Result<void> FileSystemWrapper::coordinateReading(const std::string& path,
                                                  const std::function<void()>& accessor) {
    return m_target->coordinateReading(path, accessor);
}
std::optional<std::int64_t> FileSystemWrapper::availableCapacity(const std::string& path) {
    return m_target->availableCapacity(path);
}
Result<void> FileSystemWrapper::syncFileSystem(const std::string& path) {
    return m_target->syncFileSystem(path);
}
std::int64_t FileSystemWrapper::timeGranularity(const std::string& path) {
    return m_target->timeGranularity(path);
}
bool FileSystemWrapper::isServedRemotely(const std::string& path) {
    return m_target->isServedRemotely(path);
}

Result<std::unique_ptr<platform::FileLock>> FileSystemWrapper::lockFile(const std::string& path,
                                                                       bool createMissing) {
    // Also left alone by FaultyFileSystem, so locks are taken directly on the target and injected
    // faults do not affect them.
    return m_target->lockFile(path, createMissing);
}

Result<std::unique_ptr<FileSystem>> FileSystemWrapper::confinedTo(const std::string& root) {
    // The view comes from the target and is not a FileSystemWrapper made here. Without an override
    // that wraps it, a subclass's changes stop applying inside the view.
    return m_target->confinedTo(root);
}

}  // namespace harborline::testing
