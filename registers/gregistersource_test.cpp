#include "registers/gregistersource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

class countedInitialiser : public gregisterInitialiser {
public:
    explicit countedInitialiser(std::vector<int>& ran, int id) : m_ran(ran), m_id(id) {}
    void initialise() override { m_ran.push_back(m_id); }

private:
    std::vector<int>& m_ran;
    int m_id;
};

using initialiserList = std::vector<std::unique_ptr<countedInitialiser>>;

initialiserList makeInitialisers(std::vector<int>& ran, int count) {
    initialiserList made;
    made.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) made.push_back(std::make_unique<countedInitialiser>(ran, i));
    return made;
}

// Sources destroyed before they ran leave from anywhere in the list; the others still run,
// newest first, exactly once.
TEST(RegisterInitialisers, SourcesGoneBeforeTheirTurnLeaveTheRestInOrder) {
    std::vector<int> ran;
    initialiserList made = makeInitialisers(ran, 6);
    for (int gone : {0, 3, 5}) made[static_cast<size_t>(gone)].reset();  // the oldest, a middle one, the newest
    EXPECT_EQ(gregisterInitialiser::pendingCount(), 3);
    gregisterInitialiser::runDeferredInitialisations();
    EXPECT_EQ(ran, (std::vector<int>{4, 2, 1}));
    EXPECT_EQ(gregisterInitialiser::pendingCount(), 0);
    made.clear();  // already run: their destruction touches no list
    EXPECT_EQ(gregisterInitialiser::pendingCount(), 0);
}

// A large station unloaded before its initialisations ran destroys its sources oldest
// first, the far end of the list. Four times the sources must cost about four times the
// time, never sixteen: both sizes are timed in this run, each the best of a few rounds.
TEST(RegisterInitialisers, UnloadingBeforeTheyRunGrowsLinearly) {
    constexpr int smallCount = 25'000;
    constexpr int largeCount = 100'000;
    constexpr int rounds = 3;
    constexpr double allowedRatio = 8.0;
    std::vector<int> ran;
    const auto bestUnload = [&](int count) {
        auto best = std::chrono::steady_clock::duration::max();
        for (int round = 0; round < rounds; ++round) {
            initialiserList made = makeInitialisers(ran, count);
            const auto start = std::chrono::steady_clock::now();
            for (auto& one : made) one.reset();
            best = std::min(best, std::chrono::steady_clock::now() - start);
        }
        return std::chrono::duration<double>(best).count();
    };
    const double small = bestUnload(smallCount);
    const double large = bestUnload(largeCount);
    EXPECT_EQ(gregisterInitialiser::pendingCount(), 0);
    EXPECT_TRUE(ran.empty());
    EXPECT_LT(large, allowedRatio * std::max(small, 1e-6)) << "25k: " << small << " s, 100k: " << large << " s";
}

}  // namespace
