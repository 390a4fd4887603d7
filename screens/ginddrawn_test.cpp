/*
 * Checks the objects without a register from their keywords to their pixels and their bytes. A
 * helper builds each object inside a screen from keyword lines; the tests then compare result
 * codes, stored geometry, drawn pixels, or the bytes of the object with those of a copy rebuilt
 * from them. The last test relies on three lists that run in step: the objects, their type bytes
 * and the keywords that create them.
 */
#include "screens/ginddrawn.h"

#include <gtest/gtest.h>

#include "foundation/gmemorystream.h"
#include "platform/qt/offscreenimage.h"
#include "screens/gdc.h"
#include "screens/screentestsupport.h"

namespace {

using platform::DrawColor;
using screentest::ScreenTest;

constexpr DrawColor drawnWhite{255, 255, 255};
constexpr DrawColor drawnBlue{0, 0, 255};
constexpr DrawColor drawnRed{255, 0, 0};

class DrawnTest : public ScreenTest {
protected:
    // One object of the kind inside a screen; result is its END's (or the first refusal).
    gindObject* object(const char* kind, std::vector<std::string> lines, int* result = nullptr) {
        return objectIn("0,0,199,199", kind, std::move(lines), result);
    }
    // The -1 would remain, and match no row, if the object were built without a result being
    // stored.
    int endResult(const char* kind, std::vector<std::string> lines) {
        int r = -1;
        object(kind, std::move(lines), &r);
        return r;
    }
    // Returns an empty vector when the object is withheld from a peer of that version.
    static std::vector<uint8_t> sent(gindObject& o, uint32_t version) {
        gmemoryStream out;
        out.setPeerVersion(version);
        o.transmit(out);
        out.flush();
        return out.bytes();
    }
};

TEST_F(DrawnTest, KeywordsAndValidation) {
    struct row {
        const char* kind;
        std::vector<std::string> lines;
        int result;  // of the SCREEN's END, or the first refusal
    };
    const char* solid = "LINE_STYLE SOLID, 1, 00-00-00";
    // 1 is accepted, 3 a bad value, 4 a keyword given twice and 5 an END with a part missing. Five
    // numbers for a line fail as three do, and a spline needs the comma between its two groups of
    // four. An unquoted text may not hold a comma, but a TEXT line with no value is a valid empty
    // text.
    const row rows[] = {
        {"LINE", {"POINTS 10, 10, 50, 10", solid}, 1},
        {"LINE", {"POINTS 10, 10, 50", solid}, 3},
        {"LINE", {"POINTS 10, 10, 50, 10, 3", solid}, 3},
        {"LINE", {"POINTS 10, 10, 50, 10", "POINTS 1,1,2,2"}, 4},
        {"LINE", {"POINTS 10, 10, 50, 10"}, 5},
        {"SPLINE", {"POINTS 0,0,10,10, 30,0,20,10", solid}, 1},
        {"SPLINE", {"POINTS 0,0,10,10 30,0,20,10", solid}, 3},
        {"RECTANGLE", {"BOUNDS 1,1,5,5", solid, "FILL_STYLE EMPTY"}, 1},
        {"RECTANGLE", {"BOUNDS 1,1,5,5", solid}, 5},
        {"ELLIPSE", {"BOUNDS 1,1,5,5", solid, "FILL_STYLE EMPTY", "FILL_STYLE EMPTY"}, 4},
        {"TEXT", {"BOUNDS 1,1,5,5", "TEXT Hello, world", "STYLE TIMES, NORMAL, 10, LEFT, 00-00-00"}, 3},
        {"TEXT", {"BOUNDS 1,1,5,5", "TEXT", "STYLE TIMES, NORMAL, 10, LEFT, 00-00-00"}, 1},
        {"TEXT", {"BOUNDS 1,1,5,5", "TEXT hi"}, 5},
        {"3D_RECT", {"BOUNDS 1,1,5,5", "TYPE SUNKEN2"}, 1},
        {"3D_RECT", {"BOUNDS 1,1,5,5", "TYPE FULL RIGHT"}, 3},
        {"3D_RECT", {"BOUNDS 1,1,5,5", "USER_LEVEL OPERATOR", "USER_LEVEL OPERATOR"}, 4},
    };
    for (const row& r : rows) EXPECT_EQ(endResult(r.kind, r.lines), r.result) << r.kind << " " << r.lines[0];
}

TEST_F(DrawnTest, ExtentsAndStoredGeometry) {
    auto* line = static_cast<gindLine*>(object("LINE", {"POINTS 50, 40, 10, 10", "LINE_STYLE SOLID, 3, 00-00-00"}));
    EXPECT_EQ(line->points, grect(50, 40, 10, 10));  // the order given
    // Width 3 adds 2 pixels on each side of the box 10, 10, 50, 40.
    EXPECT_EQ(line->bounds, grect(8, 8, 52, 42));
    auto* rect = static_cast<gindRectangle*>(
        object("RECTANGLE", {"BOUNDS 100, 80, 20, 10", "LINE_STYLE SOLID, 1, 00-00-00", "FILL_STYLE EMPTY"}));
    // Unlike the points of a line, the corners of a rectangle are put in order when they are read.
    // Width 1 then adds 1 pixel on each side to make the bounds.
    EXPECT_EQ(rect->shapeBounds, grect(20, 10, 100, 80));
    EXPECT_EQ(rect->bounds, grect(19, 9, 101, 81));
    // The curve never reaches its end point's corner of the box of the other points, but
    // the extent still holds the end point.
    auto* spline = static_cast<gindSpline*>(object("SPLINE", {"POINTS 0,0,10,0, 40,30,10,0", "LINE_STYLE SOLID, 1, 00-00-00"}));
    // The points are P0 (0, 0), P1 (10, 0), P3 (40, 30) and P2 (10, 0). The curve's own box is 0,
    // 0, 40, 30, and width 1 widens it by 1 on each side.
    EXPECT_EQ(spline->bounds, grect(-1, -1, 41, 31));
    auto* text = static_cast<gindText*>(
        object("TEXT", {"BOUNDS 5,5,1,1", "TEXT \"Hello, world\"", "STYLE TIMES, NORMAL, 10, LEFT, 00-00-00"}));
    EXPECT_EQ(text->text, gstr("Hello, world"));
    // The corners are put in order, but nothing is added, since a text has no outline.
    EXPECT_EQ(text->bounds, grect(1, 1, 5, 5));
}

TEST_F(DrawnTest, EachKindDrawsItsPixels) {
    gindObject* objects[] = {
        object("RECTANGLE", {"BOUNDS 10,10,19,19", "LINE_STYLE SOLID, 1, 00-00-FF", "FILL_STYLE COLOR, FF-00-00"}),
        object("LINE", {"POINTS 30,10,39,10", "LINE_STYLE SOLID, 1, 00-00-FF"}),
        object("ELLIPSE", {"BOUNDS 50,10,69,29", "LINE_STYLE SOLID, 1, 00-00-FF", "FILL_STYLE COLOR, FF-00-00"}),
        object("3D_RECT", {"BOUNDS 80,10,99,29", "TYPE WINDOW"}),
        object("TEXT", {"BOUNDS 110,10,190,40", "TEXT HHHH", "STYLE SANS SERIF, BOLD, 20, LEFT, 00-00-FF"}),
    };
    // The green background is used by none of the objects, so a pixel that still has it was not
    // painted.
    platform::OffscreenImage image(200, 50, DrawColor{0, 128, 0});
    {
        gdc dc(image.device());
        // The objects stand side by side on the image, so the order of drawing does not affect the
        // result.
        for (gindObject* o : objects) o->draw(dc);
    }
    EXPECT_EQ(image.pixel(10, 10), drawnBlue);    // the outline on the first column and row
    EXPECT_EQ(image.pixel(19, 19), drawnBlue);    // and on the last: inclusive
    EXPECT_EQ(image.pixel(15, 15), drawnRed);
    EXPECT_EQ(image.pixel(20, 20), (DrawColor{0, 128, 0}));
    EXPECT_EQ(image.pixel(35, 10), drawnBlue);
    EXPECT_EQ(image.pixel(60, 20), drawnRed);     // the ellipse's middle
    EXPECT_EQ(image.pixel(50, 10), (DrawColor{0, 128, 0}));  // its corner stays
    EXPECT_EQ(image.pixel(90, 20), drawnWhite);   // the window colour panel
    int textPixels = 0;
    for (int y = 10; y <= 40; ++y) {
        for (int x = 110; x <= 190; ++x) textPixels += image.pixel(x, y) == drawnBlue ? 1 : 0;
    }
    // Counts pixels of exactly the text's blue, so blended edge pixels are left out. The low limit
    // shows that something was written without depending on the face's exact shapes.
    EXPECT_GT(textPixels, 20);
}

TEST_F(DrawnTest, StreamStates) {
    // The values differ from the defaults in several places (a dashed line of width 3, a user
    // level, a pattern fill, an italic font aligned right), so that a field lost on the way would
    // show.
    gindObject* objects[] = {
        object("LINE", {"POINTS 50, 40, 10, 10", "LINE_STYLE DASHED, 3, 01-02-03"}),
        object("SPLINE", {"POINTS 0,0,10,0, 40,30,10,0", "LINE_STYLE SOLID, 1, 00-00-00", "USER_LEVEL MASK"}),
        object("RECTANGLE", {"BOUNDS 1,1,5,5", "LINE_STYLE SOLID, 1, 00-00-00", "FILL_STYLE COLOR PATTERN, 2"}),
        object("ELLIPSE", {"BOUNDS 1,1,5,5", "LINE_STYLE SOLID, 1, 00-00-00", "FILL_STYLE EMPTY"}),
        object("TEXT", {"BOUNDS 1,1,5,5", "TEXT x", "STYLE COURIER, ITALIC, 9, RIGHT, 00-00-00"}),
        object("3D_RECT", {"BOUNDS 1,1,5,5", "TYPE HLINE"}),
    };
    // Entry i here and in kinds belongs to entry i of objects; a new object needs an entry in all
    // three. Type 6 comes before 4 because the ellipse is listed before the text.
    const uint8_t types[] = {1, 2, 5, 6, 4, 15};
    const int kinds[] = {keywordLine, keywordSpline, keywordRectangle, keywordEllipse, keywordText, keyword3dRect};
    gscreen* target = screen("Target", {"BOUNDS 0,0,9,9"});
    int i = 0;
    for (gindObject* o : objects) {
        const std::vector<uint8_t> bytes = sent(*o, 600);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(bytes[0], types[i]);
        // Rebuilt from its bytes (after the type byte), it sends the same bytes.
        int result = 0;
        // The kind has to be chosen from outside, as receive() expects the type byte to be gone
        // already and cannot tell whether the class fits.
        gindObject* copy = gscreenMakeObject(*target, kinds[i], gstr(""), result);
        ASSERT_NE(copy, nullptr);
        target->addObject(copy);
        gmemoryStream in;
        in.setBytes(std::vector<uint8_t>(bytes.begin() + 1, bytes.end()));
        copy->receive(in);
        // Comparing the bytes covers every transmitted field without naming it, and fails if
        // transmit() and receive() disagree on the order.
        EXPECT_EQ(sent(*copy, 600), bytes) << int(types[i]);
        ++i;
    }
    EXPECT_TRUE(sent(*objects[5], 599).empty());  // no 3D_RECT before protocol 600
    // The line shows that the version limit belongs to 3D_RECT and not to the stream as a whole.
    EXPECT_FALSE(sent(*objects[0], 599).empty());
}

}  // namespace
