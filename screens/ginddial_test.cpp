/*
 * Checks a dial, a bar that fills a rectangle in proportion to the value of an analog register,
 * from its station-file keywords to its pixels and its stream bytes. The fixture defines the
 * register TANK, builds dials from keyword lines inside a screen, and has helpers that send a dial
 * to a byte vector or expect a refusal on receipt. The tests change values, range flags and alarm
 * states on the register and then ask the same dial again, since its level and look follow the
 * register. TANK is defined before the dials, because their REGISTER line names it.
 */
#include "screens/ginddial.h"

#include <gtest/gtest.h>

#include "foundation/fsocketerror.h"
#include "foundation/gmemorystream.h"
#include "platform/qt/offscreenimage.h"
#include "registers/ganalogsupplement.h"
#include "screens/gdc.h"
#include "screens/ginddrawn.h"
#include "screens/screentestsupport.h"

namespace {

using platform::DrawColor;
using screentest::ScreenTest;

constexpr DrawColor dialPaper{255, 255, 255};
constexpr DrawColor dialRed{255, 0, 0};
constexpr DrawColor blue{0, 0, 255};
constexpr DrawColor dialGreen{0, 255, 0};

class DialTest : public ScreenTest {
protected:
    // The invalid flag is cleared here, and again in the tests after they set values, so that
    // validity does not decide which look the dial takes.
    gregister* tank(std::vector<std::string> lines = {"LEVEL NONE"}) {
        gregister* reg = define("ANALOG_REG", "TANK", std::move(lines));
        setAlarmField(*reg, &galarmState::invalid, 0);
        return reg;
    }
    // The cast is unchecked: it holds for a register defined as ANALOG_REG, such as TANK, and must
    // not be used on the digital register D.
    static ganalogSupplement& analogOf(gregister* reg) { return *static_cast<ganalogSupplement*>(reg->getSupplement()); }
    gindDial* dial(std::vector<std::string> lines, int* result = nullptr) {
        return static_cast<gindDial*>(objectIn("0,0,199,199", "DIAL", std::move(lines), result));
    }
    // A dial whose bar is red, its top blue and its marker a green line.
    gindDial* coloured(const char* bounds, const char* range, const char* horizontal = "HORIZONTAL NO") {
        // The range text becomes the low and high ends of the REGISTER line, so "100, 0" makes a
        // reversed dial. Bar and top need both a line and a fill; the marker is given a line
        // alone.
        return dial({std::string("BOUNDS ") + bounds, std::string("REGISTER TANK, VALUE, ") + range, horizontal,
                     "OFF_STATE", "LINE_STYLE SOLID, 1, FF-00-00", "FILL_STYLE COLOR, FF-00-00", "END",
                     "TOP_OFF_STATE", "LINE_STYLE SOLID, 1, 00-00-FF", "FILL_STYLE COLOR, 00-00-FF", "END",
                     "MARKER_OFF_STATE", "LINE_STYLE SOLID, 1, 00-FF-00", "END"});
    }
    // Gives the rectangles for the register's present value without drawing, by feeding
    // levelFraction() into geometryAt().
    static gindDial::geometry geometryOf(gindDial& d) { return d.geometryAt(d.levelFraction()); }

    // Fails if receive() returns normally, and also if it throws an fsocketError with another
    // code. The bytes must start after the type byte, as receive() does not read that one.
    static void expectProtocolError(gindDial& copy, const std::vector<uint8_t>& bytes) {
        gmemoryStream in;
        in.setPeerVersion(600);
        in.setBytes(bytes);
        try {
            copy.receive(in);
            ADD_FAILURE() << "accepted";
        } catch (const fsocketError& e) {
            EXPECT_EQ(e.code(), fsocketError::protocolError);
        }
    }
    // The version is set before transmit(), which decides by it whether to write at all; flush()
    // comes before bytes() so that the whole output is seen. An empty vector means the dial was
    // withheld.
    std::vector<uint8_t> sent(gindDial& d, uint32_t version) {
        gmemoryStream out;
        out.setPeerVersion(version);
        d.transmit(out);
        out.flush();
        return out.bytes();
    }
    // Makes an empty dial to receive into, on a screen of its own; callers pass a different name
    // each time.
    gindDial* fresh(const char* name) {
        gscreen* target = screen(name, {"BOUNDS 0,0,9,9"});
        auto* copy = new gindDial(target);
        target->addObject(copy);
        return copy;
    }
};

TEST_F(DialTest, KeywordResults) {
    tank();
    define("DIGITAL_REG", "D", {"LEVEL NONE"});
    const std::string state[] = {"OFF_STATE", "LINE_STYLE SOLID, 1, FF-00-00", "FILL_STYLE COLOR, FF-00-00", "END"};
    struct row {
        std::vector<std::string> lines;
        int result;
    };
    // The results are 1 for accepted, 3 for a bad value, 4 for a keyword given twice and 5 for an
    // END that finds something missing. The first row gives its corners upside down (y 110 before
    // 10) and is still accepted. Among the bad values are a range without its high end, a number
    // too large for a double (1e999) and a digital register. A marker state takes either a line or
    // an image, so the second kind is refused whichever comes first.
    const row rows[] = {
        {{"BOUNDS 10, 110, 30, 10", "REGISTER TANK, VALUE, 0, 100", state[0], state[1], state[2], state[3]}, 1},
        {{"BOUNDS 10, 10, 30, 110", "REGISTER TANK, VALUE, 0, 100"}, 5},  // no state
        {{"REGISTER TANK, VALUE, 0, 100", state[0], state[1], state[2], state[3]}, 5},  // no rectangle
        {{"REGISTER TANK, VALUE, 0"}, 3},
        {{"REGISTER TANK, AVERAGE, 0, 100"}, 3},
        {{"REGISTER TANK, MAXIMUM, 0, 1e999"}, 3},
        {{"REGISTER TANK"}, 3},
        {{"REGISTER D, VALUE, 0, 100"}, 3},
        {{"REGISTER TANK, VALUE, 0, 100", "REGISTER TANK, VALUE, 0, 100"}, 4},
        {{"HORIZONTAL MAYBE"}, 3},
        {{"HORIZONTAL YES", "HORIZONTAL NO"}, 4},
        {{"MASKED_STATE x"}, 3},
        {{"OFF_STATE", "END", "OFF_STATE"}, 5},  // a style without its two looks
        {{"OFF_STATE", state[1], state[2], "END", "OFF_STATE"}, 4},
        {{"MARKER_ON_STATE", "LINE_STYLE SOLID, 1, FF-00-00", "IMAGE Dot"}, 3},
        {{"MARKER_ON_STATE", "IMAGE Dot", "LINE_STYLE SOLID, 1, FF-00-00"}, 3},
        {{"MARKER_ON_STATE", "IMAGE Dot", "IMAGE Dot"}, 4},
        {{"MARKER_ON_STATE", "IMAGE \"\""}, 3},
    };
    for (const row& r : rows) {
        // Starting at -1, which is no row's result, shows up a run that never stored one.
        int result = -1;
        dial(r.lines, &result);
        EXPECT_EQ(result, r.result) << r.lines.back();
    }
}

TEST_F(DialTest, LevelFollowsTheValueAndTheRange) {
    gregister* reg = tank();
    gindDial* upright = coloured("10, 10, 30, 110", "0, 100");
    gindDial* reversed = coloured("10, 10, 30, 110", "100, 0");
    gindDial* flat = coloured("10, 10, 30, 110", "40, 40");
    ASSERT_TRUE(upright && reversed && flat);
    analogOf(reg).setValues({25}, {0}, 1);
    setAlarmField(*reg, &galarmState::invalid, 0);
    // The rectangle is 100 high, so 25 of 0 to 100 fills 25 pixels from the bottom: 110 - 25 = 85.
    // The top takes the rest, and the two share the edge at 85.
    EXPECT_EQ(geometryOf(*upright).bar, grect(10, 85, 30, 110));
    EXPECT_EQ(geometryOf(*upright).top, grect(10, 10, 30, 85));
    // With the range reversed the bar hangs from the upper edge: 10 + 25 = 35.
    EXPECT_EQ(geometryOf(*reversed).bar, grect(10, 10, 30, 35));
    EXPECT_EQ(geometryOf(*reversed).top, grect(10, 35, 30, 110));
    EXPECT_EQ(flat->levelFraction(), 1.0);  // low equal to high: always full

    // The range flags win over the stored value.
    analogOf(reg).setValues({25}, {1}, 1);
    EXPECT_EQ(upright->levelFraction(), 1.0);
    analogOf(reg).setValues({25}, {-1}, 1);
    // Flag -1 empties the dial and flag 1 fills it, although the stored 25 would give 0.25 both
    // times.
    EXPECT_EQ(upright->levelFraction(), 0.0);

    // A program's range applies until it is reverted; the station file's range stays.
    analogOf(reg).setValues({100}, {0}, 1);
    analogOf(reg).setIndicatorRange(50, 150);
    // (100 - 50) / (150 - 50) = 0.5, while stationRange keeps its own span of 100.
    EXPECT_EQ(upright->levelFraction(), 0.5);
    EXPECT_EQ(upright->stationRange.span, 100.0);
    analogOf(reg).setIndicatorRange(150, 50);
    EXPECT_EQ(upright->currentRange().reversed, 1);
    analogOf(reg).revertIndicatorRange();
    // Back on the station file's 0 to 100, the value 100 fills the dial. Reverting also gives each
    // dial its own direction again, so the reversed one stays reversed.
    EXPECT_EQ(upright->levelFraction(), 1.0);
    EXPECT_EQ(upright->currentRange().reversed, 0);
    EXPECT_EQ(reversed->currentRange().reversed, 1);
}

TEST_F(DialTest, DrawsInFourOrientations) {
    gregister* reg = tank();
    struct row {
        const char* bounds;
        const char* range;
        const char* horizontal;
        int barX, barY, topX, topY, markerX, markerY;
    };
    // The points are chosen for the value 25. In the first row the bar covers y 85 to 110, so y
    // 100 lies in it, y 50 in the top, and the marker runs along y 85. In the last row the bar
    // grows from the right, from x 110 back to 85, so x 100 is bar, x 40 is top and x 85 is
    // marker.
    const row rows[] = {
        {"10, 10, 30, 110", "0, 100", "HORIZONTAL NO", 20, 100, 20, 50, 20, 85},
        {"10, 10, 30, 110", "100, 0", "HORIZONTAL NO", 20, 20, 20, 80, 20, 35},
        {"10, 10, 110, 30", "0, 100", "HORIZONTAL YES", 20, 20, 80, 20, 35, 20},
        {"10, 10, 110, 30", "100, 0", "HORIZONTAL YES", 100, 20, 40, 20, 85, 20},
    };
    for (const row& r : rows) {
        gindDial* d = coloured(r.bounds, r.range, r.horizontal);
        ASSERT_NE(d, nullptr) << r.bounds;
        analogOf(reg).setValues({25}, {0}, 1);
        setAlarmField(*reg, &galarmState::invalid, 0);
        platform::OffscreenImage image(130, 130, dialPaper);
        {
            // The inner block ends the drawing context before the image's pixels are read.
            gdc dc(image.device());
            d->draw(dc);
        }
        EXPECT_EQ(image.pixel(r.barX, r.barY), dialRed) << r.bounds << " " << r.range;
        EXPECT_EQ(image.pixel(r.topX, r.topY), blue) << r.bounds << " " << r.range;
        EXPECT_EQ(image.pixel(r.markerX, r.markerY), dialGreen) << r.bounds << " " << r.range;
        // This point lies outside all four rectangles, so the dial must leave the paper there as
        // it was.
        EXPECT_EQ(image.pixel(120, 120), dialPaper);
    }
    // Masked without a MASKED_STATE: nothing at all.
    gindDial* d = coloured("10, 10, 30, 110", "0, 100");
    ASSERT_NE(d, nullptr);
    setAlarmField(*reg, &galarmState::maskedByUser, 1);
    platform::OffscreenImage image(130, 130, dialPaper);
    {
        gdc dc(image.device());
        d->draw(dc);
    }
    // This point would be inside the red bar if the dial were drawn.
    EXPECT_EQ(image.pixel(20, 100), dialPaper);
}

// The bar's look follows the alarm: OFF, ON while the condition holds, BLINK in the blink
// phase while the alarm is unacknowledged.
TEST_F(DialTest, TheBarTakesTheLookOfTheAlarm) {
    // The value 50 stays below the maximum of 90, so the alarm does not arise from the value; the
    // test sets the state by hand with forced reports.
    gregister* reg = tank({"LEVEL ALARM", "MAXIMUM 90"});
    gindDial* d = dial({"BOUNDS 10, 10, 30, 110", "REGISTER TANK, VALUE, 0, 100",
                        "OFF_STATE", "LINE_STYLE SOLID, 1, 00-00-30", "FILL_STYLE COLOR, 00-00-30", "END",
                        "ON_STATE", "LINE_STYLE SOLID, 1, 00-00-40", "FILL_STYLE COLOR, 00-00-40", "END",
                        "BLINK_STATE", "LINE_STYLE SOLID, 1, 00-00-50", "FILL_STYLE COLOR, 00-00-50", "END"});
    ASSERT_NE(d, nullptr);
    analogOf(reg).setValues({50}, {0}, 1);
    setAlarmField(*reg, &galarmState::invalid, 0);
    // Draws onto fresh paper at each call, so no colour is left from an earlier look. At the value
    // 50 the bar covers y 60 to 110, which holds the sampled y 100.
    auto bar = [&] {
        platform::OffscreenImage image(130, 130, dialPaper);
        {
            gdc dc(image.device());
            d->draw(dc);
        }
        return image.pixel(20, 100);
    };
    const DrawColor off{0, 0, 0x30}, on{0, 0, 0x40}, blink{0, 0, 0x50};
    reg->setAlarmState(0, gregister::report::forced);
    EXPECT_EQ(bar(), off);
    reg->setAlarmState(1, gregister::report::forced);  // active, unacknowledged
    setPhase(1);
    EXPECT_EQ(bar(), blink);
    setPhase(0);
    EXPECT_EQ(bar(), on);
    reg->acknowledge();
    setPhase(1);
    EXPECT_EQ(bar(), on);  // acknowledged: steady
    setPhase(0);
}

TEST_F(DialTest, StreamRoundTripAndPeerVersions) {
    gregister* reg = tank();
    gindDial* d = coloured("10, 10, 30, 110", "100, 0", "HORIZONTAL YES");
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(sent(*d, 599).empty());  // older peers know no dial
    const std::vector<uint8_t> bytes = sent(*d, 600);
    ASSERT_FALSE(bytes.empty());
    ASSERT_EQ(bytes[0], gscreenObjectType::dial);
    gindDial* copy = fresh("Copy");
    gmemoryStream in;
    in.setPeerVersion(600);
    // The type byte is dropped: the reader of the screen stream uses it to choose the class before
    // receive() runs.
    in.setBytes(std::vector<uint8_t>(bytes.begin() + 1, bytes.end()));
    copy->receive(in);
    EXPECT_EQ(copy->reg, reg);
    EXPECT_EQ(copy->dial, grect(10, 10, 30, 110));
    EXPECT_EQ(copy->horizontal, 1);
    EXPECT_EQ(copy->stationRange.reversed, 1);
    EXPECT_EQ(copy->stationRange.span, 100.0);
    EXPECT_EQ(copy->bounds, d->bounds);
    // Sending the copy again compares every transmitted field, including the styles that are not
    // checked one by one above.
    EXPECT_EQ(sent(*copy, 600), bytes);

    // A register that is LOCAL keeps the dial from every peer.
    reg->assumeKeptLocal(true);
    EXPECT_TRUE(sent(*d, 600).empty());
    reg->assumeKeptLocal(false);

    // The element choice sits after the type byte, the base state (bounds, user level),
    // the register's name and the rectangle; one outside the three breaks the protocol.
    gmemoryStream head;
    head.setPeerVersion(600);
    d->transmitState(head);
    reg->name.writeTo(head);
    head.flush();
    std::vector<uint8_t> bad(bytes.begin() + 1, bytes.end());
    // The 16 bytes are the rectangle's four 32-bit coordinates. The assertion on the next line
    // proves the offset, since the byte there must be the 1 that stands for VALUE.
    const size_t choiceAt = head.bytes().size() + 16;
    ASSERT_EQ(bad[choiceAt], 1);
    // 0 and 4 lie just outside the valid choices 1 to 3, and 0xFF is the byte of -1. Each goes to
    // a new screen, named Bad0, Bad4 and Bad255.
    for (uint8_t wrong : {0, 4, 0xFF}) {
        bad[choiceAt] = wrong;
        expectProtocolError(*fresh(("Bad" + std::to_string(wrong)).c_str()), bad);
    }
    // A register of another class is the protocol error too.
    define("DIGITAL_REG", "D", {"LEVEL NONE"});
    // The bytes stop right after the name D, which belongs to a register that exists but is
    // digital.
    gmemoryStream other;
    other.setPeerVersion(600);
    d->transmitState(other);
    gstr("D").writeTo(other);
    other.flush();
    expectProtocolError(*fresh("Other"), other.bytes());
}

}  // namespace
