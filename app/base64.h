// Base64 text of byte strings (RFC 4648, standard alphabet, with its "=" padding), the form the
// settings document gives the bookmark bytes. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace harborline::app {

std::string encodeBase64(std::string_view bytes);
// The bytes of `text`; nothing when it is not padded Base64 of the standard alphabet (white
// space, the URL-safe letters "-" and "_", a missing or misplaced "=" all fail).
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace harborline::app
