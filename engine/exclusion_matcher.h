// Decides which entries a scan leaves out: the built-in system and temporary names followed by the
// user's own pattern lines. A pattern without "/" names one file or folder name anywhere in the
// tree (a component pattern); a pattern with "/" names a path from the scanned root (a path
// pattern). Matching is POSIX fnmatch: case-sensitive, wildcards match a leading ".", and in path
// patterns they never match "/".
//
// A plain value, built once per job and then only read: `isExcluded` is const, makes no file-system
// call and may be called from several threads at once. Common pattern shapes (a plain name, a
// literal followed by "*", "*" followed by a literal) are answered without calling fnmatch, with
// the same result.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace harborline {

class ExclusionMatcher {
  public:
    // The prefix of the temporary files a copy writes beside its target on the drive.
    static constexpr std::string_view tempFilePrefix = ".harborline-tmp-";

    // The built-in lines, in the order they are applied and shown.
    static constexpr std::array<std::string_view, 13> defaultPatterns{
        ".DS_Store",
        "._*",
        ".Trashes",
        ".Trash",
        ".Spotlight-V100",
        ".fseventsd",
        ".TemporaryItems",
        ".DocumentRevisions-V100",
        "Icon\r",
        ".dropbox",
        ".dropbox.attr",
        ".dropbox.cache",
        ".harborline-tmp-*",
    };

    // Excludes nothing.
    ExclusionMatcher() = default;
    // Builds the matcher from the built-in lines (when `includeDefaults`) followed by
    // `customPatterns`: blank lines and lines starting with "#" are skipped, tabs and Unicode
    // space separators at both ends and trailing "/" are dropped, and a line holding "/" becomes a
    // path pattern (one leading "/" removed).
    ExclusionMatcher(const std::vector<std::string>& customPatterns, bool includeDefaults);

    // Patterns tested against every single name of a path, in the order given.
    const std::vector<std::string>& componentPatterns() const { return m_componentPatterns; }
    // Patterns tested against the leading parts of a path, from the root, in the order given.
    const std::vector<std::string>& pathPatterns() const { return m_pathPatterns; }

    // Whether the relative path (names joined by "/", as spelt on disk) is excluded. An empty path
    // never is.
    // For a `RelativePath`, pass its `spelling()`: patterns match names as they are on disk.
    bool isExcluded(std::string_view path) const;

    // The same answer as `isExcluded(folder + "/" + name)` (just `name` when `folder` is empty)
    // for a walk that has already found `folder` not excluded: only the new name and the whole
    // path need testing. Requires: !isExcluded(folder).
    bool isExcludedChild(std::string_view folder, std::string_view name) const;

    bool operator==(const ExclusionMatcher& other) const {
        return m_componentPatterns == other.m_componentPatterns &&
               m_pathPatterns == other.m_pathPatterns;
    }

  private:
    // How a pattern is tested; everything but `general` is answered without fnmatch.
    enum class Shape {
        literal,  // no wildcard, bracket or backslash: plain equality
        prefix,   // a literal followed by one "*"
        suffix,   // one "*" followed by a literal
        general,  // anything else: fnmatch
    };
    struct Compiled {
        Shape shape = Shape::general;
        std::string literal;  // the literal part for the fast shapes
    };

    void addLine(std::string_view line);
    static Compiled compile(const std::string& pattern);
    bool componentMatches(std::string_view name, std::string& buffer) const;
    bool pathMatches(std::string_view prefix, std::string& buffer) const;

    std::vector<std::string> m_componentPatterns;
    std::vector<std::string> m_pathPatterns;
    std::vector<Compiled> m_compiledComponents;
    std::vector<Compiled> m_compiledPaths;
};

}  // namespace harborline
