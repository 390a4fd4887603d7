/*
 * Runs real port threads against simulated devices to check that a grab stops polling, gives the
 * line to the grabber and lets polling resume on release. PolledPort loads a port from station
 * file lines and runs its thread, while the Grab fixture installs the factories that the port's
 * devices and poll steps come from. The tests watch both the port status and the commands that
 * reach the simulated device. Waits that must not end yet are given 50 ms, and those that must end
 * up to 5 s.
 */
#include "devices/gdrivergrab.h"

#include <future>

#include "devices/gcommandlist.h"
#include "devices/ports_test_support.h"
#include "station/gkeyword.h"

namespace {

using namespace porttest;

gdriver* makeGrabDevice() { return new TestDevice; }
gportTransactionStep* makeGrabStep(jserialPort& port, gdriver& device, const gstr& command, int32_t row) {
    return new TestStep(&port, static_cast<TestDevice*>(&device), std::string(command.view()), row);
}

// A polling port over its own simulated device, with its thread.
struct PolledPort {
    explicit PolledPort(const char* name) {
        sim.answer("A", "a\r");
        sim.answer("B", "b\r");
        port.name.assign(name);
        const std::pair<int, const char*> lines[] = {
            {keywordSettings, "9600, 8, NONE, 1"}, {keywordDevicePath, sim.path.c_str()}, {keywordLineTerm, "CR"},
            {keywordPollingSequence, ""}, {keywordPoll, "D1, A"}, {keywordPoll, "D1, B"}, {keywordEnd, ""},
            {keywordDevice, "D1"}, {keywordEnd, ""}};
        // The END lines in this table close the polling sequence and the device inside the port,
        // so they return 0. Only the separate END below closes the port itself and returns 1.
        for (auto& [id, value] : lines) EXPECT_EQ(port.dispatchKeyword(id, gstr(value)), 0) << id;
        EXPECT_EQ(port.dispatchKeyword(keywordEnd, gstr("")), 1);
        EXPECT_EQ(port.checkAfterLoad(), 1);
        // Counted before the thread starts, so that the count cannot read zero while the thread is
        // still on its way. The port's thread lowers it when it ends.
        ++gportThreadCount();
        thread = std::thread([this] { port.threadMain(); });
    }
    ~PolledPort() { stop(); }
    void stop() {
        // A test may have joined the thread itself, and then nothing is left to do. Otherwise the
        // join must come before the members go: destroying a joinable std::thread ends the
        // program.
        if (!thread.joinable()) return;
        port.requestQuit();
        thread.join();
    }
    bool polling() {
        // Two further commands are awaited, because a single one could have been under way already
        // when the count was taken.
        const size_t before = sim.count();
        return eventually([&] { return sim.count() >= before + 2; });
    }

    SimDevice sim;
    jserialPort port;
    std::thread thread;
};

class Grab : public ::testing::Test {
protected:
    void SetUp() override {
        stationKeywordTable();
        gundefinedObjects = 0;
        ginstallDeviceFactory(gdriverFamily::first, &makeGrabDevice);
        ginstallPollStepFactory(&makeGrabStep);
    }
    void TearDown() override {
        ginstallDeviceFactory(gdriverFamily::first, nullptr);
        ginstallPollStepFactory(nullptr);
    }
    LogCatcher log;
    WorkQueueRunning queue;
};

TEST_F(Grab, AGrabbedSetParksEveryPortUntilItIsReleased) {
    PolledPort one("P1"), two("P2");
    ASSERT_TRUE(one.polling());
    ASSERT_TRUE(two.polling());

    // Declared after the ports and therefore destroyed before them, so a set still grabbed lets
    // their threads go while the ports exist.
    gdriverGrab set;
    EXPECT_EQ(set.add(one.port), 1);
    EXPECT_EQ(set.add(two.port), 1);
    EXPECT_EQ(set.add(one.port), 0);
    ASSERT_EQ(set.grab(), gdriverGrab::outcome::grabbed);
    EXPECT_EQ(set.isGrabbed(), 1);
    EXPECT_EQ(one.port.status(), jserialPort::statusWaitingForControl);
    EXPECT_EQ(two.port.status(), jserialPort::statusWaitingForControl);

    // The grabber has the line to itself: its command is the only one that goes out.
    const size_t before = one.sim.count();
    one.sim.answer("MINE", "ok\r");
    TestStep own(&one.port, static_cast<TestDevice*>(one.port.firstDevice()), "MINE");
    gportTransactionStep* cursor = &own;
    gportTransaction::run(own, -1, cursor, nullptr);
    EXPECT_EQ(own.received, "ok");
    auto sent = one.sim.received();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back(), "MINE");
    EXPECT_EQ(two.port.status(), jserialPort::statusWaitingForControl);

    set.release();
    EXPECT_EQ(set.isGrabbed(), 0);
    EXPECT_TRUE(one.polling());
    EXPECT_TRUE(two.polling());

    // A second grab of the same set parks the ports again; the destructor releases it.
    {
        gdriverGrab again;
        again.add(two.port);
        ASSERT_EQ(again.grab(), gdriverGrab::outcome::grabbed);
    }
    EXPECT_TRUE(two.polling());
}

TEST_F(Grab, TwoSetsHoldingOnePortTakeItOneAfterTheOther) {
    PolledPort one("P1");
    ASSERT_TRUE(one.polling());
    gdriverGrab first, second;
    first.add(one.port);
    second.add(one.port);
    ASSERT_EQ(first.grab(), gdriverGrab::outcome::grabbed);

    // The port's thread is parked on the first set and cannot count itself for the second. After
    // the release it searches the list again, finds the second set and parks there, which takes
    // that set's running count from 1 to 0 and ends this grab.
    auto later = std::async(std::launch::async, [&] { return second.grab(); });
    EXPECT_EQ(later.wait_for(50ms), std::future_status::timeout);
    first.release();
    ASSERT_EQ(later.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(later.get(), gdriverGrab::outcome::grabbed);
    EXPECT_EQ(one.port.status(), jserialPort::statusWaitingForControl);
    second.release();
    EXPECT_TRUE(one.polling());
}

// A grab, or a port parked by one, never holds a stopping owner or a closing station.
TEST_F(Grab, StoppingTheOwnerOrThePortEndsEveryWait) {
    // A port whose thread never comes to the grab check: only the owner's stop ends the grab.
    {
        // No thread runs for this port, so the set's running count stays at 1 and can never end
        // the grab.
        jserialPort idle;
        gdriverGrab set;
        set.add(idle);
        gevent ownerStop(1, 0);
        auto grabbing = std::async(std::launch::async, [&] { return set.grab(&ownerStop.handle()); });
        EXPECT_EQ(grabbing.wait_for(50ms), std::future_status::timeout);
        ownerStop.set();
        ASSERT_EQ(grabbing.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(grabbing.get(), gdriverGrab::outcome::stopped);
        EXPECT_EQ(set.isGrabbed(), 0);
    }
    // The same port told to stop ends the grab too.
    {
        jserialPort idle;
        gdriverGrab set;
        set.add(idle);
        auto grabbing = std::async(std::launch::async, [&] { return set.grab(); });
        EXPECT_EQ(grabbing.wait_for(50ms), std::future_status::timeout);
        idle.requestQuit();
        ASSERT_EQ(grabbing.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(grabbing.get(), gdriverGrab::outcome::stopped);
    }
    // A parked port thread ends when its port is stopped, with the set still grabbed.
    PolledPort one("P1");
    ASSERT_TRUE(one.polling());
    gdriverGrab set;
    set.add(one.port);
    ASSERT_EQ(set.grab(), gdriverGrab::outcome::grabbed);
    one.port.requestQuit();
    // The stop wakes the thread from its wait on the release event, and it leaves without
    // searching the list again. The set therefore stays grabbed until its destructor, which finds
    // no thread parked and does not block.
    EXPECT_TRUE(eventually([&] { return static_cast<int>(gportThreadCount()) == 0; }));
    one.thread.join();
    EXPECT_EQ(set.isGrabbed(), 1);
}

}  // namespace
