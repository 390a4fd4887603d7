// Where the Window menu's arrangements put the windows of the multiple-document area: pure
// geometry, so that the rules can be checked without windows.
#pragma once

#include <QList>
#include <QRect>
#include <QSize>

// Cascade: each window one step right and down from the one before, all of one size, the
// last one's lower right corner at the area's (as far as the smallest size allows).
QList<QRect> gcascadeGeometries(int count, const QRect& area, int step, const QSize& smallest);
// Tiles: the area cut into count strips, stacked (Qt::Horizontal: each window as wide as the
// area) or side by side (Qt::Vertical); the last strip takes what the division leaves.
QList<QRect> gtileGeometries(int count, const QRect& area, Qt::Orientation orientation);
// Minimised windows in rows along the area's bottom edge, left to right.
QList<QRect> giconGeometries(const QList<QSize>& sizes, const QRect& area);
