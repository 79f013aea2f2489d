// The line that stands for the items a list leaves out: "…and 3 more" (U+2026, then the count in
// plain decimal digits). The preview uses it for actions beyond its 500 rows, the history for
// issues beyond the five it shows. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace harborline::ui {

std::string overflowLineText(std::int64_t hiddenCount);

}  // namespace harborline::ui
