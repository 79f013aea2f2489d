// What the user is told when a sync run ends: one notification for the problems the run met
// (when the settings ask for it), and "Backup complete" with what was copied and archived (when
// the settings ask for it, the run was not started by a source change, and it was not stopped).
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
                 std::span<const HistoryEntry> entries, SyncReason reason, bool stoppedEarly);

}  // namespace harborline::app
