// The name a restored item takes in a folder that already holds its own name: restoring never
// replaces anything, so "report.odt" becomes "report (restored).odt", then
// "report (restored 2).odt", ...; a folder ("Photos") or a name without an extension, or one
// whose only dot leads it (".bashrc"), gets the words at its end. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace harborline {

// The name for the `attempt`th try: 0 is `name` itself, 1 "(restored)", 2 "(restored 2)", ...
std::string restoredName(std::string_view name, bool isFolder, int attempt);

}  // namespace harborline
