// The growth helper decides by the costs it is given; here they are made up, read through a
// clock that only the made-up work moves, so each decision is the same on any machine.
#include "platform/testgrowth.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

using namespace platform;

namespace {

// The sizes the real tests compare: a large input eight times the small one.
constexpr int growthHelperSmall = 1000;
constexpr int growthHelperLarge = growthHelperSmall * 8;
// How many times its linear cost the one stretched run takes, as a machine's stall would.
constexpr uint64_t growthHelperStretch = 50;

struct growthHelperCase {
    const char* name;
    // Ticks that setUp(n) spends, outside the timed span.
    uint64_t (*setUpCost)(int n);
    // Ticks that a run of work(n) takes; run counts the timed runs from 0, base and measured.
    uint64_t (*workCost)(int n, int run);
    bool linear;
    size_t comparisons;
};

uint64_t growthHelperNothing(int) { return 0; }
uint64_t growthHelperLinear(int n, int) { return static_cast<uint64_t>(n); }
uint64_t growthHelperQuadratic(int n, int) { return static_cast<uint64_t>(n) * static_cast<uint64_t>(n); }

TEST(growthHelper, decidesByEveryComparison) {
    const growthHelperCase cases[] = {
        {"a linear cost", growthHelperNothing, growthHelperLinear, true, 1},
        {"a quadratic cost", growthHelperNothing, growthHelperQuadratic, false, growthComparisons},
        // Runs 0 and 1 are the first comparison's; its large run is stretched, the second
        // comparison is the machine's ordinary one.
        {"a linear cost with one stretched run",
         growthHelperNothing,
         [](int n, int run) { return static_cast<uint64_t>(n) * (run == 1 ? growthHelperStretch : 1); },
         true,
         2},
        // Making a quadratic input is not the work's cost.
        {"a linear cost after a quadratic set-up", [](int n) { return growthHelperQuadratic(n, 0); },
         growthHelperLinear, true, 1},
        // The small run is too short for the clock to see: the large one may still take the
        // ratio's ticks.
        {"a small run shorter than a tick", growthHelperNothing,
         [](int n, int) { return static_cast<uint64_t>(n / growthHelperSmall - 1); }, true, 1},
        {"a quadratic cost whose small run is shorter than a tick", growthHelperNothing,
         [](int n, int) {
             const uint64_t ticks = static_cast<uint64_t>(n / growthHelperSmall - 1);
             return ticks * ticks;
         },
         false, growthComparisons},
    };
    for (const growthHelperCase& c : cases) {
        uint64_t now = 0;
        int run = 0;
        const growthFigures figures = measureGrowthBy([&] { return now; }, [&](int n) { now += c.setUpCost(n); },
                                                      [&](int n) { now += c.workCost(n, run++); },
                                                      growthHelperSmall, growthHelperLarge);
        EXPECT_EQ(figures.linear(), c.linear) << c.name << ": " << figures;
        EXPECT_EQ(figures.comparisons.size(), c.comparisons) << c.name << ": " << figures;
        EXPECT_EQ(run, static_cast<int>(2 * figures.comparisons.size())) << c.name;
    }
}

// Decided by the least cost of each size, one stretched run changes nothing: a quadratic cost
// whose first base run is stretched (which alone would bring that comparison within its
// limit) fails, and a linear cost whose first measured runs are stretched passes once a
// measured run is the work's own.
TEST(growthHelper, decidesByTheLeastCostOfEachSize) {
    const struct {
        const char* name;
        uint64_t (*workCost)(int n, int run);
        bool linear;
        size_t comparisons;
    } cases[] = {
        {"a linear cost", growthHelperLinear, true, growthLeastComparisons},
        {"a quadratic cost", growthHelperQuadratic, false, growthComparisons},
        {"a quadratic cost whose first base run is stretched",
         [](int n, int run) { return growthHelperQuadratic(n, run) * (run == 0 ? growthHelperStretch : 1); }, false,
         growthComparisons},
        {"a linear cost whose first measured runs are stretched",
         [](int n, int run) {
             const bool stretched = run % 2 == 1 && run < static_cast<int>(2 * growthLeastComparisons);
             return static_cast<uint64_t>(n) * (stretched ? growthHelperStretch : 1);
         },
         true, growthLeastComparisons + 1},
    };
    for (const auto& c : cases) {
        uint64_t now = 0;
        int run = 0;
        const growthFigures figures =
            measureGrowthBy([&] { return now; }, [](int) {}, [&](int n) { now += c.workCost(n, run++); },
                            growthHelperSmall, growthHelperLarge, growthFigures::rule::leastCosts);
        EXPECT_EQ(figures.linear(), c.linear) << c.name << ": " << figures;
        EXPECT_EQ(figures.comparisons.size(), c.comparisons) << c.name << ": " << figures;
    }
}

}  // namespace
