/*
 * Checks that references keep a connection's use count exact, cache the right counters and lock
 * the right mutex. The fixture holds two plain connections, so no networking takes part, and each
 * test binds references to them or to the local station and reads the effects back. Expectations
 * for the local station are compared with gstationGeneration, the process-wide counter that set
 * and refresh cache for it. As fixture members the connections outlive the references a test body
 * creates, whose destructors still lower the counts.
 */
#include "station/greference.h"

#include <atomic>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "station/gstationloader.h"

namespace {

class greferenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Four different numbers, so that a mix-up of the two counters or of the two connections
        // shows in the cached values.
        connection.generation = 11;
        connection.stationCounter = 22;
        other.generation = 33;
        other.stationCounter = 44;
    }

    static int uses(gstationConnection& c) { return static_cast<int>(c.useCount); }

    gstationConnection connection;
    gstationConnection other;
};

TEST_F(greferenceTest, bindingCachesTheTargetsCountersAndCountsOnlyConnections) {
    greference none;
    none.set(nullptr);
    EXPECT_TRUE(none.isNull());

    greference local;
    local.set(greference::localStation());
    EXPECT_TRUE(local.isLocal());
    EXPECT_EQ(local.connection(), nullptr);
    EXPECT_EQ(local.cachedB, gstationGeneration.load());

    greference remote(&connection);
    EXPECT_EQ(remote.connection(), &connection);
    EXPECT_EQ(remote.cachedA, 11);
    EXPECT_EQ(remote.cachedB, 22);
    EXPECT_EQ(uses(connection), 1);
}

TEST_F(greferenceTest, resetMovesTheCountFromTheOldConnectionToTheNewTarget) {
    greference reference(&connection);

    reference.reset(&connection);  // the target already held
    EXPECT_EQ(uses(connection), 1);

    reference.reset(&other);
    EXPECT_EQ(uses(connection), 0);
    EXPECT_EQ(uses(other), 1);
    EXPECT_EQ(reference.cachedA, 33);
    EXPECT_EQ(reference.cachedB, 44);

    reference.reset(greference::localStation());
    EXPECT_EQ(uses(other), 0);
    EXPECT_TRUE(reference.isLocal());
    EXPECT_EQ(reference.cachedB, gstationGeneration.load());

    reference.reset(nullptr);
    EXPECT_TRUE(reference.isNull());
}

TEST_F(greferenceTest, resetFromAConnectionWhoseCountIsAlreadyZeroThrows) {
    greference reference(&connection);
    connection.useCount.setCount(0);  // somebody lowered it behind the reference's back
    try {
        reference.reset(&other);
        FAIL() << "no throw";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "counter is zero in gthreadSynchCounter::operator --(int)");
    }
    // reset lowers the old count before it binds the new target, so the throw leaves other
    // uncounted and the reference still naming connection.
    EXPECT_EQ(uses(other), 0);
    reference.target = nullptr;  // let the destructor find nothing to release
}

TEST_F(greferenceTest, refreshRereadsTheCountersOfTheTarget) {
    greference remote(&connection);
    connection.generation = 12;
    connection.stationCounter = 23;
    remote.refresh();
    EXPECT_EQ(remote.cachedA, 12);
    EXPECT_EQ(remote.cachedB, 23);
    EXPECT_EQ(uses(connection), 1);

    greference none;
    // Starts from a value that differs from the current counter, so that a refresh which does
    // nothing fails the check.
    none.cachedB = gstationGeneration.load() - 5;
    none.refresh();
    EXPECT_EQ(none.cachedB, gstationGeneration.load());
}

TEST_F(greferenceTest, releaseCopiesAndDestructionKeepTheUseCountExact) {
    {
        greference first(&connection);
        greference copy(first);
        EXPECT_EQ(uses(connection), 2);
        EXPECT_EQ(copy.cachedB, 22);

        greference assigned(&other);
        // Counts connection in, from 2 to 3, and lets other go, from 1 to 0.
        assigned = first;
        EXPECT_EQ(uses(other), 0);
        EXPECT_EQ(uses(connection), 3);
        // Assigned to itself, as code meets it: through another name for the same object.
        const greference& same = assigned;
        assigned = same;
        EXPECT_EQ(uses(connection), 3);

        first.release();
        EXPECT_TRUE(first.isNull());
        EXPECT_EQ(uses(connection), 2);
        first.release();  // nothing left to release
        EXPECT_EQ(uses(connection), 2);
    }
    // first had let go already, so the destructors of copy and assigned take the count from 2 to
    // 0.
    EXPECT_EQ(uses(connection), 0);
    EXPECT_EQ(connection.useCount.waitForZero(gtimeout(0)), 1);

    greference local(greference::localStation());
    local.release();
    EXPECT_TRUE(local.isLocal());
}

TEST_F(greferenceTest, lockHoldsTheConnectionsMutexForItsScope) {
    auto lockedElsewhere = [this] {
        std::atomic<int> got{-1};
        // The mutex is recursive, so a try_lock by the thread that holds it would succeed; it
        // takes another thread to see that it is held.
        std::thread([&] {
            got = connection.stationMutex().try_lock() ? 1 : 0;
            if (got == 1) connection.stationMutex().unlock();
        }).join();
        return got.load() == 0;
    };

    greference remote(&connection);
    {
        greferenceLock lock(remote);
        EXPECT_TRUE(lockedElsewhere());
        lock.release();
        EXPECT_FALSE(lockedElsewhere());
        lock.release();  // a second release must not give up a mutex it no longer holds
    }
    {
        greferenceLock lock(remote);
        EXPECT_TRUE(lockedElsewhere());
    }
    EXPECT_FALSE(lockedElsewhere());

    greference local(greference::localStation());
    // With no connection named, the lock object stays empty and its destructor has nothing to
    // unlock.
    greferenceLock nothing(local);
    EXPECT_FALSE(lockedElsewhere());
}

}  // namespace
