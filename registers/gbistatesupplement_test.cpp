#include "registers/gbistatesupplement.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/clock.h"
#include "platform/registry.h"
#include "registers/gbistatedelayqueue.h"
#include "registers/gregisterdata.h"
#include "registers/registertestsupport.h"
#include "platform/testwait.h"

using namespace regtest;
using namespace std::chrono_literals;

namespace {

class BistateTest : public RegisterTest {
protected:
    // Waits (a bounded time) until the condition holds, running the work queue meanwhile.
    template <class F>
    bool waitFor(F condition, std::chrono::milliseconds limit = platform::conditionWait) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            drain();
            if (condition()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

// SUMMARY follows its member registers, GRAND SUMMARY the alarms of the whole station.
TEST_F(BistateTest, SummarySourcesFollowTheirRegisters) {
    gregister* a = bistate("a", {"LEVEL ALARM"});
    gregister* b = bistate("b", {"LEVEL ALARM"});
    gregister* group = bistate("Group", {"LEVEL STATUS", "SOURCE SUMMARY", "REGISTER a", "REGISTER b", "END"});
    gregister* station = bistate("Station", {"LEVEL STATUS", "SOURCE GRAND SUMMARY", "END"});
    ASSERT_TRUE(a && b && group && station);
    EXPECT_FALSE(station->countsInTotals());

    a->getBistateSupplement()->setState(1, 1, 1);
    drain();
    EXPECT_EQ(group->invalid(), 0);
    EXPECT_EQ(group->condition(), 1);
    EXPECT_EQ(station->invalid(), 0);
    EXPECT_EQ(station->condition(), 1);

    a->getBistateSupplement()->setState(0, 1, 1);
    drain();
    EXPECT_EQ(group->condition(), 0);  // a usable member, none in alarm
    EXPECT_EQ(station->condition(), 0);

    a->markInvalid();  // b never had a value: no member is usable
    drain();
    EXPECT_EQ(group->invalid(), 1);

    int result = -1;
    define("BISTATE_REG", "Empty", {"SOURCE SUMMARY", "END"}, &result);
    EXPECT_EQ(result, 5);  // no REGISTER line
}

TEST_F(BistateTest, ReportsBecomeTheCondition) {
    gregister* reg = bistate("R", {"LEVEL ALARM", "VALUE_CONTROL", "END"});
    gbistateSupplement* s = reg->getBistateSupplement();
    s->setState(5, 0, 1);
    EXPECT_EQ(reg->condition(), 1);
    EXPECT_EQ(reg->invalid(), 0);
    EXPECT_EQ(programs.take(), (std::vector<std::string>{"R:VALUE"}));
    log->take();
    s->setState(1, 0, 1);  // the same state changes nothing
    EXPECT_TRUE(programs.take().empty());
    EXPECT_TRUE(log->take().empty());
    reg->markInvalid();
    s->setState(1, 0, 1);  // after invalid it is always taken
    EXPECT_EQ(log->take().size(), 1u);

    // With inversion in force ON and 5 both become OFF.
    s->inversion = 1;
    s->setState(1, 0, 1);
    EXPECT_EQ(reg->condition(), 0);
    s->setState(5, 0, 1);
    EXPECT_EQ(reg->condition(), 0);
    s->setState(0, 1, 1);  // immediate: no inversion
    EXPECT_EQ(reg->condition(), 0);
}

TEST_F(BistateTest, DeliveriesOfTextMembersAndPrograms) {
    gregister* reg = bistate("R", {"LEVEL ALARM"});
    gbistateSupplement* s = reg->getBistateSupplement();
    s->setFromText(gstr("on"));
    EXPECT_EQ(reg->condition(), 1);
    s->setFromText(gstr("Off"));
    EXPECT_EQ(reg->condition(), 0);
    s->setFromText(gstr("maybe"));
    EXPECT_EQ(reg->invalid(), 1);

    gregister* a = bistate("A");
    gregister* b = bistate("B");
    setAlarmField(*a, &galarmState::invalid, 0);
    setAlarmField(*b, &galarmState::maskedByUser, 1);
    s->setFromMembers({a, b}, 1);
    EXPECT_EQ(reg->invalid(), 0);
    EXPECT_EQ(reg->condition(), 0);  // one valid OFF member
    setAlarmField(*a, &galarmState::condition, 1);
    s->setFromMembers({a, b}, 0);  // an ON member without the set-on flag changes nothing
    EXPECT_EQ(reg->condition(), 0);
    s->setFromMembers({a, b}, 1);
    EXPECT_EQ(reg->condition(), 1);
    setAlarmField(*a, &galarmState::invalid, 1);
    s->setFromMembers({a, b}, 1);
    EXPECT_EQ(reg->invalid(), 1);  // every member masked or invalid

    s->setFromProgramResult(0, 1, 7);
    EXPECT_EQ(reg->condition(), 1);
    s->setFromProgramResult(1, 0, 0);
    EXPECT_EQ(reg->autoMasked(), 1);
    s->setFromProgramResult(0, 0, 0);
    EXPECT_EQ(reg->invalid(), 1);
}

TEST_F(BistateTest, ResponseTimeAndPolarityInTheRegistry) {
    int32_t stored = 0;
    writeResponseTime(2500, "R");
    writeInverted(1, "R");
    writeInverted(1, "NotKept");
    gregister* reg = bistate("R", {"DELAY 1.0001", "SET_TITLE YES", "SET_POLARITY YES", "SET_DELAY NO"});
    gbistateSupplement* s = reg->getBistateSupplement();
    EXPECT_EQ(s->stationDelay, 1001u);  // rounded up to whole milliseconds
    EXPECT_EQ(s->getDelay(), 2500u);    // the stored response time wins even with SET_DELAY NO
    EXPECT_EQ(s->inversionInForce(), 1);
    EXPECT_EQ(s->canSetPolarity(), 1);
    s->setResponseTime(1001);
    EXPECT_EQ(readResponseTime(stored, "R"), 0);
    s->setResponseTime(3000);
    EXPECT_EQ(readResponseTime(stored, "R"), 1);
    EXPECT_EQ(stored, 3000);

    gregister* notKept = bistate("NotKept", {"SET_POLARITY YES"});
    EXPECT_EQ(notKept->getBistateSupplement()->canSetPolarity(), 0);
    EXPECT_EQ(notKept->getBistateSupplement()->inversionInForce(), 0);
    EXPECT_THROW(notKept->getBistateSupplement()->getUnits(), std::logic_error);
}

TEST_F(BistateTest, PolarityChangeFlipsAValidRegister) {
    gregister* reg = bistate("R", {"LEVEL ALARM", "SET_TITLE YES", "SET_POLARITY YES"});
    gbistateSupplement* s = reg->getBistateSupplement();
    drain();  // what the register posted at its END runs first, as after a load
    s->setState(1, 0, 1);
    reg->lock();
    s->setPolarity(1);
    reg->unlock();
    drain();
    EXPECT_EQ(readInverted("R"), 1);
    EXPECT_EQ(reg->condition(), 0);
    s->setState(1, 0, 1);  // reports are inverted from now on
    EXPECT_EQ(reg->condition(), 0);
}

// An edit's store write (and the store's sync to disk with it) never holds the register: the
// executor, which takes that lock for every value, never waits for the disk. Another store
// holds the file here; the edit returns, the register can be taken with the change made, and
// the write reaches the file once the other store lets go.
TEST_F(BistateTest, PolarityAndAStoredNameAreWrittenOnceTheRegisterIsFree) {
    gregister* reg = bistate("R", {"LEVEL ALARM", "SET_TITLE YES", "SET_POLARITY YES"});
    ASSERT_NE(reg, nullptr);
    gbistateSupplement* s = reg->getBistateSupplement();
    drain();
    std::atomic<bool> polarityEdited{false};
    const struct {
        const char* name;
        std::function<void()> edit;
        std::function<bool()> made;    // asked under the register's lock
        std::function<bool()> stored;
    } cases[] = {
        {"polarity",
         [&] {
             reg->lock();
             s->setPolarity(1);
             polarityEdited = true;
             reg->unlock();
         },
         [&] { return polarityEdited.load(); }, [] { return readInverted("R") == 1; }},
        {"stored name", [&] { reg->storeUserName(gstr("Pump")); }, [&] { return !reg->userName().isNull(); },
         [] {
             gstr title;
             return readRegisterTitle(title, "R") == 1 && title == "Pump";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing of the store's own is under way: the other store can take the file.
        ASSERT_TRUE(platform::RegistryStore::instance().waitForWrites(platform::conditionWait));
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(platform::RegistryStore::defaultDatabasePath().c_str(), &other), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        std::atomic<bool> returned{false};
        std::thread editor([&] {
            c.edit();
            returned = true;
        });
        const bool returnedWhileHeld = platform::eventually([&] { return returned.load(); });
        bool freeWithTheChange = false;
        if (reg->dataMutex().lock(gtimeout(static_cast<uint32_t>(platform::conditionWait.count()))) == 1) {
            freeWithTheChange = c.made();
            reg->dataMutex().release();
        }
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        editor.join();
        EXPECT_TRUE(returnedWhileHeld) << "the edit waited for the file";
        EXPECT_TRUE(freeWithTheChange);
        ASSERT_TRUE(platform::RegistryStore::instance().waitForWrites(platform::conditionWait));
        EXPECT_TRUE(platform::RegistryStore::instance().unkeptWrites().empty());
        platform::RegistryStore::resetInstance();
        EXPECT_TRUE(c.stored());
    }
}

TEST_F(BistateTest, PolarityChangeWhileInvalidIsPutInForceWithoutAFlip) {
    gregister* reg = bistate("R", {"LEVEL ALARM", "SET_TITLE YES", "SET_POLARITY YES"});
    gbistateSupplement* s = reg->getBistateSupplement();
    reg->lock();
    s->setPolarity(1);
    reg->unlock();
    drain();
    EXPECT_EQ(readInverted("R"), 1);
    EXPECT_EQ(s->inversionInForce(), 1);
    EXPECT_EQ(reg->invalid(), 1);
    EXPECT_TRUE(log->take().empty());
    s->setState(1, 0, 1);  // the next report is inverted
    EXPECT_EQ(reg->condition(), 0);
}

TEST_F(BistateTest, DueStatesDoNotWaitBehindLongerDelays) {
    gregister* slow = bistate("Slow", {"DELAY 60"});
    gregister* fast = bistate("Fast", {"DELAY 0.1"});
    slow->getBistateSupplement()->setState(1, 0, 1);
    fast->getBistateSupplement()->setState(1, 0, 1);
    EXPECT_EQ(fast->invalid(), 1);  // waiting for its delay
    // Marked valid a moment before its state is stored: the state is waited for.
    EXPECT_TRUE(waitFor([&] { return fast->invalid() == 0 && fast->condition() == 1; }));
    EXPECT_EQ(slow->invalid(), 1);
    EXPECT_EQ(slow->getBistateSupplement()->isPending(), 1);
    // Destroying a register takes its pending state out of the queue.
    localRegisterTable().clear();
    gbistateDelayQueue& q = gbistateDelayQueue::instance();
    gmutexLock hold(q.queue.mutex, gtimeout::infinite);
    EXPECT_EQ(q.queue.head, nullptr);
}

// The queue is asked at the times the test chooses, on either side of a due time: the delay
// is far longer than any run of the test, so the queue's own timer never finds it due.
TEST_F(BistateTest, AWaitRestartsOnlyForADifferentState) {
    constexpr uint64_t delayMs = 600000;
    gregister* reg = bistate("R", {"DELAY 600"});
    gbistateSupplement* s = reg->getBistateSupplement();
    gbistateDelayQueue& q = gbistateDelayQueue::instance();
    // Until the clock has passed the time, so that a report after it comes later.
    const auto passed = [](uint64_t time) {
        EXPECT_TRUE(platform::eventually([time] { return platform::monotonicMilliseconds() > time; }));
    };
    s->setState(0, 1, 1);  // valid and OFF
    s->setState(1, 0, 1);
    const uint64_t afterOn = platform::monotonicMilliseconds();
    passed(afterOn);
    s->setState(0, 0, 1);  // the ON is swallowed; OFF waits anew, from its own report
    EXPECT_EQ(q.postDue(afterOn + delayMs), 0) << "the OFF waits from the ON's report";
    EXPECT_EQ(q.postDue(platform::monotonicMilliseconds() + delayMs), 1);
    EXPECT_TRUE(waitFor([&] { return s->isPending() == 0; }));
    EXPECT_EQ(reg->condition(), 0);

    // Repeated ON does not restart the wait: due one delay after the first report, where a
    // restarted wait would be due one delay after the repeat.
    const uint64_t beforeFirst = platform::monotonicMilliseconds();
    s->setState(1, 0, 1);
    const uint64_t afterFirst = platform::monotonicMilliseconds();
    passed(afterFirst);
    s->setState(1, 0, 1);
    EXPECT_EQ(q.postDue(beforeFirst + delayMs - 1), 0) << "not before the delay";
    EXPECT_EQ(q.postDue(afterFirst + delayMs), 1) << "the repeat restarted the wait";
    EXPECT_TRUE(waitFor([&] { return reg->condition() == 1; }));
}

// A delay of any size the station file allows is waited for: one past the half of the
// 32-bit millisecond range, and the longest (one below the all-ones that marks no DELAY).
// The queue is asked at the times the test chooses, on either side of the due time.
TEST_F(BistateTest, ALongDelayIsAppliedOnlyWhenDue) {
    const struct {
        const char* delay;
        uint64_t milliseconds;
    } rows[] = {
        {"DELAY 2147483.648", 2147483648u},
        {"DELAY 4294967.295", 4294967294u},
    };
    gbistateDelayQueue& q = gbistateDelayQueue::instance();
    for (const auto& row : rows) {
        localRegisterTable().clear();
        gregister* reg = bistate("Long", {row.delay});
        ASSERT_NE(reg, nullptr) << row.delay;
        gbistateSupplement* s = reg->getBistateSupplement();
        ASSERT_EQ(s->getDelay(), row.milliseconds) << row.delay;
        s->setState(0, 1, 1);  // valid and OFF
        const uint64_t before = platform::monotonicMilliseconds();
        s->setState(1, 0, 1);
        const uint64_t after = platform::monotonicMilliseconds();
        EXPECT_EQ(q.postDue(after), 0) << row.delay;
        EXPECT_EQ(q.postDue(before + row.milliseconds - 1), 0) << row.delay;
        drain();
        EXPECT_EQ(s->isPending(), 1) << row.delay;
        EXPECT_EQ(reg->condition(), 0) << row.delay;
        EXPECT_EQ(q.postDue(after + row.milliseconds), 1) << row.delay;
        drain();
        EXPECT_EQ(reg->condition(), 1) << row.delay;
    }
}

TEST_F(BistateTest, ReceivedValuesAndDataLinkValue) {
    gregister* reg = bistate("R", {"LEVEL ALARM"});
    gbistateSupplement* s = reg->getBistateSupplement();
    gmemoryStream in(std::vector<uint8_t>{7});
    s->receiveValue(in);
    drain();
    EXPECT_EQ(reg->condition(), 1);
    gmemoryStream out;
    s->writeValue(out);
    reg->setAutoMasked(true);
    s->writeValue(out);
    out.flush();
    EXPECT_EQ(out.bytes(), (std::vector<uint8_t>{1, 0}));
}

// A station unloads between the delay timer posting a due state and the executor running
// it: the state must not reach the freed register.
TEST_F(BistateTest, ADelayedStatePostedBeforeAnUnloadDoesNothing) {
    gregister* reg = bistate("Slow", {"DELAY 60"});
    reg->getBistateSupplement()->setState(1, 0, 1);
    ASSERT_EQ(reg->getBistateSupplement()->isPending(), 1);
    gworkQueue::instance().stop();
    gworkQueue::instance().drain();  // as the unload does; the executor stays stopped
    EXPECT_EQ(gbistateDelayQueue::instance().postDue(platform::monotonicMilliseconds() + 120000), 1);
    localRegisterTable().clear();
    gworkQueue::instance().start();
    drain();  // runs the delayed state after its register has gone
    EXPECT_EQ(localRegisterTable().find(gstr("Slow")), nullptr);
}

// A register that goes while its delayed state is being applied (a mirror goes with its
// connection, on the connection's thread) waits until the state has been applied.
TEST_F(BistateTest, ARegisterGoingWhileItsDelayedStateIsAppliedWaitsForIt) {
    // Blocks the executor inside the state's notification until the register has gone, or
    // for a while when the register rightly waits.
    class StallingListener : public gregisterListener {
    public:
        void stateChanged(int) override {
            if (inside.exchange(1) != 0) return;
            auto until = std::chrono::steady_clock::now() + 300ms;
            while (!gone.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
            goneWhileInside = gone.load();
        }
        void refresh() override {}
        void setBlinking(int) override {}
        void setAlarmPending(int) override {}
        std::atomic<int> inside{0}, gone{0}, goneWhileInside{-1};
    };
    StallingListener listener;
    gregisterListenerNode node;
    node.listener = &listener;
    auto* reg = new gregister;
    reg->name.assign("Mirror");
    gbistateSupplement* s = reg->getBistateSupplement();
    reg->addListener(&node);
    gworkQueue::instance().post(new grequestDelayedState(s, 1));
    std::thread going([&] {
        while (!listener.inside.load()) std::this_thread::sleep_for(1ms);
        delete reg;
        listener.gone = 1;
    });
    going.join();
    drain();
    EXPECT_EQ(listener.goneWhileInside.load(), 0);
}

// A register without a delay of its own (a mirror's is never set) applies states at once.
TEST_F(BistateTest, AnUnsetDelayIsNoDelay) {
    gregister mirror;
    mirror.name.assign("Mirror");
    gbistateSupplement* s = mirror.getBistateSupplement();
    ASSERT_EQ(s->getDelay(), gbistateSupplement::unset);
    s->setState(1, 0, 1);
    EXPECT_EQ(s->isPending(), 0);
    EXPECT_EQ(mirror.condition(), 1);
}

}  // namespace
