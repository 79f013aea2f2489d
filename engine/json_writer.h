// A small, fast writer of compact JSON for every document Harborline stores (manifests, reports,
// history, settings). It writes what it is told in the order it is told: callers that promise
// sorted keys emit them sorted. Doubles are written in their shortest form that reads back to the
// same value.
//
// Text that is not valid UTF-8 (a file name is bytes on Linux) is stored losslessly as a JSON
// string that begins with U+0000, a character no file name can hold, followed by the bytes with
// "%" written as "%25" and every byte of an invalid sequence as "%XX". `decodeJsonText` turns
// such a string back into the original bytes; every other string is returned as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace harborline {

class JsonWriter {
public:
    JsonWriter() = default;
    // Writes into `buffer`'s storage, its text dropped: a caller that writes many documents in
    // turn hands back what `take` gave it and allocates once.
    explicit JsonWriter(std::string buffer) : m_out(std::move(buffer)) { m_out.clear(); }

    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    // Writes a key inside an object; the value follows with the next call.
    JsonWriter& key(std::string_view name);
    JsonWriter& string(std::string_view text);
    JsonWriter& integer(std::int64_t value);
    JsonWriter& number(double value);
    JsonWriter& boolean(bool value);
    JsonWriter& null();

    // Reserves room for a document of about `bytes` bytes.
    void reserve(std::size_t bytes) { m_out.reserve(bytes); }
    const std::string& text() const { return m_out; }
    std::string take() { return std::move(m_out); }

private:
    void separate();

    std::string m_out;
    bool m_needsComma = false;
};

// The original bytes of a string that `JsonWriter::string` wrote (see above).
std::string decodeJsonText(std::string_view text);

// The string value `JsonWriter::string` stores for `bytes` (before JSON escaping): `bytes` itself
// when it is valid UTF-8 not beginning with U+0000, else the lossless form above. Writers that
// sort keys sort by this text, which is what a reader of the document sees.
std::string encodeJsonText(std::string_view bytes);
// Whether `encodeJsonText(bytes)` would return `bytes` unchanged (no allocation).
bool isStoredVerbatim(std::string_view bytes);

}  // namespace harborline
