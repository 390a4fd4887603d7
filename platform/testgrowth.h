// Tests of growth: the cost of some work on a large input against the same work on a
// smaller one, measured in the same run as processor time of the calling thread, which
// other load on the machine does not stretch as it stretches the wall clock. A fault that
// makes the work quadratic multiplies the ratio by the inputs' ratio again; the check
// allows a few times the linear ratio, for caches and allocators. Tests only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/thread.h"

namespace platform {

// How many times each size is measured; the least is kept, as a burst of other work on the
// same core (a sibling thread, a cold cache) can only add to a run.
inline constexpr int growthRuns = 3;
// How far beyond the inputs' ratio the costs' ratio may go before the growth counts as
// worse than linear (a quadratic growth passes it by the inputs' ratio again).
inline constexpr uint64_t growthAllowance = 4;

// Work that makes buffers of its input's size is measured on inputs of these sizes, whose
// buffers are all larger than 128 KiB, the small input's as well as the large one's. The
// allocators of the sanitizers keep freed blocks of up to that size for reuse and map every
// larger one afresh, and a fresh page costs a fault at its first touch (most on a busy
// machine). A small input whose buffers are reused, as they are from the second run in a
// process on, would pay no fault while the large one pays one for every page: the costs'
// ratio would grow with the process's age and the machine's load, not with the work. The
// inputs' ratio leaves a quadratic growth (its square) past the allowance.
inline constexpr int growthSmallBufferInput = 256 * 1024;
inline constexpr int growthBufferInputsRatio = 8;
inline constexpr int growthLargeBufferInput = growthSmallBufferInput * growthBufferInputsRatio;
static_assert(uint64_t{growthBufferInputsRatio} > growthAllowance);

// The least processor time, in 100 ns ticks, that work() takes in the calling thread.
// setUp() runs before each run, outside the timed span: it makes what the work uses up (the
// objects an unload destroys), so that making them, with its page faults and allocations,
// is not counted as the work's.
template <class SetUp, class Work>
uint64_t leastThreadCpuTicks(SetUp&& setUp, Work&& work) {
    uint64_t least = std::numeric_limits<uint64_t>::max();
    for (int run = 0; run < growthRuns; ++run) {
        setUp();
        const uint64_t start = currentThreadCpuTicks();
        work();
        least = std::min(least, currentThreadCpuTicks() - start);
    }
    return least;
}

template <class Work>
uint64_t leastThreadCpuTicks(Work&& work) {
    return leastThreadCpuTicks([] {}, work);
}

// The costs of work(small) and work(large), large a multiple of small, in this run.
struct growthFigures {
    uint64_t smallCost = 0;  // 100 ns ticks
    uint64_t largeCost = 0;
    uint64_t limit = 0;      // the most largeCost may be for a linear growth
    bool linear() const { return largeCost <= limit; }
};

// The same with setUp(n) run before each timed work(n), outside the timed span.
template <class SetUp, class Work>
growthFigures measureGrowth(SetUp&& setUp, Work&& work, int small, int large) {
    growthFigures figures;
    figures.smallCost = std::max<uint64_t>(leastThreadCpuTicks([&] { setUp(small); }, [&] { work(small); }), 1);
    figures.largeCost = leastThreadCpuTicks([&] { setUp(large); }, [&] { work(large); });
    figures.limit = figures.smallCost * static_cast<uint64_t>(large / small) * growthAllowance;
    return figures;
}

template <class Work>
growthFigures measureGrowth(Work&& work, int small, int large) {
    return measureGrowth([](int) {}, work, small, large);
}

}  // namespace platform
