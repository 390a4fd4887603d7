#include "devices/jserialport.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>

#include <filesystem>
#include <future>
#include <span>
#include <string>
#include <thread>

#include "devices/gcommandlist.h"
#include "devices/gdeviceservices.h"
#include "devices/ports_test_support.h"
#include "platform/testfolders.h"
#include "platform/testsyscall.h"
#include "station/gkeyword.h"
#include "station/gstationloader.h"

namespace {

using namespace porttest;

gdriver* makeSerialTestDevice() { return new TestDevice; }
gportTransactionStep* makeSerialTestStep(jserialPort& port, gdriver& device, const gstr& command, int32_t row) {
    return new TestStep(&port, static_cast<TestDevice*>(&device), std::string(command.view()), row);
}

class PortParse : public ::testing::Test {
protected:
    void SetUp() override {
        stationKeywordTable();
        gundefinedObjects = 0;
        ginstallDeviceFactory(gdriverFamily::first, &makeSerialTestDevice);
        ginstallPollStepFactory(&makeSerialTestStep);
    }
    void TearDown() override {
        ginstallDeviceFactory(gdriverFamily::first, nullptr);
        ginstallPollStepFactory(nullptr);
    }
    int line(jserialPort& port, int id, const char* value) { return port.dispatchKeyword(id, gstr(value)); }
    // A complete polling port over the given path, with device D1 and steps A (or the
    // command given) and B.
    void build(jserialPort& port, const std::string& path, const std::string& firstCommand = "A") {
        port.name.assign("P1");
        ASSERT_EQ(line(port, keywordSettings, "9600, 8, NONE, 1"), 0);
        ASSERT_EQ(line(port, keywordDevicePath, path.c_str()), 0);
        ASSERT_EQ(line(port, keywordLineTerm, "CR"), 0);
        ASSERT_EQ(line(port, keywordPollingSequence, ""), 0);
        ASSERT_EQ(line(port, keywordPoll, ("D1, " + firstCommand).c_str()), 0);
        ASSERT_EQ(line(port, keywordPoll, "D1, B"), 0);
        ASSERT_EQ(line(port, keywordEnd, ""), 0);
        ASSERT_EQ(line(port, keywordDevice, "D1"), 0);
        ASSERT_EQ(line(port, keywordEnd, ""), 0);
        ASSERT_EQ(line(port, keywordEnd, ""), 1);
        ASSERT_EQ(gundefinedObjects, 0);
        ASSERT_EQ(port.checkAfterLoad(), 1);
    }
    TestDevice& device(jserialPort& port) { return *static_cast<TestDevice*>(port.firstDevice()); }
};

// A diagnostics window that goes on its own thread when asked to close.
class ClosingCaptureWindow : public CaptureCatcher {
public:
    using CaptureCatcher::CaptureCatcher;
    ~ClosingCaptureWindow() override {
        if (closer.joinable()) closer.join();
    }
    void postClose() override {
        closeAsked = true;
        closer = std::thread([this] { channel.detach([] {}); });
    }
    std::thread closer;
};

TEST_F(PortParse, ClosingAllDiagnosticsAsksEachPortsWindowToClose) {
    closeAllPortDiagnostics();  // no station: returns at once
    jserialPort first, second, third;
    const char* names[] = {"P1", "P2", "P3"};
    int named = 0;
    for (jserialPort* port : {&first, &second, &third}) {
        port->name.assign(names[named++]);
        port->defined = 1;
        gobjectKind::port().table.insert(port);
    }
    ClosingCaptureWindow firstWindow(first.captureChannel()), thirdWindow(third.captureChannel());
    first.captureChannel().attach(&firstWindow);
    third.captureChannel().attach(&thirdWindow);

    closeAllPortDiagnostics();
    EXPECT_TRUE(firstWindow.closeAsked);
    EXPECT_TRUE(thirdWindow.closeAsked);
    // Each goes on its own thread, not waited for.
    firstWindow.closer.join();
    thirdWindow.closer.join();
    EXPECT_FALSE(first.captureChannel().hasWindow());
    EXPECT_FALSE(third.captureChannel().hasWindow());
    for (jserialPort* port : {&first, &second, &third}) gobjectKind::port().table.remove(port);
}

TEST_F(PortParse, KeywordValues) {
    struct Case {
        int id;
        const char* value;
        int result;
    } cases[] = {
        {keywordSettings, "9600, 8, NONE, 1", 0},   {keywordSettings, "921600, 7, ODD, 2", 0},
        {keywordSettings, "600, 8, NONE, 1", 3},    {keywordSettings, "14400, 8, NONE, 1", 3},
        {keywordSettings, "9600, 9, NONE, 1", 3},   {keywordSettings, "9600, 8, MARK, 1", 3},
        {keywordSettings, "9600, 8, NONE, 1, 5", 3}, {keywordSettings, "9600, 8, NONE", 3},
        {keywordFlowControl, "RTS/CTS", 0},                {keywordFlowControl, "NONE", 3},
        {keywordLineTerm, "CR+LF", 0},              {keywordLineTerm, "CRLF", 3},
        {keywordDelay, "0.0015", 0},                {keywordDelay, "-1", 3},
        {keywordDevicePath, "", 3},                 {keywordWaitForData, "MAYBE", 3},
        {keywordPollingSequence, "now", 3},                 {keywordDevice, "", 3},
        {keywordMessageControl, "", 3},  // no program services installed
    };
    for (const Case& c : cases) {
        jserialPort port;
        EXPECT_EQ(line(port, c.id, c.value), c.result) << c.id << " " << c.value;
    }
    jserialPort port;
    ASSERT_EQ(line(port, keywordDelay, "0.0015"), 0);
    EXPECT_EQ(port.delay().milliseconds(), 2u);
    EXPECT_EQ(line(port, keywordDelay, "1"), 4);
    EXPECT_EQ(line(port, keywordSettings, "9600, 8, EVEN, 2"), 0);
    EXPECT_EQ(line(port, keywordSettings, "9600, 8, EVEN, 2"), 4);
    EXPECT_EQ(port.parity(), 1);
}

TEST_F(PortParse, EndRefusesIncompleteOrContradictoryPorts) {
    {
        jserialPort port;  // no LINE_TERM
        line(port, keywordSettings, "9600, 8, NONE, 1");
        line(port, keywordDevicePath, "COM1");
        EXPECT_EQ(line(port, keywordEnd, ""), 5);
    }
    {
        jserialPort port;  // WAIT_FOR_DATA with a polling sequence
        line(port, keywordSettings, "9600, 8, NONE, 1");
        line(port, keywordDevicePath, "COM1");
        line(port, keywordLineTerm, "LF");
        line(port, keywordWaitForData, "YES");
        line(port, keywordPollingSequence, "");
        line(port, keywordPoll, "D1, A");
        line(port, keywordEnd, "");
        line(port, keywordDevice, "D1");
        line(port, keywordEnd, "");
        EXPECT_EQ(line(port, keywordEnd, ""), 5);
        EXPECT_EQ(port.flowControl(), 0);
    }
    {
        jserialPort port;  // a second DEVICE of the same name; a second POLLING_SEQUENCE
        build(port, "COM1");
        EXPECT_EQ(line(port, keywordDevice, "D1"), 3);
        EXPECT_EQ(line(port, keywordPollingSequence, ""), 4);
        EXPECT_EQ(port.delay().milliseconds(), 0u);
        EXPECT_EQ(port.waitForData(), 0);
        // POLL named the device before its DEVICE line: one device, numbered steps.
        EXPECT_EQ(port.firstDevice(), port.lastDevice());
        EXPECT_EQ(port.pollingSequence()->first->rows[0], 0);
        EXPECT_EQ(port.pollingSequence()->first->next->rows[0], 1);
        EXPECT_EQ(static_cast<TestStep*>(port.pollingSequence()->first)->device, &device(port));
        EXPECT_EQ(static_cast<TestStep*>(port.pollingSequence()->first)->prepared.load(), 1);
    }
}

// Program blocks that only take END, for MESSAGE_CONTROL lines.
class PortMessagePrograms : public gdeviceProgramServices {
public:
    std::unique_ptr<gstationObject> makeProgramBlock() override { return std::make_unique<gstationObject>(); }
    int canStart() override { return 1; }
    void startTriggerTask(gdriver&, gstationObject&, const gstr&, const gdriverResponse*) override {}
};

// Only a port that waits for data runs message programs, its own or its devices'.
TEST_F(PortParse, MessageControlNeedsAWaitingPort) {
    PortMessagePrograms programs;
    gservicesScope<gdeviceServices> withPrograms({.programs = &programs});
    struct Case {
        const char* waitForData;  // null: not given
        bool onDevice;
        int end;
    } cases[] = {
        {nullptr, false, 5}, {"NO", false, 5}, {"NO", true, 5}, {"YES", false, 1}, {"YES", true, 1},
    };
    for (const Case& c : cases) {
        jserialPort port;
        ASSERT_EQ(line(port, keywordSettings, "9600, 8, NONE, 1"), 0);
        ASSERT_EQ(line(port, keywordDevicePath, "COM1"), 0);
        ASSERT_EQ(line(port, keywordLineTerm, "CR"), 0);
        if (c.waitForData != nullptr) {
            ASSERT_EQ(line(port, keywordWaitForData, c.waitForData), 0);
        }
        ASSERT_EQ(line(port, keywordDevice, "D1"), 0);
        if (c.onDevice) {
            ASSERT_EQ(line(port, keywordMessageControl, ""), 0);
            ASSERT_EQ(line(port, keywordEnd, ""), 0);
        }
        ASSERT_EQ(line(port, keywordEnd, ""), 0);
        if (!c.onDevice) {
            ASSERT_EQ(line(port, keywordMessageControl, ""), 0);
            ASSERT_EQ(line(port, keywordEnd, ""), 0);
        }
        EXPECT_EQ(line(port, keywordEnd, ""), c.end) << (c.waitForData ? c.waitForData : "-") << " " << c.onDevice;
    }
}

TEST(jserialPort, DeadlinesAndLineTerminators) {
    struct Case {
        uint32_t delay;
        int slow;
        uint32_t ms;
        int32_t expected;
    } cases[] = {{50, 0, 0, 50}, {0, 1, 5, 10}, {50, 0, 0xFFFFFFFFu, 50}, {0, 1, 0xFFFFFFFFu, 10}, {0, 0, 30, 30}};
    for (const Case& c : cases) {
        jserialPort port;
        port.setDelay(gtimeout(c.delay));
        jserialPort::setSlowPolling(c.slow);
        // The deadline is set at some tick between these two, however long the call is held
        // up on a busy machine.
        const uint32_t before = platform::tickCount();
        port.setDeadline(gtimeout(c.ms));
        const uint32_t after = platform::tickCount();
        const auto aheadOfBefore = static_cast<int32_t>(port.nextSendTime() - before);
        const auto aheadOfAfter = static_cast<int32_t>(port.nextSendTime() - after);
        EXPECT_GE(aheadOfBefore + 3, c.expected) << c.delay << " " << c.ms;
        EXPECT_LE(aheadOfAfter - 3, c.expected) << c.delay << " " << c.ms;
    }
    jserialPort::setSlowPolling(0);

    const std::pair<int, std::string> terms[] = {{1, "AB\r"}, {2, "AB\n"}, {3, "AB\r\n"}};
    for (auto& [code, expected] : terms) {
        jserialPort port;
        port.setLineTerminator(code);
        gstr text("AB\r");
        port.applyLineTerminator(text);
        EXPECT_EQ(std::string(text.view()), expected);
    }
    jserialPort port;
    port.handle().open("/dev/null", 9600, 8, 0, 1, 0);
    port.setDevicePath("/dev/null");
    if (port.handle().isOpen()) {
        EXPECT_THROW(
            {
                try {
                    port.open(1, 1);
                } catch (const std::logic_error& e) {
                    EXPECT_STREQ(e.what(), "port already open in jserialPort::open()");
                    throw;
                }
            },
            std::logic_error);
    }
}

// The reply deadline bounds the wait for the line. Bytes that an earlier read took in with
// one before it are taken after the deadline passes, since they arrived in time; then the
// read gives up at once. Bytes taken together behave alike.
TEST(jserialPort, BytesReadInTimeAreTakenAfterTheReplyDeadline) {
    int master = -1, slave = -1;
    char name[128] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    jserialPort port;
    ASSERT_EQ(port.handle().open(name, 9600, 8, 0, 1, 0), 1);
    ASSERT_EQ(write(master, "ab", 2), 2);
    ASSERT_TRUE(eventually([&] {
        int pending = 0;
        return ioctl(slave, FIONREAD, &pending) == 0 && pending == 2;
    }));
    port.setReceiveDeadline(gtimeout(20));
    unsigned char byte = 0;
    ASSERT_EQ(port.readWithDeadline(&byte), 1);
    EXPECT_EQ(byte, 'a');
    const uint32_t deadline = port.receiveDeadline();
    ASSERT_TRUE(eventually([&] { return static_cast<int32_t>(platform::tickCount() - deadline) > 0; }));
    ASSERT_EQ(port.readWithDeadline(&byte), 1);
    EXPECT_EQ(byte, 'b');
    EXPECT_EQ(port.readWithDeadline(&byte), 0);

    // The same for bytes taken together: what one read brought is offered whole, and what
    // a taker leaves is offered again after the deadline.
    ASSERT_EQ(write(master, "cde", 3), 3);
    ASSERT_TRUE(eventually([&] {
        int pending = 0;
        return ioctl(slave, FIONREAD, &pending) == 0 && pending == 3;
    }));
    port.setReceiveDeadline(gtimeout(20));
    auto text = [](std::span<const unsigned char> bytes) { return std::string(bytes.begin(), bytes.end()); };
    EXPECT_EQ(text(port.receiveWithDeadline()), "cde");
    port.takeReceived(1);
    const uint32_t later = port.receiveDeadline();
    ASSERT_TRUE(eventually([&] { return static_cast<int32_t>(platform::tickCount() - later) > 0; }));
    EXPECT_EQ(text(port.receiveWithDeadline()), "de");
    port.takeReceived(2);
    EXPECT_TRUE(port.receiveWithDeadline().empty());
    port.handle().close();
    close(master);
    close(slave);
}

class PortThread : public PortParse {
protected:
    void start(jserialPort& port, const char* threadName = nullptr) {
        ++gportThreadCount();
        thread = std::thread([&port, threadName] {
            if (threadName != nullptr) pthread_setname_np(pthread_self(), threadName);
            port.threadMain();
        });
    }
    void stop(jserialPort& port) {
        port.requestQuit();
        thread.join();
    }
    // Starts the polling thread of a built port whose device answers A and B as given.
    void startPolling(jserialPort& port, const char* answerA, const char* answerB) {
        sim.answer("A", answerA);
        sim.answer("B", answerB);
        build(port, sim.path);
        start(port);
    }
    LogCatcher log;
    WorkQueueRunning queue;
    SimDevice sim;
    std::thread thread;
};

TEST_F(PortThread, PollsUntilStoppedAndSleepsWhenNothingIsActive) {
    jserialPort port;
    startPolling(port, "a\r", "b\r");
    ASSERT_TRUE(eventually([&] { return sim.count() >= 6; }));
    auto got = sim.received();
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 4), (std::vector<std::string>{"A", "B", "A", "B"}));
    EXPECT_EQ(log.count("P1 opened"), 0);  // the first open is not logged
    EXPECT_GE(device(port).initRuns.load(), 2);

    // Every device disabled: one pass, then the thread sleeps until woken.
    device(port).setEnabled(0, 0);
    EXPECT_EQ(log.count("D1 disabled"), 1);
    // The pass that was under way may still finish; then nothing more is sent.
    size_t idle = 0;
    EXPECT_TRUE(eventually([&] {
        idle = sim.count();
        std::this_thread::sleep_for(80ms);
        return sim.count() == idle;
    }));
    device(port).setEnabled(1, 0);
    ASSERT_TRUE(eventually([&] { return sim.count() > idle + 2; }));

    stop(port);
    EXPECT_EQ(port.status(), jserialPort::statusClosed);
    EXPECT_FALSE(port.handle().isOpen());
    EXPECT_EQ(static_cast<int>(gportThreadCount()), 0);
}

// A pass in which every command gets an error reply still talked to the device: polling
// goes on instead of sleeping until something wakes the port.
TEST_F(PortThread, ErrorRepliesKeepThePollingGoing) {
    jserialPort port;
    startPolling(port, "ERR 1\r", "ERR 2\r");
    EXPECT_TRUE(eventually([&] { return sim.count() >= 6; })) << sim.count() << " commands sent";
    stop(port);
}

TEST_F(PortThread, OpenFailureIsLoggedOnceThenRetried) {
    platform::TempFolder folder("ports");
    const std::filesystem::path link = folder.at("line");
    sim.answer("A", "a\r");
    sim.answer("B", "b\r");
    jserialPort port;
    build(port, link.string());
    start(port);
    ASSERT_TRUE(eventually([&] { return log.count("Could not open P1 on " + link.string(), 5) == 1; }));
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(log.count("Could not open"), 1);
    std::filesystem::create_symlink(sim.path, link);
    ASSERT_TRUE(eventually([&] { return log.count("P1 opened", 6) == 1; }));
    ASSERT_TRUE(eventually([&] { return sim.count() > 0; }));

    port.setCloseRequest(1);
    port.wake(0);
    ASSERT_TRUE(eventually([&] { return log.count("P1 closed", 0) == 1; }));
    EXPECT_EQ(port.status(), jserialPort::statusClosed);
    port.setCloseRequest(0);
    port.wake(0);
    ASSERT_TRUE(eventually([&] { return log.count("P1 opened", 0) == 1; }));
    stop(port);
}

// A port whose polling is suspended from Port Diagnostics still closes when asked to
// there, and opened again its commands wait for the resumption as before, sending
// nothing; the station's close ends the wait too.
TEST_F(PortThread, ASuspendedPortClosesAndStopsWithoutBeingResumed) {
    jserialPort port;
    port.defined = 1;
    port.suspendPolling();
    startPolling(port, "a\r", "b\r");
    ASSERT_TRUE(eventually([&] { return port.status() == jserialPort::statusWaitingToSend; }));
    port.setCloseRequest(1);
    port.wake(0);
    EXPECT_TRUE(eventually([&] { return log.count("P1 closed", 0) == 1; })) << "a suspended port does not close";
    EXPECT_TRUE(eventually([&] { return port.status() == jserialPort::statusClosed; }));
    port.setCloseRequest(0);
    port.wake(0);
    EXPECT_TRUE(eventually([&] { return port.status() == jserialPort::statusWaitingToSend; }));
    EXPECT_EQ(port.commandsWaitingToSend(), 1);
    EXPECT_EQ(sim.count(), 0u);

    gobjectKind::port().table.insert(&port);
    EXPECT_EQ(closeAllPorts(gtimeout(5000)), 1);
    thread.join();
    gobjectKind::port().table.remove(&port);
}

TEST_F(PortThread, UnsolicitedMessagesAndAWakeDuringTheRead) {
    jserialPort port;
    setUpPort(port, sim.path);
    port.setWaitForData(1);
    port.defined = 1;
    ASSERT_EQ(line(port, keywordDevice, "D1"), 0);
    ASSERT_EQ(line(port, keywordEnd, ""), 0);
    port.requireMessage(gtimeout(40), 8);
    port.requireMessage(gtimeout(10), 4);  // smaller needs change nothing
    EXPECT_EQ(port.messageTimeout().milliseconds(), 40u);
    ASSERT_EQ(port.checkAfterLoad(), 1);
    CaptureCatcher window(port.captureChannel());
    port.attachCapture(&window, 50);
    start(port);
    ASSERT_TRUE(eventually([&] { return port.status() == jserialPort::statusIdle; }));
    sim.sendRaw("HELLO");
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(device(port).m);
        return !device(port).offered.empty() && device(port).offered.back() == "HELLO";
    }));
    sim.sendRaw("xy");
    ASSERT_TRUE(eventually([&] { return window.text().size() == 2; }));
    EXPECT_NE(window.text()[0].find("Received unrecognized data"), std::string::npos);
    EXPECT_EQ(window.text()[1], "2:xy");
    // The thread is blocked reading the next message: stopping wakes it at once. Its
    // capture window is asked to close and the thread waits until it has gone.
    std::this_thread::sleep_for(20ms);
    port.requestQuit();
    ASSERT_TRUE(eventually([&] { return window.closeAsked.load(); }));
    port.captureChannel().detach(nullptr);
    thread.join();
}

TEST_F(PortThread, ADeviceThatNeverPausesDoesNotHoldAStoppingPort) {
    jserialPort port;
    setUpPort(port, sim.path);
    port.setWaitForData(1);
    port.defined = 1;
    ASSERT_EQ(line(port, keywordDevice, "D1"), 0);
    ASSERT_EQ(line(port, keywordEnd, ""), 0);
    port.requireMessage(gtimeout(200), 16);
    ASSERT_EQ(port.checkAfterLoad(), 1);
    start(port);
    ASSERT_TRUE(eventually([&] { return port.status() == jserialPort::statusIdle; }));
    // Chatter that matches no message, faster than the message time-out.
    std::atomic<bool> chatter{true};
    std::thread talker([&] {
        while (chatter.load()) {
            sim.sendRaw("z");
            std::this_thread::sleep_for(10ms);
        }
    });
    EXPECT_TRUE(eventually([&] { return port.status() == jserialPort::statusReceivingMessage; }));
    port.requestQuit();
    const bool ended = eventually([&] { return static_cast<int>(gportThreadCount()) == 0; });
    chatter.store(false);
    talker.join();
    thread.join();
    EXPECT_TRUE(ended);
}

// A Port Diagnostics dialog that takes the notices (or, when deaf, never does).
class NoticeSink : public gportDiagnosticsSink {
public:
    void postStepNotice(std::shared_ptr<gstepNotice> notice) override {
        std::lock_guard<std::mutex> lock(m);
        notices.push_back(notice);
        if (!deaf) notice->handled();
    }
    std::mutex m;
    bool deaf = false;
    std::vector<std::shared_ptr<gstepNotice>> notices;
};

TEST_F(PortThread, StepNoticesReachTheDialogAndNeverHoldAClosingStation) {
    sim.answer("A", "a\r");
    sim.answer("B", "b\r");
    jserialPort port;
    build(port, sim.path);
    port.defined = 1;
    NoticeSink sink;
    gservicesScope<gdeviceServices> services({.diagnostics = &sink});
    setDiagnosticsPort(&port);
    start(port);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(sink.m);
        return sink.notices.size() >= 4;
    }));
    {
        std::lock_guard<std::mutex> lock(sink.m);
        auto& n = sink.notices;
        EXPECT_EQ(n[0]->started, 1);
        EXPECT_EQ(n[0]->value, 0);
        EXPECT_EQ(n[1]->started, 0);
        EXPECT_EQ(n[1]->result, 7);
        EXPECT_EQ(n[2]->value, 1);
        EXPECT_EQ(n[3]->index, 0);
        sink.deaf = true;
    }
    // The dialog stops answering; the station closes all the same.
    gobjectKind::port().table.insert(&port);
    EXPECT_EQ(closeAllPorts(gtimeout(5000)), 1);
    thread.join();
    gobjectKind::port().table.remove(&port);
    setDiagnosticsPort(nullptr);
}

// A dialog whose thread never takes a notice (busy in a file that does not answer) costs
// the polling one short wait at most: the port goes on, and the untaken notices stay few.
TEST_F(PortThread, ADialogThatTakesNoNoticeNeverHoldsThePolling) {
    sim.answer("A", "a\r");
    sim.answer("B", "b\r");
    jserialPort port;
    build(port, sim.path);
    port.defined = 1;
    NoticeSink sink;
    sink.deaf = true;
    gservicesScope<gdeviceServices> services({.diagnostics = &sink});
    setDiagnosticsPort(&port);
    start(port);
    const bool polled = eventually([&] { return sim.count() >= 8; });
    EXPECT_TRUE(polled) << sim.count() << " commands sent";
    if (polled) {
        std::lock_guard<std::mutex> lock(sink.m);
        EXPECT_EQ(sink.notices.size(), jserialPort::noticesUntaken);
        // The dialog takes up what it was handed: the notices flow again.
        for (auto& notice : sink.notices) notice->handled();
        sink.deaf = false;
    }
    EXPECT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(sink.m);
        return sink.notices.size() > jserialPort::noticesUntaken + 4;
    }));
    // The stop ends any wait for the dialog.
    stop(port);
    setDiagnosticsPort(nullptr);
}

// The capture window's thread never comes to the close the port's end asks: the port's
// thread ends after its bound all the same, and the window goes before the port does.
TEST_F(PortThread, APortThreadEndsThoughItsCaptureWindowNeverCloses) {
    jserialPort port;
    startPolling(port, "a\r", "b\r");
    CaptureCatcher window(port.captureChannel());
    window.hold = true;
    port.attachCapture(&window, 50);
    ASSERT_TRUE(eventually([&] { return sim.count() >= 4; }));
    port.requestQuit();
    const int ended = gportThreadCount().waitForZero(gtimeout(10000));
    EXPECT_EQ(ended, 1) << "the port's thread waited for its window";
    EXPECT_TRUE(window.closeAsked.load());
    EXPECT_EQ(port.captureChannel().hasWindow(), ended == 1);
    port.captureChannel().detach([&] {
        port.detachCapture();
        window.held.clear();
    });
    thread.join();
}

// A device that has stopped taking bytes: a pseudo-terminal whose other end never reads,
// its line filled until a write would wait. Each write of the port then waits for its whole
// time-out (100 ms plus 200 ms a byte: a minute for the command below).
TEST_F(PortThread, ALineThatTakesNoBytesNeverHoldsTheLockNorAStop) {
    int master = -1, slave = -1;
    char name[128] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    // Both ends raw: a canonical end would drop what overflows its line, and so make room.
    for (int end : {master, slave}) {
        termios raw{};
        tcgetattr(end, &raw);
        cfmakeraw(&raw);
        tcsetattr(end, TCSANOW, &raw);
    }
    fcntl(slave, F_SETFL, O_NONBLOCK);
    fcntl(master, F_SETFL, O_NONBLOCK);
    const std::string chunk(1024, 'f');
    while (write(slave, chunk.data(), chunk.size()) > 0) {
    }
    jserialPort port;
    build(port, name, std::string(300, 'x'));
    // The line may still take a few commands: the device's silence costs them little.
    for (gportTransactionStep* step = port.pollingSequence()->first; step != nullptr; step = step->next)
        static_cast<TestStep*>(step)->timeoutMs = 1;
    start(port, "held port");
    ASSERT_TRUE(eventually([&] {
        if (port.status() != jserialPort::statusSendingCommand) return false;
#ifdef SYS_poll
        if (platform::threadWaitsInCall("held port", SYS_poll)) return true;
#endif
        return platform::threadWaitsInCall("held port", SYS_ppoll);
    }));

    using namespace std::chrono_literals;
    auto woken = std::async(std::launch::async, [&] { port.wake(0); });
    EXPECT_EQ(woken.wait_for(20s), std::future_status::ready) << "a wake-up waited for the held write";
    auto stopped = std::async(std::launch::async, [&] {
        port.requestQuit();
        return gportThreadCount().waitForZero(gtimeout(20000));
    });
    const bool inTime = stopped.wait_for(20s) == std::future_status::ready && stopped.get() == 1;
    EXPECT_TRUE(inTime) << "the stop waited for the held write";
    // Failed: the device takes the bytes, so that the port ends.
    std::vector<char> taken(4096);
    if (!inTime) eventually([&] { return read(master, taken.data(), taken.size()) < 0 && gportThreadCount() == 0; });
    thread.join();
    EXPECT_FALSE(port.handle().isOpen());
    close(master);
    close(slave);
}

// A line held by its flow control from before the port opens: the device said XOFF, and
// until it says XON no byte goes out (no room opens later, as it may on a full line).
struct XoffLine {
    XoffLine() {
        char name[128] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
        for (int end : {master, slave}) {
            termios raw{};
            tcgetattr(end, &raw);
            cfmakeraw(&raw);
            // The port's end obeys XON/XOFF, as the port's open will set it too.
            if (end == slave) raw.c_iflag |= IXON;
            tcsetattr(end, TCSANOW, &raw);
        }
        fcntl(slave, F_SETFL, O_NONBLOCK);
        constexpr char xoff = 0x13;
        if (::write(master, &xoff, 1) != 1) return;
        // Stopped once a write at the port's end takes nothing (what got through first stays
        // at the device's end, unread).
        held = eventually([&] { return ::write(slave, "", 1) < 0 && errno == EAGAIN; });
        path = name;
    }
    ~XoffLine() {
        close(master);
        close(slave);
    }
    int master = -1, slave = -1;
    bool held = false;
    std::string path;
};

// A stop ends the write under way on a held line, and fails every later one at once: that
// is the stop's own doing and says nothing of the line, also where the stop came in the pause
// between a command's writes and the line had taken the first. A write that had failed by
// itself (its time-out) before the stop came is still said, though a write the stop ended
// follows it in the same command.
TEST_F(PortThread, AStopLogsOnlyWhatTheLineItselfFailed) {
    constexpr int32_t pauseMs = 2000;  // between the two writes of a command that pauses
    const struct Case {
        const char* what;
        bool lineHeld;   // else the device reads all
        bool pauses;     // the command writes, pauses, and writes again; the stop comes in the pause
        int logged;
    } cases[] = {
        {"a write under way that the stop ended", true, false, 0},
        {"a write that timed out, then one the stop ended", true, true, 1},
        {"a write that went, then one the stop ended", false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XoffLine held;
        ASSERT_TRUE(held.held) << "the line did not stop";
        jserialPort port;
        // The first case's write waits a minute unless ended.
        build(port, c.lineHeld ? held.path : sim.path, std::string(300, 'x'));
        port.setLine(9600, 8, platform::SerialLine::parityNone, 1, platform::SerialLine::flowXonXoff);
        if (c.pauses) {
            auto* step = static_cast<TestStep*>(port.pollingSequence()->first);
            gsendRow row;
            row.strings.emplace_back("a");
            row.strings.emplace_back("b\r");
            row.delays = {pauseMs, gsendSequence::noPause};
            step->sequence = gsendSequence();
            step->sequence.build(row);
        }
        const int before = log.count("Writing to P1 failed");
        start(port, "held port");
        ASSERT_TRUE(eventually([&] {
            if (c.pauses) return platform::threadWaitsInCall("held port", SYS_clock_nanosleep);
            if (port.status() != jserialPort::statusSendingCommand) return false;
#ifdef SYS_poll
            if (platform::threadWaitsInCall("held port", SYS_poll)) return true;
#endif
            return platform::threadWaitsInCall("held port", SYS_ppoll);
        }));
        // The pause came after the command's first write, which went where the device reads.
        if (!c.lineHeld) {
            EXPECT_EQ(port.handle().failedWrites(), 0u);
        }
        port.requestQuit();
        EXPECT_EQ(gportThreadCount().waitForZero(gtimeout(20000)), 1);
        thread.join();
        EXPECT_EQ(log.count("Writing to P1 failed") - before, c.logged);
    }
}

}  // namespace

namespace {

TEST_F(PortThread, AFailedWriteIsLoggedOnceUntilWritesSucceedAgain) {
    jserialPort port;
    build(port, sim.path);
    using WriteResult = platform::SerialLine::WriteResult;
    port.noteWrite(WriteResult::failed);
    port.noteWrite(WriteResult::failed);
    EXPECT_EQ(log.count("Writing to P1 failed"), 1);
    port.noteWrite(WriteResult::written);
    port.noteWrite(WriteResult::failed);
    EXPECT_EQ(log.count("Writing to P1 failed"), 2);
}

TEST_F(PortThread, APortThreadThatCannotStartIsReportedAndNotWaitedFor) {
    jserialPort port;
    build(port, sim.path);
    EXPECT_EQ(startPortThread(port, [](void (*)(void*), void*) { return 0; }), 0);
    EXPECT_EQ(log.count("The thread of P1 could not be started"), 1);
    EXPECT_EQ(closeAllPorts(gtimeout(0)), 1);

    ASSERT_EQ(startPortThread(port), 1);
    EXPECT_EQ(closeAllPorts(gtimeout(0)), 0);
    port.requestQuit();
    EXPECT_EQ(gportThreadCount().waitForZero(gtimeout(10000)), 1);
}

TEST(jserialPort, AStationIsNotFreedWhileAPortThreadStillRuns) {
    gdevicesInstallKinds();
    ++gportThreadCount();  // a port thread that did not end when the station closed
    EXPECT_EQ(unloadStation(), 0);
    --gportThreadCount();
    EXPECT_EQ(unloadStation(), 1);
}

}  // namespace
