#include "foundation/gthread.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "foundation/gevent.h"
#include "platform/clock.h"
#include "platform/testfolders.h"
#include "platform/testwait.h"
#include "platform/thread.h"

namespace fs = std::filesystem;

namespace {

// How long a test waits for its thread's work: a passing run never reaches it, however busy
// the machine.
constexpr gtimeout threadEndPatience{static_cast<uint32_t>(platform::conditionWait.count())};

struct Probe {
    gevent done{1, 0};
    int nice = 1000;
    double percent = -1;
};

void recordNice(void* data) {
    auto* probe = static_cast<Probe*>(data);
    probe->nice = platform::currentThreadNice();
    probe->done.set();
}

}  // namespace

TEST(GthreadTest, PlainThreadsRunBelowNormalAndFrameworkThreadsAtNormal) {
    Probe plain, framework;
    gthread starter;
    starter.start(recordNice, &plain);
    starter.useGuiThread = 1;
    starter.start(recordNice, &framework);
    ASSERT_EQ(plain.done.wait(threadEndPatience), 1);
    ASSERT_EQ(framework.done.wait(threadEndPatience), 1);
    EXPECT_EQ(plain.nice, platform::processNice() + platform::belowNormalNiceStep);
    EXPECT_EQ(framework.nice, platform::processNice());
}

TEST(GthreadTest, FrameworkThreadObjectRunsItsFunction) {
    Probe probe;
    CGUIThread thread(recordNice, &probe);
    EXPECT_EQ(thread.InitInstance(), 1);
    EXPECT_EQ(thread.Run(), 0);
    EXPECT_EQ(probe.done.wait(0), 1);
    CGUIThread blank;
    EXPECT_EQ(blank.function, nullptr);
    EXPECT_EQ(blank.data, nullptr);
}

TEST(GthreadTest, TickHalvesBorrowAndCarry) {
    const gtimeTicks start{5, 0xFFFFFFF0u};
    const gtimeTicks end{7, 0x10u};
    const gtimeTicks difference = end - start;
    EXPECT_EQ(difference.high, 1u);
    EXPECT_EQ(difference.low, 0x20u);
    EXPECT_EQ(difference.value(), end.value() - start.value());

    gtimeTicks total{0, 0xFFFFFFFFu};
    total += gtimeTicks{2, 1};
    EXPECT_EQ(total.high, 3u);
    EXPECT_EQ(total.low, 0u);
    EXPECT_DOUBLE_EQ(total.toDouble(), 3 * 4294967296.0);
}

TEST(GthreadTest, SystemTimeFollowsTheInstalledClock) {
    platform::setUtcClock([]() -> uint64_t { return 0x0123456789ABCDEFull; });
    gtimeTicks now;
    gsystemTimeTicks(now);
    platform::setUtcClock(nullptr);
    EXPECT_EQ(now.high, 0x01234567u);
    EXPECT_EQ(now.low, 0x89ABCDEFu);
}

namespace {

void measureBusy(void* data) {
    auto* probe = static_cast<Probe*>(data);
    gtimeTicks start, cpu;
    gthreadCpuTime(start);
    volatile uint64_t sink = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    do {
        for (int i = 0; i < 10000; ++i) sink = sink + 1;
        gthreadCpuTime(cpu);
    } while ((cpu - start).value() < 400000u && std::chrono::steady_clock::now() < limit);
    probe->percent = gthreadCpuPercent();
    probe->done.set();
}

// How long the idle thread sleeps before it measures: long beside the processor time a new
// thread takes before its function runs (a sanitizer's set-up, costlier on a busy machine),
// which its figure counts against an age that starts with the function (60 ms gave 25%).
constexpr std::chrono::milliseconds idleFor{300};

void measureIdle(void* data) {
    auto* probe = static_cast<Probe*>(data);
    std::this_thread::sleep_for(idleFor);
    probe->percent = gthreadCpuPercent();
    gtimeTicks age;
    gthreadAge(age);
    EXPECT_GE(age.value(), 500000u);
    EXPECT_LT(age.value(), 50000000u);
    probe->done.set();
}

void measureAtBirth(void* data) {
    auto* probe = static_cast<Probe*>(data);
    probe->percent = gthreadCpuPercent();
    probe->done.set();
}

}  // namespace

TEST(GthreadTest, CpuPercentOfBusyAndIdleThreads) {
    Probe busy, idle;
    gthread starter;
    starter.start(measureBusy, &busy);
    starter.start(measureIdle, &idle);
    ASSERT_EQ(busy.done.wait(threadEndPatience), 1);
    ASSERT_EQ(idle.done.wait(threadEndPatience), 1);
    // Other work on the machine may take much of the busy thread's time, so only the
    // order is certain here; the exact figure is checked with a controlled clock below.
    // The busy figure may pass 100 a little: the thread's CPU clock runs from its start,
    // its age only from the call of its function, and a sanitizer's thread set-up comes
    // in between (114 was seen on a loaded machine).
    EXPECT_GT(busy.percent, idle.percent);
    EXPECT_LT(busy.percent, 150);
    EXPECT_GE(idle.percent, 0);
    EXPECT_LT(idle.percent, 20);
}

namespace {

std::atomic<uint64_t> controlledNow{133000000000000000ull};

void measureAgainstControlledClock(void* data) {
    auto* probe = static_cast<Probe*>(data);
    gtimeTicks start, cpu;
    gthreadCpuTime(start);
    volatile uint64_t sink = 0;
    do {
        for (int i = 0; i < 10000; ++i) sink = sink + 1;
        gthreadCpuTime(cpu);
    } while ((cpu - start).value() < 200000u);
    // The thread has lived twice as long as it has computed.
    controlledNow += 2 * cpu.value();
    probe->percent = gthreadCpuPercent();
    probe->done.set();
}

}  // namespace

TEST(GthreadTest, CpuPercentIsCpuTimeOverAge) {
    // A loaded machine may charge a thread a burst of time between the test's last reading
    // and the figure's own, so a wrong formula must fail every try while a burst fails one.
    platform::setUtcClock([]() -> uint64_t { return controlledNow.load(); });
    double closest = -1;
    for (int attempt = 0; attempt < 3 && !(closest >= 50 && closest < 52); ++attempt) {
        Probe probe;
        gthread starter;
        starter.start(measureAgainstControlledClock, &probe);
        if (probe.done.wait(threadEndPatience) != 1) break;
        closest = probe.percent;
    }
    platform::setUtcClock(nullptr);
    EXPECT_GE(closest, 50);
    EXPECT_LT(closest, 52);
}

TEST(GthreadTest, CpuPercentOfAThreadThatHasNotAgedIsZero) {
    // With the clock standing still no time passes between creation and reading.
    platform::setUtcClock([]() -> uint64_t { return 133000000000000000ull; });
    Probe probe;
    gthread starter;
    starter.start(measureAtBirth, &probe);
    const int done = probe.done.wait(threadEndPatience);
    platform::setUtcClock(nullptr);
    ASSERT_EQ(done, 1);
    EXPECT_EQ(probe.percent, 0);
}

class LaunchProgramTest : public ::testing::Test {
protected:
    platform::TempFolder folder{"orvant-launch"};
    fs::path dir{folder.path()};
};

TEST_F(LaunchProgramTest, MissingProgramGivesZero) {
    EXPECT_EQ(launchProgram(gstr("no-such-program-anywhere --help")), 0);
    EXPECT_EQ(launchProgram(gstr("")), 0);
    EXPECT_EQ(launchProgram(gstr::nullString), 0);
}

TEST_F(LaunchProgramTest, StartsTheProgramWithQuotedArguments) {
    const fs::path target = dir / "log viewer; rm -rf x";
    const std::string line = "touch \"" + target.string() + "\"";
    ASSERT_EQ(launchProgram(gstr(line.c_str())), 1);
    // A detached start on a busy machine may take seconds before its program runs.
    EXPECT_TRUE(platform::eventually([&] { return fs::exists(target); }));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}
