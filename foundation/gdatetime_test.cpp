#include "foundation/gdatetime.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "foundation/gmemorystream.h"
#include "foundation/testdatetime.h"
#include "platform/clock.h"
#include "platform/locale.h"

namespace {

// Placeholder texts are written with Q for "?", which keeps "??/" out of the literals.
std::string qtext(const char* text) {
    std::string s(text);
    for (char& c : s)
        if (c == 'Q') c = '?';
    return s;
}

uint64_t g_fixedTicks = 0;
uint64_t fixedClock() { return g_fixedTicks; }

double secondsOf(int year, int month, int day, int hour, int minute, int second) {
    return static_cast<double>(testUtcTicks(year, month, day, hour, minute, second) / 10000000ull);
}

// A fixed locale (month-day-year, "/" and ":", no leading zeros, decimal comma), a fixed
// US Eastern zone with summer time from the first Sunday in April to the last Sunday in
// October (as in 2006), and a fixed clock.
class gdateTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_locale.decimalSeparator = ",";
        m_locale.dateOrder = 0;
        m_locale.dateSeparator = "/";
        m_locale.timeSeparator = ":";
        m_locale.dayNames = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
        m_locale.shortMonthNames[11] = "Dec";
        useLocale();
        g_fixedTicks = testUtcTicks(2006, 6, 5, 9, 5, 7, 250);
        platform::setUtcClock(fixedClock);
    }
    void useLocale() {
        platform::setLocaleFormats(&m_locale);
        initDateTimeFormats();
    }

    testDateTimeScope m_scope{"EST5EDT,M4.1.0,M10.5.0"};
    platform::LocaleFormats m_locale;
};

TEST_F(gdateTimeTest, TextsInBothForms) {
    const gdateTime t(6, 5, 2006, 9, 5, 7);
    EXPECT_EQ(t.toText(0), std::string_view(" 6/ 5/2006  9:05:07"));
    EXPECT_EQ(t.toText(1), std::string_view("2006/06/05 09:05:07"));
    EXPECT_EQ(gdateTime::unset.toText(0), std::string_view(" ?/ ?/????  ?:??:??"));
    EXPECT_EQ(gdateTime::unset.toText(1), (qtext("QQQQ/QQ/QQ QQ:QQ:QQ")));
    EXPECT_EQ(gdateTime::textWidth(0), 19);
    EXPECT_EQ(gdateTime::textWidth(1), 19);
    EXPECT_EQ(gdateTime::widestText(0), std::string_view("99/99/9999 99:99:99"));
    EXPECT_EQ(gdateTime::widestText(1), std::string_view("9999/99/99 99:99:99"));

    // Other locales: day first with leading zeros, year first with long separators, and a
    // separator that printf would otherwise take for a conversion.
    m_locale.dateOrder = 1;
    m_locale.dateSeparator = ".";
    m_locale.dayLeadingZero = m_locale.monthLeadingZero = m_locale.hourLeadingZero = 1;
    useLocale();
    EXPECT_EQ(t.toText(0), std::string_view("05.06.2006 09:05:07"));
    EXPECT_EQ(gdateTime().toText(0), std::string_view("??.??.???? ??:??:??"));
    EXPECT_EQ(t.toText(1), std::string_view("2006/06/05 09:05:07"));

    m_locale.dateOrder = 2;
    m_locale.dateSeparator = ". ";
    m_locale.timeSeparator = "%";
    m_locale.dayLeadingZero = 0;
    useLocale();
    EXPECT_EQ(t.toText(0), std::string_view("2006. 06.  5 09%05%07"));
    EXPECT_EQ(gdateTime().toText(0), std::string_view("????. ??.  ? ??%??%??"));
    EXPECT_EQ(gdateTime::textWidth(0), 21);
    EXPECT_EQ(t.toText(0).length(), gdateTime::textWidth(0));
    EXPECT_EQ(gdateTime::widestText(0).length(), gdateTime::textWidth(0));

    // Widths count characters, not bytes.
    m_locale.dateSeparator = "\xE5\xB9\xB4";
    m_locale.timeSeparator = ":";
    useLocale();
    EXPECT_EQ(gdateTime::textWidth(0), 19);
}

TEST_F(gdateTimeTest, TextRangesDifferFromValidation) {
    struct Case {
        gdateTime time;
        std::string form1;
    };
    const Case cases[] = {
        {{2, 29, 1900, 0, 0, 0}, "1900/02/29 00:00:00"},   // printed, though not a date
        {{2, 31, 2006, 23, 59, 59}, "2006/02/31 23:59:59"},
        {{1, 1, 1899, 0, 0, 0}, qtext("QQQQ/QQ/QQ QQ:QQ:QQ")},
        {{13, 1, 2006, 0, 0, 0}, qtext("QQQQ/QQ/QQ QQ:QQ:QQ")},
        {{1, 32, 2006, 0, 0, 0}, qtext("QQQQ/QQ/QQ QQ:QQ:QQ")},
        {{1, 1, 2006, 24, 0, 0}, qtext("QQQQ/QQ/QQ QQ:QQ:QQ")},
        {{1, 1, 2006, 0, 60, 0}, qtext("QQQQ/QQ/QQ QQ:QQ:QQ")},
        {{1, 1, 2006, 0, 0, -1}, qtext("QQQQ/QQ/QQ QQ:QQ:QQ")},
    };
    for (const Case& c : cases) EXPECT_EQ(c.time.toText(1), std::string_view(c.form1)) << c.form1;
}

TEST_F(gdateTimeTest, ValidateReportsTheFirstBadField) {
    struct Case {
        gdateTime time;
        int expected;
    };
    const Case cases[] = {
        {{6, 5, 2006, 9, 5, 7}, -1},
        {{2, 29, 2000, 0, 0, 0}, -1},
        {{2, 29, 1900, 0, 0, 0}, 1},      // the day before the year
        {{2, 28, 1900, 0, 0, 0}, 2},
        {{2, 29, 2004, 0, 0, 0}, -1},
        {{2, 29, 2100, 0, 0, 0}, 1},
        {{2, 29, 10100, 0, 0, 0}, 1},
        {{2, 29, 10004, 0, 0, 0}, 2},     // February's length follows the year whatever it is
        {{4, 31, 2006, 0, 0, 0}, 1},
        {{0, 31, 2006, 0, 0, 0}, 0},
        {{13, 1, 2006, 0, 0, 0}, 0},
        {{12, 31, 9999, 23, 59, 59}, -1},
        {{1, 1, 1901, 24, 0, 0}, 3},
        {{1, 1, 1901, 0, 60, 60}, 4},
        {{1, 1, 1901, 0, 0, 60}, 5},
        {gdateTime::unset, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.time.validate(), c.expected) << c.time.toText(1).c_str() << " " << c.time.year;
}

TEST_F(gdateTimeTest, OrderingAndDayOfWeek) {
    const gdateTime t(6, 5, 2006, 9, 5, 7);
    EXPECT_EQ(t.isAtOrAfter(6, 5, 2006, 9, 5, 7), 1);
    EXPECT_EQ(t.isAtOrAfter(6, 5, 2006, 9, 5, 8), 0);
    EXPECT_EQ(t.isAtOrAfter(12, 31, 2005, 23, 59, 59), 1);   // year before month
    EXPECT_EQ(t.isAtOrAfter(1, 1, 2007, 0, 0, 0), 0);
    EXPECT_EQ(t.isAtOrAfter(5, 30, 2006, 23, 0, 0), 1);      // month before day
    EXPECT_EQ(t.isAtOrAfter(6, 4, 2006, 10, 0, 0), 1);       // day before hour

    EXPECT_EQ(t.dayOfWeek(), 1);                             // a Monday
    EXPECT_EQ(gdateTime(6, 11, 2006, 0, 0, 0).dayOfWeek(), 7);
    EXPECT_EQ(gdateTime(1, 1, 1601, 0, 0, 0).dayOfWeek(), 1);
    EXPECT_EQ(gdateTime(2, 29, 2000, 12, 0, 0).dayOfWeek(), 2);
    EXPECT_EQ(gdateTime::unset.dayOfWeek(), 0);
}

TEST_F(gdateTimeTest, PlusMillisecondsCarriesIntoTheDate) {
    struct Case {
        gdateTime from;
        uint32_t milliseconds;
        gdateTime expected;
    };
    const Case cases[] = {
        {{6, 5, 2006, 23, 59, 59}, 1000, {6, 6, 2006, 0, 0, 0}},
        {{6, 5, 2006, 23, 59, 59}, 999, {6, 5, 2006, 23, 59, 59}},
        {{6, 30, 2006, 23, 59, 30}, 45000, {7, 1, 2006, 0, 0, 15}},
        {{12, 31, 2006, 23, 59, 59}, 1000, {1, 1, 2007, 0, 0, 0}},
        {{2, 28, 2008, 12, 0, 0}, 86400000, {2, 29, 2008, 12, 0, 0}},
        {{2, 28, 2007, 12, 0, 0}, 86400000, {3, 1, 2007, 12, 0, 0}},
        {{1, 1, 2006, 0, 0, 0}, 0xFFFFFFFF, {2, 19, 2006, 17, 2, 47}},
        {gdateTime::unset, 1000, gdateTime::unset},
        {{2, 30, 2006, 0, 0, 0}, 1000, gdateTime::unset},
    };
    for (const Case& c : cases) EXPECT_EQ(c.from.plusMilliseconds(c.milliseconds), c.expected)
        << c.from.toText(1).c_str() << " + " << c.milliseconds;
}

TEST_F(gdateTimeTest, SecondsSince1601) {
    EXPECT_EQ(gdateTime(1, 1, 1601, 0, 0, 0).toSeconds(), 0.0);
    EXPECT_EQ(gdateTime(1, 1, 1970, 0, 0, 0).toSeconds(), 11644473600.0);
    EXPECT_EQ(gdateTime(6, 5, 2006, 9, 5, 7).toSeconds(), secondsOf(2006, 6, 5, 9, 5, 7));
    EXPECT_EQ(gdateTime::unset.toSeconds(), 0.0);
    EXPECT_EQ(gdateTime(2, 29, 2006, 0, 0, 0).toSeconds(), 0.0);

    // Every whole second comes back to the same fields, and a fraction never rounds up.
    std::mt19937 random(5);
    for (int i = 0; i < 2000; ++i) {
        const gdateTime t(static_cast<int32_t>(random() % 12 + 1), static_cast<int32_t>(random() % 28 + 1),
                          static_cast<int32_t>(random() % 8099 + 1901), static_cast<int32_t>(random() % 24),
                          static_cast<int32_t>(random() % 60), static_cast<int32_t>(random() % 60));
        gdateTime back;
        back.fromSeconds(t.toSeconds());
        ASSERT_EQ(back, t) << t.toText(1).c_str();
        back.fromSeconds(t.toSeconds() + 0.9995);
        ASSERT_EQ(back, t) << t.toText(1).c_str();
    }

    // Seconds that do not convert leave the fields as they were.
    const gdateTime kept(6, 5, 2006, 9, 5, 7);
    for (double bad : {-1.0, -1e-9, 1e300, 922337203686.0, std::nan("")}) {
        gdateTime t = kept;
        t.fromSeconds(bad);
        EXPECT_EQ(t, kept) << bad;
    }
    gdateTime last;
    last.fromSeconds(922337203685.0);
    EXPECT_EQ(last.year, 30828);
}

TEST_F(gdateTimeTest, FileTimes) {
    EXPECT_DOUBLE_EQ(fileTimeToSeconds(1, 0), 429.4967296);
    EXPECT_DOUBLE_EQ(fileTimeToSeconds(0, 10000000), 1.0);
    EXPECT_EQ(fileTimeToSeconds(testUtcTicks(2006, 6, 5, 9, 5, 7)), secondsOf(2006, 6, 5, 9, 5, 7));
    // Truncation to the tick: a value a double cannot hold exactly may lose the last tick.
    EXPECT_NEAR(static_cast<double>(secondsToFileTime(429.4967296)), 4294967296.0, 1.0);
    EXPECT_EQ(secondsToFileTime(12.5), 125000000ull);
    EXPECT_EQ(secondsToFileTime(secondsOf(2006, 6, 5, 9, 5, 7)), testUtcTicks(2006, 6, 5, 9, 5, 7));
    EXPECT_EQ(secondsToFileTime(-3.0), 0ull);
}

TEST_F(gdateTimeTest, ClockInUtcAndLocalTime) {
    gdateTime now;
    now.setNowUtc();
    EXPECT_EQ(now, gdateTime(6, 5, 2006, 9, 5, 7));

    const double utc = secondsOf(2006, 6, 5, 9, 5, 7) + 0.25;
    EXPECT_NEAR(gnowSeconds(1), utc, 1e-5);
    EXPECT_NEAR(gnowSeconds(0), utc - 4 * 3600, 1e-5);   // summer time: UTC-4

    int32_t h = 0, m = 0, s = 0, ms = 0;
    getTimeOfDay(h, m, s, ms, 1);
    EXPECT_EQ((std::vector<int32_t>{h, m, s, ms}), (std::vector<int32_t>{9, 5, 7, 250}));
    getTimeOfDay(h, m, s, ms, 0);
    EXPECT_EQ((std::vector<int32_t>{h, m, s, ms}), (std::vector<int32_t>{5, 5, 7, 250}));

    gUseGMT = 1;
    EXPECT_EQ(gtimeOfDayText(), std::string_view(" 9:05:07,250"));
    gUseGMT = 0;
    EXPECT_EQ(gtimeOfDayText(), std::string_view(" 5:05:07,250"));
    EXPECT_EQ(gtimeOfDayBlank(), std::string_view("            "));

    // Local midnight crossing: 02:30 UTC is the evening before in New York.
    g_fixedTicks = testUtcTicks(2006, 6, 5, 2, 30, 0, 7);
    getTimeOfDay(h, m, s, ms, 0);
    EXPECT_EQ((std::vector<int32_t>{h, m, s, ms}), (std::vector<int32_t>{22, 30, 0, 7}));

    m_locale.hourLeadingZero = 1;
    m_locale.timeSeparator = ".";
    m_locale.decimalSeparator = "\xD9\xAB";   // a two-byte decimal separator: taken whole
    useLocale();
    EXPECT_EQ(gtimeOfDayText(), std::string_view("22.30.00\xD9\xAB" "007"));
    EXPECT_EQ(gtimeOfDayBlank().length(), 12);
}

TEST_F(gdateTimeTest, ToLocalFollowsTheRulesAtThatTime) {
    // Summer time starts 2006-04-02 07:00 UTC (02:00 local jumps to 03:00) and ends
    // 2006-10-29 06:00 UTC (02:00 summer time falls back to 01:00).
    struct Case {
        gdateTime utc;
        gdateTime local;
    };
    const Case cases[] = {
        {{4, 2, 2006, 6, 59, 59}, {4, 2, 2006, 1, 59, 59}},
        {{4, 2, 2006, 7, 0, 0}, {4, 2, 2006, 3, 0, 0}},
        {{10, 29, 2006, 5, 59, 59}, {10, 29, 2006, 1, 59, 59}},
        {{10, 29, 2006, 6, 0, 0}, {10, 29, 2006, 1, 0, 0}},
        {{1, 1, 2007, 3, 0, 0}, {12, 31, 2006, 22, 0, 0}},
        {gdateTime::unset, gdateTime::unset},
        {{2, 30, 2006, 0, 0, 0}, {2, 30, 2006, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        gdateTime t = c.utc;
        t.toLocal();
        EXPECT_EQ(t, c.local) << c.utc.toText(1).c_str();
    }
}

TEST_F(gdateTimeTest, SecondsConversionsUseTheOffsetInForceNow) {
    // The clock stands in June (UTC-4): a winter time is converted with that offset too.
    const double winter = secondsOf(2006, 1, 15, 12, 0, 0) + 0.5;
    const double summer = secondsOf(2006, 7, 15, 12, 0, 0);
    EXPECT_DOUBLE_EQ(utcToLocalSeconds(winter), winter - 4 * 3600);
    EXPECT_DOUBLE_EQ(utcToLocalSeconds(summer), summer - 4 * 3600);
    EXPECT_DOUBLE_EQ(localToUtcSeconds(winter), winter + 4 * 3600);
    // Round trips on both sides of the change of the clock's own offset.
    for (uint64_t clock : {testUtcTicks(2006, 4, 2, 6, 59, 59), testUtcTicks(2006, 4, 2, 7, 0, 0),
                           testUtcTicks(2006, 10, 29, 5, 59, 59), testUtcTicks(2006, 10, 29, 6, 0, 0)}) {
        g_fixedTicks = clock;
        const double now = gnowSeconds(1);
        EXPECT_DOUBLE_EQ(localToUtcSeconds(utcToLocalSeconds(now)), now);
        EXPECT_DOUBLE_EQ(utcToLocalSeconds(now), gnowSeconds(0));
        EXPECT_DOUBLE_EQ(localToUtcSeconds(gnowSeconds(0)), now);
    }
    g_fixedTicks = testUtcTicks(2006, 4, 2, 6, 59, 59);
    EXPECT_DOUBLE_EQ(utcToLocalSeconds(summer), summer - 5 * 3600);
    g_fixedTicks = testUtcTicks(2006, 4, 2, 7, 0, 0);
    EXPECT_DOUBLE_EQ(utcToLocalSeconds(summer), summer - 4 * 3600);

    for (double bad : {-1.0, -1e-9, 1844674407371.0, 1e300, std::nan("")}) {
        EXPECT_EQ(utcToLocalSeconds(bad), -1.0) << bad;
        EXPECT_EQ(localToUtcSeconds(bad), -1.0) << bad;
    }
    EXPECT_EQ(utcToLocalSeconds(100.0), -1.0);   // before the epoch once converted
}

TEST_F(gdateTimeTest, IntervalTexts) {
    struct Case {
        double seconds;
        int hours;
        const char* expected;
    };
    const Case cases[] = {
        {3725, 1, "1:02:05"}, {3725, 0, "62:05"},  {0, 1, "0:00:00"},     {0, 0, "0:00"},
        {59.4, 0, "0:59"},    {90061, 1, "25:01:01"}, {359999, 1, "99:59:59"}, {5.5, 0, "0:06"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatInterval(c.seconds, c.hours), std::string_view(c.expected)) << c.seconds;
    m_locale.timeSeparator = ".";
    useLocale();
    gstr out;
    formatInterval(out, 3725, 1);
    EXPECT_EQ(out, std::string_view("1.02.05"));
}

TEST_F(gdateTimeTest, LocaleValues) {
    EXPECT_EQ(getLocaleString(glocaleDecimalSeparator), std::string_view(","));
    EXPECT_EQ(getLocaleString(glocaleDateOrder), std::string_view("0"));
    EXPECT_EQ(getLocaleString(glocaleTimeSeparator), std::string_view(":"));
    EXPECT_EQ(getLocaleString(glocaleDayName1), std::string_view("Monday"));
    EXPECT_EQ(getLocaleString(glocaleDayName1 + 6), std::string_view("Sunday"));
    EXPECT_EQ(getLocaleString(glocaleShortMonthName1 + 11), std::string_view("Dec"));
    EXPECT_EQ(getLocaleString(glocaleValueEnd), std::string_view(""));
    EXPECT_EQ(getLocaleString(0), std::string_view(""));

    m_locale.dateOrder = 1;
    m_locale.dateSeparator = "-";
    m_locale.timeSeparator = ".";
    m_locale.hourLeadingZero = 1;
    m_locale.monthLeadingZero = 1;
    platform::setLocaleFormats(&m_locale);
    const gdateTimeParts parts = getLocaleDateTimeParts();
    EXPECT_EQ(parts.dateOrder, 1);
    EXPECT_EQ(parts.dateSeparator, std::string_view("-"));
    EXPECT_EQ(parts.timeSeparator, std::string_view("."));
    EXPECT_EQ(parts.hourLeadingZero, 1);
    EXPECT_EQ(parts.dayLeadingZero, 0);
    EXPECT_EQ(parts.monthLeadingZero, 1);
    // The formats were built before the change and stay as they are until built again.
    EXPECT_EQ(gdateTime(6, 5, 2006, 9, 5, 7).toText(0), std::string_view(" 6/ 5/2006  9:05:07"));
}

TEST_F(gdateTimeTest, StreamFormIsSixIntegers) {
    gmemoryStream stream;
    gdateTime(6, 5, 2006, 9, 5, 7).writeTo(stream);
    gdateTime::unset.writeTo(stream);
    stream.flush();
    ASSERT_EQ(stream.bytes().size(), 48u);
    const std::vector<uint8_t> first(stream.bytes().begin(), stream.bytes().begin() + 24);
    EXPECT_EQ(first, (std::vector<uint8_t>{0, 0, 0, 6, 0, 0, 0, 5, 0, 0, 0x07, 0xD6,
                                           0, 0, 0, 9, 0, 0, 0, 5, 0, 0, 0, 7}));
    EXPECT_EQ(stream.bytes()[24], 0xFF);
    gdateTime a, b;
    a.readFrom(stream);
    b.readFrom(stream);
    EXPECT_EQ(a, gdateTime(6, 5, 2006, 9, 5, 7));
    EXPECT_TRUE(b.isUnset());
}

}  // namespace
