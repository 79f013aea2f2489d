/*
 * Compares backup folder names between pairs and returns a sentence for the user on a clash, or
 * nothing when the name is free. Both checks leave equality to `FolderNameMatch`, told whether the
 * drive ignores case.
 */
#include "app/pair_name_clash.h"

#include "engine/folder_name_match.h"

namespace harborline::app {

std::optional<std::string> renameRefusal(const std::vector<FolderPair>& pairs, const Uuid& id,
                                         std::string_view name, bool driveIgnoresCase) {
    for (const FolderPair& pair : pairs) {
        // The pair being renamed is left out, so it can keep its own name or change only its
        // capitals.
        if (pair.id != id &&
            FolderNameMatch::sameName(pair.destinationFolderName, name, driveIgnoresCase)) {
            return "The folder of \u201c" + pair.sourceDisplayPath + "\u201d is already called \u201c" +
                   pair.destinationFolderName + "\u201d on the drive; choose another name.";
        }
    }
    return std::nullopt;
}

std::optional<std::string> clashWithEarlierPair(const std::vector<FolderPair>& pairs,
                                                std::size_t index, bool driveIgnoresCase) {
    const FolderPair& later = pairs.at(index);
    // Only smaller indexes are searched, so the first holder of a name passes: if pairs 1 and 3
    // share one, index 1 gives nothing and index 3 gives the sentence. An index past the end
    // throws at `at` above.
    for (std::size_t earlier = 0; earlier < index; ++earlier) {
        const FolderPair& pair = pairs[earlier];
        if (FolderNameMatch::sameName(pair.destinationFolderName, later.destinationFolderName,
                                      driveIgnoresCase)) {
            return "\u201c" + later.destinationFolderName +
                   "\u201d is the backup folder of \u201c" + pair.sourceDisplayPath +
                   "\u201d already, so \u201c" + later.sourceDisplayPath +
                   "\u201d was not synced; rename one of them in Settings.";
        }
    }
    return std::nullopt;
}

}  // namespace harborline::app
