/*
 * Estimates what a plan will write and words the error when that exceeds the free space. Both
 * public counting functions share one template, which adds up the actions' costs and finds each
 * file's size through the `sourceInfoOf` overload for its action type. The total then goes to
 * `shortage`, which only compares numbers and does not query the drive itself.
 */
#include "engine/space_check.h"

#include "engine/byte_count.h"

namespace harborline::SpaceCheck {
namespace {

std::int64_t inBlocks(std::int64_t bytes) {
    // Rounds up by integer division: 1 byte gives 4096, 4096 stays 4096, 4097 gives 8192, and an
    // empty file costs 0.
    return (bytes + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
}

// Null when the snapshot has no entry for the action's path; otherwise the pointer refers into
// `source`, which must outlive its use.
const FileInfo* sourceInfoOf(const SyncAction& action, const Snapshot& source) {
    const auto found = source.entries.find(action.path);
    return found != source.entries.end() ? &found.value() : nullptr;
}
// Copies refer to the source's table already.
const FileInfo* sourceInfoOf(const PlannedAction& action, const Snapshot&) {
    return &action.info();
}

template <typename Action>
std::int64_t bytesNeededBy(const std::vector<Action>& actions, const Snapshot& source) {
    std::int64_t needed = 0;
    for (const Action& action : actions) {
        switch (action.kind) {
            case SyncAction::Kind::createDirectory:
                needed += kBlockBytes;
                break;
            case SyncAction::Kind::copy:
            case SyncAction::Kind::archiveAndReplace: {
                const FileInfo* info = sourceInfoOf(action, source);
                // A path without an entry adds nothing to the sum.
                needed += info != nullptr ? inBlocks(info->size) : 0;
                break;
            }
            // Archiving counts as free, and nothing is subtracted for it either.
            case SyncAction::Kind::archive:
                break;
        }
    }
    return needed;
}

}  // namespace

std::int64_t bytesNeeded(const std::vector<SyncAction>& actions, const Snapshot& source) {
    return bytesNeededBy(actions, source);
}

std::int64_t bytesNeededInPlace(const std::vector<PlannedAction>& actions, const Snapshot& source) {
    return bytesNeededBy(actions, source);
}

std::optional<Error> shortage(std::int64_t needed, std::int64_t available,
                              std::int64_t archiveBytes, const std::string& destinationRoot) {
    // An exact fit passes.
    if (needed <= available) {
        return std::nullopt;
    }
    std::string sentence = "This sync needs " + byteCountText(needed) +
                           " on the drive but only " + byteCountText(available) +
                           " is free, so nothing was copied";
    sentence += archiveBytes > 0
                    ? " (the archive holds " + byteCountText(archiveBytes) + ")."
                    : " (the archive is empty).";
    return Error{ErrorKind::noSpace, 0, destinationRoot, std::move(sentence)};
}

}  // namespace harborline::SpaceCheck
