// The threads a test starts, ended with the test: one that returns early (a failed assertion)
// neither ends the program (a joinable std::thread would) nor leaves a thread at work on what
// the test has left behind. Made after what the threads use, and gone before it. Tests only.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/testwait.h"

namespace platform {

class testThreads {
public:
    // How long the threads may take to end once let go: one that waits for nothing more ends
    // at once, one in a wait for its test's next step within eventually's limit; twice that
    // leaves room for a machine kept busy by other work.
    static constexpr std::chrono::milliseconds endLimit = 2 * conditionWait;

    // letGo ends what the threads may still wait for (a held executor, a wait for the test's
    // next step); it runs when the threads end with one of them not yet joined.
    explicit testThreads(std::function<void()> letGo = {}) : m_letGo(std::move(letGo)) {}
    testThreads(const testThreads&) = delete;
    testThreads& operator=(const testThreads&) = delete;
    ~testThreads() { end(); }

    // Starts body in a thread of its own, which the test may join itself; any thread may
    // start one. An exception that leaves the body fails the test (it would end the program).
    std::thread& start(std::function<void()> body) {
        std::lock_guard<std::mutex> hold(m_lock);
        auto ended = std::make_shared<std::atomic<bool>>(false);
        one& started = m_threads.emplace_back();
        started.ended = ended;
        started.thread = std::thread([ended, body = std::move(body)] {
            try {
                body();
            } catch (const std::exception& e) {
                ADD_FAILURE() << "A test's thread ended with an exception: " << e.what();
            } catch (...) {
                ADD_FAILURE() << "A test's thread ended with an exception";
            }
            ended->store(true);
        });
        return started.thread;
    }

    // Lets go of the threads not yet joined (letGo) and joins them, each within limit. One
    // still running then would go on with what its test has left behind: the program ends
    // here, saying so, rather than later with a fault of no evident cause.
    void end(std::chrono::milliseconds limit = endLimit) {
        if (nextUnjoined() == nullptr) return;
        if (m_letGo) m_letGo();
        // One at a time, outside the lock: a thread may still start another.
        for (one* t = nextUnjoined(); t != nullptr; t = nextUnjoined()) {
            if (!eventually([t] { return t->ended->load(); }, limit)) {
                std::fprintf(stderr, "A test's thread did not end within %lld ms of its test's end\n",
                             static_cast<long long>(limit.count()));
                std::abort();
            }
            t->thread.join();
        }
    }

private:
    struct one {
        std::shared_ptr<std::atomic<bool>> ended;
        std::thread thread;
    };

    one* nextUnjoined() {
        std::lock_guard<std::mutex> hold(m_lock);
        for (one& t : m_threads)
            if (t.thread.joinable()) return &t;
        return nullptr;
    }

    std::mutex m_lock;
    std::list<one> m_threads;  // a thread keeps its place while others are started
    std::function<void()> m_letGo;
};

}  // namespace platform
