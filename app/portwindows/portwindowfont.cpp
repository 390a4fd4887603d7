/*
 * Makes the port windows' text font and rounds a font's character advance to whole pixels.
 */
#include "app/portwindows/portwindowfont.h"

#include <QFontDatabase>
#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

QFont portWindowFont() {
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setWeight(QFont::Normal);
    font.setPointSizeF(QFontDatabase::systemFont(QFontDatabase::GeneralFont).pointSizeF());
    return font;
}

int portWindowCharWidth(const QFont& font) {
    // An advance of 7.2 gives 8; never below 1, so widths can be divided by it.
    return std::max(1, static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(QLatin1Char('W')))));
}
