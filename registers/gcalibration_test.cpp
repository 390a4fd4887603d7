/*
 * Drives gcalibration in two ways: with station-file keyword lines, and with points and settings
 * set directly, saved to and loaded from the registry. The keyword tests pass their lines through
 * one helper that stops at the first nonzero result, so an accepted block shows as END's 1 and a
 * refusal as a higher code. The registry tests share a fixture that writes raw values past the
 * save code, which lets them plant stale or malformed data before a load. Expected numbers are
 * small enough to work out by hand.
 */
#include "registers/gcalibration.h"

#include <cmath>
#include <cstring>

#include "registers/registertestsupport.h"
#include "station/gkeywordids.h"

using namespace regtest;
using platform::RegistryRoot;
using platform::RegistryStore;
using platform::RegistryType;

namespace {

// A registry text as stored: its bytes and the terminating NUL.
std::string withNul(const char* text) { return std::string(text) + '\0'; }

// Feeds "KEYWORD value" lines and END to the calibration; the first refusal, or END's result.
int feed(gcalibration& c, std::vector<std::string> lines) {
    stationKeywordTable();
    lines.push_back("END");
    for (const std::string& line : lines) {
        size_t cut = line.find(' ');
        // A line without a space, such as END, is all keyword: substr takes the whole line when
        // find gives npos, and the value is empty.
        std::string word = line.substr(0, cut);
        std::string value = cut == std::string::npos ? "" : line.substr(cut + 1);
        const gkeyword* k = gfindStationKeyword(gstr(word.c_str()));
        // A word the table lacks gives 2 without reaching the calibration. Any nonzero result ends
        // the feed, so 1 is seen only when every line before END returned 0.
        int r = k ? c.dispatchKeyword(k->id, gstr(value.c_str())) : 2;
        if (r != 0) return r;
    }
    return 0;
}

TEST(GcalibrationTest, KeywordIdsAreTheTablesIds) {
    stationKeywordTable();
    EXPECT_EQ(gfindStationKeyword(gstr("POINT"))->id, keywordPoint);
    EXPECT_EQ(gfindStationKeyword(gstr("SMOOTHING"))->id, keywordSmoothing);
}

TEST(GcalibrationTest, Conversions) {
    struct Case {
        std::vector<std::string> lines;
        double raw, expected;
    };
    // Without smoothing the points are joined by lines and the end segments run on: from (10,100)
    // to (20,120) the slope is 2, so 25 gives 120 + 5 * 2 = 130. One point gives its y everywhere,
    // and no points give the raw value back, even with SMOOTHING. The fits follow 1 + 2x (4 gives
    // 9), 2x without a constant term (3 gives 6), and with YES e to the power x (2 gives e
    // squared).
    const Case cases[] = {
        {{"POINT 0,0", "POINT 10,100"}, 5, 50},
        {{"POINT 0,0", "POINT 10,100"}, -1, -10},
        {{"POINT 10,100", "POINT 0,0"}, 20, 200},
        {{"POINT 0,0", "POINT 10,100", "POINT 20,120"}, 15, 110},
        {{"POINT 0,0", "POINT 10,100", "POINT 20,120"}, 25, 130},
        {{"POINT 0,0", "POINT 10,100", "POINT 20,120"}, 10, 100},
        {{"POINT 3,7"}, -1000, 7},
        {{}, 4.25, 4.25},
        {{"SMOOTHING 0,2,NO"}, 4.25, 4.25},
        {{"SMOOTHING 0,1,NO", "POINT 0,1", "POINT 1,3", "POINT 2,5"}, 4, 9},
        {{"SMOOTHING 1,1,NO", "POINT 1,2", "POINT 2,4"}, 3, 6},
        {{"SMOOTHING 0,1,YES", "POINT 0,1", "POINT 1,2.718281828459045"}, 2, std::exp(2.0)},
        {{"SMOOTHING 0,3,NO", "POINT 1,1", "POINT 3,5"}, 2, 3},
    };
    for (const Case& c : cases) {
        gcalibration cal;
        // A refused block ends the test here, since converting with it would say nothing about the
        // expected value.
        ASSERT_EQ(feed(cal, c.lines), 1) << c.lines.size();
        EXPECT_NEAR(cal.convert(c.raw), c.expected, 1e-9) << c.raw;
    }
    gcalibration twoTerms;
    feed(twoTerms, {"SMOOTHING 0,3,NO", "POINT 1,1", "POINT 3,5"});
    EXPECT_EQ(twoTerms.coefficients.size(), 2u);
    gcalibration fitted;
    feed(fitted, {"SMOOTHING 0,1,NO", "POINT 0,1", "POINT 1,3", "POINT 2,5"});
    ASSERT_EQ(fitted.coefficients.size(), 2u);
    // Coefficients run from the lowest power up: 1 is the constant term and 2 the factor of x.
    EXPECT_NEAR(fitted.coefficients[0], 1, 1e-12);
    EXPECT_NEAR(fitted.coefficients[1], 2, 1e-12);
}

TEST(GcalibrationTest, StationFileRefusals) {
    struct Case {
        std::vector<std::string> lines;
        int result;
    };
    // 3 refuses a line for its value, including a second point at an x already taken; 4 refuses a
    // repeated SMOOTHING. 5 comes from END, once each line was accepted alone: the exponential
    // fit, for one, fails because a y of 0 has no logarithm.
    const Case cases[] = {
        {{"POINT 5,2", "POINT 5,1"}, 3},
        {{"POINT 5"}, 3},
        {{"POINT 5,1,2"}, 3},
        {{"POINT x,1"}, 3},
        {{"POINT inf,1"}, 3},
        {{"POINT nan,1"}, 3},
        {{"POINT 1,-nan"}, 3},
        {{"SMOOTHING 2,3,NO"}, 3},
        {{"SMOOTHING 0,11,NO"}, 3},
        {{"SMOOTHING 0,0,NO"}, 3},
        {{"SMOOTHING 0,2"}, 3},
        {{"SMOOTHING 0,2,MAYBE"}, 3},
        {{"SMOOTHING 0,2,NO", "SMOOTHING 0,2,NO"}, 4},
        {{"SMOOTHING 0,1,YES", "POINT 0,1", "POINT 1,0"}, 5},
        // A polynomial without a constant term cannot pass through a point at 0 alone,
        // nor be fitted to points whose equations coincide: the block is refused.
        {{"SMOOTHING 1,1,NO", "POINT 0,5"}, 5},
        {{"SMOOTHING 1,2,NO", "POINT 0,1", "POINT 1,2"}, 5},
        {{"SMOOTHING 0,1,NO", "POINT 0,1", "POINT 1,2"}, 1},
    };
    for (const Case& c : cases) {
        gcalibration cal;
        EXPECT_EQ(feed(cal, c.lines), c.result) << c.lines.back();
    }
}

TEST(GcalibrationTest, RefusedFitStillInterpolatesBetweenThePoints) {
    gcalibration cal;
    // Two terms starting at power 1 are x and x squared, the same fit that SMOOTHING 1,2,NO asks
    // for; at x = 0 both vanish, so y = 1 is out of reach.
    cal.coefficients.assign(2, 0.0);
    cal.lowestPower = 1;
    cal.addPoint(0, 1);
    cal.addPoint(1, 2);
    EXPECT_EQ(cal.prepare(), 0);
    EXPECT_TRUE(std::isfinite(cal.convert(0.5)));
    // The line from (0,1) to (1,2) gives 1 + 0.5 * 1 = 1.5, so convert must not use the
    // coefficients of the failed fit.
    EXPECT_DOUBLE_EQ(cal.convert(0.5), 1.5);
    // Copies keep the refusal and the number of terms.
    gcalibration copy(cal);
    EXPECT_DOUBLE_EQ(copy.convert(0.5), 1.5);
    EXPECT_EQ(copy.coefficients.size(), 2u);
}

TEST(GcalibrationTest, PointLinesAndCopies) {
    gregisterCalibrationPoint a(1, 10), b(3, 20);
    // Slope (20 - 10) / (3 - 1) = 5 and offset 10 - 5 * 1 = 5. A point with the same x would make
    // that divisor 0, hence the throw expected below.
    a.setLineTo(b);
    EXPECT_DOUBLE_EQ(a.slope, 5);
    EXPECT_DOUBLE_EQ(a.offset, 5);
    gregisterCalibrationPoint c(1, 30);
    try {
        a.setLineTo(c);
        FAIL() << "no throw";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "line vertical in gregisterCalibrationPoint::setLineTo()");
    }

    gcalibration station;
    feed(station, {"SMOOTHING 0,2,NO", "POINT 0,0", "POINT 10,100", "POINT 20,150"});
    gcalibration copy(station);
    EXPECT_EQ(copy.equalPoints(station), 1);
    EXPECT_EQ(copy.coefficients, station.coefficients);
    EXPECT_DOUBLE_EQ(copy.convert(7), station.convert(7));

    gcalibration other;
    // Only the settings come over: three terms for powers 0 to 2, and no points. Equality of
    // points then holds only once all three have been added.
    other.copySettings(station);
    EXPECT_EQ(other.coefficients.size(), 3u);
    EXPECT_FALSE(other.hasPoints());
    other.addPoint(0, 0);
    other.addPoint(10, 100);
    EXPECT_EQ(other.equalPoints(station), 0);
    other.addPoint(20, 150);
    EXPECT_EQ(other.equalPoints(station), 1);
    other.assign(gcalibration());
    EXPECT_FALSE(other.hasPoints());
    EXPECT_TRUE(other.coefficients.empty());
}

class CalibrationDataTest : public RegisterTest {
protected:
    std::string path(const char* reg) { return std::string(registerDataKey(reg).view()); }
    void putText(const char* reg, const char* value, const char* text) {
        // The size counts the terminating NUL, so text() returns it too and comparisons go through
        // withNul.
        RegistryStore::instance().setValue(RegistryRoot::localMachine, path(reg), value, RegistryType::string, text,
                                           std::strlen(text) + 1);
    }
    void putCount(const char* reg, uint32_t n) {
        RegistryStore::instance().setValue(RegistryRoot::localMachine, path(reg), "nCalPoints", RegistryType::dword,
                                           &n, 4);
    }
    // An absent value gives nullopt, which keeps it apart from a stored empty text.
    std::optional<std::string> text(const char* reg, const char* value) {
        auto v = RegistryStore::instance().getValue(RegistryRoot::localMachine, path(reg), value);
        if (!v) return std::nullopt;
        return std::string(v->data.begin(), v->data.end());
    }
};

TEST_F(CalibrationDataTest, SaveWritesEveryPointAndRemovesStaleOnes) {
    for (int i = 0; i < 5; ++i) putText("A", ("CalPoint" + std::to_string(i)).c_str(), "(9; 9)");
    putCount("A", 5);
    gcalibration cal;
    // The points go in out of order and must be stored by ascending x. Three points replace five
    // stored ones, so CalPoint3 and CalPoint4 have to disappear.
    cal.addPoint(20, 150);
    cal.addPoint(0, 0);
    cal.addPoint(10, 100);
    saveRegisterCalibration(cal, "A");
    EXPECT_EQ(text("A", "CalPoint0"), withNul("(0; 0)"));
    EXPECT_EQ(text("A", "CalPoint1"), withNul("(10; 100)"));
    EXPECT_EQ(text("A", "CalPoint2"), withNul("(20; 150)"));
    EXPECT_FALSE(text("A", "CalPoint3"));
    EXPECT_FALSE(text("A", "CalPoint4"));

    gcalibration back;
    ASSERT_EQ(loadRegisterCalibration(back, "A"), 1);
    EXPECT_EQ(back.equalPoints(cal), 1);

    deleteRegisterCalibration("A");
    EXPECT_FALSE(text("A", "nCalPoints"));
    EXPECT_FALSE(text("A", "CalPoint0"));
    EXPECT_FALSE(text("A", "CalPoint2"));
    gcalibration none;
    EXPECT_EQ(loadRegisterCalibration(none, "A"), 0);
    // Deleting for a register that never stored anything makes no key.
    deleteRegisterCalibration("Nobody");
    EXPECT_FALSE(RegistryStore::instance().keyExists(RegistryRoot::localMachine, path("Nobody")));
}

TEST_F(CalibrationDataTest, StoredPointsReadBackExactly) {
    // Six significant digits would turn these into other numbers.
    const double xs[] = {0.1 + 0.2, 1234567.891, -1e-7 / 3, 1e300, 123456789012.0};
    gcalibration cal;
    for (double x : xs) cal.addPoint(x, x * 3);
    saveRegisterCalibration(cal, "B");
    gcalibration back;
    ASSERT_EQ(loadRegisterCalibration(back, "B"), 1);
    EXPECT_EQ(back.equalPoints(cal), 1);
    // The index follows ascending x, not the order of adding: the negative number is CalPoint0,
    // 0.1 + 0.2 is CalPoint1 and 1e300 is CalPoint4.
    EXPECT_EQ(text("B", "CalPoint3"), withNul("(123456789012; 370370367036)"));
    EXPECT_EQ(text("B", "CalPoint1"), withNul("(0.30000000000000004; 0.9000000000000001)"));
}

TEST_F(CalibrationDataTest, MalformedPointsFailTheWholeLoad) {
    const char* bad[] = {"(1;2)", "(1; 2", "(1; 2) ", "1; 2)", "(; 2)", "(1; )", "(1,5; 2)",
                         // Points that are not finite numbers count as no calibration.
                         "(nan; 2)", "(1; -nan)", "(inf; 2)", "(1; 1e999)"};
    for (const char* t : bad) {
        putCount("C", 2);
        putText("C", "CalPoint0", "(0; 0)");
        // The first point stays valid, so a result of 0 shows that one bad text rejects the whole
        // set rather than being skipped.
        putText("C", "CalPoint1", t);
        gcalibration cal;
        EXPECT_EQ(loadRegisterCalibration(cal, "C"), 0) << t;
    }
    // The count of 2 and CalPoint0 remain from the loop's last pass; replacing the one bad text is
    // enough to make the load succeed.
    putText("C", "CalPoint1", "(1; 2)");
    gcalibration good;
    EXPECT_EQ(loadRegisterCalibration(good, "C"), 1);

    // Missing point, binary value, duplicate x, exponential with y at or below 0.
    putCount("C", 3);
    gcalibration missing;
    EXPECT_EQ(loadRegisterCalibration(missing, "C"), 0);
    putCount("C", 2);
    // The seven bytes are the same text with its NUL, so only the value's type can cause the
    // refusal.
    RegistryStore::instance().setValue(RegistryRoot::localMachine, path("C"), "CalPoint1", RegistryType::binary,
                                       "(1; 2)", 7);
    gcalibration binary;
    EXPECT_EQ(loadRegisterCalibration(binary, "C"), 0);
    putText("C", "CalPoint1", "(0; 2)");
    gcalibration twice;
    EXPECT_EQ(loadRegisterCalibration(twice, "C"), 0);
    putText("C", "CalPoint0", "(0; 1)");
    putText("C", "CalPoint1", "(1; 0)");
    gcalibration exponential;
    // The setting must be in place before the load, which checks the points against it; the linear
    // calibration below accepts the same two points.
    exponential.exponential = 1;
    EXPECT_EQ(loadRegisterCalibration(exponential, "C"), 0);
    gcalibration linear;
    EXPECT_EQ(loadRegisterCalibration(linear, "C"), 1);
}

TEST_F(CalibrationDataTest, ReadFromUserDataPreparesTheLoadedPoints) {
    gcalibration stored;
    stored.addPoint(0, 0);
    stored.addPoint(10, 50);
    saveRegisterCalibration(stored, "D");
    gcalibration cal;
    feed(cal, {"POINT 0,0", "POINT 10,100"});
    ASSERT_EQ(cal.readFromUserData("D"), 1);
    // The stored slope is 50 / 10 = 5, so 4 gives 20; the station file's points would have given
    // 40. No separate prepare call is needed.
    EXPECT_DOUBLE_EQ(cal.convert(4), 20);
    // A stored calibration the smoothing cannot be fitted to counts as none.
    gcalibration smoothed;
    // One term from power 1 is a multiple of x, which is 0 at x = 0 and so cannot reach the stored
    // y of 3.
    smoothed.lowestPower = 1;
    smoothed.coefficients.assign(1, 0.0);
    gcalibration single;
    single.addPoint(0, 3);
    saveRegisterCalibration(single, "E");
    EXPECT_EQ(smoothed.readFromUserData("E"), 0);
}

}  // namespace
