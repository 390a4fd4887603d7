// Clocks of the program: the 32-bit millisecond tick and UTC as 100 ns ticks since 1601.
#pragma once
#include <cstdint>

namespace platform {
// Milliseconds since an arbitrary start, wrapping at 2^32.
uint32_t tickCount();
// The current UTC time as 100 ns ticks since 1601-01-01.
uint64_t utcTicks();
}
