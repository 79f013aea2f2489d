// The size text every message shows: decimal units (1 KB = 1,000 bytes), the unit picked by size,
// as the Linux desktops print file sizes ("0 bytes", "1 byte", "999 bytes", "12 KB",
// "1.2 MB", "1.07 GB"). One function so every message that names a size reads alike.
// Pure; any thread may call it.
#pragma once

#include <cstdint>
#include <string>

namespace harborline {

// Whole bytes below 1,000; then KB without a fraction, MB with up to one digit, GB and above with
// up to two (trailing zeros dropped), rounded half to even; a value that rounds to 1,000 of one
// unit is shown in the next. Negative counts read as their magnitude with a leading "-".
std::string byteCountText(std::int64_t bytes);

}  // namespace harborline
