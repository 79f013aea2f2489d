/*
 * Implements the path building and the name check of a sync job. The check trims a view of the
 * name and tests what is left, while `destinationFolder` appends the stored name untouched. The
 * two are independent: neither the constructor nor `destinationFolder` runs the check.
 */
#include "engine/sync_job.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <utility>

#include "engine/archive_layout.h"

namespace harborline {
namespace {

// Tab and the Unicode space separators (general category Zs), the ordinary space among them.
bool isHorizontalSpace(UChar32 c) { return c >= 0 && u_isblank(c); }

// `name` without horizontal white space at either end. Bytes that are not UTF-8 are not space.
std::string_view trimmed(std::string_view name) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
    auto start = std::int32_t{0};
    auto end = static_cast<std::int32_t>(name.size());
    while (start < end) {
        // Decodes a whole code point, since a Unicode space can take several bytes. `next` is
        // committed to `start` only for a space; an ill-formed byte gives a negative `c` and ends
        // the loop.
        std::int32_t next = start;
        UChar32 c = 0;
        U8_NEXT(bytes, next, end, c);
        if (!isHorizontalSpace(c)) {
            break;
        }
        start = next;
    }
    while (end > start) {
        std::int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(bytes, start, previous, c);
        if (!isHorizontalSpace(c)) {
            break;
        }
        end = previous;
    }
    return name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

}  // namespace

// `downloadHeadroomBytes` and `waitForOtherRuns` are not parameters and keep their defaults until
// assigned.
SyncJob::SyncJob(Uuid id, std::string source, std::string root, std::string folderName,
                 ExclusionMatcher matcher, bool verify, Timestamp date,
                 std::function<bool()> destinationTest)
    : pairID(id),
      sourceFolder(std::move(source)),
      destinationRoot(std::move(root)),
      pairFolderName(std::move(folderName)),
      exclusions(std::move(matcher)),
      verifyCopies(verify),
      runDate(date),
      isDestinationAvailable(std::move(destinationTest)) {}

std::string SyncJob::destinationFolder() const {
    std::string folder = destinationRoot;
    // Avoids a doubled slash: "/Volumes/Disk/" and "Photos" give "/Volumes/Disk/Photos", as does
    // the root without its last slash.
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    folder += pairFolderName;
    return folder;
}

std::string SyncJob::manifestURL() const {
    return ArchiveLayout::manifestURL(destinationRoot, pairID);
}

bool SyncJob::isValidPairFolderName(std::string_view name) {
    // " .. " is refused like "..", and a name of blanks alone counts as empty.
    const std::string_view text = trimmed(name);
    return !text.empty() && text != "." && text != ".." &&
           text.find_first_of("/:") == std::string_view::npos &&
           text != ArchiveLayout::archiveFolderName && text != ArchiveLayout::metadataFolderName;
}

}  // namespace harborline
