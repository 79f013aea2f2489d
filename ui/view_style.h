// The emphasis levels the windows draw with: a few text styles (headline, callout, caption, ...)
// and a few named colours (secondary text, accent, green, orange, purple, red). Views name a
// level; this unit turns it into a font or a colour of the current palette, so every window
// reads alike and a dark palette gets colours that stay readable on it.
//
// Main thread only (fonts and palettes are GUI objects).
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

class QWidget;

namespace harborline::ui {

enum class Tint {
    primary,     // the palette's ordinary text colour
    secondary,   // dimmed text: details, captions, notes
    quaternary,  // the faintest: hairline borders
    accent,      // the desktop's highlight colour
    green,
    orange,
    purple,
    red,
};

enum class TextStyle {
    body,      // the application font
    headline,  // body size, bold
    callout,   // one step smaller than body
    caption,   // two steps smaller than body
    title,     // the empty states' titles: larger and bold
};

// The colour of `tint` on `palette`.
QColor tintColor(Tint tint, const QPalette& palette);

// `base` adjusted to `style`.
QFont styledFont(TextStyle style, const QFont& base);

// Gives `widget` the font of `style` (from its current font) and the text colour of `tint`.
void applyStyle(QWidget* widget, TextStyle style, Tint tint = Tint::primary);

// The tint a widget was last given through `applyStyle`; `primary` when it never was. Lets tests
// and redraws ask what a label means rather than which pixel colour it has.
Tint appliedTint(const QWidget* widget);

}  // namespace harborline::ui
