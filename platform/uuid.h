// UUIDs: identities of folder pairs and history entries. Text form is canonical: upper-case
// hexadecimal digits in groups of 8-4-4-4-12 joined by "-", 36 characters.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace harborline {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // A new random (version 4) UUID from the kernel's random source.
    static Uuid random();
    // Reads the 36-character form in either case; nothing for any other text.
    static std::optional<Uuid> parse(std::string_view text);
    // The canonical upper-case text form.
    std::string text() const;

    auto operator<=>(const Uuid&) const = default;
    bool operator==(const Uuid&) const = default;
};

struct UuidHash {
    std::size_t operator()(const Uuid& uuid) const noexcept {
        std::size_t hash = 0;
        for (const auto byte : uuid.bytes) {
            hash = hash * 131 + byte;
        }
        return hash;
    }
};

}  // namespace harborline
