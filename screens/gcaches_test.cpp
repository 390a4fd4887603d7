/*
 * Checks that the pen, font and brush caches give the same pointer for equal keys and another one
 * when any tested part of the key changes. Sharing is judged by address, so the tests depend on
 * cached objects staying where they are. Further tests cover dash lengths, pattern tables with
 * their refused indexes, and a text style that takes its font from the font cache. One test lets
 * eight threads ask for the same pens at once.
 */
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/gcolor.h"
#include "foundation/gstr.h"
#include "screens/gbrushcache.h"
#include "screens/gfontcache.h"
#include "screens/gpatternbrushes.h"
#include "screens/gpencache.h"
#include "screens/gtextstyle.h"

namespace {

// A face with nothing but a name, so that two distinct faces can bear the same one.
class testFace : public gfontFace {
public:
    explicit testFace(const char* name) : m_name(name) {}
    const gstr& faceName() const override { return m_name; }

private:
    gstr m_name;
};

// Each length is an entry times the width, with one added afterwards: an entry of 4 gives 5 at
// width 1 and 9 at width 2. An entry of 0 gives 1 at every width.
TEST(gpenCache, DashesAreEachEntryTimesTheWidthPlusOne) {
    struct Case {
        int32_t style, width;
        std::vector<int32_t> dashes;
    };
    // In the last row the product exceeds 32 bits, and the expected length is the largest int32_t.
    const Case cases[] = {
        {0, 3, {}},
        {1, 1, {5, 5}},
        {1, 2, {9, 9}},
        {2, 3, {1, 7}},
        {3, 1, {7, 3, 1, 3}},
        {4, 2, {13, 5, 1, 5, 1, 5}},
        {7, 2, {}},                                 // unknown styles draw solid
        {1, 0x7FFFFFFF, {0x7FFFFFFF, 0x7FFFFFFF}},  // a hostile width cannot overflow
    };
    for (const Case& c : cases) EXPECT_EQ(gpenDashes(c.style, c.width), c.dashes) << c.style << "/" << c.width;
}

TEST(gpenCache, OnePenPerStyleWidthAndColour) {
    const platform::DrawPen* pen = gpenCache::get(1, 2, 0x020000FFu);
    EXPECT_EQ(gpenCache::get(1, 2, 0x020000FFu), pen);
    EXPECT_NE(gpenCache::get(2, 2, 0x020000FFu), pen);
    EXPECT_NE(gpenCache::get(1, 3, 0x020000FFu), pen);
    EXPECT_NE(gpenCache::get(1, 2, 0x0200FF00u), pen);
    // The lowest byte of the colour is red, so 0x020000FF gives full red; the top byte does not
    // show in the result.
    EXPECT_EQ(pen->color, (platform::DrawColor{0xFF, 0, 0}));
    EXPECT_EQ(pen->width, 2);
    EXPECT_EQ(pen->dashes, (std::vector<int32_t>{9, 9}));
    // Keys whose words exclusive-or to the same value share a bucket but not a pen.
    EXPECT_NE(gpenCache::get(3, 1, 7), gpenCache::get(1, 3, 7));
}

TEST(gfontCache, FamiliesAreToldApartByIdentityNotName) {
    // Static, so that both addresses stay valid and distinct for the rest of the run, as the
    // cached fonts outlive this test.
    static const testFace first("Courier New");
    static const testFace second("Courier New");
    const platform::DrawFont* font = gfontCache::get(-12, 400, 0, &first);
    EXPECT_EQ(gfontCache::get(-12, 400, 0, &first), font);
    EXPECT_NE(gfontCache::get(-12, 400, 0, &second), font);
    EXPECT_NE(gfontCache::get(-12, 700, 0, &first), font);
    EXPECT_NE(gfontCache::get(-12, 400, 1, &first), font);
    EXPECT_NE(gfontCache::get(-13, 400, 0, &first), font);
    EXPECT_EQ(font->family, "Courier New");
    EXPECT_EQ(font->height, -12);
    EXPECT_TRUE(gfontCache::get(-12, 400, 1, &first)->italic);
    // A null face is allowed and gives an empty family name.
    EXPECT_EQ(gfontCache::get(-12, 400, 0, nullptr)->family, "");
}

TEST(gbrushCache, OneSolidBrushPerColour) {
    const platform::DrawBrush* brush = gbrushCache::get(0x02336699u);
    EXPECT_EQ(gbrushCache::get(0x02336699u), brush);
    // Differs from the first colour in the lowest bit of red alone, so near colours must not be
    // merged.
    EXPECT_NE(gbrushCache::get(0x02336698u), brush);
    EXPECT_EQ(brush->kind, platform::DrawBrush::Kind::solid);
    EXPECT_EQ(brush->color, (platform::DrawColor{0x99, 0x66, 0x33}));
}

TEST(gobjectCache, ThreadsAskingForTheSameKeysShareOneObjectEach) {
    constexpr int threads = 8;
    // Sized before the threads start: each one appends only to its own inner vector, so no lock is
    // needed.
    std::vector<std::vector<const platform::DrawPen*>> seen(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, &seen] {
            // The other tests here ask for no pens of these widths, so the threads compete to
            // create them.
            for (int32_t width = 100; width < 160; ++width) seen[size_t(t)].push_back(gpenCache::get(1, width, 0x02000000u));
        });
    }
    for (std::thread& w : workers) w.join();
    // Every thread asks in the same order of widths, so whole vectors can be compared.
    for (int t = 1; t < threads; ++t) EXPECT_EQ(seen[size_t(t)], seen[0]);
    // Widths 100 to 159 make 60 keys; this catches a cache that gives one pen for several widths.
    EXPECT_EQ(std::set<const platform::DrawPen*>(seen[0].begin(), seen[0].end()).size(), 60u);
}

TEST(gpatternBrushTable, HoldsThePatternRowsAndRefusesOtherIndexes) {
    const platform::DrawBrush* lines = gpatternBrushTable::brush(5);
    ASSERT_NE(lines, nullptr);
    EXPECT_EQ(lines->kind, platform::DrawBrush::Kind::monoPattern);
    const uint8_t expected5[8] = {0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF};
    EXPECT_TRUE(std::equal(expected5, expected5 + 8, lines->rows));
    const uint8_t expected21[8] = {0x74, 0x73, 0x8B, 0x3B, 0xDC, 0xD1, 0xCE, 0x2E};
    EXPECT_TRUE(std::equal(expected21, expected21 + 8, gpatternBrushTable::brush(21)->rows));
    // Index 21 is the last one accepted, so 22 and -1 test both sides of the range.
    EXPECT_EQ(gpatternBrushTable::brush(22), nullptr);
    EXPECT_EQ(gpatternBrushTable::brush(-1), nullptr);

    const platform::DrawBrush* checks = gcolorPatternBrushTable::brush(2);
    ASSERT_NE(checks, nullptr);
    // Ten pixels a row make 100 in all, so index 99 below is the last pixel.
    EXPECT_EQ(checks->patternWidth, 10);
    ASSERT_EQ(checks->patternPixels.size(), 100u);
    EXPECT_EQ(checks->patternPixels[0], (platform::DrawColor{255, 255, 255}));
    EXPECT_EQ(checks->patternPixels[1], (platform::DrawColor{255, 0, 0}));
    EXPECT_EQ(checks->patternPixels[98], (platform::DrawColor{255, 0, 0}));
    EXPECT_EQ(checks->patternPixels[99], (platform::DrawColor{255, 255, 255}));
    const platform::DrawBrush* bricks = gcolorPatternBrushTable::brush(0);
    EXPECT_EQ(bricks->patternPixels[7], (platform::DrawColor{128, 0, 0}));
    EXPECT_EQ(bricks->patternPixels[0], (platform::DrawColor{192, 192, 192}));
    EXPECT_EQ(gcolorPatternBrushTable::brush(5), nullptr);
}

TEST(gtextStyle, SetTakesTheFontFromTheCacheAndKeepsTheOtherFlags) {
    static const testFace face("Arial");
    gcolor colour;
    colour.set = 1;
    colour.red = 0x11;
    colour.green = 0x22;
    colour.blue = 0x33;
    gtextStyle style;
    style.set(&face, 3, -14, 2, colour);
    // Style code 3 asks for both bold and italic, hence weight 700 and italic 1.
    EXPECT_EQ(style.font, gfontCache::get(-14, 700, 1, &face));
    // Red goes into the lowest byte, then green and blue, with 0x02 on top.
    EXPECT_EQ(style.colour, 0x02332211u);
    EXPECT_EQ(style.format, gtextStyle::defaultFormat | platform::textFormat::right);
    const struct {
        int32_t code;
        uint32_t bits;
    } alignments[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {-1, 0}};
    // One style is reused throughout, so each step also checks that the bits before it were
    // cleared: going from code 1 to 2 must leave 2, not 3. Unknown codes give 0.
    for (const auto& a : alignments) {
        style.setAlignment(a.code);
        EXPECT_EQ(style.format, gtextStyle::defaultFormat | a.bits) << a.code;
    }
}

}  // namespace
