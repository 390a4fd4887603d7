#include "app/gprogramend.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace {

struct endState {
    std::mutex mutex;
    std::condition_variable changed;
    gprogramEnd::owner owner = gprogramEnd::owner::none;
    bool asked = false;
    std::chrono::steady_clock::time_point takenAt;
    bool windowEnded = false;
    // Counts the stops: a wait ends at a stop that came after it began, never at a later wait.
    uint64_t stops = 0;
};

// Set by a signal's handler: lock-free, so that the handler only stores it.
std::atomic<bool> s_askedBySignal{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Kept for the process: a thread held in hold() or a keeper may still look at it at the exit.
endState& state() {
    static endState* const s = new endState;
    return *s;
}

bool take(gprogramEnd::owner who) {
    endState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.owner == gprogramEnd::owner::none) {
        s.owner = who;
        s.takenAt = std::chrono::steady_clock::now();
        s.changed.notify_all();
    }
    return s.owner == who;
}

}  // namespace

void gprogramEnd::reset() {
    endState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.owner = owner::none;
    s.asked = false;
    s_askedBySignal.store(false);
    s.windowEnded = false;
}

void gprogramEnd::ask() {
    endState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.asked = true;
}

void gprogramEnd::askFromSignal() { s_askedBySignal.store(true); }

bool gprogramEnd::asked() {
    if (s_askedBySignal.load()) return true;
    endState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.asked || s.owner != owner::none;
}

bool gprogramEnd::begun() { return takenBy() != owner::none; }

gprogramEnd::owner gprogramEnd::takenBy() {
    endState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.owner;
}

bool gprogramEnd::takeOnWindow() { return take(owner::window); }

bool gprogramEnd::takeOnKeeper() { return take(owner::keeper); }

bool gprogramEnd::waitTaken(std::chrono::milliseconds limit) {
    endState& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    const uint64_t stops = s.stops;
    return s.changed.wait_for(lock, limit, [&s, stops] { return s.owner != owner::none || s.stops != stops; });
}

void gprogramEnd::windowEnded() {
    endState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.windowEnded = true;
    s.changed.notify_all();
}

bool gprogramEnd::waitWindowEnded(std::chrono::milliseconds limit) {
    endState& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    const auto until = s.takenAt + limit;
    const uint64_t stops = s.stops;
    s.changed.wait_until(lock, until, [&s, stops] { return s.windowEnded || s.stops != stops; });
    return s.windowEnded;
}

void gprogramEnd::stopWaiting() {
    endState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.stops;
    s.changed.notify_all();
}

void gprogramEnd::hold() {
    // The keeper ends the process; this thread only waits for it.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
