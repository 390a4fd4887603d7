// gthread starts the program's threads: a framework thread (CGUIThread) for the threads that
// may need the user interface, or a plain thread at below-normal priority for all others.
// Beside it: UTC and thread time readings as two 32-bit halves, and the launcher of outside
// programs.
#pragma once

#include <cstdint>

#include "foundation/gstr.h"

class gthread {
public:
    // Starts function(data) on a new thread: 1 started, 0 when it could not be created.
    int start(void (*function)(void*), void* data);

    int useGuiThread = 0;
    // The name the new thread shows (ps, top, a debugger).
    const char* name = "worker";
};

// The framework thread. Until the user interface takes over such threads, it runs as a
// plain thread at normal priority; the object is deleted when its function has returned,
// since nothing refers to it after the start.
class CGUIThread {
public:
    CGUIThread() = default;
    CGUIThread(void (*function)(void*), void* data) : data(data), function(function) {}
    virtual ~CGUIThread();

    CGUIThread(const CGUIThread&) = delete;
    CGUIThread& operator=(const CGUIThread&) = delete;

    virtual int InitInstance();
    // Calls the function with the data, then answers ExitInstance.
    virtual int Run();
    virtual int ExitInstance();

    void* data = nullptr;
    void (*function)(void*) = nullptr;
};

// A 64-bit count of 100 ns ticks held as two unsigned 32-bit halves, high half first.
struct gtimeTicks {
    uint32_t high = 0;
    uint32_t low = 0;

    static gtimeTicks fromValue(uint64_t value) noexcept {
        return {static_cast<uint32_t>(value >> 32), static_cast<uint32_t>(value)};
    }
    uint64_t value() const noexcept { return (static_cast<uint64_t>(high) << 32) | low; }
    double toDouble() const noexcept { return high * 4294967296.0 + low; }

    // The difference of two readings, borrowing from the high half.
    gtimeTicks operator-(const gtimeTicks& other) const noexcept {
        gtimeTicks result;
        result.low = low - other.low;
        result.high = high - other.high - (low < other.low ? 1u : 0u);
        return result;
    }
    // Adds to a total, carrying into the high half.
    gtimeTicks& operator+=(const gtimeTicks& other) noexcept {
        const uint32_t sum = low + other.low;
        high += other.high + (sum < low ? 1u : 0u);
        low = sum;
        return *this;
    }
};

// The current UTC time as ticks since 1601.
void gsystemTimeTicks(gtimeTicks& out);
// How long the calling thread has existed.
void gthreadAge(gtimeTicks& out);
// Kernel plus user time of the calling thread.
void gthreadCpuTime(gtimeTicks& out);
// The calling thread's CPU use since it was created, in percent; 0 while no time has
// passed since its creation.
double gthreadCpuPercent();

// Starts the program that a command line names, with the line's arguments, detached from
// this program and never through a shell. Non-zero when the program was started.
int launchProgram(const gstr& commandLine);
