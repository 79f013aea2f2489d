// The windows' symbols, drawn in one colour. Every symbol is an SVG resource named after the icon
// name the views use (":/icons/<name>.svg", e.g. "archivebox"); its shapes serve as a stencil
// that is filled with the requested colour, so one image serves every tint and palette.
//
// A name without a resource gives a null icon and a null pixmap, never an error: a window then
// shows its text without the symbol. Main thread only; rendered images are cached per name,
// colour, size and pixel ratio for the life of the process.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <string_view>

namespace harborline::ui {

// ":/icons/<name>.svg".
QString iconResourcePath(std::string_view name);

// Whether the symbol `name` is among the application's resources.
bool hasIconResource(std::string_view name);

// The symbol `name` drawn in `colour`, `size` device-independent pixels square, for a screen of
// `devicePixelRatio`.
QPixmap tintedPixmap(std::string_view name, const QColor& colour, int size,
                     qreal devicePixelRatio = 1.0);

// An icon of the symbol `name` in `colour`, for buttons, tabs and list rows (16 to 64 pixels).
QIcon tintedIcon(std::string_view name, const QColor& colour);

}  // namespace harborline::ui
