/*
 * Inserts the count as given: 0 reads "…and 0 more".
 */
#include "ui/overflow_line.h"

namespace harborline::ui {

std::string overflowLineText(std::int64_t hiddenCount) {
    return "\u2026and " + std::to_string(hiddenCount) + " more";
}

}  // namespace harborline::ui
