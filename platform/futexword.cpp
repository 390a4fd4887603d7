/*
 * Wraps the raw futex system call in its private form, which serves the threads of one process.
 */
#include "platform/futexword.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the futex sleeps on the atomic's own 32 bits");

// The kernel compares the word with value and goes to sleep as one step, so a waker that changes
// the word first and then wakes is not missed.
void futexWait(std::atomic<uint32_t>& word, uint32_t value) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void futexWakeOne(std::atomic<uint32_t>& word) {
    constexpr int oneSleeper = 1;
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, oneSleeper, nullptr, nullptr, 0);
}

}  // namespace platform
