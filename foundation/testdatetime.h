// The date-and-time setting of a test: a fixed time zone for the object's life, and on its
// end the real clock, the environment's locale and the local-time setting back. Tests only.
#pragma once

#include <cstdint>
#include <ctime>

#include "foundation/gdatetime.h"
#include "platform/clock.h"
#include "platform/locale.h"
#include "platform/testzone.h"

// Ticks since 1601 of a UTC time, worked out through the C library and not the program's
// own calendar.
inline uint64_t testUtcTicks(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    const int64_t unix = timegm(&t);
    return static_cast<uint64_t>(unix + 11644473600ll) * 10000000ull + static_cast<uint64_t>(ms) * 10000ull;
}

class testDateTimeScope {
public:
    explicit testDateTimeScope(const char* zoneRules) : m_zone(zoneRules) {}
    ~testDateTimeScope() {
        platform::setUtcClock(nullptr);
        platform::setLocaleFormats(nullptr);
        initDateTimeFormats();
        gUseGMT = 0;
    }
    testDateTimeScope(const testDateTimeScope&) = delete;
    testDateTimeScope& operator=(const testDateTimeScope&) = delete;

private:
    platform::testTimeZone m_zone;
};
