// The station-wide queue of bistate registers whose changed state waits for its set
// delay, and the timer thread that moves due states to the work queue's executor. The
// thread starts with the program and runs until it ends; it costs nothing while the
// queue is empty.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/gqueue.h"
#include "foundation/grequest.h"

class gbistateLifeline;
class gbistateSupplement;

class gbistateDelayQueue {
public:
    static constexpr uint32_t tickMilliseconds = 50;

    // The process's queue (its thread is started with it).
    static gbistateDelayQueue& instance();

    // Times are milliseconds of platform::monotonicMilliseconds, which never wraps: a due
    // time is the report's time plus the delay, whatever the delay's size.
    //
    // A state that must wait: a supplement not queued joins (when the state changes
    // anything); one already queued takes a different state and waits anew from now.
    void offer(gbistateSupplement& supplement, int32_t state, uint64_t now);
    // Takes the supplement out (it is being destroyed).
    void leave(gbistateSupplement& supplement);
    int isQueued(gbistateSupplement& supplement);
    // Posts every due state, the longest-waiting first, and takes those entries out.
    // Entries not due yet stay and do not hold the others back. Returns how many.
    int32_t postDue(uint64_t now);

    gqueue queue;

private:
    gbistateDelayQueue() = default;
    static void threadMain(void* self);
};

// Applies a state that has waited for its delay: immediate, with the source told. Nothing
// when the register went in the meantime (the station was unloaded after it was posted);
// a register going while the state is applied waits for it.
class grequestDelayedState : public grequest {
public:
    grequestDelayedState(gbistateSupplement* supplement, int32_t state);
    void execute() override;

    std::shared_ptr<gbistateLifeline> lifeline;
    int32_t state;
};
