#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "foundation/gtimerservice.h"
#include "platform/testwait.h"

using namespace std::chrono_literals;
using platform::eventually;

namespace {

std::atomic<uint32_t> fakeTick{0};
uint32_t readFakeTick() { return fakeTick.load(); }

class CountingTimer : public gtimer {
public:
    explicit CountingTimer(uint32_t periodMs, std::function<void()> action = {})
        : gtimer(gtimeout(periodMs)), action(std::move(action)) {}

    void fire() override {
        ++fired;
        if (action) action();
    }

    std::atomic<int> fired{0};
    std::function<void()> action;
};

// The thread's passes driven by hand against a clock of the test's own.
class TimerPassTest : public ::testing::Test {
protected:
    void SetUp() override { service.tickSource = readFakeTick; }

    gtimerService service;
};

}  // namespace

TEST_F(TimerPassTest, ImmediateTimerFiresAtOnceOthersOnePeriodAfterTheStart) {
    CountingTimer immediate(100);
    CountingTimer later(40);
    service.add(immediate, 1);
    service.add(later, 0);
    EXPECT_EQ(immediate.due, 0u);

    fakeTick = 1000;
    service.schedule();
    EXPECT_EQ(immediate.due, 1000u);
    EXPECT_EQ(later.due, 1040u);

    EXPECT_EQ(service.pass(), 40u);  // the nearest due time
    EXPECT_EQ(immediate.fired, 1);
    EXPECT_EQ(later.fired, 0);
    EXPECT_EQ(immediate.due, 1100u);

    fakeTick = 1040;
    EXPECT_EQ(service.pass(), 40u);
    EXPECT_EQ(later.fired, 1);
    EXPECT_EQ(later.due, 1080u);
}

TEST_F(TimerPassTest, MissedPeriodsAreSkippedAndTheGridIsKept) {
    CountingTimer timer(100);
    service.add(timer, 0);
    fakeTick = 1000;
    service.schedule();

    struct Step {
        uint32_t now;
        int fired;     // total firings after the pass
        uint32_t due;  // due time after the pass
        uint32_t wait;
    };
    const Step steps[] = {
        {1050, 0, 1100, 50},
        {1450, 1, 1500, 50},  // three periods late: one firing
        {1450, 1, 1500, 50},
        {1500, 2, 1600, 100},
        {1800, 3, 1900, 100},  // late by whole periods: the point at now is this firing's
        {1800, 3, 1900, 100},
    };
    for (const Step& step : steps) {
        fakeTick = step.now;
        EXPECT_EQ(service.pass(), step.wait) << step.now;
        EXPECT_EQ(timer.fired, step.fired) << step.now;
        EXPECT_EQ(timer.due, step.due) << step.now;
    }
}

TEST_F(TimerPassTest, DueTimesAcrossTheTickWrap) {
    CountingTimer timer(0x20);
    service.add(timer, 0);
    fakeTick = 0xFFFFFFF0u;
    service.schedule();
    EXPECT_EQ(timer.due, 0x10u);  // past the wrap

    struct Step {
        uint32_t now;
        int fired;
        uint32_t due;
        uint32_t wait;
    };
    const Step steps[] = {
        {0xFFFFFFF0u, 0, 0x10u, 0x20u},  // due is a small number, yet later than now
        {0xFFFFFFFFu, 0, 0x10u, 0x11u},
        {0x05u, 0, 0x10u, 0x0Bu},
        {0x10u, 1, 0x30u, 0x20u},
        {0x75u, 2, 0x90u, 0x1Bu},
    };
    for (const Step& step : steps) {
        fakeTick = step.now;
        EXPECT_EQ(service.pass(), step.wait) << std::hex << step.now;
        EXPECT_EQ(timer.fired, step.fired) << std::hex << step.now;
        EXPECT_EQ(timer.due, step.due) << std::hex << step.now;
    }

    // A late firing just before the wrap moves the due time across it.
    CountingTimer late(0x100);
    gtimerService other;
    other.tickSource = readFakeTick;
    other.add(late, 0);
    fakeTick = 0xFFFFFE00u;
    other.schedule();  // due 0xFFFFFF00
    fakeTick = 0x00000050u;
    other.pass();
    EXPECT_EQ(late.fired, 1);
    EXPECT_EQ(late.due, 0x100u);
}

TEST_F(TimerPassTest, ZeroPeriodMovesOnAndInfinitePeriodIsNeverScheduled) {
    CountingTimer zero(0);
    CountingTimer never(0xFFFFFFFFu);
    service.add(never, 1);
    EXPECT_EQ(service.timers, nullptr);
    service.add(zero, 1);
    fakeTick = 500;
    service.schedule();
    EXPECT_EQ(service.pass(), 1u);
    EXPECT_EQ(zero.fired, 1);
    EXPECT_EQ(zero.due, 501u);
    EXPECT_EQ(never.fired, 0);
}

TEST(TimerServiceTest, RunsTimersUntilStoppedAndEmptiesTheList) {
    gtimerService service;
    CountingTimer immediate(60000);
    CountingTimer frequent(5);
    service.add(immediate, 1);
    service.add(frequent, 0);
    service.start();
    EXPECT_TRUE(eventually([&] { return immediate.fired == 1 && frequent.fired >= 3; }));
    service.stop();
    EXPECT_EQ(service.timers, nullptr);
    EXPECT_EQ(frequent.next, nullptr);
    EXPECT_EQ(immediate.next, nullptr);
    const int firedAtStop = frequent.fired;
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(frequent.fired, firedAtStop);
    service.stop();  // a second stop returns at once
}

TEST(TimerServiceTest, StartWithoutTimersStartsNoThread) {
    gtimerService service;
    service.start();
    EXPECT_EQ(service.threadEnded.wait(0), 1);
    service.stop();
}

TEST(TimerServiceTest, StopEmptiesTheListAlsoWhenTheServiceNeverStarted) {
    // A load that ends before the start leaves its timers registered; they are freed with
    // the station, so the next start must not find them.
    gtimerService service;
    CountingTimer first(10);
    CountingTimer second(10);
    service.add(first, 0);
    service.add(second, 0);
    service.stop();
    EXPECT_EQ(service.timers, nullptr);
    EXPECT_EQ(second.next, nullptr);
}

TEST(TimerServiceTest, WakeMakesAWaitingTimerDueNow) {
    gtimerService service;
    CountingTimer slow(60000);
    service.add(slow, 0);
    service.start();
    // The pulse only reaches a thread that waits at that moment, so repeat it.
    EXPECT_TRUE(eventually([&] {
        service.wake(slow, 1);
        return slow.fired >= 1;
    }));
    service.stop();
}

TEST(TimerServiceTest, WakeDuringAPassDoesNotSwallowAStop) {
    gtimerService service;
    std::atomic<bool> inFire{false};
    std::atomic<bool> release{false};
    CountingTimer* self = nullptr;
    CountingTimer timer(60000, [&] {
        inFire = true;
        while (!release) std::this_thread::sleep_for(1ms);
        service.wake(*self, 0);  // restarts its interval while a stop is under way
    });
    self = &timer;
    service.add(timer, 1);
    service.start();
    ASSERT_TRUE(eventually([&] { return inFire.load(); }));

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        service.stop();
        stopped = true;
    });
    ASSERT_TRUE(eventually([&] { return service.stopRequested.load() == 1; }));
    release = true;
    // Without care the pulse would reset the stop's signal and the thread would sleep
    // the whole minute; half of it tells the two apart on any machine.
    EXPECT_TRUE(eventually([&] { return stopped.load(); }, 30s));
    if (!stopped) service.wakeEvent.set();
    stopper.join();
}
