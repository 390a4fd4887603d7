#include "platform/serial.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/sync.h"
#include "platform/testfolders.h"
#include "platform/testwait.h"

using platform::SerialLine;
using platform::eventually;

namespace {

// A pseudo-terminal pair: the line under test opens the slave side, the test plays the
// device on the master side.
class SerialLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[128] = {};
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        path = name;
        termios tio{};
        tcgetattr(master, &tio);
        cfmakeraw(&tio);
        tcsetattr(master, TCSANOW, &tio);
    }
    void TearDown() override {
        close(master);
        close(slave);
    }
    int master = -1, slave = -1;
    std::string path;
};

TEST(SerialLinePath, NamesMapToDevices) {
    EXPECT_EQ(SerialLine::devicePath("COM1"), "/dev/ttyS0");
    EXPECT_EQ(SerialLine::devicePath("com12"), "/dev/ttyS11");
    EXPECT_EQ(SerialLine::devicePath("ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(SerialLine::devicePath("/dev/pts/3"), "/dev/pts/3");
    EXPECT_EQ(SerialLine::devicePath("COM0"), "/dev/COM0");
    EXPECT_EQ(SerialLine::devicePath("../etc/passwd"), "/dev/.._etc_passwd");
}

// A copy of /sys/class/tty: a port with hardware, a serial port the kernel could not
// probe (type 0), and a virtual terminal with no device.
TEST(SerialLinePorts, OnlyPortsBackedByADeviceAreListed) {
    platform::TempFolder folder("orvant-tty");
    namespace fs = std::filesystem;
    for (const char* name : {"ttyUSB0", "ttyS1", "ttyS0", "tty1"}) fs::create_directories(folder.at(name));
    for (const char* name : {"ttyUSB0", "ttyS1", "ttyS0"}) fs::create_directories(folder.at(name) + "/device");
    std::ofstream(folder.at("ttyS0") + "/type") << "4\n";
    std::ofstream(folder.at("ttyS1") + "/type") << "0\n";
    EXPECT_EQ(SerialLine::listPorts(folder.path()), (std::vector<std::string>{"ttyS0", "ttyUSB0"}));
    EXPECT_TRUE(SerialLine::listPorts(folder.at("missing")).empty());
    EXPECT_TRUE(SerialLine::supportsBaud(19200));
    EXPECT_FALSE(SerialLine::supportsBaud(12345));
}

TEST_F(SerialLineTest, WritesAndReadsThroughTheLine) {
    SerialLine line;
    ASSERT_TRUE(line.open(path, 9600, 8, 0, 1, 0));
    EXPECT_FALSE(SerialLine().open("/nonexistent/tty", 9600, 8, 0, 1, 0));
    EXPECT_FALSE(SerialLine().open(path, 12345, 8, 0, 1, 0));  // no such speed

    ASSERT_TRUE(line.write("PING", 4));
    char got[4] = {};
    ASSERT_EQ(read(master, got, 4), 4);
    EXPECT_EQ(std::memcmp(got, "PING", 4), 0);

    uint8_t b = 0;
    char buf[8];
    EXPECT_EQ(line.readAvailable(buf, sizeof buf), 0u);  // nothing there: at once
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(line.readByte(b, 50), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));

    ASSERT_EQ(write(master, "OK\r", 3), 3);
    EXPECT_EQ(line.readByte(b, 1000), 1);
    EXPECT_EQ(b, 'O');
    EXPECT_EQ(line.read(buf, 2), 2u);
    EXPECT_EQ(std::memcmp(buf, "K\r", 2), 0);

    // The bytes reach the line's side before the purge.
    const auto waiting = [&](int count) {
        return eventually([&] {
            int pending = 0;
            return ioctl(slave, FIONREAD, &pending) == 0 && pending == count;
        });
    };
    ASSERT_EQ(write(master, "junk", 4), 4);
    ASSERT_TRUE(waiting(4));
    line.clearReceive();
    EXPECT_EQ(line.readAvailable(buf, sizeof buf), 0u);
    // More than one read's worth goes too.
    const std::string lots(1000, 'j');
    ASSERT_EQ(write(master, lots.data(), lots.size()), static_cast<ssize_t>(lots.size()));
    ASSERT_TRUE(waiting(static_cast<int>(lots.size())));
    line.clearReceive();
    EXPECT_EQ(line.readAvailable(buf, sizeof buf), 0u);

    // Bytes the line has read ahead are handed out first, and a purge drops them too.
    ASSERT_EQ(write(master, "xyz", 3), 3);
    ASSERT_TRUE(waiting(3));
    EXPECT_EQ(line.readByte(b, 100), 1);
    EXPECT_EQ(b, 'x');
    EXPECT_EQ(line.readAvailable(buf, 1), 1u);
    EXPECT_EQ(buf[0], 'y');
    line.clearReceive();
    EXPECT_EQ(line.readByte(b, 10), 0);

    // A wake-up that no read took is dropped by the purge that starts the next exchange:
    // that exchange's read waits for its reply instead of ending at once.
    line.abortReceive();
    line.clearReceive();
    ASSERT_EQ(write(master, "r", 1), 1);
    EXPECT_EQ(line.readByte(b, 500), 1);
    EXPECT_EQ(b, 'r');
}

// The codes that keep the device's flow control and parity keep what the line had
// (XON/XOFF here) through the raw mode that the open sets; the other codes set their own.
// A pseudo-terminal holds no parity (it turns it off itself), so only the flow control
// shows here.
TEST(SerialLineSettings, KeepCodesKeepTheLinesFlowControl) {
    const auto xonXoff = static_cast<tcflag_t>(IXON | IXOFF);
    const struct {
        int parity, flowControl;
        tcflag_t flowAfter;
    } cases[] = {
        {SerialLine::parityKeep, SerialLine::flowKeep, xonXoff},
        {7, -1, xonXoff},  // any code outside the table keeps too
        {SerialLine::parityNone, SerialLine::flowNone, 0},
        {SerialLine::parityEven, SerialLine::flowRtsCts, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.parity) + ", " + std::to_string(c.flowControl));
        int master = -1, slave = -1;
        char name[128] = {};
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        termios own{};
        EXPECT_EQ(tcgetattr(slave, &own), 0);
        own.c_iflag |= xonXoff;
        EXPECT_EQ(tcsetattr(slave, TCSANOW, &own), 0);
        SerialLine line;
        EXPECT_TRUE(line.open(name, 9600, 8, c.parity, 1, c.flowControl));
        termios after{};
        EXPECT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_EQ(after.c_iflag & xonXoff, c.flowAfter);
        line.close();
        close(master);
        close(slave);
    }
}

TEST_F(SerialLineTest, AbortReleasesAWaitingRead) {
    SerialLine line;
    ASSERT_TRUE(line.open(path, 19200, 7, 1, 2, 2));
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        line.abortReceive();
    });
    char buf[4];
    EXPECT_EQ(line.read(buf, 4), 0u);  // returns although nothing arrived
    waker.join();

    // A byte that arrives while a read waits completes it.
    std::thread device([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        [[maybe_unused]] ssize_t n = write(master, "abcd", 4);
    });
    EXPECT_EQ(line.read(buf, 4), 4u);
    device.join();
}

// A read that has to wait for input pays the thread's owed wake-up: at once on a line whose
// device has not answered at once before, and once the debt's grace has passed on a line
// whose device did (its wait is cut there). Here the debt is the device's answer, so the
// read gets its byte only if it paid while it waited.
TEST_F(SerialLineTest, AReadThatWaitsPaysTheThreadsOwedWake) {
    for (const bool answeredAtOnce : {false, true}) {
        SCOPED_TRACE(answeredAtOnce ? "after an answer at once" : "on a new line");
        SerialLine line;
        ASSERT_TRUE(line.open(path, 9600, 8, 0, 1, 0));
        if (answeredAtOnce) {
            line.clearReceive();  // nothing waits: the next read waits before it reads
            ASSERT_EQ(write(master, "q", 1), 1);
            ASSERT_TRUE(eventually([&] {
                int pending = 0;
                return ioctl(slave, FIONREAD, &pending) == 0 && pending == 1;
            }));
            uint8_t answer = 0;
            ASSERT_EQ(line.readByte(answer, 2000), 1);
            line.clearReceive();
        }
        platform::oweWake(
            [](void* device) { [[maybe_unused]] ssize_t n = write(*static_cast<int*>(device), "z", 1); }, &master);
        uint8_t byte = 0;
        EXPECT_EQ(line.readByte(byte, 2000), 1);
        EXPECT_EQ(byte, 'z');
        EXPECT_FALSE(platform::owedWakeDueIn().has_value());
    }
}

// A line that hangs up (an adapter pulled out) answers reads with nothing while it says it
// is readable. Both reads must give up at once rather than spin: the timed one without
// burning its whole time-out, the untimed one without waiting for an abort that may never
// come (the guard below gives one after the same time unless the read has ended first, so
// a fault fails instead of hanging). Each is compared with half the wait a fault takes.
TEST_F(SerialLineTest, ReadsEndAtOnceWhenTheLineHangsUp) {
    constexpr std::chrono::milliseconds faultWait = std::chrono::seconds(60);
    SerialLine line;
    ASSERT_TRUE(line.open(path, 9600, 8, 0, 1, 0));
    if (ioctl(line.fd(), TIOCVHANGUP) != 0) GTEST_SKIP() << "hanging up a line needs privilege: " << errno;

    uint8_t b = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(line.readByte(b, static_cast<uint32_t>(faultWait.count())), 0);
    EXPECT_TRUE(platform::endedBeforeFault(start, faultWait));

    std::atomic<bool> readEnded{false};
    std::thread guard([&] {
        if (!eventually([&] { return readEnded.load(); }, faultWait)) line.abortReceive();
    });
    char buf[4];
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(line.read(buf, 4), 0u);
    readEnded = true;
    EXPECT_TRUE(platform::endedBeforeFault(start, faultWait));
    guard.join();
}

}  // namespace
