// Driver objects that follow other objects of their device: LIMIT and SUMMARY.
#include "devices/family2/g2objectlinks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "devices/family2/family2_station_test.h"
#include "devices/family2/g2driverobject.h"
#include "devices/family2/g2objectvalue.h"
#include "devices/family2/gnumberfield.h"

namespace {

const std::string bistate = "SOURCE BISTATE\nDATA A, Text\nON_STRING ON\nOFF_STRING OFF\nEND\n";
const std::string number = "SOURCE ANALOG NUMBER\nDATA A, Text\nTYPE DECIMAL\nSYMBOLS NONE, -, NONE, .\nEND\n";
const std::string whole = "SOURCE DIGITAL NUMBER\nDATA A, Text\nTYPE DECIMAL\nSYMBOLS NONE, -, NONE, .\nEND\n";

const std::string driverHead =
    "G2DRIVER Proto\n"
    "CR_TEMPLATE Ask\nBUFFER_SIZE 64\nDELAY 1\n"
    "RESPONSE_ELEMENT STRING VALUE\nNAME Text\nPATTERN .+\nEND\n"
    "END\n"
    "COMMAND A\nCR_TEMPLATE Ask\nEND\n";  // 12 lines

const std::string stationText =
    driverHead + "OBJECT Temp, ANALOG\n" + number + "END\n" + "OBJECT Low, ANALOG\n" + number + "END\n" +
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
    "END\n"
    "PORT P1\n" +
    std::string(g2stationTestPortLines) + "G2DEVICE Dev\nDRIVER Proto\nEND\nEND\n";

class FollowingSources : public g2stationTest {
protected:
    void SetUp() override {
        g2stationTest::SetUp();
        loadStarted(stationText);
        dev = device("P1", "Dev");
        ASSERT_NE(dev, nullptr);
    }
    g2driverObjectValue& cell(const char* name) { return cellOf(*dev, name); }
    void analog(const char* name, double x, uint8_t mark = gformattedNumberField::markNone) {
        cell(name).setNumberArrays(nullptr, {x}, {mark}, true);
    }

    g2serialDevice* dev = nullptr;
};

TEST(LimitDecision, TypesAndBounds) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int32_t type;
        std::vector<double> values, minimum, maximum;  // an empty bound is absent
        int32_t expected;
    } cases[] = {
        {g2limitSource::inside, {15}, {10}, {20}, 1},
        {g2limitSource::inside, {10}, {10}, {20}, 1},  // on a bound
        {g2limitSource::inside, {25}, {10}, {20}, 0},
        {g2limitSource::strictlyInside, {10}, {10}, {20}, 0},
        {g2limitSource::strictlyInside, {15}, {10}, {20}, 1},
        {g2limitSource::outside, {20}, {10}, {20}, 1},
        {g2limitSource::outside, {15}, {10}, {20}, 0},
        {g2limitSource::strictlyOutside, {20}, {10}, {20}, 0},
        {g2limitSource::strictlyOutside, {5}, {10}, {20}, 1},
        {g2limitSource::inside, {5}, {}, {20}, 1},  // only a maximum
        {g2limitSource::inside, {5}, {10}, {}, 0},  // only a minimum
        {g2limitSource::inside, {nan}, {10}, {20}, 0},  // not a number counts as below
        {g2limitSource::strictlyOutside, {nan}, {10}, {20}, 1},
        // Any element decides; a bound's last value stands for the further elements.
        {g2limitSource::strictlyOutside, {5, 25, 28}, {0, 20}, {30}, 0},
        {g2limitSource::strictlyOutside, {5, 25, 10}, {0, 20}, {30}, 1},
        {g2limitSource::strictlyInside, {-1, 25, 10}, {0, 20}, {30}, 1},
    };
    for (const Case& c : cases) {
        g2limitSource limit;
        limit.limitType = c.type;
        EXPECT_EQ(limit.decide(c.values, c.minimum.empty() ? nullptr : &c.minimum,
                               c.maximum.empty() ? nullptr : &c.maximum),
                  c.expected)
            << "type " << c.type << " value " << c.values[0];
    }
}

TEST_F(FollowingSources, LimitFollowsTheComparedAndTheBoundObjects) {
    analog("Temp", 15);
    EXPECT_FALSE(cell("Warm").hasValue());  // the minimum's object has no value yet
    analog("Low", 10);
    ASSERT_TRUE(cell("Warm").hasValue());
    EXPECT_EQ(cell("Warm").state(), 1);
    analog("Temp", 35);
    EXPECT_EQ(cell("Warm").state(), 0);  // above MAX_VALUE 30
    analog("Temp", 0, gformattedNumberField::markLess);
    EXPECT_EQ(cell("Warm").state(), 0);  // below the range: below any minimum
    analog("Temp", 12);
    EXPECT_EQ(cell("Warm").state(), 1);
    analog("Low", 13);
    EXPECT_EQ(cell("Warm").state(), 0);
    cell("Low").loseValue(nullptr);
    EXPECT_FALSE(cell("Warm").hasValue());
    cell("Temp").loseValue(nullptr);
    analog("Low", 10);
    EXPECT_FALSE(cell("Warm").hasValue());
}

TEST_F(FollowingSources, DigitalLimitComparesWholeNumbers) {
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

TEST_F(FollowingSources, SummaryCountsTheMembersThatAreOn) {
    for (const char* p : {"P1", "P2", "P3", "P4"}) cell(p).setState(nullptr, 0, true);
    EXPECT_EQ(cell("AnyOn").state(), 0);
    EXPECT_EQ(cell("HowMany").integer(), 0u);
    cell("P2").setState(nullptr, 1, true);
    cell("P3").setState(nullptr, 1, true);
    cell("P4").setState(nullptr, 1, true);
    cell("P4").setSuspended(nullptr, true);  // masked: not counted, but still a member
    EXPECT_EQ(cell("AnyOn").state(), 1);
    EXPECT_EQ(cell("HowMany").integer(), 2u);
    std::vector<double> share;
    std::vector<uint8_t> marks;
    cell("Share").numbers(share, marks);
    EXPECT_EQ(share, std::vector<double>{0.5});

    // One member without a value: the others still count.
    cell("P1").loseValue(nullptr);
    EXPECT_EQ(cell("HowMany").integer(), 2u);
    for (const char* p : {"P1", "P2", "P3"}) cell(p).loseValue(nullptr);
    EXPECT_FALSE(cell("HowMany").hasValue());
}

// The summary is masked only while every member is masked.
TEST_F(FollowingSources, SummaryIsMaskedOnlyWhenEveryMemberIs) {
    cell("P1").setState(nullptr, 0, true);
    cell("P2").setState(nullptr, 1, true);
    cell("P1").setSuspended(nullptr, true);
    EXPECT_FALSE(cell("AnyOn").isAutoMasked());
    EXPECT_EQ(cell("AnyOn").state(), 1);
    cell("P2").setSuspended(nullptr, true);
    EXPECT_TRUE(cell("AnyOn").isAutoMasked());
    cell("P2").setSuspended(nullptr, false);
    EXPECT_FALSE(cell("AnyOn").isAutoMasked());
    EXPECT_EQ(cell("AnyOn").state(), 1);
    EXPECT_TRUE(cell("AnyOn").hasValue());
}

class FollowingSourceErrors : public g2stationTest {};

TEST_F(FollowingSourceErrors, LoadErrors) {
    const std::string head = driverHead + "OBJECT N, DIGITAL\n" + whole + "END\n" + "OBJECT B, BISTATE\n" + bistate +
                             "END\n";  // 26 lines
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
    });
}

}  // namespace
