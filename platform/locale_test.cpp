/*
 * Checks how locale formats are derived, read and overridden, and how local time follows the zone
 * rules. The derivation is fed format strings directly, and the reading test uses the C locale, so
 * neither depends on the locales installed. The override test changes state that the whole process
 * shares and has to put it back. The time zone test runs in a fixture whose member fixes the zone
 * for it.
 */
#include "platform/locale.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/testzone.h"
#include "platform/timezone.h"

namespace {

TEST(platformLocale, DerivesDatePartsFromStrftimeFormats) {
    struct Case {
        const char* dateFormat;
        const char* timeFormat;
        int order;
        const char* dateSeparator;
        int dayZero, monthZero;
        const char* timeSeparator;
        int hourZero;
    };
    // The rows cover plain and composite conversions, padding flags, separators of several bytes
    // and the E and O modifiers. In "%e/%-m/%Y" the day comes first, so the order is 1, and
    // neither %e nor %-m shows a zero; "%0e" in a later row turns the day's zero on.
    const Case cases[] = {
        {"%m/%d/%y", "%H:%M:%S", 0, "/", 1, 1, ":", 1},
        {"%D", "%T", 0, "/", 1, 1, ":", 1},
        {"%d.%m.%Y", "%H:%M:%S", 1, ".", 1, 1, ":", 1},
        {"%F", "%R", 2, "-", 1, 1, ":", 1},
        {"%e/%-m/%Y", "%k.%M", 1, "/", 0, 0, ".", 0},
        {"%-d/%_m/%y", "%l:%M:%S %p", 1, "/", 0, 0, ":", 0},
        {"%0e-%m-%Y", "%-H:%M", 1, "-", 1, 1, ":", 0},
        {"%Y. %m. %d.", "%H.%M.%S", 2, ". ", 1, 1, ".", 1},
        {"%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d\xE6\x97\xA5", "%H\xE6\x99\x82%M\xE5\x88\x86%S\xE7\xA7\x92", 2,
         "\xE5\xB9\xB4", 1, 1, "\xE6\x99\x82", 1},
        {"%Ey/%Om/%d", "%OH:%OM", 2, "/", 1, 1, ":", 1},
    };
    for (const Case& c : cases) {
        // Fresh defaults for each row keep a value from the row before from hiding a part that was
        // not derived.
        platform::LocaleFormats formats;
        platform::deriveDateTimeParts(c.dateFormat, c.timeFormat, formats);
        EXPECT_EQ(formats.dateOrder, c.order) << c.dateFormat;
        EXPECT_EQ(formats.dateSeparator, c.dateSeparator) << c.dateFormat;
        EXPECT_EQ(formats.dayLeadingZero, c.dayZero) << c.dateFormat;
        EXPECT_EQ(formats.monthLeadingZero, c.monthZero) << c.dateFormat;
        EXPECT_EQ(formats.timeSeparator, c.timeSeparator) << c.timeFormat;
        EXPECT_EQ(formats.hourLeadingZero, c.hourZero) << c.timeFormat;
    }
    // Formats that show no separator keep what was there.
    platform::LocaleFormats formats;
    // The order is still found, as it needs no separator; the two separators keep their defaults.
    platform::deriveDateTimeParts("%Y%m%d", "%H%M", formats);
    EXPECT_EQ(formats.dateOrder, 2);
    EXPECT_EQ(formats.dateSeparator, "/");
    EXPECT_EQ(formats.timeSeparator, ":");
}

TEST(platformLocale, ReadsTheCLocaleWithMondayFirst) {
    // The second name cannot be loaded, so the fallback in LocaleHandle has to give the same
    // answers as "C".
    for (const char* name : {"C", "no_SUCH.locale"}) {
        const platform::LocaleFormats formats = platform::readLocaleFormats(name);
        EXPECT_EQ(formats.decimalSeparator, ".") << name;
        EXPECT_EQ(formats.dateOrder, 0) << name;
        EXPECT_EQ(formats.dateSeparator, "/") << name;
        EXPECT_EQ(formats.timeSeparator, ":") << name;
        // The leading zero flags start at 0 in the struct, so a 1 shows that they were derived
        // from the locale's formats.
        EXPECT_EQ(formats.hourLeadingZero, 1) << name;
        EXPECT_EQ(formats.dayLeadingZero, 1) << name;
        EXPECT_EQ(formats.monthLeadingZero, 1) << name;
        EXPECT_EQ(formats.dayNames[0], "Monday") << name;
        EXPECT_EQ(formats.dayNames[6], "Sunday") << name;
        EXPECT_EQ(formats.shortDayNames[0], "Mon") << name;
        EXPECT_EQ(formats.shortDayNames[6], "Sun") << name;
        EXPECT_EQ(formats.monthNames[0], "January") << name;
        EXPECT_EQ(formats.shortMonthNames[11], "Dec") << name;
    }
}

TEST(platformLocale, OverrideIsFixedUntilCleared) {
    // Taken before the override is set, to compare with what comes back once it is cleared.
    const platform::LocaleFormats environment = platform::localeFormats();
    platform::LocaleFormats fixed;
    fixed.decimalSeparator = ",";
    fixed.dateOrder = 1;
    fixed.dateSeparator = ".";
    platform::setLocaleFormats(&fixed);
    EXPECT_EQ(platform::localeFormats().decimalSeparator, ",");
    EXPECT_EQ(platform::localeFormats().dateSeparator, ".");

    // Readers and writers from several threads see one whole set or the other.
    std::vector<std::thread> threads;
    // Thread 0 keeps setting the override while the other three read. The threads use fixed by
    // reference, so they must be joined before it goes.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &fixed] {
            for (int i = 0; i < 200; ++i) {
                if (t == 0) {
                    platform::setLocaleFormats(&fixed);
                } else {
                    const platform::LocaleFormats seen = platform::localeFormats();
                    // Both values come from fixed or neither does; a mixture would mean that a
                    // reader saw a half-written set.
                    EXPECT_EQ(seen.decimalSeparator == ",", seen.dateSeparator == ".");
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    // The override would otherwise outlive this test and reach later ones in the same process.
    platform::setLocaleFormats(nullptr);
    EXPECT_EQ(platform::localeFormats().decimalSeparator, environment.decimalSeparator);
    EXPECT_EQ(platform::localeFormats().dateOrder, environment.dateOrder);
}

// A zone fixed for the test with POSIX rules, so no zone files are needed.
class platformTimeZone : public ::testing::Test {
protected:
    // Standard time is five hours behind UTC. Summer time runs from the second Sunday in March to
    // the first Sunday in November and changes at 02:00, the POSIX default.
    platform::testTimeZone m_zone{"EST5EDT,M3.2.0,M11.1.0"};
};

TEST_F(platformTimeZone, LocalTimeFollowsTheRulesAtTheInstant) {
    // 2021-03-14 07:00:00 UTC: summer time starts (02:00 local becomes 03:00).
    const int64_t change = 1615705200;
    platform::CivilTime local;
    // One second earlier it is 06:59:59 UTC, and five hours less gives 01:59:59.
    ASSERT_TRUE(platform::localCivilTime(change - 1, local));
    EXPECT_EQ(local.hour, 1);
    EXPECT_EQ(local.minute, 59);
    EXPECT_EQ(local.second, 59);
    EXPECT_EQ(platform::utcOffsetAt(change - 1), -5 * 3600);
    // At the change the offset is four hours, so 07:00 UTC shows as 03:00 and the hour from 02:00
    // is skipped.
    ASSERT_TRUE(platform::localCivilTime(change, local));
    EXPECT_EQ(local.year, 2021);
    EXPECT_EQ(local.month, 3);
    EXPECT_EQ(local.day, 14);
    EXPECT_EQ(local.hour, 3);
    EXPECT_EQ(local.minute, 0);
    EXPECT_EQ(platform::utcOffsetAt(change), -4 * 3600);
}

}  // namespace
