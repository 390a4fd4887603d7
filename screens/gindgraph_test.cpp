/*
 * Checks the graph from station text to pixels and stream bytes. The fixture defines a register,
 * builds graphs from keyword lines and draws them into an offscreen image, after which the tests
 * read the graph's points or the image's colours. Points exist only once a graph has been drawn,
 * and drawing needs a register that is neither invalid nor masked, so the tests set values and
 * clear those alarm fields first. The stream test sends a graph, receives it into a bare one and
 * compares what that one sends.
 */
#include "screens/gindgraph.h"

#include <gtest/gtest.h>

#include "foundation/fsocketerror.h"
#include "foundation/gmemorystream.h"
#include "platform/qt/offscreenimage.h"
#include "registers/ganalogsupplement.h"
#include "screens/gdc.h"
#include "screens/gimagecodec.h"
#include "screens/ginddrawn.h"
#include "screens/screentestsupport.h"
#include "station/gstationservices.h"

namespace {

using platform::DrawColor;
using screentest::ScreenTest;

// Three distinct colours, so a pixel tells what painted it. The red and green must stay equal to
// those in the two style strings below.
constexpr DrawColor graphPaper{255, 255, 255};
constexpr DrawColor graphRed{255, 0, 0};
constexpr DrawColor graphGreen{0, 255, 0};

const char* const lineStyle = "LINE_STYLE SOLID, 1, FF-00-00";
const char* const fillStyle = "FILL_STYLE COLOR, 00-FF-00";

class GraphTest : public ScreenTest {
protected:
    gregister* spectrum(int elements) {
        gregister* reg = define("ANALOG_REG", "SPECTRUM", {"LEVEL NONE", "ELEMENTS " + std::to_string(elements)});
        // draw paints nothing while the register is invalid, so the field is cleared here.
        setAlarmField(*reg, &galarmState::invalid, 0);
        return reg;
    }
    // The cast is unchecked, so this is only for analog registers.
    static ganalogSupplement& analogOf(gregister* reg) { return *static_cast<ganalogSupplement*>(reg->getSupplement()); }
    gindGraph* graph(std::vector<std::string> lines, int* result = nullptr) {
        return static_cast<gindGraph*>(objectIn("0,0,199,199", "GRAPH", std::move(lines), result));
    }
    // Takes in the points that have no element too, such as the right edge of the last bar.
    static std::vector<int32_t> xs(const gindGraph& g) {
        std::vector<int32_t> out;
        for (const platform::DrawPoint& p : g.points) out.push_back(p.x);
        return out;
    }
    // Besides painting, this fills g.points, so it has to run before a test reads them.
    static void drawInto(gindGraph& g, platform::OffscreenImage& image) {
        gdc dc(image.device());
        g.draw(dc);
    }
    std::vector<uint8_t> sent(gindGraph& g, uint32_t version) {
        gmemoryStream out;
        // Set before transmitting, because transmit reads the version to decide whether to send
        // anything.
        out.setPeerVersion(version);
        g.transmit(out);
        out.flush();
        return out.bytes();
    }
    // A graph with no keywords applied, on a screen of its own, ready to receive a stream.
    gindGraph* fresh(const char* name) {
        gscreen* target = screen(name, {"BOUNDS 0,0,9,9"});
        auto* copy = new gindGraph(target);
        target->addObject(copy);
        return copy;
    }
};

TEST_F(GraphTest, KeywordResults) {
    spectrum(3);
    // A register that exists but is not analog, so its row below fails on the kind of register and
    // not on an unknown name.
    define("DIGITAL_REG", "D", {"LEVEL NONE"});
    const std::string reg = "REGISTER SPECTRUM, 0, 100";
    const std::string box = "BOUNDS 0, 0, 200, 100";
    struct row {
        std::vector<std::string> lines;
        int result;
    };
    // 1 is accepted, 3 a bad value and 4 a keyword given twice. 5 is for graphs whose lines are
    // each good but which validate refuses, because a part is lacking or one is given that the
    // type does not use.
    const row rows[] = {
        {{box, reg, "TYPE LINE", lineStyle}, 1},
        {{box, reg, "TYPE BARS", lineStyle, fillStyle}, 1},
        {{box, reg, "TYPE MARKERS", "IMAGE Dot"}, 1},
        {{box, reg, "TYPE FILLED LINE MARKERS", lineStyle, fillStyle, "IMAGE Dot"}, 1},
        {{box, reg, "TYPE MARKERS", "IMAGE Dot", lineStyle}, 5},  // a line it does not draw
        {{box, reg, "TYPE LINE", lineStyle, "IMAGE Dot"}, 5},
        {{box, reg, "TYPE FILLED LINE", lineStyle}, 5},           // no fill
        {{box, reg, lineStyle}, 5},                               // no type
        {{box, "TYPE LINE", lineStyle}, 5},                       // no register
        {{"TYPE CURVE"}, 3},
        {{"TYPE LINE", "TYPE LINE"}, 4},
        {{"REGISTER SPECTRUM, 0"}, 3},
        {{"REGISTER SPECTRUM 0, 100"}, 3},
        {{"REGISTER SPECTRUM, 0, 100, 5"}, 3},
        {{"REGISTER SPECTRUM, 0, 1e999"}, 3},
        {{"REGISTER D, 0, 100"}, 3},
        {{"IMAGE \"\""}, 3},
    };
    for (const row& r : rows) {
        int result = -1;
        graph(r.lines, &result);
        EXPECT_EQ(result, r.result) << r.lines.back();
    }
}

TEST_F(GraphTest, PointsAndMapping) {
    gregister* reg = spectrum(5);
    gindGraph* line = graph({"BOUNDS 0, 0, 200, 100", "REGISTER SPECTRUM, 0, 100", "TYPE LINE", lineStyle});
    gindGraph* bars = graph({"BOUNDS 0, 0, 200, 100", "REGISTER SPECTRUM, 0, 100", "TYPE BARS", lineStyle, fillStyle});
    ASSERT_TRUE(line && bars);
    // The scale is -1 and the offset 100.5, so 0, 100 and 50 give y 100, 0 and 50. 250 would give
    // -150 and -3 would give 103, which the limits turn into 0 and 100.
    analogOf(reg).setValues({0, 100, 50, 250, -3}, {0, 0, 0, 0, 0}, 1);
    setAlarmField(*reg, &galarmState::invalid, 0);
    platform::OffscreenImage image(210, 110, graphPaper);
    drawInto(*line, image);
    drawInto(*bars, image);
    EXPECT_EQ(xs(*line), (std::vector<int32_t>{0, 50, 100, 150, 200}));
    EXPECT_EQ(xs(*bars), (std::vector<int32_t>{0, 40, 80, 120, 160, 200}));
    std::vector<int32_t> ys;
    for (const auto& p : line->points) ys.push_back(p.y);
    EXPECT_EQ(ys, (std::vector<int32_t>{100, 0, 50, 0, 100}));  // values past the range stay at the edges

    // Marks of the range: above it on the top edge, below it on the bottom.
    analogOf(reg).setValues({50, 50, 50, 50, 50}, {1, -1, 0, 0, 0}, 1);
    drawInto(*line, image);
    // Both elements hold 50, which alone would give y 50, so these results can only come from the
    // flags.
    EXPECT_EQ(line->points[0].y, 0);
    EXPECT_EQ(line->points[1].y, 100);

    // A program's range, and its reset.
    analogOf(reg).setIndicatorRange(0, 200);
    drawInto(*line, image);
    // Over 0 to 200 the scale is -0.5, so 50 gives floor(100.5 - 25) = 75.
    EXPECT_EQ(line->points[4].y, 75);
    analogOf(reg).setValues({100, 100, 100, 100, 100}, {0, 0, 0, 0, 0}, 1);
    drawInto(*line, image);
    // 100 is halfway up the program's range; after the reset it is the top of the station's range
    // again and gives 0.
    EXPECT_EQ(line->points[0].y, 50);
    analogOf(reg).revertIndicatorRange();
    drawInto(*line, image);
    EXPECT_EQ(line->points[0].y, 0);
}

TEST_F(GraphTest, OneElementSpansTheWidth) {
    gregister* reg = spectrum(1);
    gindGraph* g = graph({"BOUNDS 10, 10, 109, 59", "REGISTER SPECTRUM, 0, 100", "TYPE LINE", lineStyle});
    ASSERT_NE(g, nullptr);
    analogOf(reg).setValues({50}, {0}, 1);
    setAlarmField(*reg, &galarmState::invalid, 0);
    platform::OffscreenImage image(120, 70, graphPaper);
    drawInto(*g, image);
    // The scale is 49 / -100 = -0.49 and the offset 59.5, so 50 gives y 35. The lone element's
    // line is looked for at the left edge, in the middle and near the right edge.
    EXPECT_EQ(image.pixel(10, 35), graphRed);
    EXPECT_EQ(image.pixel(60, 35), graphRed);
    EXPECT_EQ(image.pixel(108, 35), graphRed);
    // Masked, it leaves the rectangle to the background.
    setAlarmField(*reg, &galarmState::maskedByUser, 1);
    // A new image, because a masked graph paints nothing and would leave the earlier line standing
    // in the old one.
    platform::OffscreenImage blank(120, 70, graphPaper);
    drawInto(*g, blank);
    EXPECT_EQ(blank.pixel(60, 35), graphPaper);
}

class GraphPictureTest : public GraphTest {
protected:
    void TearDown() override {
        // Unloads while the codec and the services are still there; both are members, destroyed
        // only after TearDown.
        unload();
        GraphTest::TearDown();
    }
    // Declared ahead of services, which points to it, so that it is destroyed after them.
    gimageCodec codec;
    gservicesScope<gstationServices> services{{.pictureCodec = &codec}};
};

// Three values, 25, 100 and 50, on 0 to 100 across (10, 10) to (109, 59): the points of the
// line types are (10, 47), (60, 10) and (109, 35); the bars' edges are 10, 43, 76 and 109.
TEST_F(GraphPictureTest, DrawsEveryType) {
    struct check {
        int x, y;
        enum class is { line, fill, picture, paper } colour;
    };
    using is = check::is;
    struct row {
        const char* type;
        std::vector<check> checks;
        bool anyLine, anyFill, anyPicture;
    };
    // (60, 40) lies under the peak at (60, 10), so it is paper for the open types and fill for the
    // closed ones. (59, 9) is that peak moved by the picture's -1, -1 corner. For VLINE, x 35
    // falls between the sticks at 10 and 60; for BARS, (25, 30) is above the first bar, whose top
    // is at 47.
    const row rows[] = {
        {"LINE", {{60, 10, is::line}, {10, 47, is::line}, {60, 40, is::paper}}, true, false, false},
        {"FILLED LINE", {{60, 10, is::line}, {60, 40, is::fill}, {105, 20, is::paper}}, true, true, false},
        {"LINE MARKERS", {{59, 9, is::picture}, {60, 40, is::paper}}, true, false, true},
        {"FILLED LINE MARKERS", {{59, 9, is::picture}, {60, 40, is::fill}}, true, true, true},
        {"VLINE", {{60, 30, is::line}, {10, 55, is::line}, {109, 50, is::line}, {35, 40, is::paper}}, true, false, false},
        {"BARS", {{25, 53, is::fill}, {60, 30, is::fill}, {90, 45, is::fill}, {25, 30, is::paper}}, true, true, false},
        {"MARKERS", {{59, 9, is::picture}, {35, 30, is::paper}}, false, false, true},
        {"HLINE", {{25, 47, is::line}, {60, 10, is::line}, {90, 35, is::line}, {60, 40, is::paper}}, true, false, false},
    };
    for (const row& r : rows) {
        // Each row loads a station with the same names, so the one before it is unloaded first.
        if (&r != rows) unload();  // the fixture unloads the last
        std::string styles;
        // validate wants exactly the styles a type draws with, so each row adds only its own.
        if (std::string(r.type) != "MARKERS") styles += std::string(lineStyle) + "\n";
        if (r.anyFill) styles += std::string(fillStyle) + "\n";
        if (r.anyPicture) styles += "IMAGE Dot\n";
        const std::string station = std::string("ANALOG_REG S\nLEVEL NONE\nELEMENTS 3\nEND\n") +
                                    "IMAGE Dot\nBOUNDS -1, -1, 3, 1\nSIZE 6\nBITMAP CgP/\nBITMAP AAoC\nEND\n" +
                                    "SCREEN Main\nBOUNDS 0, 0, 119, 69\nGRAPH\nBOUNDS 10, 10, 109, 59\n" +
                                    "REGISTER S, 0, 100\nTYPE " + r.type + "\n" + styles + "END\nEND\n";
        int32_t line = -1;
        ASSERT_EQ(load(station, &line), gloadOk) << r.type << " line " << line;
        auto* screen = static_cast<gscreen*>(localScreenTable().find(gstr("Main")));
        auto* g = static_cast<gindGraph*>(screen->firstObject);
        analogOf(g->reg).setValues({25, 100, 50}, {0, 0, 0}, 1);
        setAlarmField(*g->reg, &galarmState::invalid, 0);
        setAlarmField(*g->reg, &galarmState::maskedByUser, 0);
        setAlarmField(*g->reg, &galarmState::autoMasked, 0);
        setAlarmField(*g->reg, &galarmState::internallyMasked, 0);
        platform::OffscreenImage image(120, 70, graphPaper);
        drawInto(*g, image);
        // Taken from the loaded picture's own colour table, so the expected colour follows
        // whatever the image was given.
        const DrawColor ten = g->picture.image().image().colors[10];
        for (const check& c : r.checks) {
            const DrawColor expected = c.colour == is::line    ? graphRed
                                       : c.colour == is::fill  ? graphGreen
                                       : c.colour == is::paper ? graphPaper
                                                               : ten;
            EXPECT_EQ(image.pixel(c.x, c.y), expected) << r.type << " at " << c.x << ", " << c.y;
        }
        // Counting over the whole image also proves absence: a row with anyFill false must not
        // have one green pixel.
        int lines = 0, fills = 0, pictures = 0;
        for (int x = 0; x < 120; ++x) {
            for (int y = 0; y < 70; ++y) {
                const DrawColor p = image.pixel(x, y);
                lines += p == graphRed;
                fills += p == graphGreen;
                pictures += p == ten;
            }
        }
        EXPECT_EQ(lines > 0, r.anyLine) << r.type;
        EXPECT_EQ(fills > 0, r.anyFill) << r.type;
        EXPECT_EQ(pictures > 0, r.anyPicture) << r.type;
    }
}

TEST_F(GraphTest, StreamRoundTripAndPeerVersions) {
    gregister* reg = spectrum(3);
    gindGraph* g = graph({"BOUNDS 0, 0, 200, 100", "REGISTER SPECTRUM, 0, 100", "TYPE BARS", lineStyle, fillStyle});
    ASSERT_NE(g, nullptr);
    // A peer of version 599 gets nothing at all, not even the type byte; 600 is enough.
    EXPECT_TRUE(sent(*g, 599).empty());
    const std::vector<uint8_t> bytes = sent(*g, 600);
    ASSERT_FALSE(bytes.empty());
    ASSERT_EQ(bytes[0], gscreenObjectType::graph);
    gindGraph* copy = fresh("Copy");
    gmemoryStream in;
    in.setPeerVersion(600);
    // The first byte is the object type, which receive does not read, so it is left out.
    in.setBytes(std::vector<uint8_t>(bytes.begin() + 1, bytes.end()));
    copy->receive(in);
    EXPECT_EQ(copy->reg, reg);
    EXPECT_EQ(copy->graphType, gindGraph::bars);
    EXPECT_EQ(copy->area, grect(0, 0, 200, 100));
    EXPECT_EQ(copy->bounds, g->bounds);
    // Sending the copy again covers the mapping and the styles too, without comparing them field
    // by field.
    EXPECT_EQ(sent(*copy, 600), bytes);
    reg->assumeKeptLocal(true);
    EXPECT_TRUE(sent(*g, 600).empty());
    reg->assumeKeptLocal(false);

    // The type byte follows the base state, the name and the rectangle.
    gmemoryStream head;
    head.setPeerVersion(600);
    g->transmitState(head);
    reg->name.writeTo(head);
    head.flush();
    std::vector<uint8_t> bad(bytes.begin() + 1, bytes.end());
    const size_t typeAt = head.bytes().size() + 16;
    // Confirms the offset before it is used: should the data ahead of the type change length, the
    // test stops here and does not spoil some other byte.
    ASSERT_EQ(bad[typeAt], gindGraph::bars);
    // 0 is notGiven, 9 is one past horizontalLines, and 0xFF is read as -1, so both ends of the
    // valid codes are tried.
    for (uint8_t wrong : {0, 9, 0xFF}) {
        bad[typeAt] = wrong;
        gindGraph* target = fresh(("Bad" + std::to_string(wrong)).c_str());
        gmemoryStream badIn;
        badIn.setPeerVersion(600);
        badIn.setBytes(bad);
        EXPECT_THROW(target->receive(badIn), fsocketError) << int(wrong);
    }
}

}  // namespace
