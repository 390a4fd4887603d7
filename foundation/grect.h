// grect: the integer rectangle of screen objects, dirty areas and pictures. Two opposite
// corners in either order, both edges inclusive; all four coordinates at 2147483647 mean
// there is no rectangle.
#pragma once

#include <cstdint>

#include "foundation/gsizedarray.h"

class gstream;

class grect {
public:
    static constexpr int32_t unset = 2147483647;

    constexpr grect() noexcept = default;   // the empty rectangle
    constexpr grect(int32_t x1_, int32_t y1_, int32_t x2_, int32_t y2_) noexcept
        : x1(x1_), y1(y1_), x2(x2_), y2(y2_) {}

    static const grect empty;

    bool isEmpty() const noexcept { return x1 == unset && y1 == unset && x2 == unset && y2 == unset; }
    void setUnset() noexcept { *this = grect(); }
    bool operator==(const grect& other) const noexcept = default;

    int contains(int32_t x, int32_t y) const noexcept;
    int intersects(const grect& other) const noexcept;
    // Each vertical edge moves dx towards the other, each horizontal edge dy; negative
    // amounts grow the rectangle. Edges that cross give the empty rectangle.
    void inflate(grect& result, int32_t dx, int32_t dy) const noexcept;
    void offset(grect& result, int32_t dx, int32_t dy) const noexcept;
    void unite(const grect& a, const grect& b) noexcept;
    // An empty rectangle becomes the point; otherwise the smallest rectangle (x1 <= x2,
    // y1 <= y2) holding the old corners and the point.
    void includePoint(const gpoint& point) noexcept { includePoint(point.x, point.y); }
    void includePoint(int32_t x, int32_t y) noexcept;
    int subtract(const grect& other) noexcept;
    // Bounds of the cubic Bezier segment given by two records: start holds P0 in (x1, y1)
    // and its control point P1 in (x2, y2); end holds P3 in (x1, y1) and P2 in (x2, y2).
    void bezierBounds(const grect& start, const grect& end) noexcept;

    void write(gstream& stream) const;
    void read(gstream& stream);

    int32_t x1 = unset;
    int32_t y1 = unset;
    int32_t x2 = unset;
    int32_t y2 = unset;
};

inline constexpr grect grect::empty{};

// One point of the Bezier segment of bezierBounds at t in [0, 1].
void bezierPoint(const grect& start, const grect& end, double t, int32_t& x, int32_t& y) noexcept;

// Reads x1, y1, x2, y2 as four integers of a value list, the first three each followed by
// a comma. The result is that of the fourth: 1 the value ended, 2 a comma follows (end is
// then after it), 0 bad text (the fields read so far stay set).
int parseFourInts(grect& rect, const char* text, const char** end = nullptr);
