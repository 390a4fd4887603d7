#include "registers/gregistersource.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/testgrowth.h"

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
// first, the far end of the list: sixteen times the sources must cost about sixteen times
// the processor time, never two hundred and fifty-six. Only the unload is timed: the sources
// are made before each run, so that the allocations and page faults of making them (which
// a process that has run the test before pays differently) are not counted.
TEST(RegisterInitialisers, UnloadingBeforeTheyRunGrowsLinearly) {
    constexpr int largeCount = 100'000;
    constexpr int inputsRatio = 16;
    std::vector<int> ran;
    initialiserList made;
    const auto make = [&](int count) { made = makeInitialisers(ran, count); };
    const auto unload = [&](int) {
        for (auto& one : made) one.reset();
    };
    const platform::growthFigures growth = platform::measureGrowth(make, unload, largeCount / inputsRatio, largeCount);
    EXPECT_EQ(gregisterInitialiser::pendingCount(), 0);
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(growth.linear()) << growth;
}

}  // namespace
