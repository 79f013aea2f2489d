/*
 * Renders named SVG symbols in one colour and keeps the results in process-wide caches. On a cache
 * miss the symbol is drawn on a transparent square, and its coverage is then filled with the
 * colour. An icon is put together from several such pixmaps and cached separately. Failures give
 * null objects and are not cached, so a later call tries again.
 */
#include "ui/tinted_icon.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>

namespace harborline::ui {
namespace {

// The colour is written with its alpha, so a dimmed tint and an opaque one of the same RGB get
// separate entries, as in "archivebox|#99000000|32".
QString cacheKey(std::string_view name, const QColor& colour, int pixels) {
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) + u'|' +
           colour.name(QColor::HexArgb) + u'|' + QString::number(pixels);
}

}  // namespace

QString iconResourcePath(std::string_view name) {
    return QStringLiteral(":/icons/") +
           QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) +
           QStringLiteral(".svg");
}

bool hasIconResource(std::string_view name) { return QFile::exists(iconResourcePath(name)); }

QPixmap tintedPixmap(std::string_view name, const QColor& colour, int size,
                     qreal devicePixelRatio) {
    // Rounded to whole device pixels: size 15 at ratio 1.5 is 22.5 and becomes 23.
    const int pixels = static_cast<int>(std::lround(size * devicePixelRatio));
    if (pixels <= 0) {
        return {};
    }
    static QHash<QString, QPixmap> cache;
    const QString key = cacheKey(name, colour, pixels);
    if (const auto found = cache.constFind(key); found != cache.constEnd()) {
        return *found;
    }
    const QString path = iconResourcePath(name);
    if (!QFile::exists(path)) {
        return {};
    }
    QSvgRenderer renderer(path);
    if (!renderer.isValid()) {
        return {};
    }
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, and stray alpha would end up in the stencil.
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // Keep the symbol's proportions inside the square.
        QSizeF drawn = renderer.defaultSize().isEmpty() ? QSizeF(pixels, pixels)
                                                        : QSizeF(renderer.defaultSize());
        // A 20 × 10 symbol at 32 pixels becomes 32 × 16, placed 8 pixels from the top.
        drawn.scale(pixels, pixels, Qt::KeepAspectRatio);
        const QRectF target((pixels - drawn.width()) / 2, (pixels - drawn.height()) / 2,
                            drawn.width(), drawn.height());
        renderer.render(&painter, target);
        // The drawn shapes become a stencil for the colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), colour);
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    cache.insert(key, pixmap);
    return pixmap;
}

QIcon tintedIcon(std::string_view name, const QColor& colour) {
    static QHash<QString, QIcon> cache;
    // The 0 fills the pixel field because one entry covers all the sizes.
    const QString key = cacheKey(name, colour, 0);
    if (const auto found = cache.constFind(key); found != cache.constEnd()) {
        return *found;
    }
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64}) {
        const QPixmap pixmap = tintedPixmap(name, colour, size);
        if (pixmap.isNull()) {
            return {};
        }
        icon.addPixmap(pixmap);
    }
    cache.insert(key, icon);
    return icon;
}

}  // namespace harborline::ui
