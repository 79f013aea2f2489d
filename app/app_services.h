// `AppServices`: everything the application core uses from outside, handed to `AppModel::create`
// and from there to the units the model is made of. The desktop application fills it with the
// real services; tests fill it with doubles (tests/support/model_testbed.h).
//
// Requires: every reference outlives the model and its units.
#pragma once

#include <functional>
#include <string>

#include "app/desktop_services.h"
#include "app/folder_watcher.h"
#include "app/main_queue.h"
#include "app/sleep_inhibitor.h"
#include "engine/timestamp.h"
#include "platform/bookmarks.h"
#include "platform/file_system.h"
#include "platform/volumes.h"

namespace harborline::app {

struct AppServices {
    MainQueue& queue;
    platform::FileSystem& fileSystem;
    platform::Volumes& volumes;
    platform::FolderWatching& folderWatching;
    platform::Bookmarks& bookmarks;
    Notifier& notifier;
    LoginItems& loginItems;
    Dialogs& dialogs;
    SyncRunner& engine;
    std::string settingsFolder;  // holds "settings.v1"
    std::string historyFolder;   // holds "history.json"
    FolderWatcherOptions watcherOptions = {};
    // The windows that notifications' actions open; none: notifications offer no such action.
    WindowOpener* windows = nullptr;
    // Keeps the computer awake during syncs; none: nothing is held.
    SleepInhibitor* sleepInhibitor = nullptr;
    // The wall clock, for what counts in days (the backup reminder); tests move it with the
    // queue's virtual clock.
    std::function<Timestamp()> now = [] { return currentTimestamp(); };
    // Called once a run of the pairs is over and its memory freed: hands what the run's threads
    // left free in the allocator back to the system, so that an idle application stays small.
    std::function<void()> returnFreedMemory = [] {};
};

// The title of the notifications that speak for the application as a whole.
inline constexpr char kProductTitle[] = "Harborline";

}  // namespace harborline::app
