/*
 * Turns emphasis levels into fonts and colours derived from what the widget or palette already
 * has. Applying a style changes the widget's font and text colours and records the tint in a
 * dynamic property, from which it can be read back later.
 */
#include "ui/view_style.h"

#include <QVariant>
#include <QWidget>

namespace harborline::ui {
namespace {

constexpr char kTintProperty[] = "harborlineTint";

// Judged by the window background, on a lightness scale of 0 to 255.
bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

// Replaces the colour's alpha rather than multiplying it, so 0.6 on an already dimmed colour still
// gives 0.6.
QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

}  // namespace

QColor tintColor(Tint tint, const QPalette& palette) {
    const bool dark = isDark(palette);
    switch (tint) {
        case Tint::primary:
            return palette.color(QPalette::WindowText);
        case Tint::secondary:
            return withAlpha(palette.color(QPalette::WindowText), 0.6);
        case Tint::quaternary:
            return withAlpha(palette.color(QPalette::WindowText), 0.2);
        case Tint::accent:
            return palette.color(QPalette::Highlight);
        // Darker shades on light windows and lighter ones on dark windows keep the contrast.
        case Tint::green:
            return dark ? QColor(0x4c, 0xd9, 0x64) : QColor(0x24, 0x8a, 0x3d);
        case Tint::orange:
            return dark ? QColor(0xff, 0x9f, 0x0a) : QColor(0xc9, 0x6a, 0x00);
        case Tint::purple:
            return dark ? QColor(0xbf, 0x5a, 0xf2) : QColor(0x89, 0x44, 0xab);
        case Tint::red:
            return dark ? QColor(0xff, 0x45, 0x3a) : QColor(0xd7, 0x00, 0x15);
    }
    // Reached only by a value outside the enumeration, which a cast from an integer can produce.
    return palette.color(QPalette::WindowText);
}

QFont styledFont(TextStyle style, const QFont& base) {
    QFont font = base;
    // A font sized in pixels reports a point size of -1, so the scaled styles start from 10 then.
    // From 10 points, callout gives 9.2, caption 8.5 and title 13.5; body and headline leave the
    // size alone.
    const double size = base.pointSizeF() > 0 ? base.pointSizeF() : 10.0;
    switch (style) {
        case TextStyle::body:
            break;
        case TextStyle::headline:
            font.setBold(true);
            break;
        case TextStyle::callout:
            font.setPointSizeF(size * 0.92);
            break;
        case TextStyle::caption:
            font.setPointSizeF(size * 0.85);
            break;
        case TextStyle::title:
            font.setPointSizeF(size * 1.35);
            font.setBold(true);
            break;
    }
    return font;
}

void applyStyle(QWidget* widget, TextStyle style, Tint tint) {
    // Starts from the widget's present font, so scaled styles add up over repeated calls: caption
    // twice takes 10 points to 8.5, then 7.225.
    widget->setFont(styledFont(style, widget->font()));
    QPalette palette = widget->palette();
    const QColor colour = tintColor(tint, palette);
    palette.setColor(QPalette::WindowText, colour);
    // Labels draw with WindowText while item views and text fields use Text, so both roles get the
    // colour.
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
    widget->setProperty(kTintProperty, static_cast<int>(tint));
}

Tint appliedTint(const QWidget* widget) {
    const QVariant value = widget->property(kTintProperty);
    return value.isValid() ? static_cast<Tint>(value.toInt()) : Tint::primary;
}

}  // namespace harborline::ui
