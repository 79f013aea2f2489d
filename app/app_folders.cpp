/*
 * Builds the paths of the settings, history, autostart and gvfs folders as plain strings; no
 * folder is created or looked up on disk. The functions that take values all end in `folderBelow`,
 * and the `FromEnvironment` ones read the variables at each call and pass them on, so nothing is
 * cached.
 */
#include "app/app_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace harborline::app {
namespace {

// With home "/home/u" and the default ".config", an unset, empty or relative base gives
// "/home/u/.config/" plus `name`; a base of "/data//" gives "/data/" plus `name`.
std::string folderBelow(const std::optional<std::string>& xdgBase, const std::string& home,
                        const char* homeRelativeDefault, const char* name) {
    std::string base;
    if (xdgBase && !xdgBase->empty() && xdgBase->front() == '/') {
        base = *xdgBase;
    } else {
        base = home + "/" + homeRelativeDefault;
    }
    // Stopping at one character keeps the root: "//" shrinks to "/", not to an empty string.
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    if (base == "/") {
        return base + name;
    }
    return base + "/" + name;
}

std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        // Unset stays distinct from set but empty; callers here treat both as no value.
        return std::nullopt;
    }
    return std::string(value);
}

std::string homeFromEnvironment() {
    if (const auto home = environmentValue("HOME"); home && !home->empty()) {
        return *home;
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // `sysconf` gives -1 when the system names no limit, hence the fallback size.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // A user without an entry gives 0 with `found` null, so both are tested. `pw_dir` points into
    // `buffer`; the return copies it in time.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    // No home at all (a stripped-down service account): the working folder is all that is left.
    return ".";
}

}  // namespace

std::string settingsFolder(const std::optional<std::string>& xdgConfigHome,
                           const std::string& home) {
    return folderBelow(xdgConfigHome, home, ".config", kAppFolderName);
}

std::string historyFolder(const std::optional<std::string>& xdgDataHome, const std::string& home) {
    return folderBelow(xdgDataHome, home, ".local/share", kAppFolderName);
}

std::string autostartFolder(const std::optional<std::string>& xdgConfigHome,
                            const std::string& home) {
    return folderBelow(xdgConfigHome, home, ".config", "autostart");
}

std::optional<std::string> gvfsFolder(const std::optional<std::string>& xdgRuntimeDir) {
    if (!xdgRuntimeDir || xdgRuntimeDir->empty() || xdgRuntimeDir->front() != '/') {
        return std::nullopt;
    }
    // The base is known to be absolute here, so the empty home and default are never used.
    return folderBelow(xdgRuntimeDir, "", "", "gvfs");
}

std::string settingsFolderFromEnvironment() {
    return settingsFolder(environmentValue("XDG_CONFIG_HOME"), homeFromEnvironment());
}

std::string historyFolderFromEnvironment() {
    return historyFolder(environmentValue("XDG_DATA_HOME"), homeFromEnvironment());
}

std::string autostartFolderFromEnvironment() {
    return autostartFolder(environmentValue("XDG_CONFIG_HOME"), homeFromEnvironment());
}

std::optional<std::string> gvfsFolderFromEnvironment() {
    return gvfsFolder(environmentValue("XDG_RUNTIME_DIR"));
}

}  // namespace harborline::app
