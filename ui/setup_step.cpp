/*
 * Picks the first setup step still open from the settings. The drive is checked before the pairs,
 * so without a drive the backup folder is asked for even when pairs exist.
 */
#include "ui/setup_step.h"

namespace harborline::ui {

std::optional<SetupStep> nextSetupStep(const app::AppSettings& settings) {
    if (!settings.drive) {
        return SetupStep{SetupStep::Action::chooseBackupFolder,
                         "To begin, choose the folder on your backup drive or network share that "
                         "the copies go into.",
                         "Choose Backup Drive\u2026"};
    }
    if (settings.pairs.empty()) {
        return SetupStep{SetupStep::Action::addSourceFolders,
                         "Next, add the folders on this computer that you want to back up.",
                         "Add Folders\u2026"};
    }
    return std::nullopt;
}

}  // namespace harborline::ui
