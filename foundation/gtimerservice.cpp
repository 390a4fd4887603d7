#include "foundation/gtimerservice.h"

#include <algorithm>

#include "platform/thread.h"

namespace {

// Tick differences are read as signed, so that a time just past the wrap still counts as
// later than one just before it.
int32_t ticksUntil(uint32_t when, uint32_t now) { return static_cast<int32_t>(when - now); }

// A zero period counts as one millisecond: the due time must move forward after a firing.
uint32_t stepOf(const gtimer& timer) { return std::max<uint32_t>(timer.period.milliseconds(), 1u); }

}  // namespace

gtimer::~gtimer() = default;

gtimerService::~gtimerService() {
    // Only the thread is ended here: the timers may already be gone with their owners.
    endThread();
}

gtimerService& gtimerService::instance() {
    static gtimerService* const processService = new gtimerService;
    return *processService;
}

void gtimerService::add(gtimer& timer, int immediate) {
    if (timer.period == gtimeout::infinite) return;
    // Timers normally come while no thread runs, but one added later must not race the
    // thread's walk of the list.
    gmutexLock lock(mutex, gtimeout::infinite);
    timer.next = timers;
    timers = &timer;
    if (immediate != 0) timer.due = 0;
}

void gtimerService::remove(gtimer& timer) {
    gmutexLock lock(mutex, gtimeout::infinite);
    for (gtimer** link = &timers; *link != nullptr; link = &(*link)->next) {
        if (*link == &timer) {
            *link = timer.next;
            timer.next = nullptr;
            return;
        }
    }
}

void gtimerService::start() {
    if (threadEnded.wait(0) == 0) return;  // a thread runs already
    if (timers == nullptr) {
        threadEnded.set();
        return;
    }
    stopRequested.store(0);
    wakeEvent.reset();
    threadEnded.reset();
    // The platform call tells us when no thread could be made; the stop must not wait
    // for a thread that never existed.
    if (!platform::startThread("timers", platform::ThreadPriority::belowNormal, threadMain, this)) {
        stopRequested.store(1);
        threadEnded.set();
    }
}

void gtimerService::endThread() {
    stopRequested.store(1);
    wakeEvent.set();
    threadEnded.wait(gtimeout::infinite);
}

void gtimerService::stop() {
    endThread();
    // The thread empties the list as it ends; a station closed without a start leaves its
    // timers here, and they are about to be freed.
    gmutexLock lock(mutex, gtimeout::infinite);
    while (timers != nullptr) {
        gtimer* timer = timers;
        timers = timer->next;
        timer->next = nullptr;
    }
}

void gtimerService::wake(gtimer& timer, int immediate) {
    {
        gmutexLock lock(mutex, gtimeout::infinite);
        const uint32_t now = tickSource();
        timer.due = immediate != 0 ? now : now + timer.period.milliseconds();
    }
    wakeEvent.pulse();
    // A pulse leaves the event reset. Had a stop set it in the meantime, its signal would
    // be lost and the thread would sleep a whole period before ending; set it again.
    if (stopRequested.load() != 0) wakeEvent.set();
}

void gtimerService::schedule() {
    gmutexLock lock(mutex, gtimeout::infinite);
    m_longestPeriod = 0;
    for (gtimer* timer = timers; timer != nullptr; timer = timer->next) {
        m_longestPeriod = std::max(m_longestPeriod, stepOf(*timer));
    }
    const uint32_t now = tickSource();
    for (gtimer* timer = timers; timer != nullptr; timer = timer->next) {
        timer->due = timer->due == 0 ? now : now + timer->period.milliseconds();
    }
}

uint32_t gtimerService::pass() {
    gmutexLock lock(mutex, gtimeout::infinite);
    const uint32_t now = tickSource();
    uint32_t wait = m_longestPeriod;
    for (gtimer* timer = timers; timer != nullptr; timer = timer->next) {
        if (ticksUntil(timer->due, now) <= 0) {
            timer->fire();
            // Periods missed while the timer was not served are skipped: the next due time
            // is the first point of its period grid after now. Firing once covers a grid
            // point that falls exactly on now, so it is not fired twice in a row.
            const uint32_t step = stepOf(*timer);
            const uint64_t late = now - timer->due;
            timer->due += static_cast<uint32_t>((late / step + 1) * step);
        }
        const int32_t left = ticksUntil(timer->due, now);
        const uint32_t remaining = left > 0 ? static_cast<uint32_t>(left) : 0;
        if (remaining < wait) wait = remaining;
    }
    return wait;
}

void gtimerService::threadMain(void* service) { static_cast<gtimerService*>(service)->run(); }

void gtimerService::run() {
    schedule();
    do {
        const uint32_t wait = pass();
        wakeEvent.wait(gtimeout(wait));
    } while (stopRequested.load() == 0);
    {
        gmutexLock lock(mutex, gtimeout::infinite);
        while (timers != nullptr) {
            gtimer* timer = timers;
            timers = timer->next;
            timer->next = nullptr;
        }
    }
    // Last touch of the service: the stopper may free it as soon as this is set.
    threadEnded.set();
}
