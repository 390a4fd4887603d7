// gdateTime: a calendar date and time of six integers, held in UTC, with its texts in the
// locale's form and in a fixed form. Beside it: seconds since 1601-01-01 (the file-time
// epoch) for arithmetic, UTC and local conversions, the time of day with milliseconds for
// traces, interval texts, and the locale values the formats are built from.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/gstr.h"

class gstream;

class gdateTime {
public:
    // All six at -1: unset.
    int32_t month = -1;    // 1 to 12
    int32_t day = -1;      // 1 to the length of the month
    int32_t year = -1;     // 1901 to 9999
    int32_t hour = -1;     // 0 to 23
    int32_t minute = -1;   // 0 to 59
    int32_t second = -1;   // 0 to 59

    static const gdateTime unset;

    gdateTime() noexcept = default;
    gdateTime(int32_t month, int32_t day, int32_t year, int32_t hour, int32_t minute,
              int32_t second) noexcept
        : month(month), day(day), year(year), hour(hour), minute(minute), second(second) {}

    bool operator==(const gdateTime&) const noexcept = default;
    bool isUnset() const noexcept { return *this == unset; }

    // The index of the first bad field (0 month, 1 day, 2 year, 3 hour, 4 minute, 5 second)
    // or -1. The day is tested before the year, February's length by the year field.
    int validate() const noexcept;
    // 1 when this time is at or after the given one, else 0.
    int isAtOrAfter(int32_t month, int32_t day, int32_t year, int32_t hour, int32_t minute,
                    int32_t second) const noexcept;
    // All six fields from the clock, in UTC; milliseconds are dropped.
    void setNowUtc();
    // 1 Monday to 7 Sunday; 0 when the fields do not form a date.
    int dayOfWeek() const noexcept;
    // This time plus the milliseconds; unset when this time does not form a date.
    gdateTime plusMilliseconds(uint32_t milliseconds) const noexcept;
    // Converts this UTC time to local time in place, by the zone's rules at that time;
    // a time that does not form a date is left as it is.
    void toLocal();
    // Seconds since 1601; 0 when the fields do not form a date.
    double toSeconds() const noexcept;
    // Sets the fields from seconds since 1601, dropping the fraction of a second; left as
    // they were when the seconds do not convert.
    void fromSeconds(double seconds) noexcept;

    // The text in form 0 (the locale's) or 1 (year/month/day hh:mm:ss); the form's "?" text
    // when a field is out of range.
    gstr toText(int form) const;
    // The width of a form's text in characters, and a text of that width with the widest
    // values, for measuring columns.
    static int textWidth(int form);
    static gstr widestText(int form);

    // The stream form: six 32-bit integers in field order.
    void writeTo(gstream& stream) const;
    void readFrom(gstream& stream);
};

// A constant, so that time stamps of other static objects can start from it safely.
inline constexpr gdateTime gdateTime::unset{};

// The UseGMT setting: 1 shows and logs times in UTC, 0 in local time.
extern std::atomic<int> gUseGMT;

// Builds the date and time formats from the locale. Called once at start-up before any
// time text is made; calling it again (tests) publishes a fresh set.
void initDateTimeFormats();

// Seconds since 1601 and file times (100 ns ticks since 1601, high and low halves).
double fileTimeToSeconds(uint32_t high, uint32_t low) noexcept;
double fileTimeToSeconds(uint64_t fileTime) noexcept;
uint64_t secondsToFileTime(double seconds) noexcept;

// The current time as seconds since 1601 with milliseconds, in UTC (utc non-zero) or local
// time.
double gnowSeconds(int utc);
// Conversions of seconds since 1601 with the zone's offset in force now; -1 for negative
// seconds and for seconds whose tick count does not fit 64 bits.
double localToUtcSeconds(double seconds);
double utcToLocalSeconds(double seconds);
// The clock's time of day, UTC (utc non-zero) or local.
void getTimeOfDay(int32_t& hour, int32_t& minute, int32_t& second, int32_t& millisecond, int utc);

// The current time of day with milliseconds in the locale's form (UTC when UseGMT is on),
// and as many blanks as that text is wide.
gstr gtimeOfDayText();
gstr gtimeOfDayBlank();

// A duration as hours:minutes:seconds (hours non-zero) or minutes:seconds.
gstr formatInterval(double seconds, int hours);
void formatInterval(gstr& out, double seconds, int hours);

// Locale values that getLocaleString answers. The name and abbreviation lists are
// consecutive, so an entry is the list's first plus an index.
enum glocaleValue : int32_t {
    glocaleDecimalSeparator = 1,
    glocaleDateOrder,          // "0" month-day-year, "1" day-month-year, "2" year-month-day
    glocaleDateSeparator,
    glocaleTimeSeparator,
    glocaleHourLeadingZero,    // "0" or "1"
    glocaleDayLeadingZero,
    glocaleMonthLeadingZero,
    glocaleDayName1 = 16,      // Monday to Sunday
    glocaleShortDayName1 = glocaleDayName1 + 7,
    glocaleMonthName1 = glocaleShortDayName1 + 7,   // January to December
    glocaleShortMonthName1 = glocaleMonthName1 + 12,
    glocaleValueEnd = glocaleShortMonthName1 + 12,
};

// A value of the user's locale as text; empty for a type it does not know.
gstr getLocaleString(int32_t type);
void getLocaleString(gstr& out, int32_t type);

// The locale parts the date and time formats are built from.
struct gdateTimeParts {
    int dateOrder = 0;        // 0 month-day-year, 1 day-month-year, 2 year-month-day
    gstr dateSeparator;
    gstr timeSeparator;
    int hourLeadingZero = 0;
    int dayLeadingZero = 0;
    int monthLeadingZero = 0;
};
gdateTimeParts getLocaleDateTimeParts();
