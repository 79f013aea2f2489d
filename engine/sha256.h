// SHA-256 digests of file content, for verified copies. Streams the file in 1 MiB chunks, so
// memory does not grow with the file's size. Safe to call from any thread.
#pragma once

#include <string>

#include "platform/file_system.h"

namespace harborline {

inline constexpr std::size_t kDigestChunkBytes = 1 << 20;

// The digest of the file at `path` as 64 lower-case hexadecimal digits, or the error of opening or
// reading it.
Result<std::string> sha256Hex(platform::FileSystem& fileSystem, const std::string& path);

// The digest text of bytes in memory.
std::string sha256Hex(std::string_view bytes);

}  // namespace harborline
