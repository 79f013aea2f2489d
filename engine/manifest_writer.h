// Writing a manifest's text while it is made: the entries are taken in the order the file lists
// them (`ManifestEntries::forEachBySpelling`) and written a few MB at a time, each batch made in
// parts side by side. So a large manifest is never held as text, nor its keys as a sorted copy;
// the bytes are exactly those of `Manifest::encode`. Any thread; the manifest must not change
// while it is written.
#pragma once

#include "engine/manifest.h"
#include "platform/file_system.h"
#include "platform/result.h"

namespace harborline {

// Hands the text of `manifest` (as its `currentVersion`) to `write` piece by piece; stops at, and
// returns, the first failure of `write`.
Result<void> writeManifestText(const Manifest& manifest,
                               const platform::FileSystem::ContentWriter& write);

}  // namespace harborline
