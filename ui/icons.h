// Harborline's own icons: monochrome SVG drawings compiled into the program (ui/icons/*.svg under
// the resource prefix ":/icons"), each named by the icon name the windows and the tray use
// ("externaldrive.badge.checkmark", "pause.circle", ...). They are drawn in black on transparency
// so that every user of an icon chooses its colour: the status icon in the secondary text colour,
// an outcome icon in green or orange, the tray icon with a light outline that keeps it readable on
// dark and light panels alike.
//
// Threads: the GUI thread (QPixmap).
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <string_view>

namespace harborline::ui {

// The resource path of the icon `name`: ":/icons/<name>.svg".
QString iconPath(std::string_view name);

// Whether Harborline has an icon of that name.
bool hasIcon(std::string_view name);

// The icon `name` in `color`, `size` × `size` logical pixels for a screen of `devicePixelRatio`.
// A null pixmap when there is no such icon.
QPixmap iconPixmap(std::string_view name, const QColor& color, int size,
                   qreal devicePixelRatio = 1.0);

// The icon `name` in `color` at the sizes widgets and panels ask for (16 to 64 pixels, also for
// screens of twice the density). A null icon when there is no such icon.
QIcon icon(std::string_view name, const QColor& color);

// The icon `name` in `color`, ringed by a one-pixel outline in `outline`, so that it stands out on
// any background (tray panels come in every colour).
QPixmap outlinedIconPixmap(std::string_view name, const QColor& color, const QColor& outline,
                           int size, qreal devicePixelRatio = 1.0);

}  // namespace harborline::ui
