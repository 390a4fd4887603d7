// The user's locale as the program reads it: the decimal separator, the date order and
// separators, the leading-zero flags and the day and month names. Read from the C library's
// locale (LC_NUMERIC and LC_TIME of the environment) unless a test has fixed them.
#pragma once

#include <array>
#include <string>

namespace platform {

struct LocaleFormats {
    std::string decimalSeparator = ".";
    int dateOrder = 0;                 // 0 month-day-year, 1 day-month-year, 2 year-month-day
    std::string dateSeparator = "/";
    std::string timeSeparator = ":";
    int hourLeadingZero = 0;           // 1: hours always with two digits
    int dayLeadingZero = 0;
    int monthLeadingZero = 0;
    std::array<std::string, 7> dayNames{};          // full names, Monday first
    std::array<std::string, 7> shortDayNames{};     // abbreviated names, Monday first
    std::array<std::string, 12> monthNames{};       // full names, January first
    std::array<std::string, 12> shortMonthNames{};  // abbreviated names, January first
};

// The current locale formats: the ones fixed by setLocaleFormats when set, otherwise
// those read from the environment's locale (read once, on first use).
LocaleFormats localeFormats();

// Fixes the locale formats (tests, or a user setting); null returns to the environment's.
void setLocaleFormats(const LocaleFormats* formats);

// Reads the formats of a named locale ("" for the environment's). Categories that the
// C library cannot load take the values of the C locale.
LocaleFormats readLocaleFormats(const char* name);

// Derives the date order, date separator and day and month leading zeros from a strftime
// date format (the locale's D_FMT), and the time separator and hour leading zero from a
// strftime time format (T_FMT). Parts the formats do not show keep their values in out.
void deriveDateTimeParts(const std::string& dateFormat, const std::string& timeFormat,
                         LocaleFormats& out);

}  // namespace platform
