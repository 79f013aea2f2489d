#include "ui/tinted_icon.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>

namespace harborline::ui {
namespace {

// Every icon the tray, the panel and the windows name.
constexpr const char* kIconNames[] = {
    // status
    "arrow.triangle.2.circlepath", "externaldrive.badge.exclamationmark", "externaldrive",
    "externaldrive.badge.xmark", "externaldrive.badge.checkmark", "pause.circle",
    // preview
    "eye", "arrow.clockwise", "archivebox", "folder.badge.plus", "plus.circle",
    "exclamationmark.arrow.triangle.2.circlepath",
    // history
    "clock", "checkmark.circle.fill", "exclamationmark.triangle.fill", "pause.circle.fill",
    // settings
    "gearshape", "folder", "line.3.horizontal.decrease.circle", "plus", "minus",
    // the application
    "harborline"};

// How many pixels of the image are not fully transparent, and whether every one of them has the
// colour `color`. Edge pixels of low coverage lose precision to premultiplied alpha, so only
// mostly opaque ones are compared, within a step of rounding.
struct Coverage {
    int drawn = 0;
    bool onlyColor = true;
};

Coverage coverage(const QImage& image, const QColor& color) {
    Coverage result;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() == 0) {
                continue;
            }
            ++result.drawn;
            const auto near = [](int a, int b) { return std::abs(a - b) <= 2; };
            if (pixel.alpha() >= 128 &&
                !(near(pixel.red(), color.red()) && near(pixel.green(), color.green()) &&
                  near(pixel.blue(), color.blue()))) {
                result.onlyColor = false;
            }
        }
    }
    return result;
}

TEST(TintedIconTest, EveryNamedIconDrawsSomethingInTheColourAskedFor) {
    const QColor orange(255, 149, 0);
    for (const char* name : kIconNames) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(hasIconResource(name));
        const QPixmap pixmap = tintedPixmap(name, orange, 32);
        ASSERT_FALSE(pixmap.isNull());
        EXPECT_EQ(pixmap.size(), QSize(32, 32));
        const Coverage drawn =
            coverage(pixmap.toImage().convertToFormat(QImage::Format_ARGB32), orange);
        // Something visible, yet not a filled square.
        EXPECT_GT(drawn.drawn, 32 * 32 / 20);
        EXPECT_LT(drawn.drawn, 32 * 32);
        if (std::string_view(name) != "harborline") {  // the application icon keeps its colours
            EXPECT_TRUE(drawn.onlyColor);
        }
    }
}

TEST(TintedIconTest, UnknownNamesGiveNothing) {
    EXPECT_FALSE(hasIconResource("externaldrive.badge.questionmark"));
    EXPECT_TRUE(tintedPixmap("externaldrive.badge.questionmark", Qt::black, 16).isNull());
    EXPECT_TRUE(tintedIcon("externaldrive.badge.questionmark", Qt::black).isNull());
    EXPECT_EQ(iconResourcePath("eye"), QStringLiteral(":/icons/eye.svg"));
}

TEST(TintedIconTest, DenseScreensGetMorePixelsForTheSameLogicalSize) {
    const QPixmap pixmap = tintedPixmap("clock", Qt::black, 22, 2.0);
    EXPECT_EQ(pixmap.size(), QSize(44, 44));
    EXPECT_EQ(pixmap.deviceIndependentSize(), QSizeF(22, 22));
}

}  // namespace
}  // namespace harborline::ui
