/*
 * Passes a table of sync statuses through statusIconName, compares each result with the expected
 * name and checks that hasIconResource knows it. Rows of the same kind differ in folder, progress
 * or message text, which shows that these details do not change the icon; a total of 0 is among
 * them.
 */
#include "ui/status_icon.h"

#include <gtest/gtest.h>

#include <string>

#include "ui/tinted_icon.h"

namespace harborline::ui {
namespace {

using app::SyncStatus;

struct IconCase {
    const char* label;
    SyncStatus status;
    const char* icon;
};

TEST(StatusIconTest, EachStatusHasItsIcon) {
    const IconCase cases[] = {
        {"syncing without progress", SyncStatus::syncing("Documents"),
         "arrow.triangle.2.circlepath"},
        {"syncing with progress", SyncStatus::syncing("Documents", SyncProgress{25, 340, "a.txt"}),
         "arrow.triangle.2.circlepath"},
        {"syncing with a total of 0", SyncStatus::syncing("Photos", SyncProgress{0, 0, {}}),
         "arrow.triangle.2.circlepath"},
        {"error", SyncStatus::error("3 problems in the last sync. See History."),
         "externaldrive.badge.exclamationmark"},
        {"error with another text", SyncStatus::error("The backup folder cannot be opened."),
         "externaldrive.badge.exclamationmark"},
        {"not configured", SyncStatus::notConfigured(), "externaldrive"},
        {"drive absent", SyncStatus::driveAbsent(), "externaldrive.badge.xmark"},
        {"idle", SyncStatus::idle(), "externaldrive.badge.checkmark"},
        {"paused", SyncStatus::paused(), "pause.circle"},
    };
    for (const auto& item : cases) {
        // The rows share the same two expectations, so the label is what tells a failing row
        // apart.
        SCOPED_TRACE(item.label);
        // Compares the characters, since equal names may sit at different addresses.
        EXPECT_STREQ(statusIconName(item.status), item.icon);
        EXPECT_TRUE(hasIconResource(statusIconName(item.status)));
    }
}

}  // namespace
}  // namespace harborline::ui
