// gworkQueue: applies the changes that other threads request, one at a time and in the
// order they were posted, on one executor thread. It runs while a station is open:
// started near the end of a load, stopped when the station closes, drained when it is
// unloaded (always in the order stop, drain, start). A stopped executor's thread waits for
// the next start rather than end, so that a load does not pay for a new thread; it ends with
// its queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "foundation/gevent.h"
#include "foundation/gqueue.h"
#include "foundation/grequest.h"
#include "foundation/gthread.h"

// After every item the executor calls the screens' flush (gfoundationServices::screenFlush),
// which hands their accumulated dirty rectangles to their windows.
//
// The executor adds its CPU time to the tally an item names (grequest::tally). Reading the
// thread's CPU clock is a system call that costs more than a small item, so it is read only
// where one tally's run of consecutive items ends: a run is charged from the start of its
// first item to the start of the next item that names another tally or none, or to the
// moment the executor goes to sleep or stops; the screens' flush after each of its items
// counts with it.

class gworkQueue {
public:
    gworkQueue();
    // Stops the executor, drains the leftovers and ends the executor's thread, so that no
    // thread uses a freed queue.
    ~gworkQueue();

    gworkQueue(const gworkQueue&) = delete;
    gworkQueue& operator=(const gworkQueue&) = delete;

    // The process's queue. It is never destroyed, since its executor may still run when
    // the process ends.
    static gworkQueue& instance();

    // How a poster hands over its item: at once (the executor deletes the item after
    // running it), or waiting until it has run (the call then deletes it itself). An item
    // handed over with a late wake-up is queued at once, but a sleeping executor is woken
    // only when the poster pays the wake-up it then owes (platform::payOwedWake), at the
    // latest before the poster blocks past the debt's grace or ends: a port's thread pays
    // it once its next request is on the line and the oldest item it owes for has waited
    // the grace, so that the wake-up overlaps the device's answer and serves every item
    // handed over meanwhile. The queue must outlive that payment (the process's queue does).
    enum class posting { handOver, waitUntilRun, handOverWakeLater };
    // Hands over a heap item; the caller must not touch it afterwards. Answers 1 when the
    // item was queued (and, for a waiting poster, has run), 0 when it did not run: the queue
    // was stopping (the item is deleted unrun, not cancelled), or the item was cancelled
    // while its poster waited. A waiting post from the executor thread itself runs the item
    // in place, since waiting for the executor there would never end. Items posted before
    // the first start wait for it.
    //
    // A waiting poster never waits for a queue that will not run its item: once a stop has
    // stopped the executor, the stop takes every waiting poster's item still queued out and
    // cancels it, and a waiting poster whose item arrives after that, or after a drain while
    // no executor has started again (the station was unloaded), takes it back itself and
    // cancels it. Either way the post answers 0 without waiting for a drain or a start; a
    // close may join a poster's thread before it drains. Items handed over without waiting
    // stay for the drain, or for a start that follows the stop without one.
    //
    // Every item that a post hands over is run once or cancelled once, never both: run by
    // the executor; cancelled by the drain, by the stop (a waiting poster's item) or by its
    // waiting poster (an item it took back). An item whose poster found the queue open before
    // a stop, but that arrives only after the drain that followed, belongs to the station
    // that drain ended: it is cancelled, never run (by the next executor, by the next drain,
    // or by its waiting poster), and a poster that waits for it gets 0.
    int post(grequest* item, posting how = posting::handOver);

    // Clears the stop flag and starts the executor: its thread of an earlier start, else a new
    // one (below normal priority). Nothing when an executor already runs.
    void start();
    // Stops the executor after the item it runs (if any) and waits for it; then cancels the
    // items still queued whose posters wait, oldest first, and releases their posters (see
    // post). The other items stay for the drain. Does not wait when no executor runs.
    void stop();
    // After a stop: cancels and disposes of every item left in the queue, oldest first,
    // and clears the stop flag. No executor runs, and posters that come meanwhile see the
    // stop flag and delete their items themselves. The queue's mutex is held only to take
    // each item out, and the item is cancelled without it: a cancel may write to a
    // connection or answer a peer, and whoever looks at the queue meanwhile (queuedCount, a
    // waiting poster) need not wait for that. A waiting poster whose item arrived after the
    // stop may take it back meanwhile; the drain touches only the items it took out.
    void drain();

    // Long tasks poll this and give up when it is set.
    int isStopping() const { return stopping.load(); }
    // 1 when the calling thread is this queue's executor.
    int isExecutorThread() const;
    // The executor's CPU use in percent, as last measured.
    double cpuFigure() const { return m_cpuFigure.load(); }
    // The UTC time since the executor last started, in 100 ns ticks.
    void elapsedSinceStart(gtimeTicks& out) const;

    // How many items wait to run (the one running not counted).
    int32_t queuedCount();
    // How many times a post woke the sleeping executor.
    uint64_t wakeCount() const { return m_wakes.load(std::memory_order_relaxed); }
    // 1 while the executor sleeps (or has said it is about to) until a post wakes it.
    int isExecutorAsleep() const { return m_executorSleeps.load() == sleeping ? 1 : 0; }

    // Where a waiting poster is: between its two looks at the queue (it has read the drain
    // count and is about to read the stop flag), about to hand its item over (it has found
    // the queue open), about to take it back (it has found the queue stopped or drained), or
    // about to wait for it.
    enum class waitingPoint { lookingAtStop, handingOver, withdrawing, waiting };
    // Called by a waiting poster at each of those points; a test puts its own here to make
    // a stop, drain or start come in between. Empty: nothing.
    std::function<void(waitingPoint)> waitingPostProbe;
    // Called by the executor when a stop comes between two items of the batch it took, the
    // last thing before it takes the queue's mutex to put the rest back; a test puts its own
    // here to let a waiting poster look for its item meanwhile. Empty: nothing.
    std::function<void()> putBackProbe;
    // Called by the executor when it has found nothing to run, just before it says it sleeps;
    // and by a stop under the queue's mutex, once it has moved the intake into the queue and
    // before it raises the stop flag. A test puts its own here to make the two meet. Empty:
    // nothing.
    std::function<void()> idleProbe;
    std::function<void()> stopProbe;

    // The items waiting to run, oldest at the tail, under the queue's mutex; posts reach
    // it through a lock-free intake that the executor, the stop and the drain empty into
    // it. The executor sleeps on a word of its own (not on the queue's not-empty event):
    // a post wakes it only when it sleeps, with one wake and no lock, so a busy executor
    // costs its posters neither a lock nor a signal.
    gqueue queue;
    std::atomic<int> stopping{0};
    // Signalled while no executor runs.
    gevent stopped;
    // UTC ticks of the executor's last start; 0 until the first start.
    std::atomic<uint64_t> startTime{0};

private:
    static void executorMain(void* queue);
    // A waiting post found the queue stopped or drained: takes the item back out of the
    // queue, cancels and deletes it (true), unless a start came meanwhile or an executor, the
    // stop or a drain took it (false; whoever took it sets its event).
    bool withdrawUnrun(grequest& item);
    // After a stop has stopped the executor: cancels the queued items whose posters wait and
    // sets their events.
    void releaseWaitingPosters();
    // The one way an item taken out of the queue leaves it, once run (ran 1) or cancelled
    // (0): its waiting poster is released, learns whether it ran and deletes it; any other
    // item is deleted here.
    static void letGoOfTakenItem(grequest& item, int ran);
    // Wakes the executor if it sleeps; the owed wake-up of a late hand-over.
    void wakeIfAsleep();
    static void payWake(void* queue);
    void runExecutor();
    // Runs the items until a stop.
    void runUntilStopped();
    // The executor stopped: its thread waits for the next start (true) or its queue's end.
    bool parkExecutor();
    // Under the queue's mutex: takes every item out of the queue and the intake, as a
    // chain linked by newer, oldest first, in no queue (null: none).
    gqueueObject* takeBatch();
    // Runs a chain of items taken out of the queue, oldest first, or cancels those posted
    // before the last drain; when a stop comes between two of them, puts the rest back at
    // the oldest end for the drain.
    void runBatch(gqueueObject* oldest);
    void refreshCpuFigure(uint32_t& lastTick);
    // On the executor, before an item for next (null: none) runs or before the executor
    // sleeps: ends the current tally's run, with one reading of the clock, unless next
    // continues it.
    void switchTally(const gexecutorTally* next);

    // Under the queue's mutex: empties the intake into a chain linked both ways, in no
    // queue, and answers its oldest (null: none).
    gqueueObject* takeIntake();
    // Under the queue's mutex: moves the intake into the queue, oldest first.
    void absorbIntake();

    // Items posted since the executor last looked, newest first, chained by their older
    // links.
    alignas(64) std::atomic<gqueueObject*> m_intake{nullptr};
    // sleeping while the executor waits (or is about to wait) for a post; the poster that
    // turns it back to awake wakes it. A 32-bit word, so that the wait is a bare futex.
    enum : uint32_t { awake = 0, sleeping = 1 };
    alignas(64) std::atomic<uint32_t> m_executorSleeps{awake};
    std::atomic<uint64_t> m_wakes{0};

    std::atomic<double> m_cpuFigure{0.0};
    // The executor's current run: its tally (null when none runs) and the thread's CPU
    // time (100 ns ticks) at its start. The executor's own.
    gexecutorTally m_runTally;
    uint64_t m_runSince = 0;
    // How many drains there have been; every post reads it before the stop flag, so it is
    // kept apart from what the executor writes.
    alignas(64) std::atomic<uint32_t> m_drains{0};
    // Set by a drain, cleared by the next start, both under the queue's mutex (read without
    // it only as a hint): what is posted meanwhile waits for a load. The start clears the
    // stop flag under the mutex too, so that a waiting poster that finds either set there
    // knows that no executor will take its queued item.
    std::atomic<bool> m_drained{false};
    // Whether the executor's thread exists (it may be waiting for a start); under the
    // starting thread's calls (start, the destructor).
    bool m_threadAlive = false;
    // Wakes a stopped executor's thread: for a start, or, with m_retiring, to end it.
    gevent m_resume{1, 1};
    std::atomic<bool> m_retiring{false};
    // Set by the executor's thread as it ends (its last touch of the queue).
    gevent m_threadEnded{1, 0};
};
