#include "platform/clock.h"

#include <ctime>

namespace platform {

uint32_t tickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

uint64_t utcTicks() {
    // Seconds between 1601-01-01 and 1970-01-01.
    constexpr uint64_t epochDifference = 11644473600ull;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return (static_cast<uint64_t>(ts.tv_sec) + epochDifference) * 10000000ull +
           static_cast<uint64_t>(ts.tv_nsec) / 100u;
}

}  // namespace platform
