// gdialogUnits: the unit in which a dialog's description places its controls. A horizontal
// unit is a quarter of the dialog font's average character width and a vertical unit an
// eighth of its height, so a dialog keeps its proportions with any font.
#pragma once

#include <QRect>
#include <QSize>

class QFont;

class gdialogUnits {
public:
    explicit gdialogUnits(const QFont& font);

    // Lengths in pixels, rounded to the nearest pixel.
    int x(int units) const;
    int y(int units) const;
    QSize size(int width, int height) const { return {x(width), y(height)}; }
    QRect rect(int left, int top, int width, int height) const { return {x(left), y(top), x(width), y(height)}; }

    // The font's average character width (over the 52 letters) and its height, in pixels.
    int baseX() const { return m_baseX; }
    int baseY() const { return m_baseY; }

private:
    int m_baseX;
    int m_baseY;
};
