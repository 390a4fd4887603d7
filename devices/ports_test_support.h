// Fixtures shared by the port tests: a pseudo-terminal with a simulated device on its
// master side, a device and a step of a test driver family, and catchers for log lines
// and capture records.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/gdeviceservices.h"
#include "devices/gdriver.h"
#include "devices/gporttransaction.h"
#include "devices/gsendsequence.h"
#include "devices/jserialport.h"
#include "foundation/gfoundationservices.h"
#include "foundation/gnamedtext.h"
#include "foundation/guiservices.h"
#include "foundation/gworkqueue.h"
#include "platform/clock.h"
#include "platform/testwait.h"

namespace porttest {

using namespace std::chrono_literals;

using platform::eventually;

// Opens a pseudo-terminal pair with the port's end in raw mode; the port's path goes to path.
inline void openRawPty(int& master, int& slave, std::string& path) {
    char name[128] = {};
    openpty(&master, &slave, name, nullptr, nullptr);
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    path = name;
}

// Fills the port's side of a pseudo-terminal until it takes no more, as a device that stopped
// reading leaves it: a write there then takes nothing until the device end is read. The device
// end is made raw too (a canonical end drops what overflows its line, and so makes room). A
// pseudo-terminal moves what it took on to its other end a moment later and then takes more:
// full is when it has not been writable for a while. False when it could not be filled.
inline bool fillPortSide(int master, int slave) {
    termios raw{};
    if (::tcgetattr(master, &raw) != 0) return false;
    ::cfmakeraw(&raw);
    if (::tcsetattr(master, TCSANOW, &raw) != 0) return false;
    const int flags = ::fcntl(slave, F_GETFL);
    if (flags < 0 || ::fcntl(slave, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    constexpr int stillFullMs = 300;
    const std::string block(4096, 'f');
    bool full = false;
    for (;;) {
        while (::write(slave, block.data(), block.size()) > 0 || ::write(slave, block.data(), 1) > 0) {
        }
        if (errno != EAGAIN) break;
        pollfd writable{slave, POLLOUT, 0};
        if (::poll(&writable, 1, stillFullMs) == 0) {
            full = true;
            break;
        }
    }
    return ::fcntl(slave, F_SETFL, flags) == 0 && full;
}

// The device end of a pseudo-terminal: answers each command line (ended by CR) from a
// table; a command without an answer is left unanswered (the station times out).
class SimDevice {
public:
    SimDevice() {
        openRawPty(master, slave, path);
        thread = std::thread([this] { run(); });
    }
    ~SimDevice() {
        stop = true;
        thread.join();
        close(master);
        close(slave);
    }
    void answer(const std::string& command, const std::string& reply) {
        std::lock_guard<std::mutex> lock(m);
        answers[command] = reply;
    }
    void sendRaw(const std::string& bytes) {
        std::lock_guard<std::mutex> lock(m);
        ssize_t n = ::write(master, bytes.data(), bytes.size());
        (void)n;
    }
    std::vector<std::string> received() {
        std::lock_guard<std::mutex> lock(m);
        return commands;
    }
    std::vector<std::chrono::steady_clock::time_point> times() {
        std::lock_guard<std::mutex> lock(m);
        return arrivals;
    }
    size_t count() { return received().size(); }
    // Bytes sent by the device that wait, unread, at the port's end of the line.
    int waitingAtPort() const {
        int n = 0;
        return ::ioctl(slave, FIONREAD, &n) == 0 ? n : -1;
    }

    int master = -1, slave = -1;
    std::string path;

private:
    void run() {
        std::string pending;
        while (!stop) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            char buf[64];
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) continue;
            pending.append(buf, static_cast<size_t>(n));
            size_t cr;
            while ((cr = pending.find('\r')) != std::string::npos) {
                std::string command = pending.substr(0, cr);
                pending.erase(0, cr + 1);
                std::lock_guard<std::mutex> lock(m);
                commands.push_back(command);
                arrivals.push_back(std::chrono::steady_clock::now());
                auto it = answers.find(command);
                if (it != answers.end() && !it->second.empty()) {
                    ssize_t w = ::write(master, it->second.data(), it->second.size());
                    (void)w;
                }
            }
        }
    }

    std::atomic<bool> stop{false};
    std::mutex m;
    std::map<std::string, std::string> answers;
    std::vector<std::string> commands;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    std::thread thread;
};

// A device of the test family.
class TestDevice : public gdriver {
public:
    int bind() override { return 1; }
    int prepare(int32_t*, int32_t*) override { return 1; }
    void runInitSequence() override {
        ++initRuns;
        initState.store(0);
    }
    void title(gstr& out) override { out.assignFrom(titleText.isNull() ? name : titleText); }
    void displayName(gstr& out) override { title(out); }
    void restoreEnabled() override { ++restores; }
    void saveEnabled() override { ++saves; }
    int matchMessages(const gstr& input) override {
        std::lock_guard<std::mutex> lock(m);
        offered.emplace_back(input.view());
        return input == std::string_view(message) ? 1 : 0;
    }
    gcommandList* initList(int, int) override { return nullptr; }

    std::atomic<int> initRuns{0}, restores{0}, saves{0};
    std::string message = "HELLO";
    std::mutex m;
    std::vector<std::string> offered;
};

// A command of the test family: sends its text and a CR; a reply is the bytes up to CR,
// "ERR..." an error reply.
class TestStep : public gportTransactionStep {
public:
    TestStep(jserialPort* port, TestDevice* device, std::string command, int32_t row = -1, bool reply = true,
             int kind = sendCommand)
        : gportTransactionStep(port, row, nullptr), device(device), command(std::move(command)), reply(reply),
          kind(kind) {
        gsendRow r;
        r.strings.emplace_back(std::string_view(this->command + "\r"));
        r.delays.push_back(gsendSequence::noPause);
        sequence.build(r);
        groupSize = 0;
    }
    // A delivery still queued would reach a freed step.
    ~TestStep() override { nothingQueued.wait(gtimeout::infinite); }

    int isForDevice(const gdriver* d) override { return d != nullptr && d == device; }
    int isDeviceEnabled() override { return device ? device->enabled.load() : 1; }
    int deviceNeedsInit() override { return device ? (device->initState.load() != 0) : 0; }
    void prepare() override { ++prepared; }
    void deviceName(gstr& out) override { out.assign(device ? device->name.c_str() : ""); }
    void commandName(gstr& out) override { out.assign(command.c_str()); }
    int isActive() override { return active.load(); }
    int sendKind() override { return kind; }
    int expectsReply() override { return reply ? 1 : 0; }
    void captureLabel(gstr& out) override { out.assign(("Sent " + command).c_str()); }
    void abandon(int flag) override {
        result.store(resultAbandoned);
        abandonFlags.push_back(flag);
    }
    const gsendSequence& sendSequence() override { return sequence; }
    void onReceive() override {
        port->setReceiveDeadline(gtimeout(timeoutMs));
        received.clear();
        unsigned char c = 0;
        bool complete = false;
        while (port->readWithDeadline(&c)) {
            if (c == '\r') {
                complete = true;
                break;
            }
            received.push_back(static_cast<char>(c));
        }
        if (buffers > 1) replies[static_cast<size_t>(replyBuffer())] = received;
        if (!complete) {
            result.store(tolerate ? resultTolerated : resultTimedOut);
        } else if (sendAgainOnce.exchange(0)) {
            result.store(resultSendAgain);
        } else {
            result.store(received.rfind("ERR", 0) == 0 ? resultError : resultValid);
        }
        port->setDeadline(gtimeout(0));
    }
    void delayAfter(gtimeout& ms) override { ms = pauseAfter; }
    void deliver() override {
        if (beforeDeliver) beforeDeliver();
        std::lock_guard<std::mutex> lock(m);
        delivered.push_back(result.load());
    }
    // With more than one reply buffer, each exchange keeps its reply in its own buffer
    // and the delivery reads it from there.
    int32_t replyBuffers() const override { return buffers; }
    bool addReplyBuffer() override {
        if (buffers + added >= mostBuffers) return false;
        ++added;
        return true;
    }
    int32_t replyBufferLimit() const override { return std::max(buffers, mostBuffers); }
    void deliverFrom(int32_t buffer, int32_t outcome) override {
        if (buffers == 1) {
            deliver();
            return;
        }
        if (beforeDeliver) beforeDeliver();
        std::lock_guard<std::mutex> lock(m);
        delivered.push_back(outcome);
        deliveredReplies.push_back(replies[static_cast<size_t>(buffer)]);
    }
    std::vector<int32_t> deliveries() {
        std::lock_guard<std::mutex> lock(m);
        return delivered;
    }
    std::vector<std::string> deliveredTexts() {
        std::lock_guard<std::mutex> lock(m);
        return deliveredReplies;
    }

    TestDevice* device;
    std::string command;
    bool reply;
    int kind;
    gsendSequence sequence;
    std::atomic<int> active{1};
    std::atomic<int> prepared{0};
    std::atomic<int> sendAgainOnce{0};
    bool tolerate = false;
    // Long enough for a busy machine to answer; a test that wants a time-out sets its own.
    uint32_t timeoutMs = 2000;
    gtimeout pauseAfter{0};
    std::string received;
    std::vector<int> abandonFlags;
    std::function<void()> beforeDeliver;
    // The buffers the step starts with, and how many it may add up to (none when not
    // above buffers); only the step's thread adds them.
    int32_t buffers = 1;
    int32_t mostBuffers = 0;
    int32_t added = 0;
    std::string replies[4];
    std::mutex m;
    std::vector<int32_t> delivered;
    std::vector<std::string> deliveredReplies;
};

// Collects log lines shown in the log window.
class LogCatcher : public gguiServices {
public:
    int messageBox(const gstr&, uint32_t) override { return gidCancel; }
    void postMessageBox(const gstr&, uint32_t) override {}
    void postLogLine(const gstr& line, int colour) override {
        std::lock_guard<std::mutex> lock(m);
        lines.emplace_back(std::string(gnamedText::withoutMarks(line).view()), colour);
    }
    // How many lines contain the text (with the given kind, when not -1).
    int count(const std::string& text, int kind = -1) {
        std::lock_guard<std::mutex> lock(m);
        int n = 0;
        for (auto& [line, colour] : lines)
            if (line.find(text) != std::string::npos && (kind == -1 || colour == kind)) ++n;
        return n;
    }
    std::mutex m;
    std::vector<std::pair<std::string, int>> lines;
    gservicesScope<gfoundationServices> services{{.gui = this}};  // last: goes first
};

// A capture window that keeps what it is given (taking each block at once unless held).
class CaptureCatcher : public gcaptureWindow {
public:
    explicit CaptureCatcher(gcaptureChannel& channel) : channel(channel) {}
    void postCapture(std::unique_ptr<gcaptureBlock> lines, int32_t) override {
        std::lock_guard<std::mutex> lock(m);
        if (hold) {
            held.push_back(std::move(lines));
            return;
        }
        keep(*lines);
        channel.messageTaken();
    }
    void postClose() override { closeAsked = true; }
    bool onWindowThread() const override { return false; }
    void closeNow() override {}
    // Each line as "kind:text|kind:text".
    std::vector<std::string> text() {
        std::lock_guard<std::mutex> lock(m);
        return shown;
    }

    gcaptureChannel& channel;
    bool hold = false;
    std::atomic<bool> closeAsked{false};
    std::mutex m;
    std::vector<std::unique_ptr<gcaptureBlock>> held;
    std::vector<std::string> shown;

private:
    void keep(const gcaptureBlock& block) {
        for (const gcaptureLine& line : block) {
            std::string s;
            for (size_t i = 0; i < line.segments.size(); ++i) {
                if (i) s += "|";
                s += std::to_string(line.kinds[i]) + ":" + std::string(line.segments[i].view());
            }
            shown.push_back(s);
        }
    }
};

// The executor runs for the test and is stopped and drained after it.
class WorkQueueRunning {
public:
    WorkQueueRunning() { gworkQueue::instance().start(); }
    ~WorkQueueRunning() {
        gworkQueue::instance().stop();
        gworkQueue::instance().drain();
    }
};

// A port over the simulated device, opened by the test (no thread).
inline void setUpPort(jserialPort& port, const std::string& path, const char* name = "P1") {
    port.name.assign(name);
    port.setDevicePath(path.c_str());
    port.setLine(9600, 8, 0, 1, 0);
    port.setLineTerminator(1);
    port.setDelay(gtimeout(0));
    port.setWaitForData(0);
}

}  // namespace porttest
