// Waiting in tests for what another thread brings about: the condition is polled until it
// holds or the limit passes, so that a test waits no longer than it must; and a watch that
// ends a wait a fault would make endless. Tests only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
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

// A watch over a call that a fault would make wait for ever (a bound gone, a Cancel that does
// nothing): unless the watch is stood down within its limit, it runs letGo on a thread of its
// own, which gives the call what it waits for, so that the call returns and the test fails by
// name instead of holding its run. Stood down at the latest when it goes.
class boundWatch {
public:
    boundWatch(std::chrono::milliseconds limit, std::function<void()> letGo)
        : m_thread([this, limit, letGo = std::move(letGo)] {
              std::unique_lock<std::mutex> hold(m_mutex);
              if (m_stoodDown.wait_for(hold, limit, [this] { return m_down; })) return;
              m_fired = true;
              hold.unlock();
              letGo();
          }) {}
    ~boundWatch() { standDown(); }
    boundWatch(const boundWatch&) = delete;
    boundWatch& operator=(const boundWatch&) = delete;

    // The call has returned: true when it returned only because the watch let it go.
    bool standDown() {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_down = true;
        }
        m_stoodDown.notify_all();
        if (m_thread.joinable()) m_thread.join();
        return m_fired;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_stoodDown;
    bool m_down = false;
    bool m_fired = false;
    std::thread m_thread;
};

// A call held where a disk, a peer, a name server or a person that does not answer would hold
// it: the thread that passes the gate waits there until the test releases it, and the test
// waits, with a bound, for the thread to arrive.
class heldGate {
public:
    // Says the arrival, then waits for the release (none once released).
    void pass() {
        std::unique_lock<std::mutex> hold(m_mutex);
        m_arrived = true;
        m_changed.notify_all();
        m_changed.wait(hold, [this] { return m_released; });
    }
    // True once a thread has arrived; false when none has within the limit.
    bool waitArrived(std::chrono::milliseconds limit = conditionWait) {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, limit, [this] { return m_arrived; });
    }
    void release() {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_arrived = false;
    bool m_released = false;
};

}  // namespace platform
