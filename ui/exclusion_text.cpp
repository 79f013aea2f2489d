/*
 * Converts between pattern lines and display text without touching any widget. Splitting and
 * joining mirror each other for lines without line feeds, except that an empty list comes back as
 * one empty line.
 */
#include "ui/exclusion_text.h"

#include "engine/exclusion_matcher.h"

namespace harborline::ui {
namespace {

QString qText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QString inlineCodeHtml(std::string_view text) {
    QString html;
    bool inCode = false;
    std::size_t start = 0;
    // A start equal to the size is allowed, so text ending in a back quote gets one last, empty
    // part. For "a `b` c" the parts are "a ", "b" and " c", and only the middle one is wrapped.
    while (start <= text.size()) {
        const std::size_t quote = text.find('`', start);
        const std::string_view part = text.substr(
            start, quote == std::string_view::npos ? std::string_view::npos : quote - start);
        // Escaped before the tags are added, otherwise the tags would be escaped too.
        const QString escaped = qText(part).toHtmlEscaped();
        html += inCode ? QStringLiteral("<code>") + escaped + QStringLiteral("</code>") : escaped;
        if (quote == std::string_view::npos) {
            break;
        }
        inCode = !inCode;
        start = quote + 1;
    }
    return html;
}

std::string exclusionEditorText(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        // Tests the index rather than the text, so a leading empty line survives: {"", "x"} gives
        // "\nx".
        if (index > 0) {
            text += '\n';
        }
        text += lines[index];
    }
    return text;
}

std::vector<std::string> exclusionLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            // The rest is added even when empty: "a\n" gives "a" and "".
            lines.emplace_back(text.substr(start));
            return lines;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::string alwaysExcludedText() {
    std::string text;
    for (const std::string_view pattern : ExclusionMatcher::defaultPatterns) {
        if (!text.empty()) {
            text += "  ";
        }
        for (const char character : pattern) {
            if (character == '\r') {
                text += "\\r";
            } else {
                text += character;
            }
        }
    }
    return text;
}

}  // namespace harborline::ui
