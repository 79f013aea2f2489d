/*
 * Builds compact JSON by appending to one string, and converts byte strings that are not valid
 * UTF-8 to and from a text that JSON can carry. Values call `separate`, which writes a comma if a
 * sibling came before, and then set `m_needsComma`; opening brackets and keys clear it. One flag
 * serves any nesting depth, since a closed container is itself a finished value of its parent.
 * Callers must pair the begin and end calls and give each object member a key.
 */
#include "engine/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/relative_path.h"

namespace harborline {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";

// Whether any of the eight bytes of `word` needs an escape: a control character, a quote or a
// backslash. Names rarely hold one, so text is passed over a word at a time.
bool needsEscape(std::uint64_t word) {
    // Subtracting from all eight bytes at once sets the high bit of a byte that was too small:
    // 0x1F - 0x20 gives 0xFF, while 0x41 - 0x20 gives 0x21. `~word` drops bytes from 0x80 up, so
    // UTF-8 sequences do not count. A borrow can mark a neighbour wrongly, but only next to a byte
    // that truly matched, so the answer for the whole word holds. The XOR turns a quote or
    // backslash into zero for the same test.
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    const auto hasZeroByte = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHighBits) != 0; };
    const bool control = ((word - kOnes * 0x20) & ~word & kHighBits) != 0;
    return control || hasZeroByte(word ^ (kOnes * '"')) || hasZeroByte(word ^ (kOnes * '\\'));
}

// Appends valid UTF-8 text with the escapes JSON requires: quote, backslash and control characters.
void appendEscaped(std::string& out, std::string_view text) {
    std::size_t i = 0;
    while (i + sizeof(std::uint64_t) <= text.size()) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + i, sizeof word);
        if (needsEscape(word)) {
            break;
        }
        i += sizeof word;
    }
    // Reached only when the length is a multiple of eight (or zero) and no word needs an escape;
    // 13 plain bytes leave 5 to the loop below.
    if (i == text.size()) {
        out.append(text);
        return;
    }
    // Stays at 0 although `i` may be further on: the words passed over are not yet written and go
    // out with the first run.
    std::size_t runStart = 0;
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out.append(text.data() + runStart, i - runStart);
        runStart = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
                break;
        }
    }
    out.append(text.data() + runStart, text.size() - runStart);
}

// Length of the valid UTF-8 sequence starting at `i`, or 0 when the byte there starts none.
std::size_t validSequenceLength(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    if (lead < 0x80) return 1;
    // 0xC0 and 0xC1 could only begin overlong forms, and bytes above 0xF4 would lie beyond
    // U+10FFFF; neither starts a sequence.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    else return 0;
    if (i + length > text.size()) return 0;
    return isValidUtf8(text.substr(i, length)) ? length : 0;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void JsonWriter::separate() {
    if (m_needsComma) {
        m_out += ',';
    }
}

JsonWriter& JsonWriter::beginObject() {
    separate();
    m_out += '{';
    m_needsComma = false;
    return *this;
}

JsonWriter& JsonWriter::endObject() {
    m_out += '}';
    // Set even after an empty object, so that two in a row give `{},{}`.
    m_needsComma = true;
    return *this;
}

JsonWriter& JsonWriter::beginArray() {
    separate();
    m_out += '[';
    m_needsComma = false;
    return *this;
}

JsonWriter& JsonWriter::endArray() {
    m_out += ']';
    m_needsComma = true;
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    string(name);
    m_out += ':';
    // `string` has just asked for a comma; without this reset the value would follow as `"a":,1`.
    m_needsComma = false;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
    separate();
    m_out += '"';
    if (isStoredVerbatim(text)) {
        appendEscaped(m_out, text);
    } else {
        appendEscaped(m_out, encodeJsonText(text));
    }
    m_out += '"';
    m_needsComma = true;
    return *this;
}

JsonWriter& JsonWriter::integer(std::int64_t value) {
    separate();
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room.
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    m_out.append(buffer, end);
    m_needsComma = true;
    return *this;
}

JsonWriter& JsonWriter::number(double value) {
    separate();
    if (!std::isfinite(value)) {
        // JSON has no infinities or NaN; a value that cannot be written reads back as 0.
        m_out += '0';
    } else {
        // The shortest form of a large whole number is a plain digit string, which readers take
        // for an integer and refuse beyond 64 bits; from 2 to the 63rd on, the exponent form.
        constexpr double kIntegerLimit = 9223372036854775808.0;
        char buffer[32];
        // For 2^63 the shortest form would be the 19 digits 9223372036854775808; the exponent form
        // gives 9.223372036854776e+18. Smaller whole numbers may come out as plain digits, 3.0 as
        // `3`, and read back as integers too.
        const auto end = std::fabs(value) < kIntegerLimit
                             ? std::to_chars(buffer, buffer + sizeof buffer, value).ptr
                             : std::to_chars(buffer, buffer + sizeof buffer, value,
                                             std::chars_format::scientific)
                                   .ptr;
        m_out.append(buffer, end);
    }
    m_needsComma = true;
    return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
    separate();
    m_out += value ? "true" : "false";
    m_needsComma = true;
    return *this;
}

JsonWriter& JsonWriter::null() {
    separate();
    m_out += "null";
    m_needsComma = true;
    return *this;
}

// A leading U+0000 is valid UTF-8 but still refused, because `decodeJsonText` would take it for
// the mark of the lossless form.
bool isStoredVerbatim(std::string_view bytes) {
    return (bytes.empty() || bytes.front() != '\0') && isValidUtf8(bytes);
}

std::string encodeJsonText(std::string_view bytes) {
    if (isStoredVerbatim(bytes)) {
        return std::string(bytes);
    }
    std::string encoded;
    encoded.reserve(bytes.size() + 8);
    encoded += '\0';
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = validSequenceLength(bytes, i);
        // "%" is escaped although it is valid, or a name holding the characters "%41" would decode
        // to "A". An invalid byte is passed alone, so a sequence cut short is written byte by
        // byte: E2 82 becomes `%E2%82`.
        if (length == 0 || bytes[i] == '%') {
            const auto c = static_cast<unsigned char>(bytes[i]);
            encoded += '%';
            encoded += kHexUpper[c >> 4];
            encoded += kHexUpper[c & 0xF];
            ++i;
        } else {
            encoded.append(bytes.substr(i, length));
            i += length;
        }
    }
    return encoded;
}

std::string decodeJsonText(std::string_view text) {
    if (text.empty() || text.front() != '\0') {
        return std::string(text);
    }
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 1; i < text.size(); ++i) {
        // A "%" without two hex digits after it is copied as it stands, so damaged text still
        // decodes to something.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes += static_cast<char>(high * 16 + low);
                // With the loop's own step this passes all three characters, and decoded bytes are
                // not looked at again: `%2541` gives "%41", not "A".
                i += 2;
                continue;
            }
        }
        bytes += text[i];
    }
    return bytes;
}

}  // namespace harborline
