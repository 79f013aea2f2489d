/*
 * Takes one label through three states in turn: wide enough for its path, too narrow for it, then
 * still narrow but holding a short text. Each step starts from the width and text the step before
 * it left.
 */
#include "ui/middle_elided_label.h"

#include <gtest/gtest.h>

namespace harborline::ui {
namespace {

TEST(MiddleElidedLabelTest, ShortensInTheMiddleOnlyWhenTooNarrow) {
    const QString path =
        QStringLiteral("/home/ann/Pictures/Camera uploads/2025/Family holidays.odt");
    MiddleElidedLabel label(path);
    label.resize(2000, 30);
    label.show();  // a hidden widget hears of its new size only when shown
    EXPECT_EQ(label.text(), path);
    EXPECT_EQ(label.toolTip(), "");

    label.resize(120, 30);
    const QString shown = label.text();
    EXPECT_NE(shown, path);
    EXPECT_TRUE(shown.startsWith("/h")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(".odt")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_EQ(label.fullText(), path);
    EXPECT_EQ(label.toolTip(), path);

    // The width stays at 120, so the tool tip must go because the new text fits, not because of a
    // resize.
    label.setFullText(QStringLiteral("Not chosen"));
    EXPECT_EQ(label.text(), "Not chosen");
    EXPECT_EQ(label.toolTip(), "");
}

}  // namespace
}  // namespace harborline::ui
