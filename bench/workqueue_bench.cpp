// Throughput of the work queue: items posted without waiting and executed, and the round
// trip of a post that waits for its item.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>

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

}  // namespace

BENCHMARK_MAIN();
