// The quick way to read a manifest: text in exactly the form `Manifest::encode` writes (compact,
// keys in their written order, names without escapes and already NFC, numbers in the forms the
// writer gives them) is read in parts side by side, straight into the entries.
//
// Anything else is left to the general reader: `readWrittenManifest` returns nothing rather than
// guess, so a file it reads gives the very manifest the general reader would give, and a file it
// declines is read (or refused) by the general reader as before. Any thread.
#pragma once

#include <optional>
#include <string_view>

#include "engine/manifest.h"

namespace harborline {

std::optional<Manifest> readWrittenManifest(std::string_view text);

}  // namespace harborline
