/*
 * Restores chosen versions by writing them under a temporary name in the target folder and giving
 * the result its final name with a move at the end. Choosing is kept apart from writing, so a
 * caller can choose first and pass the items on. While the items are written, single failures are
 * collected and the work goes on; a cancel or a lost drive stops it. Once writing has begun, every
 * way out goes through one closing step that removes the temporary item if it was not moved and
 * settles the outcome.
 */
#include "engine/restore_service.h"

#include <unordered_set>

#include "engine/archive_layout.h"
#include "engine/exclusion_matcher.h"
#include "engine/restored_name.h"
#include "platform/uuid.h"

namespace harborline {
namespace {

constexpr int kMaximumNameAttempts = 10000;

const char* const kOpen = "\xE2\x80\x9C";   // “
const char* const kClose = "\xE2\x80\x9D";  // ”

std::string joined(const std::string& folder, std::string_view name) {
    std::string path = folder;
    path += '/';
    path += name;
    return path;
}

// The part of `path` below `root`, or all of it for the whole pair.
std::string_view belowRoot(const RelativePath& path, const RelativePath& root) {
    if (root.empty()) {
        return path.spelling();
    }
    // The root itself has nothing below it. Otherwise the root and its slash are cut off: with
    // root "a/b" the path "a/b/c" gives "c".
    if (path.spelling().size() <= root.spelling().size()) {
        return {};
    }
    return std::string_view(path.spelling()).substr(root.spelling().size() + 1);
}

// One restore from start to end: the temporary item, what went wrong, how far it got.
class Restoration {
  public:
    // Keeps references to the request, items and progress handler, which must outlive this object.
    // The temporary name lies in the target folder itself, so the last move stays within one
    // folder, and its random part keeps it apart from other restores.
    Restoration(platform::FileSystem& fileSystem, const RestoreRequest& request,
                const std::vector<ChosenItem>& items, const RestoreProgressHandler& progress,
                std::stop_token stopToken)
        : m_fileSystem(fileSystem),
          m_request(request),
          m_items(items),
          m_progress(progress),
          m_stopToken(std::move(stopToken)),
          m_temporary(joined(request.targetFolder,
                             std::string(ExclusionMatcher::tempFilePrefix) +
                                 Uuid::random().text())) {
        m_state.itemsTotal = static_cast<std::int64_t>(items.size());
        for (const auto& item : items) {
            // Only files count towards the bytes, here and in writeItem, so that the bytes done
            // can reach this total.
            if (item.version && item.version->kind == FileKind::file) {
                m_state.bytesTotal += item.version->size;
            }
        }
    }

    RestoreResult run() {
        // The items must not be empty and must start with the top one; the sorted list from
        // chooseVersions gives that.
        const ChosenItem& top = m_items.front();
        const bool topIsFolder = m_request.path.empty() || top.isFolder();
        if (!topIsFolder) {
            if (!writeItem(top, m_temporary)) {
                return finish();
            }
        } else if (!writeFolder()) {
            return finish();
        }
        // A cancel that comes after the last item still counts, because nothing has its final name
        // yet.
        if (m_stopToken.stop_requested()) {
            m_result.outcome = RestoreOutcome::cancelled;
            return finish();
        }
        place(topIsFolder);
        return finish();
    }

  private:
    // Writes the folder's items below the temporary folder. False when the restore stops.
    bool writeFolder() {
        // For a folder inside the pair the first item is that folder, written as the temporary
        // item itself. The whole pair has an empty path, for which chooseVersions adds no entry,
        // so its folder is made here directly.
        const bool topInItems = !m_request.path.empty();
        std::size_t first = 0;
        if (topInItems) {
            if (!writeItem(m_items.front(), m_temporary)) {
                return false;
            }
            first = 1;
        } else if (auto created = m_fileSystem.createDirectory(m_temporary); !created) {
            failed(m_request.path, created.error());
        }
        if (!m_result.failures.empty()) {
            return true;  // the folder itself could not be made: it is the one failure named
        }
        std::unordered_set<RelativePath, RelativePathHash> failedFolders;
        // A folder comes before its content in the list, so the parent exists, or is known to have
        // failed, when an item's turn comes.
        for (std::size_t i = first; i < m_items.size(); ++i) {
            if (m_stopToken.stop_requested()) {
                m_result.outcome = RestoreOutcome::cancelled;
                return false;
            }
            const ChosenItem& item = m_items[i];
            bool insideFailure = false;
            for (RelativePath parent = item.path.parent(); !parent.empty();
                 parent = parent.parent()) {
                if (failedFolders.count(parent) != 0) {
                    insideFailure = true;  // named once, with the folder
                    break;
                }
            }
            if (insideFailure) {
                continue;
            }
            // writeItem returns true for a recorded failure too, so a longer failure list is what
            // shows that this item failed.
            const std::size_t failuresBefore = m_result.failures.size();
            if (!writeItem(item, joined(m_temporary, belowRoot(item.path, m_request.path)))) {
                return false;
            }
            if (m_result.failures.size() != failuresBefore && item.isFolder()) {
                failedFolders.insert(item.path);
            }
        }
        return true;
    }

    // Writes one item at `target`. A failure is recorded and the restore goes on (true), unless
    // it shows that the drive went away (false).
    bool writeItem(const ChosenItem& item, const std::string& target) {
        Result<void> written = success();
        if (item.isFolder()) {
            written = m_fileSystem.createDirectory(target);
        } else {
            // Stoppable: a cancel ends even the copy of one large file within a piece. The
            // bytes move inside a large file too, so that its progress is seen; the last piece
            // is told with the item, once it is written.
            const std::int64_t before = m_state.bytesDone;
            const std::int64_t size = item.version ? item.version->size : 0;
            written = m_fileSystem.copyItemReporting(
                locationOf(item), target, m_stopToken,
                [this, before, size, &item](std::int64_t bytes) {
                    // The count is for this item so far, so it is added to the figure from before
                    // the item, not to the last one reported.
                    if (m_progress && bytes < size) {
                        m_state.bytesDone = before + bytes;
                        m_state.current = item.path;
                        m_progress(m_state);
                    }
                });
            // With 100 bytes done before a file of 50, a report at 30 leaves 130 here; without the
            // reset, success would end at 180 and not at 150.
            m_state.bytesDone = before;  // the item's size counts once it is written whole
        }
        if (!written) {
            // A copy that failed half-way must not stay behind, whatever the platform left.
            if (!item.isFolder()) {
                (void)m_fileSystem.removeItem(target);
            }
            // Checked ahead of the drive, so a cancel is reported as a cancel even if the drive is
            // gone as well.
            if (written.error().kind == ErrorKind::cancelled) {
                m_result.outcome = RestoreOutcome::cancelled;
                return false;
            }
            // One missing source is a failure of that item alone, but a lost drive would make the
            // later copies fail too, so the restore ends with a single error.
            if (driveIsGone(item)) {
                m_result.outcome = RestoreOutcome::interrupted;
                m_result.interruption = Error{
                    written.error().kind, written.error().code, m_request.backupRoot,
                    "The drive holding " + std::string(kOpen) + m_request.backupRoot + kClose +
                        " was disconnected during the restore; nothing was restored."};
                return false;
            }
            return failed(item.path, written.error());
        }
        ++m_state.itemsDone;
        ++m_result.items;
        if (item.version && item.version->kind == FileKind::file) {
            m_state.bytesDone += item.version->size;
            m_result.bytes += item.version->size;
        }
        if (m_progress) {
            m_state.current = item.path;
            m_progress(m_state);
        }
        return true;
    }

    // Needs a version: it is called for files and links, which have one, and by driveIsGone after
    // a test for it.
    std::string locationOf(const ChosenItem& item) const {
        return VersionCatalog::location(m_request.backupRoot, m_request.pairName, item.path,
                                        *item.version);
    }

    // Records a failure; the restore goes on.
    bool failed(const RelativePath& path, Error error) {
        m_result.failures.push_back({path, std::move(error)});
        return true;
    }

    bool driveIsGone(const ChosenItem& item) {
        // The source still being there settles it. Otherwise the drive counts as gone only when
        // both the pair's folder and the archive are missing, since either one alone shows that
        // the drive is still there.
        if (item.version && m_fileSystem.exists(locationOf(item))) {
            return false;
        }
        return !m_fileSystem.exists(joined(m_request.backupRoot, m_request.pairName)) &&
               !m_fileSystem.exists(ArchiveLayout::archiveBase(m_request.backupRoot));
    }

    // Renames the temporary item to the first free name, never replacing anything.
    void place(bool isFolder) {
        if (!m_fileSystem.status(m_temporary)) {
            return;  // nothing was written (the failure is recorded)
        }
        const std::string name =
            m_request.path.empty() ? m_request.pairName : std::string(m_request.path.name());
        for (int attempt = 0; attempt < kMaximumNameAttempts; ++attempt) {
            const std::string target =
                joined(m_request.targetFolder, restoredName(name, isFolder, attempt));
            // A dangling link is invisible to `exists` but still takes the name.
            if (m_fileSystem.status(target) || m_fileSystem.exists(target)) {
                continue;
            }
            auto moved = m_fileSystem.moveItem(m_temporary, target);
            if (moved) {
                m_placed = true;
                m_result.restoredAs = target;
                return;
            }
            // Another program can take the name between the check and the move; that leads to the
            // next attempt, and any other error ends the search.
            if (moved.error().kind != ErrorKind::alreadyExists) {
                failed(m_request.path, moved.error());
                return;
            }
        }
        failed(m_request.path, Error{ErrorKind::alreadyExists, 0, m_request.targetFolder,
                                     "The folder " + std::string(kOpen) + m_request.targetFolder +
                                         kClose + " holds every name the restore could take."});
    }

    RestoreResult finish() {
        // Runs for a cancel, an interruption and a failed move alike: the temporary item is
        // removed if possible, and the counts return to zero because nothing was restored under a
        // final name.
        if (!m_placed) {
            (void)m_fileSystem.removeItem(m_temporary);  // best effort; usually nothing there
            m_result.items = 0;
            m_result.bytes = 0;
        }
        // Only an outcome that still says restored is lowered, so cancelled and interrupted stay
        // as they were set.
        if (m_result.outcome == RestoreOutcome::restored && !m_result.failures.empty()) {
            m_result.outcome = RestoreOutcome::restoredWithErrors;
        }
        if (m_result.outcome == RestoreOutcome::restored && !m_placed) {
            m_result.outcome = RestoreOutcome::restoredWithErrors;
        }
        // A member is not moved on return by itself, so this avoids a copy. It also leaves the
        // member moved from, so run is good for one call per object.
        return std::move(m_result);
    }

    platform::FileSystem& m_fileSystem;
    const RestoreRequest& m_request;
    const std::vector<ChosenItem>& m_items;
    const RestoreProgressHandler& m_progress;
    std::stop_token m_stopToken;
    std::string m_temporary;
    RestoreProgress m_state;
    RestoreResult m_result;
    bool m_placed = false;
};

}  // namespace

RestoreService::RestoreService(platform::FileSystem& fileSystem) : m_fileSystem(fileSystem) {}

Result<std::vector<ChosenItem>> RestoreService::choose(const RestoreRequest& request,
                                                       std::stop_token stopToken) const {
    auto items = VersionCatalog::read(m_fileSystem, request.backupRoot, request.pairName,
                                      request.path, stopToken);
    if (!items) {
        return fail(items.error());
    }
    auto chosen = chooseVersions(*items, request.path, request.point);
    // An empty choice is turned into an error here, so a caller that gets a list can rely on at
    // least one item.
    if (chosen.empty()) {
        const std::string what = request.path.empty()
                                     ? "The pair " + std::string(kOpen) + request.pairName + kClose
                                     : std::string(kOpen) + request.path.spelling() + kClose;
        std::string when;
        switch (request.point.kind) {
            case RestorePoint::Kind::current:
                when = " has no current copy on the drive.";
                break;
            case RestorePoint::Kind::archived:
                when = " was not archived at " + request.point.stamp + ".";
                break;
            case RestorePoint::Kind::at:
                when = " did not exist on the drive at " +
                       ArchiveLayout::stamp(request.point.time) + " (UTC).";
                break;
        }
        return fail(Error{ErrorKind::notFound, 0, request.path.spelling(), what + when});
    }
    return chosen;
}

Result<RestoreResult> RestoreService::restore(const RestoreRequest& request,
                                              const RestoreProgressHandler& progress,
                                              std::stop_token stopToken) const {
    auto items = choose(request, stopToken);
    if (!items) {
        return fail(items.error());
    }
    return restoreChosen(request, *items, progress, stopToken);
}

// Takes items chosen earlier, which must fit the same request: their paths are cut at
// request.path, and their versions are looked up under its backup root and pair.
Result<RestoreResult> RestoreService::restoreChosen(const RestoreRequest& request,
                                                    const std::vector<ChosenItem>& items,
                                                    const RestoreProgressHandler& progress,
                                                    std::stop_token stopToken) const {
    if (items.empty()) {
        return fail(Error{ErrorKind::notFound, 0, request.path.spelling(),
                          "There is nothing to restore."});
    }
    auto target = m_fileSystem.status(request.targetFolder);
    // Only a folder reported as not found is created; another error goes on to the check below.
    // The status is read again after creation, so that one check serves both cases.
    if (!target && target.error().kind == ErrorKind::notFound && request.createTargetFolder) {
        if (auto created = m_fileSystem.createDirectory(request.targetFolder); !created) {
            return fail(created.error());
        }
        target = m_fileSystem.status(request.targetFolder);
    }
    if (!target || target->type != platform::EntryType::directory) {
        return fail(Error{target ? ErrorKind::notDirectory : target.error().kind, 0,
                          request.targetFolder,
                          "The folder " + std::string(kOpen) + request.targetFolder + kClose +
                              " to restore into does not exist."});
    }
    Restoration restoration(m_fileSystem, request, items, progress, std::move(stopToken));
    return restoration.run();
}

}  // namespace harborline
