// The next step of setting Harborline up, as the panel offers it to a new user: first the backup
// drive (the folder on it that the copies go into), then the folders to back up. Set up: no step.
// Which step comes next follows from the settings alone, so the panel shows the same step however
// the user got there (the panel's button, Settings, or an earlier launch).
//
// Pure; any thread.
#pragma once

#include <optional>
#include <string>

#include "app/app_settings.h"

namespace harborline::ui {

struct SetupStep {
    enum class Action { chooseBackupFolder, addSourceFolders };

    Action action;
    std::string hint;     // what to do, one sentence: "Choose the drive that keeps the copies."
    std::string command;  // the button that does it: "Choose Backup Drive…"

    bool operator==(const SetupStep&) const = default;
};

std::optional<SetupStep> nextSetupStep(const app::AppSettings& settings);

}  // namespace harborline::ui
