// Fixture helpers for file-system tests that use plain POSIX calls, so that a test of a
// `FileSystem` never sets up or checks its results through the implementation under test. Each
// helper fails the current test (GoogleTest ADD_FAILURE) when the system refuses. Any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace harborline::testing {

void writeRawFile(const std::string& path, const std::string& content, mode_t mode = 0644);
std::string readRawFile(const std::string& path);
void makeRawFolder(const std::string& path);
void makeRawLink(const std::string& target, const std::string& path);
// Sets the modification time without following a final link.
void setRawModified(const std::string& path, std::int64_t seconds, std::int64_t nanoseconds);

struct RawStatus {
    bool exists = false;
    bool isDirectory = false;
    bool isLink = false;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    mode_t permissions = 0;
};
// lstat: never follows a final link.
RawStatus rawStatus(const std::string& path);
std::string rawLinkTarget(const std::string& path);
// The names in a folder, sorted, without "." and "..".
std::vector<std::string> rawNames(const std::string& folder);

// Rewrites the first `size` bytes of the file at `path` in place, in pieces of `chunk` bytes,
// version after version (each version one byte value throughout, 'b' to 'z' and round again),
// from a thread of its own until the returned thread is stopped; it is stopped and joined
// however the test ends. For races between a writer and a copy.
std::jthread keepRewriting(const std::string& path, std::size_t size, std::size_t chunk);

}  // namespace harborline::testing
