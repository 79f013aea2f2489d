// The icon that stands for the model's status, in the tray and at the head of the panel. Both
// places call this one function, so they can never disagree. The choice depends on the status
// alone: neither the paused flag, nor the history, nor the settings enter it.
//
// Pure; any thread.
#pragma once

#include "app/sync_status.h"

namespace harborline::ui {

// The name of the status icon (see ui/icons.h):
//   syncing        "arrow.triangle.2.circlepath" (with or without progress)
//   error          "externaldrive.badge.exclamationmark" (whatever its text)
//   notConfigured  "externaldrive"
//   driveAbsent    "externaldrive.badge.xmark"
//   idle           "externaldrive.badge.checkmark"
//   paused         "pause.circle"
const char* statusIconName(const app::SyncStatus& status);

}  // namespace harborline::ui
