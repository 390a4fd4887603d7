/*
 * Checks the drawing device by painting into small off-screen images and reading single pixels
 * back. Most tests select pens, brushes, fonts or colours on the image's device, draw, and then
 * compare pixels or the box around everything that changed. Selected objects are locals passed by
 * address, so they have to stay alive while the device draws with them. Rectangles exclude their
 * right and bottom edges throughout, which the expected numbers depend on.
 */
#include "platform/qt/qtdrawdevice.h"

#include <gtest/gtest.h>

#include "platform/qt/offscreenimage.h"

namespace platform {
namespace {

constexpr DrawColor black{0, 0, 0};
constexpr DrawColor white{255, 255, 255};
constexpr DrawColor red{255, 0, 0};
constexpr DrawColor blue{0, 0, 255};

// The bounding box of the pixels that differ from the background.
DrawRect drawnExtent(const OffscreenImage& image, DrawColor background = white) {
    // The box starts inside out, so the first differing pixel replaces all four sides. When no
    // pixel differs it comes back like this, with right at -1 and left greater than right; tests
    // below use that to tell that nothing was drawn.
    DrawRect r{1 << 30, 1 << 30, -1, -1};
    for (int y = 0; y < image.image().height(); ++y) {
        for (int x = 0; x < image.image().width(); ++x) {
            if (image.pixel(x, y) == background) continue;
            r.left = std::min(r.left, x);
            r.top = std::min(r.top, y);
            // One past the pixel, since right and bottom are exclusive: a lone pixel at 3, 4 gives
            // {3, 4, 4, 5}.
            r.right = std::max(r.right, x + 1);
            r.bottom = std::max(r.bottom, y + 1);
        }
    }
    return r;
}

TEST(QtDrawDevice, RectangleOutlinesInsideItsEdgesAndFillsWithTheBrush) {
    OffscreenImage image(40, 40);
    DrawPen pen{red, 1, {}};
    DrawBrush brush;
    brush.color = blue;
    image.device().selectPen(&pen);
    image.device().selectBrush(&brush);
    image.device().rectangle(DrawRect{10, 12, 20, 22});
    EXPECT_EQ(drawnExtent(image), (DrawRect{10, 12, 20, 22}));
    EXPECT_EQ(image.pixel(10, 12), red);
    // The last outlined pixel is one short of the right and bottom edges, 20 and 22. With a pen of
    // width 1 the brush then starts one pixel in, at 11, 13.
    EXPECT_EQ(image.pixel(19, 21), red);
    EXPECT_EQ(image.pixel(15, 12), red);
    EXPECT_EQ(image.pixel(15, 17), blue);
    EXPECT_EQ(image.pixel(11, 13), blue);
}

TEST(QtDrawDevice, SelectionAnswersThePreviousObject) {
    OffscreenImage image(4, 4);
    DrawPen a;
    DrawPen b;
    EXPECT_EQ(image.device().selectPen(&a), nullptr);
    EXPECT_EQ(image.device().selectPen(&b), &a);
    EXPECT_EQ(image.device().selectPen(nullptr), &b);
}

TEST(QtDrawDevice, MonoPatternPaintsZeroBitsInTextColourAndOneBitsInBackground) {
    OffscreenImage image(16, 16);
    DrawBrush brush;
    brush.kind = DrawBrush::Kind::monoPattern;
    const uint8_t rows[8] = {0x00, 0xFF, 0x0F, 0xF0, 0x80, 0x01, 0xAA, 0x55};
    std::copy(rows, rows + 8, brush.rows);
    image.device().setTextColor(red);
    image.device().setBackgroundColor(blue);
    image.device().fillRect(DrawRect{0, 0, 16, 16}, brush);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // The highest bit is the leftmost pixel, and the pattern repeats every 8 pixels both
            // ways. Row 4 holds 0x80: x = 0 shifts by 7 and gives 1, so blue; x = 1 gives 0, so
            // red; x = 8 is blue again.
            const bool one = (rows[y % 8] >> (7 - x % 8)) & 1;
            ASSERT_EQ(image.pixel(x, y), one ? blue : red) << x << "," << y;
        }
    }
}

TEST(QtDrawDevice, DashedPenLeavesGapsOfItsPattern) {
    OffscreenImage image(60, 5);
    DrawPen pen{black, 1, {5, 5}};
    image.device().selectPen(&pen);
    image.device().moveTo(0, 2);
    image.device().lineTo(38, 2);
    int runs = 0;
    bool inRun = false;
    for (int x = 0; x < 60; ++x) {
        const bool drawn = image.pixel(x, 2) == black;
        // A run is counted at its first drawn pixel only, where the pixel before was not drawn.
        if (drawn && !inRun) ++runs;
        inRun = drawn;
    }
    std::string row;
    for (int x = 0; x < 60; ++x) row += image.pixel(x, 2) == black ? '#' : '.';
    // Five pixels on and five off put dashes at 0, 10, 20 and 30. The line's end at 38 falls in
    // the gap before 40, so there are four runs whether or not the end pixel itself is drawn.
    EXPECT_EQ(runs, 4) << row;
    EXPECT_EQ(image.pixel(2, 2), black);
    EXPECT_EQ(image.pixel(7, 2), white);
    EXPECT_EQ(image.pixel(12, 2), black);
}

IndexedImage twoByTwo() {
    // Index 1 red, 2 blue; the right column is transparent (its pixels hold 0, black).
    IndexedImage image;
    image.width = 2;
    image.height = 2;
    // Each row takes four bytes, of which only the first two are pixels: the rows are 1, 0 and 2,
    // 0.
    image.stride = 4;
    image.pixels = {1, 0, 0, 0, 2, 0, 0, 0};
    // Index 0 has to be black: the XOR pass leaves the destination unchanged only where the colour
    // is zero.
    image.colors = {black, red, blue};
    image.maskStride = 4;
    // One bit for each pixel, the highest bit leftmost: 0x40 is 01000000, so column 0 is clear
    // (opaque) and column 1 is set (transparent).
    image.mask = {0x40, 0, 0, 0, 0x40, 0, 0, 0};
    return image;
}

TEST(QtDrawDevice, MaskedBlitKeepsTheBackgroundUnderTransparentPixels) {
    DrawColor green{0, 200, 0};
    OffscreenImage image(8, 8, green);
    const IndexedImage picture = twoByTwo();
    // The mask goes first: its clear bits turn the opaque pixels black and its set bits keep the
    // green. The XOR then puts red or blue onto black, and black onto green changes nothing. The
    // other way round, the mask would wipe out the colours just drawn.
    image.device().blit(3, 4, 2, 2, picture, ImagePlane::mask, RasterOp::and_);
    image.device().blit(3, 4, 2, 2, picture, ImagePlane::colors, RasterOp::xor_);
    EXPECT_EQ(image.pixel(3, 4), red);
    EXPECT_EQ(image.pixel(3, 5), blue);
    EXPECT_EQ(image.pixel(4, 4), green);
    EXPECT_EQ(image.pixel(4, 5), green);
    EXPECT_EQ(drawnExtent(image, green), (DrawRect{3, 4, 4, 6}));
}

TEST(QtDrawDevice, CopyBlitStopsAtTheImageAndTheClip) {
    OffscreenImage image(8, 8);
    const IndexedImage picture = twoByTwo();
    image.device().blit(1, 1, 5, 5, picture, ImagePlane::colors, RasterOp::copy);
    // Five by five was asked for, but the picture has two by two pixels, so drawing ends at 3, 3.
    EXPECT_EQ(drawnExtent(image), (DrawRect{1, 1, 3, 3}));
    // A plain copy of the colours pays no heed to the mask: the transparent pixel shows its index
    // 0, black.
    EXPECT_EQ(image.pixel(2, 1), black);

    OffscreenImage clipped(8, 8);
    DrawRegion region{{DrawRect{0, 0, 8, 2}}};
    clipped.device().setClipRegion(&region);
    clipped.device().blit(1, 1, 2, 2, picture, ImagePlane::colors, RasterOp::copy);
    // The clip leaves rows 0 and 1 and the picture covers rows 1 and 2, so row 1 alone is drawn.
    EXPECT_EQ(drawnExtent(clipped), (DrawRect{1, 1, 3, 2}));
}

TEST(QtDrawDevice, ClipRegionIsReadBackAndIntersected) {
    OffscreenImage image(20, 20);
    DrawRegion out;
    EXPECT_FALSE(image.device().clipRegion(out));
    DrawRegion region{{DrawRect{0, 0, 10, 10}}};
    image.device().setClipRegion(&region);
    image.device().intersectClipRect(DrawRect{5, 5, 15, 15});
    ASSERT_TRUE(image.device().clipRegion(out));
    // Stops the test here on a mismatch, since the next line reads the first rectangle.
    ASSERT_EQ(out.rects.size(), 1u);
    EXPECT_EQ(out.rects[0], (DrawRect{5, 5, 10, 10}));
    DrawBrush brush;
    brush.color = red;
    image.device().fillRect(DrawRect{0, 0, 20, 20}, brush);
    // The fill covers the whole image, so the clip alone sets this extent.
    EXPECT_EQ(drawnExtent(image), (DrawRect{5, 5, 10, 10}));
    image.device().setClipRegion(nullptr);
    EXPECT_FALSE(image.device().clipRegion(out));
}

TEST(QtDrawDevice, TextStaysInItsRectangleAndMeasuresFromTheLeft) {
    OffscreenImage image(200, 60);
    image.device().setTransparentBackground(true);
    image.device().setTextColor(black);
    const DrawRect box{10, 10, 190, 50};
    image.device().drawText(box, "Halvrun", textFormat::center | textFormat::noPrefix);
    const DrawRect drawn = drawnExtent(image);
    ASSERT_LT(drawn.left, drawn.right);
    // The box is 180 wide; 40 free pixels on both sides leave the ink at most 100.
    EXPECT_GE(drawn.left, box.left + 40);   // centred, not at the left edge
    EXPECT_LE(drawn.right, box.right - 40);
    EXPECT_GE(drawn.top, box.top);

    const DrawRect measured = image.device().measureText(box, "Halvrun", textFormat::center);
    EXPECT_EQ(measured.left, box.left);
    EXPECT_EQ(measured.top, box.top);
    EXPECT_GE(measured.right - measured.left, drawn.right - drawn.left);
    // Well under the box's 180: the width is that of the text, not of the rectangle passed in.
    EXPECT_LT(measured.right - measured.left, 120);
    const DrawRect empty = image.device().measureText(box, "", 0);
    EXPECT_EQ(empty, (DrawRect{10, 10, 10, 10}));
    // Breaking words makes a long text taller, never wider than its rectangle.
    const DrawRect narrow{0, 0, 60, 10};
    const DrawRect lines = image.device().measureText(narrow, "one two three four five", textFormat::wordBreak);
    EXPECT_LE(lines.right, 60);
    // The earlier text took one line, so this asks for more than about two, with 2 pixels of
    // slack. The height of 10 passed in does not limit the result.
    EXPECT_GT(lines.bottom - lines.top, 2 * (measured.bottom - measured.top) - 2);
}

TEST(QtDrawDevice, OpaqueTextFillsBehindItWithTheBackgroundColour) {
    OffscreenImage image(100, 40);
    image.device().setBackgroundColor(blue);
    image.device().drawText(DrawRect{0, 0, 100, 40}, "x", textFormat::noPrefix);
    EXPECT_EQ(image.pixel(0, 0), blue);
    // Only the area behind the text is filled, not the whole rectangle, so the far corner stays
    // white.
    EXPECT_EQ(image.pixel(99, 39), white);
}

// A transparent background keeps what lies under the text and in the gaps of a dashed
// line, whatever background colour was selected before.
TEST(QtDrawDevice, TransparentTextAndDashGapsKeepWhatIsUnderneath) {
    OffscreenImage image(100, 40, red);
    DrawDevice& device = image.device();
    device.setBackgroundColor(blue);
    device.setTransparentBackground(true);
    device.setTextColor(black);
    device.drawText(DrawRect{0, 0, 100, 30}, "Halvrun", textFormat::noPrefix);
    DrawPen pen{black, 1, {5, 5}};
    device.selectPen(&pen);
    device.moveTo(0, 35);
    // Row 35 lies below the text's rectangle, which ends at 30, so the gaps show the image's own
    // red. Pixel 7 is in the first gap, 5 to 9.
    device.lineTo(60, 35);
    int blues = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 100; ++x) blues += image.pixel(x, y) == blue ? 1 : 0;
    EXPECT_EQ(blues, 0);
    EXPECT_EQ(image.pixel(7, 35), red);
    // Something was drawn at all; otherwise a count of no blue pixels would prove nothing.
    EXPECT_NE(drawnExtent(image, red).right, -1);
}

}  // namespace
// The ascent is where the baseline lies: the bottom of a capital's ink, counted from the
// top of its line, and it grows with the font.
TEST(QtDrawDevice, AscentIsTheBaselineOfTheSelectedFont) {
    OffscreenImage image(100, 100);
    DrawDevice& device = image.device();
    DrawFont small{"DejaVu Sans", -12, 400, false};
    DrawFont large{"DejaVu Sans", -40, 400, false};
    device.selectFont(&small);
    const int32_t smallAscent = device.textAscent();
    // The ascent is that of the font selected at the time of the call, so each font is selected
    // before asking.
    device.selectFont(&large);
    const int32_t largeAscent = device.textAscent();
    EXPECT_GT(smallAscent, 0);
    EXPECT_GT(largeAscent, smallAscent);
    device.setTextColor(black);
    device.setTransparentBackground(true);
    device.drawText(DrawRect{0, 0, 100, 100}, "H", textFormat::noPrefix);
    const DrawRect ink = drawnExtent(image);
    // The text's rectangle starts at row 0 and bottom is exclusive, so the ink's bottom is
    // directly the distance from the line's top to the baseline.
    EXPECT_NEAR(ink.bottom, largeAscent, 1);
    // The fonts are declared after the image and so are destroyed before it; this leaves the
    // device without a pointer to them.
    device.selectFont(nullptr);
}

}  // namespace platform
