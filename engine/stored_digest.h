// The digest a manifest entry holds after a verified copy, or none: an optional text that costs
// one pointer when empty. A manifest holds an entry per file of the pair, most of them without a
// digest, beside the run's two snapshots; `std::optional<std::string>` would take 40 bytes of
// each entry for nothing.
//
// It reads as the `std::optional<std::string>` it replaces: tested for a value, dereferenced to
// the text, reset, and compared with an optional text, a text or `std::nullopt`.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace harborline {

class StoredDigest {
  public:
    StoredDigest() = default;
    StoredDigest(std::nullopt_t) {}  // NOLINT: reads as an optional
    StoredDigest(std::string text)   // NOLINT
        : m_text(std::make_unique<std::string>(std::move(text))) {}
    StoredDigest(std::optional<std::string> text) {  // NOLINT
        if (text) {
            m_text = std::make_unique<std::string>(std::move(*text));
        }
    }
    StoredDigest(const StoredDigest& other)
        : m_text(other.m_text ? std::make_unique<std::string>(*other.m_text) : nullptr) {}
    StoredDigest(StoredDigest&&) noexcept = default;
    StoredDigest& operator=(const StoredDigest& other) {
        if (this != &other) {
            m_text = other.m_text ? std::make_unique<std::string>(*other.m_text) : nullptr;
        }
        return *this;
    }
    StoredDigest& operator=(StoredDigest&&) noexcept = default;
    ~StoredDigest() = default;

    bool has_value() const { return m_text != nullptr; }  // NOLINT: the optional's names
    explicit operator bool() const { return has_value(); }
    // Requires: a value.
    const std::string& operator*() const { return *m_text; }
    const std::string* operator->() const { return m_text.get(); }
    void reset() { m_text.reset(); }
    void emplace(std::string_view text) { m_text = std::make_unique<std::string>(text); }
    std::optional<std::string> toOptional() const {
        return m_text ? std::optional<std::string>(*m_text) : std::nullopt;
    }

    friend bool operator==(const StoredDigest& a, const StoredDigest& b) {
        return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
    }
    friend bool operator==(const StoredDigest& a, std::nullopt_t) { return !a.has_value(); }
    friend bool operator==(const StoredDigest& a, std::string_view text) {
        return a.has_value() && *a == text;
    }
    friend bool operator==(const StoredDigest& a, const std::string& text) {
        return a == std::string_view(text);
    }
    friend bool operator==(const StoredDigest& a, const std::optional<std::string>& text) {
        return text ? a == *text : !a.has_value();
    }

  private:
    std::unique_ptr<std::string> m_text;
};

}  // namespace harborline
