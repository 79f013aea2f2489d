// The text rules of the exclusions editor: the help text with its inline code, how the list of
// pattern lines becomes the editor's text and back (one item per line, exactly as typed), and the
// read-only line of built-in patterns. Pure; any thread (the rich text is a QString, no widget).
#pragma once

#include <QString>
#include <string>
#include <string_view>
#include <vector>

namespace harborline::ui {

// The help above the editor; the parts between back quotes are shown as inline code.
inline constexpr char kExclusionHelpText[] =
    "One glob pattern per line. `name` or `*.ext` matches at any depth; `folder/sub` matches "
    "from the top of each backed-up folder.";

// `text` as rich text, each span between back quotes set in a monospaced font without its
// quotes, everything else escaped.
QString inlineCodeHtml(std::string_view text);

// The editor's text for a list of lines: joined with a line feed between items.
std::string exclusionEditorText(const std::vector<std::string>& lines);

// The list for an editor's text: one item per line, split at every line feed. The empty text
// gives one empty item.
std::vector<std::string> exclusionLines(std::string_view text);

// The built-in patterns in their order, joined with two spaces, each carriage return shown as a
// backslash and "r".
std::string alwaysExcludedText();

}  // namespace harborline::ui
