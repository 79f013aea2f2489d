// Network identities are made from the addresses of mounted shares (the mount table, where any
// program that mounts a share writes the address) and compared with the identity kept in the
// settings. Making one must never crash; an identity is lower-case valid UTF-8 beginning with
// "net:" and the scheme; a volume's UUID always wins over its address.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/relative_path.h"
#include "engine/volume_identity.h"
#include "fuzz/fuzz_check.h"

namespace VolumeIdentity = harborline::VolumeIdentity;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string url(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> identity = VolumeIdentity::networkIdentity(url);
    FUZZ_CHECK(VolumeIdentity::identity(std::nullopt, url) == identity);
    FUZZ_CHECK(VolumeIdentity::identity(std::string(), url) == identity);
    FUZZ_CHECK(VolumeIdentity::identity(std::string("UUID"), url) == std::string("UUID"));
    if (!identity) {
        return 0;
    }
    FUZZ_CHECK(VolumeIdentity::isNetwork(*identity));
    FUZZ_CHECK(harborline::isValidUtf8(*identity));
    std::string lowered;
    icu::UnicodeString::fromUTF8(*identity).toLower(icu::Locale::getRoot()).toUTF8String(lowered);
    FUZZ_CHECK(lowered == *identity);
    const std::size_t colon = url.find(':');
    FUZZ_CHECK(colon != std::string::npos);
    std::string scheme = url.substr(0, colon);
    for (char& c : scheme) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    FUZZ_CHECK(std::string_view(*identity)
                   .substr(VolumeIdentity::kNetworkPrefix.size())
                   .starts_with(scheme + "://"));
    return 0;
}
