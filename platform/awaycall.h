// Work that may wait on something that can stop answering (a file on a mount whose server
// went, a device, a peer) runs on a thread of its own that nobody joins. Whoever waits for it
// waits at most a bound of its own choosing; work past the bound is left, to end whenever its
// call returns, keeping what it holds. Every such thread is counted by its name from its
// start to its end, in the whole program, so that the program's end waits for them all one
// bound (waitUntilNoAwayCallRuns) and names those it leaves (awayCallsRunning).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

class AwayCall {
public:
    // Starts work on a thread named name (a text that lives as long as the program); nullptr
    // when no thread could be had, and then work never runs.
    static std::shared_ptr<AwayCall> start(const char* name, std::function<void()> work);

    // Waits at most limit for the work's end; whether it has ended.
    bool waitFor(std::chrono::milliseconds limit);
    bool ended();
    // Runs told once the work has ended, on the work's thread (a waiter in an event loop posts
    // itself its wake-up); false, and told never runs, when the work has ended already.
    bool whenEnded(std::function<void()> told);

    AwayCall(const AwayCall&) = delete;
    AwayCall& operator=(const AwayCall&) = delete;

private:
    AwayCall() = default;
    void end();

    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_done = false;
    std::function<void()> m_told;
};

// The away calls whose threads run now, in the whole program, and their names.
int awayCallsRunning();
std::vector<std::string> awayCallsRunningNames();
// Waits at most limit until no away call runs; whether none does.
bool waitUntilNoAwayCallRuns(std::chrono::milliseconds limit);

// Calls made one after another on a thread of their own, each waited for at most a bound: a
// call past it keeps that thread, which is left, and the next call gets a new one. Many short
// calls (a look at each of a folder's links) thus cost one thread, and one more for each call
// that does not come back. Used from one thread at a time.
class AwayCaller {
public:
    enum class outcome {
        ended,       // the call returned within the bound
        left,        // it had not: its thread is left with it
        notStarted,  // no thread could be had; the call did not run
    };

    explicit AwayCaller(const char* name) : m_name(name) {}
    // Its thread ends once idle; nothing waits for it.
    ~AwayCaller();
    AwayCaller(const AwayCaller&) = delete;
    AwayCaller& operator=(const AwayCaller&) = delete;

    outcome call(std::function<void()> work, std::chrono::milliseconds limit);

private:
    struct worker;
    const char* m_name;
    std::shared_ptr<worker> m_worker;
};

}  // namespace platform
