/*
 * Computes on rectangles whose corners may come in either order. Operations that need ordered
 * edges work on a normalized copy, while inflate and offset keep the order given. The set and
 * movement operations deal with the empty value first, since its coordinates are ordinary large
 * numbers that would distort a minimum or a sum.
 */
#include "foundation/grect.h"

#include <algorithm>
#include <cmath>

#include "foundation/gstr.h"
#include "foundation/gstream.h"

namespace {

// Coordinates are computed wide and brought back to 32 bits, so that no sum can overflow.
int32_t narrow(int64_t v) noexcept { return static_cast<int32_t>(v); }

bool within(int32_t v, int32_t lo, int32_t hi) noexcept { return lo <= v && v <= hi; }

// A non-empty rectangle with x1 <= x2 and y1 <= y2.
grect normalized(const grect& r) noexcept {
    return grect(std::min(r.x1, r.x2), std::min(r.y1, r.y2), std::max(r.x1, r.x2), std::max(r.y1, r.y2));
}

// Halves round upwards: 2.5 gives 3 and -2.5 gives -2. The range is tested while the value is
// still a double, because converting one that does not fit is undefined; the negated comparison
// also sends NaN to INT32_MIN.
int32_t roundCoordinate(double v) noexcept {
    double r = std::floor(v + 0.5);
    if (!(r >= -2147483648.0)) return INT32_MIN;
    if (r > 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(r);
}

}  // namespace

int grect::contains(int32_t x, int32_t y) const noexcept {
    if (isEmpty()) return 0;
    grect n = normalized(*this);
    return within(x, n.x1, n.x2) && within(y, n.y1, n.y2) ? 1 : 0;
}

int grect::intersects(const grect& other) const noexcept {
    if (isEmpty() || other.isEmpty()) return 0;
    grect n = normalized(*this);
    // The other rectangle needs no normalizing: it is apart when both its corners lie beyond the
    // same edge.
    bool apartX = (other.x1 < n.x1 && other.x2 < n.x1) || (other.x1 > n.x2 && other.x2 > n.x2);
    bool apartY = (other.y1 < n.y1 && other.y2 < n.y1) || (other.y1 > n.y2 && other.y2 > n.y2);
    return !apartX && !apartY ? 1 : 0;
}

void grect::inflate(grect& result, int32_t dx, int32_t dy) const noexcept {
    if (isEmpty()) {
        result.setUnset();
        return;
    }
    // Move each edge towards its opposite, keeping the corner order.
    int64_t sx = x1 <= x2 ? 1 : -1;
    int64_t sy = y1 <= y2 ? 1 : -1;
    int64_t nx1 = x1 + sx * dx, nx2 = x2 - sx * dx;
    int64_t ny1 = y1 + sy * dy, ny2 = y2 - sy * dy;
    // The sign factor lets one test serve both corner orders. Edges 0 and 10 with dx 5 become 5
    // and 5, which stays; dx 6 makes them 6 and 4, a difference of -2, which is empty.
    if ((nx2 - nx1) * sx < 0 || (ny2 - ny1) * sy < 0) {
        result.setUnset();
        return;
    }
    result = grect(narrow(nx1), narrow(ny1), narrow(nx2), narrow(ny2));
}

void grect::offset(grect& result, int32_t dx, int32_t dy) const noexcept {
    if (isEmpty()) {
        result.setUnset();
        return;
    }
    result = grect(narrow(int64_t{x1} + dx), narrow(int64_t{y1} + dy), narrow(int64_t{x2} + dx),
                   narrow(int64_t{y2} + dy));
}

void grect::unite(const grect& a, const grect& b) noexcept {
    if (a.isEmpty()) {
        *this = b;
        return;
    }
    if (b.isEmpty()) {
        *this = a;
        return;
    }
    grect na = normalized(a), nb = normalized(b);
    *this = grect(std::min(na.x1, nb.x1), std::min(na.y1, nb.y1), std::max(na.x2, nb.x2), std::max(na.y2, nb.y2));
}

void grect::includePoint(int32_t x, int32_t y) noexcept {
    if (isEmpty()) {
        *this = grect(x, y, x, y);
        return;
    }
    grect n = normalized(*this);
    *this = grect(std::min(n.x1, x), std::min(n.y1, y), std::max(n.x2, x), std::max(n.y2, y));
}

int grect::subtract(const grect& other) noexcept {
    // On 0 the rectangle keeps its corners exactly as they were; on 1 it is either empty or left
    // with ordered corners.
    if (isEmpty() || other.isEmpty()) return 0;
    grect r = normalized(*this);
    grect o = normalized(other);
    if (o.y1 <= r.y1 && r.y2 <= o.y2) {
        // The other covers the whole height: cut from the left or from the right.
        if (within(r.x1, o.x1, o.x2)) {
            if (o.x2 < r.x2) {
                // Edges are inclusive, so the remainder starts one past the other's edge: 0 to 10
                // less 0 to 5 leaves 6 to 10. The test above keeps o.x2 below r.x2, so the
                // addition cannot overflow.
                r.x1 = o.x2 + 1;
                *this = r;
            } else {
                setUnset();
            }
            return 1;
        }
        if (within(r.x2, o.x1, o.x2)) {
            // x1 lies left of the other here, or the branch above would have run.
            r.x2 = o.x1 - 1;
            *this = r;
            return 1;
        }
        // The other lies wholly to one side, or cuts a strip out of the middle:
        // nothing can be taken away as one rectangle.
        return 0;
    }
    if (r.x1 < o.x1 || o.x2 < r.x2) return 0;
    // The other covers the whole width: cut from the top or from the bottom.
    if (within(r.y1, o.y1, o.y2)) {
        if (o.y2 < r.y2) {
            r.y1 = o.y2 + 1;
            *this = r;
        } else {
            setUnset();
        }
        return 1;
    }
    if (r.y1 < o.y1 && within(r.y2, o.y1, o.y2)) {
        r.y2 = o.y1 - 1;
        *this = r;
        return 1;
    }
    return 0;
}

void bezierPoint(const grect& start, const grect& end, double t, int32_t& x, int32_t& y) noexcept {
    if (t == 0) {
        x = start.x1;
        y = start.y1;
        return;
    }
    if (t == 1) {
        x = end.x1;
        y = end.y1;
        return;
    }
    double u = 1 - t;
    // Weights of P0 to P3, adding up to 1; at t = 0.5 they are 0.125, 0.375, 0.375 and 0.125. P3
    // sits in end's first corner, so d goes with x1 and c with x2.
    double a = u * u * u, b = 3 * t * u * u, c = 3 * t * t * u, d = t * t * t;
    x = roundCoordinate(a * start.x1 + b * start.x2 + c * end.x2 + d * end.x1);
    y = roundCoordinate(a * start.y1 + b * start.y2 + c * end.y2 + d * end.y1);
}

void grect::bezierBounds(const grect& start, const grect& end) noexcept {
    grect bounds(start.x1, start.y1, start.x1, start.y1);
    // The bounds are those of points sampled in hundredths; k = 100 gives exactly 1, so the end
    // point is included.
    for (int k = 1; k <= 100; ++k) {
        int32_t x, y;
        bezierPoint(start, end, k / 100.0, x, y);
        bounds.x1 = std::min(bounds.x1, x);
        bounds.x2 = std::max(bounds.x2, x);
        bounds.y1 = std::min(bounds.y1, y);
        bounds.y2 = std::max(bounds.y2, y);
    }
    *this = bounds;
}

void grect::write(gstream& stream) const {
    stream.writeInt32(x1);
    stream.writeInt32(y1);
    stream.writeInt32(x2);
    stream.writeInt32(y2);
}

void grect::read(gstream& stream) {
    stream.readInt32(x1);
    stream.readInt32(y1);
    stream.readInt32(x2);
    stream.readInt32(y2);
}

int parseFourInts(grect& rect, const char* text, const char** end) {
    int32_t* fields[4] = {&rect.x1, &rect.y1, &rect.x2, &rect.y2};
    const char* cursor = text;
    int result = 0;
    for (int i = 0; i < 4; ++i) {
        int32_t value;
        result = gparseInt32Prefix(cursor, &cursor, value);
        if (result == 0) return 0;
        *fields[i] = value;
        // The field is already stored here, so "1,2,3" sets three fields and still fails: the
        // third number ends the value where a comma is needed.
        if (i < 3 && result != 2) return 0;
    }
    if (end) *end = cursor;
    return result;
}
