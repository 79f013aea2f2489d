#include "engine/written_manifest_reader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "engine/parallel_work.h"

namespace harborline {
namespace {

constexpr std::string_view kHead = R"({"entries":{)";
constexpr std::string_view kModified = R"(":{"modified":)";
constexpr std::string_view kDigest = R"(,"sha256":)";
constexpr std::string_view kSize = R"(,"size":)";
constexpr std::string_view kTail = R"(},"version":)";
// What separates two entries: the end of one entry's object, then the next key's opening quote.
constexpr std::string_view kBetweenEntries = R"(},")";

// Bytes per entry of a typical manifest, and entries worth a part of their own.
constexpr std::size_t kBytesPerEntry = 100;
constexpr std::size_t kEntriesPerPart = 8192;

// The longest integer read here: 18 digits always fit 64 bits and convert to a double exactly
// as the general reader converts them.
constexpr std::size_t kMaximumDigits = 18;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

struct Cursor {
    const char* at;
    const char* end;

    bool skip(std::string_view literal) {
        if (static_cast<std::size_t>(end - at) < literal.size() ||
            std::memcmp(at, literal.data(), literal.size()) != 0) {
            return false;
        }
        at += literal.size();
        return true;
    }

    // A string from its opening quote: no escapes and no control characters, valid UTF-8.
    bool string(std::string_view& text) {
        if (at == end || *at != '"') {
            return false;
        }
        const char* const start = ++at;
        while (at != end) {
            const auto c = static_cast<unsigned char>(*at);
            if (c == '"') {
                break;
            }
            if (c == '\\' || c < 0x20) {
                return false;
            }
            ++at;
        }
        if (at == end) {
            return false;
        }
        text = std::string_view(start, static_cast<std::size_t>(at - start));
        ++at;
        return isValidUtf8(text);
    }

    // One digit or more.
    bool digits() {
        if (at == end || !isDigit(*at)) {
            return false;
        }
        while (at != end && isDigit(*at)) {
            ++at;
        }
        return true;
    }

    // The digits of an integer in JSON's form; no "-0" (which readers may take for a double).
    bool integerText(std::string_view& text) {
        const char* const start = at;
        if (at != end && *at == '-') {
            ++at;
        }
        if (at == end || !isDigit(*at) || (*at == '0' && at != start)) {
            return false;
        }
        if (*at == '0') {
            ++at;
        } else {
            digits();
        }
        text = std::string_view(start, static_cast<std::size_t>(at - start));
        return text.size() - (text.front() == '-' ? 1 : 0) <= kMaximumDigits;
    }

    bool integer(std::int64_t& value) {
        std::string_view text;
        if (!integerText(text) || (at != end && (*at == '.' || *at == 'e' || *at == 'E'))) {
            return false;
        }
        return std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc();
    }

    // Any JSON number as a double, rounded as the general reader rounds it.
    bool number(double& value) {
        const char* const start = at;
        std::string_view whole;
        if (!integerText(whole)) {
            return false;
        }
        bool fraction = false;
        if (at != end && *at == '.') {
            ++at;
            if (!digits()) {
                return false;
            }
            fraction = true;
        }
        if (at != end && (*at == 'e' || *at == 'E')) {
            ++at;
            if (at != end && (*at == '+' || *at == '-')) {
                ++at;
            }
            if (!digits()) {
                return false;
            }
            fraction = true;
        }
        if (!fraction) {
            std::int64_t integer = 0;
            if (std::from_chars(whole.data(), whole.data() + whole.size(), integer).ec !=
                std::errc()) {
                return false;
            }
            value = static_cast<double>(integer);
            return true;
        }
        const auto read = std::from_chars(start, at, value);
        return read.ec == std::errc() && read.ptr == at;
    }

    // One entry, from its key's opening quote to the end of its object.
    bool entry(std::vector<ManifestEntries::value_type>& items) {
        std::string_view key;
        ManifestEntry entry;
        if (!string(key) || !skip(kModified.substr(1)) || !number(entry.modified)) {
            return false;
        }
        if (skip(kDigest)) {
            std::string_view digest;
            if (!string(digest)) {
                return false;
            }
            entry.sha256.emplace(digest);
        }
        if (!skip(kSize) || !integer(entry.size) || !skip("}")) {
            return false;
        }
        RelativePath path(key);
        if (path.key() != path.spelling()) {
            return false;  // a name not in NFC may share its key with a sibling: not read here
        }
        items.emplace_back(std::move(path), std::move(entry));
        return true;
    }
};

// The entries from `begin` up to `stop`: the "," before the next part's first entry, or the "}"
// that closes the entries.
bool readPart(const char* begin, const char* stop,
              std::vector<ManifestEntries::value_type>& items) {
    Cursor cursor{begin, stop + 1};
    for (;;) {
        if (!cursor.entry(items)) {
            return false;
        }
        if (cursor.at == stop) {
            return true;
        }
        if (!cursor.skip(",")) {
            return false;
        }
    }
}

// Whether the "}," at `at` in `text` ends one entry with the next one's key after it, as the
// writer writes them: the key's closing quote followed by the start of its object. Inside a name
// or a digest (which may end in "},"), the quote closes that text and what follows is not a key;
// before the version it is not followed by an object. Too near the end of `text`: not taken.
bool startsAnEntryAfter(std::string_view text, std::size_t at) {
    const std::size_t close = text.find('"', at + kBetweenEntries.size());
    return close != std::string_view::npos && text.substr(close).starts_with(kModified);
}

// The first place at or after `from` and before `stop` where one entry ends and the next begins.
std::size_t nextEntryEnd(std::string_view text, std::size_t from, std::size_t stop) {
    for (std::size_t at = text.find(kBetweenEntries, from);
         at != std::string_view::npos && at < stop; at = text.find(kBetweenEntries, at + 1)) {
        if (startsAnEntryAfter(text, at)) {
            return at;
        }
    }
    return std::string_view::npos;
}

}  // namespace

WrittenManifestReader::WrittenManifestReader(std::size_t pieceBytes)
    : m_pieceBytes(std::max<std::size_t>(pieceBytes, 1)) {}

bool WrittenManifestReader::add(std::string_view piece) {
    if (m_failed) {
        return false;
    }
    if (m_carried.empty() && piece.size() >= m_pieceBytes) {
        const auto used = read(piece, false);
        if (!used) {
            return false;
        }
        m_carried.assign(piece.substr(*used));
        return true;
    }
    m_carried.append(piece);
    if (m_carried.size() < std::max(m_pieceBytes, m_retryAt)) {
        return true;
    }
    const auto used = read(m_carried, false);
    if (!used) {
        return false;
    }
    m_carried.erase(0, *used);
    // An entry longer than a piece: looked for again once another piece has come, not at every
    // read of the stream.
    m_retryAt = *used == 0 ? m_carried.size() + m_pieceBytes : 0;
    return true;
}

std::optional<Manifest> WrittenManifestReader::finish(std::string_view last) {
    if (m_failed) {
        return std::nullopt;
    }
    std::optional<std::size_t> used;
    if (m_carried.empty()) {
        used = read(last, true);
    } else {
        m_carried.append(last);
        used = read(m_carried, true);
        std::string().swap(m_carried);
    }
    if (!used) {
        return std::nullopt;
    }
    Manifest manifest(std::move(m_entries));
    manifest.version = m_version;
    return manifest;
}

std::optional<std::size_t> WrittenManifestReader::read(std::string_view text, bool last) {
    const auto refuse = [this]() -> std::optional<std::size_t> {
        m_failed = true;
        m_entries.clear();
        return std::nullopt;
    };
    std::size_t first = 0;
    if (!m_headRead) {
        if (text.size() < kHead.size() && !last) {
            return 0;
        }
        if (!text.starts_with(kHead)) {
            return refuse();
        }
        first = kHead.size();
        m_headRead = true;
    }

    if (last) {
        // The entries end where the version begins: nothing of the entries can hold that text
        // with "version" unescaped after it, so the last one is the real one.
        const std::size_t tailAt = text.rfind(kTail);
        if (tailAt == std::string_view::npos || tailAt < first) {
            return refuse();
        }
        Cursor tail{text.data() + tailAt, text.data() + text.size()};
        if (!tail.skip(kTail) || !tail.integer(m_version) || !tail.skip("}") ||
            tail.at != tail.end) {
            return refuse();
        }
        // No entries after the head; after an entry the carried text starts with a key.
        if (tailAt != first && !readEntries(text, first, tailAt)) {
            return refuse();
        }
        return text.size();
    }

    // Up to the last complete entry: its object ends with "}", then "," and the next key.
    std::size_t end = text.rfind(kBetweenEntries);
    while (end != std::string_view::npos && end > first && !startsAnEntryAfter(text, end)) {
        end = text.rfind(kBetweenEntries, end - 1);
    }
    if (end == std::string_view::npos || end <= first) {
        return first;  // no complete entry yet
    }
    if (!readEntries(text, first, end + 1)) {
        return refuse();
    }
    return end + 2;
}

bool WrittenManifestReader::readEntries(std::string_view text, std::size_t first,
                                        std::size_t stop) {
    // Parts start where one entry's object ends and the next key begins. A part only counts as
    // read when it ends exactly where the next one starts, so the parts read what one reader going
    // through the whole text would read, even should a name hold what separates two entries.
    const std::size_t length = stop - first;
    const std::size_t count = ParallelWork::partsFor(length / kBytesPerEntry, kEntriesPerPart);
    std::vector<std::size_t> starts{first};
    for (std::size_t part = 1; part < count; ++part) {
        const std::size_t found = nextEntryEnd(text, first + length * part / count, stop);
        if (found == std::string_view::npos || found + 2 >= stop) {
            break;
        }
        if (found + 2 > starts.back()) {
            starts.push_back(found + 2);
        }
    }
    std::vector<std::vector<ManifestEntries::value_type>> parts(starts.size());
    std::vector<char> complete(starts.size(), 0);
    ParallelWork::run(starts.size(), [&](std::size_t part) {
        const std::size_t partStop = part + 1 == starts.size() ? stop : starts[part + 1] - 1;
        parts[part].reserve((partStop - starts[part]) / kBytesPerEntry + 1);
        complete[part] =
            readPart(text.data() + starts[part], text.data() + partStop, parts[part]) ? 1 : 0;
    });
    for (const char flag : complete) {
        if (flag == 0) {
            return false;
        }
    }

    std::size_t read = 0;
    for (const auto& part : parts) {
        read += part.size();
    }
    m_bytesUsed += stop + 1;
    if (!m_reserved) {
        // Room for the whole manifest, judged from the entries read so far (with a little to
        // spare, as names further on may be shorter).
        m_reserved = true;
        std::size_t expected = read;
        if (m_expectedBytes > m_bytesUsed) {
            const double perByte = static_cast<double>(read) / static_cast<double>(m_bytesUsed);
            expected += static_cast<std::size_t>(
                static_cast<double>(m_expectedBytes - m_bytesUsed) * perByte * 1.0625);
        }
        m_entries.reserve(expected);
    }
    // In the order of the text: where a name repeats, its first spelling stays and its last
    // value counts.
    for (auto& part : parts) {
        for (auto& [path, entry] : part) {
            m_entries.insert_or_assign(path, std::move(entry));
        }
        std::vector<ManifestEntries::value_type>().swap(part);
    }
    return true;
}

std::optional<Manifest> readWrittenManifest(std::string_view text) {
    return WrittenManifestReader().finish(text);
}

}  // namespace harborline
