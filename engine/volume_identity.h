// `VolumeIdentity`: the stable text by which Harborline recognises a volume again, whatever it is
// mounted as. A local file system is known by its volume UUID; a network share, which usually has
// none, by a normalised form of the address it can be mounted again from ("net:" + scheme, host,
// port and share path), so that "smb://NAS.local:445/Share/" and "smb://nas/share" are one share.
//
// A namespace of pure functions without state; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace harborline::VolumeIdentity {

// What every identity of a network share begins with.
inline constexpr std::string_view kNetworkPrefix = "net:";

// The identity of a volume from its UUID text and the URL it can be mounted again from: the UUID
// unchanged when present, not empty and not all zeros (which many volumes share, so it names
// none), else the network identity of `remountURL`, else nothing.
std::optional<std::string> identity(const std::optional<std::string>& uuid,
                                    const std::optional<std::string>& remountURL);

// "net:" + lower-case scheme "://" host (percent escapes decoded, one Bonjour suffix and one final
// "." removed) [":" port unless the scheme's default] + lower-case path without trailing "/".
// Nothing when the URL cannot be split, or has no scheme or no host.
std::optional<std::string> networkIdentity(std::string_view url);

// Whether `identity` names a network share (begins with "net:").
bool isNetwork(std::string_view identity);

}  // namespace harborline::VolumeIdentity
