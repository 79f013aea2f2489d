/*
 * Builds the text that names a volume, preferring a usable UUID and otherwise normalising the
 * remount address. For an address, the URL is first cut into parts while still escaped, then host
 * and path are decoded, lower-cased and trimmed, and the pieces are joined behind the network
 * prefix. A failure at any step gives nothing instead of a partial identity. The helpers keep no
 * state, so the result depends on the arguments alone.
 */
#include "engine/volume_identity.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <charconv>
#include <cstdint>

#include "platform/volumes.h"

namespace harborline::VolumeIdentity {
namespace {

// Host and path keep their percent escapes and letter case here. Decoding waits until the cuts are
// made, so an escaped "/" or "@" cannot move the border between host and path.
struct UrlParts {
    std::string scheme;
    std::string encodedHost;
    std::optional<std::uint32_t> port;
    std::string encodedPath;
};

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Splits an absolute URL into the parts an identity is made of. User name, password, query and
// fragment are dropped. Nothing when the text is not a URL with a scheme.
std::optional<UrlParts> split(std::string_view url) {
    for (const char c : url) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative; without the cast they would
        // count as control characters and be refused.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f) {
            return std::nullopt;  // a URL never holds spaces or control characters unescaped
        }
    }
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAsciiAlpha(url[0])) {
        return std::nullopt;
    }
    UrlParts parts;
    for (const char c : url.substr(0, colon)) {
        if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') {
            return std::nullopt;
        }
    }
    parts.scheme = std::string(url.substr(0, colon));
    std::string_view rest = url.substr(colon + 1);
    // Query and fragment go first, so a "/" or "@" inside them cannot be taken for part of the
    // address.
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.substr(0, 2) != "//") {
        parts.encodedPath = std::string(rest);
        return parts;  // no authority, so no host
    }
    rest.remove_prefix(2);
    const auto authorityEnd = rest.find('/');
    std::string_view authority = rest.substr(0, authorityEnd);
    parts.encodedPath = authorityEnd == std::string_view::npos
                            ? std::string()
                            : std::string(rest.substr(authorityEnd));
    // The last "@" counts, so a user name holding one unescaped is still dropped whole: "a@b@nas"
    // leaves "nas".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view portText;
    // A bracketed IPv6 address has colons of its own, so the port is looked for only after the
    // "]". The brackets stay in the host: "[fe80::1]:445" gives "[fe80::1]" and 445.
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        parts.encodedHost = std::string(authority.substr(0, close + 1));
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return std::nullopt;
            }
            portText = after.substr(1);
        }
    } else {
        const auto portColon = authority.find(':');
        parts.encodedHost = std::string(authority.substr(0, portColon));
        if (portColon != std::string_view::npos) {
            portText = authority.substr(portColon + 1);
        }
    }
    if (!portText.empty()) {
        std::uint32_t port = 0;
        const auto [end, error] =
            std::from_chars(portText.data(), portText.data() + portText.size(), port);
        if (error != std::errc() || end != portText.data() + portText.size() || port > 65535) {
            return std::nullopt;
        }
        parts.port = port;
    }
    return parts;
}

int hexValue(char c) {
    if (isAsciiDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes percent escapes; nothing when an escape is malformed or the result is not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.push_back(text[i]);
            continue;
        }
        // Two characters must follow the "%": "%41" has size 3 and passes with i = 0, while "%4"
        // is refused.
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    std::string roundTrip;
    icu::UnicodeString::fromUTF8(decoded).toUTF8String(roundTrip);
    if (roundTrip != decoded) {
        return std::nullopt;  // invalid UTF-8 was replaced on the way
    }
    return decoded;
}

// The root locale keeps the result the same whatever language the system uses; Turkish rules, for
// one, would lower "I" to a dotless letter.
std::string lowerCased(const std::string& text) {
    std::string lowered;
    icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(lowered);
    return lowered;
}

// Expects the scheme in lower case already.
std::optional<std::uint32_t> defaultPort(std::string_view scheme) {
    if (scheme == "smb" || scheme == "cifs") return 445;
    if (scheme == "afp") return 548;
    if (scheme == "nfs") return 2049;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> identity(const std::optional<std::string>& uuid,
                                    const std::optional<std::string>& remountURL) {
    if (uuid && !uuid->empty() && !platform::isNilVolumeUuid(*uuid)) {
        return *uuid;
    }
    if (!remountURL) {
        return std::nullopt;
    }
    return networkIdentity(*remountURL);
}

std::optional<std::string> networkIdentity(std::string_view url) {
    const auto parts = split(url);
    if (!parts || parts->scheme.empty() || parts->encodedHost.empty()) {
        return std::nullopt;
    }
    const std::string scheme = lowerCased(parts->scheme);
    const auto decodedHost = percentDecoded(parts->encodedHost);
    if (!decodedHost || decodedHost->empty()) {
        return std::nullopt;
    }
    std::string host = lowerCased(*decodedHost);
    // Bonjour names of one server: only the first suffix that matches is removed.
    static constexpr std::array<std::string_view, 4> kBonjourSuffixes = {
        "._smb._tcp.local", "._afpovertcp._tcp.local", "._nfs._tcp.local", ".local"};
    // The host is lower-cased by now, so "NAS.LOCAL" matches too. The service suffixes stand
    // before ".local" because they also end in it: tried first, it would leave "nas._smb._tcp".
    for (const std::string_view suffix : kBonjourSuffixes) {
        if (std::string_view(host).ends_with(suffix)) {
            host.resize(host.size() - suffix.size());
            break;
        }
    }
    if (!host.empty() && host.back() == '.') {
        host.pop_back();
    }
    const auto decodedPath = percentDecoded(parts->encodedPath);
    if (!decodedPath) {
        return std::nullopt;
    }
    std::string path = lowerCased(*decodedPath);
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    std::string result = std::string(kNetworkPrefix) + scheme + "://" + host;
    // An unknown scheme has no default, so its port is always written. For smb, 445 is left out
    // and 1445 becomes ":1445".
    if (parts->port && parts->port != defaultPort(scheme)) {
        result.append(":").append(std::to_string(*parts->port));
    }
    // A URL with a host has a path that is empty or starts with "/", so no separator is needed.
    return result + path;
}

bool isNetwork(std::string_view identity) { return identity.starts_with(kNetworkPrefix); }

}  // namespace harborline::VolumeIdentity
