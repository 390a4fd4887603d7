#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/gfoundationservices.h"
#include "foundation/gmutex.h"
#include "foundation/grequest.h"
#include "foundation/gworkqueue.h"
#include "platform/clock.h"
#include "platform/testchild.h"
#include "platform/testthreads.h"
#include "platform/thread.h"
#include "platform/testwait.h"

using namespace std::chrono_literals;
using platform::eventually;

namespace {

// What the items of a test did, in order: "x<id>" executed, "c<id>" cancelled, "f" a
// flush of the screens.
struct Journal {
    std::mutex lock;
    std::vector<std::string> entries;
    std::atomic<int> deleted{0};

    void add(const std::string& entry) {
        std::lock_guard<std::mutex> guard(lock);
        entries.push_back(entry);
    }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> guard(lock);
        return entries;
    }
};

class TestItem : public grequest {
public:
    TestItem(Journal& journal, int id, std::function<void()> action = {})
        : journal(journal), id(id), action(std::move(action)) {}
    ~TestItem() override { ++journal.deleted; }

    void execute() override {
        journal.add("x" + std::to_string(id));
        if (action) action();
    }
    void cancel() override { journal.add("c" + std::to_string(id)); }

    Journal& journal;
    int id;
    std::function<void()> action;
};

Journal* flushJournal = nullptr;
void recordFlush() {
    if (flushJournal != nullptr) flushJournal->add("f");
}

int queuedCount(gworkQueue& queue) { return queue.queuedCount(); }

class WorkQueueTest : public ::testing::Test {
protected:
    // A test that ended early may have left the executor held and probes that use its
    // locals: the executor is let go and stopped before the probes go, and before the
    // queue's end (which would wait for a held executor for ever).
    void TearDown() override {
        release = true;
        queue.stop();
        queue.waitingPostProbe = nullptr;
        queue.putBackProbe = nullptr;
        queue.drain();
        flushJournal = nullptr;
    }

    // The threads of a test, declared after the locals they use. Those it leaves running
    // are let go: the executor's held item ends, and the stop and the drain release every
    // waiting post.
    platform::testThreads testThreads() {
        return platform::testThreads([this] {
            release = true;
            queue.stop();
            queue.drain();
        });
    }

    // An item that holds the executor until release is set; running tells that it began.
    TestItem* holdingItem(int id) {
        return new TestItem(journal, id, [this] {
            running = true;
            while (!release) std::this_thread::sleep_for(1ms);
        });
    }

    Journal journal;
    std::atomic<bool> running{false};
    std::atomic<bool> release{false};
    gworkQueue queue;  // declared last: its destructor stops and drains before the journal goes
};

}  // namespace

TEST_F(WorkQueueTest, RunsItemsOneAtATimeInPostingOrderAndFlushesAfterEach) {
    flushJournal = &journal;
    gservicesScope<gfoundationServices> services({.screenFlush = recordFlush});
    // Posted before the start: they wait for the executor. Item 1 posts item 4, which
    // must run after everything queued before it.
    EXPECT_EQ(queue.post(new TestItem(journal, 1, [&] { queue.post(new TestItem(journal, 4)); })), 1);
    EXPECT_EQ(queue.post(new TestItem(journal, 2)), 1);
    EXPECT_EQ(queue.post(new TestItem(journal, 3)), 1);
    queue.start();
    ASSERT_TRUE(eventually([&] { return journal.deleted == 4; }));
    EXPECT_EQ(queue.post(new TestItem(journal, 5), gworkQueue::posting::waitUntilRun), 1);

    std::vector<std::string> entries = journal.snapshot();
    // The flush after the waited item may come after the post has returned.
    ASSERT_GE(entries.size(), 9u);
    entries.resize(9);
    EXPECT_EQ(entries, (std::vector<std::string>{"x1", "f", "x2", "f", "x3", "f", "x4", "f", "x5"}));
    EXPECT_TRUE(eventually([&] { return journal.deleted == 5; }));
}

TEST_F(WorkQueueTest, WaitingPostReturnsOnlyAfterTheItemHasRun) {
    queue.start();
    std::atomic<bool> finished{false};
    auto* item = new TestItem(journal, 1, [&] {
        std::this_thread::sleep_for(30ms);
        finished = true;
    });
    EXPECT_EQ(queue.post(item, gworkQueue::posting::waitUntilRun), 1);
    EXPECT_TRUE(finished);
    EXPECT_EQ(journal.deleted, 1);  // deleted by the poster, once
}

TEST_F(WorkQueueTest, StopReleasesWaitingPostersLeavesOtherItemsForTheDrainAndRefusesNewPosts) {
    queue.start();
    int resultRunning = -1;
    std::atomic<int> resultQueued{-1};
    std::atomic<bool> stopReturned{false};
    platform::testThreads threads = testThreads();

    // Item 1 holds the executor; item 2 (not waited) and item 3 (waited) queue behind it.
    std::thread& posterRunning =
        threads.start([&] { resultRunning = queue.post(holdingItem(1), gworkQueue::posting::waitUntilRun); });
    ASSERT_TRUE(eventually([&] { return running.load(); }));
    queue.post(new TestItem(journal, 2));
    std::thread& posterQueued = threads.start(
        [&] { resultQueued = queue.post(new TestItem(journal, 3), gworkQueue::posting::waitUntilRun); });
    ASSERT_TRUE(eventually([&] { return queuedCount(queue) == 2; }));

    std::thread& stopper = threads.start([&] {
        queue.stop();
        stopReturned = true;
    });
    ASSERT_TRUE(eventually([&] { return queue.isStopping() == 1; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(stopReturned) << "the stop waits for the running item";
    release = true;
    stopper.join();
    posterRunning.join();
    EXPECT_EQ(resultRunning, 1);
    // The stop cancels the waited item and releases its poster; the other stays.
    const bool released = eventually([&] { return resultQueued.load() != -1; });
    if (!released) queue.drain();  // lets a poster that would wait for the drain go
    posterQueued.join();
    ASSERT_TRUE(released) << "the waiting post waited for the drain";
    EXPECT_EQ(resultQueued.load(), 0) << "a cancelled item is not reported as done";
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"x1", "c3"}));
    EXPECT_EQ(queuedCount(queue), 2);  // item 2 and the wake-up item

    // While stopping, a post deletes its item without running it and says so, also to a
    // poster that would wait.
    EXPECT_EQ(queue.post(new TestItem(journal, 8)), 0);
    EXPECT_EQ(queue.post(new TestItem(journal, 9), gworkQueue::posting::waitUntilRun), 0);
    EXPECT_EQ(journal.deleted, 4);  // items 1, 3, 8, 9

    queue.drain();
    EXPECT_EQ(queue.isStopping(), 0);
    EXPECT_EQ(queuedCount(queue), 0);
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"x1", "c3", "c2"}));
    EXPECT_EQ(journal.deleted, 5);

    // Stop, drain, start: the queue runs again.
    queue.start();
    EXPECT_EQ(queue.post(new TestItem(journal, 10), gworkQueue::posting::waitUntilRun), 1);
    EXPECT_EQ(journal.snapshot().back(), "x10");
}

TEST_F(WorkQueueTest, PostsToABusyExecutorDoNotSignalIt) {
    queue.start();
    queue.post(holdingItem(1));
    ASSERT_TRUE(eventually([&] { return running.load(); }));
    const uint64_t wakes = queue.wakeCount();
    for (int id = 2; id <= 4; ++id) EXPECT_EQ(queue.post(new TestItem(journal, id)), 1);
    // The executor is awake: nothing wakes it, and it finds the items when it looks.
    EXPECT_EQ(queue.wakeCount(), wakes);
    EXPECT_EQ(queuedCount(queue), 3);
    release = true;
    EXPECT_EQ(queue.post(new TestItem(journal, 5), gworkQueue::posting::waitUntilRun), 1);
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"x1", "x2", "x3", "x4", "x5"}));
}

// A late hand-over wakes no one when it is posted; the poster's next wait pays the wake-up,
// so a poster that waits for its own item gets it.
TEST_F(WorkQueueTest, ALateHandOverIsWokenByThePostersNextWait) {
    queue.start();
    ASSERT_TRUE(eventually([&] { return queue.isExecutorAsleep() == 1; }));
    gevent ran(1, 0);
    const uint64_t wakes = queue.wakeCount();
    EXPECT_EQ(queue.post(new TestItem(journal, 1, [&] { ran.set(); }), gworkQueue::posting::handOverWakeLater), 1);
    EXPECT_EQ(queue.wakeCount(), wakes);
    EXPECT_EQ(ran.wait(gtimeout(5000)), 1);
}

TEST_F(WorkQueueTest, AStopBetweenItemsTakenTogetherLeavesTheRestQueuedInOrder) {
    // Queued before the start, so that the executor takes all three at once.
    queue.post(holdingItem(1));
    queue.post(new TestItem(journal, 2));
    std::atomic<int> resultWaited{-1};
    platform::testThreads threads = testThreads();
    std::thread& waiter = threads.start(
        [&] { resultWaited = queue.post(new TestItem(journal, 3), gworkQueue::posting::waitUntilRun); });
    ASSERT_TRUE(eventually([&] { return queuedCount(queue) == 3; }));
    queue.start();
    ASSERT_TRUE(eventually([&] { return running.load(); }));
    std::thread& stopper = threads.start([&] { queue.stop(); });
    ASSERT_TRUE(eventually([&] { return queue.isStopping() == 1; }));
    release = true;
    stopper.join();
    // Item 3 was put back with item 2; the stop cancelled it, as it was waited for.
    const bool released = eventually([&] { return resultWaited.load() != -1; });
    if (!released) queue.drain();  // lets a poster that would wait for the drain go
    waiter.join();
    ASSERT_TRUE(released) << "the waiting post waited for the drain";
    EXPECT_EQ(resultWaited.load(), 0);
    EXPECT_EQ(queuedCount(queue), 2);  // item 2, then the wake-up item
    queue.drain();
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"x1", "c3", "c2"}));
}

// The same stop, with the waited item's poster looking for it (to take it back) while the
// executor is about to put it back: it finds the item still the executor's, as only the
// put-back, under the queue's mutex, makes it the queue's again, linked in; the stop then
// cancels it once. (Marked as the queue's before that, it would be taken out of a queue it
// is not in and freed while the executor links it.)
TEST_F(WorkQueueTest, AWaitingPosterFindsItsItemTheQueuesOnlyOncePutBack) {
    queue.post(holdingItem(1));
    // The poster's looks for its item once the stop has come, each ended as it waits again.
    std::atomic<bool> looking{false}, returned{false};
    std::atomic<int> looksEnded{0};
    queue.waitingPostProbe = [&](gworkQueue::waitingPoint point) {
        if (point == gworkQueue::waitingPoint::withdrawing) looking = true;
        if (point == gworkQueue::waitingPoint::waiting && looking.exchange(false)) ++looksEnded;
    };
    // The executor, about to put the item back, waits for a whole look begun after it came
    // here (or for the post's return, when the poster took the item).
    std::atomic<bool> putBackWaited{false};
    queue.putBackProbe = [&] {
        const int before = looksEnded.load();
        putBackWaited = eventually([&] { return looksEnded.load() >= before + 2 || returned.load(); });
    };
    std::atomic<int> result{-1};
    platform::testThreads threads = testThreads();
    std::thread& waiter = threads.start([&] {
        result = queue.post(new TestItem(journal, 2), gworkQueue::posting::waitUntilRun);
        returned = true;
    });
    ASSERT_TRUE(eventually([&] { return queuedCount(queue) == 2; }));
    queue.start();
    ASSERT_TRUE(eventually([&] { return running.load(); }));  // items 1 and 2 are taken
    std::thread& stopper = threads.start([&] { queue.stop(); });
    ASSERT_TRUE(eventually([&] { return queue.isStopping() == 1; }));
    release = true;
    stopper.join();
    ASSERT_TRUE(eventually([&] { return result.load() != -1; })) << "the waiting post waited for the drain";
    waiter.join();
    EXPECT_TRUE(putBackWaited);
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"x1", "c2"}));
    EXPECT_EQ(journal.deleted, 2);
    EXPECT_EQ(queuedCount(queue), 1);  // the wake-up item, for the drain
}

TEST_F(WorkQueueTest, StopWithoutExecutorReturnsAtOnceAndTheDrainTakesTheWakeUpItem) {
    queue.stop();
    EXPECT_EQ(queue.isStopping(), 1);
    EXPECT_EQ(queuedCount(queue), 1);  // the wake-up item
    queue.drain();
    EXPECT_EQ(queuedCount(queue), 0);
    EXPECT_EQ(queue.isStopping(), 0);
}

// After a drain (the station unloaded) nothing runs an item until the next load starts the
// executor: a poster that waits for it is told at once that it did not run, while an item
// handed over stays for the next start.
TEST_F(WorkQueueTest, AWaitingPostAfterTheDrainFailsAtOnce) {
    auto postAndWait = [this](int id) {
        std::atomic<int> result{-1};
        platform::testThreads threads = testThreads();
        std::thread& poster =
            threads.start([&] { result = queue.post(new TestItem(journal, id), gworkQueue::posting::waitUntilRun); });
        const bool answered = eventually([&] { return result.load() != -1; });
        if (!answered) queue.start();  // lets a poster that would wait for ever go
        poster.join();
        EXPECT_TRUE(answered) << id;
        return result.load();
    };
    queue.start();
    queue.stop();
    queue.drain();
    EXPECT_EQ(postAndWait(1), 0);
    EXPECT_EQ(postAndWait(2), 0);
    EXPECT_EQ(journal.deleted, 2);
    EXPECT_EQ(queuedCount(queue), 0);
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"c1", "c2"}));  // taken back and cancelled

    EXPECT_EQ(queue.post(new TestItem(journal, 3)), 1);
    queue.start();
    EXPECT_EQ(queue.post(new TestItem(journal, 4), gworkQueue::posting::waitUntilRun), 1);
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"c1", "c2", "x3", "x4"}));
}

// A close stops the queue, then joins threads that may wait in a post (a data link's), and
// only then drains: a waiting poster must not wait for that drain. Its item queued behind a
// running one when the stop comes, or arriving just after the stop, is cancelled and the
// post answers 0 while the queue stays stopped and undrained.
TEST_F(WorkQueueTest, AWaitingPosterIsReleasedByTheStopWithoutADrain) {
    for (const bool arrivesAfterTheStop : {false, true}) {
        SCOPED_TRACE(arrivesAfterTheStop ? "the item arrives after the stop" : "the item is queued before the stop");
        journal.entries.clear();
        running = false;
        release = false;
        queue.start();
        queue.post(holdingItem(1));
        ASSERT_TRUE(eventually([&] { return running.load(); }));
        // A stop while item 1 holds the executor, which is then let go.
        const auto stopWhileHeld = [&] {
            std::thread stopper([&] { queue.stop(); });
            EXPECT_TRUE(eventually([&] { return queue.isStopping() == 1; }));
            release = true;
            stopper.join();
        };
        std::atomic<bool> stopped{false};
        if (arrivesAfterTheStop) {
            queue.waitingPostProbe = [&](gworkQueue::waitingPoint point) {
                if (point == gworkQueue::waitingPoint::handingOver && !stopped.exchange(true)) stopWhileHeld();
            };
        }
        std::atomic<int> result{-1};
        platform::testThreads threads = testThreads();
        std::thread& poster =
            threads.start([&] { result = queue.post(new TestItem(journal, 2), gworkQueue::posting::waitUntilRun); });
        if (!arrivesAfterTheStop) {
            ASSERT_TRUE(eventually([&] { return queuedCount(queue) == 1; }));
            stopWhileHeld();
        }
        const bool answered = eventually([&] { return result.load() != -1; });
        if (!answered) queue.drain();  // lets a poster that would wait for the drain go
        poster.join();
        queue.waitingPostProbe = nullptr;
        ASSERT_TRUE(answered) << "the waiting post waited for the drain";
        EXPECT_EQ(result.load(), 0);
        EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"x1", "c2"}));
        EXPECT_EQ(queuedCount(queue), 1);  // the wake-up item, for the drain
        queue.drain();
        EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"x1", "c2"}));
    }
}

// A waiting post after a drain looks for an executor, finds none and goes to take its item
// back; a start comes in between, and the new executor takes the item in one batch with an
// older one that it runs first. The item is the executor's now: it runs, and its poster is
// told so.
TEST_F(WorkQueueTest, AWaitingPostThatAStartOvertakesLeavesItsItemToTheExecutor) {
    queue.start();
    queue.stop();
    queue.drain();
    queue.post(holdingItem(1));
    std::atomic<bool> started{false};
    queue.waitingPostProbe = [&](gworkQueue::waitingPoint point) {
        if (point == gworkQueue::waitingPoint::withdrawing && !started.exchange(true)) {
            queue.start();
            ASSERT_TRUE(eventually([&] { return running.load(); }));  // items 1 and 2 are taken
        } else if (point == gworkQueue::waitingPoint::waiting) {
            release = true;
        }
    };
    const int result = queue.post(new TestItem(journal, 2), gworkQueue::posting::waitUntilRun);
    release = true;
    EXPECT_TRUE(started);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(eventually([&] { return journal.deleted == 2; }));
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"x1", "x2"}));
}

// A poster finds the queue open, and before its item arrives the station closes, is
// unloaded and the next one starts: the item belongs to the station that went, and is
// cancelled, not run.
// The cycle may come after the post's look at the stop flag, or between its read of the drain
// count and that look: the count, read first, tells the item's station either way.
TEST_F(WorkQueueTest, AnItemThatArrivesAfterTheDrainOfItsStationIsCancelled) {
    for (const gworkQueue::waitingPoint at : {gworkQueue::waitingPoint::handingOver, gworkQueue::waitingPoint::lookingAtStop}) {
        SCOPED_TRACE(at == gworkQueue::waitingPoint::handingOver ? "after both looks" : "between the two looks");
        journal.entries.clear();
        journal.deleted = 0;
        queue.start();
        std::atomic<bool> cycled{false};
        queue.waitingPostProbe = [&](gworkQueue::waitingPoint point) {
            if (point != at || cycled.exchange(true)) return;
            queue.stop();
            queue.drain();
            queue.start();
        };
        EXPECT_EQ(queue.post(new TestItem(journal, 1), gworkQueue::posting::waitUntilRun), 0);
        EXPECT_TRUE(cycled);
        // The next station's items run.
        EXPECT_EQ(queue.post(new TestItem(journal, 2), gworkQueue::posting::waitUntilRun), 1);
        queue.waitingPostProbe = nullptr;
        EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"c1", "x2"}));
        EXPECT_EQ(journal.deleted, 2);
        queue.stop();
        queue.drain();
    }
}

namespace {

// What became of one item of the cycles test.
struct ItemFate {
    std::atomic<int> executed{0};
    std::atomic<int> cancelled{0};
    std::atomic<int> deleted{0};
};

class CycleItem : public grequest {
public:
    CycleItem(ItemFate& fate, const std::atomic<bool>& queueStopped, std::atomic<int>& ranWhileStopped)
        : m_fate(fate), m_queueStopped(queueStopped), m_ranWhileStopped(ranWhileStopped) {}
    ~CycleItem() override { ++m_fate.deleted; }
    void execute() override {
        ++m_fate.executed;
        if (m_queueStopped.load()) ++m_ranWhileStopped;
    }
    void cancel() override { ++m_fate.cancelled; }

private:
    ItemFate& m_fate;
    const std::atomic<bool>& m_queueStopped;
    std::atomic<int>& m_ranWhileStopped;
};

}  // namespace

// Stations close, unload and load again while threads post, every third post waiting for
// its item: each item is run once, or cancelled once, or refused by its post (deleted
// unrun), none runs between a stop's return and the next start, and every waiting post
// returns.
TEST(WorkQueueCycles, StopDrainStartCyclesUnderPostingAndWaitingThreads) {
    constexpr int posters = 5;
    constexpr int cycles = 1000;
    constexpr int itemsPerPoster = 20000;  // the bound of a poster's run
    constexpr int waitEvery = 3;
    // Posts that return between two cycles, so that the cycles meet posters at work.
    constexpr int postsPerCycle = posters;
    std::vector<ItemFate> fates(posters * itemsPerPoster);
    std::vector<int> results(fates.size(), -1);
    std::atomic<bool> queueStopped{false};
    std::atomic<int> ranWhileStopped{0};
    std::atomic<int> waitedRunsSeenUnrun{0};
    std::atomic<int> returnedPosts{0};
    std::atomic<int> postersDone{0};
    std::atomic<bool> cyclesDone{false};
    gworkQueue queue;  // after what its items use: its end cancels what is left

    queue.start();
    std::vector<std::thread> threads;
    for (int poster = 0; poster < posters; ++poster) {
        threads.emplace_back([&, poster] {
            for (int i = 0; i < itemsPerPoster && !cyclesDone.load(); ++i) {
                const size_t id = static_cast<size_t>(poster * itemsPerPoster + i);
                const bool waits = i % waitEvery == 0;
                const int result = queue.post(new CycleItem(fates[id], queueStopped, ranWhileStopped),
                                              waits ? gworkQueue::posting::waitUntilRun : gworkQueue::posting::handOver);
                // A waiting poster's item has run when it is told so, and only then.
                if (waits && (result == 1) != (fates[id].executed.load() == 1)) ++waitedRunsSeenUnrun;
                results[id] = result;
                ++returnedPosts;
            }
            ++postersDone;
        });
    }
    bool stalled = false;
    for (int cycle = 0; cycle < cycles && !stalled; ++cycle) {
        const int target = returnedPosts.load() + postsPerCycle;
        stalled = !eventually([&] { return returnedPosts.load() >= target || postersDone.load() == posters; });
        queue.stop();
        queueStopped = true;
        queue.drain();
        queueStopped = false;
        queue.start();
    }
    cyclesDone = true;
    const bool allReturned = eventually([&] { return postersDone.load() == posters; });
    if (!allReturned) queue.start();  // lets a poster that would wait for ever go
    for (std::thread& thread : threads) thread.join();
    ASSERT_TRUE(allReturned && !stalled) << "a waiting post never returned";
    queue.stop();
    queue.drain();

    EXPECT_EQ(ranWhileStopped.load(), 0);
    EXPECT_EQ(waitedRunsSeenUnrun.load(), 0);
    int executed = 0;
    for (size_t id = 0; id < fates.size(); ++id) {
        if (results[id] == -1) continue;  // never posted
        const ItemFate& fate = fates[id];
        const bool waited = id % itemsPerPoster % waitEvery == 0;
        EXPECT_EQ(fate.deleted.load(), 1) << id;
        EXPECT_LE(fate.executed.load() + fate.cancelled.load(), 1) << id;
        // A handed-over item that its post took is run or cancelled by the end.
        if (!waited && results[id] == 1) {
            EXPECT_EQ(fate.executed.load() + fate.cancelled.load(), 1) << id;
        }
        executed += fate.executed.load();
    }
    EXPECT_GT(executed, 0);
}

// An executor that finds the queue empty just as a stop comes looks at the intake after the
// stop has moved its wake-up item into the queue, and at the flag before the stop raises it:
// it goes to sleep with nothing that would wake it, unless the stop wakes it after the flag.
// In a child, which is ended at the bound should the stop never return. The child is forked
// only once the executors of earlier tests have gone: one still ending may hold a lock of the
// allocator that the child would wait for ever. The child's own waits end well within its
// bound, so that one that ran out says which.
TEST(WorkQueueStop, AStopThatMeetsTheExecutorFallingAsleepStillStopsIt) {
    constexpr std::chrono::milliseconds childBound = 2 * platform::conditionWait;
    ASSERT_TRUE(platform::aloneInProcess()) << "threads of earlier tests still run";
    const platform::childOutcome outcome = platform::runInChild([] {
        std::atomic<bool> atIdle{false};
        std::atomic<bool> stopperInside{false};
        std::atomic<bool> sawAsleep{false};
        std::atomic<bool> firstIdle{true};
        std::atomic<bool> firstStop{true};
        gworkQueue queue;  // after what its probes use
        queue.idleProbe = [&] {
            if (!firstIdle.exchange(false)) return;
            atIdle = true;
            while (!stopperInside.load()) std::this_thread::yield();
        };
        queue.stopProbe = [&] {
            if (!firstStop.exchange(false)) return;
            stopperInside = true;
            // The executor says it sleeps, finds the intake empty and the flag down meanwhile.
            sawAsleep = eventually([&] { return queue.isExecutorAsleep() == 1; });
        };
        queue.start();
        if (!eventually([&] { return atIdle.load(); })) return std::string("the executor never found the queue empty");
        queue.stop();
        if (!sawAsleep) return std::string("the executor never went to sleep before the stop flag");
        queue.drain();
        return std::string("stopped");
    }, childBound);
    EXPECT_EQ(outcome.said, "stopped");
}

TEST_F(WorkQueueTest, StartAfterAStopWithoutDrainDropsOnlyTheWakeUpItem) {
    queue.start();
    queue.stop();
    EXPECT_EQ(queuedCount(queue), 1);  // the wake-up item is still there
    queue.start();                       // no drain between: it must not be run
    EXPECT_EQ(queue.post(new TestItem(journal, 1), gworkQueue::posting::waitUntilRun), 1);
    EXPECT_EQ(journal.deleted, 1);
    EXPECT_EQ(queuedCount(queue), 0);
}

TEST_F(WorkQueueTest, WaitingPostFromTheExecutorRunsInPlace) {
    queue.start();
    int nestedResult = -1;
    auto* outer = new TestItem(journal, 1, [&] {
        queue.post(new TestItem(journal, 2));
        nestedResult = queue.post(new TestItem(journal, 3), gworkQueue::posting::waitUntilRun);
        journal.add("end1");
    });
    EXPECT_EQ(queue.post(outer, gworkQueue::posting::waitUntilRun), 1);
    EXPECT_EQ(queue.post(new TestItem(journal, 4), gworkQueue::posting::waitUntilRun), 1);
    EXPECT_EQ(nestedResult, 1);
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"x1", "x3", "end1", "x2", "x4"}));
}

TEST_F(WorkQueueTest, ElapsedTimeAndCpuFigureOfTheExecutor) {
    static std::atomic<uint64_t> utcNow{0};
    utcNow = 0x1'FFFF'FFF0ull;  // the start's low half is about to carry
    platform::setUtcClock([] { return utcNow.load(); });
    queue.start();
    queue.post(new TestItem(journal, 1), gworkQueue::posting::waitUntilRun);
    EXPECT_EQ(queue.startTime.load(), 0x1'FFFF'FFF0ull);
    utcNow = 0x2'0000'0010ull;
    gtimeTicks elapsed;
    queue.elapsedSinceStart(elapsed);
    platform::setUtcClock(nullptr);
    EXPECT_EQ(elapsed.high, 0u);
    EXPECT_EQ(elapsed.low, 0x20u);
    EXPECT_GE(queue.cpuFigure(), 0.0);
}

namespace {

// An item that spends at least its CPU time (100 ns ticks) on the executor and names a
// tally for it (or none); spent tells how much it took.
class TalliedItem : public grequest {
public:
    TalliedItem(const gexecutorTally* tally, uint64_t ticks, std::atomic<uint64_t>& spent, std::function<void()> after = {})
        : m_tally(tally), m_ticks(ticks), m_spent(spent), m_after(std::move(after)) {}
    void execute() override {
        const uint64_t start = platform::currentThreadCpuTicks();
        uint64_t used = 0;
        while (used < m_ticks) used = platform::currentThreadCpuTicks() - start;
        m_spent += used;
        if (m_after) m_after();
    }
    const gexecutorTally* tally() const override { return m_tally; }

private:
    const gexecutorTally* m_tally;
    uint64_t m_ticks;
    std::atomic<uint64_t>& m_spent;
    std::function<void()> m_after;
};

gexecutorTally newTally() { return std::make_shared<std::atomic<uint64_t>>(0); }

}  // namespace

TEST_F(WorkQueueTest, EachTallyGetsTheCpuTimeOfItsOwnItemsOnly) {
    constexpr uint64_t small = 20000, large = 200000;  // 2 ms and 20 ms of CPU
    gexecutorTally first = newTally(), second = newTally();
    // The port that owned the first tally goes after its last item ran, before the run of
    // its items has been charged.
    auto owner = std::make_unique<gexecutorTally>(newTally());
    const gexecutorTally kept = *owner;
    std::atomic<uint64_t> firstSpent{0}, secondSpent{0}, untallied{0}, ownerSpent{0};
    // Posted before the start, so that one batch runs them: a run of two items, one that
    // names no tally, and runs of one.
    queue.post(new TalliedItem(&first, small, firstSpent));
    queue.post(new TalliedItem(&first, small, firstSpent));
    queue.post(new TalliedItem(nullptr, large, untallied));
    queue.post(new TalliedItem(&second, small, secondSpent));
    queue.post(new TalliedItem(&first, small, firstSpent));
    queue.post(new TalliedItem(owner.get(), small, ownerSpent, [&] { owner.reset(); }));
    queue.start();
    // The last run is charged once the executor goes to sleep.
    ASSERT_TRUE(eventually([&] { return kept->load() != 0 && queue.isExecutorAsleep(); }));
    EXPECT_GE(first->load(), firstSpent.load());
    EXPECT_LT(first->load(), firstSpent.load() + untallied.load());
    EXPECT_GE(second->load(), secondSpent.load());
    EXPECT_LT(second->load(), secondSpent.load() + untallied.load());
    EXPECT_GE(kept->load(), ownerSpent.load());
    EXPECT_LT(kept->load(), ownerSpent.load() + untallied.load());
}

TEST(GrequestTest, WakeUpItemIsNeverToBeRun) {
    grequestDummy dummy;
    try {
        dummy.execute();
        FAIL() << "no exception";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "grequestDummy::execute() was called");
    }
}

namespace {

struct TestListener {
    void notify(int value) { told->push_back(value); }

    std::vector<int>* told;
    int argument;
    TestListener* next;
};

}  // namespace

TEST(GrequestTest, ListenerNotificationTellsEachListenerOnceInChainOrder) {
    std::vector<int> told;
    TestListener third{&told, 30, nullptr};
    TestListener second{&told, 20, &third};
    TestListener first{&told, 10, &second};

    gworkQueue queue;
    queue.start();
    EXPECT_EQ(queue.post(new grequestNotifyListeners<TestListener>(&first), gworkQueue::posting::waitUntilRun), 1);
    EXPECT_EQ(told, (std::vector<int>{10, 20, 30}));
    // An empty chain tells nobody.
    EXPECT_EQ(queue.post(new grequestNotifyListeners<TestListener>(nullptr), gworkQueue::posting::waitUntilRun), 1);
    EXPECT_EQ(told.size(), 3u);
}
