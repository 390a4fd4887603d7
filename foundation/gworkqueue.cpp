#include "foundation/gworkqueue.h"

#include "foundation/gmutex.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace {

std::atomic<gscreenFlushFunction> installedScreenFlush{nullptr};

// The queue whose executor runs on this thread, if any.
thread_local const gworkQueue* executorOfThisThread = nullptr;

grequest* requestOf(gqueueObject* link) { return static_cast<grequestLink*>(link)->request; }

}  // namespace

void ginstallScreenFlush(gscreenFlushFunction flush) { installedScreenFlush.store(flush); }

gworkQueue::gworkQueue() = default;

gworkQueue::~gworkQueue() {
    stop();
    drain();
}

gworkQueue& gworkQueue::instance() {
    static gworkQueue* const processQueue = new gworkQueue;
    return *processQueue;
}

int gworkQueue::post(grequest* item, posting how) {
    const int wait = how == posting::waitUntilRun ? 1 : 0;
    if (wait != 0 && executorOfThisThread == this) {
        // The executor would wait for itself. Running the item here keeps the one-at-a-time
        // rule (nothing else runs meanwhile) and gives the poster what it waits for.
        if (stopping.load()) {
            delete item;
            return 0;
        }
        item->wait = 1;
        item->execute();
        delete item;
        return 1;
    }

    queue.mutex.lock(gtimeout::infinite);
    if (stopping.load()) {
        queue.mutex.release();
        delete item;
        return 0;
    }
    item->wait = wait != 0 ? 1 : 0;
    item->ran = 0;
    if (wait != 0) item->done.reset();
    item->link.queue(queue);
    queue.mutex.release();

    if (wait == 0) return 1;
    item->done.wait(gtimeout::infinite);
    const int ran = item->ran;
    delete item;
    return ran;
}

void gworkQueue::start() {
    if (stopped.wait(0) == 0) return;  // an executor runs already
    // A stop leaves its wake-up item behind (the executor ends without taking it). A start
    // that follows without a drain must not run it, so it goes now; other items stay.
    queue.mutex.lock(gtimeout::infinite);
    for (gqueueObject* link = queue.tail; link != nullptr;) {
        gqueueObject* newer = link->newer;
        grequest* item = requestOf(link);
        if (dynamic_cast<grequestDummy*>(item) != nullptr) {
            link->unqueue();
            delete item;
        }
        link = newer;
    }
    queue.mutex.release();
    stopping.store(0);
    stopped.reset();
    // The platform call tells us when no thread could be made; the stop must not wait
    // for an executor that never existed.
    if (!platform::startThread(executorMain, this, platform::ThreadPriority::belowNormal)) {
        stopped.set();
    }
}

void gworkQueue::stop() {
    queue.mutex.lock(gtimeout::infinite);
    // The mutex is recursive, so the post takes it again. The dummy sets the not-empty
    // event even for an empty queue, which wakes the executor to see the flag.
    post(new grequestDummy);
    stopping.store(1);
    queue.mutex.release();
    stopped.wait(gtimeout::infinite);
}

void gworkQueue::drain() {
    while (queue.tail != nullptr) {
        grequest* item = requestOf(queue.tail);
        item->link.unqueue();
        item->cancel();
        if (item->wait != 0) {
            item->done.set();  // its poster deletes it, and learns that it did not run
        } else {
            delete item;
        }
    }
    stopping.store(0);
}

void gworkQueue::elapsedSinceStart(gtimeTicks& out) const {
    gtimeTicks now;
    gsystemTimeTicks(now);
    out = now - gtimeTicks::fromValue(startTime.load());
}

void gworkQueue::executorMain(void* queue) { static_cast<gworkQueue*>(queue)->runExecutor(); }

void gworkQueue::runExecutor() {
    executorOfThisThread = this;
    gtimeTicks now;
    gsystemTimeTicks(now);
    startTime.store(now.value());

    // The CPU figure is refreshed before each item, but at most once a millisecond: reading
    // the thread's CPU time is a system call that would otherwise cost a fifth of an item.
    uint32_t lastFigureTick = platform::tickCount() - 1;
    for (;;) {
        uint32_t tick = platform::tickCount();
        if (tick != lastFigureTick) {
            lastFigureTick = tick;
            m_cpuFigure.store(gthreadCpuPercent());
        }
        queue.notEmpty.wait(gtimeout::infinite);
        queue.mutex.lock(gtimeout::infinite);
        if (stopping.load()) {
            queue.mutex.release();
            executorOfThisThread = nullptr;
            // Last touch of the queue: the stopper may free it as soon as this is set.
            stopped.set();
            return;
        }
        gqueueObject* oldest = queue.tail;
        if (oldest == nullptr) {
            // Only a drain running against the rules could empty it under our feet.
            queue.mutex.release();
            continue;
        }
        grequest* item = requestOf(oldest);
        oldest->unqueue();
        queue.mutex.release();

        item->execute();
        if (item->wait != 0) {
            item->ran = 1;
            item->done.set();  // the poster deletes it
        } else {
            delete item;
        }

        if (gscreenFlushFunction flush = installedScreenFlush.load()) flush();
    }
}
