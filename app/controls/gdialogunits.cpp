/*
 * Measures the font once, in the constructor, and scales every later length from those two base
 * values, which are at least 1.
 */
#include "app/controls/gdialogunits.h"

#include <QFont>
#include <QFontMetrics>

#include <algorithm>

namespace {

constexpr int quartersPerCharacter = 4;
constexpr int eighthsPerLine = 8;
const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr int letterCount = sizeof letters - 1;

// units * base / parts, rounded half away from zero.
int scaled(int units, int base, int parts) {
    const long long product = static_cast<long long>(units) * base;
    const long long half = parts / 2;
    // Division truncates towards zero, so half is added away from it: 7 units at base 6 are (42 +
    // 2) / 4 = 11, and -7 units give -11.
    return static_cast<int>(product >= 0 ? (product + half) / parts : (product - half) / parts);
}

}  // namespace

gdialogUnits::gdialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(QLatin1String(letters));
    // Rounds the average: 390 pixels / 26 = 15, then (15 + 1) / 2 = 8 for 7.5.
    m_baseX = std::max(1, (width / (letterCount / 2) + 1) / 2);
    m_baseY = std::max(1, metrics.height());
}

int gdialogUnits::x(int units) const { return scaled(units, m_baseX, quartersPerCharacter); }

int gdialogUnits::y(int units) const { return scaled(units, m_baseY, eighthsPerLine); }
