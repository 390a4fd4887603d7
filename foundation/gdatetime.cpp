/*
 * Converts between six-field dates, 100 ns ticks since 1601 and seconds held in a double, and
 * prints them with printf formats built from the locale. Date arithmetic goes from fields to ticks
 * and back through ticksFromFields and fieldsFromTicks, so carries into days, months and years
 * need no code of their own. The formats live in a set that initDateTimeFormats builds and
 * publishes through an atomic pointer; the printing functions load it without a lock, and the
 * first of them builds it when none exists. A later change of the locale reaches the printed texts
 * only when initDateTimeFormats runs again.
 */
#include "foundation/gdatetime.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/gstream.h"
#include "platform/clock.h"
#include "platform/locale.h"
#include "platform/timezone.h"

std::atomic<int> gUseGMT{0};

namespace {

constexpr uint64_t ticksPerSecond = 10000000ull;
constexpr uint64_t ticksPerDay = 86400ull * ticksPerSecond;
// Must agree with the day count below: 134774 * 86400 = 11644473600.
constexpr int64_t secondsFrom1601To1970 = 11644473600ll;
constexpr int64_t daysFrom1601To1970 = 134774;
// File times with the top bit set do not convert to a calendar date.
constexpr uint64_t fileTimeLimit = 0x8000000000000000ull;
// Exact as a double, unlike the largest 64-bit integer, so range tests compare against it with <
// or >=.
constexpr double twoTo64 = 18446744073709551616.0;

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    // The year is counted from March, which puts the leap day at its end; January and February
    // therefore belong to the year before.
    y -= m <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are shifted first to make it round down.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yearOfEra = y - era * 400;
    // Months from March come in runs of five with 153 days, and the formula gives the days before
    // each: March 0, April (153 + 2) / 5 = 31.
    const int64_t dayOfYear = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    // For 1970-01-01 the era is 4 and dayOfEra 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

// The inverse of daysFromCivil, with the same March-based years and 400-year eras.
void civilFromDays(int64_t days, int32_t& year, int32_t& month, int32_t& day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    // Takes out the leap days before dividing by 365. On the last day of an era, 146096, this
    // gives (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would be 400, a year too
    // many.
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Month counted from March, 0 to 11. Day 306 gives 1532 / 153 = 10, which is January, and the
    // next line gives day 1.
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    day = static_cast<int32_t>(dayOfYear - (153 * mp + 2) / 5 + 1);
    month = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int32_t>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

bool isLeapYear(int32_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int32_t monthLength(int32_t month, int32_t year) {
    static const int32_t lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // A length of 0 makes every day from 1 up too large for a month that does not exist.
    if (month < 1 || month > 12) return 0;
    if (month == 2 && isLeapYear(year)) return 29;
    return lengths[month - 1];
}

// The file time of the fields, when they form a date the clock's calendar can hold
// (years 1601 to 30827).
bool ticksFromFields(const gdateTime& t, uint64_t& ticks) {
    // A stricter test than toText makes: the day must exist in its month, so nothing rolls over
    // silently into the next one.
    if (t.year < 1601 || t.year > 30827 || t.month < 1 || t.month > 12 || t.day < 1 ||
        t.day > monthLength(t.month, t.year) || t.hour < 0 || t.hour > 23 || t.minute < 0 ||
        t.minute > 59 || t.second < 0 || t.second > 59)
        return false;
    // Not negative for years from 1601, which the cast to unsigned below relies on.
    const int64_t days = daysFromCivil(t.year, t.month, t.day) + daysFrom1601To1970;
    const int64_t seconds = days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
    ticks = static_cast<uint64_t>(seconds) * ticksPerSecond;
    return true;
}

// The fields of a file time; the part below a second is dropped.
bool fieldsFromTicks(uint64_t ticks, gdateTime& t) {
    // Returns before any field is written, so callers keep what t held.
    if (ticks >= fileTimeLimit) return false;
    const int64_t days = static_cast<int64_t>(ticks / ticksPerDay);
    const int64_t secondOfDay = static_cast<int64_t>((ticks % ticksPerDay) / ticksPerSecond);
    civilFromDays(days - daysFrom1601To1970, t.year, t.month, t.day);
    t.hour = static_cast<int32_t>(secondOfDay / 3600);
    t.minute = static_cast<int32_t>(secondOfDay / 60 % 60);
    t.second = static_cast<int32_t>(secondOfDay % 60);
    return true;
}

int64_t unixSecondsOfTicks(uint64_t ticks) {
    // Negative for times before 1970. The division comes first, so the quotient fits the signed
    // type.
    return static_cast<int64_t>(ticks / ticksPerSecond) - secondsFrom1601To1970;
}

// Local time minus UTC, in seconds, in force now.
int32_t offsetNow() {
    // Depends on the clock and not on the time being converted; toLocal, in contrast, asks for the
    // rules at its own time.
    return platform::utcOffsetAt(unixSecondsOfTicks(platform::utcTicks()));
}

// ---- formats

struct FormFormat {
    std::string format;        // six integers in the form's order: three date fields, h, m, s
    // Returned as it is and never used as a printf format, so its separators are not escaped.
    std::string placeholder;
    // Tells printForm the argument order that format expects; the two must change together.
    int order = 0;
    int width = 0;
};

// Not changed once published, since readers may be using it in other threads. forms[0] follows the
// locale, forms[1] is fixed.
struct DateTimeFormats {
    FormFormat forms[2];
    std::string timeOfDay;
    int timeOfDayWidth = 0;
    std::string intervalHours;
    std::string intervalMinutes;
};

std::atomic<const DateTimeFormats*> g_formats{nullptr};
// Taken by writers only; it keeps g_formatSets and the published pointer in step.
std::mutex g_formatsMutex;
// Every set ever published stays alive until exit, since readers hold no lock.
std::vector<std::unique_ptr<DateTimeFormats>> g_formatSets;

// A separator as literal text inside a printf format.
std::string escapePercent(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        // Doubled so that printf prints it: a time separator "%" gives "%02d%%%02d" and prints as
        // 05%07.
        if (c == '%') out += '%';
    }
    return out;
}

// Characters of UTF-8 text (continuation bytes are not counted).
int characterCount(const std::string& text) {
    int n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The first character of UTF-8 text, with its continuation bytes.
std::string firstCharacter(const std::string& text) {
    // Keeps a separator between seconds and milliseconds when the locale supplies none.
    if (text.empty()) return ".";
    size_t n = 1;
    while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) ++n;
    return text.substr(0, n);
}

FormFormat buildForm(int order, const std::string& dateSeparator, const std::string& timeSeparator,
                     int hourZero, int dayZero, int monthZero) {
    const char* monthFormat = monthZero ? "%02d" : "%2d";
    const char* dayFormat = dayZero ? "%02d" : "%2d";
    const char* hourFormat = hourZero ? "%02d" : "%2d";
    const char* monthMark = monthZero ? "??" : " ?";
    const char* dayMark = dayZero ? "??" : " ?";
    const char* hourMark = hourZero ? "??" : " ?";
    const char* formats[3];
    const char* marks[3];
    switch (order) {
    case 1:
        formats[0] = dayFormat, formats[1] = monthFormat, formats[2] = "%04d";
        marks[0] = dayMark, marks[1] = monthMark, marks[2] = "????";
        break;
    case 2:
        formats[0] = "%04d", formats[1] = monthFormat, formats[2] = dayFormat;
        marks[0] = "????", marks[1] = monthMark, marks[2] = dayMark;
        break;
    default:
        // Stored in the form, so that an unknown order also makes printForm pass month, day, year.
        order = 0;
        formats[0] = monthFormat, formats[1] = dayFormat, formats[2] = "%04d";
        marks[0] = monthMark, marks[1] = dayMark, marks[2] = "????";
        break;
    }
    const std::string dsep = escapePercent(dateSeparator);
    const std::string tsep = escapePercent(timeSeparator);
    FormFormat form;
    form.order = order;
    form.format = std::string(formats[0]) + dsep + formats[1] + dsep + formats[2] + " " +
                  hourFormat + tsep + "%02d" + tsep + "%02d";
    form.placeholder = std::string(marks[0]) + dateSeparator + marks[1] + dateSeparator +
                       marks[2] + " " + hourMark + timeSeparator + "??" + timeSeparator + "??";
    // 15 is eight date digits, one blank and six time digits. With one-character separators the
    // width is (1 + 1) * 2 + 15 = 19.
    form.width = (characterCount(timeSeparator) + characterCount(dateSeparator)) * 2 + 15;
    return form;
}

const DateTimeFormats& formats() {
    // Pairs with the release store in initDateTimeFormats, so a reader that sees the pointer also
    // sees the finished strings.
    const DateTimeFormats* current = g_formats.load(std::memory_order_acquire);
    if (!current) {
        // Two threads may both get here and build a set. Either result can be used, because
        // replaced sets are not freed.
        initDateTimeFormats();
        current = g_formats.load(std::memory_order_acquire);
    }
    return *current;
}

gstr printFormat(const std::string& format, auto... values) {
    char small[128];
    // Returns the full length needed, without the terminator, even when the text was cut.
    int n = std::snprintf(small, sizeof small, format.c_str(), values...);
    if (n < 0) return gstr("");
    // A text of 127 characters still fits with its terminator; from 128 on it is printed again
    // into a buffer of the exact size.
    if (static_cast<size_t>(n) < sizeof small) return gstr(small, n);
    std::vector<char> large(static_cast<size_t>(n) + 1);
    std::snprintf(large.data(), large.size(), format.c_str(), values...);
    return gstr(large.data(), n);
}

// Prints the six fields in the form's date order.
gstr printForm(const FormFormat& form, int32_t month, int32_t day, int32_t year, int32_t hour,
               int32_t minute, int32_t second) {
    // The arguments must follow the order of the conversions in format. No range is checked here,
    // which widestText uses to print its nines.
    switch (form.order) {
    case 1: return printFormat(form.format, day, month, year, hour, minute, second);
    case 2: return printFormat(form.format, year, month, day, hour, minute, second);
    default: return printFormat(form.format, month, day, year, hour, minute, second);
    }
}

const FormFormat& formOf(int form) {
    return formats().forms[form == 0 ? 0 : 1];
}

}  // namespace

// ---- gdateTime

int gdateTime::validate() const noexcept {
    // The month comes first because monthLength needs a valid one to give a usable length.
    if (month < 1 || month > 12) return 0;
    if (day < 1 || day > monthLength(month, year)) return 1;
    if (year < 1901 || year > 9999) return 2;
    if (hour < 0 || hour > 23) return 3;
    if (minute < 0 || minute > 59) return 4;
    if (second < 0 || second > 59) return 5;
    return -1;
}

int gdateTime::isAtOrAfter(int32_t m, int32_t d, int32_t y, int32_t h, int32_t mi,
                           int32_t s) const noexcept {
    // Most significant field first, so the first difference decides; equal times fall through to
    // 1.
    const int32_t mine[6] = {year, month, day, hour, minute, second};
    const int32_t theirs[6] = {y, m, d, h, mi, s};
    for (int i = 0; i < 6; ++i)
        if (mine[i] != theirs[i]) return mine[i] > theirs[i] ? 1 : 0;
    return 1;
}

void gdateTime::setNowUtc() {
    gdateTime now;
    // The fields change only when the clock's ticks convert to a date.
    if (fieldsFromTicks(platform::utcTicks(), now)) *this = now;
}

// Whole days since the epoch modulo 7: 1601-01-01 gives 0 + 1 = 1, and six days later gives 7,
// Sunday.
int gdateTime::dayOfWeek() const noexcept {
    uint64_t ticks = 0;
    if (!ticksFromFields(*this, ticks)) return 0;
    // 1601-01-01 was a Monday.
    return static_cast<int>(ticks / ticksPerDay % 7) + 1;
}

gdateTime gdateTime::plusMilliseconds(uint32_t milliseconds) const noexcept {
    gdateTime result;
    uint64_t ticks = 0;
    // A millisecond is 10000 ticks. The ull suffix makes the product 64 bits wide, which the
    // largest argument needs. If either conversion fails, result stays unset.
    if (ticksFromFields(*this, ticks)) fieldsFromTicks(ticks + milliseconds * 10000ull, result);
    return result;
}

void gdateTime::toLocal() {
    uint64_t ticks = 0;
    if (!ticksFromFields(*this, ticks)) return;
    platform::CivilTime local;
    if (!platform::localCivilTime(unixSecondsOfTicks(ticks), local)) return;
    *this = gdateTime(local.month, local.day, local.year, local.hour, local.minute, local.second);
}

double gdateTime::toSeconds() const noexcept {
    uint64_t ticks = 0;
    // The same 0 is the correct answer for 1601-01-01 00:00:00, so a caller that must tell them
    // apart has to check the fields itself.
    if (!ticksFromFields(*this, ticks)) return 0;
    return fileTimeToSeconds(ticks);
}

void gdateTime::fromSeconds(double seconds) noexcept {
    // Whole seconds are taken straight from the double, so a value made by toSeconds (or
    // by adding whole seconds to one) comes back to the same second and a fraction is
    // never rounded up.
    if (!(seconds >= 0)) return;
    const double whole = std::floor(seconds);
    // Must come before the cast to an integer, which is undefined for a value such as 1e300.
    // 922337203685 is the last second accepted.
    if (whole > static_cast<double>((fileTimeLimit - 1) / ticksPerSecond)) return;
    gdateTime converted;
    if (fieldsFromTicks(static_cast<uint64_t>(whole) * ticksPerSecond, converted)) *this = converted;
}

gstr gdateTime::toText(int form) const {
    const FormFormat& f = formOf(form);
    // Looser than validate: the year 1900 and day 31 of any month pass, so 2006/02/31 is printed
    // as it stands. An unset time fails at once with its -1 fields.
    if (year < 1900 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 ||
        hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return gstr(f.placeholder);
    return printForm(f, month, day, year, hour, minute, second);
}

int gdateTime::textWidth(int form) {
    return formOf(form).width;
}

gstr gdateTime::widestText(int form) {
    return printForm(formOf(form), 99, 99, 9999, 99, 99, 99);
}

void gdateTime::writeTo(gstream& stream) const {
    // The order is part of the stream form and must match readFrom. An unset field of -1 travels
    // as 0xFFFFFFFF.
    for (int32_t field : {month, day, year, hour, minute, second})
        stream.writeUInt32(static_cast<uint32_t>(field));
}

void gdateTime::readFrom(gstream& stream) {
    int32_t* fields[6] = {&month, &day, &year, &hour, &minute, &second};
    for (int32_t* field : fields) {
        uint32_t value = 0;
        stream.readUInt32(value);
        *field = static_cast<int32_t>(value);
    }
}

// ---- formats

void initDateTimeFormats() {
    const gdateTimeParts parts = getLocaleDateTimeParts();
    const std::string dateSeparator(parts.dateSeparator.view());
    const std::string timeSeparator(parts.timeSeparator.view());
    // Filled in privately and published only when complete.
    auto built = std::make_unique<DateTimeFormats>();
    built->forms[0] = buildForm(parts.dateOrder, dateSeparator, timeSeparator,
                                parts.hourLeadingZero, parts.dayLeadingZero, parts.monthLeadingZero);
    // Takes nothing from the locale, so form 1 reads the same everywhere.
    built->forms[1] = buildForm(2, "/", ":", 1, 1, 1);
    const std::string tsep = escapePercent(timeSeparator);
    // Only the first character of the decimal separator is used, since the width below counts
    // exactly one for it.
    built->timeOfDay = std::string(parts.hourLeadingZero ? "%02d" : "%2d") + tsep + "%02d" + tsep +
                       "%02d" + escapePercent(firstCharacter(platform::localeFormats().decimalSeparator)) +
                       "%03d";
    // 10 is six digits of time, one decimal separator and three digits of milliseconds; with ":"
    // the width is 12.
    built->timeOfDayWidth = characterCount(timeSeparator) * 2 + 10;
    // Conversions for doubles, because formatInterval passes its parts without turning them into
    // integers. The leading part has no fixed width and grows as needed.
    built->intervalHours = "%.0f" + tsep + "%02.0f" + tsep + "%02.0f";
    built->intervalMinutes = "%.0f" + tsep + "%02.0f";

    std::lock_guard<std::mutex> lock(g_formatsMutex);
    // The pointer is taken before the move below empties built; moving the unique_ptr leaves the
    // set at the same address.
    g_formats.store(built.get(), std::memory_order_release);
    g_formatSets.push_back(std::move(built));
}

// ---- seconds since 1601

double fileTimeToSeconds(uint32_t high, uint32_t low) noexcept {
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined.
    return fileTimeToSeconds((static_cast<uint64_t>(high) << 32) | low);
}

double fileTimeToSeconds(uint64_t fileTime) noexcept {
    // Whole seconds and the fraction apart, so that whole seconds stay exact.
    return static_cast<double>(fileTime / ticksPerSecond) +
           static_cast<double>(fileTime % ticksPerSecond) * 1e-7;
}

uint64_t secondsToFileTime(double seconds) noexcept {
    // Written as a negation so that NaN, for which every comparison is false, also gives 0.
    if (!(seconds >= 0)) return 0;
    // Too large for 64 bits: the result stays at the highest tick count instead of wrapping.
    if (seconds * 1e7 >= twoTo64) return ~0ull;
    const double whole = std::floor(seconds);
    double fraction = std::floor((seconds - whole) * 1e7);
    // Keeps the part below a second under 10000000 ticks, so it cannot carry into the whole
    // seconds. For 12.5 the sum is 120000000 + 5000000.
    if (fraction > 9999999.0) fraction = 9999999.0;
    return static_cast<uint64_t>(whole) * ticksPerSecond + static_cast<uint64_t>(fraction);
}

double gnowSeconds(int utc) {
    const uint64_t ticks = platform::utcTicks();
    double seconds = fileTimeToSeconds(ticks);
    // Uses the same clock reading as the value, so a zone change between two readings cannot mix
    // them.
    if (!utc) seconds += platform::utcOffsetAt(unixSecondsOfTicks(ticks));
    return seconds;
}

namespace {

bool convertibleSeconds(double seconds) {
    // NaN fails the first comparison. The upper limit lies just below 1844674407371 seconds.
    return seconds >= 0 && seconds * 1e7 < twoTo64;
}

}  // namespace

double localToUtcSeconds(double seconds) {
    if (!convertibleSeconds(seconds)) return -1;
    // The offset is local minus UTC, so it is subtracted here: at UTC-4, -14400 adds four hours.
    const double result = seconds - offsetNow();
    return result >= 0 ? result : -1;
}

double utcToLocalSeconds(double seconds) {
    if (!convertibleSeconds(seconds)) return -1;
    const double result = seconds + offsetNow();
    // The offset can push a small value below the epoch: 100 seconds at UTC-4 become -14300,
    // reported as -1.
    return convertibleSeconds(result) ? result : -1;
}

void getTimeOfDay(int32_t& hour, int32_t& minute, int32_t& second, int32_t& millisecond, int utc) {
    const uint64_t ticks = platform::utcTicks();
    int64_t milliseconds = static_cast<int64_t>(ticks / 10000);
    if (!utc) milliseconds += static_cast<int64_t>(platform::utcOffsetAt(unixSecondsOfTicks(ticks))) * 1000;
    // The remainder of a negative number is negative, so a day is added and the remainder taken
    // again: -1 becomes 86399999, which is 23:59:59.999.
    const int64_t ofDay = ((milliseconds % 86400000) + 86400000) % 86400000;
    hour = static_cast<int32_t>(ofDay / 3600000);
    minute = static_cast<int32_t>(ofDay / 60000 % 60);
    second = static_cast<int32_t>(ofDay / 1000 % 60);
    millisecond = static_cast<int32_t>(ofDay % 1000);
}

gstr gtimeOfDayText() {
    int32_t hour = 0, minute = 0, second = 0, millisecond = 0;
    getTimeOfDay(hour, minute, second, millisecond, gUseGMT.load(std::memory_order_relaxed) != 0);
    return printFormat(formats().timeOfDay, hour, minute, second, millisecond);
}

gstr gtimeOfDayBlank() {
    // Counted in characters, so a multi-byte separator still gets one blank.
    return gstr(std::string(static_cast<size_t>(formats().timeOfDayWidth), ' '));
}

// The parts are floored except the seconds, which printf rounds: 5.5 prints as 0:06. For 3725 with
// hours the parts are 1, 2 and 5, giving 1:02:05.
gstr formatInterval(double seconds, int hours) {
    const DateTimeFormats& f = formats();
    if (hours)
        return printFormat(f.intervalHours, std::floor(seconds / 3600),
                           std::floor(std::fmod(seconds, 3600) / 60), std::fmod(seconds, 60));
    return printFormat(f.intervalMinutes, std::floor(seconds / 60), std::fmod(seconds, 60));
}

void formatInterval(gstr& out, double seconds, int hours) {
    out = formatInterval(seconds, hours);
}

// ---- locale values

gstr getLocaleString(int32_t type) {
    // Asked for on each call, so the answer follows a locale change at once, before the formats
    // are rebuilt.
    const platform::LocaleFormats locale = platform::localeFormats();
    auto digit = [](int value) { return gstr(std::string(1, static_cast<char>('0' + value))); };
    switch (type) {
    case glocaleDecimalSeparator: return gstr(locale.decimalSeparator);
    case glocaleDateOrder: return digit(locale.dateOrder);
    case glocaleDateSeparator: return gstr(locale.dateSeparator);
    case glocaleTimeSeparator: return gstr(locale.timeSeparator);
    case glocaleHourLeadingZero: return digit(locale.hourLeadingZero ? 1 : 0);
    case glocaleDayLeadingZero: return digit(locale.dayLeadingZero ? 1 : 0);
    case glocaleMonthLeadingZero: return digit(locale.monthLeadingZero ? 1 : 0);
    default: break;
    }
    // The four name lists adjoin, so each one ends where the next begins. Type 22 gives index 22 -
    // 16 = 6, Sunday.
    if (type >= glocaleDayName1 && type < glocaleShortDayName1)
        return gstr(locale.dayNames[static_cast<size_t>(type - glocaleDayName1)]);
    if (type >= glocaleShortDayName1 && type < glocaleMonthName1)
        return gstr(locale.shortDayNames[static_cast<size_t>(type - glocaleShortDayName1)]);
    if (type >= glocaleMonthName1 && type < glocaleShortMonthName1)
        return gstr(locale.monthNames[static_cast<size_t>(type - glocaleMonthName1)]);
    if (type >= glocaleShortMonthName1 && type < glocaleValueEnd)
        return gstr(locale.shortMonthNames[static_cast<size_t>(type - glocaleShortMonthName1)]);
    // Reached by types below 1, by the gap from 8 to 15, and from glocaleValueEnd up.
    return gstr("");
}

void getLocaleString(gstr& out, int32_t type) {
    out = getLocaleString(type);
}

gdateTimeParts getLocaleDateTimeParts() {
    const platform::LocaleFormats locale = platform::localeFormats();
    gdateTimeParts parts;
    // An order outside 0 to 2 becomes month-day-year, the same choice buildForm makes.
    parts.dateOrder = locale.dateOrder >= 0 && locale.dateOrder <= 2 ? locale.dateOrder : 0;
    parts.dateSeparator = gstr(locale.dateSeparator);
    parts.timeSeparator = gstr(locale.timeSeparator);
    parts.hourLeadingZero = locale.hourLeadingZero ? 1 : 0;
    parts.dayLeadingZero = locale.dayLeadingZero ? 1 : 0;
    parts.monthLeadingZero = locale.monthLeadingZero ? 1 : 0;
    return parts;
}
