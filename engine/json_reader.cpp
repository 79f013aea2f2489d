/*
 * Parses a whole JSON text with simdjson and answers typed questions about its values.
 * `JsonDocument::parse` fills a `State` on the heap, `root` wraps its top element, and further
 * values are wrapped from elements reached through `field` or the two `forEach` functions. An
 * accessor first tests `m_present`, then copies the element out of its opaque bytes, and turns a
 * simdjson error into an empty or false answer. The wrapped elements point into the parser inside
 * `State`, so they must not outlive it.
 */
#include "engine/json_reader.h"

#include <simdjson.h>

#include <cstring>
#include <type_traits>

#include "engine/json_writer.h"

namespace harborline {
namespace {

namespace dom = simdjson::dom;

// The element goes in and out of the 16 bytes of `m_element` by `memcpy`, which is defined only
// for a trivially copyable type that fits. A simdjson whose element breaks this stops the build
// here.
static_assert(sizeof(dom::element) <= 16 && std::is_trivially_copyable_v<dom::element>,
              "JsonValue keeps a simdjson element by value");

// Callers test `m_present` first: the zeroed bytes of an absent value refer to no document that
// simdjson could read.
dom::element elementOf(const unsigned char (&storage)[16]) {
    dom::element element;
    std::memcpy(static_cast<void*>(&element), storage, sizeof element);
    return element;
}

}  // namespace

// Builds a present value from a simdjson element (a friend of JsonValue through JsonDocument).
struct JsonDocument::State {
    // The parser owns the memory that `root` and all wrapped elements point into. Because `State`
    // stays at one heap address, moving a `JsonDocument` moves only the pointer to it and leaves
    // those elements valid.
    dom::parser parser;
    dom::element root;

    static JsonValue wrap(dom::element element) {
        JsonValue value;
        std::memcpy(value.m_element, static_cast<const void*>(&element), sizeof element);
        value.m_present = true;
        return value;
    }
};

// Tells a stored null from a missing key: both accessors `exists` and `isNull` are false for the
// latter.
bool JsonValue::isNull() const {
    return m_present && elementOf(m_element).is_null();
}

bool JsonValue::isObject() const {
    return m_present && elementOf(m_element).is_object();
}

bool JsonValue::isArray() const {
    return m_present && elementOf(m_element).is_array();
}

std::optional<std::int64_t> JsonValue::integer() const {
    if (!m_present) return std::nullopt;
    const dom::element element = elementOf(m_element);
    // get_int64 would also accept a uint64 that fits; a double such as 1.0 or 1e3 is not an integer.
    if (!element.is_int64() && !element.is_uint64()) return std::nullopt;
    std::int64_t value = 0;
    // A number from 9223372036854775808 up is held as unsigned, so it passes the type test and is
    // refused here.
    if (element.get_int64().get(value) != simdjson::SUCCESS) return std::nullopt;
    return value;
}

// Integers are converted, so those beyond 2^53 may be rounded: 9007199254740993 gives
// 9007199254740992.
std::optional<double> JsonValue::number() const {
    if (!m_present) return std::nullopt;
    double value = 0;
    if (elementOf(m_element).get_double().get(value) != simdjson::SUCCESS) return std::nullopt;
    return value;
}

std::optional<bool> JsonValue::boolean() const {
    if (!m_present) return std::nullopt;
    bool value = false;
    if (elementOf(m_element).get_bool().get(value) != simdjson::SUCCESS) return std::nullopt;
    return value;
}

std::optional<std::string_view> JsonValue::rawString() const {
    if (!m_present) return std::nullopt;
    std::string_view value;
    if (elementOf(m_element).get_string().get(value) != simdjson::SUCCESS) return std::nullopt;
    return value;
}

std::optional<std::string> JsonValue::text() const {
    const auto raw = rawString();
    if (!raw) return std::nullopt;
    return decodeJsonText(*raw);
}

// The lookup compares `key` with the members one after another, so reading a large object is
// cheaper with `forEachField`. Keys are compared as stored: a name that is not UTF-8 must first go
// through `encodeJsonText`.
JsonValue JsonValue::field(std::string_view key) const {
    if (!m_present) return {};
    dom::object object;
    if (elementOf(m_element).get_object().get(object) != simdjson::SUCCESS) return {};
    dom::element member;
    if (object.at_key(key).get(member) != simdjson::SUCCESS) return {};
    return JsonDocument::State::wrap(member);
}

std::optional<std::size_t> JsonValue::count() const {
    if (!m_present) return std::nullopt;
    const dom::element element = elementOf(m_element);
    dom::object object;
    if (element.get_object().get(object) == simdjson::SUCCESS) {
        // simdjson saturates its stored count; count the rest by walking.
        std::size_t size = object.size();
        // The stored count has 24 bits, so 0xFFFFFF (16777215) can mean exactly that many or more.
        if (size >= 0xFFFFFF) {
            size = 0;
            for ([[maybe_unused]] const auto field : object) ++size;
        }
        return size;
    }
    dom::array array;
    if (element.get_array().get(array) == simdjson::SUCCESS) {
        std::size_t size = array.size();
        if (size >= 0xFFFFFF) {
            size = 0;
            for ([[maybe_unused]] const auto item : array) ++size;
        }
        return size;
    }
    return std::nullopt;
}

// An empty object gives true without a call to `visitor`.
bool JsonValue::forEachFieldImpl(void* context, FieldVisitor visitor) const {
    if (!m_present) return false;
    dom::object object;
    if (elementOf(m_element).get_object().get(object) != simdjson::SUCCESS) return false;
    for (const dom::key_value_pair field : object) {
        if (!visitor(context, field.key, JsonDocument::State::wrap(field.value))) return false;
    }
    return true;
}

bool JsonValue::forEachElementImpl(void* context, ElementVisitor visitor) const {
    if (!m_present) return false;
    dom::array array;
    if (elementOf(m_element).get_array().get(array) != simdjson::SUCCESS) return false;
    for (const dom::element item : array) {
        if (!visitor(context, JsonDocument::State::wrap(item))) return false;
    }
    return true;
}

Result<JsonDocument> JsonDocument::parse(std::string_view text) {
    auto state = std::make_unique<State>();
    // The text is copied into a padded buffer: simdjson reads in whole SIMD blocks.
    const auto error = state->parser.parse(text.data(), text.size(), true).get(state->root);
    if (error != simdjson::SUCCESS) {
        return fail(Error{ErrorKind::invalidData, 0, {},
                          std::string("The file is not valid JSON (") +
                              simdjson::error_message(error) + ")."});
    }
    return JsonDocument(std::move(state));
}

JsonDocument::JsonDocument(std::unique_ptr<State> state) : m_state(std::move(state)) {}
// Defaulted here, not in the header, because destroying the `unique_ptr` needs the complete
// `State`.
JsonDocument::JsonDocument(JsonDocument&&) noexcept = default;
JsonDocument& JsonDocument::operator=(JsonDocument&&) noexcept = default;
JsonDocument::~JsonDocument() = default;

JsonValue JsonDocument::root() const {
    return State::wrap(m_state->root);
}

}  // namespace harborline
