/*
 * Exercises the thread helpers and the clock against the running system, so its bounds are loose
 * where scheduling or the system's own records are coarse. Detached threads report through a
 * Probe, whose event tells the test when the fields may be read. Owned threads write to the test's
 * locals instead, and those are read after a join or the owner's destructor.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/testwait.h"

using namespace platform;

namespace {

// The nice value starts at 1000, outside the system's range, so a thread that recorded nothing
// cannot pass for one at the expected priority.
struct Probe {
    Event done{true, false};
    int nice = 1000;
    uint64_t created = 0;
};

// The event is set last: the test reads the other fields as soon as its wait returns.
void recordThread(void* data) {
    auto* probe = static_cast<Probe*>(data);
    probe->nice = currentThreadNice();
    probe->created = currentThreadCreationTicks();
    probe->done.set();
}

}  // namespace

TEST(ThreadTest, PriorityFollowsTheRequest) {
    const int base = processNice();
    Probe below, normal;
    const uint64_t before = utcTicks();
    ASSERT_TRUE(startThread("below", ThreadPriority::belowNormal, recordThread, &below));
    ASSERT_TRUE(startThread("normal", ThreadPriority::normal, recordThread, &normal));
    ASSERT_EQ(below.done.wait(2000), WaitStatus::signalled);
    ASSERT_EQ(normal.done.wait(2000), WaitStatus::signalled);
    EXPECT_EQ(below.nice, base + belowNormalNiceStep);
    EXPECT_EQ(normal.nice, base);
    // The new thread stores its creation time before it runs the body, so the figure lies between
    // the two clock readings.
    EXPECT_GE(below.created, before);
    EXPECT_LE(below.created, utcTicks());
}

TEST(ThreadTest, CreationTimeOfAThreadWeDidNotStartIsInThePast) {
    uint64_t created = 0;
    uint64_t now = 0;
    const uint64_t before = utcTicks();
    // A std::thread bypasses the trampoline, so its creation time is worked out from /proc and
    // capped at the present.
    std::thread([&] {
        created = currentThreadCreationTicks();
        now = utcTicks();
    }).join();
    EXPECT_LE(created, now);
    // The system's record is good to a clock tick and a second of boot time.
    EXPECT_GE(created + 20000000ull, before);
    EXPECT_LE(currentThreadCreationTicks(), utcTicks());
}

TEST(ThreadTest, CpuTimeGrowsWithWorkNotWithSleep) {
    const uint64_t start = currentThreadCpuTicks();
    volatile uint64_t sink = 0;
    // Other work may hold the thread back for long; the bound only ends a clock that never counts.
    const auto limit = std::chrono::steady_clock::now() + conditionWait;
    while (currentThreadCpuTicks() - start < 200000u && std::chrono::steady_clock::now() < limit) {
        sink = sink + 1;
    }
    EXPECT_GE(currentThreadCpuTicks() - start, 200000u);  // 20 ms of computing were counted

    const uint64_t beforeSleep = currentThreadCpuTicks();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // 100000 ticks are 10 ms, well under the 30 ms slept, so a clock that counted wall time would
    // fail here.
    EXPECT_LT(currentThreadCpuTicks() - beforeSleep, 100000u);
}

TEST(ClockTest, UtcClockCanBeFixedWhileTheTickRuns) {
    setUtcClock([]() -> uint64_t { return 123456789ull; });
    EXPECT_EQ(utcTicks(), 123456789ull);
    EXPECT_NE(realUtcTicks(), 123456789ull);
    const uint32_t tick = tickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Unsigned subtraction keeps the difference right even if the 32-bit tick wraps between the
    // readings.
    EXPECT_GE(static_cast<uint32_t>(tickCount() - tick), 5u);
    // The replaced clock serves the whole program, so it is put back before later tests read the
    // time.
    setUtcClock(nullptr);
    const uint64_t real = realUtcTicks();
    EXPECT_GE(utcTicks(), real);
    // After 2020-01-01 in ticks since 1601.
    EXPECT_GT(real, 132223104000000000ull);
}

TEST(ThreadTest, AnOwnedThreadHasItsNameAndPriorityAndItsOwnerWaitsForIt) {
    const int base = processNice();
    std::atomic<bool> finished{false};
    std::atomic<int> nice{1000};
    char seen[Thread::nameLimit + 1] = {};
    {
        // The inner scope makes the destructor join while the captured locals still exist.
        Thread thread;
        ASSERT_TRUE(thread.start("a name longer than the limit", ThreadPriority::belowNormal, [&] {
            char buffer[Thread::nameLimit + 1];
            std::snprintf(seen, sizeof seen, "%s", currentThreadName(buffer));
            nice = currentThreadNice();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            finished = true;
        }));
        EXPECT_TRUE(thread.joinable());
        EXPECT_FALSE(thread.isCurrent());
        // A second start while the first is owned is refused.
        EXPECT_FALSE(thread.start("second", ThreadPriority::normal, [] {}));
    }  // the owner's end waits for the thread
    EXPECT_TRUE(finished);
    // Fifteen characters are kept, the last being the t of "than".
    EXPECT_STREQ(seen, "a name longer t");
    EXPECT_EQ(nice, base + belowNormalNiceStep);

    Thread again;
    std::atomic<int> runs{0};
    ASSERT_TRUE(again.start("first", ThreadPriority::normal, [&] { ++runs; }));
    again.join();
    EXPECT_FALSE(again.joinable());
    again.join();  // nothing to wait for
    // Joining clears the started flag, which lets the same object start another thread.
    ASSERT_TRUE(again.start("restarted", ThreadPriority::normal, [&] { ++runs; }));
    again.join();
    EXPECT_EQ(runs, 2);
}
