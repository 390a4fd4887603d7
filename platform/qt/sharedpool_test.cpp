#include "platform/qt/sharedpool.h"

#include <QThreadPool>
#include <atomic>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(SharedThreadPool, EndingItLeavesNoneOfItsThreadsListed) {
    // Several rounds, since a worker's thread ends a moment after its work.
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> ran{0};
        for (int task = 0; task < 4; ++task)
            QThreadPool::globalInstance()->start([&ran] { ran.fetch_add(1); });
        ASSERT_TRUE(endSharedThreadPool());
        EXPECT_EQ(ran.load(), 4);
        ASSERT_FALSE(sharedPoolThreadListed()) << "round " << round;
    }
}

}  // namespace
}  // namespace platform
