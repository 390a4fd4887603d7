#include "devices/gporttransaction.h"

#include "devices/ports_test_support.h"

namespace {

using namespace porttest;

// Records the port's time-out state as the executor sets it.
class StateRecorder : public gportStateSource {
public:
    void setTimedOut(int32_t timedOut) override {
        std::lock_guard<std::mutex> lock(m);
        states.push_back(timedOut);
    }
    std::vector<int32_t> got() {
        std::lock_guard<std::mutex> lock(m);
        return states;
    }
    std::mutex m;
    std::vector<int32_t> states;
};

class PortEngine : public ::testing::Test {
protected:
    void SetUp() override {
        setUpPort(port, sim.path);
        ASSERT_EQ(port.handle().open(sim.path.c_str(), 9600, 8, 0, 1, 0), 1);
        device.name.assign("D1");
        device.port = &port;
        port.addStateSource(states);
    }
    // Steps of one list, linked in order; the first carries the group size.
    void link(std::vector<TestStep*> steps, int32_t groupSize) {
        for (size_t i = 0; i + 1 < steps.size(); ++i) steps[i]->next = steps[i + 1];
        steps[0]->groupSize = groupSize;
    }
    bool delivered(TestStep& step, size_t n) {
        return eventually([&] { return step.deliveries().size() >= n; });
    }

    LogCatcher log;
    SimDevice sim;
    jserialPort port;
    TestDevice device;
    StateRecorder states;
    // Last, so that it is stopped and drained before the objects its items use go.
    WorkQueueRunning queue;
};

TEST_F(PortEngine, GroupRunsAllStepsWhenTheFirstSucceeds) {
    sim.answer("A", "ok-a\r");
    sim.answer("B", "ERR 3\r");
    sim.answer("C", "ok-c\r");
    TestStep a(&port, &device, "A", 0), b(&port, &device, "B", 1), c(&port, &device, "C", 2);
    link({&a, &b, &c}, 2);
    gportTransactionStep* cursor = nullptr;
    // B's error reply fails the group, but C is still sent.
    EXPECT_EQ(gportTransaction::run(a, 0, cursor, nullptr), 0);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(sim.received(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(a.result.load(), gportTransactionStep::resultValid);
    EXPECT_EQ(b.result.load(), gportTransactionStep::resultError);
    EXPECT_EQ(c.result.load(), gportTransactionStep::resultValid);
    EXPECT_EQ(a.received, "ok-a");
    EXPECT_EQ(port.status(), jserialPort::statusIdle);
    ASSERT_TRUE(delivered(c, 1));
    EXPECT_EQ(b.deliveries(), std::vector<int32_t>{gportTransactionStep::resultError});
    ASSERT_TRUE(eventually([&] { return states.got().size() == 3; }));
    EXPECT_EQ(states.got(), (std::vector<int32_t>{0, 0, 0}));
}

TEST_F(PortEngine, FailedFirstStepAbandonsTheRestOfItsGroup) {
    sim.answer("B", "ok\r");
    TestStep a(&port, &device, "A", 0), b(&port, &device, "B", 1), next(&port, &device, "N", 2);
    a.timeoutMs = 40;
    link({&a, &b, &next}, 1);
    gportTransactionStep* cursor = nullptr;
    EXPECT_EQ(gportTransaction::run(a, 0, cursor, nullptr), 0);
    EXPECT_EQ(cursor, &next);  // the group was A and B
    EXPECT_EQ(a.result.load(), gportTransactionStep::resultTimedOut);
    EXPECT_EQ(b.result.load(), gportTransactionStep::resultAbandoned);
    EXPECT_EQ(b.abandonFlags, std::vector<int>{1});
    // The device may read A late on a busy machine; B was never sent.
    ASSERT_TRUE(eventually([&] { return sim.count() >= 1; }));
    EXPECT_EQ(sim.received(), std::vector<std::string>{"A"});
    // The time-out is delivered (its readers lose their values) and shown on the port.
    ASSERT_TRUE(delivered(a, 1));
    EXPECT_EQ(a.deliveries(), std::vector<int32_t>{gportTransactionStep::resultTimedOut});
    ASSERT_TRUE(eventually([&] { return states.got().size() == 1; }));
    EXPECT_EQ(states.got(), std::vector<int32_t>{1});
}

TEST_F(PortEngine, BlockedAndSkippedGroupsSendNothing) {
    TestDevice other;
    other.name.assign("D2");
    TestStep a(&port, &device, "A", 0), b(&port, &other, "B", 1), c(&port, &device, "C", 2);
    link({&a, &b, &c}, 2);
    gportTransactionStep* cursor = nullptr;

    other.enabled.store(0);
    EXPECT_EQ(gportTransaction::run(a, 0, cursor, nullptr), 0);
    for (TestStep* s : {&a, &b, &c}) {
        EXPECT_EQ(s->result.load(), gportTransactionStep::resultAbandoned);
        EXPECT_EQ(s->abandonFlags.back(), 0);
    }

    other.enabled.store(1);
    other.initState.store(1);
    EXPECT_EQ(gportTransaction::run(a, 0, cursor, nullptr), 0);
    EXPECT_EQ(b.abandonFlags.back(), 1);  // only skipped: the readers are told
    EXPECT_EQ(sim.count(), 0u);

    // A device running its own list passes itself: its steps run although it waits.
    sim.answer("X", "x\r");
    TestStep own(&port, &other, "X", -1);
    EXPECT_EQ(gportTransaction::run(own, 1, cursor, &other), 1);
    EXPECT_EQ(sim.received(), std::vector<std::string>{"X"});
}

TEST_F(PortEngine, DisabledCommandIsTestedBeforeTheClosedPort) {
    TestStep step(&port, &device, "A", 0);
    port.handle().close();
    step.active.store(0);
    EXPECT_EQ(step.execute(0), 0);
    EXPECT_EQ(step.result.load(), gportTransactionStep::resultDisabled);
    EXPECT_EQ(port.status(), jserialPort::statusSentDisabled);
    step.active.store(1);
    EXPECT_EQ(step.execute(0), 0);
    EXPECT_EQ(step.result.load(), gportTransactionStep::resultPortClosed);
    EXPECT_EQ(port.status(), jserialPort::statusClosed);
    // A disabled command does not wait for the command delay (which a fault would take whole).
    constexpr auto commandDelay = 60s;
    const auto delayMs = static_cast<uint32_t>(std::chrono::milliseconds(commandDelay).count());
    port.setNextSendTime(platform::tickCount() + delayMs);
    step.active.store(0);
    auto begin = std::chrono::steady_clock::now();
    step.execute(0);
    EXPECT_TRUE(platform::endedBeforeFault(begin, commandDelay));
}

TEST_F(PortEngine, AStoppingPortDoesNotWaitForADeliveryThatCannotCome) {
    TestStep step(&port, &device, "A", 0);
    step.bufferFree.reset();  // the previous reply is still queued, and the queue is stopped
    port.stopEvent().set();
    // A step that waited for the delivery would never return: the test's own limit ends it.
    EXPECT_EQ(step.execute(0), 0);
    EXPECT_EQ(step.result.load(), gportTransactionStep::resultPortClosed);
    EXPECT_EQ(port.status(), jserialPort::statusClosed);
    EXPECT_EQ(sim.count(), 0u);
    step.bufferFree.set();
}

TEST_F(PortEngine, NoReplyStepPacesTheLine) {
    port.setDelay(gtimeout(60));
    TestStep a(&port, &device, "A", 0, false), b(&port, &device, "B", 1, false);
    a.pauseAfter = gtimeout(5);
    // Measured from before A is sent: the device's own reading of A may come late on a busy
    // machine, but B can never reach it sooner than the port's delay after A, less the one
    // millisecond by which the port's whole-millisecond clock may round A's sending down.
    const auto beforeA = std::chrono::steady_clock::now();
    EXPECT_EQ(a.execute(0), 1);
    EXPECT_EQ(a.result.load(), gportTransactionStep::resultSent);
    EXPECT_EQ(a.bufferFree.wait(gtimeout(0)), 1);  // nothing was handed to the queue
    EXPECT_EQ(b.execute(0), 1);
    ASSERT_TRUE(eventually([&] { return sim.count() == 2; }));
    auto t = sim.times();
    EXPECT_GE(t[1] - beforeA, 60ms - 1ms);
    EXPECT_TRUE(a.deliveries().empty());
}

TEST_F(PortEngine, ToleratedTimeOutAndSendAgain) {
    TestStep quiet(&port, &device, "Q", 0);
    quiet.timeoutMs = 30;
    quiet.tolerate = true;
    EXPECT_EQ(quiet.execute(0), 0);
    EXPECT_EQ(quiet.result.load(), gportTransactionStep::resultTolerated);

    sim.answer("R", "r\r");
    TestStep again(&port, &device, "R", 1);
    again.sendAgainOnce.store(1);
    EXPECT_EQ(again.execute(0), 1);
    EXPECT_EQ(sim.received(), (std::vector<std::string>{"Q", "R", "R"}));
    ASSERT_TRUE(delivered(again, 1));
    // The time-out state is posted after the step's delivery, and the queue runs its items in
    // order: once it has come, whatever the tolerated time-out might have posted has come too.
    ASSERT_TRUE(eventually([&] { return !states.got().empty(); }));
    // The tolerated time-out delivered nothing and left the time-out state alone.
    EXPECT_TRUE(quiet.deliveries().empty());
    EXPECT_EQ(again.deliveries(), std::vector<int32_t>{gportTransactionStep::resultValid});
    EXPECT_EQ(states.got(), std::vector<int32_t>{0});
}

TEST_F(PortEngine, StaleInputIsPurgedOrCaptured) {
    sim.answer("A", "fresh\r");
    TestStep a(&port, &device, "A", 0);
    sim.sendRaw("junk\r");
    ASSERT_TRUE(eventually([&] { return sim.waitingAtPort() == 5; }));
    EXPECT_EQ(a.execute(0), 1);
    EXPECT_EQ(a.received, "fresh");

    // With capture on, the stale bytes (more than one 20-byte chunk) are recorded.
    CaptureCatcher window(port.captureChannel());
    port.attachCapture(&window, 100);
    const std::string stale(45, 'z');
    ASSERT_TRUE(delivered(a, 1));
    ASSERT_TRUE(eventually([&] { return sim.waitingAtPort() == 0; }));
    sim.sendRaw(stale);
    ASSERT_TRUE(eventually([&] { return sim.waitingAtPort() == static_cast<int>(stale.size()); }));
    EXPECT_EQ(a.execute(0), 1);
    EXPECT_EQ(a.received, "fresh");
    auto shown = window.text();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_NE(shown[0].find("|1:Unused data in input buffer"), std::string::npos);
    EXPECT_EQ(shown[1], "2:" + stale);
    EXPECT_NE(shown[2].find(" - Sent A"), std::string::npos);
    EXPECT_EQ(shown[2].rfind("0:", 0), 0u);
    EXPECT_EQ(shown[3], "3:A\\r");
    port.captureChannel().detach(nullptr);
}

TEST_F(PortEngine, CommandWithoutReplyIsCapturedAsSuch) {
    CaptureCatcher window(port.captureChannel());
    port.attachCapture(&window, 100);
    port.showHex(true);
    TestStep a(&port, &device, "A", 0, false);
    a.execute(0);
    auto shown = window.text();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[1], "3:41 0D ");
    EXPECT_NE(shown[2].find(" - (No response expected)"), std::string::npos);
    // A reply (not a command) gets no such line.
    TestStep r(&port, &device, "R", -1, false, 1);
    r.execute(-1);
    EXPECT_EQ(window.text().size(), 5u);
    port.captureChannel().detach(nullptr);
}

TEST_F(PortEngine, CommandsWaitWhileSuspendedRepliesDoNot) {
    sim.answer("A", "a\r");
    port.suspendPolling();
    port.suspendPolling();
    EXPECT_EQ(log.count("Polling on P1 suspended"), 1);
    TestStep reply(&port, &device, "R", -1, false, 1);
    EXPECT_EQ(reply.execute(-1), 1);
    TestStep command(&port, &device, "A", 0);
    std::thread runner([&] { command.execute(0); });
    ASSERT_TRUE(eventually([&] { return port.status() == jserialPort::statusWaitingToSend; }));
    EXPECT_EQ(port.commandsWaitingToSend(), 1);
    // The reply went out; the command still waits a while later.
    ASSERT_TRUE(eventually([&] { return sim.count() >= 1; }));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(sim.received(), std::vector<std::string>{"R"});
    port.resumePolling(0);
    runner.join();
    EXPECT_EQ(command.result.load(), gportTransactionStep::resultValid);
    EXPECT_EQ(port.commandsWaitingToSend(), 0);
    EXPECT_EQ(log.count("Polling on P1 resumed"), 1);
    port.resumePolling(0);
    EXPECT_EQ(log.count("Polling on P1 resumed"), 1);
}

TEST_F(PortEngine, SecondExecutionWaitsUntilTheFirstResultIsDelivered) {
    sim.answer("A", "a\r");
    TestStep a(&port, &device, "A", 0);
    std::atomic<bool> release{false};
    a.beforeDeliver = [&] {
        while (!release) std::this_thread::sleep_for(1ms);
    };
    EXPECT_EQ(a.execute(0), 1);
    std::atomic<bool> done{false};
    std::thread second([&] {
        a.execute(0);
        done = true;
    });
    // The second run waits for the buffer that the first delivery frees.
    ASSERT_TRUE(eventually([&] { return a.bufferFree.handle().waiterCount() == 1; }));
    EXPECT_FALSE(done);
    EXPECT_EQ(port.status(), jserialPort::statusWaitingForBuffer);
    EXPECT_EQ(sim.count(), 1u);
    release = true;
    second.join();
    EXPECT_EQ(sim.count(), 2u);
}

TEST_F(PortEngine, StepWithTwoBuffersRunsAgainWhileItsReplyIsQueued) {
    sim.answer("A", "first\r");
    TestStep a(&port, &device, "A", 0);
    a.buffers = 2;
    std::atomic<bool> release{false};
    a.beforeDeliver = [&] {
        while (!release) std::this_thread::sleep_for(1ms);
    };
    EXPECT_EQ(a.execute(0), 1);
    // The first reply is held by the executor; the second run takes the other buffer.
    sim.answer("A", "second\r");
    EXPECT_EQ(a.execute(0), 1);
    EXPECT_EQ(sim.count(), 2u);
    EXPECT_EQ(a.nothingQueued.wait(gtimeout(0)), 0);
    // Both buffers are queued now: a third run waits for the first delivery.
    std::atomic<bool> done{false};
    std::thread third([&] {
        sim.answer("A", "third\r");
        a.execute(0);
        done = true;
    });
    ASSERT_TRUE(eventually([&] { return a.bufferFree.handle().waiterCount() == 1; }));
    EXPECT_FALSE(done);
    EXPECT_EQ(port.status(), jserialPort::statusWaitingForBuffer);
    EXPECT_EQ(sim.count(), 2u);
    release = true;
    third.join();
    ASSERT_EQ(a.nothingQueued.wait(gtimeout(5000)), 1);
    // Each delivery read the reply of its own exchange, in order.
    EXPECT_EQ(a.deliveredTexts(), (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(a.deliveries(), (std::vector<int32_t>(3, gportTransactionStep::resultValid)));
}

TEST_F(PortEngine, StepAddsABufferRatherThanWaitForALateExecutor) {
    TestStep a(&port, &device, "A", 0);
    a.buffers = 2;
    a.mostBuffers = 3;
    // The executor delivers only as many replies as allowed.
    std::atomic<int> allowed{0}, started{0};
    a.beforeDeliver = [&] {
        const int turn = started++;
        while (turn >= allowed) std::this_thread::sleep_for(1ms);
    };
    const auto sent = [&](size_t n) { return eventually([&] { return sim.count() == n; }); };
    sim.answer("A", "first\r");
    EXPECT_EQ(a.execute(0), 1);
    sim.answer("A", "second\r");
    EXPECT_EQ(a.execute(0), 1);
    // Both buffers are queued: the third run adds one instead of waiting.
    sim.answer("A", "third\r");
    std::thread third([&] { a.execute(0); });
    const bool thirdAtOnce = sent(3);
    if (!thirdAtOnce) allowed = 4;  // it waits after all: let everything end
    third.join();
    ASSERT_TRUE(thirdAtOnce);
    // At the step's limit the fourth run waits for the oldest delivery, and then takes
    // its buffer while the second and third replies are still queued in theirs.
    sim.answer("A", "fourth\r");
    std::thread fourth([&] { a.execute(0); });
    EXPECT_TRUE(eventually([&] { return a.bufferFree.handle().waiterCount() == 1; }));
    EXPECT_EQ(port.status(), jserialPort::statusWaitingForBuffer);
    EXPECT_EQ(sim.count(), 3u);
    allowed = 1;
    EXPECT_TRUE(sent(4));
    allowed = 4;
    fourth.join();
    ASSERT_EQ(a.nothingQueued.wait(gtimeout(5000)), 1);
    EXPECT_EQ(a.added, 1);
    EXPECT_EQ(a.deliveredTexts(), (std::vector<std::string>{"first", "second", "third", "fourth"}));
}

TEST_F(PortEngine, StoppedWorkQueueDoesNotLockTheStep) {
    sim.answer("A", "a\r");
    TestStep a(&port, &device, "A", 0);
    gworkQueue::instance().stop();
    gworkQueue::instance().stopping.store(1);
    EXPECT_EQ(a.execute(0), 1);
    // The delivery was refused by the stopping queue: the step is free again at once.
    EXPECT_EQ(a.bufferFree.wait(gtimeout(0)), 1);
    gworkQueue::instance().drain();
}

TEST(greceiveState, ResetForgetsAndDeletesOwnedEntries) {
    greceiveState state;
    greceiveEntry borrowed;
    state.addReply(&borrowed, 0);
    state.addError(new greceiveEntry, 1);
    state.errorEntry = state.errors[0];
    state.state.store(greceiveState::errorReply);
    state.reset();
    EXPECT_TRUE(state.errors.empty());
    EXPECT_TRUE(state.replies.empty());
    EXPECT_EQ(state.errorEntry, nullptr);
    EXPECT_EQ(state.state.load(), greceiveState::idle);
}

}  // namespace
