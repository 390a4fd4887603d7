#include "platform/timezone.h"

#include <ctime>

namespace platform {

bool localCivilTime(int64_t unixSeconds, CivilTime& out) {
    time_t t = static_cast<time_t>(unixSeconds);
    if (static_cast<int64_t>(t) != unixSeconds) return false;
    tm local{};
    if (!localtime_r(&t, &local)) return false;
    out.year = local.tm_year + 1900;
    out.month = local.tm_mon + 1;
    out.day = local.tm_mday;
    out.hour = local.tm_hour;
    out.minute = local.tm_min;
    out.second = local.tm_sec;
    // A leap second shown as :60 by some zone files is the last second of the minute here.
    if (out.second > 59) out.second = 59;
    return true;
}

int32_t utcOffsetAt(int64_t unixSeconds) {
    time_t t = static_cast<time_t>(unixSeconds);
    if (static_cast<int64_t>(t) != unixSeconds) return 0;
    tm local{};
    if (!localtime_r(&t, &local)) return 0;
    return static_cast<int32_t>(local.tm_gmtoff);
}

}  // namespace platform
