/*
 * Builds the text of a desktop entry, reads such an entry back, and keeps the file on disk in step
 * with both. The folder and the program's path are settled once, when the object is made. Writing
 * goes from that path through `execArgument` and `autostartEntry` to an atomic file write, while
 * the enabled state is parsed from the file anew on each call, so a change made outside the
 * program is seen the next time.
 */
#include "app/xdg_autostart.h"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "app/app_folders.h"
#include "engine/relative_path.h"

namespace harborline::app {
namespace {

// Characters the desktop's rules reserve in an Exec argument: such an argument must be quoted.
constexpr std::string_view kReservedInExec = " \t\n\"'\\><~|&;$*?#()`";
// Characters that need a backslash inside a quoted Exec argument.
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

// The cast matters where `char` is signed: the bytes of a non-ASCII UTF-8 character would be
// negative and fall below 0x20. Line breaks and tabs pass because `execArgument` has escapes for
// them.
bool isRefusedControlCharacter(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\n' && c != '\t' && c != '\r') || byte == 0x7F;
}

// The result is a view into `text`, empty when there are only blanks. Carriage returns count as
// blanks, so lines ending in CRLF parse like the others.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

Error entryError(std::string description) {
    return Error{ErrorKind::invalidData, 0, {}, std::move(description)};
}

}  // namespace

// Works in two passes, quoting first and value escapes second. For example, /opt/a b$ becomes
// "/opt/a b\$" and then "/opt/a b\\$", quotes included.
std::string execArgument(std::string_view path) {
    const bool quoted = path.find_first_of(kReservedInExec) != std::string_view::npos;
    std::string argument;
    if (quoted) argument += '"';
    for (const char c : path) {
        if (quoted && kEscapedInQuotes.find(c) != std::string_view::npos) argument += '\\';
        argument += c;
    }
    if (quoted) argument += '"';

    // The quoting above is undone after the value's own escapes, so those come on top of it; a
    // percent sign would otherwise start a field code.
    std::string value;
    value.reserve(argument.size() + 8);
    for (const char c : argument) {
        switch (c) {
            // A backslash in the path ends up as four: quoting makes it two, and each of those is
            // doubled here.
            case '\\':
                value += "\\\\";
                break;
            case '\n':
                value += "\\n";
                break;
            case '\t':
                value += "\\t";
                break;
            case '\r':
                value += "\\r";
                break;
            case '%':
                value += "%%";
                break;
            default:
                value += c;
        }
    }
    return value;
}

Result<std::string> autostartEntry(const std::string& executablePath) {
    // An empty path arrives here when `makeXdgAutostart` could not find the running program.
    if (executablePath.empty() || executablePath.front() != '/') {
        return fail(
            entryError("The Harborline program could not be found, so it cannot be "
                       "started at login."));
    }
    bool hasRefused = false;
    for (const char c : executablePath) hasRefused = hasRefused || isRefusedControlCharacter(c);
    if (hasRefused || !isValidUtf8(executablePath)) {
        return fail(
            entryError("The path of the Harborline program has characters a login item "
                       "cannot hold."));
    }
    std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Harborline\n"
        "Comment=Keeps copies of your folders on a backup drive\n"
        "Exec=";
    // The option is added after the path's closing quote and a space, so it is an argument of its
    // own.
    text += execArgument(executablePath);
    text += " ";
    text += kAutostartArgument;
    text +=
        "\n"
        "Icon=harborline\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    return text;
}

bool isAutostartEntryEnabled(std::string_view text) {
    bool inEntryGroup = false;
    bool hasEntryGroup = false;
    // A key given twice counts with its last value, as the session reads it.
    std::optional<std::string_view> hidden;
    std::optional<std::string_view> sessionEnabled;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        // The last line may lack a line break. Without this case `end + 1` would wrap to 0 and the
        // loop would read the same text forever.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);

        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Another group's header ends the entry group, so a Hidden key in that group has no
            // say.
            inEntryGroup = line == "[Desktop Entry]";
            hasEntryGroup = hasEntryGroup || inEntryGroup;
            continue;
        }
        const auto equals = line.find('=');
        if (!inEntryGroup || equals == std::string_view::npos) continue;
        const std::string_view key = trimmed(line.substr(0, equals));
        const std::string_view value = trimmed(line.substr(equals + 1));
        if (key == "Hidden") hidden = value;
        if (key == "X-GNOME-Autostart-enabled") sessionEnabled = value;
    }
    // A key that was not given is an empty optional, unequal to either word, and so leaves the
    // entry enabled.
    return hasEntryGroup && hidden != "true" && sessionEnabled != "false";
}

Result<std::string> runningExecutablePath() {
    std::vector<char> buffer(512);
    while (true) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            return fail(errorFromErrno(errno, "Could not find the running program", ""));
        }
        // `readlink` cuts a long path without an error, so a completely filled buffer may hold
        // only part of it. A path of exactly 512 bytes is therefore read again with 1024.
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        }
        buffer.resize(buffer.size() * 2);
    }
}

// A failed look-up still gives a usable object: with an empty path only writing an entry is
// refused, while `isEnabled` and `unregisterItem` work.
std::unique_ptr<XdgAutostart> makeXdgAutostart(platform::FileSystem& fileSystem) {
    return std::make_unique<XdgAutostart>(fileSystem, autostartFolderFromEnvironment(),
                                          runningExecutablePath().valueOr(std::string()));
}

// `m_entryPath` is built from the member `m_folder`, as the parameter has been moved from by then;
// `m_folder` must stay declared before it.
XdgAutostart::XdgAutostart(platform::FileSystem& fileSystem, std::string autostartFolder,
                           std::string executablePath)
    : m_fileSystem(fileSystem),
      m_folder(std::move(autostartFolder)),
      m_entryPath(m_folder + "/" + kAutostartFileName),
      m_executablePath(std::move(executablePath)) {}

Result<void> XdgAutostart::registerItem() {
    // The text comes first, so that a path that is refused leaves the folder and any existing
    // entry untouched.
    auto text = autostartEntry(m_executablePath);
    if (!text) return fail(text.error());
    if (auto created = m_fileSystem.createDirectory(m_folder); !created) {
        return fail(created.error());
    }
    // Readable by all, as the session's other entries; nothing in it is private.
    return m_fileSystem.writeFileAtomically(m_entryPath, *text, 0644);
}

Result<void> XdgAutostart::unregisterItem() {
    const auto status = m_fileSystem.status(m_entryPath);
    if (!status) {
        // Nothing to remove is the state the caller asked for.
        return status.error().kind == ErrorKind::notFound ? success() : fail(status.error());
    }
    // Removing takes whole trees; a folder under the entry's name is not ours to delete.
    if (status->type == platform::EntryType::directory) {
        return fail(Error{ErrorKind::isDirectory, 0, m_entryPath,
                          "The login item is a folder, not an autostart entry."});
    }
    auto removed = m_fileSystem.removeItem(m_entryPath);
    // The file can also vanish between the look above and the removal, which counts as success
    // too.
    if (!removed && removed.error().kind == ErrorKind::notFound) return success();
    return removed;
}

bool XdgAutostart::isEnabled() const {
    const auto text = m_fileSystem.readFile(m_entryPath);
    return text && isAutostartEntryEnabled(*text);
}

Result<void> XdgAutostart::refreshItem() {
    const auto text = m_fileSystem.readFile(m_entryPath);
    if (!text || !isAutostartEntryEnabled(*text)) {
        return success();
    }
    const auto wanted = autostartEntry(m_executablePath);
    // The whole text is compared, so any difference in an enabled entry causes a rewrite. A path
    // that cannot be written into an entry leaves the old one in place.
    if (!wanted || *wanted == *text) {
        return success();
    }
    return registerItem();
}

}  // namespace harborline::app
