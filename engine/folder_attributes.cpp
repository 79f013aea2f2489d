#include "engine/folder_attributes.h"

namespace harborline::FolderAttributes {

std::size_t keep(platform::FileSystem& source, platform::FileSystem& drive,
                 const std::vector<Folder>& folders) {
    std::size_t changed = 0;
    for (const Folder& folder : folders) {
        const auto original = source.status(folder.source);
        if (!original || original->type != platform::EntryType::directory) {
            continue;
        }
        const auto copy = drive.status(folder.drive);
        if (!copy || copy->type != platform::EntryType::directory) {
            continue;
        }
        const std::uint32_t mode = driveMode(original->permissions);
        if (copy->permissions == mode && copy->modifiedSeconds == original->modifiedSeconds &&
            copy->modifiedNanoseconds == original->modifiedNanoseconds) {
            continue;
        }
        (void)drive.setFolderAttributes(folder.drive, mode, original->modifiedSeconds,
                                        original->modifiedNanoseconds);
        ++changed;
    }
    return changed;
}

}  // namespace harborline::FolderAttributes
