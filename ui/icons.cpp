/*
 * Renders the named SVG resources into pixmaps of any colour. iconPixmap does the drawing; icon
 * calls it for a range of sizes, and outlinedIconPixmap calls it twice and layers the results.
 * Painting is done in device pixels, and the pixel ratio is set on a pixmap only once it is
 * finished.
 */
#include "ui/icons.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>

namespace harborline::ui {

QString iconPath(std::string_view name) {
    return QStringLiteral(":/icons/") +
           QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) +
           QStringLiteral(".svg");
}

bool hasIcon(std::string_view name) { return QFile::exists(iconPath(name)); }

QPixmap iconPixmap(std::string_view name, const QColor& color, int size, qreal devicePixelRatio) {
    QSvgRenderer renderer(iconPath(name));
    // An unknown name leaves the renderer invalid, so it ends in a null pixmap just as a size of
    // zero or less does.
    if (!renderer.isValid() || size <= 0) {
        return {};
    }
    const int pixels = static_cast<int>(std::lround(size * devicePixelRatio));
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
        // The drawing is black on transparency: keep its coverage, take the colour asked for.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), color);
    }
    // Set last, because a painter on a pixmap with a ratio would scale its coordinates. Size 16 at
    // ratio 2 is painted as 32 pixels and then counts as 16 logical ones.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon icon(std::string_view name, const QColor& color) {
    if (!hasIcon(name)) {
        return {};
    }
    QIcon result;
    for (const int size : {16, 20, 22, 24, 32, 48, 64}) {
        for (const qreal ratio : {1.0, 2.0}) {
            result.addPixmap(iconPixmap(name, color, size, ratio));
        }
    }
    return result;
}

QPixmap outlinedIconPixmap(std::string_view name, const QColor& color, const QColor& outline,
                           int size, qreal devicePixelRatio) {
    // The glyph is drawn a little smaller than the square so that its outline fits inside. The
    // parts are drawn in device pixels, so their ratio is set aside while painting.
    const int pixels = static_cast<int>(std::lround(size * devicePixelRatio));
    // The outline is one logical pixel wide, but at least one device pixel. For size 22 at ratio
    // 2, the square has 44 pixels, the glyph 40, and origin and ring are both 2, so the outline
    // reaches exactly to the edges.
    const int ring = std::max(1, static_cast<int>(std::lround(devicePixelRatio)));
    QPixmap shape = iconPixmap(name, outline, size - 2, devicePixelRatio);
    QPixmap glyph = iconPixmap(name, color, size - 2, devicePixelRatio);
    // Also the way out for a size of 2 or less, which leaves nothing for the glyph.
    if (shape.isNull() || glyph.isNull()) {
        return {};
    }
    // With their ratio left on, drawPixmap would draw both parts smaller than their pixel size.
    shape.setDevicePixelRatio(1.0);
    glyph.setDevicePixelRatio(1.0);
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        const int origin = (pixels - glyph.width()) / 2;
        // Eight copies in the outline colour, shifted by one ring in each direction, make the
        // border; the glyph then covers their middle.
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                if (dx != 0 || dy != 0) {
                    painter.drawPixmap(origin + dx * ring, origin + dy * ring, shape);
                }
            }
        }
        painter.drawPixmap(origin, origin, glyph);
    }
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

}  // namespace harborline::ui
