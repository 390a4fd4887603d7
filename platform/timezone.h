// The local time zone: the wall-clock time of a UTC instant and the offset in force at an
// instant, by the C library's rules (TZ, else the system's zone). Tests fix the zone with
// setenv("TZ", ...) and tzset().
#pragma once

#include <cstdint>

namespace platform {

struct CivilTime {
    int32_t year = 0;
    int32_t month = 0;    // 1 to 12
    int32_t day = 0;      // 1 to 31
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
};

// The local wall-clock time of the UTC instant (seconds since 1970-01-01 00:00 UTC), by
// the zone's rules at that instant. False when the C library cannot convert it.
bool localCivilTime(int64_t unixSeconds, CivilTime& out);

// Local time minus UTC, in seconds, in force at the instant; 0 when it cannot be told.
int32_t utcOffsetAt(int64_t unixSeconds);

}  // namespace platform
