#include "app/source_access.h"

#include <cerrno>
#include <utility>

namespace harborline::app {
namespace {

// The folder watcher reports a burst this long after its first change.
constexpr double kWatcherLatency = 2.0;

std::vector<std::string> sourceBookmarks(const AppSettings& settings) {
    std::vector<std::string> bookmarks;
    bookmarks.reserve(settings.pairs.size());
    for (const FolderPair& pair : settings.pairs) {
        bookmarks.push_back(pair.sourceBookmark);
    }
    return bookmarks;
}

}  // namespace

Result<platform::ResolvedBookmark> openBookmark(platform::Bookmarks& bookmarks,
                                                std::string_view data) {
    Result<platform::ResolvedBookmark> resolved = bookmarks.resolve(data);
    if (!resolved) {
        return resolved;
    }
    if (!bookmarks.startAccess(resolved->path)) {
        return fail(Error{ErrorKind::permissionDenied, EACCES, resolved->path,
                          "You don\u2019t have permission to open the folder \u201c" +
                              resolved->path + "\u201d."});
    }
    if (resolved->isStale && !resolved->freshData) {
        // No fresh bytes is no failure: the old ones still found the folder.
        if (Result<std::string> fresh = bookmarks.create(resolved->path)) {
            resolved->freshData = std::move(*fresh);
        }
    }
    return resolved;
}

SourceAccess::SourceAccess(ModelState& state, const AppServices& services)
    : m_state(state),
      m_bookmarks(services.bookmarks),
      m_notifier(services.notifier),
      m_watcher(services.queue, services.watcherOptions) {}

void SourceAccess::startWatching() {
    m_watcher.onChange = m_guard.wrap([this] { onChange(); });
    m_watcher.onWatchLimitReached = m_guard.wrap([this] { watchLimitReached(); });
}

void SourceAccess::watchLimitReached() {
    // The watcher falls back to looking at the folders every few minutes and reports what it
    // finds as changes; the user hears of it once.
    if (m_watchLimitAnnounced) {
        return;
    }
    m_watchLimitAnnounced = true;
    m_notifier.post(kProductTitle,
                    "Too many folders to watch for changes; Harborline will look for "
                    "changes every few minutes instead.");
}

void SourceAccess::storeSettings(AppSettings settings) {
    const std::vector<std::string> bookmarksBefore = sourceBookmarks(m_state.settings());
    m_state.setSettings(std::move(settings));
    if (sourceBookmarks(m_state.settings()) != bookmarksBefore) {
        refresh();
    }
}

void SourceAccess::refresh() {
    for (const auto& [id, path] : m_folders) {
        m_bookmarks.stopAccess(path);
    }
    m_folders.clear();

    const AppSettings& settings = m_state.settings();
    for (std::size_t index = 0; index < settings.pairs.size(); ++index) {
        const FolderPair& pair = settings.pairs[index];
        Result<platform::ResolvedBookmark> opened = openBookmark(m_bookmarks, pair.sourceBookmark);
        if (!opened) {
            continue;
        }
        m_folders[pair.id] = opened->path;
        // Fresh bytes equal to the stored ones would not change the settings, so this pass
        // could not hand over to the next one: keep going with them as they are.
        if (opened->freshData && *opened->freshData != pair.sourceBookmark) {
            // Storing the fresh bookmark changes a bookmark, so the store opens everything
            // again, this folder no longer stale.
            AppSettings updated = settings;
            updated.pairs[index].sourceBookmark = std::move(*opened->freshData);
            storeSettings(std::move(updated));
            return;
        }
    }

    std::vector<std::string> folders;
    for (const FolderPair& pair : settings.pairs) {
        const auto found = m_folders.find(pair.id);
        if (found != m_folders.end()) {
            folders.push_back(found->second);
        }
    }
    m_watchedFolders = folders;
    m_watcher.watch(folders, kWatcherLatency);
}

// A drive that goes away leaves the folder it was mounted on behind, empty; a drive that comes
// back may be mounted at another folder. A source opened on such a drive would be synced from the
// empty folder, as if everything in it had been deleted, or from where it no longer is. So each
// volume that comes or goes makes the model look for its sources again, and open them afresh
// when one of them is no longer where it was opened.
void SourceAccess::follow() {
    for (const FolderPair& pair : m_state.settings().pairs) {
        const Result<platform::ResolvedBookmark> found = m_bookmarks.resolve(pair.sourceBookmark);
        const auto opened = m_folders.find(pair.id);
        const bool wasOpen = opened != m_folders.end();
        if (static_cast<bool>(found) != wasOpen || (found && found->path != opened->second)) {
            refresh();
            return;
        }
    }
}

}  // namespace harborline::app
