/*
 * Checks gwaitForEvents against real events, with lists longer than the 64 that one wait takes,
 * for both any and all.
 */
#include "station/gwaitforevents.h"

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// n manual-reset events, all reset, and the list of them.
struct eventSet {
    explicit eventSet(int n) {
        for (int i = 0; i < n; ++i) {
            events.push_back(std::make_unique<gevent>(1, 0));
            list.push(events.back().get());
        }
    }
    void setAll() {
        for (auto& e : events) e->set();
    }
    // Owns the events; list holds bare pointers to them.
    std::vector<std::unique_ptr<gevent>> events;
    garray<gevent*> list;
};

TEST(gwaitForEvents, emptyListAnswersAtOnce) {
    // The time-out is for ever, so a call that really waited would hang here.
    garray<gevent*> none;
    EXPECT_EQ(gwaitForEvents(none, 0xFFFFFFFFu, 0), 1);
    EXPECT_EQ(gwaitForEvents(none, 0xFFFFFFFFu, 1), 0);
}

TEST(gwaitForEvents, anyWaitsOnTheFirst64) {
    eventSet set(70);
    EXPECT_EQ(gwaitForEvents(set.list, 20, 0), 0);
    // Index 69 is the 70th event, outside the first 64; index 63 is the last one inside.
    set.events[69]->set();
    EXPECT_EQ(gwaitForEvents(set.list, 20, 0), 0);
    set.events[63]->set();
    EXPECT_EQ(gwaitForEvents(set.list, 20, 0), 1);
}

TEST(gwaitForEvents, allCoversEveryEventOfALongList) {
    // 150 events make groups of 64, 64 and 22; index 140 falls in the third.
    eventSet set(150);
    set.setAll();
    EXPECT_EQ(gwaitForEvents(set.list, 0, 1), 1);

    // An event past the 64th that is not signalled keeps the wait from being satisfied...
    set.events[140]->reset();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(gwaitForEvents(set.list, 50, 1), 0);
    // Slightly under the 50 ms asked for, to allow for rounding to whole milliseconds.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));

    // ...until it is set, however long the wait takes.
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        set.events[140]->set();
    });
    EXPECT_EQ(gwaitForEvents(set.list, 0xFFFFFFFFu, 1), 1);
    setter.join();
}

TEST(gwaitForEvents, allTakesAnEventListedTwiceAndPassesOverNullEntries) {
    eventSet set(3);
    // The list is now events 0, 1, 2, 1 and a null, which leaves three to wait for.
    set.list.push(set.events[1].get());
    set.list.push(nullptr);
    set.setAll();
    EXPECT_EQ(gwaitForEvents(set.list, 0, 1), 1);
    EXPECT_EQ(gwaitForEvents(set.list, 0, 0), 1);
}

}  // namespace
