/*
 * Checks the rectangle operations mostly through tables of inputs and expected results, with
 * corners given in both orders and the empty rectangle among the cases. Where an operation writes
 * into an existing object, the tests start from a value that differs from the expected one, so a
 * missing write shows. The curve, text and stream tests compare against values worked out by hand.
 */
#include "foundation/grect.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "foundation/gmemorystream.h"

namespace {
// Default construction gives the empty rectangle, which the tables use both as an input and as an
// expected result.
const grect none;
}

TEST(grect, EmptyIsFourTimesIntMax) {
    grect r(1, 2, 3, 4);
    EXPECT_FALSE(r.isEmpty());
    r.setUnset();
    EXPECT_TRUE(r.isEmpty());
    EXPECT_EQ(r, grect(INT_MAX, INT_MAX, INT_MAX, INT_MAX));
    EXPECT_EQ(grect::empty, r);
    // One differing coordinate is enough to make a real rectangle, so isEmpty must look at all
    // four.
    EXPECT_FALSE(grect(INT_MAX, INT_MAX, INT_MAX, 0).isEmpty());
}

TEST(grect, ContainsInEitherCornerOrder) {
    for (const grect& r : {grect(10, 10, 0, 0), grect(0, 0, 10, 10), grect(0, 10, 10, 0)}) {
        EXPECT_TRUE(r.contains(0, 0));
        EXPECT_TRUE(r.contains(10, 10));
        EXPECT_TRUE(r.contains(5, 5));
        EXPECT_FALSE(r.contains(11, 5));
        EXPECT_FALSE(r.contains(5, -1));
    }
    // This point equals both stored corners of the empty rectangle, so the comparisons alone would
    // accept it; the early test for emptiness must refuse it.
    EXPECT_FALSE(none.contains(INT_MAX, INT_MAX));
}

TEST(grect, Intersects) {
    grect a(0, 0, 10, 10);
    struct Case {
        grect other;
        int expected;
    } cases[] = {
        {grect(10, 0, 20, 10), 1},    // shares an edge
        {grect(20, 20, 10, 10), 1},   // shares a corner, given backwards
        {grect(11, 0, 20, 10), 0},
        {grect(-5, 3, 15, 4), 1},     // crosses
        {grect(2, 2, 3, 3), 1},       // inside
        {grect(-5, -5, 20, 20), 1},   // around
        {grect(0, 11, 10, 12), 0},
        {none, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(a.intersects(c.other), c.expected) << c.other.x1 << "," << c.other.y1;
        // Overlap is symmetric, so the swapped call must agree; it also runs the method on the
        // rectangle given backwards. The empty case has its own check after the loop.
        if (!c.other.isEmpty()) { EXPECT_EQ(c.other.intersects(a), c.expected); }
    }
    EXPECT_EQ(none.intersects(a), 0);
}

TEST(grect, InflateAndOffset) {
    struct Case {
        grect r;
        int32_t dx, dy;
        grect expected;
    } cases[] = {
        {grect(0, 0, 10, 10), -2, -2, grect(-2, -2, 12, 12)},
        {grect(0, 0, 10, 10), 5, 5, grect(5, 5, 5, 5)},
        {grect(0, 0, 10, 10), 6, 6, none},
        {grect(0, 0, 10, 10), 0, 6, none},
        {grect(10, 10, 0, 0), -2, 1, grect(12, 9, -2, 1)},   // corner order kept
        {grect(10, 10, 0, 0), 6, 0, none},
        {none, -3, -3, none},
    };
    for (const auto& c : cases) {
        // No case expects this starting value, so a call that left the result unwritten would
        // fail, including where the expected result is empty.
        grect out(1, 1, 1, 1);
        c.r.inflate(out, c.dx, c.dy);
        EXPECT_EQ(out, c.expected) << c.dx;
    }
    grect r(0, 0, 10, 10);
    // The result is the rectangle itself, which works because the new edges are computed in locals
    // before the assignment.
    r.inflate(r, -1, -1);   // in place
    EXPECT_EQ(r, grect(-1, -1, 11, 11));

    grect moved;
    grect(1, 2, 3, 4).offset(moved, 10, -10);
    EXPECT_EQ(moved, grect(11, -8, 13, -6));
    // The target still holds the rectangle from the call before, so it has to be overwritten with
    // the empty one, not merely left alone.
    none.offset(moved, 1, 1);
    EXPECT_TRUE(moved.isEmpty());
}

TEST(grect, Unite) {
    grect r;
    // The second argument runs backwards and counts as 1 to 3 by 2 to 4, which stretches 0 to 2
    // into 0 to 3 by 0 to 4.
    r.unite(grect(0, 0, 2, 2), grect(3, 4, 1, 2));
    EXPECT_EQ(r, grect(0, 0, 3, 4));
    r.unite(none, grect(3, 4, 1, 2));
    EXPECT_EQ(r, grect(3, 4, 1, 2));   // a copy, corner order unchanged
    r.unite(grect(3, 4, 1, 2), none);
    EXPECT_EQ(r, grect(3, 4, 1, 2));
    r.unite(none, none);
    EXPECT_TRUE(r.isEmpty());
    grect a(5, 5, 6, 6);
    a.unite(a, grect(0, 9, 1, 8));   // one argument is the result itself
    EXPECT_EQ(a, grect(0, 5, 6, 9));
}

TEST(grect, IncludePoint) {
    grect r(10, 0, 5, 5);
    // The old corners span 5 to 10 by 0 to 5. The point's x already lies inside, so its y alone
    // moves an edge, from 5 to 7.
    r.includePoint(gpoint(7, 7));
    EXPECT_EQ(r, grect(5, 0, 10, 7));
    grect e;
    e.includePoint(-3, 4);
    EXPECT_EQ(e, grect(-3, 4, -3, 4));
    // The rectangle is still a single point here; a second point on the same row widens it while
    // its height stays at one row.
    e.includePoint(-5, 4);
    EXPECT_EQ(e, grect(-5, 4, -3, 4));
}

TEST(grect, Subtract) {
    struct Case {
        grect r, other;
        int result;
        grect expected;
    } cases[] = {
        {grect(0, 0, 10, 10), grect(0, 0, 5, 10), 1, grect(6, 0, 10, 10)},      // left part
        {grect(0, 0, 10, 10), grect(5, -1, 12, 11), 1, grect(0, 0, 4, 10)},     // right part
        {grect(0, 0, 10, 10), grect(3, 3, 4, 4), 0, grect(0, 0, 10, 10)},       // a hole
        {grect(0, 0, 10, 10), grect(-1, -1, 11, 11), 1, none},                  // all of it
        {grect(0, 0, 10, 10), grect(-1, 0, 11, 3), 1, grect(0, 4, 10, 10)},     // top part
        {grect(0, 0, 10, 10), grect(0, 8, 10, 20), 1, grect(0, 0, 10, 7)},      // bottom part
        {grect(0, 0, 10, 10), grect(0, 4, 10, 6), 0, grect(0, 0, 10, 10)},      // a band across
        {grect(0, 0, 10, 10), grect(4, 0, 6, 10), 0, grect(0, 0, 10, 10)},      // a band down
        {grect(0, 0, 10, 10), grect(20, 0, 30, 10), 0, grect(0, 0, 10, 10)},    // beside it
        {grect(0, 0, 10, 10), grect(0, 20, 10, 30), 0, grect(0, 0, 10, 10)},    // below it
        {grect(10, 10, 0, 0), grect(5, 0, 0, 10), 1, grect(6, 0, 10, 10)},      // either order
        {grect(0, 0, 10, 10), none, 0, grect(0, 0, 10, 10)},
        {none, grect(0, 0, 10, 10), 0, none},
    };
    for (const auto& c : cases) {
        // subtract changes the rectangle in place, so each case works on a copy. Comparing the
        // rectangle as well as the result shows that a refused cut leaves it untouched.
        grect r = c.r;
        EXPECT_EQ(r.subtract(c.other), c.result) << c.other.x1 << "," << c.other.y1 << "," << c.other.x2 << "," << c.other.y2;
        EXPECT_EQ(r, c.expected) << c.other.x1 << "," << c.other.y1 << "," << c.other.x2 << "," << c.other.y2;
    }
}

TEST(grect, Bezier) {
    // Start (0,0) with control (30,0); end (100,0) with control (70,0): a straight line.
    grect start(0, 0, 30, 0), end(100, 0, 70, 0);
    grect bounds;
    bounds.bezierBounds(start, end);
    EXPECT_EQ(bounds, grect(0, 0, 100, 0));

    int32_t x = -1, y = -1;
    bezierPoint(start, end, 0, x, y);
    EXPECT_EQ(x, 0);
    bezierPoint(start, end, 1, x, y);
    EXPECT_EQ(x, 100);
    // A curve that bulges past its end points: control points above and below.
    grect s2(0, 0, 0, 100), e2(100, 0, 100, -100);
    // With the middle weights at 0.375 and the outer ones at 0.125, x is 37.5 + 12.5 = 50, while
    // the controls at y 100 and -100 cancel out.
    bezierPoint(s2, e2, 0.5, x, y);
    EXPECT_EQ(x, 50);
    EXPECT_EQ(y, 0);
    // y(t) = 300 t (1-t)^2 - 300 t^2 (1-t); at t = 0.21: 300*0.21*0.6241 - 300*0.0441*0.79
    bezierPoint(s2, e2, 0.21, x, y);
    EXPECT_EQ(y, 29);   // 39.3183 - 10.4517 = 28.8666, rounded
    grect b2;
    // The curve is symmetric about its middle, so the sample at 0.79 gives y = -28.8666, which
    // rounds to -29. The end points alone would give bounds of height zero.
    b2.bezierBounds(s2, e2);
    EXPECT_EQ(b2.x1, 0);
    EXPECT_EQ(b2.x2, 100);
    EXPECT_EQ(b2.y1, -29);
    EXPECT_EQ(b2.y2, 29);
}

TEST(grect, ParseFourInts) {
    struct Case {
        const char* text;
        int result;
        grect expected;
        const char* rest;
    } cases[] = {
        {"1,2,3,4", 1, grect(1, 2, 3, 4), ""},
        {"-1, -2 , 3,4  ", 1, grect(-1, -2, 3, 4), ""},
        {"1,2,3,4, 99", 2, grect(1, 2, 3, 4), "99"},
        {"1,2,3", 0, grect(1, 2, 3, 7), nullptr},         // the fourth is missing
        {"1,2,x,4", 0, grect(1, 2, 7, 7), nullptr},
        {"1,2 3,4", 0, grect(1, 7, 7, 7), nullptr},
        {"1,2,3,4x", 0, grect(1, 2, 3, 7), nullptr},
        {"2147483648,0,0,0", 0, grect(7, 7, 7, 7), nullptr},
    };
    for (const auto& c : cases) {
        // No text contains a 7, so a field that still holds 7 was never written. This shows how
        // far the parser got before it failed.
        grect r(7, 7, 7, 7);
        const char* end = nullptr;
        EXPECT_EQ(parseFourInts(r, c.text, &end), c.result) << c.text;
        EXPECT_EQ(r, c.expected) << c.text;
        // A null rest marks the failing cases, for which the end pointer is not compared.
        if (c.rest) { EXPECT_STREQ(end, c.rest) << c.text; }
    }
}

TEST(grect, StreamForm) {
    gmemoryStream s;
    grect(1, -1, 0x01020304, INT_MAX).write(s);
    s.flush();
    // The third value has four different bytes, which fixes the order as highest byte first; -1
    // shows the two's complement form of a negative coordinate.
    EXPECT_EQ(s.bytes(), (std::vector<uint8_t>{0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 0x7F, 0xFF, 0xFF, 0xFF}));
    grect back;
    back.read(s);
    EXPECT_EQ(back, grect(1, -1, 0x01020304, INT_MAX));
}
