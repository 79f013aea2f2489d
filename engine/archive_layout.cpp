#include "engine/archive_layout.h"

namespace harborline::ArchiveLayout {

std::string manifestURL(const std::string& destinationRoot, const Uuid& pairID) {
    std::string url = destinationRoot;
    url += '/';
    url += metadataFolderName;
    url += "/manifest-";
    url += pairID.text();
    url += ".json";
    return url;
}

}  // namespace harborline::ArchiveLayout
