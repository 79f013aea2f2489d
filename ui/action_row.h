// How the preview shows one planned action: a symbol in a colour that tells the kind of change,
// the action's relative path as the title (shortened in the middle by the list when too long),
// and a tooltip that says in words what the sync will do.
//
// | action                 | symbol                                       | colour | tooltip |
// | archive                | archivebox                                   | purple | Deleted from
// source: ... | | createDirectory        | folder.badge.plus                            | accent |
// Folder will be created | | copy, new              | plus.circle | accent | New: will be copied |
// | copy, source changed   | arrow.triangle.2.circlepath                  | accent | Changed: will
// be updated | | archiveAndReplace      | exclamationmark.arrow.triangle.2.circlepath | orange |
// Edited on the backup drive: ... |
//
// A plain value; the preview window turns it into a list row.
#pragma once

#include <string>
#include <string_view>

#include "engine/sync_planner.h"
#include "ui/view_style.h"

namespace harborline::ui {

class ActionRow {
  public:
    explicit ActionRow(const SyncAction& action);

    std::string_view iconName() const { return m_iconName; }
    Tint iconTint() const { return m_iconTint; }
    std::string_view toolTip() const { return m_toolTip; }
    // The action's relative path as spelt on disk.
    const std::string& title() const { return m_title; }

  private:
    std::string_view m_iconName = "plus.circle";
    Tint m_iconTint = Tint::accent;
    std::string_view m_toolTip;
    std::string m_title;
};

}  // namespace harborline::ui
