/*
 * Ticks come from the system's monotonic clock, UTC from its real-time clock unless a function
 * installed in one shared atomic pointer replaces it.
 */
#include "platform/clock.h"

#include <atomic>
#include <ctime>

namespace platform {

namespace {
std::atomic<UtcClock> installedClock{nullptr};
}

uint32_t tickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    // Keeps the low 32 bits: 4294967297 ms becomes 1.
    return static_cast<uint32_t>(ms);
}

uint64_t monotonicMilliseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint64_t realUtcTicks() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // 1 s and 250 ns after 1970 add 10000002 ticks.
    return unixEpochTicks + static_cast<uint64_t>(ts.tv_sec) * 10000000ull +
           static_cast<uint64_t>(ts.tv_nsec) / 100u;
}

uint64_t utcTicks() {
    // Loaded once, so a concurrent reset to null cannot fall between test and call.
    UtcClock clock = installedClock.load(std::memory_order_acquire);
    return clock != nullptr ? clock() : realUtcTicks();
}

void setUtcClock(UtcClock clock) { installedClock.store(clock, std::memory_order_release); }

}  // namespace platform
