/*
 * Turns mountinfo text into records and answers questions about a record from its strings and
 * device number alone. Reading copies what libmount parsed, so nothing later depends on the
 * parser. The visibility rule builds on the path-prefix helper and the two type checks, and the
 * order of its tests decides the result. The two URL functions start from different input, a mount
 * entry or a gvfs folder name, but end in the same builder, which does the percent-encoding, so
 * they hand it hosts and paths as plain text.
 */
#include "platform/mount_table.h"

#include <libmount/libmount.h>
#include <sys/sysmacros.h>

#include <array>
#include <cerrno>
#include <memory>

namespace harborline::platform {
namespace {

std::string text(const char* value) {
    return value == nullptr ? std::string() : std::string(value);
}

// The character after the prefix must be a slash, so "/run/media" is under "/run" but "/runtime"
// is not. The folder must be given without a trailing slash.
bool isUnder(std::string_view path, std::string_view folder) {
    return path == folder ||
           (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

bool isUnreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Percent-encodes everything but unreserved characters and those in `keep`.
std::string percentEncoded(std::string_view value, std::string_view keep) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : value) {
        // Through unsigned char, bytes above 0x7F shift to an index of 0 to 15 even where char is
        // signed: the UTF-8 byte 0xC3 gives 12 and 3, so "%C3".
        const auto byte = static_cast<unsigned char>(c);
        if (isUnreserved(byte) || keep.find(c) != std::string_view::npos) {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            encoded.push_back(kHex[byte >> 4]);
            encoded.push_back(kHex[byte & 0xF]);
        }
    }
    return encoded;
}

std::string buildURL(std::string_view scheme, std::string_view host,
                     const std::optional<std::string>& port, std::string_view path) {
    std::string url = std::string(scheme) + "://" + percentEncoded(host, "[]:");
    if (port && !port->empty()) {
        url += ":" + *port;
    }
    if (!path.empty() && path.front() != '/') {
        url += "/";
    }
    return url + percentEncoded(path, "/");
}

std::optional<std::string> option(const std::string& options, const char* name) {
    char* value = nullptr;
    std::size_t size = 0;
    if (mnt_optstr_get_option(options.c_str(), name, &value, &size) != 0 || value == nullptr) {
        return std::nullopt;
    }
    // libmount points into the option string and gives a length, not a terminated copy, so the
    // size must be passed on.
    std::string result(value, size);
    for (const char c : result) {
        if (c < '0' || c > '9') {
            return std::nullopt;  // only a plain port number goes into a URL
        }
    }
    return result;
}

// "host:rest" where host may be a bracketed IPv6 address.
std::optional<std::pair<std::string, std::string>> splitHostColon(std::string_view value) {
    std::size_t colon = 0;
    if (!value.empty() && value.front() == '[') {
        const auto close = value.find(']');
        if (close == std::string_view::npos || close + 1 >= value.size() ||
            value[close + 1] != ':') {
            return std::nullopt;
        }
        // The split comes after the bracket because the address has colons of its own: in
        // "[fe80::1]:/export" the bracket closes at 8, the split is at 9, and the host keeps its
        // brackets.
        colon = close + 1;
    } else {
        colon = value.find(':');
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
    }
    return std::pair{std::string(value.substr(0, colon)), std::string(value.substr(colon + 1))};
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecodedLeniently(std::string_view value) {
    std::string decoded;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A percent sign without two hexadecimal digits after it is copied as it stands, so "100%"
        // survives while "a%2Cb" becomes "a,b".
        if (value[i] == '%' && i + 2 < value.size() && hexDigit(value[i + 1]) >= 0 &&
            hexDigit(value[i + 2]) >= 0) {
            decoded.push_back(
                static_cast<char>(hexDigit(value[i + 1]) * 16 + hexDigit(value[i + 2])));
            i += 2;
        } else {
            decoded.push_back(value[i]);
        }
    }
    return decoded;
}

}  // namespace

Result<std::vector<MountEntry>> readMountTable(const std::string& path) {
    std::unique_ptr<libmnt_table, decltype(&mnt_unref_table)> table(mnt_new_table(),
                                                                    &mnt_unref_table);
    if (!table) {
        return fail(errorFromErrno(ENOMEM, "Could not read the mount table", path));
    }
    if (const int rc = mnt_table_parse_file(table.get(), path.c_str()); rc != 0) {
        // libmount reports failure as a negated errno; a positive code has no errno to offer and
        // is reported as EIO.
        return fail(errorFromErrno(rc < 0 ? -rc : EIO, "Could not read the mount table", path));
    }
    std::unique_ptr<libmnt_iter, decltype(&mnt_free_iter)> iterator(mnt_new_iter(MNT_ITER_FORWARD),
                                                                    &mnt_free_iter);
    std::vector<MountEntry> entries;
    libmnt_fs* fs = nullptr;
    // Each fs is borrowed from the table, which is freed on return, so its strings have to be
    // copied into the entry.
    while (mnt_table_next_fs(table.get(), iterator.get(), &fs) == 0) {
        MountEntry entry;
        entry.id = mnt_fs_get_id(fs);
        entry.parentId = mnt_fs_get_parent_id(fs);
        entry.device = mnt_fs_get_devno(fs);
        entry.root = text(mnt_fs_get_root(fs));
        entry.target = text(mnt_fs_get_target(fs));
        entry.fsType = text(mnt_fs_get_fstype(fs));
        entry.source = text(mnt_fs_get_source(fs));
        entry.options = text(mnt_fs_get_vfs_options(fs));
        // Per-mount options come first, then the file system's own. Both are kept because
        // remountURL looks for "port=" in the joined string, and a network file system's port is
        // among the latter.
        if (const char* fsOptions = mnt_fs_get_fs_options(fs); fsOptions && *fsOptions) {
            entry.options += (entry.options.empty() ? "" : ",") + std::string(fsOptions);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool isGvfsMount(const MountEntry& entry) { return entry.fsType == "fuse.gvfsd-fuse"; }

bool isNetworkShare(const MountEntry& entry) {
    static constexpr std::array<std::string_view, 6> kNetworkTypes = {
        "cifs", "smb3", "nfs", "nfs4", "fuse.sshfs", "fuse.gvfsd-fuse"};
    for (const std::string_view type : kNetworkTypes) {
        if (entry.fsType == type) {
            return true;
        }
    }
    return false;
}

bool isUserVisibleVolume(const MountEntry& entry) {
    const std::string_view target = entry.target;
    if (isUnder(target, "/run")) {
        // Removable media live below /run/media; everything else below /run is the system's
        // (the gvfs daemon's own mount included: its shares are listed one by one).
        if (!isUnder(target, "/run/media")) {
            return false;
        }
    }
    static constexpr std::array<std::string_view, 11> kSystemFolders = {
        "/boot",     "/efi",     "/proc", "/sys", "/dev",    "/snap",
        "/var/snap", "/var/lib", "/usr",  "/etc", "/var/log"};
    for (const std::string_view folder : kSystemFolders) {
        if (isUnder(target, folder)) {
            return false;
        }
    }
    // Has to precede the network check, which accepts the gvfs type as well and would list the
    // daemon's mount.
    if (isGvfsMount(entry)) {
        return false;
    }
    // Returns before the root and device tests below, which would turn shares away: a share has no
    // block device, so its major number is 0.
    if (isNetworkShare(entry)) {
        return true;
    }
    if (entry.fsType == "squashfs" || entry.fsType == "swap") {
        return false;  // read-only images (snaps, live media)
    }
    // A bind mount of a sub-folder is not a volume of its own; btrfs subvolumes are.
    if (entry.root != "/" && entry.fsType != "btrfs") {
        return false;
    }
    // btrfs reports an anonymous device with major 0 even on a real disk, so its "/dev/" source is
    // what admits it; tmpfs has neither and is left out.
    return major(entry.device) != 0 || entry.source.starts_with("/dev/");
}

std::optional<std::string> remountURL(const MountEntry& entry) {
    const std::string& type = entry.fsType;
    const auto port = option(entry.options, "port");
    if (type == "cifs" || type == "smb3") {
        std::string source = entry.source;
        for (char& c : source) {
            if (c == '\\') c = '/';
        }
        if (!source.starts_with("//")) {
            return std::nullopt;
        }
        const std::string_view rest = std::string_view(source).substr(2);
        const auto slash = rest.find('/');
        const std::string_view host = rest.substr(0, slash);
        if (host.empty()) {
            return std::nullopt;
        }
        const std::string_view path =
            slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        return buildURL("smb", host, port, path);
    }
    if (type == "nfs" || type == "nfs4") {
        const auto parts = splitHostColon(entry.source);
        if (!parts || parts->first.empty()) {
            return std::nullopt;
        }
        return buildURL("nfs", parts->first, port, parts->second == "/" ? "" : parts->second);
    }
    if (type == "fuse.sshfs") {
        // "user@host:path": the user goes, the path is below "/" even when relative to home.
        std::string_view source = entry.source;
        if (const auto at = source.rfind('@'); at != std::string_view::npos) {
            source.remove_prefix(at + 1);
        }
        const auto parts = splitHostColon(source);
        if (!parts || parts->first.empty()) {
            return std::nullopt;
        }
        return buildURL("sftp", parts->first, port, parts->second);
    }
    return std::nullopt;
}

std::optional<std::string> gvfsShareURL(std::string_view folderName) {
    const auto colon = folderName.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view kind = folderName.substr(0, colon);
    std::optional<std::string> server;
    std::optional<std::string> share;
    std::optional<std::string> port;
    std::string_view rest = folderName.substr(colon + 1);
    // Pairs without "=" and unknown keys are skipped; a repeated key keeps its last value.
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view pair = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = pair.substr(0, equals);
        // Decoding waits until the pair is cut out, so an encoded comma or equals sign in a value
        // cannot split it: "share=a%2Cb" yields "a,b", which buildURL encodes again.
        std::string value = percentDecodedLeniently(pair.substr(equals + 1));
        if (key == "server" || key == "host") {
            server = std::move(value);
        } else if (key == "share" || key == "volume") {
            share = std::move(value);
        } else if (key == "port") {
            port = std::move(value);
        }
    }
    if (!server || server->empty()) {
        return std::nullopt;
    }
    if (kind == "smb-share" && share && !share->empty()) {
        return buildURL("smb", *server, port, "/" + *share);
    }
    if (kind == "sftp" || kind == "ftp" || kind == "afp-volume") {
        return buildURL(kind == "afp-volume" ? "afp" : kind, *server, port,
                        share ? "/" + *share : std::string());
    }
    return std::nullopt;
}

}  // namespace harborline::platform
