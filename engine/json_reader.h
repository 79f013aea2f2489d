// Reading Harborline's JSON documents (manifests, reports, history, settings): one whole document
// is parsed at once (simdjson's DOM parser, which picks the fastest SIMD kernel of this CPU at run
// time), then read through small typed accessors that answer "nothing" for a missing key or a
// value of another type, so every reader rejects what it must with a plain `if`.
//
// Nothing here throws and no input can crash it: text that is not JSON, not UTF-8, nested too
// deep or truncated anywhere makes `JsonDocument::parse` fail.
//
// A `JsonDocument` owns the parsed document; the `JsonValue`s taken from it are small views that
// stay valid while the document lives (moving the document keeps them valid). A document belongs
// to one thread at a time; separate documents may be used on separate threads.
//
//     auto document = JsonDocument::parse(bytes);
//     if (!document) return std::nullopt;
//     const JsonValue root = document->root();
//     const auto version = root.field("version").integer();   // nothing when absent or not an integer
//     const auto name = root.field("name").text();             // file names: bytes restored
//     root.field("entries").forEachField([&](std::string_view key, JsonValue value) {
//         ...; return true;                                      // false stops, and the call returns false
//     });
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace harborline {

class JsonDocument;

// One value inside a parsed document, or "absent" (what `field` gives for a key that is not
// there, or asked of a value that is not an object). Every accessor of an absent value answers
// nothing / false.
class JsonValue {
public:
    JsonValue() = default;  // absent

    // Whether the value exists (the key was there), whatever its type.
    bool exists() const { return m_present; }
    bool isNull() const;
    bool isObject() const;
    bool isArray() const;

    // A JSON integer that fits 64-bit signed; nothing for 1.5, 1e3, text or anything else.
    std::optional<std::int64_t> integer() const;
    // Any JSON number, integers included, as a double.
    std::optional<double> number() const;
    std::optional<bool> boolean() const;
    // A JSON string exactly as stored, unescaped (valid UTF-8; may begin with U+0000, see `text`).
    // The view points into the document.
    std::optional<std::string_view> rawString() const;
    // A JSON string with `decodeJsonText` applied: the original bytes of a name that JsonWriter
    // had to store in its lossless form. Use this for everything that may hold a file name.
    std::optional<std::string> text() const;

    // The member `key` of an object (the first one if the key repeats); absent when this is not an
    // object or has no such key.
    JsonValue field(std::string_view key) const;
    // The number of members of an object or elements of an array; nothing for other values.
    std::optional<std::size_t> count() const;

    // Calls `visit(rawKey, value)` for each member of an object, in document order; keys are raw
    // as in `rawString`. Returns false when this is not an object or `visit` returned false.
    template <typename Visit>
    bool forEachField(Visit&& visit) const {
        return forEachFieldImpl(&visit, [](void* context, std::string_view key, JsonValue value) {
            return static_cast<bool>((*static_cast<Visit*>(context))(key, value));
        });
    }
    // Calls `visit(value)` for each element of an array, in order. Returns false when this is not
    // an array or `visit` returned false.
    template <typename Visit>
    bool forEachElement(Visit&& visit) const {
        return forEachElementImpl(&visit, [](void* context, JsonValue value) {
            return static_cast<bool>((*static_cast<Visit*>(context))(value));
        });
    }

private:
    friend class JsonDocument;
    using FieldVisitor = bool (*)(void*, std::string_view, JsonValue);
    using ElementVisitor = bool (*)(void*, JsonValue);
    bool forEachFieldImpl(void* context, FieldVisitor visitor) const;
    bool forEachElementImpl(void* context, ElementVisitor visitor) const;

    // simdjson's element (a document pointer and a tape index), kept opaque so that only
    // json_reader.cpp includes simdjson.
    alignas(8) unsigned char m_element[16] = {};
    bool m_present = false;
};

class JsonDocument {
public:
    // Parses a whole document. Fails with `ErrorKind::invalidData` for anything that is not one
    // well-formed JSON value in UTF-8 (an empty text included).
    static Result<JsonDocument> parse(std::string_view text);

    JsonDocument(JsonDocument&&) noexcept;
    JsonDocument& operator=(JsonDocument&&) noexcept;
    ~JsonDocument();

    JsonValue root() const;

private:
    friend class JsonValue;
    struct State;
    explicit JsonDocument(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}  // namespace harborline
