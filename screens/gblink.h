// Blinking: the indicators that blink now, the blink phase they draw by, and the blink
// thread that toggles the phase every blinkInterval milliseconds, repaints the blinking
// indicators and sounds the alarm once per full cycle while a new alarm is pending.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "foundation/gmutex.h"
#include "foundation/gqueue.h"

class gindIndicator;

class gblink {
public:
    static constexpr uint32_t defaultInterval = 1000;

    // 1 while indicators draw their blink look.
    static int32_t phase() { return s_phase.load(std::memory_order_relaxed); }
    // Milliseconds between ticks, read anew at every tick.
    static void setInterval(uint32_t ms) { s_interval.store(ms); }
    static uint32_t interval() { return s_interval.load(); }

    // Joins (on) or leaves the blink list.
    static void setBlinking(gindIndicator& indicator, int on);
    static int isAnyBlinking();

    // Starts the blink thread; nothing while it runs.
    static void startThread();
    // Asks the thread to end at its next tick; nobody waits for it.
    static void stopThread();
    // Whether the blink thread still runs.
    static bool threadRunning();
    // Waits up to the limit for the blink thread to end; true once none runs.
    static bool waitForThreadEnd(std::chrono::milliseconds limit);
    // One tick: toggles the phase, sounds the alarm when due, invalidates every blinking
    // indicator and hands their screens' dirty rectangles to the windows.
    static void tick();

private:
    static std::atomic<int32_t> s_phase;
    static std::atomic<uint32_t> s_interval;
};
