// SHA-256 digests of file content, for verified copies. Streams the file in 1 MiB chunks, so
// memory does not grow with the file's size. Safe to call from any thread.
#pragma once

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

}  // namespace harborline
