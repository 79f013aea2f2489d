// Where things live below a destination root (the folder the user chose on the drive): the pairs'
// folders, the metadata folder with one manifest per pair, and the dated archive; and how one item
// is moved into the archive.
//
//   destinationRoot/.Harborline/manifest-<UUID>.json            one manifest per pair
//   destinationRoot/.Harborline-Archive/<stamp>/<pair folder>/   what one run archived of a pair
//
// A stamp is the run's time in UTC as "yyyy-MM-dd_HHmmss" (17 characters, fractions dropped), so
// run folders sort as text in time order. Stateless functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/manifest.h"
#include "engine/relative_path.h"
#include "engine/timestamp.h"
#include "platform/file_system.h"
#include "platform/result.h"
#include "platform/uuid.h"

namespace harborline::ArchiveLayout {

// Both names are reserved: no pair folder may bear either.
inline constexpr std::string_view archiveFolderName = ".Harborline-Archive";
inline constexpr std::string_view metadataFolderName = ".Harborline";

// destinationRoot/.Harborline/manifest-<UUID>.json
std::string manifestURL(const std::string& destinationRoot, const Uuid& pairID);

// The stamp of `date` in UTC, e.g. 2024-03-05 14:07:09.8 gives "2024-03-05_140709".
std::string stamp(Timestamp date);
// The time a stamp stands for, read in UTC; nothing for any text that is not exactly the 17
// characters of a valid stamp (no spaces, signs, fractions or out-of-range fields).
std::optional<Timestamp> date(std::string_view fromStamp);

// destinationRoot/.Harborline-Archive
std::string archiveBase(const std::string& destinationRoot);
// destinationRoot/.Harborline-Archive/<stamp of date>/<pairFolderName>
std::string archiveFolder(const std::string& destinationRoot, Timestamp date,
                          std::string_view pairFolderName);

// Moves the item at `path` of the pair's folder `destinationFolder` to the same path below
// `archiveFolder`, creating the folders on the way. A name already taken there (by anything,
// a dangling link included) gets " (2)", " (3)", ... after its whole name. Then drops from
// `manifest` the entry of `path` and of everything below it. On failure the item stays where it
// was and the manifest is untouched; the error is the file system's.
Result<void> archiveItem(platform::FileSystem& fileSystem, const RelativePath& path,
                         const std::string& destinationFolder, const std::string& archiveFolder,
                         Manifest& manifest);

}  // namespace harborline::ArchiveLayout
