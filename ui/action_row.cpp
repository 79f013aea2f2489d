/*
 * Translates a planned sync action into its symbol, tint and tooltip with one switch over the
 * action's kind, and keeps its own copy of the path's spelling as the title.
 */
#include "ui/action_row.h"

namespace harborline::ui {

ActionRow::ActionRow(const SyncAction& action) : m_title(action.path.spelling()) {
    // There is no default case: a kind without a case would keep the member initialisers,
    // "plus.circle" in the accent tint with an empty tooltip.
    switch (action.kind) {
        case SyncAction::Kind::archive:
            m_iconName = "archivebox";
            m_iconTint = Tint::purple;
            m_toolTip = "Deleted from source: will be moved to the archive";
            return;
        case SyncAction::Kind::createDirectory:
            m_iconName = "folder.badge.plus";
            m_iconTint = Tint::accent;
            m_toolTip = "Folder will be created";
            return;
        case SyncAction::Kind::copy:
            m_iconTint = Tint::accent;
            // Only copies look at the reason; any reason other than `sourceChanged` reads as new.
            if (action.reason == CopyReason::sourceChanged) {
                m_iconName = "arrow.triangle.2.circlepath";
                m_toolTip = "Changed: will be updated";
            } else {
                m_iconName = "plus.circle";
                m_toolTip = "New: will be copied";
            }
            return;
        case SyncAction::Kind::archiveAndReplace:
            m_iconName = "exclamationmark.arrow.triangle.2.circlepath";
            m_iconTint = Tint::orange;
            m_toolTip = "Edited on the backup drive: that copy will be archived, then replaced";
            return;
    }
}

}  // namespace harborline::ui
