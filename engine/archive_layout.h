// Where things live below a destination root (the folder the user chose on the drive): the pairs'
// folders, the metadata folder with one manifest per pair, and the dated archive.
#pragma once

#include <string>
#include <string_view>

#include "platform/uuid.h"

namespace harborline::ArchiveLayout {

inline constexpr std::string_view archiveFolderName = ".Harborline-Archive";
inline constexpr std::string_view metadataFolderName = ".Harborline";

// destinationRoot/.Harborline/manifest-<UUID>.json
std::string manifestURL(const std::string& destinationRoot, const Uuid& pairID);

}  // namespace harborline::ArchiveLayout
