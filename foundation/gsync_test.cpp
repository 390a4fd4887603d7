/*
 * Exercises the thread primitives: timeouts, mutexes, events, the use counter and the queue. A
 * thread may lock a mutex it already holds, so whether one is free is asked from a fresh thread,
 * through freeForOthers. Steps in different threads are mostly ordered by events or by waiting
 * until a known number of waiters is reached, so that results do not hang on scheduling. The
 * events for this are built as gevent(1, 0), which is not signalled at first and stays signalled
 * once set.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/gevent.h"
#include "foundation/gmemorystream.h"
#include "foundation/gmutex.h"
#include "foundation/gqueue.h"
#include "foundation/gthreadsynchcounter.h"
#include "foundation/gtimeout.h"
#include "platform/testwait.h"

using namespace std::chrono_literals;

namespace {

// Whether another thread can take the mutex right now.
bool freeForOthers(gmutexHandle& mutex) {
    // lock(0) tries without waiting, and a lock obtained is given back at once, so the probe
    // leaves the mutex as it was. The join makes got readable here.
    int got = 0;
    std::thread([&] {
        got = mutex.lock(0);
        if (got) mutex.release();
    }).join();
    return got == 1;
}

}  // namespace

// ---- gtimeout ----

static_assert(gtimeout::infinite.milliseconds() == 0xFFFFFFFFu, "usable before static initialisation");

TEST(GtimeoutTest, SetSecondsRoundsUpToWholeMilliseconds) {
    // Fractions of a millisecond round up, so 0.0015 s gives 2 ms and a wait is not cut short.
    // Values such as 2.007 have no exact binary form and must still give 2007, not 2008.
    // 4294967.2951 s would round up to 4294967296 ms, which no longer fits in 32 bits, and is
    // refused.
    struct Case {
        double seconds;
        int result;
        uint32_t milliseconds;  // what is stored; 777 = unchanged
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {-0.001, 0, 777},     {nan, 0, 777},          {inf, 0, 777},
        {0, 1, 0},            {0.0001, 1, 1},         {0.0015, 1, 2},
        {1.5, 1, 1500},       {2.007, 1, 2007},       {1.001, 1, 1001},
        {0.3, 1, 300},        {4294967.295, 1, 0xFFFFFFFFu},
        {4294967.2951, 0, 777}, {4294967.296, 0, 777},
    };
    for (const Case& c : cases) {
        gtimeout timeout(777);
        EXPECT_EQ(timeout.setSeconds(c.seconds), c.result) << c.seconds;
        EXPECT_EQ(timeout.milliseconds(), c.milliseconds) << c.seconds;
    }
    gtimeout longest;
    // This is 0xFFFFFFFF ms, the same value as infinite, so the longest time that can be set is
    // the endless one.
    longest.setSeconds(4294967.295);
    EXPECT_EQ(longest, gtimeout::infinite);
}

TEST(GtimeoutTest, ParsesSecondsFromText) {
    struct Case {
        const char* text;
        // 0 means refused with the old value kept, 1 that the text ended after the number, 2 that
        // a comma and more text followed. 5000000 s is refused because it exceeds 32 bits of
        // milliseconds.
        int result;
        uint32_t milliseconds;
    };
    const Case cases[] = {
        {"1.5", 1, 1500}, {" 0.25 , 3", 2, 250}, {"10", 1, 10000},
        {"-1", 0, 777},   {"abc", 0, 777},       {"5000000", 0, 777},
    };
    for (const Case& c : cases) {
        gtimeout timeout(777);
        EXPECT_EQ(timeout.parse(c.text), c.result) << c.text;
        EXPECT_EQ(timeout.milliseconds(), c.milliseconds) << c.text;
    }

    gtimeout timeout;
    const char* text = "2.5, 7";
    const char* end = nullptr;
    EXPECT_EQ(timeout.parsePrefix(text, &end), 2);
    EXPECT_EQ(timeout.milliseconds(), 2500u);
    ASSERT_NE(end, nullptr);
    // end is left behind the comma, so passing it back in reads the next number of the list; the
    // result 1 marks the last.
    EXPECT_EQ(timeout.parsePrefix(end, &end), 1);
    EXPECT_EQ(timeout.milliseconds(), 7000u);
}

TEST(GtimeoutTest, TravelsAsOneBigEndianInteger) {
    gmemoryStream stream;
    gtimeout(1500).writeTo(stream);
    gtimeout::infinite.writeTo(stream);
    stream.flush();
    // 1500 is 0x05DC. Infinite needs no special form and travels as its value, four bytes of 0xFF.
    EXPECT_EQ(stream.bytes(), (std::vector<uint8_t>{0, 0, 0x05, 0xDC, 0xFF, 0xFF, 0xFF, 0xFF}));
    gtimeout first, second;
    first.readFrom(stream);
    second.readFrom(stream);
    EXPECT_EQ(first.milliseconds(), 1500u);
    EXPECT_EQ(second, gtimeout::infinite);
}

// ---- mutexes ----

TEST(GmutexTest, NestedScopesHoldItUntilBothEnd) {
    gmutex mutex;
    {
        gmutexLock outer(mutex, gtimeout::infinite);
        {
            gmutexLock inner(mutex, gtimeout::infinite);
            EXPECT_FALSE(freeForOthers(mutex));
        }
        // The end of the inner scope undoes its own lock only, so the outer one still keeps others
        // out.
        EXPECT_FALSE(freeForOthers(mutex));
    }
    EXPECT_TRUE(freeForOthers(mutex));
}

TEST(GmutexTest, LockTimesOutAndReportsAnAbandonedMutexAsHeld) {
    gmutex mutex;
    gevent held(1, 0), finish(1, 0);
    std::thread holder([&] {
        // Locked directly and not through a scope object, which would release the mutex when the
        // thread ends.
        mutex.lock(gtimeout::infinite);
        held.set();
        finish.wait(gtimeout::infinite);
        // Ends without releasing.
    });
    // Without this wait the attempts below could come before the holder has the mutex, and
    // succeed.
    held.wait(gtimeout::infinite);
    EXPECT_EQ(mutex.lock(0), 0);
    EXPECT_EQ(mutex.lock(20), 0);
    finish.set();
    holder.join();
    // The holder's thread is gone, and its mutex passes to the next taker as an ordinary success.
    // The single release that follows is enough to free it.
    EXPECT_EQ(mutex.lock(1000), 1);
    mutex.release();
    EXPECT_TRUE(freeForOthers(mutex));
}

// A scope whose bounded wait timed out holds nothing, so its end must release nothing: the
// holder keeps the mutex.
TEST(GmutexTest, AScopeLockThatTimedOutReleasesNothing) {
    gmutex mutex;
    gevent held(1, 0), finish(1, 0);
    std::thread holder([&] {
        gmutexLock lock(mutex, gtimeout::infinite);
        held.set();
        finish.wait(gtimeout::infinite);
    });
    held.wait(gtimeout::infinite);
    {
        // Gives up after 20 ms while the holder still waits for finish, so the end of this block
        // runs with nothing to release.
        gmutexLock late(mutex, 20);
        EXPECT_FALSE(late.held());
    }
    // Must be asked before finish is set, while the holder is certain to have the mutex.
    EXPECT_FALSE(freeForOthers(mutex));
    finish.set();
    holder.join();
    EXPECT_TRUE(freeForOthers(mutex));
}

TEST(GmutexTest, LockAllTakesTheWholeListAtOnce) {
    std::deque<gmutex> mutexes(3);
    garray<gmutexHandle*> list;
    // An empty list returns 0 at once, even with an infinite timeout.
    EXPECT_EQ(gmutexLockAll(list, gtimeout::infinite), 0);
    for (gmutex& m : mutexes) list.push(&m);

    gevent held(1, 0), release(1, 0);
    std::thread holder([&] {
        // The holder takes the last of the three. An implementation that locked one after another
        // would have the first two in hand when it times out on this one, and the check of the
        // first mutex would catch it.
        gmutexLock lock(mutexes[2], gtimeout::infinite);
        held.set();
        release.wait(gtimeout::infinite);
    });
    held.wait(gtimeout::infinite);
    EXPECT_EQ(gmutexLockAll(list, 20), 0);
    // A failed wait holds none of them.
    EXPECT_TRUE(freeForOthers(mutexes[0]));

    // -1 means that gmutexLockAll has not returned yet; its own results here are 0 and 1.
    std::atomic<int> result{-1};
    std::atomic<bool> firstHeldMeanwhile{false};
    gevent checked(1, 0);
    // Bounds that a passing run never reaches, however busy the machine.
    const gtimeout patience(static_cast<uint32_t>(platform::conditionWait.count()));
    std::thread taker([&] {
        result = gmutexLockAll(list, patience);
        // Keeps all three locked until the main thread has probed the first.
        checked.wait(patience);
        gmutexReleaseAll(list);
    });
    // The taker waits for the whole list, the held mutex among it, before that one is let go.
    EXPECT_TRUE(platform::eventually([&] { return mutexes[2].handle().waiterCount() == 1; }));
    release.set();
    holder.join();
    // While the taker holds all three, nobody else gets the first.
    while (result == -1) std::this_thread::sleep_for(1ms);
    // Has to come before checked is set, since the taker releases the list right after that.
    firstHeldMeanwhile = !freeForOthers(mutexes[0]);
    checked.set();
    taker.join();
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(firstHeldMeanwhile);
    for (gmutex& m : mutexes) EXPECT_TRUE(freeForOthers(m));
}

TEST(GmutexTest, LockAllRefusesListsLongerThanOneWaitWithoutTakingAny) {
    std::deque<gmutex> mutexes(65);
    garray<gmutexHandle*> list;
    for (gmutex& m : mutexes) list.push(&m);
    // All 65 are free and the timeout is infinite, so the 0 can only come from the length of the
    // list. The first and the last are probed to show that none was taken on the way.
    EXPECT_EQ(gmutexLockAll(list, gtimeout::infinite), 0);
    EXPECT_TRUE(freeForOthers(mutexes[0]));
    EXPECT_TRUE(freeForOthers(mutexes[64]));

    // Nested locks by one thread are allowed, yet a list that names the same mutex twice is
    // refused, and the mutex is left free.
    garray<gmutexHandle*> twice;
    twice.push(&mutexes[0]);
    twice.push(&mutexes[0]);
    EXPECT_EQ(gmutexLockAll(twice, 0), 0);
    EXPECT_TRUE(freeForOthers(mutexes[0]));
}

// ---- events ----

TEST(GeventTest, DefaultIsManualAndSignalledAutoResetIsConsumed) {
    gevent manual;
    EXPECT_EQ(manual.wait(0), 1);
    EXPECT_EQ(manual.wait(0), 1);
    manual.reset();
    EXPECT_EQ(manual.wait(5), 0);

    // The first argument 1 means not signalled, the second 1 means automatic reset. One successful
    // wait uses up the signal, so the next one fails, while the manual event above lets wait after
    // wait through until it is reset.
    gevent automatic(1, 1);
    EXPECT_EQ(automatic.wait(0), 0);
    automatic.set();
    EXPECT_EQ(automatic.wait(0), 1);
    EXPECT_EQ(automatic.wait(0), 0);

    automatic.init(0, 0);  // now manual and signalled
    EXPECT_EQ(automatic.wait(0), 1);
    EXPECT_EQ(automatic.wait(0), 1);
}

TEST(GeventTest, PulseReleasesTheWaitersOfThatMomentOnly) {
    gevent event(1, 0);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    const gtimeout patience(static_cast<uint32_t>(platform::conditionWait.count()));
    // wait returns 1 when woken and 0 on timeout, so the sum reaches 2 only if the pulse released
    // both threads.
    for (int i = 0; i < 2; ++i) waiters.emplace_back([&] { woken += event.wait(patience); });
    // Both threads must be waiting before the pulse. One that came later would miss it and sit out
    // its whole timeout.
    EXPECT_TRUE(platform::eventually([&] { return event.handle().waiterCount() == 2; }));
    event.pulse();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken, 2);
    // The pulse leaves no signal behind for a later wait.
    EXPECT_EQ(event.wait(0), 0);
}

// ---- use counter ----

TEST(GthreadSynchCounterTest, ZeroEventFollowsTheCount) {
    gthreadSynchCounter counter(0);
    EXPECT_EQ(counter.waitForZero(0), 1);
    // The postfix forms return the count before the change and the prefix forms the count after
    // it. The count runs 0, 1, 2, 1, 0, and the zero event is signalled at both ends only.
    EXPECT_EQ(counter++, 0);
    EXPECT_EQ(counter.waitForZero(0), 0);
    EXPECT_EQ(++counter, 2);
    EXPECT_EQ(counter--, 2);
    EXPECT_EQ(counter.waitForZero(0), 0);
    EXPECT_EQ(--counter, 0);
    EXPECT_EQ(counter.waitForZero(0), 1);

    gthreadSynchCounter three(3);
    EXPECT_EQ(static_cast<int>(three), 3);
    EXPECT_EQ(three.waitForZero(0), 0);
    // Assignment takes over the count, and the zero event must follow it: signalled before at 0,
    // it must be off now at 3, and on again after the assignment of 0 below.
    counter = three;
    EXPECT_EQ(static_cast<int>(counter), 3);
    EXPECT_EQ(counter.waitForZero(0), 0);
    EXPECT_EQ(counter = 0, 0);
    EXPECT_EQ(counter.waitForZero(0), 1);
}

TEST(GthreadSynchCounterTest, DecrementAtZeroThrowsAndLeavesTheCounterUsable) {
    gthreadSynchCounter counter(0);
    struct Case {
        bool post;
        const char* text;
    };
    for (const Case c : {Case{false, "counter is zero in gthreadSynchCounter::operator --()"},
                         Case{true, "counter is zero in gthreadSynchCounter::operator --(int)"}}) {
        try {
            if (c.post) {
                counter--;
            } else {
                --counter;
            }
            ADD_FAILURE() << "no throw";
        } catch (const std::logic_error& error) {
            EXPECT_STREQ(error.what(), c.text);
        }
        EXPECT_EQ(static_cast<int>(counter), 0);
        // The exception must not leave the counter's mutex locked. It is asked from another
        // thread, since this one could lock it again even if it were still held.
        EXPECT_TRUE(freeForOthers(counter.mutex));
    }
    int seen = -1;
    // With the mutex still held this increment would not return.
    std::thread([&] { seen = ++counter; }).join();
    EXPECT_EQ(seen, 1);
}

TEST(GthreadSynchCounterTest, OwnerWaitsUntilTheLastUserLeaves) {
    gthreadSynchCounter users(0);
    gevent go(1, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // Counted here and not inside the new thread, so that the count is 4 before the wait
        // below, even if no thread has run yet.
        ++users;
        threads.emplace_back([&] {
            go.wait(gtimeout::infinite);
            // Each thread keeps its first count during these 500 rounds, so the total cannot touch
            // zero before the last thread has left.
            for (int k = 0; k < 500; ++k) {
                ++users;
                users--;
            }
            --users;
        });
    }
    // No thread gets past go yet, so the count stays 4 and the wait must time out.
    EXPECT_EQ(users.waitForZero(10), 0);
    go.set();
    EXPECT_EQ(users.waitForZero(2000), 1);
    EXPECT_EQ(static_cast<int>(users), 0);
    for (auto& t : threads) t.join();
}

// The owner frees the counter as soon as its wait returns: the last user, still leaving the
// counter's lock when it signals zero, must not touch freed memory (AddressSanitizer).
TEST(GthreadSynchCounterTest, OwnerMayFreeTheCounterOnceTheWaitReturns) {
    // The moment between signalling zero and leaving the lock is short, so many rounds are needed
    // for the two threads to meet in it.
    for (int round = 0; round < 1000; ++round) {
        auto* users = new gthreadSynchCounter(1);
        std::thread last([users] { --*users; });
        ASSERT_EQ(users->waitForZero(gtimeout::infinite), 1);
        // Deleted before the join on purpose: the other thread may still be inside its decrement.
        delete users;
        last.join();
    }
}

// ---- queue ----

namespace {
struct Item : gqueueObject {
    explicit Item(int v) : value(v) {}
    int value;
};
}  // namespace

TEST(GqueueTest, FirstInFirstOutWithNotEmptyEvent) {
    gqueue queue;
    EXPECT_EQ(queue.notEmpty.wait(0), 0);
    Item a(1), b(2), c(3);
    {
        // The caller takes the queue's mutex around queueing and unqueueing.
        gmutexLock lock(queue.mutex, gtimeout::infinite);
        a.queue(queue);
        b.queue(queue);
        c.queue(queue);
        // b is already in the queue. The throw must leave the links intact, which the order read
        // below confirms.
        EXPECT_THROW(b.queue(queue), std::logic_error);
    }
    EXPECT_EQ(queue.notEmpty.wait(0), 1);
    std::vector<int> order;
    // notEmpty stays signalled while anything is queued, so the loop ends by itself when the last
    // item is out.
    while (queue.notEmpty.wait(0)) {
        gmutexLock lock(queue.mutex, gtimeout::infinite);
        // tail is the oldest item and head the newest, so taking from tail gives first in, first
        // out.
        auto* item = static_cast<Item*>(queue.tail);
        item->unqueue();
        order.push_back(item->value);
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(queue.head, nullptr);
    EXPECT_EQ(queue.tail, nullptr);
    EXPECT_EQ(a.owner, nullptr);
    a.queue(queue);  // may be queued again once out
    a.unqueue();
}

TEST(GqueueTest, UnqueueFromTheMiddleAndNumbering) {
    gqueue queue;
    Item a(1), b(2), c(3);
    a.queueNumbered(queue);
    b.queueNumbered(queue);
    c.queueNumbered(queue);
    // Numbering starts at 0: a is 0, b is 1, c is 2.
    EXPECT_EQ(c.number, 2);
    EXPECT_EQ(queue.findByNumber(1), &b);
    EXPECT_EQ(queue.findByNumber(5), nullptr);
    b.unqueue();
    // With b gone its neighbours point at each other, a being the older, and b keeps no links into
    // the queue.
    EXPECT_EQ(a.newer, &c);
    EXPECT_EQ(c.older, &a);
    EXPECT_EQ(b.newer, nullptr);
    EXPECT_EQ(b.older, nullptr);
    b.unqueue();  // not queued: nothing happens
    c.unqueue();
    // Removing the newest item moves head back to a, and the event stays signalled until a is out
    // too.
    EXPECT_EQ(queue.head, &a);
    EXPECT_EQ(queue.notEmpty.wait(0), 1);
    a.unqueue();
    EXPECT_EQ(queue.notEmpty.wait(0), 0);
}

TEST(GqueueTest, HandsObjectsToAConsumerThreadInOrder) {
    gqueue queue;
    std::deque<Item> items;
    for (int i = 0; i < 200; ++i) items.emplace_back(i);
    std::vector<int> received;
    std::thread consumer([&] {
        while (received.size() < items.size()) {
            // Waits without holding the mutex, which the producer needs in order to queue. The
            // bound of 2000 ms turns a lost signal into a failed size check instead of a hang.
            if (!queue.notEmpty.wait(2000)) break;
            gmutexLock lock(queue.mutex, gtimeout::infinite);
            // Only this thread removes items, so what the wait announced is still there once the
            // mutex is taken, and tail is not null.
            auto* item = static_cast<Item*>(queue.tail);
            item->unqueue();
            received.push_back(item->value);
        }
    });
    for (Item& item : items) {
        gmutexLock lock(queue.mutex, gtimeout::infinite);
        item.queue(queue);
    }
    // received belongs to the consumer until this join and is read here only afterwards, so it
    // needs no lock.
    consumer.join();
    ASSERT_EQ(received.size(), items.size());
    for (size_t i = 0; i < received.size(); ++i) EXPECT_EQ(received[i], static_cast<int>(i));
}
