// What the user is told when a sync run ends: one notification for the problems the run met
// (when the settings ask for it), offering "Open History" where there are windows to open, and
// "Backup complete" with what was copied and archived (when the settings ask for it, the run was
// not started by a source change, was not stopped, and had a pair to back up: a run without any
// pair backed up nothing and completes nothing).
//
// Stateless; main thread (the notifier's).
#pragma once

#include <span>

#include "app/app_settings.h"
#include "app/desktop_services.h"
#include "app/history_store.h"
#include "app/sync_status.h"

namespace harborline::app {

void announceRun(Notifier& notifier, const AppSettings& settings,
                 std::span<const HistoryEntry> entries, SyncReason reason, bool stoppedEarly,
                 WindowOpener* windows = nullptr);

}  // namespace harborline::app
