/*
 * Turns pattern lines into tests and runs paths through them. Each line is trimmed, sorted into
 * component or path patterns by whether it still holds a "/", and compiled into a shape that tells
 * the matchers whether a plain string comparison is enough or fnmatch is needed. `isExcluded`
 * tests a whole path from the root down, while `isExcludedChild` tests only what one more name
 * adds. The first match settles the answer, and no pattern can bring an excluded name back.
 */
#include "engine/exclusion_matcher.h"

#include <fnmatch.h>

namespace harborline {
namespace {

// The length of the white space (tab or a Unicode space separator, category Zs) that starts at
// `offset`, 0 when there is none. Line breaks are not white space here.
std::size_t spaceAt(std::string_view text, std::size_t offset) {
    // Reads past the end give 0, which matches no continuation byte, so a sequence cut off at the
    // end of the text is not white space.
    const auto byte = [&](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i])
                               : static_cast<unsigned char>(0);
    };
    // Requires `offset` < text.size(): this read has no bounds check, and both callers only pass
    // offsets inside a non-empty text.
    const unsigned char first = static_cast<unsigned char>(text[offset]);
    if (first == ' ' || first == '\t') {
        return 1;
    }
    if (first == 0xC2 && byte(offset + 1) == 0xA0) {  // U+00A0 no-break space
        return 2;
    }
    if (first == 0xE1 && byte(offset + 1) == 0x9A && byte(offset + 2) == 0x80) {  // U+1680
        return 3;
    }
    if (first == 0xE2) {
        const unsigned char second = byte(offset + 1);
        const unsigned char third = byte(offset + 2);
        if (second == 0x80 && (third >= 0x80 && third <= 0x8A)) {  // U+2000..U+200A
            return 3;
        }
        if (second == 0x80 && third == 0xAF) {  // U+202F narrow no-break space
            return 3;
        }
        if (second == 0x81 && third == 0x9F) {  // U+205F medium mathematical space
            return 3;
        }
    }
    if (first == 0xE3 && byte(offset + 1) == 0x80 && byte(offset + 2) == 0x80) {  // U+3000
        return 3;
    }
    return 0;
}

// The length of the white space that ends `text`, 0 when there is none.
std::size_t spaceBefore(std::string_view text) {
    // A candidate counts only if the space starting there is exactly `length` bytes and so reaches
    // the end. For "a b", length 2 finds the inner space, but it is 1 byte long, not 2, so nothing
    // is trimmed.
    for (const std::size_t length : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
        if (text.size() >= length && spaceAt(text, text.size() - length) == length) {
            return length;
        }
    }
    return 0;
}

// Returns a view into `text`, valid only as long as the caller's characters. Carriage returns
// stay, which the built-in "Icon\r" line depends on.
std::string_view trimmed(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = spaceAt(text, 0);
        if (length == 0) {
            break;
        }
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        const std::size_t length = spaceBefore(text);
        if (length == 0) {
            break;
        }
        text.remove_suffix(length);
    }
    return text;
}

// The backslash counts as special because fnmatch reads it as an escape; a pattern holding one
// cannot be compared byte for byte.
bool hasSpecial(std::string_view text) {
    return text.find_first_of("*?[\\") != std::string_view::npos;
}

// fnmatch wants terminated strings; `buffer` is reused so that a walk allocates rarely.
bool callFnmatch(const std::string& pattern, std::string_view text, std::string& buffer,
                 int flags) {
    // Any non-zero result, an fnmatch error included, counts as no match.
    buffer.assign(text);
    return ::fnmatch(pattern.c_str(), buffer.c_str(), flags) == 0;
}

}  // namespace

ExclusionMatcher::ExclusionMatcher(const std::vector<std::string>& customPatterns,
                                   bool includeDefaults) {
    if (includeDefaults) {
        for (const std::string_view line : defaultPatterns) {
            addLine(line);
        }
    }
    for (const std::string& line : customPatterns) {
        addLine(line);
    }
}

// The order of the steps decides the kind of pattern: trailing slashes go before the search for
// "/", so "build/" becomes the component pattern "build" and matches at any depth, while "/build"
// becomes the path pattern "build" and matches only at the root.
void ExclusionMatcher::addLine(std::string_view line) {
    std::string_view text = trimmed(line);
    if (text.empty() || text.front() == '#') {
        return;
    }
    while (!text.empty() && text.back() == '/') {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return;
    }
    if (text.find('/') != std::string_view::npos) {
        if (text.front() == '/') {
            text.remove_prefix(1);
        }
        if (text.empty()) {
            return;
        }
        // The pattern and its compiled form are appended together, so that they share an index:
        // the matchers fetch a general pattern's text by the index of its compiled entry.
        m_pathPatterns.emplace_back(text);
        m_compiledPaths.push_back(compile(m_pathPatterns.back()));
    } else {
        m_componentPatterns.emplace_back(text);
        m_compiledComponents.push_back(compile(m_componentPatterns.back()));
    }
}

// A lone "*" becomes a prefix with an empty literal, which every name matches. "foo\*" stays
// general, because the backslash before the star makes the star literal.
ExclusionMatcher::Compiled ExclusionMatcher::compile(const std::string& pattern) {
    const std::string_view text = pattern;
    if (!hasSpecial(text)) {
        return {Shape::literal, pattern};
    }
    // Under FNM_PATHNAME a "*" stops at "/", so the shortcuts below hold for path patterns only
    // as long as the matched text holds no "/" there; `pathMatches` checks that.
    if (text.size() >= 1 && text.back() == '*' && !hasSpecial(text.substr(0, text.size() - 1))) {
        return {Shape::prefix, std::string(text.substr(0, text.size() - 1))};
    }
    if (text.size() >= 1 && text.front() == '*' && !hasSpecial(text.substr(1))) {
        return {Shape::suffix, std::string(text.substr(1))};
    }
    return {Shape::general, {}};
}

bool ExclusionMatcher::componentMatches(std::string_view name, std::string& buffer) const {
    for (std::size_t i = 0; i < m_compiledComponents.size(); ++i) {
        const Compiled& compiled = m_compiledComponents[i];
        switch (compiled.shape) {
            case Shape::literal:
                if (name == compiled.literal) return true;
                break;
            case Shape::prefix:
                if (name.starts_with(compiled.literal)) return true;
                break;
            case Shape::suffix:
                if (name.ends_with(compiled.literal)) return true;
                break;
            case Shape::general:
                if (callFnmatch(m_componentPatterns[i], name, buffer, 0)) return true;
                break;
        }
    }
    return false;
}

bool ExclusionMatcher::pathMatches(std::string_view prefix, std::string& buffer) const {
    for (std::size_t i = 0; i < m_compiledPaths.size(); ++i) {
        const Compiled& compiled = m_compiledPaths[i];
        switch (compiled.shape) {
            case Shape::literal:
                if (prefix == compiled.literal) return true;
                break;
            case Shape::prefix:
                if (prefix.starts_with(compiled.literal) &&
                    prefix.find('/', compiled.literal.size()) == std::string_view::npos) {
                    return true;
                }
                break;
            case Shape::suffix:
                if (prefix.size() >= compiled.literal.size() &&
                    prefix.ends_with(compiled.literal) &&
                    prefix.substr(0, prefix.size() - compiled.literal.size()).find('/') ==
                        std::string_view::npos) {
                    return true;
                }
                break;
            case Shape::general:
                if (callFnmatch(m_pathPatterns[i], prefix, buffer, FNM_PATHNAME)) return true;
                break;
        }
    }
    return false;
}

// For "a/b/c" this tests the name "a" and the path "a", then "b" and "a/b", then "c" and "a/b/c",
// so an excluded folder excludes everything below it.
bool ExclusionMatcher::isExcluded(std::string_view path) const {
    std::string buffer;
    std::string prefix;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) {
            slash = path.size();
        }
        const std::string_view name = path.substr(start, slash - start);
        start = slash + 1;
        // Empty names come from an empty path or from leading, doubled or trailing slashes;
        // skipping them keeps `prefix` free of extra slashes.
        if (name.empty()) {
            continue;
        }
        if (componentMatches(name, buffer)) {
            return true;
        }
        if (!m_compiledPaths.empty()) {
            if (!prefix.empty()) {
                prefix += '/';
            }
            prefix += name;
            if (pathMatches(prefix, buffer)) {
                return true;
            }
        }
    }
    return false;
}

// With folder "a/b" and name "c", only "c" and "a/b/c" are tested; a match on "a" or "a/b" would
// go unnoticed, hence the precondition.
bool ExclusionMatcher::isExcludedChild(std::string_view folder, std::string_view name) const {
    std::string buffer;
    if (componentMatches(name, buffer)) {
        return true;
    }
    if (m_compiledPaths.empty()) {
        return false;
    }
    if (folder.empty()) {
        return pathMatches(name, buffer);
    }
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path.append(folder).append(1, '/').append(name);
    return pathMatches(path, buffer);
}

}  // namespace harborline
