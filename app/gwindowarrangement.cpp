/*
 * Computes window rectangles for three arrangements in an area, without state and without touching
 * a window. Each result follows the order of the input, and nothing to arrange gives an empty
 * list.
 */
#include "app/gwindowarrangement.h"

#include <algorithm>

QList<QRect> gcascadeGeometries(int count, const QRect& area, int step, const QSize& smallest) {
    QList<QRect> out;
    if (count <= 0) return out;
    // The shared size leaves room for all offsets: 3 windows at step 20 in 800x600 get 760x560,
    // and the last ends at the area's corner. Where the smallest size wins, later windows reach
    // past the area.
    const int span = step * (count - 1);
    const QSize size(std::max(area.width() - span, smallest.width()), std::max(area.height() - span, smallest.height()));
    for (int i = 0; i < count; ++i) out.append(QRect(area.topLeft() + QPoint(i * step, i * step), size));
    return out;
}

QList<QRect> gtileGeometries(int count, const QRect& area, Qt::Orientation orientation) {
    QList<QRect> out;
    if (count <= 0) return out;
    const bool stacked = orientation == Qt::Horizontal;
    const int length = stacked ? area.height() : area.width();
    const int strip = length / count;
    for (int i = 0; i < count; ++i) {
        const int from = i * strip;
        // The last strip takes the division's remainder: 100 pixels for 3 windows give 33, 33 and
        // 34.
        const int extent = i == count - 1 ? length - from : strip;
        out.append(stacked ? QRect(area.left(), area.top() + from, area.width(), extent)
                           : QRect(area.left() + from, area.top(), extent, area.height()));
    }
    return out;
}

QList<QRect> giconGeometries(const QList<QSize>& sizes, const QRect& area) {
    QList<QRect> out;
    int x = area.left();
    // QRect's bottom() and right() are the last pixel inside, hence the added 1 here and below.
    int bottom = area.bottom() + 1;
    int rowHeight = 0;
    for (const QSize& size : sizes) {
        // The first test keeps an icon wider than the area in an empty row instead of wrapping
        // again.
        if (x > area.left() && x + size.width() > area.right() + 1) {
            // The row is full: the next one sits above it.
            bottom -= rowHeight;
            x = area.left();
            rowHeight = 0;
        }
        rowHeight = std::max(rowHeight, size.height());
        out.append(QRect(QPoint(x, bottom - size.height()), size));
        x += size.width();
    }
    return out;
}
