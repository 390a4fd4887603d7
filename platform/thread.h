// Threads of the program: detached threads at normal or below-normal priority, and the
// calling thread's CPU time and creation time.
#pragma once

#include <cstdint>

namespace platform {

enum class ThreadPriority { normal, belowNormal };

// Starts a detached thread that calls function(data). A below-normal thread runs with a
// nice value a little above the process's; a normal one with the process's own. Answers
// false when the thread could not be created.
bool startThread(void (*function)(void*), void* data, ThreadPriority priority);

// The nice value of the calling thread (higher is lower priority).
int currentThreadNice();
// The nice value that normal-priority threads get, and the step below-normal adds to it.
int processNice();
inline constexpr int belowNormalNiceStep = 2;

// Kernel plus user time of the calling thread, in 100 ns ticks.
uint64_t currentThreadCpuTicks();
// The UTC time (100 ns ticks since 1601) at which the calling thread was created. Exact for
// threads started by startThread; for others it is read from the system once per thread.
uint64_t currentThreadCreationTicks();

}  // namespace platform
