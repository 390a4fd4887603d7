// Tests of growth: the cost of some work on a large input against the same work on a
// smaller one (or against an ordinary piece of work of a similar size), measured in the same
// run as processor time of the calling thread, which other load on the machine does not
// stretch as it stretches the wall clock. A fault that makes the work quadratic multiplies
// the ratio by the inputs' ratio again; the check allows a few times the linear ratio, for
// caches and allocators. Tests only.
//
// How they decide. The processor time of one run is not the work's alone: on a shared
// virtual machine the kernel counts as the thread's own what the host and the kernel do
// while the thread runs (a virtual processor taken away in the middle of a run, page faults
// and the reclaim behind them, interrupts served on the thread's time), and that can stretch
// a run many times over. Such a stretch can last over several runs in a row, so the least of
// a few runs of one size after another keeps it whole, and one comparison of a small and a
// large input decides by the machine now and then. So the costs are compared several times,
// each comparison a run of the base work followed at once by a run of the measured work (the
// two sizes alternated), and the test fails only when every comparison is past its limit. A
// slip that makes the work quadratic is past the limit in every comparison; the machine's
// noise puts one past it now and then, and a stretch that lasts covers both runs of a
// comparison. The comparisons stop at the first one within its limit: more could not change
// the decision, and a passing test pays for one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

#include "platform/thread.h"

namespace platform {

// How many comparisons a test makes at most before it counts the growth as worse than linear.
inline constexpr int growthComparisons = 5;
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

// What the costs are read by: the processor time of the calling thread, in 100 ns ticks.
struct threadCpuClock {
    uint64_t operator()() const { return currentThreadCpuTicks(); }
};

// The ticks of clock() that one run of work() takes. setUp() runs before it, outside the
// timed span: it makes what the work uses up (the objects an unload destroys), so that
// making them, with its page faults and allocations, is not counted as the work's.
template <class Clock, class SetUp, class Work>
uint64_t ticksOfRun(Clock&& clock, SetUp&& setUp, Work&& work) {
    setUp();
    const uint64_t start = clock();
    work();
    return clock() - start;
}

// The processor time, in 100 ns ticks, that one run of work() takes in the calling thread.
template <class SetUp, class Work>
uint64_t threadCpuTicks(SetUp&& setUp, Work&& work) {
    return ticksOfRun(threadCpuClock{}, setUp, work);
}

template <class Work>
uint64_t threadCpuTicks(Work&& work) {
    return threadCpuTicks([] {}, work);
}

// A slip whose costs' ratio is near its limit (a quadratic term that is still small beside
// the linear one at the small size) passes the rule above whenever one comparison's base run
// is stretched. A test that must fail such a slip every time decides by the least cost of
// each size instead (growthFigures::rule::leastCosts): a run is never cheaper than its work,
// so the least of several runs is the work's own cost, and only every run of the base work
// stretched together could pass the slip. It makes a few comparisons before it decides, and
// a few more while the least costs are past the limit, the two sizes alternated as above.
inline constexpr size_t growthLeastComparisons = 3;

// One comparison: the base work's cost, then at once the measured work's.
struct growthComparison {
    uint64_t baseCost = 0;  // 100 ns ticks
    uint64_t cost = 0;
    uint64_t limit = 0;     // the most cost may be for the growth to count as linear
    bool linear() const { return cost <= limit; }
};

// The comparisons a test made, in order, and how they decide: by any one comparison within
// its limit, or by the least costs of the two sizes. A failure prints them all.
struct growthFigures {
    enum class rule { anyComparison, leastCosts };
    std::vector<growthComparison> comparisons;
    rule decision = rule::anyComparison;
    uint64_t allowedRatio = 0;  // leastCosts: how many times the least base cost the least cost may be

    uint64_t leastBaseCost() const { return leastOf(&growthComparison::baseCost); }
    uint64_t leastCost() const { return leastOf(&growthComparison::cost); }
    bool linear() const {
        if (decision == rule::leastCosts)
            return comparisons.size() >= growthLeastComparisons && leastCost() <= leastBaseCost() * allowedRatio;
        return std::any_of(comparisons.begin(), comparisons.end(), [](const growthComparison& c) { return c.linear(); });
    }

private:
    uint64_t leastOf(uint64_t growthComparison::*cost) const {
        uint64_t least = UINT64_MAX;
        for (const growthComparison& c : comparisons) least = std::min(least, c.*cost);
        return least;
    }
};

inline std::ostream& operator<<(std::ostream& out, const growthFigures& figures) {
    out << figures.comparisons.size() << " comparisons, base then measured, in 100 ns ticks:";
    for (const growthComparison& c : figures.comparisons)
        out << ' ' << c.baseCost << " then " << c.cost << " (at most " << c.limit << ");";
    if (figures.decision == growthFigures::rule::leastCosts && !figures.comparisons.empty())
        out << " least " << figures.leastBaseCost() << " then " << figures.leastCost() << " (at most "
            << figures.leastBaseCost() * figures.allowedRatio << ")";
    return out;
}

// Compares runBase() and runMeasured(), each a run that answers its own cost in ticks, up to
// growthComparisons times, base first, until the growth counts as linear by the rule: the
// measured cost within allowedRatio times the base cost of its own comparison, or the least
// measured cost within allowedRatio times the least base cost.
template <class RunBase, class RunMeasured>
growthFigures compareCosts(RunBase&& runBase, RunMeasured&& runMeasured, uint64_t allowedRatio,
                           growthFigures::rule decision = growthFigures::rule::anyComparison) {
    growthFigures figures;
    figures.decision = decision;
    figures.allowedRatio = allowedRatio;
    while (static_cast<int>(figures.comparisons.size()) < growthComparisons && !figures.linear()) {
        growthComparison c;
        // A base too short for the clock to see still allows the measured work a tick's ratio.
        c.baseCost = std::max<uint64_t>(runBase(), 1);
        c.cost = runMeasured();
        c.limit = c.baseCost * allowedRatio;
        figures.comparisons.push_back(c);
    }
    return figures;
}

// The costs of work(small) and work(large), large a multiple of small, by clock(), with
// setUp(n) run before each timed work(n), outside the timed span. A test of these helpers
// gives a clock whose ticks its made-up work decides; every other test measures by the
// thread's processor time (measureGrowth, or threadCpuClock with a rule or an allowance of
// its own).
template <class Clock, class SetUp, class Work>
growthFigures measureGrowthBy(Clock&& clock, SetUp&& setUp, Work&& work, int small, int large,
                              growthFigures::rule decision = growthFigures::rule::anyComparison,
                              uint64_t allowance = growthAllowance) {
    return compareCosts([&] { return ticksOfRun(clock, [&] { setUp(small); }, [&] { work(small); }); },
                        [&] { return ticksOfRun(clock, [&] { setUp(large); }, [&] { work(large); }); },
                        static_cast<uint64_t>(large / small) * allowance, decision);
}

template <class SetUp, class Work>
growthFigures measureGrowth(SetUp&& setUp, Work&& work, int small, int large) {
    return measureGrowthBy(threadCpuClock{}, setUp, work, small, large);
}

template <class Work>
growthFigures measureGrowth(Work&& work, int small, int large) {
    return measureGrowth([](int) {}, work, small, large);
}

}  // namespace platform
