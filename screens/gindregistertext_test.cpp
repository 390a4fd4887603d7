/*
 * These tests define registers, build indicators on them from definition lines, and check what the
 * indicators make of the registers' values. The fixture's helpers create each object, clear the
 * register's invalid flag and call formatValue directly, so most value checks need no drawing. The
 * layout and masking tests draw into an offscreen image and look for pixels of the style's exact
 * colour. The stream test sends one indicator at several peer versions and reads it back into a
 * new object. Prefix and suffix are compared or drawn after registerDataChanged has been called.
 */
#include "screens/gindregistertext.h"

#include <gtest/gtest.h>

#include <limits>

#include "foundation/fsocketerror.h"
#include "foundation/gmemorystream.h"
#include "platform/qt/offscreenimage.h"
#include "registers/ganalogsupplement.h"
#include "registers/gdigitalsupplement.h"
#include "registers/gstringsupplement.h"
#include "screens/gdc.h"
#include "screens/ginddrawn.h"
#include "screens/screentestsupport.h"

namespace {

using platform::DrawColor;
using screentest::ScreenTest;

// Ink is found by exact comparison with a style's blue or red, so the background has to be a
// colour that no style here uses.
constexpr DrawColor textPaper{255, 255, 255};

class TextIndicatorTest : public ScreenTest {
protected:
    // The cast is unchecked, so Indicator has to be the class that kind creates, or a base of it.
    // A refused definition can give null, which is why callers assert the pointer before they use
    // it.
    template <class Indicator>
    Indicator* indicator(const char* kind, std::vector<std::string> lines, int* result = nullptr) {
        return static_cast<Indicator*>(objectIn("0,0,199,99", kind, std::move(lines), result));
    }
    // formatValue appends to its arguments, so they start out empty here, and the returned text
    // holds the value without the indicator's prefix.
    static std::string lead(gindRegisterText& i, std::string* raised = nullptr, std::string* suffix = nullptr) {
        gstr l(""), r(""), s("");
        i.formatValue(l, r, s);
        if (raised) *raised = std::string(r.view());
        if (suffix) *suffix = std::string(s.view());
        return std::string(l.view());
    }
    // The invalid flag is cleared because invalid data would change or hide the text under test.
    // Lines passed by a caller replace the default, so they have to repeat LEVEL NONE if it is
    // wanted.
    gregister* digitalReg(const char* name, std::vector<std::string> lines = {"LEVEL NONE"}) {
        gregister* reg = define("DIGITAL_REG", name, std::move(lines));
        setAlarmField(*reg, &galarmState::invalid, 0);
        return reg;
    }
    gregister* analogReg(const char* name, std::vector<std::string> lines = {"LEVEL NONE"}) {
        gregister* reg = define("ANALOG_REG", name, std::move(lines));
        setAlarmField(*reg, &galarmState::invalid, 0);
        return reg;
    }
    // Valid only for a register made by analogReg, since nothing checks the supplement's class
    // before the cast; digitalOf has the same condition for digital registers.
    static ganalogSupplement& analogOf(gregister* reg) { return *static_cast<ganalogSupplement*>(reg->getSupplement()); }
    static gdigitalSupplement& digitalOf(gregister* reg) { return *static_cast<gdigitalSupplement*>(reg->getSupplement()); }

    const char* style = "ON_STYLE TIMES, NORMAL, 12, LEFT, 00-00-FF";
    const char* offStyle = "OFF_STYLE TIMES, NORMAL, 12, LEFT, 00-00-FF";
};

TEST_F(TextIndicatorTest, KeywordResults) {
    analogReg("A");
    digitalReg("D");
    struct row {
        const char* kind;
        std::vector<std::string> lines;
        int result;
    };
    // The results are 1 for an accepted definition, 3 for a bad value, 4 for something given twice
    // and 5 for a missing style. PREFIX and PREFIX2 fill one slot, so giving both counts as a
    // repeat. FACTOR 1e999 is refused because it lies beyond the range of a double, and an
    // exponent's SIZE of 2 is refused where the drawing test below uses -6.
    const row rows[] = {
        {"DIGITAL_IND", {"REGISTER D", offStyle}, 1},
        {"DIGITAL_IND", {"REGISTER D"}, 5},  // no style
        {"DIGITAL_IND", {"REGISTER A"}, 3},  // another class
        {"DIGITAL_IND", {"REGISTER D", "BASE 3"}, 3},
        {"DIGITAL_IND", {"REGISTER D", "WIDTH 0"}, 3},
        {"DIGITAL_IND", {"REGISTER D", "LEFT_MARGIN -1"}, 3},
        {"DIGITAL_IND", {"REGISTER D", "PREFIX a", "PREFIX2 b"}, 4},
        {"DIGITAL_IND", {"REGISTER D", offStyle, offStyle}, 4},
        {"STRING_IND", {"REGISTER D"}, 3},
        {"ANALOG_IND", {"REGISTER A, AVERAGE"}, 3},
        {"ANALOG_IND", {"REGISTER A, MAXIMUM", offStyle}, 1},
        {"ANALOG_IND", {"REGISTER A", "FACTOR 1e999"}, 3},
        {"ANALOG_IND", {"REGISTER A", "EXPONENT", offStyle}, 3},
        {"ANALOG_IND", {"REGISTER A", "EXPONENT E", "SIZE 2, 0"}, 3},
    };
    for (const row& r : rows) {
        // Starts at a value that no row expects, so a result that was not stored shows up as a
        // mismatch.
        int result = -1;
        indicator<gindRegisterText>(r.kind, r.lines, &result);
        EXPECT_EQ(result, r.result) << r.kind << " " << r.lines.back();
    }
}

TEST_F(TextIndicatorTest, DigitalValues) {
    gregister* reg = digitalReg("D", {"LEVEL NONE", "VALUE_NAME 1, Open", "VALUE_NAME 3, \"\""});
    auto* hex = indicator<gindDigital>("DIGITAL_IND", {"REGISTER D", "BASE 16", "WIDTH 4", "USE_VALUE_NAMES NO", offStyle});
    auto* named = indicator<gindDigital>("DIGITAL_IND", {"REGISTER D", offStyle});
    auto* padded = indicator<gindDigital>("DIGITAL_IND", {"REGISTER D", "PREFIX \"No. \"", "WIDTH 3", offStyle});
    ASSERT_TRUE(hex && named && padded);
    padded->registerDataChanged();
    struct row {
        uint32_t value;
        const char* hexText;
        const char* namedText;
    };
    // WIDTH is a minimum: 255 is FF and is padded to 00FF, while 74565 is 12345 in base 16 and
    // keeps all five digits. A name replaces the number only where names are in use, so 1 reads
    // Open in one indicator and 0001 in the other. The empty name of 3 also counts as a name and
    // gives an empty text, not the digit.
    const row rows[] = {{255, "00FF", "255"}, {74565, "12345", "74565"}, {1, "0001", "Open"}, {3, "0003", ""}};
    for (const row& r : rows) {
        digitalOf(reg).setValue(r.value, 0);
        EXPECT_EQ(lead(*hex), r.hexText);
        EXPECT_EQ(lead(*named), r.namedText);
    }
    digitalOf(reg).setValue(7, 0);
    // The lead text starts with the prefix, as it can when formatValue appends to it. "No. 7" is
    // already longer than WIDTH 3, so padding measured over the whole text would add no zeros;
    // measured from where the number starts, 7 becomes 007.
    gstr l;
    l.assignFrom(padded->prefix);
    gstr raised(""), suffix("");
    padded->formatValue(l, raised, suffix);
    EXPECT_EQ(l, gstr("No. 007"));  // only the number is padded
    setAlarmField(*reg, &galarmState::invalid, 1);
    // With invalid data formatValue gives a zero padded to WIDTH 4, not the 7 set above.
    EXPECT_EQ(lead(*hex), "0000");
}

TEST_F(TextIndicatorTest, PrefixesNameTheRegister) {
    gregister* reg = digitalReg("PUMP1");
    // PREFIX keeps a percent sign as it stands. PREFIX2 and SUFFIX2 are templates in which %
    // becomes the register's name and %% a single percent sign, so " (%%)" gives " (%)".
    auto* literal = indicator<gindDigital>("DIGITAL_IND", {"REGISTER PUMP1", "PREFIX Load %", offStyle});
    auto* named = indicator<gindDigital>("DIGITAL_IND", {"REGISTER PUMP1", "PREFIX2 % load", "SUFFIX2 \" (%%)\"", offStyle});
    ASSERT_TRUE(literal && named);
    literal->registerDataChanged();
    named->registerDataChanged();
    EXPECT_EQ(literal->prefix, gstr("Load %"));
    EXPECT_EQ(named->prefix, gstr("PUMP1 load"));
    EXPECT_EQ(named->suffix, gstr(" (%)"));
    // The test does not call registerDataChanged after the rename: setting the user name must by
    // itself rebuild the prefix, here from "PUMP1 load" to "Main pump load". The name is changed
    // with the register locked.
    reg->lock();
    reg->setUserName(gstr("Main pump"));
    reg->unlock();
    EXPECT_EQ(named->prefix, gstr("Main pump load"));
}

TEST_F(TextIndicatorTest, AnalogValues) {
    gregister* one = analogReg("One");
    gregister* three = analogReg("Three", {"LEVEL NONE", "ELEMENTS 3"});
    struct row {
        gregister* reg;
        std::vector<std::string> lines;
        std::vector<double> values;
        std::vector<int8_t> flags;
        const char* lead;
        const char* raised;
    };
    // The first row shows the order of scaling: 523 times 0.1 is 52.3, and the offset of -40 makes
    // it 12.3. PLUS_SIGN marks only values above zero, so 0 stays bare, but the exponent carries
    // its sign even without PLUS_SIGN: 12345 gives 1.23E and a raised +04. In the last row MAXIMUM
    // picks the first of two equal sevens, whose flag of 1 puts > before it; the last element has
    // flag 0 and shows a plain 7.
    const row rows[] = {
        {one, {"FACTOR 0.1", "OFFSET -40", "PRECISION 1"}, {523}, {0}, "12.3", ""},
        {one, {"PLUS_SIGN YES"}, {5}, {0}, "+5", ""},
        {one, {"PLUS_SIGN YES"}, {0}, {0}, "0", ""},
        {one, {"PLUS_SIGN YES"}, {-5}, {0}, "-5", ""},
        {one, {"PRECISION 2", "EXPONENT E", "WIDTH 2", "END"}, {12345}, {0}, "1.23E", "+04"},
        {one, {"EXPONENT E", "WIDTH 2", "PLUS_SIGN YES", "END"}, {0}, {0}, "0E", "+00"},
        {three, {}, {3, 7, 7}, {0, 1, 0}, "7", ""},           // the last element
        {three, {"REGISTER_CHOICE"}, {3, 7, 7}, {0, 1, 0}, ">7", ""},  // MAXIMUM: the first 7
    };
    for (const row& r : rows) {
        std::vector<std::string> lines = {std::string("REGISTER ") + r.reg->name.c_str(), offStyle};
        for (const std::string& l : r.lines) {
            // A marker of this table and not a keyword: it extends the first line, so "REGISTER
            // Three" becomes "REGISTER Three, MAXIMUM".
            if (l == "REGISTER_CHOICE") {
                lines[0] += ", MAXIMUM";
            } else {
                lines.push_back(l);
            }
        }
        auto* a = indicator<gindAnalog>("ANALOG_IND", lines);
        ASSERT_NE(a, nullptr) << r.lines.size();
        analogOf(r.reg).setValues(r.values, r.flags, 1);
        setAlarmField(*r.reg, &galarmState::invalid, 0);
        std::string raised;
        EXPECT_EQ(lead(*a, &raised), r.lead) << r.values[0];
        EXPECT_EQ(raised, r.raised) << r.values[0];
    }
}

TEST_F(TextIndicatorTest, OperatorDecimalsAndUnitsFollowSetTitle) {
    gregister* titled = analogReg("T", {"LEVEL NONE", "SET_TITLE YES", "SET_DECIMALS YES", "SET_UNITS YES"});
    auto* a = indicator<gindAnalog>("ANALOG_IND", {"REGISTER T", "PRECISION 1", offStyle});
    ASSERT_NE(a, nullptr);
    titled->lock();
    // The register's own decimals win over the indicator's PRECISION 1, so 2.5 comes out as 2.500
    // and not 2.5. The units go to the separate suffix text, so the lead text holds the number
    // alone.
    analogOf(titled).setDecimals(3);
    analogOf(titled).setUnits(gstr(" bar"));
    titled->unlock();
    analogOf(titled).setValues({2.5}, {0}, 1);
    setAlarmField(*titled, &galarmState::invalid, 0);
    // A register whose settings persist starts masked until its data are restored.
    setAlarmField(*titled, &galarmState::maskedByUser, 0);
    setAlarmField(*titled, &galarmState::autoMasked, 0);
    setAlarmField(*titled, &galarmState::internallyMasked, 0);
    std::string suffix;
    EXPECT_EQ(lead(*a, nullptr, &suffix), "2.500");
    EXPECT_EQ(suffix, " bar");
}

TEST_F(TextIndicatorTest, MaskedAndErrorTextsAndMargins) {
    gregister* reg = digitalReg("D", {"LEVEL NONE", "MASK YES"});
    auto* d = indicator<gindDigital>(
        "DIGITAL_IND", {"REGISTER D", "BOUNDS 0, 0, 199, 29", "LEFT_MARGIN 60", "RIGHT_MARGIN 60", "PREFIX P",
                        "SUFFIX S", "OFF_STYLE SANS SERIF, BOLD, 20, CENTER, 00-00-FF", "MASKED_STATE",
                        "TEXT masked", "STYLE SANS SERIF, BOLD, 20, LEFT, FF-00-00", "END"});
    ASSERT_NE(d, nullptr);
    // Both edges of a rectangle belong to it. A margin of 60 columns from 0 ends at 59, one of 60
    // columns up to 199 starts at 140, and the value gets the 80 columns between them.
    EXPECT_EQ(d->leftRect, grect(0, 0, 59, 29));
    EXPECT_EQ(d->textRect, grect(60, 0, 139, 29));
    EXPECT_EQ(d->rightRect, grect(140, 0, 199, 29));
    d->registerDataChanged();
    digitalOf(reg).setValue(5, 0);
    // Each call draws the indicator afresh and returns, in ascending order, the columns that hold
    // at least one pixel of the colour. The break keeps a column from being listed twice, so front
    // and back are the outermost ink.
    auto columnsOf = [&](DrawColor colour) {
        platform::OffscreenImage image(200, 30, textPaper);
        {
            // The inner block ends the gdc's life before the pixels are read, so the drawing is
            // finished by then.
            gdc dc(image.device());
            d->draw(dc);
        }
        std::vector<int> columns;
        for (int x = 0; x < 200; ++x) {
            for (int y = 0; y < 30; ++y) {
                if (image.pixel(x, y) == colour) {
                    columns.push_back(x);
                    break;
                }
            }
        }
        return columns;
    };
    // The prefix right-aligned in the left margin, the value centred, the suffix left-aligned
    // in the right margin.
    auto blue = columnsOf(DrawColor{0, 0, 255});
    ASSERT_FALSE(blue.empty());
    // A left-aligned prefix would start near column 0 and a right-aligned suffix would end near
    // 199, so these two limits tell the wanted alignment from its opposite.
    EXPECT_GT(blue.front(), 30);
    EXPECT_LT(blue.back(), 170);
    bool inMiddle = false, atRight = false;
    for (int x : blue) {
        inMiddle = inMiddle || (x > 90 && x < 110);
        atRight = atRight || (x >= 140 && x < 160);
    }
    EXPECT_TRUE(inMiddle);
    EXPECT_TRUE(atRight);

    // Margins that reach past the coordinate range end at its edge.
    constexpr int32_t lowest = std::numeric_limits<int32_t>::min();
    constexpr int32_t highest = std::numeric_limits<int32_t>::max();
    // Unlimited arithmetic would end the left margin at 100 + 2147483647 - 1 = 2147483746, which
    // no int32_t can hold, so it stops at the highest value. The text rectangle then starts to the
    // right of its own end and has no room for a value.
    auto* wideLeft = indicator<gindDigital>("DIGITAL_IND", {"REGISTER D", "BOUNDS 100, 0, 2147483600, 29",
                                                            "LEFT_MARGIN 2147483647", offStyle});
    ASSERT_NE(wideLeft, nullptr);
    EXPECT_EQ(wideLeft->leftRect, grect(100, 0, highest, 29));
    EXPECT_EQ(wideLeft->textRect, grect(highest, 0, 2147483600, 29));
    // The mirror case: -100 - 2147483647 + 1 = -2147483746 lies below the lowest int32_t, so the
    // right margin starts at that lowest value.
    auto* wideRight = indicator<gindDigital>("DIGITAL_IND", {"REGISTER D", "BOUNDS -2147483600, 0, -100, 29",
                                                             "RIGHT_MARGIN 2147483647", offStyle});
    ASSERT_NE(wideRight, nullptr);
    EXPECT_EQ(wideRight->rightRect, grect(lowest, 0, -100, 29));
    EXPECT_EQ(wideRight->textRect, grect(-2147483600, 0, lowest, 29));

    // Prefix, value and suffix share the blue style, so the absence of blue shows that a mask
    // takes away all three and leaves only the red MASKED text.
    setAlarmField(*reg, &galarmState::maskedByUser, 1);
    EXPECT_TRUE(columnsOf(DrawColor{0, 0, 255}).empty());
    EXPECT_FALSE(columnsOf(DrawColor{255, 0, 0}).empty());
    setAlarmField(*reg, &galarmState::maskedByUser, 0);
    setAlarmField(*reg, &galarmState::invalid, 1);  // no ERROR_STATE: nothing at all
    EXPECT_TRUE(columnsOf(DrawColor{0, 0, 255}).empty());
    EXPECT_TRUE(columnsOf(DrawColor{255, 0, 0}).empty());
}

TEST_F(TextIndicatorTest, TheExponentIsRaised) {
    analogReg("A");
    // The top of the ink in the rightmost columns: the exponent's last digit.
    auto exponentTop = [&](const char* size) {
        auto* a = indicator<gindAnalog>(
            "ANALOG_IND", {"REGISTER A", "BOUNDS 0, 10, 199, 59", "EXPONENT x10", size, "END",
                           "OFF_STYLE SANS SERIF, NORMAL, 30, LEFT, 00-00-FF"});
        // The lambda returns a value, and ASSERT_NE works only in functions that return void, so a
        // null is reported here and left by hand in the next line.
        EXPECT_NE(a, nullptr);
        if (!a) return -1;
        // 5000 is 5 times 10 to the power 3. The text is left-aligned and the exponent comes last,
        // so the rightmost ink belongs to the exponent's last digit.
        analogOf(a->reg).setValues({5000}, {0}, 1);
        setAlarmField(*a->reg, &galarmState::invalid, 0);
        platform::OffscreenImage image(200, 60, textPaper);
        {
            gdc dc(image.device());
            a->draw(dc);
        }
        int right = 0;
        for (int x = 0; x < 200; ++x) {
            for (int y = 0; y < 60; ++y) right = image.pixel(x, y) == (DrawColor{0, 0, 255}) ? std::max(right, x) : right;
        }
        // Starts one row below the image, so the first ink found replaces it. Only the six columns
        // up to the right edge are searched, to stay on that last digit.
        int top = 60;
        for (int x = right - 5; x <= right; ++x) {
            for (int y = 0; y < 60; ++y) top = image.pixel(x, y) == (DrawColor{0, 0, 255}) ? std::min(top, y) : top;
        }
        return top;
    };
    // Rows count downwards, so raising the text by 5 makes its top row smaller by 5. Both calls
    // use the same font size, which leaves the raise as the only difference.
    EXPECT_EQ(exponentTop("SIZE -6, 0") - exponentTop("SIZE -6, 5"), 5);
    // The top edge of 10 less a raise of 4 gives the 6 expected below.
    auto* raised = indicator<gindAnalog>("ANALOG_IND", {"REGISTER A", "BOUNDS 0, 10, 199, 59", "EXPONENT x10", "SIZE -6, 4",
                                                        "END", offStyle});
    ASSERT_NE(raised, nullptr);
    EXPECT_EQ(raised->bounds.y1, 6);  // the bounds grow by the raise
}

TEST_F(TextIndicatorTest, StreamStatesByPeerVersion) {
    digitalReg("D");
    auto* d = indicator<gindDigital>("DIGITAL_IND", {"REGISTER D", "BOUNDS 0, 0, 99, 19", "LEFT_MARGIN 10", "PREFIX2 %:",
                                                     "USE_VALUE_NAMES NO", "BASE 8", offStyle});
    ASSERT_NE(d, nullptr);
    d->registerDataChanged();
    // Writer and reader are set to the same version, because the version decides which fields the
    // stream holds. The base arrives at each of these versions, while the other checked fields
    // fall back when the peer is too old for them.
    for (uint32_t version : {600u, 599u, 511u, 510u}) {
        gmemoryStream out;
        out.setPeerVersion(version);
        d->transmit(out);
        out.flush();
        ASSERT_EQ(out.bytes()[0], gscreenObjectType::digital);
        gscreen* target = screen(("T" + std::to_string(version)).c_str(), {"BOUNDS 0,0,9,9"});
        auto* copy = new gindDigital(target);
        target->addObject(copy);
        gmemoryStream in;
        in.setPeerVersion(version);
        // The first byte is the object's type, checked above. receive expects it to have been read
        // already, so the copy gets the bytes that follow it.
        in.setBytes(std::vector<uint8_t>(out.bytes().begin() + 1, out.bytes().end()));
        copy->receive(in);
        EXPECT_EQ(copy->base, 8);
        // A peer without this field yields 1, names in use, although the sender has 0. In the same
        // way a missing margin reads as 0, and at version 510 the prefix arrives as finished text,
        // "D:", in place of the template "%:".
        EXPECT_EQ(copy->useValueNames, version >= gpeerSince::registerTextChoices ? 0 : 1) << version;
        EXPECT_EQ(copy->leftMargin, version >= gpeerSince::curvesAndMargins ? 10 : 0) << version;
        EXPECT_EQ(copy->prefixTemplate, gstr(version > 510 ? "%:" : "D:")) << version;
    }
    // A register of another class is the stream's protocol error.
    analogReg("A");
    gmemoryStream out;
    out.setPeerVersion(600);
    // The state is written piece by piece because transmit would name register D. The text state
    // comes first, then the register's name, here an analog register that a digital indicator
    // cannot bind. No type byte is written, so the bytes are passed on whole.
    d->transmitTextState(out);
    gstr("A").writeTo(out);
    out.writeInt32(8);
    out.writeInt32(0);
    out.writeByte(0);
    out.flush();
    auto* copy = new gindDigital(d->screen);
    d->screen->addObject(copy);
    gmemoryStream in;
    in.setPeerVersion(600);
    in.setBytes(out.bytes());
    try {
        copy->receive(in);
        ADD_FAILURE() << "accepted";
    } catch (const fsocketError& e) {
        EXPECT_EQ(e.code(), fsocketError::protocolError);
    }
}

}  // namespace

namespace {

// STRING_IND shows the register's text unless a mask of any kind or invalid data hides it,
// and offers MASK and SET_TITLE as its register allows them.
TEST_F(TextIndicatorTest, StringIndicatorsShowTheTextOnlyWhileNothingHidesIt) {
    gregister* reg = define("STRING_REG", "S", {"LEVEL NONE", "MASK YES", "SET_TITLE YES"});
    ASSERT_NE(reg, nullptr);
    auto* s = indicator<gindString>("STRING_IND", {"REGISTER S", offStyle});
    ASSERT_NE(s, nullptr);
    gstr text("pump on");
    static_cast<gstringSupplement*>(reg->getStringSupplement())->setValue(text, 0);
    struct row {
        const char* what;
        bool galarmState::*flag;
    };
    // Four separate flags, each enough by itself to hide the value.
    const row hiders[] = {{"user mask", &galarmState::maskedByUser},
                          {"automatic mask", &galarmState::autoMasked},
                          {"internal mask", &galarmState::internallyMasked},
                          {"invalid", &galarmState::invalid}};
    for (const row& r : hiders) {
        // All four flags are cleared first, so each one is tested alone and the text is also seen
        // to come back after the previous flag is gone.
        for (const row& clear : hiders) setAlarmField(*reg, clear.flag, false);
        EXPECT_EQ(lead(*s), "pump on") << r.what;
        setAlarmField(*reg, r.flag, true);
        EXPECT_EQ(lead(*s), "") << r.what;
    }
    uint32_t bits = 0;
    EXPECT_EQ(s->getContextRegister(bits), reg);
    // The bits follow from MASK YES and SET_TITLE YES in the register's definition.
    EXPECT_EQ(bits, gcontextCommand::mask | gcontextCommand::setTitle);
    // Hiding the register withdraws it from the operator: the indicator offers no context register
    // and is no longer active.
    reg->setHidden(true);
    EXPECT_EQ(s->getContextRegister(bits), nullptr);
    EXPECT_EQ(s->isActive(), 0);
}

}  // namespace
