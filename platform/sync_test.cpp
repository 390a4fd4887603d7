#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <thread>
#include <vector>

#include "platform/testwait.h"
#include "platform/thread.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

// The bound of a wait that a passing run sees end: never reached, however busy the machine.
constexpr uint32_t patienceMs = static_cast<uint32_t>(conditionWait.count());

// Waits until `count` threads sleep on the object, so that a test acts on threads that are
// really waiting.
void awaitWaiters(const Waitable& object, size_t count) {
    eventually([&] { return object.waiterCount() >= count; });
    ASSERT_EQ(object.waiterCount(), count);
}

// Starts `count` threads that each wait on the event and count in `woken` the waits that were
// signalled; returns them once they all wait.
std::vector<std::thread> startCountingWaiters(Event& event, std::atomic<int>& woken, size_t count) {
    std::vector<std::thread> waiters;
    for (size_t i = 0; i < count; ++i) {
        waiters.emplace_back([&event, &woken] {
            if (event.wait(patienceMs) == WaitStatus::signalled) ++woken;
        });
    }
    awaitWaiters(event, count);
    return waiters;
}

}  // namespace

TEST(RecursiveMutexTest, HolderTakesItAgainAndOthersWaitForTheLastRelease) {
    RecursiveMutex mutex;
    ASSERT_EQ(mutex.lock(), WaitStatus::signalled);
    ASSERT_EQ(mutex.lock(0), WaitStatus::signalled);
    EXPECT_EQ(mutex.recursionCount(), 2);

    auto otherTries = [&] {
        bool got = false;
        std::thread([&] {
            got = mutex.tryLock();
            if (got) mutex.unlock();
        }).join();
        return got;
    };
    auto otherReleases = [&] {
        bool released = true;
        std::thread([&] { released = mutex.unlock(); }).join();
        return released;
    };

    EXPECT_FALSE(otherTries());
    EXPECT_FALSE(otherReleases());
    EXPECT_TRUE(mutex.unlock());
    EXPECT_FALSE(otherTries());
    EXPECT_TRUE(mutex.unlock());
    EXPECT_FALSE(mutex.unlock());
    EXPECT_TRUE(otherTries());
}

TEST(RecursiveMutexTest, TimedLockGivesUpAfterItsTimeOut) {
    RecursiveMutex mutex;
    Event release(true, false);
    Event held(true, false);
    std::thread holder([&] {
        mutex.lock();
        held.set();
        release.wait();
        mutex.unlock();
    });
    held.wait();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(mutex.lock(40), WaitStatus::timedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
    release.set();
    EXPECT_EQ(mutex.lock(patienceMs), WaitStatus::signalled);
    mutex.unlock();
    holder.join();
}

TEST(RecursiveMutexTest, ThreadEndingWhileHoldingItAbandonsItToTheNextWaiter) {
    RecursiveMutex mutex;
    Event held(true, false);
    Event finish(true, false);
    std::thread holder([&] {
        mutex.lock();
        mutex.lock();
        held.set();
        finish.wait();
    });
    held.wait();

    std::atomic<int> status{-1};
    std::thread waiter([&] {
        status = static_cast<int>(mutex.lock(patienceMs));
        if (status != static_cast<int>(WaitStatus::timedOut)) {
            EXPECT_EQ(mutex.recursionCount(), 1);
            mutex.unlock();
        }
    });
    awaitWaiters(mutex, 1);
    finish.set();
    holder.join();
    waiter.join();
    EXPECT_EQ(status, static_cast<int>(WaitStatus::abandoned));

    // Abandonment is reported once; the mutex then works as before.
    EXPECT_EQ(mutex.lock(0), WaitStatus::signalled);
    EXPECT_TRUE(mutex.unlock());
}

TEST(RecursiveMutexTest, CountsStayExactUnderContention) {
    RecursiveMutex mutex;
    long total = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                mutex.lock();
                mutex.lock();
                ++total;
                mutex.unlock();
                mutex.unlock();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(total, 12000);
}

TEST(EventTest, InitialStateAndManualOrAutomaticReset) {
    Event manual(true, true);
    EXPECT_EQ(manual.wait(0), WaitStatus::signalled);
    EXPECT_EQ(manual.wait(0), WaitStatus::signalled);
    manual.reset();
    EXPECT_EQ(manual.wait(0), WaitStatus::timedOut);

    Event automatic(false, true);
    EXPECT_EQ(automatic.wait(0), WaitStatus::signalled);
    EXPECT_EQ(automatic.wait(0), WaitStatus::timedOut);
    automatic.set();
    EXPECT_TRUE(automatic.isSignalled());
    EXPECT_EQ(automatic.wait(10), WaitStatus::signalled);
    EXPECT_FALSE(automatic.isSignalled());
}

TEST(EventTest, ManualPulseWakesExactlyTheThreadsWaitingThenAndLeavesItReset) {
    Event event(true, false);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters = startCountingWaiters(event, woken, 3);
    event.pulse();
    for (auto& thread : waiters) thread.join();
    EXPECT_EQ(woken, 3);
    EXPECT_FALSE(event.isSignalled());
    // A thread that comes after the pulse does not see it.
    EXPECT_EQ(event.wait(20), WaitStatus::timedOut);
}

TEST(EventTest, AutomaticPulseWakesOneWaiterAndNoneWhenNobodyWaits) {
    Event event(false, false);
    event.pulse();
    EXPECT_EQ(event.wait(0), WaitStatus::timedOut);

    std::atomic<int> woken{0};
    std::vector<std::thread> waiters = startCountingWaiters(event, woken, 3);
    event.pulse();
    EXPECT_TRUE(eventually([&] { return woken == 1; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(event.waiterCount(), 2u);
    EXPECT_FALSE(event.isSignalled());
    event.pulse();
    event.pulse();
    for (auto& thread : waiters) thread.join();
    EXPECT_EQ(woken, 3);
}

TEST(EventTest, AutomaticSetReleasesOneWaiterPerSet) {
    Event event(false, false);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters = startCountingWaiters(event, woken, 3);
    event.set();
    EXPECT_TRUE(eventually([&] { return woken == 1; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(woken, 1);
    EXPECT_FALSE(event.isSignalled());
    event.set();
    EXPECT_TRUE(eventually([&] { return woken == 2; }));
    event.set();
    for (auto& thread : waiters) thread.join();
    EXPECT_EQ(woken, 3);
    EXPECT_FALSE(event.isSignalled());
}

TEST(MultipleWaitTest, AnyTakesTheLowestReadyIndexAndTimesOut) {
    Event a(false, false), b(false, true), c(true, true);
    Waitable* objects[] = {&a, &b, &c};
    WaitResult result = waitForAny(objects, 3, 0);
    EXPECT_EQ(result.status, WaitStatus::signalled);
    EXPECT_EQ(result.index, 1);
    EXPECT_FALSE(b.isSignalled());
    EXPECT_EQ(waitForAny(objects, 3, 0).index, 2);
    c.reset();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(waitForAny(objects, 3, 30).status, WaitStatus::timedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

    // A set from another thread ends a sleeping wait.
    std::thread setter([&] {
        awaitWaiters(a, 1);
        a.set();
    });
    result = waitForAny(objects, 3, patienceMs);
    setter.join();
    EXPECT_EQ(result.status, WaitStatus::signalled);
    EXPECT_EQ(result.index, 0);
    EXPECT_EQ(a.waiterCount(), 0u);
}

TEST(MultipleWaitTest, RefusesBadLists) {
    Event a(true, true);
    Waitable* duplicate[] = {&a, &a};
    EXPECT_EQ(waitForAll(duplicate, 2, 0).status, WaitStatus::failed);
    EXPECT_EQ(waitForAny(duplicate, 2, 0).status, WaitStatus::signalled);
    EXPECT_EQ(waitForAny(duplicate, 0, 0).status, WaitStatus::failed);
    std::deque<Event> many;
    std::vector<Waitable*> list;
    for (int i = 0; i < 65; ++i) {
        many.emplace_back(true, true);
        list.push_back(&many.back());
    }
    EXPECT_EQ(waitForAll(list, 0).status, WaitStatus::failed);
    list.pop_back();
    EXPECT_EQ(waitForAll(list, 0).status, WaitStatus::signalled);
}

TEST(MultipleWaitTest, AllTakesEverythingAtOnceOrNothing) {
    Event first(false, true), second(false, false);
    Waitable* events[] = {&first, &second};
    EXPECT_EQ(waitForAll(events, 2, 10).status, WaitStatus::timedOut);
    // Nothing was consumed by the failed wait.
    EXPECT_TRUE(first.isSignalled());
    second.set();
    EXPECT_EQ(waitForAll(events, 2, 0).status, WaitStatus::signalled);
    EXPECT_FALSE(first.isSignalled());
    EXPECT_FALSE(second.isSignalled());
}

TEST(MultipleWaitTest, AllWithAMutexHeldElsewhereLeavesTheEventForOthers) {
    RecursiveMutex mutex;
    Event event(false, false);
    Event held(true, false), release(true, false);
    std::thread holder([&] {
        mutex.lock();
        held.set();
        release.wait();
        mutex.unlock();
    });
    held.wait();

    std::atomic<int> status{-1};
    std::atomic<bool> ownedAfter{false};
    std::thread waiter([&] {
        Waitable* objects[] = {&mutex, &event};
        status = static_cast<int>(waitForAll(objects, 2, patienceMs).status);
        ownedAfter = mutex.ownedByCurrentThread();
        if (ownedAfter) mutex.unlock();
    });
    awaitWaiters(event, 1);

    // The event alone does not satisfy the waiter, which must not swallow it.
    event.set();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(event.wait(0), WaitStatus::signalled);

    event.set();
    release.set();
    holder.join();
    waiter.join();
    EXPECT_EQ(status, static_cast<int>(WaitStatus::signalled));
    EXPECT_TRUE(ownedAfter);
    EXPECT_FALSE(event.isSignalled());
}

TEST(MultipleWaitTest, AllOverMutexesTheCallerHoldsCountsRecursion) {
    RecursiveMutex a, b;
    a.lock();
    Waitable* objects[] = {&a, &b};
    EXPECT_EQ(waitForAll(objects, 2, 0).status, WaitStatus::signalled);
    EXPECT_EQ(a.recursionCount(), 2);
    EXPECT_EQ(b.recursionCount(), 1);
    a.unlock();
    a.unlock();
    b.unlock();
    EXPECT_EQ(a.recursionCount(), 0);
}

TEST(MultipleWaitTest, ManualPulseReachesAWaitForAny) {
    Event quiet(true, false), pulsed(true, false);
    std::atomic<int> index{-2};
    std::thread waiter([&] {
        Waitable* objects[] = {&quiet, &pulsed};
        index = waitForAny(objects, 2, patienceMs).index;
    });
    awaitWaiters(pulsed, 1);
    pulsed.pulse();
    waiter.join();
    EXPECT_EQ(index, 1);
}

namespace {
// A wake-up owed to a test: it counts its payments and signals woken.
struct Debt {
    Event woken{true, false};
    std::atomic<int> paid{0};
};
void payDebt(void* debt) {
    auto* d = static_cast<Debt*>(debt);
    ++d->paid;
    d->woken.set();
}
}  // namespace

// A thread's owed wake-up is paid before it sleeps (a wait for what only the payment brings
// about ends), not by waits that need not sleep, once, and at the latest when a thread
// started here ends; owing another pays the first.
TEST(OwedWakeTest, PaidBeforeTheThreadSleepsOrEndsAndOnlyOnce) {
    Debt debt;
    Event ready(true, true), quiet(true, false);
    oweWake(payDebt, &debt);
    EXPECT_EQ(ready.wait(infiniteWait), WaitStatus::signalled);
    EXPECT_EQ(quiet.wait(0), WaitStatus::timedOut);
    EXPECT_EQ(debt.paid, 0);
    EXPECT_EQ(debt.woken.wait(patienceMs), WaitStatus::signalled);
    EXPECT_EQ(debt.paid, 1);
    payOwedWake();
    EXPECT_EQ(debt.paid, 1);

    Debt second;
    oweWake(payDebt, &debt);
    oweWake(payDebt, &second);
    EXPECT_EQ(debt.paid, 2);
    EXPECT_EQ(second.paid, 0);
    payOwedWake();
    EXPECT_EQ(second.paid, 1);

    Debt atEnd;
    ASSERT_TRUE(startThread("owes a wake", ThreadPriority::normal, [](void* d) { oweWake(payDebt, d); }, &atEnd));
    EXPECT_EQ(atEnd.woken.wait(patienceMs), WaitStatus::signalled);
}

// A debt falls due once it has been owed for its grace, counted from the first time it was
// owed: owing the same wake-up again (the next hand-over) does not put it off.
TEST(OwedWakeTest, FallsDueAGraceAfterItWasFirstOwed) {
    constexpr auto grace = 50ms;
    Debt debt;
    EXPECT_FALSE(owedWakeDueIn(grace).has_value());
    oweWake(payDebt, &debt);
    const auto owed = std::chrono::steady_clock::now();
    payOwedWakeIfDue(1h);
    EXPECT_EQ(debt.paid, 0) << "paid before its grace";
    ASSERT_TRUE(eventually([&] { return std::chrono::steady_clock::now() - owed >= grace; }));
    oweWake(payDebt, &debt);
    EXPECT_LE(owedWakeDueIn(grace)->count(), 0);
    payOwedWakeIfDue(grace);
    EXPECT_EQ(debt.paid, 1);
    EXPECT_FALSE(owedWakeDueIn(grace).has_value());
}

namespace {
// A mutex taken by a static object's destructor at exit, after the main thread's own
// thread-local state is gone, must still work (and not touch freed memory).
struct LockedAtExit {
    platform::RecursiveMutex mutex;
    ~LockedAtExit() {
        mutex.lock(0xFFFFFFFF);
        mutex.unlock();
    }
};
LockedAtExit lockedAtExit;

TEST(RecursiveMutexExit, StaticLockAtExitIsChecked) {
    // Touch it once so that the main thread owns a list of held mutexes, then exit: the
    // static's destructor runs after the thread's own state is gone and must neither crash
    // nor trip the sanitizers (which end the process with another code).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (lockedAtExit.mutex.lock(0xFFFFFFFF) != WaitStatus::signalled) std::_Exit(2);
            if (!lockedAtExit.mutex.unlock()) std::_Exit(3);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}
}  // namespace
