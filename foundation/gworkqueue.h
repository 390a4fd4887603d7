// gworkQueue: applies the changes that other threads request, one at a time and in the
// order they were posted, on one executor thread. It runs while a station is open:
// started near the end of a load, stopped when the station closes, drained when it is
// unloaded (always in the order stop, drain, start).
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/gevent.h"
#include "foundation/gqueue.h"
#include "foundation/grequest.h"
#include "foundation/gthread.h"

// The screens install the function that hands their accumulated dirty rectangles to
// their windows; the executor calls it after every item, so that each change is
// repainted once its item is complete. With nothing installed there is nothing to flush.
using gscreenFlushFunction = void (*)();
void ginstallScreenFlush(gscreenFlushFunction flush);

class gworkQueue {
public:
    gworkQueue();
    // Stops the executor and drains the leftovers, so that no thread uses a freed queue.
    ~gworkQueue();

    gworkQueue(const gworkQueue&) = delete;
    gworkQueue& operator=(const gworkQueue&) = delete;

    // The process's queue. It is never destroyed, since its executor may still run when
    // the process ends.
    static gworkQueue& instance();

    // How a poster hands over its item: at once (the executor deletes the item after
    // running it), or waiting until it has run (the call then deletes it itself).
    enum class posting { handOver, waitUntilRun };
    // Hands over a heap item; the caller must not touch it afterwards. Answers 1 when the
    // item was queued (and, for a waiting poster, has run), 0 when it was deleted without
    // running: the queue was stopping, or it was cancelled by the drain while its poster
    // waited. A waiting post from the executor thread itself runs the item in place, since
    // waiting for the executor there would never end.
    int post(grequest* item, posting how = posting::handOver);

    // Clears the stop flag and starts the executor (a plain thread). Nothing when an
    // executor already runs.
    void start();
    // Ends the executor after the item it runs (if any) and waits for it; the items still
    // queued stay for the drain. Returns at once when no executor runs.
    void stop();
    // After a stop: cancels and disposes of every item left in the queue, oldest first,
    // and clears the stop flag. Takes no lock: no executor runs, and posters that come
    // meanwhile see the stop flag and delete their items themselves.
    void drain();

    // Long tasks poll this and give up when it is set.
    int isStopping() const { return stopping.load(); }
    // The executor's CPU use in percent, as last measured.
    double cpuFigure() const { return m_cpuFigure.load(); }
    // The UTC time since the executor last started, in 100 ns ticks.
    void elapsedSinceStart(gtimeTicks& out) const;

    gqueue queue;
    std::atomic<int> stopping{0};
    // Signalled while no executor runs.
    gevent stopped;
    // UTC ticks of the executor's last start; 0 until the first start.
    std::atomic<uint64_t> startTime{0};

private:
    static void executorMain(void* queue);
    void runExecutor();

    std::atomic<double> m_cpuFigure{0.0};
};
