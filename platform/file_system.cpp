/*
 * Moves an item to its final name, then reads back its status there.
 */
#include "platform/file_system.h"

namespace harborline::platform {

Result<std::optional<EntryStatus>> FileSystem::putInPlace(const std::string& from,
                                                          const std::string& to,
                                                          Placement placement) {
    auto placed = placement == Placement::replace ? rename(from, to) : moveItem(from, to);
    if (!placed) {
        return fail(placed.error());
    }
    auto examined = status(to);
    // The item is already in place, so a failed look must not be reported as a failed placement.
    if (!examined) {
        return std::optional<EntryStatus>{};
    }
    return std::optional<EntryStatus>(*examined);
}

}  // namespace harborline::platform
