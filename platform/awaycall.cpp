#include "platform/awaycall.h"

#include <algorithm>
#include <utility>

#include "platform/thread.h"

namespace platform {

namespace {

// What the whole program's away calls share. Never freed: a call left running may still
// count itself out while the program ends.
struct awayCallCount {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<const char*> running;
};

awayCallCount& awayCalls() {
    static auto* const calls = new awayCallCount;
    return *calls;
}

}  // namespace

std::shared_ptr<AwayCall> AwayCall::start(const char* name, std::function<void()> work) {
    std::shared_ptr<AwayCall> call(new AwayCall);
    awayCallCount& calls = awayCalls();
    {
        // Counted before its thread starts: an end that comes at once must see it.
        std::lock_guard<std::mutex> hold(calls.mutex);
        calls.running.push_back(name);
    }
    const auto countedOut = [name] {
        awayCallCount& all = awayCalls();
        std::lock_guard<std::mutex> hold(all.mutex);
        all.running.erase(std::find(all.running.begin(), all.running.end(), name));
        all.changed.notify_all();
    };
    // The thread holds the call as much as its waiters do: one that gave up frees nothing
    // under it.
    auto body = [call, work = std::move(work), countedOut]() mutable {
        work();
        work = nullptr;
        call->end();
        countedOut();
    };
    if (startThread(name, ThreadPriority::normal, std::move(body))) return call;
    countedOut();
    return nullptr;
}

void AwayCall::end() {
    std::function<void()> told;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_done = true;
        told = std::move(m_told);
        m_ended.notify_all();
    }
    if (told) told();
}

bool AwayCall::waitFor(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(m_mutex);
    return m_ended.wait_for(hold, limit, [this] { return m_done; });
}

bool AwayCall::ended() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_done;
}

bool AwayCall::whenEnded(std::function<void()> told) {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_done) return false;
    m_told = std::move(told);
    return true;
}

int awayCallsRunning() {
    awayCallCount& calls = awayCalls();
    std::lock_guard<std::mutex> hold(calls.mutex);
    return static_cast<int>(calls.running.size());
}

std::vector<std::string> awayCallsRunningNames() {
    awayCallCount& calls = awayCalls();
    std::lock_guard<std::mutex> hold(calls.mutex);
    return {calls.running.begin(), calls.running.end()};
}

bool waitUntilNoAwayCallRuns(std::chrono::milliseconds limit) {
    awayCallCount& calls = awayCalls();
    std::unique_lock<std::mutex> hold(calls.mutex);
    return calls.changed.wait_for(hold, limit, [&calls] { return calls.running.empty(); });
}

// A caller's thread and the call it is given, shared with the thread: a thread left with its
// call keeps it.
struct AwayCaller::worker {
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> call;
    bool given = false;  // a call waits in `call`
    bool done = false;   // the last call given has returned
    bool quit = false;   // nothing more comes: end once idle
};

AwayCaller::~AwayCaller() {
    if (!m_worker) return;
    std::lock_guard<std::mutex> hold(m_worker->mutex);
    m_worker->quit = true;
    m_worker->changed.notify_all();
}

AwayCaller::outcome AwayCaller::call(std::function<void()> work, std::chrono::milliseconds limit) {
    if (!m_worker) {
        auto made = std::make_shared<worker>();
        const auto started = AwayCall::start(m_name, [w = made] {
            std::unique_lock<std::mutex> hold(w->mutex);
            for (;;) {
                w->changed.wait(hold, [&w] { return w->given || w->quit; });
                if (!w->given) return;
                std::function<void()> now = std::move(w->call);
                w->given = false;
                hold.unlock();
                now();
                // What the call holds goes before its end is told.
                now = nullptr;
                hold.lock();
                w->done = true;
                w->changed.notify_all();
            }
        });
        if (!started) return outcome::notStarted;
        m_worker = std::move(made);
    }
    worker& w = *m_worker;
    std::unique_lock<std::mutex> hold(w.mutex);
    w.call = std::move(work);
    w.given = true;
    w.done = false;
    w.changed.notify_all();
    if (w.changed.wait_for(hold, limit, [&w] { return w.done; })) return outcome::ended;
    // Past the bound: the thread ends once its call returns, and the next call gets another.
    w.quit = true;
    hold.unlock();
    m_worker.reset();
    return outcome::left;
}

}  // namespace platform
