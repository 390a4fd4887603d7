// gtimer and gtimerService: the periodic activities of a station (device poll intervals,
// program intervals) driven by one thread. Times are 32-bit millisecond ticks compared
// with wrap-around arithmetic, so the service keeps working across the tick's wrap.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/gevent.h"
#include "foundation/gmutex.h"
#include "foundation/gtimeout.h"
#include "platform/clock.h"

class gtimer {
public:
    gtimer() = default;
    explicit gtimer(gtimeout period) : period(period) {}
    virtual ~gtimer();

    gtimer(const gtimer&) = delete;
    gtimer& operator=(const gtimer&) = delete;

    // Runs on the timer thread while the service's mutex is held: it must only start work
    // elsewhere and return.
    virtual void fire() = 0;

    gtimeout period;
    gtimer* next = nullptr;
    // The tick at which the timer next fires; guarded by the service's mutex.
    uint32_t due = 0xFFFFFFFFu;
};

class gtimerService {
public:
    using TickSource = uint32_t (*)();

    gtimerService() = default;
    // Ends the thread, so that it never outlives the service.
    ~gtimerService();

    gtimerService(const gtimerService&) = delete;
    gtimerService& operator=(const gtimerService&) = delete;

    // The process's service. It is never destroyed, since its thread may still run when
    // the process ends.
    static gtimerService& instance();

    // Registers the timer at the head of the list; a timer with the infinite period is
    // never scheduled. With immediate non-zero it fires as soon as the service starts,
    // otherwise one period after the start.
    void add(gtimer& timer, int immediate);
    // Takes the timer out of the list (nothing when it is not in it), so that its owner
    // may go while the service lives on.
    void remove(gtimer& timer);
    // Starts the timer thread; without timers no thread is started.
    void start();
    // Ends the timer thread after its current pass and waits for it. The list is empty
    // afterwards, also when no thread ran, so that no timer of a closed station stays in it.
    void stop();
    // Restarts the timer's interval from now (immediate 0) or makes it due now
    // (immediate non-zero), and wakes the thread if it is waiting.
    void wake(gtimer& timer, int immediate);

    // The thread's set-up: every timer's first due time.
    void schedule();
    // One pass of the thread: fires the due timers and answers how long to wait before
    // the next pass (at most the longest period found by schedule).
    uint32_t pass();

    gmutex mutex;
    gtimer* timers = nullptr;
    gevent wakeEvent;
    // Signalled while no timer thread runs.
    gevent threadEnded;
    std::atomic<int> stopRequested{1};
    // Where the thread reads the time; tests put a clock of their own here before they
    // start the service.
    TickSource tickSource = platform::tickCount;

private:
    static void threadMain(void* service);
    void run();
    void endThread();

    uint32_t m_longestPeriod = 0;
};
