/*
 * Draws through a gdc onto small off-screen images and reads single pixels back, so each test
 * checks what reached the device, not which calls were made. Images mostly start green, a colour
 * these drawings don't use, and drawnExtent turns the changed pixels into a rectangle to compare
 * with the one asked for. Screen rectangles include both edges while device rectangles stop one
 * short of right and bottom, so many expected values are the given corner plus one. Expected 3-D
 * colours are asked of a device, not written out, because they belong to the system.
 */
#include "screens/gdc.h"

#include <climits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/gcolor.h"
#include "foundation/gstr.h"
#include "platform/qt/offscreenimage.h"
#include "screens/gimage.h"
#include "screens/gpencache.h"

namespace {

using platform::DrawColor;
using platform::DrawRect;
using platform::SystemColor;

constexpr DrawColor white{255, 255, 255};
constexpr DrawColor black{0, 0, 0};
constexpr DrawColor red{255, 0, 0};
constexpr DrawColor green{0, 0x99, 0};

// Bounding box of the pixels that differ from the background, with right and bottom one past the
// last such pixel. The background must be the colour the image started with, and anything drawn in
// that same colour goes unnoticed. If nothing differs, the starting values come back, so right
// stays INT_MIN.
DrawRect drawnExtent(const platform::OffscreenImage& image, DrawColor background = white) {
    DrawRect r{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (int y = 0; y < image.image().height(); ++y) {
        for (int x = 0; x < image.image().width(); ++x) {
            if (image.pixel(x, y) == background) continue;
            r.left = std::min(r.left, x);
            r.top = std::min(r.top, y);
            r.right = std::max(r.right, x + 1);
            r.bottom = std::max(r.bottom, y + 1);
        }
    }
    return r;
}

gcolor colourOf(uint8_t red_, uint8_t green_, uint8_t blue_) {
    gcolor c;
    // fillBackground passes over a colour whose set is 0, so the flag matters as much as the three
    // components.
    c.set = 1;
    c.red = red_;
    c.green = green_;
    c.blue = blue_;
    return c;
}

TEST(gdc, RectVisibleTestsTheRectangleGrownByOnePixel) {
    platform::OffscreenImage image(4, 4);
    gdc whole(image.device());
    // Without a region rectVisible answers 1 before it looks at the rectangle, so size and
    // position don't matter.
    EXPECT_EQ(whole.rectVisible(grect(-100000, -5, 100000, 5)), 1);
    EXPECT_EQ(whole.rectVisible(grect()), 1);

    const platform::DrawRegion region{{DrawRect{10, 10, 20, 20}}};
    gdc dc(image.device(), &region);
    // The inclusive corner 9 becomes the exclusive edge 10, which only meets the region's left
    // edge. With corner 10 the edge is 11 and pixel (10, 10) is shared. A rectangle starting at 20
    // misses because 20 is already outside the region.
    EXPECT_EQ(dc.rectVisible(grect(5, 5, 9, 9)), 0);
    EXPECT_EQ(dc.rectVisible(grect(5, 5, 10, 10)), 1);
    EXPECT_EQ(dc.rectVisible(grect(10, 5, 5, 10)), 1);   // corners in either order
    EXPECT_EQ(dc.rectVisible(grect(20, 20, 30, 30)), 0);
    EXPECT_EQ(dc.rectVisible(grect()), 0);               // the unset rectangle, without overflow
}

TEST(gdc, RestoreObjectsPutsBackWhatTheFirstSelectionsReplaced) {
    platform::OffscreenImage image(4, 4);
    const platform::DrawPen original{};
    const platform::DrawBrush originalBrush{};
    // Selected on the device before any gdc exists, so these are what the first selections below
    // replace.
    image.device().selectPen(&original);
    image.device().selectBrush(&originalBrush);
    {
        gdc dc(image.device());
        dc.selectPen(gpenCache::get(0, 1, 0x02000000u));
        // The second selection replaces a pen the gdc itself put in. Only the first replaced pen
        // is kept, otherwise the destructor would put back the first cached pen instead of the
        // original.
        dc.selectPen(gpenCache::get(1, 1, 0x02000000u));
        gbrushSpec fill;
        fill.init(5, colourOf(255, 255, 255), colourOf(0, 0, 0));
        dc.selectFill(fill);
        dc.selectFill(fill);
        gtextStyle style;
        // The format is only stored and handed back, so the test needs no more than a non-zero
        // value.
        style.format = 0x811;
        dc.selectTextStyle(style);
        EXPECT_EQ(dc.textFormat(), 0x811u);
    }   // destroyed: restores
    // Selecting returns what was selected before, which is how the restored objects are read back.
    EXPECT_EQ(image.device().selectPen(nullptr), &original);
    EXPECT_EQ(image.device().selectBrush(nullptr), &originalBrush);
    // The font in force before was null. A separate flag records that a font was saved, so null is
    // put back like any other value.
    EXPECT_EQ(image.device().selectFont(nullptr), nullptr);
}

TEST(gdc, PatternFillPaintsZeroBitsInTheForegroundColour) {
    platform::OffscreenImage image(40, 40, green);
    gdc dc(image.device());
    gbrushSpec fill;
    fill.init(5, colourOf(255, 255, 255), colourOf(0, 0, 0));
    dc.selectFill(fill);
    // The low byte of the pen colour is red, hence the red outline expected at both corners.
    dc.selectPen(gpenCache::get(0, 1, 0x020000FFu));
    // The exclusive form is {0, 0, 32, 32}: the outline's last pixel is 31, and pixel 32 keeps the
    // green.
    dc.device().rectangle(gdc::exclusive(grect(0, 0, 31, 31)));
    EXPECT_EQ(image.pixel(0, 0), red);
    EXPECT_EQ(image.pixel(31, 31), red);
    EXPECT_EQ(image.pixel(32, 32), green);
    // Column 12 lies inside the outline, so only the brush shows there: this pattern alternates by
    // row, even rows in the foreground white and odd rows in the background black.
    for (int y = 8; y < 16; ++y) EXPECT_EQ(image.pixel(12, y), y % 2 == 0 ? white : black) << y;
}

TEST(gdc, LinesAndCurvesRunBetweenTheirPoints) {
    platform::OffscreenImage image(60, 60);
    gdc dc(image.device());
    dc.selectPen(gpenCache::get(0, 1, 0x020000FFu));
    dc.drawLine(grect(5, 10, 30, 10));
    // The end point is painted too: x runs from 5 to 30, so right is 31.
    EXPECT_EQ(drawnExtent(image), (DrawRect{5, 10, 31, 11}));
    EXPECT_EQ(image.pixel(17, 10), red);

    platform::OffscreenImage curve(60, 60);
    gdc c(curve.device());
    c.selectPen(gpenCache::get(0, 1, 0x02000000u));
    // From (10, 50) to (50, 50), both control points at y = 10: an arch above the ends.
    c.drawBezier(grect(10, 50, 10, 10), grect(50, 50, 50, 10));
    EXPECT_EQ(curve.pixel(10, 50), black);
    EXPECT_EQ(curve.pixel(50, 50), black);
    const DrawRect extent = drawnExtent(curve);
    EXPECT_EQ(extent.left, 10);
    EXPECT_EQ(extent.right, 51);
    EXPECT_EQ(extent.bottom, 51);
    // Halfway along, the curve's y is (50 + 3·10 + 3·10 + 50) / 8 = 20. The tolerance of 1 leaves
    // room for rounding to pixels.
    EXPECT_NEAR(extent.top, 20, 1);   // the arch peaks 3/4 of the way to the control points
}

TEST(gdc, FillBackgroundChoosesScreenWindowOrButtonColour) {
    platform::OffscreenImage probe(1, 1);
    const DrawColor window = probe.device().systemColor(SystemColor::window);
    const DrawColor face = probe.device().systemColor(SystemColor::buttonFace);
    gcolor unset = colourOf(10, 20, 30);
    // The components stay filled in, so a fill that ignored the flag would show (10, 20, 30)
    // instead of the window colour.
    unset.set = 0;
    const struct {
        int use;
        gcolor colour;
        DrawColor expected;
    } cases[] = {
        {1, colourOf(0x12, 0x34, 0x56), DrawColor{0x12, 0x34, 0x56}},
        {1, unset, window},
        {0, colourOf(0x12, 0x34, 0x56), face},
    };
    for (const auto& c : cases) {
        platform::OffscreenImage image(20, 20, green);
        gdc dc(image.device());
        dc.fillBackground(grect(2, 3, 9, 12), c.use, c.colour);
        // Both edges of the rectangle are painted: 2..9 across and 3..12 down give an exclusive
        // corner of (10, 13).
        EXPECT_EQ(drawnExtent(image, green), (DrawRect{2, 3, 10, 13})) << c.use;
        EXPECT_EQ(image.pixel(5, 5), c.expected) << c.use;
    }
}

TEST(gdc, FramesFillAndEdgeByType) {
    platform::OffscreenImage probe(1, 1);
    auto sys = [&](SystemColor c) { return probe.device().systemColor(c); };
    {
        platform::OffscreenImage image(30, 30, green);
        gdc dc(image.device());
        dc.drawFrame(grect(2, 2, 20, 20), 8);   // window colour, no edge
        EXPECT_EQ(drawnExtent(image, green), (DrawRect{2, 2, 21, 21}));
        EXPECT_EQ(image.pixel(2, 2), sys(SystemColor::window));
        EXPECT_EQ(image.pixel(20, 20), sys(SystemColor::window));
    }
    // Types outside 1..9 return before any drawing, so drawnExtent finds no changed pixel and
    // right keeps its starting INT_MIN.
    for (int32_t type : {0, 10, -3}) {
        platform::OffscreenImage image(30, 30, green);
        gdc dc(image.device());
        dc.drawFrame(grect(2, 2, 20, 20), type);
        EXPECT_EQ(drawnExtent(image, green).right, INT_MIN) << type;
    }
    {
        platform::OffscreenImage image(30, 30, green);
        gdc dc(image.device());
        dc.drawFrame(grect(2, 2, 20, 20), 7);   // window colour in a sunken edge
        // The device rectangle is {2, 2, 21, 21}. The outer ring takes pixels 2 and 20, the inner
        // ring 3 and 19, and the window colour filled beforehand remains inside them.
        EXPECT_EQ(image.pixel(2, 2), sys(SystemColor::shadow3d));
        EXPECT_EQ(image.pixel(3, 3), sys(SystemColor::darkShadow3d));
        EXPECT_EQ(image.pixel(20, 20), sys(SystemColor::highlight3d));
        EXPECT_EQ(image.pixel(19, 19), sys(SystemColor::light3d));
        EXPECT_EQ(image.pixel(10, 10), sys(SystemColor::window));
    }
    // A single border, raised or sunken, lies on the rectangle's own edge pixels; the face
    // fills everything inside it.
    const struct {
        // Type 4 draws just an inner ring and type 5 just an outer one. Both must land on the same
        // edge pixels, with light and shadow exchanged.
        int32_t type;
        SystemColor topLeft, bottomRight;
    } borders[] = {{4, SystemColor::highlight3d, SystemColor::shadow3d},
                   {5, SystemColor::shadow3d, SystemColor::highlight3d}};
    for (const auto& b : borders) {
        SCOPED_TRACE(b.type);
        platform::OffscreenImage image(30, 30, green);
        gdc dc(image.device());
        dc.drawFrame(grect(2, 2, 20, 20), b.type);
        EXPECT_EQ(drawnExtent(image, green), (DrawRect{2, 2, 21, 21}));
        EXPECT_EQ(image.pixel(2, 2), sys(b.topLeft));
        EXPECT_EQ(image.pixel(10, 2), sys(b.topLeft));
        EXPECT_EQ(image.pixel(2, 10), sys(b.topLeft));
        EXPECT_EQ(image.pixel(20, 20), sys(b.bottomRight));
        EXPECT_EQ(image.pixel(10, 20), sys(b.bottomRight));
        EXPECT_EQ(image.pixel(20, 10), sys(b.bottomRight));
        // The four corners one pixel in would show a second ring, or a single ring drawn too far
        // inside.
        for (const auto& [x, y] : {std::pair{3, 3}, {19, 19}, {3, 19}, {19, 3}, {10, 10}})
            EXPECT_EQ(image.pixel(x, y), sys(SystemColor::buttonFace)) << x << "," << y;
    }
    {
        platform::OffscreenImage image(30, 30, green);
        gdc dc(image.device());
        dc.drawFrame(grect(2, 2, 20, 11), 1);   // a 2-pixel band through the middle
        // Rows 2..11 become top 2 and bottom 12, whose middle is 7. The band runs from 6 to 8,
        // leaving row 6 for the top line and row 7 for the bottom one.
        EXPECT_EQ(drawnExtent(image, green), (DrawRect{2, 6, 21, 8}));
        EXPECT_EQ(image.pixel(10, 6), sys(SystemColor::shadow3d));
        EXPECT_EQ(image.pixel(10, 7), sys(SystemColor::highlight3d));
    }
}

TEST(gdc, ButtonWithoutCaptionDrawsTheFrameAndLeavesTheClipAlone) {
    platform::OffscreenImage image(60, 40, green);
    gdc dc(image.device());
    dc.drawButton(grect(5, 5, 44, 24), gstr::nullString);
    EXPECT_EQ(drawnExtent(image, green), (DrawRect{5, 5, 45, 25}));
    // A button's edge is soft, so its outer top left is highlight3d where an ordinary raised outer
    // edge would use light3d.
    EXPECT_EQ(image.pixel(5, 5), image.device().systemColor(SystemColor::highlight3d));
    EXPECT_EQ(image.pixel(44, 24), image.device().systemColor(SystemColor::darkShadow3d));
    EXPECT_EQ(image.pixel(20, 15), image.device().systemColor(SystemColor::buttonFace));
    platform::DrawRegion clip;
    // No clip was set on the device beforehand, and the null caption returns before one is made,
    // so there is still none to report.
    EXPECT_FALSE(image.device().clipRegion(clip));
}

TEST(gdc, ButtonCaptionIsCentredOnTheFaceAndTheClipComesBack) {
    platform::OffscreenImage image(200, 60, green);
    const platform::DrawRegion region{{DrawRect{0, 0, 150, 60}}};
    // The gdc only consults its region in rectVisible and doesn't set it on the device, so the
    // clip must be set here for the button to have one to give back.
    image.device().setClipRegion(&region);
    gdc dc(image.device(), &region);
    dc.drawButton(grect(10, 10, 129, 49), gstr("Start"));
    // The text is smoothed: every pixel of the face that is not the face colour is ink.
    const DrawColor face = image.device().systemColor(SystemColor::buttonFace);
    DrawRect ink{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    // The device rectangle {10, 10, 130, 50} less two edge pixels on each side gives the face {12,
    // 12, 128, 48}, which is the area scanned.
    for (int y = 12; y < 48; ++y) {
        for (int x = 12; x < 128; ++x) {
            if (image.pixel(x, y) == face) continue;
            ink = DrawRect{std::min(ink.left, x), std::min(ink.top, y), std::max(ink.right, x + 1),
                           std::max(ink.bottom, y + 1)};
        }
    }
    // Stops here if no ink was found, before the sums below use the INT_MAX and INT_MIN starting
    // values.
    ASSERT_LT(ink.left, ink.right);
    // The face's centre is ((12 + 128) / 2, (12 + 48) / 2) = (70, 30). The tolerances allow for
    // letters that don't fill their measured box evenly.
    EXPECT_NEAR((ink.left + ink.right) / 2, 70, 4);
    EXPECT_NEAR((ink.top + ink.bottom) / 2, 30, 5);
    EXPECT_GT(ink.top, 12);
    platform::DrawRegion after;
    ASSERT_TRUE(image.device().clipRegion(after));
    ASSERT_EQ(after.rects.size(), 1u);
    EXPECT_EQ(after.rects[0], region.rects[0]);

    // An empty caption measures and draws nothing, and still gives the clip back.
    dc.drawButton(grect(10, 10, 129, 49), gstr(""));
    ASSERT_TRUE(image.device().clipRegion(after));
    EXPECT_EQ(after.rects[0], region.rects[0]);
}

TEST(gdc, BlitImageCoversThePictureRectangleFromItsOffset) {
    std::vector<uint8_t> runs;
    // Each pair is a colour index and a run length less one, so {34, 9} is one full row of ten
    // pixels.
    for (int y = 0; y < 10; ++y) runs.insert(runs.end(), {34, 9});
    gimage picture;
    ASSERT_EQ(picture.decode(10, 10, runs.data(), runs.size()), 1);
    platform::OffscreenImage image(200, 100, green);
    gdc dc(image.device());
    dc.blitImage(100, 50, picture, grect(2, 3, 12, 13));
    // Size is the plain difference of the corners, 12 - 2 = 10, with no pixel added as fills and
    // frames do. The left edge is 100 + 2 and the top 50 + 3.
    EXPECT_EQ(drawnExtent(image, green), (DrawRect{102, 53, 112, 63}));
    EXPECT_EQ(image.pixel(102, 53), red);
}

TEST(gdc, MaskedBlitLeavesTheBackgroundWhereThePictureIsTransparent) {
    // 4 × 2: row 0 red, transparent, transparent, white; row 1 transparent, then black.
    const uint8_t runs[] = {34, 0, 255, 1, 5, 0, 255, 0, 0, 2};
    gimage picture;
    ASSERT_EQ(picture.decode(4, 2, runs, sizeof runs), 1);
    platform::OffscreenImage image(20, 20, green);
    gdc dc(image.device());
    dc.blitImage(5, 5, picture, grect(-1, -1, 3, 1));   // anchor one pixel into the picture
    // Without the mask step, exclusive-or over the green would give (255, 0x99, 0) here instead of
    // pure red.
    EXPECT_EQ(image.pixel(4, 4), red);
    EXPECT_EQ(image.pixel(5, 4), green);
    EXPECT_EQ(image.pixel(6, 4), green);
    EXPECT_EQ(image.pixel(7, 4), white);
    EXPECT_EQ(image.pixel(4, 5), green);
    EXPECT_EQ(image.pixel(5, 5), black);
    EXPECT_EQ(image.pixel(7, 5), black);
    EXPECT_EQ(drawnExtent(image, green), (DrawRect{4, 4, 8, 6}));
}

}  // namespace
