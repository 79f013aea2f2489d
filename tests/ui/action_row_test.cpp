/*
 * Checks what an ActionRow shows for a sync action: symbol, colour, tooltip and title. The rows
 * are built straight from a SyncAction and read back through their accessors, with no window
 * involved. The title has to carry the path's bytes unchanged, while the other three follow the
 * kind of action and, for a copy, its reason.
 */
#include "ui/action_row.h"

#include <gtest/gtest.h>

namespace harborline::ui {
namespace {

TEST(ActionRowTest, SymbolColourAndTooltipFollowTheAction) {
    struct Case {
        SyncAction action;
        const char* icon;
        Tint tint;
        const char* toolTip;
    };
    const std::vector<Case> cases = {
        {SyncAction::archive("old/gone.txt"), "archivebox", Tint::purple,
         "Deleted from source: will be moved to the archive"},
        {SyncAction::createDirectory("Photos/2024"), "folder.badge.plus", Tint::accent,
         "Folder will be created"},
        {SyncAction::copy("new.txt", CopyReason::newItem), "plus.circle", Tint::accent,
         "New: will be copied"},
        {SyncAction::copy("changed.txt", CopyReason::sourceChanged), "arrow.triangle.2.circlepath",
         Tint::accent, "Changed: will be updated"},
        {SyncAction::archiveAndReplace("edited.txt"), "exclamationmark.arrow.triangle.2.circlepath",
         Tint::orange, "Edited on the backup drive: that copy will be archived, then replaced"},
    };
    for (const Case& c : cases) {
        const ActionRow row(c.action);
        // The icon name goes into the failure message because it differs in every case, while the
        // accent tint is shared by three of them.
        EXPECT_EQ(row.iconName(), c.icon) << c.icon;
        EXPECT_EQ(row.iconTint(), c.tint) << c.icon;
        EXPECT_EQ(row.toolTip(), c.toolTip) << c.icon;
        EXPECT_EQ(row.title(), c.action.path.spelling()) << c.icon;
    }
}

TEST(ActionRowTest, TitleIsThePathAsSpeltOnDisk) {
    // "café" with a combining accent keeps that spelling; bytes that are not UTF-8 stay as they
    // are.
    EXPECT_EQ(ActionRow(SyncAction::copy("cafe\xcc\x81/x", CopyReason::newItem)).title(),
              "cafe\xcc\x81/x");
    // The space also ends the hex escape: a hex digit right after \xff would be read as part of
    // it.
    EXPECT_EQ(ActionRow(SyncAction::archive("bad\xff name")).title(), "bad\xff name");
}

}  // namespace
}  // namespace harborline::ui
