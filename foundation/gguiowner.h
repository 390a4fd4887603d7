// gguiOwner: the hold of an owner (a remote station's connection, a running control) on the
// questions asked of the user on its behalf. A thread that waits for the user's answer gives
// its owner; when the owner cancels (its connection is lost, its task stops) every box shown
// for it goes away and every wait for it ends at once, answered as cancelled. A running test,
// when given, is asked regularly while a box shows; a false answer takes that box away too.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class gguiOwner {
public:
    using runningTest = std::function<bool()>;
    using hookId = uint64_t;

    explicit gguiOwner(runningTest test = {}) : m_test(std::move(test)) {}
    gguiOwner(const gguiOwner&) = delete;
    gguiOwner& operator=(const gguiOwner&) = delete;

    static std::shared_ptr<gguiOwner> make(runningTest test = {}) {
        return std::make_shared<gguiOwner>(std::move(test));
    }

    // From any thread, once or more: ends every wait and takes every box of this owner away.
    void cancel();
    bool isCancelled() const;
    // Not cancelled, and the running test (when there is one) passes.
    bool stillRunning() const;

    // For the user interface: the hook runs once, in the cancelling thread, when the owner
    // cancels; at once (and 0 is returned) when it has cancelled already.
    hookId onCancel(std::function<void()> hook);
    void removeHook(hookId id);

private:
    mutable std::mutex m_mutex;
    bool m_cancelled = false;
    runningTest m_test;
    hookId m_nextId = 1;
    std::vector<std::pair<hookId, std::function<void()>>> m_hooks;
};
