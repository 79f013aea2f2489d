/*
 * Checks how ExclusionMatcher turns user-written lines into patterns and how these decide about
 * paths. Lines are cleaned and sorted into component patterns, which apply to a name at any depth,
 * and path patterns, which are anchored at the root; a path is excluded when a pattern matches it
 * or one of its parent folders. Table-driven cases cover the two stages separately. The last tests
 * compare the matcher with the system's fnmatch and its child query with the whole-path query, so
 * that the faster routes cannot drift from the plain rule.
 */
#include "engine/exclusion_matcher.h"

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/relative_path.h"

namespace harborline {
namespace {

using Lines = std::vector<std::string>;

TEST(ExclusionMatcherTest, BuiltInListAndTemporaryPrefix) {
    EXPECT_EQ(ExclusionMatcher::tempFilePrefix, ".harborline-tmp-");
    ASSERT_EQ(ExclusionMatcher::defaultPatterns.size(), 13u);
    EXPECT_EQ(ExclusionMatcher::defaultPatterns[0], ".DS_Store");
    // The carriage return is part of the name, which gives 5 characters. Trimming it would turn
    // the pattern into one for an ordinary file called "Icon".
    EXPECT_EQ(ExclusionMatcher::defaultPatterns[8], "Icon\r");
    EXPECT_EQ(ExclusionMatcher::defaultPatterns[8].size(), 5u);
    EXPECT_EQ(ExclusionMatcher::defaultPatterns[12],
              std::string(ExclusionMatcher::tempFilePrefix) + "*");

    // Built-in patterns come first and the user's lines follow. The order matters because equality
    // compares the lists in order.
    const ExclusionMatcher withDefaults({"extra"}, true);
    Lines expected(ExclusionMatcher::defaultPatterns.begin(),
                   ExclusionMatcher::defaultPatterns.end());
    expected.push_back("extra");
    EXPECT_EQ(withDefaults.componentPatterns(), expected);
    EXPECT_TRUE(withDefaults.pathPatterns().empty());

    const ExclusionMatcher empty({}, false);
    EXPECT_TRUE(empty.componentPatterns().empty());
    EXPECT_TRUE(empty.pathPatterns().empty());
    EXPECT_EQ(empty, ExclusionMatcher());
}

struct BuildCase {
    // Becomes part of the test's name, so it must be unique within its table and consist of
    // letters and digits.
    const char* label;
    Lines lines;
    Lines components;
    Lines paths;
};

class ExclusionMatcherBuildTest : public ::testing::TestWithParam<BuildCase> {};

TEST_P(ExclusionMatcherBuildTest, TurnsLinesIntoPatterns) {
    const BuildCase& c = GetParam();
    // The built-in list is off, so the expected lists hold nothing but what the lines produce.
    const ExclusionMatcher matcher(c.lines, false);
    EXPECT_EQ(matcher.componentPatterns(), c.components);
    EXPECT_EQ(matcher.pathPatterns(), c.paths);
}

// The cases fix the order of the steps. White space is trimmed first, so "  # note" is still a
// comment and " docs/ " becomes "docs/". Trailing slashes go next, giving "docs", and only then
// does a remaining slash make a path pattern: "node_modules/" stays a component while "build/out/"
// becomes the path "build/out". One leading slash is removed afterwards, so "//a/b" keeps one.
INSTANTIATE_TEST_SUITE_P(
    Lines, ExclusionMatcherBuildTest,
    ::testing::Values(
        BuildCase{"plainName", {"node_modules"}, {"node_modules"}, {}},
        BuildCase{
            "trailingSlashDropped", {"node_modules/", "cache///"}, {"node_modules", "cache"}, {}},
        BuildCase{"leadingSlashMakesPath", {"/build"}, {}, {"build"}},
        BuildCase{"innerSlashMakesPath", {"build/out/"}, {}, {"build/out"}},
        BuildCase{"onlyOneLeadingSlashRemoved", {"//a/b"}, {}, {"/a/b"}},
        BuildCase{"slashesAloneSkipped", {"/", "///"}, {}, {}},
        BuildCase{"commentsAndBlanksSkipped", {"#*.log", "  # note", "", "   ", "\t"}, {}, {}},
        BuildCase{"hashInsideIsNoComment", {"a#b"}, {"a#b"}, {}},
        BuildCase{"spacesAndTabsTrimmed", {" *.log ", "\tx\t"}, {"*.log", "x"}, {}},
        BuildCase{"unicodeSpacesTrimmed",
                  {"\xC2\xA0nbsp\xE2\x80\x83", "\xE3\x80\x80ideo\xE2\x80\xAF", "\xE1\x9A\x80ogham"},
                  {"nbsp", "ideo", "ogham"},
                  {}},
        BuildCase{"innerSpaceKept", {" my file "}, {"my file"}, {}},
        // Line breaks are not white space: "Icon\r" must survive as the user wrote it.
        BuildCase{"lineBreaksKept", {"Icon\r", "\nx"}, {"Icon\r", "\nx"}, {}},
        BuildCase{"zeroWidthSpaceIsNoSeparator", {"\xE2\x80\x8Bz"}, {"\xE2\x80\x8Bz"}, {}},
        BuildCase{"spaceBeforeSlashTrimmedFirst", {" docs/ "}, {"docs"}, {}},
        BuildCase{"orderAndDuplicatesKept",
                  {"b", "/p/q", "a", "b", "r/s"},
                  {"b", "a", "b"},
                  {"p/q", "r/s"}}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

// One decision: the lines and the built-in switch define the matcher, and excluded is the answer
// expected for path.
struct MatchCase {
    const char* label;
    Lines lines;
    bool includeDefaults;
    std::string path;
    bool excluded;
};

class ExclusionMatcherMatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(ExclusionMatcherMatchTest, DecidesPaths) {
    const MatchCase& c = GetParam();
    const ExclusionMatcher matcher(c.lines, c.includeDefaults);
    EXPECT_EQ(matcher.isExcluded(c.path), c.excluded) << c.path;
    // Asks again with the path as RelativePath spells it, so that callers with a raw string and
    // callers with a normalized path get the same answer.
    EXPECT_EQ(matcher.isExcluded(RelativePath(c.path).spelling()), c.excluded) << c.path;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ExclusionMatcherMatchTest,
    ::testing::Values(
        MatchCase{"emptyPathNeverExcluded", {"*"}, true, "", false},
        MatchCase{"caseSensitive", {"Thumbs.db"}, false, "Thumbs.db", true},
        MatchCase{"caseSensitiveOther", {"Thumbs.db"}, false, "thumbs.db", false},
        MatchCase{"componentAtAnyDepth", {"node_modules"}, false, "a/node_modules", true},
        MatchCase{"componentExcludesContent", {"node_modules"}, false, "a/node_modules/x/y", true},
        MatchCase{"componentIsWholeName", {"node_modules"}, false, "a/node_modules2", false},
        MatchCase{"starMatchesLeadingDot", {"*.tmp"}, false, ".x.tmp", true},
        MatchCase{"questionMark", {"?.c"}, false, "src/a.c", true},
        MatchCase{"questionMarkOneCharacter", {"?.c"}, false, "src/ab.c", false},
        MatchCase{"bracketRange", {"[a-c]x"}, false, "bx", true},
        MatchCase{"bracketNegation", {"[!a-c]x"}, false, "bx", false},
        MatchCase{"bracketNegationOther", {"[!a-c]x"}, false, "dx", true},
        MatchCase{"backslashEscapes", {"\\*"}, false, "*", true},
        MatchCase{"backslashEscapesOnlyStar", {"\\*"}, false, "a", false},
        MatchCase{"commentExcludesNothing", {"#*.log"}, false, "#x.log", false},
        MatchCase{"trimmedPatternMatches", {" *.log "}, false, "a/b.log", true},
        MatchCase{"pathAnchoredAtRoot", {"/build"}, false, "build", true},
        MatchCase{"pathCoversContent", {"/build"}, false, "build/x/y", true},
        MatchCase{"pathNotDeeper", {"/build"}, false, "src/build", false},
        MatchCase{"pathWithoutSlashIsComponent", {"build/"}, false, "src/build", true},
        MatchCase{"pathPatternWholeComponents", {"build/out"}, false, "build/outer", false},
        MatchCase{"pathStarStopsAtSlash", {"docs/*.pdf"}, false, "docs/x.pdf", true},
        MatchCase{"pathStarNotIntoSubfolder", {"docs/*.pdf"}, false, "docs/sub/x.pdf", false},
        MatchCase{"pathNotBelowRoot", {"docs/*.pdf"}, false, "other/docs/x.pdf", false},
        MatchCase{"pathPrefixMatchesContent", {"build/*"}, false, "build/a/b", true},
        MatchCase{"pathPrefixNotFolderItself", {"build/*"}, false, "build", false},
        MatchCase{"leadingDoubleSlashNeverMatches", {"//a/b"}, false, "a/b", false},
        MatchCase{"emptyPiecesDropped", {"a/b"}, false, "a//b/c", true},
        MatchCase{"builtInDsStoreAnywhere", {}, true, "x/y/.DS_Store", true},
        MatchCase{"builtInAppleDouble", {}, true, "docs/._report.pdf", true},
        MatchCase{"builtInTemporaryCopy", {}, true, "a/.harborline-tmp-1234", true},
        MatchCase{"builtInIconWithReturn", {}, true, "Icon\r", true},
        MatchCase{"builtInIconWithoutReturn", {}, true, "Icon", false},
        MatchCase{"builtInInsideExcludedFolder", {}, true, ".Trashes/501/file", true},
        MatchCase{"builtInNoPartialName", {}, true, "my.DS_Store", false},
        MatchCase{"builtInOrdinaryFile", {}, true, "docs/report.pdf", false},
        MatchCase{"invalidUtf8Name", {"bad\xFF*"}, false, "x/bad\xFF\xFE", true}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

TEST(ExclusionMatcherTest, EqualityIsOrderedListEquality) {
    // Compares the cleaned patterns rather than the text: " a" is trimmed to "a", and both "/b/c"
    // and "b/c/" end up as the path pattern "b/c".
    EXPECT_EQ(ExclusionMatcher({"a", "/b/c"}, true), ExclusionMatcher({" a", "b/c/"}, true));
    EXPECT_NE(ExclusionMatcher({"a", "b"}, false), ExclusionMatcher({"b", "a"}, false));
    EXPECT_NE(ExclusionMatcher({"a"}, false), ExclusionMatcher({"a", "a"}, false));
    EXPECT_NE(ExclusionMatcher({"a"}, false), ExclusionMatcher({"a"}, true));
    // The text is "a" on both sides, but the leading slash puts it in the path list, where it
    // matches at the root alone.
    EXPECT_NE(ExclusionMatcher({"a"}, false), ExclusionMatcher({"/a/"}, false));
}

// The shortcuts for plain names, "literal*" and "*literal" must give fnmatch's answers exactly.
TEST(ExclusionMatcherTest, ShortcutsAgreeWithFnmatch) {
    // Besides the shortcut shapes, the list holds patterns that merely resemble them, such as
    // "[ab]*" and "\\a*". Their literal part contains special characters, so comparing it byte by
    // byte would give a wrong answer.
    const Lines patterns{"abc",   "ab*", "*bc",   "*",       "a*c", "[ab]*", "\\a*",
                         "*.tmp", "._*", "d/ab*", "d/*.tmp", "*/x", "d/e",   "d/*"};
    const Lines paths{"abc", "ab",    "abcd", "xabc",  "a",      ".tmp",    "x.tmp",
                      "._",  "._x",   "d/ab", "d/abx", "d/a/b",  "d/x.tmp", "d/e/x.tmp",
                      "e/x", "e/f/x", "d/e",  "dd/e",  "d/ab/c", ""};
    for (const std::string& pattern : patterns) {
        const ExclusionMatcher matcher({pattern}, false);
        const bool isPath = pattern.find('/') != std::string::npos;
        for (const std::string& path : paths) {
            bool expected = false;
            std::string prefix;
            std::size_t start = 0;
            // An empty path skips the loop and stays not excluded, even for "*". After the last
            // name, start is one past the length, which ends the loop.
            while (start <= path.size() && !path.empty()) {
                std::size_t slash = path.find('/', start);
                if (slash == std::string::npos) slash = path.size();
                const std::string name = path.substr(start, slash - start);
                start = slash + 1;
                prefix += (prefix.empty() ? "" : "/") + name;
                // FNM_PATHNAME keeps a star from crossing a slash. Single names contain no slash
                // and need no flag. FNM_PERIOD is left out in both calls, so "*.tmp" also matches
                // ".tmp".
                if (isPath ? ::fnmatch(pattern.c_str(), prefix.c_str(), FNM_PATHNAME) == 0
                           : ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0) {
                    expected = true;
                }
            }
            EXPECT_EQ(matcher.isExcluded(path), expected) << pattern << " on " << path;
        }
    }
}

TEST(ExclusionMatcherTest, ChildTestAgreesWithWholePathTest) {
    // Mixes component and path patterns with the built-in list, because a child has to be tested
    // both by its own name and by its path from the root.
    const ExclusionMatcher matcher({"*.log", "/build/*", "docs/*.pdf", "[x]y"}, true);
    const std::vector<std::pair<std::string, std::string>> children{
        {"", "a.log"},     {"", "build"},         {"build", "out"}, {"docs", "a.pdf"},
        {"docs", "b"},     {"docs/sub", "c.pdf"}, {"src", "xy"},    {"src", "._x"},
        {"", ".DS_Store"}, {"src", "main.c"}};
    for (const auto& [folder, name] : children) {
        // The two queries are compared under the condition that the folder itself is not excluded,
        // as in a walk that does not enter excluded folders. The whole-path query would also
        // answer yes because of a parent, so a new row with an excluded folder stops the test
        // here.
        ASSERT_FALSE(matcher.isExcluded(folder)) << folder;
        // An empty folder stands for the root, where the child's name is already the whole path;
        // joining with a slash would give "/a.log" instead of "a.log".
        const std::string whole = folder.empty() ? name : folder + "/" + name;
        EXPECT_EQ(matcher.isExcludedChild(folder, name), matcher.isExcluded(whole)) << whole;
    }
}

}  // namespace
}  // namespace harborline
