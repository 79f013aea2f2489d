// What the user is told when a sync run ends: one notification for each pair the mass-change
// guard held (always: it asks for a decision), one for the problems the run met (when the
// settings ask for it), and "Backup complete" with what the completed pairs copied and archived
// (when the settings ask for it, the run was not started by a source change, and it was not
// stopped). A run whose pairs all failed announces no completion; one where only some failed says
// "Backup partly complete" and names the others. A problem
// notification offers "Open History" where there are windows to open; a run without any pair
// backed up nothing and completes nothing.
//
// Stateless; main thread (the notifier's).
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "app/app_settings.h"
#include "app/desktop_services.h"
#include "app/history_store.h"
#include "app/sync_status.h"

namespace harborline::app {

// `heldActions` gives the actions offered on the notification of a held pair (e.g. "Review",
// "Sync Anyway"); none: that notification offers none.
using HeldActions = std::function<std::vector<NotificationAction>(const HistoryEntry& held)>;
void announceRun(Notifier& notifier, const AppSettings& settings,
                 std::span<const HistoryEntry> entries, SyncReason reason, bool stoppedEarly,
                 WindowOpener* windows = nullptr, const HeldActions& heldActions = {});

}  // namespace harborline::app
