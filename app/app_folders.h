// Where Harborline keeps its own files on this machine, following the XDG base directories:
// the settings in $XDG_CONFIG_HOME/Harborline (~/.config/Harborline by default) and the history
// in $XDG_DATA_HOME/Harborline (~/.local/share/Harborline by default). The desktop's autostart
// entries, Harborline's login item among them, live in $XDG_CONFIG_HOME/autostart; the network
// shares the file manager mounts, in $XDG_RUNTIME_DIR/gvfs.
//
// The stores take their folder as a parameter; only `main` asks the environment, through the
// *FromEnvironment functions. The others are pure and serve tests. Any thread.
#pragma once

#include <optional>
#include <string>

namespace harborline::app {

inline constexpr char kAppFolderName[] = "Harborline";

// The folder for the settings, given the values of XDG_CONFIG_HOME and HOME. An unset, empty or
// relative XDG_CONFIG_HOME is ignored, as the XDG rules ask.
std::string settingsFolder(const std::optional<std::string>& xdgConfigHome,
                           const std::string& home);
// The folder for the history, given the values of XDG_DATA_HOME and HOME, the same way.
std::string historyFolder(const std::optional<std::string>& xdgDataHome, const std::string& home);
// The desktop's folder of autostart entries, given the values of XDG_CONFIG_HOME and HOME.
std::string autostartFolder(const std::optional<std::string>& xdgConfigHome,
                            const std::string& home);
// The folder where the desktop's file manager (gvfs) mounts network shares, given the value of
// XDG_RUNTIME_DIR: its "gvfs" sub-folder; nothing when the value is unset, empty or relative.
std::optional<std::string> gvfsFolder(const std::optional<std::string>& xdgRuntimeDir);

// The same from this process's environment; HOME falls back to the user's entry in the password
// database when it is unset.
std::string settingsFolderFromEnvironment();
std::string historyFolderFromEnvironment();
std::string autostartFolderFromEnvironment();
std::optional<std::string> gvfsFolderFromEnvironment();

}  // namespace harborline::app
