// Throughput of the work queue: items posted without waiting and executed, and the round
// trip of a post that waits for its item. Beside it, as the anchor of the comparison, the
// plainest queue of heap items there is: a mutex, a condition variable and a deque, with
// one consumer thread that takes one item at a time. Both run the same shape of batch in
// the same process; the comparison itself runs them in alternating rounds on the same
// pinned CPUs and reports the median of the per-round ratios with its spread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/benchsupport.h"
#include "foundation/grequest.h"
#include "foundation/gworkqueue.h"

namespace {

std::atomic<uint64_t> executedItems{0};

class CountItem : public grequest {
public:
    void execute() override { executedItems.fetch_add(1, std::memory_order_relaxed); }
};

// Posts a batch without waiting, then one waited item that can only run after the batch,
// so that each iteration covers the execution of all its items.
void BM_WorkQueuePostNoWait(benchmark::State& state) {
    const int64_t batch = state.range(0);
    gworkQueue queue;
    queue.start();
    for (auto _ : state) {
        for (int64_t i = 0; i < batch; ++i) queue.post(new CountItem);
        queue.post(new CountItem, gworkQueue::posting::waitUntilRun);
    }
    state.SetItemsProcessed(state.iterations() * (batch + 1));
}
BENCHMARK(BM_WorkQueuePostNoWait)->Arg(1000)->Arg(100000)->UseRealTime();

void BM_WorkQueueWaitedPostRoundTrip(benchmark::State& state) {
    gworkQueue queue;
    queue.start();
    for (auto _ : state) queue.post(new CountItem, gworkQueue::posting::waitUntilRun);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WorkQueueWaitedPostRoundTrip)->UseRealTime();

// The anchor: a bare queue of heap items with a virtual run, as any text book writes it.
class BareItem {
public:
    virtual ~BareItem() = default;
    virtual void run() = 0;
};

class BareCountItem : public BareItem {
public:
    void run() override { executedItems.fetch_add(1, std::memory_order_relaxed); }
};

// The poster of a waited item sleeps on this until the consumer has run it.
struct BareCompletion {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
};

class BareWaitedItem : public BareItem {
public:
    explicit BareWaitedItem(BareCompletion& completion) : completion(completion) {}
    void run() override {
        executedItems.fetch_add(1, std::memory_order_relaxed);
        std::lock_guard<std::mutex> guard(completion.lock);
        completion.done = true;
        completion.changed.notify_one();
    }
    BareCompletion& completion;
};

// Pins the bare queue's consumer from inside.
class BarePin : public BareItem {
public:
    explicit BarePin(int cpu) : cpu(cpu) {}
    void run() override { pinThisThread(cpu); }
    int cpu;
};

class BareQueue {
public:
    BareQueue() : consumer([this] { consume(); }) {}
    ~BareQueue() {
        {
            std::lock_guard<std::mutex> guard(lock);
            quit = true;
        }
        nonEmpty.notify_one();
        consumer.join();
    }

    void post(BareItem* item) {
        {
            std::lock_guard<std::mutex> guard(lock);
            items.push_back(item);
        }
        nonEmpty.notify_one();
    }

    void postAndWait() {
        BareCompletion completion;
        post(new BareWaitedItem(completion));
        std::unique_lock<std::mutex> guard(completion.lock);
        completion.changed.wait(guard, [&] { return completion.done; });
    }

private:
    void consume() {
        for (;;) {
            std::unique_lock<std::mutex> guard(lock);
            nonEmpty.wait(guard, [this] { return quit || !items.empty(); });
            if (items.empty()) return;
            BareItem* item = items.front();
            items.pop_front();
            guard.unlock();
            item->run();
            delete item;
        }
    }

    std::mutex lock;
    std::condition_variable nonEmpty;
    std::deque<BareItem*> items;
    bool quit = false;
    std::thread consumer;
};

void BM_BareQueuePostNoWait(benchmark::State& state) {
    const int64_t batch = state.range(0);
    BareQueue queue;
    for (auto _ : state) {
        for (int64_t i = 0; i < batch; ++i) queue.post(new BareCountItem);
        queue.postAndWait();
    }
    state.SetItemsProcessed(state.iterations() * (batch + 1));
}
BENCHMARK(BM_BareQueuePostNoWait)->Arg(1000)->Arg(100000)->UseRealTime();

void BM_BareQueueWaitedPostRoundTrip(benchmark::State& state) {
    BareQueue queue;
    for (auto _ : state) queue.postAndWait();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareQueueWaitedPostRoundTrip)->UseRealTime();

// What a post costs its poster when the executor sleeps: the wake is the whole of it. Each
// sample lets the consumer fall asleep after a waited item, then times one post that hands
// over an item; the work queue and the bare queue alternate, poster and consumers pinned
// apart. The counters give the median poster times and the median of the per-sample
// ratios of the work queue's over the bare queue's.
void BM_WorkQueuePostToSleepingExecutor(benchmark::State& state) {
    constexpr int samples = 2001;
    constexpr auto fallAsleep = std::chrono::microseconds(300);
    KeepAffinity keep;
    const std::vector<int> cpus = allowedCpus();
    if (cpus.empty()) {
        state.SkipWithError("no CPU to pin to");
        return;
    }
    pinThisThread(cpus[0]);
    const int consumerCpu = cpus[cpus.size() > 1 ? 1 : 0];
    gworkQueue queue;
    queue.start();
    bool executorPinned = false;
    if (queue.post(new PinExecutor(consumerCpu, executorPinned), gworkQueue::posting::waitUntilRun) != 1 ||
        !executorPinned) {
        state.SkipWithError("cannot pin the executor");
        return;
    }
    BareQueue bare;
    bare.post(new BarePin(consumerCpu));

    using clock = std::chrono::steady_clock;
    // The consumer ran the waited item and has had the time to go to sleep.
    auto idle = [&] {
        const auto until = clock::now() + fallAsleep;
        while (clock::now() < until) {
        }
    };
    auto nanoseconds = [](clock::time_point from) {
        return std::chrono::duration<double, std::nano>(clock::now() - from).count();
    };
    std::vector<double> work, plain, ratios;
    for (auto _ : state) {
        for (int i = 0; i < samples; ++i) {
            queue.post(new CountItem, gworkQueue::posting::waitUntilRun);
            idle();
            auto start = clock::now();
            queue.post(new CountItem);
            const double w = nanoseconds(start);
            bare.postAndWait();
            idle();
            start = clock::now();
            bare.post(new BareCountItem);
            const double b = nanoseconds(start);
            work.push_back(w);
            plain.push_back(b);
            ratios.push_back(w / b);
        }
    }
    auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    state.counters["work_post_ns"] = median(work);
    state.counters["bare_post_ns"] = median(plain);
    state.counters["ratio_median"] = median(ratios);
}
BENCHMARK(BM_WorkQueuePostToSleepingExecutor)->Iterations(1)->UseRealTime();

// Alternating rounds of the same batch on both queues, posters on one CPU and both
// consumers on another: the counters give the work queue's rate over the bare one.
void BM_WorkQueueAgainstBareQueue(benchmark::State& state) {
    constexpr int rounds = 41;
    constexpr int64_t batch = 20000;
    KeepAffinity keep;
    const std::vector<int> cpus = allowedCpus();
    if (cpus.empty()) {
        state.SkipWithError("no CPU to pin to");
        return;
    }
    const int posterCpu = cpus[0];
    const int consumerCpu = cpus[cpus.size() > 1 ? 1 : 0];
    pinThisThread(posterCpu);
    gworkQueue queue;
    queue.start();
    bool executorPinned = false;
    const int pinned = queue.post(new PinExecutor(consumerCpu, executorPinned), gworkQueue::posting::waitUntilRun);
    if (pinned != 1 || !executorPinned) {
        state.SkipWithError("cannot pin the executor");
        return;
    }
    BareQueue bare;
    bare.post(new BarePin(consumerCpu));

    auto seconds = [](auto&& body) {
        const auto start = std::chrono::steady_clock::now();
        body();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    auto workRound = [&] {
        for (int64_t i = 0; i < batch; ++i) queue.post(new CountItem);
        queue.post(new CountItem, gworkQueue::posting::waitUntilRun);
    };
    auto bareRound = [&] {
        for (int64_t i = 0; i < batch; ++i) bare.post(new BareCountItem);
        bare.postAndWait();
    };
    std::vector<double> ratios, workRates, bareRates;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            // Which goes first changes every round, so that neither always follows the other.
            double work = 0;
            double plain = 0;
            if (round % 2 == 0) {
                work = seconds(workRound);
                plain = seconds(bareRound);
            } else {
                plain = seconds(bareRound);
                work = seconds(workRound);
            }
            ratios.push_back(plain / work);  // the work queue's rate over the bare rate
            workRates.push_back(static_cast<double>(batch + 1) / work);
            bareRates.push_back(static_cast<double>(batch + 1) / plain);
        }
    }
    state.counters["ratio_median"] = median(ratios);
    state.counters["ratio_q1"] = quantile(ratios, 0.25);
    state.counters["ratio_q3"] = quantile(ratios, 0.75);
    state.counters["work_per_s"] = median(workRates);
    state.counters["bare_per_s"] = median(bareRates);
}
BENCHMARK(BM_WorkQueueAgainstBareQueue)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
