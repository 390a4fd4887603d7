// Waiting in tests for what another thread brings about: the condition is polled until it
// holds or the limit passes, so that a test waits no longer than it must. Tests only.
#pragma once

#include <chrono>
#include <thread>

namespace platform {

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
