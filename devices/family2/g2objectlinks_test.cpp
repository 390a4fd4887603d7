// Driver objects that follow other objects of their device: LIMIT and SUMMARY.
#include "devices/family2/g2objectlinks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "devices/family2/family2_station_test.h"
#include "devices/family2/family2_test_support.h"
#include "devices/family2/g2driverobject.h"
#include "devices/family2/g2objectvalue.h"
#include "devices/family2/gnumberfield.h"

namespace {

// These three fragments are SOURCE blocks closed by their own END, so the text that uses one still
// has to add the END of the object around it. Each is five lines long, and the load error tests
// below count on that: adding a line here shifts the line numbers they expect.
const std::string bistate = "SOURCE BISTATE\nDATA A, Text\nON_STRING ON\nOFF_STRING OFF\nEND\n";
const std::string numberSource = "SOURCE ANALOG NUMBER\nDATA A, Text\nTYPE DECIMAL\nSYMBOLS NONE, -, NONE, .\nEND\n";
const std::string whole = "SOURCE DIGITAL NUMBER\nDATA A, Text\nTYPE DECIMAL\nWIDTH 0\nEND\n";

// Leaves the G2DRIVER block open so that a test can append its objects and then close the driver
// itself. The blocks above read DATA A, Text, which is the element Text in the reply to command A,
// so both names have to stay as they are. The line count at the end is the base of the line
// numbers in the error tests.
const std::string driverHead =
    "G2DRIVER Proto\n"
    "CR_TEMPLATE Ask\nBUFFER_SIZE 64\nDELAY 1\n"
    "RESPONSE_ELEMENT STRING VALUE\nNAME Text\nPATTERN .+\nEND\n"
    "END\n"
    "COMMAND A\nCR_TEMPLATE Ask\nEND\n";  // 12 lines

// One driver holds the followed objects and their followers. Warm takes its minimum from the
// object Low and its maximum from the constant 30, while Odd has two constants. The four summaries
// differ in object type: AnyOn has two members, Names three, HowMany and Share four. Unlisted
// gives its lines in another order than Listed and its list without a space, so both spellings
// have to load. P1 is the name of an object and also of the port, two separate lookups.
const std::string linkStationText =
    driverHead + "OBJECT Temp, ANALOG\n" + numberSource + "END\n" + "OBJECT Low, ANALOG\n" + numberSource + "END\n" +
    "OBJECT Count, DIGITAL\n" + whole + "END\n" +
    "OBJECT Warm, BISTATE\nSOURCE LIMIT, ANALOG\nOBJECT Temp\nMIN_OBJECT\nOBJECT Low\nEND\nMAX_VALUE 30\n"
    "LIMIT_TYPE INSIDE\nEND\nEND\n"
    "OBJECT Odd, BISTATE\nSOURCE LIMIT, DIGITAL\nOBJECT Count\nMIN_VALUE 2\nMAX_VALUE 5\n"
    "LIMIT_TYPE STRICTLY OUTSIDE\nEND\nEND\n"
    "OBJECT P1, BISTATE\n" + bistate + "END\nOBJECT P2, BISTATE\n" + bistate + "END\n" +
    "OBJECT P3, BISTATE\n" + bistate + "END\nOBJECT P4, BISTATE\n" + bistate + "END\n" +
    "OBJECT AnyOn, BISTATE\nSOURCE SUMMARY\nOBJECT\nOBJECT P1\nEND\nOBJECT\nOBJECT P2\nEND\nEND\nEND\n"
    "OBJECT HowMany, DIGITAL\nSOURCE SUMMARY\nOBJECT\nOBJECT P1\nEND\nOBJECT\nOBJECT P2\nEND\n"
    "OBJECT\nOBJECT P3\nEND\nOBJECT\nOBJECT P4\nEND\nEND\nEND\n"
    "OBJECT Share, ANALOG\nSOURCE SUMMARY\nOBJECT\nOBJECT P1\nEND\nOBJECT\nOBJECT P2\nEND\n"
    "OBJECT\nOBJECT P3\nEND\nOBJECT\nOBJECT P4\nEND\nEND\nEND\n"
    "OBJECT Names, STRING\nSOURCE SUMMARY\nOBJECT\nOBJECT P1\nEND\nOBJECT\nOBJECT P2\nEND\n"
    "OBJECT\nOBJECT P3\nEND\nEND\nEND\n"
    "OBJECT Name, STRING\nSOURCE STRING\nDATA A, Text\nPATTERN .+\nEND\nEND\n"
    "OBJECT Listed, BISTATE\nSOURCE VALUE LIST\nOBJECT Count\nVALUES 1, 3\nEND\nEND\n"
    "OBJECT Unlisted, BISTATE\nSOURCE VALUE LIST\nINVERT YES\nVALUES 1,3\nOBJECT Count\nEND\nEND\n"
    "OBJECT Named, BISTATE\nSOURCE PATTERN\nOBJECT Name\nPATTERN ab+\nEND\nEND\n"
    "OBJECT Unnamed, BISTATE\nSOURCE PATTERN\nOBJECT Name\nPATTERN ab+\nINVERT YES\nEND\nEND\n"
    "END\n"
    "PORT P1\n" +
    std::string(g2stationTestPortLines) + "G2DEVICE Dev\nDRIVER Proto\nEND\nEND\n";

// Runs its tests on a started station built from the text above. The tests set values straight on
// the cells of followed objects and then read the followers, so what they check is how a change is
// passed on, not how a reply is polled.
class FollowingSources : public g2stationTest {
protected:
    void SetUp() override {
        g2stationTest::SetUp();
        loadStarted(linkStationText);
        dev = device("P1", "Dev");
        // A fatal failure in SetUp keeps the test body from running, so the helpers below can
        // dereference dev without a check of their own.
        ASSERT_NE(dev, nullptr);
    }
    g2driverObjectValue& cell(const char* name) { return cellOf(*dev, name); }
    // Sets a single element. The vector of marks runs parallel to the vector of values, so both
    // have one entry; a mark other than markNone tells that the number itself is not an exact
    // reading.
    void analog(const char* name, double x, uint8_t mark = gformattedNumberField::markNone) {
        cell(name).setNumberArrays(nullptr, {x}, {mark}, true);
    }

    g2serialDevice* dev = nullptr;
};

// Calls decide() directly, without a station. For a single value, inside is the opposite of
// strictlyOutside, and outside the opposite of strictlyInside: a value on a bound gives 1 for both
// plain types and 0 for both strict ones. With several elements this no longer holds, since one
// element that meets the condition is enough.
TEST(LimitDecision, TypesAndBounds) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int32_t type;
        // Bounds are matched to values by position. In the case of values 5, 25, 10 with minimums
        // 0, 20 and maximum 30, the third value has no minimum of its own and is held against 20,
        // so 10 lies outside and the result is 1. With 28 in its place all three lie within their
        // bounds and the result is 0.
        std::vector<double> values, minimum, maximum;  // an empty bound is absent
        int32_t expected;
    } cases[] = {
        {glimitSupplement::inside, {15}, {10}, {20}, 1},
        {glimitSupplement::inside, {10}, {10}, {20}, 1},  // on a bound
        {glimitSupplement::inside, {25}, {10}, {20}, 0},
        {glimitSupplement::strictlyInside, {10}, {10}, {20}, 0},
        {glimitSupplement::strictlyInside, {15}, {10}, {20}, 1},
        {glimitSupplement::outside, {20}, {10}, {20}, 1},
        {glimitSupplement::outside, {15}, {10}, {20}, 0},
        {glimitSupplement::strictlyOutside, {20}, {10}, {20}, 0},
        {glimitSupplement::strictlyOutside, {5}, {10}, {20}, 1},
        {glimitSupplement::inside, {5}, {}, {20}, 1},  // only a maximum
        {glimitSupplement::inside, {5}, {10}, {}, 0},  // only a minimum
        {glimitSupplement::inside, {nan}, {10}, {20}, 0},  // not a number counts as below
        {glimitSupplement::strictlyOutside, {nan}, {10}, {20}, 1},
        // Any element decides; a bound's last value stands for the further elements.
        {glimitSupplement::strictlyOutside, {5, 25, 28}, {0, 20}, {30}, 0},
        {glimitSupplement::strictlyOutside, {5, 25, 10}, {0, 20}, {30}, 1},
        {glimitSupplement::strictlyInside, {-1, 25, 10}, {0, 20}, {30}, 1},
    };
    for (const Case& c : cases) {
        // A new supplement for each case, so that nothing set for one case carries over into the
        // next.
        glimitSupplement limit;
        limit.limitType = c.type;
        // decide() takes an absent bound as a null pointer, while the table writes it as an empty
        // vector; the conversion happens here, so an empty vector is not passed on.
        EXPECT_EQ(limit.decide(c.values, c.minimum.empty() ? nullptr : &c.minimum,
                               c.maximum.empty() ? nullptr : &c.maximum),
                  c.expected)
            << "type " << c.type << " value " << c.values[0];
    }
}

// Walks one LIMIT through changes of its compared object Temp and its bound object Low. The steps
// build on each other: each expected state depends on the values left by the lines before it.
TEST_F(FollowingSources, LimitFollowsTheComparedAndTheBoundObjects) {
    analog("Temp", 15);
    EXPECT_FALSE(cell("Warm").hasValue());  // the minimum's object has no value yet
    // Temp has been 15 since before Low had a value, so the bound's first value alone has to bring
    // about the decision: 15 lies between 10 and 30.
    analog("Low", 10);
    ASSERT_TRUE(cell("Warm").hasValue());
    EXPECT_EQ(cell("Warm").state(), 1);
    analog("Temp", 35);
    EXPECT_EQ(cell("Warm").state(), 0);  // above MAX_VALUE 30
    analog("Temp", 0, gformattedNumberField::markLess);
    EXPECT_EQ(cell("Warm").state(), 0);  // below the range: below any minimum
    analog("Temp", 12);
    EXPECT_EQ(cell("Warm").state(), 1);
    // Only the bound moves here. Temp stays at 12, which is below the new minimum 13, so the state
    // drops to 0 and returns when Low goes back to 10.
    analog("Low", 13);
    EXPECT_EQ(cell("Warm").state(), 0);
    analog("Low", 10);
    EXPECT_EQ(cell("Warm").state(), 1);
    // Masked, the compared value counts as 0; a new bound alone then decides nothing.
    cell("Temp").setSuspended(nullptr, true);
    // The 0 that stands in for the masked value lies below the minimum 10.
    EXPECT_EQ(cell("Warm").state(), 0);
    analog("Low", -5);
    EXPECT_EQ(cell("Warm").state(), 0);
    cell("Temp").setSuspended(nullptr, false);
    // The minimum is still -5 from the step above, so 12 is inside again.
    analog("Temp", 12);
    EXPECT_EQ(cell("Warm").state(), 1);
    // Losing the bound takes the limit's value away as well, although Temp still holds 12.
    cell("Low").loseValue(nullptr);
    EXPECT_FALSE(cell("Warm").hasValue());
    cell("Temp").loseValue(nullptr);
    // The reverse of the step above: the bound has a value again but the compared object has none,
    // and that too leaves the limit without one.
    analog("Low", 10);
    EXPECT_FALSE(cell("Warm").hasValue());
}

TEST_F(FollowingSources, DigitalLimitComparesWholeNumbers) {
    // Strictly outside 2 to 5 leaves both bounds out, so 2 and 5 give 0 while 1 and 6 give 1. The
    // last entry is the largest unsigned 32-bit number and has to count as outside too.
    const std::pair<uint32_t, int32_t> cases[] = {{1, 1}, {2, 0}, {4, 0}, {5, 0}, {6, 1}, {4294967295u, 1}};
    for (const auto& [n, expected] : cases) {
        cell("Count").setInteger(nullptr, n, true);
        EXPECT_EQ(cell("Odd").state(), expected) << n;
    }
    // A masked object counts as 0.
    cell("Count").setInteger(nullptr, 3, true);
    cell("Count").setSuspended(nullptr, true);
    EXPECT_EQ(cell("Odd").state(), 1);
}

// The same members feed four summaries whose object type picks the form of the result: a bistate
// tells whether a member is on, a digital object counts those that are, an analog one gives their
// share, and a string joins their texts.
TEST_F(FollowingSources, SummaryCountsTheMembersThatAreOn) {
    for (const char* p : {"P1", "P2", "P3", "P4"}) cell(p).setState(nullptr, 0, true);
    EXPECT_EQ(cell("AnyOn").state(), 0);
    EXPECT_EQ(cell("HowMany").integer(), 0u);
    // Having an empty text and having no value are different states, so the value is checked for
    // before the text is compared.
    ASSERT_TRUE(cell("Names").hasValue());
    EXPECT_EQ(cell("Names").text().view(), "");  // no member on: the empty text
    cell("P2").setState(nullptr, 1, true);
    cell("P3").setState(nullptr, 1, true);
    cell("P4").setState(nullptr, 1, true);
    cell("P4").setSuspended(nullptr, true);  // masked: not counted, but still a member
    EXPECT_EQ(cell("AnyOn").state(), 1);
    EXPECT_EQ(cell("HowMany").integer(), 2u);
    std::vector<double> share;
    std::vector<uint8_t> marks;
    cell("Share").numbers(share, marks);
    // P2 and P3 are on, and the masked P4 still counts in the divisor: 2 of 4 is 0.5, where
    // leaving P4 out would give two thirds.
    EXPECT_EQ(share, std::vector<double>{0.5});
    // A member without a text adds nothing but its separator.
    EXPECT_EQ(cell("Names").text().view(), "\r");

    // A member that loses its value takes the summary's at once; the next change of any
    // member counts the others again.
    cell("P1").setState(nullptr, 1, true);
    // P1, P2 and P3 are on; P4 is on as well but masked, so the count is 3 and not 4.
    EXPECT_EQ(cell("HowMany").integer(), 3u);
    cell("P1").loseValue(nullptr);
    EXPECT_FALSE(cell("HowMany").hasValue());
    // Unmasking P4 is the change that starts the new count. P1 has no value and is passed over,
    // which leaves P2, P3 and P4.
    cell("P4").setSuspended(nullptr, false);
    EXPECT_EQ(cell("HowMany").integer(), 3u);
    cell("P4").setSuspended(nullptr, true);
    EXPECT_EQ(cell("HowMany").integer(), 2u);
    // P4 keeps its value but is still masked, and P1 had already lost its own. The summary ends
    // without a value.
    for (const char* p : {"P1", "P2", "P3"}) cell(p).loseValue(nullptr);
    EXPECT_FALSE(cell("HowMany").hasValue());
}

// The summary is masked only while every member is masked.
TEST_F(FollowingSources, SummaryIsMaskedOnlyWhenEveryMemberIs) {
    cell("P1").setState(nullptr, 0, true);
    cell("P2").setState(nullptr, 1, true);
    // Masks the member that is off first, so the summary still has P2 to take its 1 from.
    cell("P1").setSuspended(nullptr, true);
    EXPECT_FALSE(cell("AnyOn").isAutoMasked());
    EXPECT_EQ(cell("AnyOn").state(), 1);
    cell("P2").setSuspended(nullptr, true);
    EXPECT_TRUE(cell("AnyOn").isAutoMasked());
    // No state is set again here. P2 kept its 1 while it was masked, and unmasking alone brings
    // the summary back to 1.
    cell("P2").setSuspended(nullptr, false);
    EXPECT_FALSE(cell("AnyOn").isAutoMasked());
    EXPECT_EQ(cell("AnyOn").state(), 1);
    EXPECT_TRUE(cell("AnyOn").hasValue());
}

// VALUE LIST and PATTERN: a referenced object without a usable value counts as 0 or as
// the empty text.
TEST_F(FollowingSources, ValueListAndPatternFollowTheirObject) {
    // The cases run in order on the same station, and each one starts from what the one before
    // left behind. Several expect the opposite of the state just reached, so a follower that
    // missed the change would show; reordering them can lose that.
    struct Case {
        const char* what;
        std::function<void()> act;
        const char* listed;  // the object's state, then its inverted twin's
        int32_t state;
    } cases[] = {
        {"3 listed", [&] { cell("Count").setInteger(nullptr, 3, true); }, "Listed", 1},
        {"2 not listed", [&] { cell("Count").setInteger(nullptr, 2, true); }, "Listed", 0},
        {"1 listed", [&] { cell("Count").setInteger(nullptr, 1, true); }, "Listed", 1},
        {"no value counts as 0", [&] { cell("Count").loseValue(nullptr); }, "Listed", 0},
        {"a masked 3 counts as 0",
         [&] {
             // Sets a listed number first, which turns Listed on, so that the masking on the next
             // line has a state to bring down to 0.
             cell("Count").setInteger(nullptr, 3, true);
             cell("Count").setSuspended(nullptr, true);
         },
         "Listed", 0},
        {"the whole text of a reply matches",
         [&] {
             // Fills Name by decoding a reply through the object's own source, where the later
             // cases set the text directly. The follower has to react to both ways of getting a
             // value.
             auto* name = static_cast<g2driverObject*>(driver("Proto")->objects.find(gstr("Name")));
             const jhashParameterValues none;
             static_cast<g2objectRefSource&>(*name->source).decode(cell("Name"), none, "abb", 3, nullptr);
             // A fatal failure inside the lambda leaves only the lambda; the loop below still runs
             // its own checks for this case.
             ASSERT_EQ(cell("Name").text().view(), "abb");
         },
         "Named", 1},
        {"a longer text does not", [&] { gstr t("abbc"); cell("Name").setString(nullptr, t, true); }, "Named", 0},
        {"nor one that starts later", [&] { gstr t("xab"); cell("Name").setString(nullptr, t, true); }, "Named", 0},
        {"back to a match", [&] { gstr t("ab"); cell("Name").setString(nullptr, t, true); }, "Named", 1},
        {"no text is the empty text", [&] { cell("Name").loseValue(nullptr); }, "Named", 0},
    };
    for (const Case& c : cases) {
        c.act();
        const std::string name = c.listed;
        const std::string twin = name == "Listed" ? "Unlisted" : "Unnamed";
        // Unlike a LIMIT, these followers have a value even when their object has none, so this
        // must hold for the cases that call loseValue() too.
        ASSERT_TRUE(cell(name.c_str()).hasValue()) << c.what;
        EXPECT_EQ(cell(name.c_str()).state(), c.state) << c.what;
        EXPECT_EQ(cell(twin.c_str()).state(), 1 - c.state) << c.what;
    }
}

// Objects with parameters: each cell of the object follows the cells of the same
// parameter values, a block's PARAMETER line fixes the followed cell for all of them,
// and an object without the parameter reaches every cell.
class FollowingCombinations : public g2stationTest {
protected:
    // Ref is the one object here without the parameter Ch. Warm compares the Temp cell of its own
    // channel with Ref, First compares the Temp cell of channel 1 whatever its own channel is, and
    // AnyOn sums up the On cell of its own channel together with the one of channel 9. Warm and
    // First have only a minimum, so no value is too high for them.
    void SetUp() override {
        g2stationTest::SetUp();
        const std::string channel = "PARAMETER Ch, DIGITAL\n";
        loadStarted(driverHead + "OBJECT Temp, ANALOG\n" + channel + numberSource + "END\n" + "OBJECT Ref, ANALOG\n" +
                    numberSource + "END\n" + "OBJECT On, BISTATE\n" + channel + bistate + "END\n" +
                    "OBJECT Warm, BISTATE\n" + channel +
                    "SOURCE LIMIT, ANALOG\nOBJECT Temp\nMIN_OBJECT\nOBJECT Ref\nEND\nLIMIT_TYPE INSIDE\nEND\nEND\n"
                    "OBJECT First, BISTATE\n" + channel +
                    "SOURCE LIMIT, ANALOG\nOBJECT Temp\nPARAMETER Ch, DIGITAL, 1\nMIN_VALUE 10\nLIMIT_TYPE INSIDE\n"
                    "END\nEND\n"
                    "OBJECT AnyOn, BISTATE\n" + channel +
                    "SOURCE SUMMARY\nOBJECT\nOBJECT On\nEND\nOBJECT\nOBJECT On\nPARAMETER Ch, DIGITAL, 9\nEND\n"
                    "END\nEND\n"
                    "END\nPORT P1\n" + g2stationTestPortLines + "G2DEVICE Dev\nDRIVER Proto\nEND\nEND\n");
        dev = device("P1", "Dev");
        ASSERT_NE(dev, nullptr);
    }
    // Creates the cell for this channel when it does not exist yet, so a mere call can add a cell.
    // The name must be that of an object in the loaded driver, since the result of the lookup is
    // dereferenced at once.
    g2driverObjectValue& at(const char* name, uint32_t ch) {
        return *dev->objectValues.find(gstr(name))->findOrCreate(g2digitalValues("Ch", ch));
    }
    void analog(g2driverObjectValue& cell, double x) { cell.setNumberArrays(nullptr, {x}, {0}, true); }

    g2serialDevice* dev = nullptr;
};

TEST_F(FollowingCombinations, EachCellFollowsItsOwnParameterValues) {
    analog(cellOf(*dev, "Ref"), 10);
    analog(at("Temp", 1), 15);
    // The test asks for this cell only after Temp and Ref have their values, and it has to show
    // the decision for them all the same: 15 is at least 10.
    EXPECT_EQ(at("Warm", 1).state(), 1);
    // Ref has a value, but the Temp cell of channel 2 has none yet, and the value of channel 1
    // must not be taken in its place.
    EXPECT_FALSE(at("Warm", 2).hasValue());
    analog(at("Temp", 2), 5);
    EXPECT_EQ(at("Warm", 2).state(), 0);
    EXPECT_EQ(at("Warm", 1).state(), 1);
    // The bound has no parameter: its change reaches every cell.
    analog(cellOf(*dev, "Ref"), 3);
    // Both 15 and 5 are at least 3, so channel 2 turns on without a change of its own Temp cell;
    // with the minimum 20 below, neither channel passes.
    EXPECT_EQ(at("Warm", 1).state(), 1);
    EXPECT_EQ(at("Warm", 2).state(), 1);
    analog(cellOf(*dev, "Ref"), 20);
    EXPECT_EQ(at("Warm", 1).state(), 0);
    EXPECT_EQ(at("Warm", 2).state(), 0);
}

TEST_F(FollowingCombinations, AFixedParameterIsFollowedByEveryCell) {
    // Makes both cells before the first change, so that a single change of Temp for channel 1 has
    // two existing followers to reach.
    at("First", 1);
    at("First", 2);
    analog(at("Temp", 1), 15);
    EXPECT_EQ(at("First", 1).state(), 1);
    EXPECT_EQ(at("First", 2).state(), 1);
    analog(at("Temp", 2), 5);  // not followed
    // 5 is below the minimum 10 and would give 0 if the cell of channel 2 followed its own
    // channel.
    EXPECT_EQ(at("First", 2).state(), 1);
    analog(at("Temp", 1), 5);
    EXPECT_EQ(at("First", 1).state(), 0);
    EXPECT_EQ(at("First", 2).state(), 0);
}

TEST_F(FollowingCombinations, SummaryMembersOfEachCell) {
    // The shared member starts off, so at first the two summaries can differ only by the On cell
    // of their own channel.
    at("On", 9).setState(nullptr, 0, true);
    at("On", 1).setState(nullptr, 1, true);
    at("On", 2).setState(nullptr, 0, true);
    EXPECT_EQ(at("AnyOn", 1).state(), 1);
    EXPECT_EQ(at("AnyOn", 2).state(), 0);
    at("On", 9).setState(nullptr, 1, true);  // the member every cell shares
    // The On cell of channel 2 is still off; the 1 comes from channel 9 alone.
    EXPECT_EQ(at("AnyOn", 2).state(), 1);
    EXPECT_EQ(at("AnyOn", 1).state(), 1);
}

// Adds nothing to the base fixture and starts no station, since its tests pass complete driver
// texts to expectLoads().
class FollowingSourceErrors : public g2stationTest {};

TEST_F(FollowingSourceErrors, LoadErrors) {
    const std::string head = driverHead + "OBJECT N, DIGITAL\n" + whole + "END\n" + "OBJECT B, BISTATE\n" + bistate +
                             "END\n";  // 26 lines
    // Closes the source, the object and the driver, in that order. A case that opens a further
    // block and is meant to get past it has to close that block before the tail.
    const std::string tail = "END\nEND\nEND\n";
    expectLoads({
        {head + "OBJECT L, BISTATE\nSOURCE LIMIT\n" + tail, gloadBadValue, 28, "LIMIT without its kind"},
        {head + "OBJECT L, BISTATE\nSOURCE LIMIT, STRING\n" + tail, gloadBadValue, 28, "a kind of no limit"},
        {head + "OBJECT L, DIGITAL\nSOURCE LIMIT, DIGITAL\n" + tail, gloadBadValue, 28, "a digital object"},
        {head + "OBJECT L, BISTATE\nSOURCE LIMIT, DIGITAL\nMIN_VALUE 5\nMAX_VALUE 3\n" + tail, gloadBadValue, 30,
         "a maximum below the minimum"},
        {head + "OBJECT L, BISTATE\nSOURCE LIMIT, DIGITAL\nMIN_VALUE 5\nMIN_OBJECT\n" + tail, gloadGivenTwice, 30,
         "two minimums"},
        {head + "OBJECT L, BISTATE\nSOURCE LIMIT, DIGITAL\nMAX_OBJECT N\n" + tail, gloadBadValue, 29,
         "a value after MAX_OBJECT"},
        {head + "OBJECT L, BISTATE\nSOURCE LIMIT, DIGITAL\nLIMIT_TYPE BETWEEN\n" + tail, gloadBadValue, 29,
         "an unknown limit type"},
        {head + "OBJECT L, BISTATE\nSOURCE LIMIT, DIGITAL\nOBJECT N\nMIN_VALUE 1\n" + tail, gloadInvalidObject, 31,
         "no LIMIT_TYPE"},
        {head + "OBJECT L, BISTATE\nSOURCE LIMIT, ANALOG\nOBJECT N\nMIN_VALUE 1\nLIMIT_TYPE INSIDE\n" + tail,
         gloadInvalidObject, 32, "an object of another type"},
        {head + "OBJECT S, DIGITAL\nSOURCE SUMMARY\nOBJECT\nOBJECT N\nEND\n" + tail, gloadInvalidObject, 32,
         "a member that is not a bistate"},
        {head + "OBJECT S, DIGITAL\nSOURCE SUMMARY\nOBJECT B\n" + tail, gloadBadValue, 29, "a value after OBJECT"},
        {head + "OBJECT S, DIGITAL\nSOURCE SUMMARY\n" + tail, gloadInvalidObject, 29, "no member"},
        {head + "OBJECT S, DIGITAL\nSOURCE SUMMARY\nPROGRAM\nEND\n" + tail, gloadInvalidObject, 30,
         "a program block that names no program"},
        {head + "OBJECT V, DIGITAL\nSOURCE VALUE LIST\n" + tail, gloadBadValue, 28, "VALUE LIST of a digital object"},
        {head + "OBJECT V, BISTATE\nSOURCE VALUE LIST\nOBJECT B\nVALUES 1\n" + tail, gloadInvalidObject, 31,
         "VALUE LIST of a bistate"},
        {head + "OBJECT V, BISTATE\nSOURCE VALUE LIST\nOBJECT N\n" + tail, gloadInvalidObject, 30, "no VALUES"},
        {head + "OBJECT V, BISTATE\nSOURCE VALUE LIST\nVALUES 1,\n" + tail, gloadBadValue, 29, "a VALUES gap"},
        {head + "OBJECT V, BISTATE\nSOURCE VALUE LIST\nVALUES 1\nVALUES 2\n" + tail, gloadGivenTwice, 30,
         "VALUES twice"},
        {head + "OBJECT V, BISTATE\nSOURCE VALUE LIST\nOBJECT N\nPARAMETER Ch, DIGITAL, 1\nPARAMETER Ch, DIGITAL, 2\n" +
             tail,
         gloadGivenTwice, 31, "a parameter twice"},
        {head + "OBJECT V, BISTATE\nSOURCE PATTERN\nOBJECT N\nPATTERN x\n" + tail, gloadInvalidObject, 31,
         "PATTERN of a digital object"},
        {head + "OBJECT V, BISTATE\nSOURCE PATTERN\nPATTERN x\nPATTERN y\n" + tail, gloadGivenTwice, 30,
         "PATTERN twice"},
        {head + "OBJECT V, BISTATE\nSOURCE PATTERN\nOBJECT V\nPATTERN x\n" + tail, gloadInvalidObject, 31,
         "the object itself"},
        {head + "OBJECT L, BISTATE\nSOURCE LIMIT, DIGITAL\nOBJECT N\nMIN_OBJECT\nOBJECT L\nEND\nLIMIT_TYPE INSIDE\n" + tail,
         gloadInvalidObject, 34, "a minimum taken from the limit's own object"},
        {head + "OBJECT L, BISTATE\nSOURCE LIMIT, DIGITAL\nOBJECT N\nMIN_VALUE 1\nMAX_OBJECT\nOBJECT L\nEND\n"
                "LIMIT_TYPE INSIDE\n" +
             tail,
         gloadInvalidObject, 35, "a maximum taken from the limit's own object"},
        // An object named before its definition takes the type its follower needs; a
        // definition of another type is refused at its header.
        {head + "OBJECT V, BISTATE\nSOURCE VALUE LIST\nOBJECT Later\nVALUES 1\nEND\nEND\nOBJECT Later, STRING\n" + tail,
         gloadBadValue, 33, "a later definition of another type"},
        {head + "OBJECT V, BISTATE\nSOURCE PATTERN\nOBJECT Later\nPATTERN x\nEND\nEND\nOBJECT Later, DIGITAL\n" + tail,
         gloadBadValue, 33, "a later definition of another type, for a PATTERN"},
        {head + "OBJECT V, BISTATE\nSOURCE VALUE LIST\nOBJECT Later\nVALUES 1\nEND\nEND\nOBJECT Later, DIGITAL\n" +
             whole + "END\nEND\n",
         gloadOk, 0, "a later definition of the type taken"},
    });
}

// Objects that follow each other round a cycle would pass a change round it for ever,
// blocked on their own locks on the way: the driver is refused at its END, where every
// object a source named before its definition is known.
TEST_F(FollowingSourceErrors, ACycleOfFollowersRefusesTheDriver) {
    const std::string head = driverHead + "OBJECT N, DIGITAL\n" + whole + "END\n" + "OBJECT B, BISTATE\n" + bistate +
                             "END\n";  // 26 lines
    // Builds a summary with one member. The first literal is made a std::string because two plain
    // character pointers cannot be added. The seven lines enter into the expected line numbers:
    // for two objects, 26 + 7 + 6 + 1 gives 40, the END of the driver.
    const auto summary = [](const char* name, const char* type, const char* member) {
        return std::string("OBJECT ") + name + ", " + type + "\nSOURCE SUMMARY\nOBJECT\nOBJECT " + member +
               "\nEND\nEND\nEND\n";  // 7 lines
    };
    // Closes the ring with X, the summary that counts Y. These two could not settle: Y on makes X
    // 1, which is not in the list 0, so Y goes off, X falls to 0 and Y comes on again.
    const std::string listOfX = "OBJECT Y, BISTATE\nSOURCE VALUE LIST\nOBJECT X\nVALUES 0\nEND\nEND\n";  // 6 lines
    // In each refused case the expected line is the last of the text. The cycles run through
    // differing kinds of reference, so a kind that the search for cycles passes over would let its
    // case load.
    expectLoads({
        {head + summary("X", "DIGITAL", "Y") + listOfX + "END\n", gloadInvalidObject, 40, "two objects"},
        {head + summary("A", "BISTATE", "B2") + summary("B2", "BISTATE", "C") + summary("C", "BISTATE", "A") + "END\n",
         gloadInvalidObject, 48, "three objects"},
        {head + "OBJECT L, BISTATE\nSOURCE LIMIT, DIGITAL\nOBJECT N\nMAX_OBJECT\nOBJECT D\nEND\nLIMIT_TYPE INSIDE\n"
                "END\nEND\n" +
             summary("D", "DIGITAL", "L") + "END\n",
         gloadInvalidObject, 43, "through a LIMIT's bound object"},
        {head + "OBJECT M, BISTATE\nSOURCE MULTIPLE\nSOURCE SUMMARY\nOBJECT\nOBJECT S\nEND\nEND\nEND\nEND\n" +
             summary("S", "BISTATE", "M") + "END\n",
         gloadInvalidObject, 43, "through a member of MULTIPLE"},
        {head + "PROGRAM Join\nCODE \"RESULT = 1\"\nEND\n" +
             "OBJECT T, STRING\nSOURCE SUMMARY\nOBJECT\nOBJECT P\nEND\nPROGRAM\nPROGRAM Join\nEND\nEND\nEND\n" +
             "OBJECT P, BISTATE\nSOURCE PATTERN\nOBJECT T\nPATTERN x\nEND\nEND\n" + "END\n",
         gloadInvalidObject, 46, "through a PATTERN and a SUMMARY with a PROGRAM"},
        // The same objects without the edge back load.
        {head + summary("X", "DIGITAL", "Y") + "OBJECT Y, BISTATE\nSOURCE VALUE LIST\nOBJECT N\nVALUES 0\nEND\nEND\n" +
             "END\n",
         gloadOk, 0, "no cycle"},
    });
}

// A chain of followers, each named before its definition, and an object that reaches
// the chain's end by two paths: no cycle, so the driver loads and a change runs through.
class FollowingChain : public g2stationTest {};

// Count at 3 turns Low on, Mid counts that one member as 1, and Top finds 1 in its list. Both
// follows Low directly and also Top at the end of the chain.
TEST_F(FollowingChain, LoadsAndPassesAChangeOn) {
    loadStarted(driverHead + "OBJECT Top, BISTATE\nSOURCE VALUE LIST\nOBJECT Mid\nVALUES 1\nEND\nEND\n" +
                "OBJECT Mid, DIGITAL\nSOURCE SUMMARY\nOBJECT\nOBJECT Low\nEND\nEND\nEND\n" +
                "OBJECT Low, BISTATE\nSOURCE VALUE LIST\nOBJECT Count\nVALUES 3\nEND\nEND\n" +
                "OBJECT Count, DIGITAL\n" + whole + "END\n" +
                "OBJECT Both, BISTATE\nSOURCE SUMMARY\nOBJECT\nOBJECT Low\nEND\nOBJECT\nOBJECT Top\nEND\nEND\nEND\n" +
                "END\nPORT P1\n" + g2stationTestPortLines + "G2DEVICE Dev\nDRIVER Proto\nEND\nEND\n");
    g2serialDevice* dev = device("P1", "Dev");
    ASSERT_NE(dev, nullptr);
    // Asks for the cells of the followers before the first change; the results are not needed
    // here.
    for (const char* name : {"Top", "Mid", "Low", "Both"}) cellOf(*dev, name);
    // On, off and on again, so that every follower has to change in both directions and not merely
    // keep its first state.
    for (const auto& [count, on] : {std::pair{3u, 1}, std::pair{2u, 0}, std::pair{3u, 1}}) {
        cellOf(*dev, "Count").setInteger(nullptr, count, true);
        EXPECT_EQ(cellOf(*dev, "Low").state(), on) << count;
        EXPECT_EQ(cellOf(*dev, "Mid").integer(), static_cast<uint32_t>(on)) << count;
        EXPECT_EQ(cellOf(*dev, "Top").state(), on) << count;
        // Both is on if either member is, so after Count goes to 2 it is 0 only if the change has
        // come through on the long path by Mid and Top as well as on the short one.
        EXPECT_EQ(cellOf(*dev, "Both").state(), on) << count;
    }
}

}  // namespace
