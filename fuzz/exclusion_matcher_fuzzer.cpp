// Exclusion lines are typed by the user (and read back from the settings file); the paths they are
// tested against are whatever names the scanned folders hold. Building and testing must never
// crash, and every answer must be the one of the plain rule, which this target applies on its own
// (ICU for the white space, fnmatch for every test) to compare: the matcher answers common pattern
// shapes without fnmatch, and those shortcuts must not change a single answer.
//
// Input: pattern lines, then a line "--", then relative paths, one a line. Without "--" the lines
// serve as both. Lines holding U+0000 are left out: no name on disk holds one, and fnmatch, which
// defines the rule, cannot be given one.
#include <fnmatch.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/exclusion_matcher.h"
#include "fuzz/fuzz_check.h"

namespace {

using harborline::ExclusionMatcher;

bool isSpace(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

std::string_view trimmed(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !isSpace(c)) break;
        start = next;
    }
    std::int32_t end = length;
    while (end > start) {
        std::int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !isSpace(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

struct Rule {
    std::vector<std::string> componentPatterns;
    std::vector<std::string> pathPatterns;

    void add(std::string_view line) {
        std::string_view text = trimmed(line);
        if (text.empty() || text.front() == '#') return;
        while (!text.empty() && text.back() == '/') text.remove_suffix(1);
        if (text.empty()) return;
        if (text.find('/') == std::string_view::npos) {
            componentPatterns.emplace_back(text);
            return;
        }
        if (text.front() == '/') text.remove_prefix(1);
        if (!text.empty()) pathPatterns.emplace_back(text);
    }

    bool excludes(const std::vector<std::string>& components) const {
        for (const std::string& component : components) {
            for (const std::string& pattern : componentPatterns) {
                if (::fnmatch(pattern.c_str(), component.c_str(), 0) == 0) return true;
            }
        }
        std::string prefix;
        for (const std::string& component : components) {
            prefix += prefix.empty() ? component : "/" + component;
            for (const std::string& pattern : pathPatterns) {
                if (::fnmatch(pattern.c_str(), prefix.c_str(), FNM_PATHNAME) == 0) return true;
            }
        }
        return false;
    }
};

std::vector<std::string> componentsOf(std::string_view path) {
    std::vector<std::string> components;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) components.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return components;
}

std::string joined(const std::vector<std::string>& components, std::size_t count) {
    std::string path;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) path += '/';
        path += components[i];
    }
    return path;
}

void check(const std::vector<std::string>& patterns, const std::vector<std::string>& paths,
           bool includeDefaults) {
    const ExclusionMatcher matcher(patterns, includeDefaults);
    Rule rule;
    if (includeDefaults) {
        for (const std::string_view line : ExclusionMatcher::defaultPatterns) rule.add(line);
    }
    for (const std::string& line : patterns) rule.add(line);
    FUZZ_CHECK(matcher.componentPatterns() == rule.componentPatterns);
    FUZZ_CHECK(matcher.pathPatterns() == rule.pathPatterns);

    for (const std::string& path : paths) {
        const std::vector<std::string> components = componentsOf(path);
        const bool excluded = matcher.isExcluded(path);
        FUZZ_CHECK(excluded == rule.excludes(components));
        // A walk asks about each child of a folder it entered; the answer is the same.
        if (components.empty()) continue;
        const std::string folder = joined(components, components.size() - 1);
        if (!matcher.isExcluded(folder)) {
            FUZZ_CHECK(matcher.isExcludedChild(folder, components.back()) ==
                       matcher.isExcluded(joined(components, components.size())));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> patterns;
    std::vector<std::string> paths;
    bool separated = false;
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view line = input.substr(start, end - start);
        start = end + 1;
        if (line.find('\0') != std::string_view::npos) continue;
        if (!separated && line == "--") {
            separated = true;
            continue;
        }
        (separated ? paths : patterns).emplace_back(line);
    }
    if (!separated) paths = patterns;
    check(patterns, paths, true);
    check(patterns, paths, false);
    return 0;
}
