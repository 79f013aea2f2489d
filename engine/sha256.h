// SHA-256 digests of file content, for verified copies. Streams the file in 1 MiB chunks, so
// memory does not grow with the file's size. Safe to call from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <stop_token>
#include <string>

#include "platform/file_system.h"

namespace harborline {

inline constexpr std::size_t kDigestChunkBytes = 1 << 20;

// The digest of the file at `path` as 64 lower-case hexadecimal digits, or the error of opening or
// reading it. `stop` is tested before each chunk: once it is requested, fails with
// `cancellationError()`.
Result<std::string> sha256Hex(platform::FileSystem& fileSystem, const std::string& path,
                              const std::stop_token& stop = {});

// The digest text of bytes in memory.
std::string sha256Hex(std::string_view bytes);

// A digest fed piece by piece, for callers that read the content themselves (a check reads in
// chunks so that it can stop and report between them). One thread at a time; reusable.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // Starts a new digest; false when the library could not.
    bool begin();
    void update(std::span<const std::byte> bytes);
    // The digest of everything fed since `begin`, as 64 lower-case hexadecimal digits.
    std::string finishHex();

  private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

}  // namespace harborline
