// Harborline's login item on the Linux desktop: an XDG autostart entry, the file
// "harborline.desktop" in the desktop's autostart folder ($XDG_CONFIG_HOME/autostart, see
// app_folders.h), which the session starts when the user logs in.
//
// Registering writes the whole entry at once (temporary file and rename), so the session never
// reads half an entry, and replaces whatever entry was there, one the user switched off included.
// Unregistering removes the file. The item counts as enabled while the file is there as an entry
// the session starts: one with a [Desktop Entry] group that is neither hidden (Hidden=true) nor
// switched off in the session's settings (X-GNOME-Autostart-enabled=false).
//
// The entry starts the program at `executablePath`, the running `harborline` in the product
// (`runningExecutablePath`), so that it starts the copy the user actually runs, with
// `kAutostartArgument`, so that the program knows nobody is waiting for a window.
//
// Threads: the main thread, as every login-item service. Requires: the file system outlives the
// object.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/desktop_services.h"
#include "platform/file_system.h"
#include "platform/result.h"

namespace harborline::app {

inline constexpr char kAutostartFileName[] = "harborline.desktop";
// The argument the entry starts the program with, so that it knows it was started at login.
inline constexpr char kAutostartArgument[] = "--autostart";

class XdgAutostart final : public LoginItems {
  public:
    XdgAutostart(platform::FileSystem& fileSystem, std::string autostartFolder,
                 std::string executablePath);

    Result<void> registerItem() override;
    Result<void> unregisterItem() override;
    bool isEnabled() const override;
    // An enabled entry that is not the one `registerItem` writes now (an earlier release's,
    // without `kAutostartArgument`, or one naming a program since moved) is written again, so
    // that a start at login is known as one. A switched-off entry stays as the user left it.
    Result<void> refreshItem() override;

    // The entry's file: `autostartFolder` + "/harborline.desktop".
    const std::string& entryPath() const { return m_entryPath; }

  private:
    platform::FileSystem& m_fileSystem;
    std::string m_folder;
    std::string m_entryPath;
    std::string m_executablePath;
};

// The text of the autostart entry that starts the program at `executablePath`. Fails when the
// path cannot be written into an entry (not absolute, not UTF-8, or holding control characters
// other than line breaks and tabs).
Result<std::string> autostartEntry(const std::string& executablePath);

// `path` as one argument of an entry's Exec line: quoted where the desktop's rules reserve one
// of its characters, with the escapes those rules ask for. Requires: `path` is valid UTF-8.
std::string execArgument(std::string_view path);

// Whether the entry `text` is one the session starts at login.
bool isAutostartEntryEnabled(std::string_view text);

// The absolute path of the program this process runs.
Result<std::string> runningExecutablePath();

// The login item of this user's session for the program this process runs: the autostart folder
// from the environment ($XDG_CONFIG_HOME, else ~/.config). For `main` only. When the running
// program cannot be found, registering fails with the reason.
std::unique_ptr<XdgAutostart> makeXdgAutostart(platform::FileSystem& fileSystem);

}  // namespace harborline::app
