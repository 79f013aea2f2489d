/*
 * Checks the text conversions around exclusion patterns: a list of lines to editor text and back,
 * the display of the built-in patterns, and help text turned into HTML. Joining and splitting are
 * tested apart and then together, since a pattern must come back from the editor exactly as it
 * went in, with its spaces, comments and blank lines.
 */
#include "ui/exclusion_text.h"

#include <gtest/gtest.h>

#include <QTextDocument>

namespace harborline::ui {
namespace {

using Lines = std::vector<std::string>;

TEST(ExclusionTextTest, EditorTextJoinsLinesWithLineFeeds) {
    EXPECT_EQ(exclusionEditorText({}), "");
    EXPECT_EQ(exclusionEditorText({"node_modules", "*.tmp"}), "node_modules\n*.tmp");
    EXPECT_EQ(exclusionEditorText({""}), "");
    EXPECT_EQ(exclusionEditorText({"a", "", "b", ""}), "a\n\nb\n");
}

TEST(ExclusionTextTest, LinesAreSplitAtEveryLineFeedAsTyped) {
    struct Case {
        const char* text;
        Lines expected;
    };
    const std::vector<Case> cases = {
        {"", {""}},
        {"node_modules", {"node_modules"}},
        {"a\n", {"a", ""}},
        {"\n", {"", ""}},
        {"a\n\nb", {"a", "", "b"}},
        {"  # note\nnode_modules/\n\t*.log  ", {"  # note", "node_modules/", "\t*.log  "}},
        {"Icon\r\nx", {"Icon\r", "x"}},
    };
    // Only the line feed separates: in the last case the carriage return stays part of "Icon\r". A
    // final line feed yields one more, empty line.
    for (const Case& c : cases) {
        EXPECT_EQ(exclusionLines(c.text), c.expected) << c.text;
    }
}

TEST(ExclusionTextTest, LinesSurviveTheEditorUnchanged) {
    // The empty list is not among these, because it does not survive: its text is "", which splits
    // into one empty line.
    for (const Lines& lines : {Lines{"node_modules", "*.tmp"}, Lines{"", "a", "", ""},
                               Lines{"  spaced  ", "#", "/build/"}}) {
        EXPECT_EQ(exclusionLines(exclusionEditorText(lines)), lines);
    }
}

TEST(ExclusionTextTest, AlwaysExcludedShowsTheBuiltInPatternsWithCarriageReturnsSpelledOut) {
    EXPECT_EQ(alwaysExcludedText(),
              ".DS_Store  ._*  .Trashes  .Trash  .Spotlight-V100  .fseventsd  .TemporaryItems  "
              ".DocumentRevisions-V100  Icon\\r  .dropbox  .dropbox.attr  .dropbox.cache  "
              ".harborline-tmp-*");
}

TEST(ExclusionTextTest, HelpTextShowsQuotedPartsAsInlineCode) {
    const QString html = inlineCodeHtml(kExclusionHelpText);
    EXPECT_TRUE(html.contains("<code>name</code>"));
    EXPECT_TRUE(html.contains("<code>*.ext</code>"));
    EXPECT_TRUE(html.contains("<code>folder/sub</code>"));
    QTextDocument document;
    document.setHtml(html);
    // The plain text is what a reader sees, so the backquotes must be gone and no tag may show.
    EXPECT_EQ(document.toPlainText().toStdString(),
              "One glob pattern per line. name or *.ext matches at any depth; folder/sub matches "
              "from the top of each backed-up folder.");
    // Escaping has to apply both outside and inside the quoted part, while the code tags
    // themselves stay real.
    EXPECT_EQ(inlineCodeHtml("a <b> & `<c>`"), "a &lt;b&gt; &amp; <code>&lt;c&gt;</code>");
}

}  // namespace
}  // namespace harborline::ui
