#include "platform/awaycall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/testwait.h"

using namespace platform;

namespace {

// A call that does not come back until the test lets it: a file system that stopped answering.
struct heldCall {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool letGo = false;

    void run() {
        std::unique_lock<std::mutex> hold(mutex);
        entered = true;
        changed.notify_all();
        changed.wait_for(hold, conditionWait, [this] { return letGo; });
    }
    bool waitEntered() {
        std::unique_lock<std::mutex> hold(mutex);
        return changed.wait_for(hold, conditionWait, [this] { return entered; });
    }
    void release() {
        std::lock_guard<std::mutex> hold(mutex);
        letGo = true;
        changed.notify_all();
    }
};

// What the bound of a call that is held for the whole test is: the wait ends by its bound.
constexpr std::chrono::milliseconds heldBound{20};

size_t runningNamed(const std::string& name) {
    const std::vector<std::string> names = awayCallsRunningNames();
    return static_cast<size_t>(std::count(names.begin(), names.end(), name));
}

TEST(AwayCallTest, AWaitEndsAtItsBoundAndTheCallIsCountedUntilItEnds) {
    ASSERT_TRUE(waitUntilNoAwayCallRuns(conditionWait));
    heldCall held;
    std::atomic<bool> told{false};
    const auto call = AwayCall::start("held call", [&held] { held.run(); });
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(held.waitEntered());
    EXPECT_FALSE(call->waitFor(heldBound));
    EXPECT_FALSE(call->ended());
    EXPECT_EQ(runningNamed("held call"), 1u);
    EXPECT_FALSE(waitUntilNoAwayCallRuns(heldBound));
    ASSERT_TRUE(call->whenEnded([&told] { told = true; }));

    held.release();
    EXPECT_TRUE(call->waitFor(conditionWait));
    EXPECT_TRUE(eventually([&told] { return told.load(); }));
    EXPECT_TRUE(waitUntilNoAwayCallRuns(conditionWait));
    EXPECT_EQ(awayCallsRunning(), 0);
    // Once ended, nobody is told again: the waiter goes on at once.
    EXPECT_FALSE(call->whenEnded([] { ADD_FAILURE() << "told after the end"; }));
}

// Calls one after another share a thread; one that does not come back keeps its thread,
// alone, and the calls after it run on a new one.
TEST(AwayCallTest, ACallerLeavesOnlyTheCallThatDoesNotComeBack) {
    ASSERT_TRUE(waitUntilNoAwayCallRuns(conditionWait));
    heldCall held;
    std::atomic<bool> heldAnswered{false};
    {
        AwayCaller caller("looks");
        std::thread::id first;
        std::thread::id second;
        ASSERT_EQ(caller.call([&first] { first = std::this_thread::get_id(); }, conditionWait), AwayCaller::outcome::ended);
        ASSERT_EQ(caller.call([&second] { second = std::this_thread::get_id(); }, conditionWait),
                  AwayCaller::outcome::ended);
        EXPECT_EQ(first, second);
        EXPECT_EQ(runningNamed("looks"), 1u);

        ASSERT_EQ(caller.call(
                      [&held, &heldAnswered] {
                          held.run();
                          heldAnswered = true;
                      },
                      heldBound),
                  AwayCaller::outcome::left);
        ASSERT_TRUE(held.waitEntered());
        std::thread::id after;
        ASSERT_EQ(caller.call([&after] { after = std::this_thread::get_id(); }, conditionWait), AwayCaller::outcome::ended);
        EXPECT_NE(after, first);
        EXPECT_EQ(runningNamed("looks"), 2u);
    }
    // The caller's own thread ends once it goes; the one left ends with its call.
    EXPECT_TRUE(eventually([] { return runningNamed("looks") == 1; }));
    EXPECT_FALSE(heldAnswered.load());
    held.release();
    EXPECT_TRUE(waitUntilNoAwayCallRuns(conditionWait));
    EXPECT_TRUE(heldAnswered.load());
}

}  // namespace
