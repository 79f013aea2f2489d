/*
 * Deletes archive run folders whose stamp lies before a cutoff. `expired` makes the choice from
 * names and numbers alone, without touching the drive; `prune` lists the archive, passes the names
 * through `expired` and removes what comes back. All of its drive access goes through a file
 * system confined to the backup folder.
 */
#include "engine/archive_pruner.h"

#include <algorithm>

#include "engine/archive_layout.h"

namespace harborline::ArchivePruner {
namespace {

// The error for a backup folder that cannot be pruned at all, in one sentence.
Error unusableBackupFolder(const std::string& root, Error error) {
    // Only the sentence is replaced; the kind stays, so callers can still tell the cases apart.
    // Other errors pass through unchanged.
    if (error.kind == ErrorKind::notFound) {
        error.description =
            "The backup folder \xE2\x80\x9C" + root + "\xE2\x80\x9D does not exist.";
    } else if (error.kind == ErrorKind::notDirectory) {
        error.description = "\xE2\x80\x9C" + root + "\xE2\x80\x9D is not a folder.";
    }
    return error;
}

}  // namespace

std::vector<std::string> expired(const std::vector<std::string>& folderNames,
                                 std::int64_t retentionDays, Timestamp now) {
    if (retentionDays < 1) {
        return {};
    }
    // With 30 days the cutoff is `now` minus 2,592,000 seconds. A folder stamped exactly at the
    // cutoff is kept.
    const Timestamp cutoff = now - static_cast<double>(retentionDays) * 86400.0;
    std::vector<std::string> names;
    for (const auto& name : folderNames) {
        const auto date = ArchiveLayout::date(name);
        if (date && *date < cutoff) {
            names.push_back(name);
        }
    }
    // Stamps sort as text in time order, so a removal that fails midway has already dealt with the
    // oldest folders.
    std::sort(names.begin(), names.end());
    return names;
}

Result<std::vector<std::string>> prune(platform::FileSystem& fileSystem,
                                       const std::string& destinationRoot,
                                       std::int64_t retentionDays, Timestamp now) {
    // Everything below the backup folder is reached without following a link, so an archive
    // folder (or a run folder) swapped for a link to elsewhere leads nowhere.
    auto drive = fileSystem.confinedTo(destinationRoot);
    if (!drive) {
        return fail(unusableBackupFolder(destinationRoot, drive.error()));
    }
    const std::string base = ArchiveLayout::archiveBase(destinationRoot);
    auto archive = (*drive)->status(base);
    if (!archive) {
        // A missing archive means there is nothing to prune; any other failure is reported, not
        // taken for an empty archive.
        if (archive.error().kind == ErrorKind::notFound) {
            return std::vector<std::string>{};
        }
        return fail(archive.error());
    }
    if (archive->type != platform::EntryType::directory) {
        return fail(Error{ErrorKind::notDirectory, 0, base,
                          "\xE2\x80\x9C" + base +
                              "\xE2\x80\x9D is not a folder (it may be a link), so nothing "
                              "was pruned."});
    }
    auto listed = (*drive)->listDirectory(base);
    if (!listed) {
        return fail(listed.error());
    }
    std::vector<std::string> names = expired(*listed, retentionDays, now);
    for (const auto& name : names) {
        // A name that passed `date` holds only digits, '-' and '_', so the path is always a direct
        // child of the archive folder.
        if (auto removed = (*drive)->removeItem(base + "/" + name); !removed) {
            return fail(removed.error());
        }
    }
    return names;
}

}  // namespace harborline::ArchivePruner
