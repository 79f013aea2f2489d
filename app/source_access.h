// `SourceAccess`: the source folders the model has open, and the folder watcher on them.
//
// A pair's source is named by a bookmark; to sync it, the bookmark is resolved and access to the
// folder started. This unit keeps one open folder per pair whose bookmark could be opened, watches
// those folders for changes (`onChange`), and opens them all afresh when the pairs' bookmarks
// change (`storeSettings`) or when a volume comes or goes and a source is no longer where it was
// opened (`follow`).
//
// Every change of the settings goes through `storeSettings`, so that the open folders always
// belong to the stored pairs. A bookmark found stale is stored again with its fresh bytes.
//
// Threads: main thread only. `onChange` and the watcher's handlers run on the main thread.
// Requires: the state and the services outlive this object.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/app_services.h"
#include "app/folder_watcher.h"
#include "app/model_state.h"
#include "app/weak_guard.h"
#include "platform/bookmarks.h"

namespace harborline::app {

// Opens a folder's bookmark and starts access to it; the caller stops the access when done.
// A stale bookmark comes with fresh bytes (`freshData`) when they could be made.
Result<platform::ResolvedBookmark> openBookmark(platform::Bookmarks& bookmarks,
                                                std::string_view data);

class SourceAccess {
  public:
    SourceAccess(ModelState& state, const AppServices& services);
    SourceAccess(const SourceAccess&) = delete;
    SourceAccess& operator=(const SourceAccess&) = delete;

    // Called when a watched source changed (once per burst of changes).
    std::function<void()> onChange = [] {};

    // Hands the watcher's reports on from now on. Call once.
    void startWatching();

    // Assigns and saves the settings and, when the pairs' source bookmarks changed, opens the
    // sources again and restarts the folder watcher.
    void storeSettings(AppSettings settings);
    // Stops access to every open source, opens every pair's source again and watches them.
    void refresh();
    // A volume came or went: opens the sources again if one of them is no longer where it was
    // opened (or appeared, or vanished).
    void follow();

    // The open source folder of every pair whose bookmark could be opened, by pair id.
    const std::unordered_map<Uuid, std::string, UuidHash>& folders() const { return m_folders; }
    // The folders the watcher was last asked to watch, in pair order; empty when idle.
    const std::vector<std::string>& watchedFolders() const { return m_watchedFolders; }

  private:
    void watchLimitReached();

    ModelState& m_state;
    platform::Bookmarks& m_bookmarks;
    Notifier& m_notifier;
    FolderWatcher m_watcher;
    std::unordered_map<Uuid, std::string, UuidHash> m_folders;
    std::vector<std::string> m_watchedFolders;
    bool m_watchLimitAnnounced = false;
    LifetimeGuard m_guard;  // last: the watcher's handlers die with this object
};

}  // namespace harborline::app
