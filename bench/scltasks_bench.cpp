// Controls: how soon a started event task runs its first word, and how many short event
// tasks a register's changes can start and finish in a second. The anchors are the same
// counts of trivial jobs done bare: each on a thread started and joined for it, and handed
// to a plain pool of threads through a mutex and a condition variable.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "programs/gprogramobject.h"
#include "programs/gstationprograms.h"
#include "registers/gregister.h"
#include "registers/gregisterservices.h"
#include "scl/gcodetable.h"
#include "scl/sclthreadtask.h"
#include "station/gobjectkind.h"

namespace {

using clock = std::chrono::steady_clock;

// Notes when the interpreter asks for the first time whether to abort: before the first word.
class firstWordTask : public sclEventTask {
public:
    firstWordTask(const gprogramReference& reference, std::atomic<int64_t>& firstWord)
        : sclEventTask(reference, 0), m_firstWord(firstWord) {}
    int checkAbort(int32_t milliseconds) override {
        if (!m_seen) {
            m_seen = true;
            m_firstWord.store(clock::now().time_since_epoch().count(), std::memory_order_release);
        }
        return sclEventTask::checkAbort(milliseconds);
    }

private:
    std::atomic<int64_t>& m_firstWord;
    bool m_seen = false;
};

void BM_threadStartAnchor(benchmark::State& state) {
    for (auto _ : state) {
        std::atomic<int64_t> first{0};
        const auto t0 = clock::now();
        std::thread([&first] { first.store(clock::now().time_since_epoch().count()); }).join();
        state.SetIterationTime(std::chrono::duration<double>(clock::duration(first.load()) - t0.time_since_epoch()).count());
    }
}
BENCHMARK(BM_threadStartAnchor)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_eventTaskFirstWordLatency(benchmark::State& state) {
    sclThreadTask::resetRunState();
    gcodeTable program("LATENCY");
    program.setText("X = 1");
    gprogramReference reference(&program);
    for (auto _ : state) {
        std::atomic<int64_t> first{0};
        const auto t0 = clock::now();
        sclThreadTask::start(new firstWordTask(reference, first));
        while (first.load(std::memory_order_acquire) == 0) std::this_thread::yield();
        state.SetIterationTime(std::chrono::duration<double>(clock::duration(first.load()) - t0.time_since_epoch()).count());
        sclThreadTask::waitForNoneRunning(gtimeout::infinite);
    }
    sclThreadTask::stopAll(0);
}
BENCHMARK(BM_eventTaskFirstWordLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);

constexpr int tasksPerPass = 2000;

void BM_threadPerJobAnchor(benchmark::State& state) {
    std::atomic<int> done{0};
    for (auto _ : state) {
        for (int i = 0; i < tasksPerPass; ++i) std::thread([&done] { done.fetch_add(1); }).join();
    }
    state.SetItemsProcessed(state.iterations() * tasksPerPass);
}
BENCHMARK(BM_threadPerJobAnchor)->Unit(benchmark::kMillisecond)->UseRealTime();

// A plain pool: a queue under a mutex and as many threads as the machine has cores.
class barePool {
public:
    barePool() {
        const unsigned n = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i) m_threads.emplace_back([this] { work(); });
    }
    ~barePool() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ending = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads) t.join();
    }
    void post(std::function<void()> job) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
    }

private:
    void work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_ending || !m_jobs.empty(); });
                if (m_jobs.empty()) return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_ending = false;
    std::vector<std::thread> m_threads;
};

void BM_barePoolAnchor(benchmark::State& state) {
    barePool pool;
    std::atomic<int> done{0};
    for (auto _ : state) {
        done = 0;
        for (int i = 0; i < tasksPerPass; ++i) pool.post([&done] { done.fetch_add(1); });
        while (done.load() < tasksPerPass) std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * tasksPerPass);
}
BENCHMARK(BM_barePoolAnchor)->Unit(benchmark::kMillisecond)->UseRealTime();

// Short event tasks started through the register services, as a register's control
// programs are, each a few words long; items are finished tasks.
void BM_registerChangeEventTasks(benchmark::State& state) {
    gregisterInstallKinds();
    gprogramInstallKind();
    sclThreadTask::resetRunState();
    auto* reg = static_cast<gregister*>(gobjectKind::bistateRegister().defineObject(gstr("BENCH_REGISTER")));
    gprogramObject program;
    program.name.assign("SHORT");
    program.body.setText("X = 1: Y = X + 1");
    program.end();
    gstationPrograms& programs = gstationPrograms::instance();
    for (auto _ : state) {
        for (int i = 0; i < tasksPerPass; ++i) {
            // A register's starts are dropped beyond the bound; the benchmark waits instead.
            while (sclThreadTask::runningCount() >= sclThreadTask::maxControls) std::this_thread::yield();
            programs.startEventTask(*reg, &program, nullptr);
        }
        sclThreadTask::waitForNoneRunning(gtimeout::infinite);
    }
    state.SetItemsProcessed(state.iterations() * tasksPerPass);
    sclThreadTask::stopAll(0);
    gobjectKind::bistateRegister().table.clear();
}
BENCHMARK(BM_registerChangeEventTasks)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
