#include "engine/byte_count.h"

#include <array>
#include <string_view>

namespace harborline {
namespace {

struct Unit {
    std::string_view name;
    int fractionDigits;
};

// KB counts 10^3 bytes, each next unit 10^3 more. 2^63 bytes is about 9.2 EB, so EB is the last.
constexpr std::array<Unit, 6> kUnits{{
    {"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}}};

constexpr std::uint64_t powerOfTen(int exponent) {
    std::uint64_t value = 1;
    for (int i = 0; i < exponent; ++i) {
        value *= 10;
    }
    return value;
}

// `magnitude` / `divisor`, rounded to the nearest integer, ties to even.
std::uint64_t roundedQuotient(std::uint64_t magnitude, std::uint64_t divisor) {
    std::uint64_t quotient = magnitude / divisor;
    const std::uint64_t remainder = magnitude % divisor;
    const std::uint64_t rest = divisor - remainder;
    if (remainder > rest || (remainder == rest && quotient % 2 == 1)) {
        ++quotient;
    }
    return quotient;
}

std::string magnitudeText(std::uint64_t magnitude) {
    if (magnitude == 1) {
        return "1 byte";
    }
    if (magnitude < 1000) {
        return std::to_string(magnitude) + " bytes";
    }
    for (std::size_t index = 0; index < kUnits.size(); ++index) {
        const Unit& unit = kUnits[index];
        const int exponent = 3 * static_cast<int>(index + 1);
        // The value in units of 10^-fractionDigits of this unit.
        const std::uint64_t scaled =
            roundedQuotient(magnitude, powerOfTen(exponent - unit.fractionDigits));
        const std::uint64_t oneUnit = powerOfTen(unit.fractionDigits);
        if (scaled >= 1000 * oneUnit && index + 1 < kUnits.size()) {
            continue;
        }
        std::string text = std::to_string(scaled / oneUnit);
        std::uint64_t fraction = scaled % oneUnit;
        int digits = unit.fractionDigits;
        while (digits > 0 && fraction % 10 == 0) {
            fraction /= 10;
            --digits;
        }
        if (digits > 0) {
            std::string fractionText = std::to_string(fraction);
            text += '.';
            text.append(static_cast<std::size_t>(digits) - fractionText.size(), '0');
            text += fractionText;
        }
        text += ' ';
        text += unit.name;
        return text;
    }
    return {};  // not reached: EB takes every remaining magnitude
}

}  // namespace

std::string byteCountText(std::int64_t bytes) {
    if (bytes == 0) {
        return "0 bytes";
    }
    // The magnitude in unsigned arithmetic, so the most negative count has one too.
    const std::uint64_t magnitude = bytes < 0 ? 0 - static_cast<std::uint64_t>(bytes)
                                              : static_cast<std::uint64_t>(bytes);
    std::string text = magnitudeText(magnitude);
    return bytes < 0 ? text.insert(0, 1, '-') : text;
}

}  // namespace harborline
