#include "screens/gblink.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/thread.h"
#include "registers/gregisterhooks.h"
#include "screens/gindobject.h"
#include "screens/gscreen.h"

std::atomic<int32_t> gblink::s_phase{0};
std::atomic<uint32_t> gblink::s_interval{gblink::defaultInterval};

namespace {

// Never freed: the detached thread may still use it while the program ends.
struct blinkState {
    gqueue list;  // its mutex is the blink mutex
    std::mutex sleepLock;
    std::condition_variable wake;
    // Told when the thread has stopped running.
    std::condition_variable ended;
    bool exit = false;                 // under sleepLock
    std::atomic<bool> running{false};  // changed under sleepLock
};

blinkState& state() {
    static blinkState* const instance = new blinkState;
    return *instance;
}

void gblinkThread(void*) {
    blinkState& s = state();
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(s.sleepLock);
            s.wake.wait_for(hold, std::chrono::milliseconds(gblink::interval()), [&] { return s.exit; });
            if (s.exit) {
                s.running.store(false);
                s.ended.notify_all();
                return;
            }
        }
        gblink::tick();
    }
}

}  // namespace

void gblink::setBlinking(gindIndicator& indicator, int on) {
    blinkState& s = state();
    gmutexLock hold(s.list.mutex, gtimeout::infinite);
    const bool inList = indicator.blink.owner != nullptr;
    if (on && !inList) {
        indicator.blink.queue(s.list);
    } else if (!on && inList) {
        indicator.blink.unqueue();
    }
}

int gblink::isAnyBlinking() {
    blinkState& s = state();
    gmutexLock hold(s.list.mutex, gtimeout::infinite);
    return s.list.head ? 1 : 0;
}

void gblink::startThread() {
    blinkState& s = state();
    std::lock_guard<std::mutex> hold(s.sleepLock);
    // A thread asked to stop that has not noticed yet simply goes on.
    s.exit = false;
    if (s.running.load()) return;
    s.running.store(true);
    if (!platform::startThread("blink", platform::ThreadPriority::belowNormal, gblinkThread, nullptr)) {
        s.running.store(false);
    }
}

void gblink::stopThread() {
    blinkState& s = state();
    std::lock_guard<std::mutex> hold(s.sleepLock);
    s.exit = true;
    s.wake.notify_all();
}

bool gblink::threadRunning() { return state().running.load(); }

bool gblink::waitForThreadEnd(std::chrono::milliseconds limit) {
    blinkState& s = state();
    std::unique_lock<std::mutex> hold(s.sleepLock);
    return s.ended.wait_for(hold, limit, [&s] { return !s.running.load(); });
}

void gblink::tick() {
    blinkState& s = state();
    // The screens are flushed under the blink lock as well: an indicator that goes takes
    // the lock first, so its screen cannot go while a tick still uses it.
    gmutexLock hold(s.list.mutex, gtimeout::infinite);
    const int32_t phase = s_phase.load() ? 0 : 1;
    s_phase.store(phase);
    if (s.list.head && phase == 0 && galarmSoundFlag.load()) {
        if (gscreenShell* shell = gscreenServices::installed().shell) shell->playAlarmSound();
    }
    std::vector<gscreen*> screens;
    for (gqueueObject* link = s.list.tail; link; link = link->newer) {
        gindIndicator* indicator = static_cast<gindIndicator::blinkLink*>(link)->indicator;
        indicator->invalidate(0);
        if (std::find(screens.begin(), screens.end(), indicator->screen) == screens.end()) {
            screens.push_back(indicator->screen);
        }
    }
    for (gscreen* screen : screens) screen->flushOwnDirtyRects();
}
