/*
 * Turns names as spelt on disk into keys in Unicode NFC form and builds paths that carry both. The
 * key is stored apart only where it differs from the spelling, so the ASCII checks come first and
 * let plain names skip ICU and the second string. The steps that make a path keep the same slashes
 * in spelling and key, which is what lets parent cut each at its last slash. Twin names get their
 * key from their exact bytes behind a NUL marker.
 */
#include "engine/relative_path.h"

#include <unicode/normalizer2.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <unordered_set>

namespace harborline {
namespace {

// Twin keys begin with a byte that never starts a name on disk in NFC key space: NUL cannot occur
// in a file name, so a key holding it can never equal the key of an ordinary name.
constexpr char kTwinMarker = '\0';

// The length of the leading run of ASCII bytes, eight at a time: paths are mostly ASCII, and
// every path of a tree passes here when a manifest is read or written.
std::size_t asciiPrefixLength(std::string_view text) {
    // The top bit of each of the eight bytes: ASCII bytes have it clear, so one test covers a
    // whole word in either byte order.
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    std::size_t i = 0;
    for (; i + sizeof(std::uint64_t) <= text.size(); i += sizeof(std::uint64_t)) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + i, sizeof word);
        if ((word & kHighBits) != 0) {
            break;
        }
    }
    // Handles the last bytes that do not fill a word, and finds the exact spot inside a word that
    // failed the test: for seven letters and then "é" the result is 7.
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) {
        ++i;
    }
    return i;
}

bool isAscii(std::string_view text) { return asciiPrefixLength(text) == text.size(); }

const icu::Normalizer2* nfc() {
    // Set up once, on first use, and thread-safe as a function-local static. ICU owns the
    // instance, so it is not deleted; null means that normalization is not available.
    static const icu::Normalizer2* const normalizer = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* instance = icu::Normalizer2::getNFCInstance(status);
        return U_SUCCESS(status) ? instance : nullptr;
    }();
    return normalizer;
}

// Normalizes each name by itself, so an invalid name keeps its bytes without holding back the
// others in the path.
void appendKeyOf(std::string& key, std::string_view path) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view name = path.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        key += canonicalName(name);
        if (slash == std::string_view::npos) {
            return;
        }
        key += '/';
        start = slash + 1;
    }
}

}  // namespace

bool isValidUtf8(std::string_view text) {
    const std::size_t ascii = asciiPrefixLength(text);
    if (ascii == text.size()) {
        return true;
    }
    text.remove_prefix(ascii);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t offset = 0;
    while (offset < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, offset, length, c);
        // U8_NEXT moves offset on and gives a negative value for an ill-formed sequence.
        if (c < 0) {
            return false;
        }
    }
    return true;
}

std::string canonicalName(std::string_view name) {
    if (isAscii(name) || !isValidUtf8(name)) {
        return std::string(name);
    }
    const icu::Normalizer2* normalizer = nfc();
    if (normalizer == nullptr) {
        return std::string(name);
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::StringPiece piece(name.data(), static_cast<int32_t>(name.size()));
    if (normalizer->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) {
        return std::string(name);
    }
    // ICU calls do nothing when handed a failed status, so it is cleared before the second call.
    status = U_ZERO_ERROR;
    std::string normalized;
    icu::StringByteSink<std::string> sink(&normalized);
    normalizer->normalizeUTF8(0, piece, sink, nullptr, status);
    return U_SUCCESS(status) ? normalized : std::string(name);
}

std::string nameKey(std::string_view name, bool twin) {
    if (!twin) {
        return canonicalName(name);
    }
    std::string key(1, kTwinMarker);
    key += name;
    return key;
}

std::vector<bool> twinNames(const std::vector<std::string>& names,
                            const std::vector<bool>& skipped) {
    // Two different spellings share a key only when at least one of them is not NFC, and only
    // non-ASCII names can fail to be NFC.
    std::map<std::string, std::vector<std::size_t>> notNfcByKey;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (skipped[i] || isAscii(names[i])) {
            continue;
        }
        std::string key = canonicalName(names[i]);
        // A name equal to its key can only keep the plain key, so just the others are grouped.
        if (key != names[i]) {
            notNfcByKey[std::move(key)].push_back(i);
        }
    }
    if (notNfcByKey.empty()) {
        return {};
    }
    std::unordered_set<std::string_view> present;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!skipped[i]) {
            present.insert(names[i]);
        }
    }
    std::vector<bool> twins(names.size(), false);
    for (auto& [key, indices] : notNfcByKey) {
        // The NFC spelling itself (possibly plain ASCII: some characters compose to ASCII) is a
        // member of this group when it is in the folder; it then keeps the plain key.
        const bool nfcSpellingPresent = present.contains(key);
        std::sort(indices.begin(), indices.end(),
                  [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
        for (std::size_t n = 0; n < indices.size(); ++n) {
            // With the NFC spelling there, the whole group becomes twins; without it the smallest
            // spelling, at n = 0, keeps the key. The Kelvin sign has the key "K": beside a plain
            // "K" it becomes a twin, alone it does not.
            if (nfcSpellingPresent || n > 0) {
                twins[indices[n]] = true;
            }
        }
    }
    return twins;
}

RelativePath::RelativePath(std::string_view spelling) : m_spelling(spelling) {
    if (!isAscii(spelling)) {
        std::string key;
        key.reserve(spelling.size());
        appendKeyOf(key, spelling);
        if (key != m_spelling) {
            setKey(std::move(key));
        }
    }
}

RelativePath RelativePath::fromParts(std::string spelling, std::string key) {
    RelativePath result;
    result.m_spelling = std::move(spelling);
    if (key != result.m_spelling) {
        result.setKey(std::move(key));
    }
    return result;
}

void RelativePath::setKey(std::string key) {
    m_key = std::make_unique<std::string>(std::move(key));
}

RelativePath RelativePath::child(std::string_view name) const {
    RelativePath result;
    result.m_spelling.reserve(m_spelling.size() + 1 + name.size());
    result.m_spelling = m_spelling;
    if (!result.m_spelling.empty()) {
        result.m_spelling += '/';
    }
    result.m_spelling += name;
    // No separate key here means the key equals the spelling, and an ASCII name adds the same
    // bytes to both.
    if (!m_key && isAscii(name)) {
        return result;
    }
    std::string key = this->key();
    if (!key.empty()) {
        key += '/';
    }
    key += canonicalName(name);
    if (key != result.m_spelling) {
        result.setKey(std::move(key));
    }
    return result;
}

RelativePath RelativePath::childTwin(std::string_view name) const {
    // Only the spelling of this result is kept; the key that child gave is replaced below.
    RelativePath result = child(name);
    std::string key = this->key();
    if (!key.empty()) {
        key += '/';
    }
    key += kTwinMarker;
    key += name;
    result.setKey(std::move(key));
    return result;
}

std::string_view RelativePath::name() const {
    const auto slash = m_spelling.find_last_of('/');
    return slash == std::string::npos ? std::string_view(m_spelling)
                                      : std::string_view(m_spelling).substr(slash + 1);
}

RelativePath RelativePath::parent() const {
    const auto slash = m_spelling.find_last_of('/');
    if (slash == std::string::npos) {
        return {};
    }
    RelativePath result;
    result.m_spelling = m_spelling.substr(0, slash);
    if (m_key) {
        // NFC never adds or removes a slash, so the last one in the key ends the same folder as in
        // the spelling. The separate key is dropped if only the last name needed it.
        std::string key = m_key->substr(0, m_key->find_last_of('/'));
        if (key != result.m_spelling) {
            result.setKey(std::move(key));
        }
    }
    return result;
}

bool RelativePath::isInside(const RelativePath& folder) const {
    const std::string& mine = key();
    const std::string& theirs = folder.key();
    if (theirs.empty()) {
        return !mine.empty();
    }
    // The slash test stops "ab" from counting as inside "a", while "a/b" passes: 3 > 1, a slash at
    // index 1, then the same first byte.
    return mine.size() > theirs.size() && mine[theirs.size()] == '/' &&
           mine.compare(0, theirs.size(), theirs) == 0;
}

}  // namespace harborline
