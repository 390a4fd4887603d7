// Clocks of the program: the 32-bit millisecond tick and UTC as 100 ns ticks since 1601.
// Tests may fix the UTC clock; the tick always runs with real time, because waits use it.
#pragma once
#include <cstdint>

namespace platform {
// Milliseconds since an arbitrary start, wrapping at 2^32.
uint32_t tickCount();
// Milliseconds since an arbitrary start, never wrapping nor going back.
uint64_t monotonicMilliseconds();
// The current UTC time as 100 ns ticks since 1601-01-01.
uint64_t utcTicks();
// The real UTC time, whatever clock is installed.
uint64_t realUtcTicks();

// Replaces the UTC clock with the given function (tests); null returns to the real clock.
using UtcClock = uint64_t (*)();
void setUtcClock(UtcClock clock);

// Ticks between 1601-01-01 and 1970-01-01, for conversions from Unix times.
inline constexpr uint64_t unixEpochTicks = 11644473600ull * 10000000ull;
}
