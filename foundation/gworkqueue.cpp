#include "foundation/gworkqueue.h"

#include <optional>
#include <stdexcept>

#include "foundation/gfoundationservices.h"
#include "foundation/gmutex.h"
#include "platform/clock.h"
#include "platform/futexword.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace {

// The queue whose executor runs on this thread, if any.
thread_local const gworkQueue* executorOfThisThread = nullptr;

grequest* requestOf(gqueueObject* link) { return static_cast<grequestLink*>(link)->request; }

}  // namespace

gworkQueue::gworkQueue() = default;

gworkQueue::~gworkQueue() {
    stop();
    drain();
    if (m_threadAlive) {
        m_retiring.store(true);
        m_resume.set();
        m_threadEnded.wait(gtimeout::infinite);
    }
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
    // Read before the stop flag: should a stop and its drain pass before the item arrives,
    // the count tells that the item belongs to the station the drain ended.
    const uint32_t drains = m_drains.load();
    if (wait != 0 && waitingPostProbe) waitingPostProbe(waitingPoint::lookingAtStop);
    if (stopping.load()) {
        delete item;
        return 0;
    }
    if (item->link.owner != nullptr) throw std::logic_error("object already queued in gqueueObject::queue()");

    // Only a waiting poster needs an event, and it lives here, with the poster.
    std::optional<gevent> finished;
    if (wait != 0) {
        finished.emplace(1, 0);
        if (waitingPostProbe) waitingPostProbe(waitingPoint::handingOver);
    }
    item->wait = wait != 0 ? 1 : 0;
    item->ran = 0;
    item->done = finished ? &*finished : nullptr;
    item->postedAfterDrains = drains;

    // Posters take no lock: the item joins the intake, which the executor moves into the
    // queue in one go. It is woken only when it sleeps.
    gqueueObject* link = &item->link;
    link->older = m_intake.load(std::memory_order_relaxed);
    while (!m_intake.compare_exchange_weak(link->older, link)) {
    }
    if (how == posting::handOverWakeLater && executorOfThisThread != this) {
        // Paid at the poster's next chance; until then a sleeping executor sleeps on.
        platform::oweWake(&gworkQueue::payWake, this);
        return 1;
    }
    wakeIfAsleep();

    if (wait == 0) return 1;
    // Looked at now and again while waiting: a stop (and the unload's drain) may pass between
    // this post's look at the stop flag and its item's arrival, leaving it to nobody until
    // a start or a drain that its poster may be keeping from coming.
    constexpr uint32_t orphanLookMs = 100;
    for (;;) {
        if (m_drained.load() || stopping.load() != 0) {
            if (waitingPostProbe) waitingPostProbe(waitingPoint::withdrawing);
            if (withdrawUnrun(*item)) return 0;
        }
        if (waitingPostProbe) waitingPostProbe(waitingPoint::waiting);
        if (finished->wait(gtimeout(orphanLookMs)) != 0) break;
    }
    const int ran = item->ran;
    delete item;
    return ran;
}

bool gworkQueue::withdrawUnrun(grequest& item) {
    // The queue is stopped, or drained (the station was unloaded): nothing would run the
    // item before the next start, which may never come while its poster waits (a close joins
    // a data link's thread before it drains). One that an executor took is left to it; one
    // still queued is taken back, so that its poster fails at once.
    {
        gmutexLock lock(queue.mutex, gtimeout::infinite);
        // Looked at again under the mutex, which a start holds while it clears both: an
        // executor started since the poster looked may hold the item in the batch it took.
        if (!m_drained.load() && stopping.load() == 0) return false;
        absorbIntake();
        // Only an item in the queue itself has it as owner; one an executor or a drain took
        // has none, and its poster is released by whoever took it.
        if (item.link.owner != &queue) return false;
        item.link.unqueue();
    }
    item.cancel();
    delete &item;
    return true;
}

void gworkQueue::letGoOfTakenItem(grequest& item, int ran) {
    if (item.wait == 0) {
        delete &item;
        return;
    }
    item.ran = ran;
    item.done->set();
}

void gworkQueue::releaseWaitingPosters() {
    // Taken out under the mutex, oldest first, and cancelled without it, as the drain does.
    gqueueObject* first = nullptr;
    gqueueObject* last = nullptr;
    {
        gmutexLock lock(queue.mutex, gtimeout::infinite);
        absorbIntake();
        for (gqueueObject* link = queue.tail; link != nullptr;) {
            gqueueObject* newer = link->newer;
            if (requestOf(link)->wait != 0) {
                link->unqueue();
                (last != nullptr ? last->newer : first) = link;
                last = link;
            }
            link = newer;
        }
    }
    while (first != nullptr) {
        gqueueObject* newer = first->newer;
        first->newer = nullptr;
        grequest* item = requestOf(first);
        item->cancel();
        letGoOfTakenItem(*item, 0);
        first = newer;
    }
}

void gworkQueue::wakeIfAsleep() {
    // Read before it is written, so that a busy executor's flag stays in its cache.
    if (m_executorSleeps.load() == sleeping && m_executorSleeps.exchange(awake) == sleeping) {
        m_wakes.fetch_add(1, std::memory_order_relaxed);
        platform::futexWakeOne(m_executorSleeps);
    }
}

void gworkQueue::payWake(void* queue) { static_cast<gworkQueue*>(queue)->wakeIfAsleep(); }

gqueueObject* gworkQueue::takeIntake() {
    // The intake is chained newest first by the older links; the newer links are added.
    gqueueObject* newer = nullptr;
    for (gqueueObject* link = m_intake.exchange(nullptr); link != nullptr; link = link->older) {
        link->newer = newer;
        newer = link;
    }
    return newer;
}

void gworkQueue::absorbIntake() {
    for (gqueueObject* link = takeIntake(); link != nullptr;) {
        gqueueObject* newer = link->newer;
        link->link(queue);
        link = newer;
    }
}

gqueueObject* gworkQueue::takeBatch() {
    gqueueObject* fresh = takeIntake();
    gqueueObject* oldest = queue.tail;
    if (oldest == nullptr) return fresh;
    // Items left in the queue (posted before the start, or put back at a stop) are older
    // than the intake's.
    for (gqueueObject* link = oldest; link != nullptr; link = link->newer) link->owner = nullptr;
    queue.head->newer = fresh;
    if (fresh != nullptr) fresh->older = queue.head;
    queue.head = nullptr;
    queue.tail = nullptr;
    return oldest;
}

int32_t gworkQueue::queuedCount() {
    gmutexLock lock(queue.mutex, gtimeout::infinite);
    absorbIntake();
    int32_t count = 0;
    for (gqueueObject* link = queue.tail; link != nullptr; link = link->newer) ++count;
    return count;
}

void gworkQueue::start() {
    if (stopped.wait(0) == 0) return;  // an executor runs already
    // A stop leaves its wake-up item behind (the executor ends without taking it). A start
    // that follows without a drain must not run it, so it goes now; other items stay.
    queue.mutex.lock(gtimeout::infinite);
    absorbIntake();
    for (gqueueObject* link = queue.tail; link != nullptr;) {
        gqueueObject* newer = link->newer;
        grequest* item = requestOf(link);
        if (dynamic_cast<grequestDummy*>(item) != nullptr) {
            link->unqueue();
            delete item;
        }
        link = newer;
    }
    // Under the mutex, so that a waiting poster that takes its item back does so before the
    // executor can take it, or not at all.
    m_drained.store(false);
    stopping.store(0);
    queue.mutex.release();
    stopped.reset();
    if (m_threadAlive) {
        m_resume.set();
        return;
    }
    // The platform call tells us when no thread could be made; the stop must not wait
    // for an executor that never existed.
    if (!platform::startThread("executor", platform::ThreadPriority::belowNormal, executorMain, this)) {
        stopped.set();
        return;
    }
    m_threadAlive = true;
}

void gworkQueue::stop() {
    queue.mutex.lock(gtimeout::infinite);
    // The dummy wakes the executor to see the flag, and stays in the queue for the drain.
    post(new grequestDummy);
    absorbIntake();
    if (stopProbe) stopProbe();
    stopping.store(1);
    queue.mutex.release();
    // The dummy's post woke only an executor that already slept. One that found the queue
    // empty just before the dummy came may have looked at the intake after it was moved into
    // the queue, and at the flag before it was raised, and sleeps now: woken here, after the
    // flag, it sees it.
    wakeIfAsleep();
    stopped.wait(gtimeout::infinite);
    releaseWaitingPosters();
}

void gworkQueue::drain() {
    for (;;) {
        queue.mutex.lock(gtimeout::infinite);
        absorbIntake();
        gqueueObject* oldest = queue.tail;
        if (oldest == nullptr) {
            // An item that arrives from now on, from a poster that found the queue open
            // before the stop, is known by the count and is cancelled, never run.
            m_drains.fetch_add(1);
            m_drained.store(true);
            queue.mutex.release();
            break;
        }
        oldest->unqueue();
        queue.mutex.release();
        grequest* item = requestOf(oldest);
        item->cancel();
        letGoOfTakenItem(*item, 0);
    }
    stopping.store(0);
}

int gworkQueue::isExecutorThread() const { return executorOfThisThread == this ? 1 : 0; }

void gworkQueue::elapsedSinceStart(gtimeTicks& out) const {
    gtimeTicks now;
    gsystemTimeTicks(now);
    out = now - gtimeTicks::fromValue(startTime.load());
}

void gworkQueue::executorMain(void* queue) { static_cast<gworkQueue*>(queue)->runExecutor(); }

void gworkQueue::refreshCpuFigure(uint32_t& lastTick) {
    // Reading the thread's CPU time is a system call that costs more than a small item, so
    // the figure is refreshed once per batch at most, and at most once a millisecond.
    const uint32_t tick = platform::tickCount();
    if (tick == lastTick) return;
    lastTick = tick;
    m_cpuFigure.store(gthreadCpuPercent());
}

void gworkQueue::switchTally(const gexecutorTally* next) {
    const bool continues = next != nullptr && m_runTally != nullptr && *next == m_runTally;
    if (continues || (next == nullptr && m_runTally == nullptr)) return;
    const uint64_t now = platform::currentThreadCpuTicks();
    if (m_runTally != nullptr) m_runTally->fetch_add(now - m_runSince);
    m_runTally = next != nullptr ? *next : nullptr;
    m_runSince = now;
}

bool gworkQueue::parkExecutor() {
    m_executorSleeps.store(awake);
    executorOfThisThread = nullptr;
    // The stopper goes on (to a drain, a start, or the queue's end) once this is set.
    stopped.set();
    m_resume.wait(gtimeout::infinite);
    if (m_retiring.load()) {
        // Last touch of the queue: its destructor may free it as soon as this is set.
        m_threadEnded.set();
        return false;
    }
    return true;
}

void gworkQueue::runExecutor() {
    for (;;) {
        executorOfThisThread = this;
        gtimeTicks now;
        gsystemTimeTicks(now);
        startTime.store(now.value());
        runUntilStopped();
        if (!parkExecutor()) return;
    }
}

void gworkQueue::runUntilStopped() {
    uint32_t lastFigureTick = platform::tickCount() - 1;
    for (;;) {
        queue.mutex.lock(gtimeout::infinite);
        if (stopping.load()) {
            queue.mutex.release();
            switchTally(nullptr);
            return;
        }
        gqueueObject* oldest = takeBatch();
        if (oldest != nullptr) {
            // Everything queued now is taken at once: one lock for the whole batch.
            queue.mutex.release();
            refreshCpuFigure(lastFigureTick);
            runBatch(oldest);
            continue;
        }
        queue.mutex.release();
        if (idleProbe) idleProbe();

        // Nothing to do: announce the sleep, then look once more, so that a post that
        // missed the announcement is not left waiting.
        m_executorSleeps.store(sleeping);
        if (m_intake.load() != nullptr || stopping.load()) {
            m_executorSleeps.store(awake);
            continue;
        }
        refreshCpuFigure(lastFigureTick);
        // A sleep is no one's time: the run so far is charged before it.
        switchTally(nullptr);
        // Returns once the poster that took the announcement has turned the word back.
        while (m_executorSleeps.load() == sleeping) platform::futexWait(m_executorSleeps, sleeping);
    }
}

void gworkQueue::runBatch(gqueueObject* link) {
    // No drain comes while an executor runs.
    const uint32_t drains = m_drains.load();
    while (link != nullptr) {
        gqueueObject* newer = link->newer;
        link->newer = nullptr;
        link->older = nullptr;
        grequest* item = requestOf(link);

        switchTally(item->tally());
        // One that arrived after the drain that ended its poster's station is cancelled,
        // as that drain would have done.
        const int runs = item->postedAfterDrains == drains ? 1 : 0;
        if (runs != 0) {
            item->execute();
        } else {
            item->cancel();
        }
        letGoOfTakenItem(*item, runs);
        if (gscreenFlushFunction flush = gscreenFlushInstalled()) flush();

        link = newer;
        if (link != nullptr && stopping.load()) {
            // The rest stays for the drain, older than anything queued meanwhile (the
            // stop's wake-up item).
            gqueueObject* newest = link;
            link->older = nullptr;
            if (putBackProbe) putBackProbe();
            // Owned under the mutex, and only once linked in: a waiting poster that finds its
            // item owned by the queue there takes it out of the queue and frees it. One marked
            // before this lock would be taken out of a queue it is not yet in and freed while
            // this loop still links it (the probe just above lets a test try).
            queue.mutex.lock(gtimeout::infinite);
            link->owner = &queue;
            while (newest->newer != nullptr) {
                newest = newest->newer;
                newest->owner = &queue;
            }
            newest->newer = queue.tail;
            if (queue.tail != nullptr) {
                queue.tail->older = newest;
            } else {
                queue.head = newest;
            }
            queue.tail = link;
            queue.mutex.release();
            return;
        }
    }
}
