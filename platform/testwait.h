// Waiting in tests for what another thread brings about: the condition is polled until it
// holds or the limit passes, so that a test waits no longer than it must. Tests only.
#pragma once

#include <chrono>
#include <thread>

namespace platform {

// The bound of "it returned at once" where a fault would make the call wait for ever, or for
// minutes: far beyond any delay that a machine whose every core is busy (under the
// sanitizers) adds, far short of the fault. Where the fault's wait is a time the test sets,
// the test compares with a fraction of that time instead.
inline constexpr std::chrono::seconds atOnceLimit{30};

// True as soon as condition() holds; false when it still does not once limit has passed.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace platform
