/*
 * Holds back changed register states until their delay has run out. offer keeps the state and its
 * due time in the supplement itself and links that into the queue; the timer thread runs postDue,
 * which posts a request that later sets the state through the supplement's lifeline. The queue's
 * mutex guards the links, pending states and due times.
 */
#include "registers/gbistatedelayqueue.h"

#include <chrono>
#include <thread>
#include <vector>

#include "foundation/gthread.h"
#include "foundation/gworkqueue.h"
#include "platform/clock.h"
#include "registers/gbistatesupplement.h"
#include "registers/gregister.h"

gbistateDelayQueue& gbistateDelayQueue::instance() {
    // Never destroyed: its thread waits on it until the process ends.
    static gbistateDelayQueue* queue = [] {
        auto* q = new gbistateDelayQueue;
        gthread starter;
        starter.name = "bistate delays";
        // The thread gets q as its argument because instance() is still initializing its static at
        // this point.
        starter.start(&gbistateDelayQueue::threadMain, q);
        return q;
    }();
    return *queue;
}

namespace {
// The thread is running from program start, before any station is read.
[[maybe_unused]] gbistateDelayQueue& g_startedAtStart = gbistateDelayQueue::instance();
}

void gbistateDelayQueue::offer(gbistateSupplement& supplement, int32_t state, uint64_t now) {
    gmutexLock hold(queue.mutex, gtimeout::infinite);
    if (supplement.link.owner == nullptr) {
        gregister& reg = supplement.reg;
        if (reg.invalid() != 0 || reg.condition() != state || (reg.isSummary() && state == 1)) {
            supplement.pendingState = state;
            supplement.dueTime = now + supplement.getDelay();
            supplement.link.queue(queue);
        }
    } else if (supplement.pendingState != state) {
        // With condition 0 and a delay of 5000, a 1 offered at 1000 is due at 6000. A 0 at 3000
        // replaces it, due at 8000, and takeEffect then finds nothing to change. Repeating the 1
        // would leave 6000 standing.
        supplement.pendingState = state;
        supplement.dueTime = now + supplement.getDelay();
    }
}

void gbistateDelayQueue::leave(gbistateSupplement& supplement) {
    gmutexLock hold(queue.mutex, gtimeout::infinite);
    supplement.link.unqueue();
}

int gbistateDelayQueue::isQueued(gbistateSupplement& supplement) {
    gmutexLock hold(queue.mutex, gtimeout::infinite);
    return supplement.link.owner != nullptr ? 1 : 0;
}

int32_t gbistateDelayQueue::postDue(uint64_t now) {
    gmutexLock hold(queue.mutex, gtimeout::infinite);
    int32_t posted = 0;
    gqueueObject* entry = queue.tail;
    while (entry) {
        // Read first, because unqueue takes the entry out of the chain.
        gqueueObject* newer = entry->newer;
        auto* s = static_cast<gbistateSupplement::delayLink*>(entry)->supplement;
        // Delays differ and a restarted entry keeps its place, so queue order is not due order.
        if (s->dueTime <= now) {
            entry->unqueue();
            gworkQueue::instance().post(new grequestDelayedState(s, s->pendingState));
            ++posted;
        }
        entry = newer;
    }
    return posted;
}

void gbistateDelayQueue::threadMain(void* self) {
    auto* q = static_cast<gbistateDelayQueue*>(self);
    for (;;) {
        q->queue.notEmpty.wait(gtimeout::infinite);
        q->postDue(platform::monotonicMilliseconds());
        std::this_thread::sleep_for(std::chrono::milliseconds(tickMilliseconds));
    }
}

grequestDelayedState::grequestDelayedState(gbistateSupplement* owner, int32_t state)
    : lifeline(owner->lifeline), state(state) {}

void grequestDelayedState::execute() { lifeline->applyDelayedState(state); }
