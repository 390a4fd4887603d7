// Waiting in tests for what another thread brings about: the condition is polled until it
// holds or the limit passes, so that a test waits no longer than it must. Tests only.
#pragma once

#include <chrono>
#include <thread>

namespace platform {

// Whether a call begun at start ended before a fault that makes it wait faultWait could have
// let it end. Such a fault takes the whole of its wait, so the whole wait is the comparison:
// the test sets a wait of a minute or more, and a passing call, however busy the machine,
// stays far below it. A fault that waits for ever never reaches such a check; the test's own
// limit ends it.
template <class Rep, class Period>
bool endedBeforeFault(std::chrono::steady_clock::time_point start, std::chrono::duration<Rep, Period> faultWait) {
    return std::chrono::steady_clock::now() - start < faultWait;
}

// How long a test waits for what should come about soon. A passing test never waits it out,
// so it is generous: a machine busy with other builds and tests can hold a thread back for
// seconds.
inline constexpr std::chrono::milliseconds conditionWait{60000};

// True as soon as condition() holds; false when it still does not once limit has passed.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = conditionWait) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace platform
