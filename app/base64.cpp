/*
 * Converts bytes to Base64 text and back through a 24-bit group: three bytes on one side, four
 * 6-bit values on the other. The encoder indexes the alphabet directly, and the decoder uses a
 * reverse table built from that same alphabet at compile time, so the two cannot disagree.
 */
#include "app/base64.h"

#include <array>
#include <cstdint>

namespace harborline::app {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> makeValues() {
    std::array<std::int8_t, 256> values{};
    // Marks characters outside the alphabet with -1, since 0 is a real value, that of "A".
    for (auto& value : values) value = -1;
    // Stops at 64 so that the terminating null of the alphabet's array gets no value.
    for (int i = 0; i < 64; ++i) {
        values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    }
    return values;
}

constexpr std::array<std::int8_t, 256> kValues = makeValues();

}  // namespace

std::string encodeBase64(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts through unsigned char matter where char is signed: a byte of 0x80 or more
        // would otherwise extend its sign over the rest of the group. "Man" becomes 0x4D616E,
        // which splits into 19, 22, 5, 46 and gives "TWFu".
        const std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                                    static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                                    static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 2]));
        text += kAlphabet[group >> 18 & 0x3F];
        text += kAlphabet[group >> 12 & 0x3F];
        text += kAlphabet[group >> 6 & 0x3F];
        text += kAlphabet[group & 0x3F];
    }
    const std::size_t rest = bytes.size() - i;
    // One left-over byte gives two characters and "==", two give three characters and "=". The
    // missing low bits are zero: "M" becomes "TQ==".
    if (rest > 0) {
        std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) {
            group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        }
        text += kAlphabet[group >> 18 & 0x3F];
        text += kAlphabet[group >> 12 & 0x3F];
        text += rest == 2 ? kAlphabet[group >> 6 & 0x3F] : '=';
        text += '=';
    }
    return text;
}

std::optional<std::string> decodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    }
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            // "=" only as the padding at the very end.
            if (c == '=' && last && j >= 4 - padding) {
                group <<= 6;
                continue;
            }
            // A "=" anywhere but in the counted padding reaches this lookup and fails as -1, so
            // "T===" is refused at its second character.
            const std::int8_t value = kValues[static_cast<unsigned char>(c)];
            if (value < 0) {
                return std::nullopt;
            }
            group = group << 6 | static_cast<std::uint32_t>(value);
        }
        // Padding takes bytes away only from the last group: "TQ==" has two, so just the top byte,
        // 0x4D, is written.
        const std::size_t produced = last ? 3 - padding : 3;
        bytes += static_cast<char>(group >> 16 & 0xFF);
        if (produced > 1) bytes += static_cast<char>(group >> 8 & 0xFF);
        if (produced > 2) bytes += static_cast<char>(group & 0xFF);
    }
    return bytes;
}

}  // namespace harborline::app
