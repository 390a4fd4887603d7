// A 32-bit atomic word a thread sleeps on through the kernel's futex, with no spinning
// first: the standard library's atomic wait spins and yields the CPU a few times before it
// sleeps, which a thread woken once for each piece of work pays in system calls every
// time, on a busy machine for nothing.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

// Sleeps while the word holds value; returns at once when it does not. May return early
// (a signal, a spurious wake-up): the caller looks at the word again.
void futexWait(std::atomic<uint32_t>& word, uint32_t value);
// Wakes one thread sleeping on the word.
void futexWakeOne(std::atomic<uint32_t>& word);

}  // namespace platform
