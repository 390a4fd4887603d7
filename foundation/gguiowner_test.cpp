/*
 * Checks that hooks run once, at cancel or immediately afterwards, and that the running test
 * affects stillRunning() without cancelling the owner.
 */
#include "foundation/gguiowner.h"

#include <gtest/gtest.h>

namespace {

TEST(GuiOwner, HooksRunOnceWhenTheOwnerCancels) {
    auto owner = gguiOwner::make();
    int first = 0;
    int removed = 0;
    owner->onCancel([&] { ++first; });
    const gguiOwner::hookId gone = owner->onCancel([&] { ++removed; });
    owner->removeHook(gone);
    EXPECT_TRUE(owner->stillRunning());
    owner->cancel();
    // The second call returns at the flag, so first stays 1.
    owner->cancel();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(removed, 0);
    EXPECT_TRUE(owner->isCancelled());
    EXPECT_FALSE(owner->stillRunning());
    // A hook added afterwards runs at once.
    int late = 0;
    EXPECT_EQ(owner->onCancel([&] { ++late; }), 0u);
    EXPECT_EQ(late, 1);
}

TEST(GuiOwner, TheRunningTestDecidesUntilCancelled) {
    bool running = true;
    // Captures running by reference, so the later assignment changes what the next stillRunning()
    // call sees.
    gguiOwner owner([&] { return running; });
    EXPECT_TRUE(owner.stillRunning());
    running = false;
    EXPECT_FALSE(owner.stillRunning());
    EXPECT_FALSE(owner.isCancelled());  // a failing test is not a cancel
}

}  // namespace
