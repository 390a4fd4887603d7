/*
 * Checks the simulated serial device from the bottom up: first script text parsed into rules,
 * patterns and counters, then a device answering over a pseudo-terminal, then the built program
 * run as a child process, and last the Modbus slave. Most device tests follow one path: the
 * fixture's start() gives a script to the PtyDevice and opens its path as a Port, ask() writes a
 * request and reads the reply, and the device's event log is then compared with what went over the
 * line. The device works at its own pace, so where a test needs bytes taken in or an exchange
 * logged that no reply proves, it waits with eventually or waitForExchanges before it goes on.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/testfolders.h"
#include "platform/testwait.h"
#include "tools/simdevice/device.h"
#include "tools/simdevice/modbus.h"
#include "tools/simdevice/ptydevice.h"
#include "tools/simdevice/script.h"

// POSIX leaves this declaration to the program; posix_spawn needs it below to hand the test's own
// environment to the child.
extern char** environ;

using namespace std::chrono_literals;
using simdevice::Event;
using simdevice::Pattern;
using simdevice::Script;

namespace {

using Clock = std::chrono::steady_clock;

// Gives an empty Script when the text does not parse. The failure is recorded with the parser's
// message but does not end the caller's test, so callers check the number of rules before they
// index them.
Script parsed(std::string_view text) {
    std::string error;
    auto script = Script::parse(text, &error);
    EXPECT_TRUE(script) << error;
    return script ? *script : Script();
}

// --- the script ---------------------------------------------------------------------------

TEST(SimdeviceScript, ParsesRulesAndMessages) {
    Script s = parsed(
        "# a thermometer\n"
        "\n"
        "EXPECT \"ID?\\r\" REPLY \"THERMO 1\\r\"   # identity\n"
        "expect \"T?\\r\" delay 20 reply \"T=%d\\r\" counter 10 step 5 until 30\n"
        "EXPECT \"S?\\r\" REPLY \"RUN\\r\" \"STOP\\r\" SILENT ERROR \"E1\\r\"\r\n"
        "UNSOLICITED \"ALARM %03d\\r\" EVERY 500 COUNTER -1 STEP -1\n");
    ASSERT_EQ(s.rules().size(), 3u);
    ASSERT_EQ(s.unsolicited().size(), 1u);
    EXPECT_EQ(s.rules()[0].line, 3);
    EXPECT_EQ(s.rules()[1].line, 4);
    EXPECT_EQ(s.rules()[1].delayMs, 20);
    ASSERT_TRUE(s.rules()[1].counter);
    EXPECT_EQ(s.rules()[1].counter->start, 10);
    EXPECT_EQ(s.rules()[1].counter->step, 5);
    EXPECT_EQ(s.rules()[1].counter->until, 30);
    const auto& r = s.rules()[2].responses;
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].kind, simdevice::Response::reply);
    EXPECT_EQ(r[1].bytes.render(0), "STOP\r");
    EXPECT_EQ(r[2].kind, simdevice::Response::silent);
    EXPECT_EQ(r[3].kind, simdevice::Response::error);
    EXPECT_EQ(s.unsolicited()[0].everyMs, 500);
    // The width counts the minus sign: %03d pads -1 to three characters, giving -01 and not -001.
    EXPECT_EQ(s.unsolicited()[0].messages[0].render(-1), "ALARM -01\r");
    EXPECT_EQ(s.unsolicited()[0].line, 6);
    EXPECT_TRUE(Script::parse("") && Script::parse("# only a comment\n\n"));
}

// In the third case the backslash escapes the quote after A, so the pattern runs on to the quote
// before B. The last quote then opens a string that nothing closes, hence the message about a
// missing quote and not about an escape.
TEST(SimdeviceScript, BadLinesNameTheLineAndTheFault) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"EXPECT \"A\" REPLY \"B\"\nREPLAY \"x\"", "line 2: unknown keyword 'REPLAY'"},
        {"EXPECT \"A\" REPLY \"B", "line 1: missing closing quote"},
        {"EXPECT \"A\\\" REPLY \"B\"", "line 1: missing closing quote"},
        {"EXPECT \"A\\q\" REPLY \"B\"", "line 1: unknown escape '\\q'"},
        {"EXPECT \"\\x4\" REPLY \"B\"", "line 1: \\x needs two hex digits"},
        {"EXPECT \"A\"", "line 1: an EXPECT rule needs REPLY, ERROR or SILENT"},
        {"EXPECT REPLY \"B\"", "line 1: EXPECT needs a quoted pattern"},
        {"EXPECT \"\" SILENT", "line 1: EXPECT needs at least one byte"},
        {"EXPECT \"A*\" SILENT", "line 1: a pattern cannot end with '*'"},
        {"EXPECT \"A\" REPLY", "line 1: REPLY needs a quoted reply"},
        {"EXPECT \"A\" DELAY SILENT", "line 1: DELAY needs a number of milliseconds"},
        {"EXPECT \"A\" DELAY -1 SILENT", "line 1: DELAY must be between 0 and 600000"},
        {"EXPECT \"A\" DELAY 10ms SILENT", "line 1: '10ms' is not a number"},
        {"EXPECT \"A\" DELAY 1 DELAY 2 SILENT", "line 1: DELAY is given twice"},
        {"EXPECT \"A\" REPLY \"%d\"", "line 1: a reply shows the counter ('%d') but the line has no COUNTER"},
        {"EXPECT \"A\" REPLY \"x\" COUNTER 1", "line 1: COUNTER is given but no reply shows it"},
        {"EXPECT \"A\" REPLY \"%d\" STEP 2", "line 1: STEP needs COUNTER"},
        {"EXPECT \"A\" REPLY \"%q\" COUNTER 1", "line 1: bad format '%q'"},
        {"EXPECT \"A\" REPLY \"%99d\" COUNTER 1", "line 1: bad format"},
        {"EXPECT \"A\" REPLY \"%d\" COUNTER 5 UNTIL 1", "line 1: UNTIL lies behind COUNTER's start"},
        {"EXPECT \"A\" REPLY \"%d\" COUNTER 99999999999999999999", "line 1: number out of range"},
        {"EXPECT \"A\" SILENT 5", "line 1: unexpected number 5"},
        {"\n\nUNSOLICITED \"X\"", "line 3: UNSOLICITED needs EVERY <ms>"},
        {"UNSOLICITED \"X\" EVERY 0", "line 1: EVERY must be between 1 and 3600000"},
        {"UNSOLICITED \"\" EVERY 5", "line 1: UNSOLICITED needs at least one byte"},
        {"\"A\" REPLY \"B\"", "line 1: a line starts with a keyword"},
        {"SLAVE 0", "line 1: SLAVE must be between 1 and 247"},
        {"SLAVE", "line 1: SLAVE needs a number (the slave address)"},
        {"SLAVE 1 ANSWER", "line 1: unknown keyword 'ANSWER' in a SLAVE line"},
        {"SLAVE 1\nSLAVE 2", "line 2: SLAVE is given twice (first on line 1)"},
        {"EXPECT \"A\" SILENT\nSLAVE 1", "line 2: a Modbus slave (SLAVE) answers by its register map"},
        {"SLAVE 1\nUNSOLICITED \"X\" EVERY 5", "line 2: a Modbus slave (SLAVE) answers by its register map"},
        {"SLAVE 1\nHOLDING 0", "line 2: HOLDING needs at least one value after the address"},
        {"SLAVE 1\nHOLDING 0 65536", "line 2: HOLDING must be between -32768 and 65535"},
        {"SLAVE 1\nHOLDING 65535 1 2", "line 2: HOLDING runs past address 65535"},
        {"SLAVE 1\nHOLDING 0 1 2\nHOLDING 1 5", "line 3: HOLDING gives address 1 twice"},
        {"SLAVE 1\nCOILS 0 1 2", "line 2: COILS must be between 0 and 1"},
        {"\nCOILS 0 1\nHOLDING 0 1", "line 2: HOLDING and COILS need a SLAVE line"},
        {"EXPECT \"A\" SILENT ;", "line 1: unexpected character ';'"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(Script::parse(c.text, &error)) << c.text;
        // rfind from position 0 can only match at the very start, so this is a starts-with test. A
        // case may therefore give just the beginning of its message, as the %99d one does.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << "\n  gave: " << error;
    }
    // A NUL byte outside a string is an unexpected character like any other.
    std::string error;
    // The explicit length of 19 takes in the NUL as the last byte; without it the view would end
    // before the NUL and the line would parse.
    EXPECT_FALSE(Script::parse(std::string_view("EXPECT \"A\" SILENT \0", 19), &error));
    EXPECT_EQ(error, "line 1: unexpected character '\\x00'");
}

// For A*BC on AxBxBC the first B is followed by x, so the run has to grow to xBx before BC fits,
// which makes the length 6. Inputs that hold NUL bytes are built with a length, or they would be
// cut at the first one.
TEST(SimdeviceScript, PatternsMatchTheShortestRequestAtTheStart) {
    struct Case {
        const char* pattern;
        std::string input;
        Pattern::Match match;
        size_t length;
    } cases[] = {
        {"R1\\r", "R1\rR2\r", Pattern::Match::full, 3},
        {"R1\\r", "R1", Pattern::Match::partial, 0},
        {"R1\\r", "R2\r", Pattern::Match::none, 0},
        {"R1\\r", "", Pattern::Match::partial, 0},
        {"R?\\r", "R7\r", Pattern::Match::full, 3},
        {"\\x01\\x03????", std::string("\x01\x03\x00\x10\x00", 5), Pattern::Match::partial, 0},
        {"\\x01\\x03????", std::string("\x01\x03\x00\x10\x00\x02\x01", 7), Pattern::Match::full, 6},
        {"A*BC", "AxBxBC", Pattern::Match::full, 6},  // '*' gives back what a later byte needs
        {"A*\\r", "AB\rC\r", Pattern::Match::full, 3},  // shortest, not greedy
        {"A*\\r", "Axxxx", Pattern::Match::partial, 0},
        {"*\\r", "\r", Pattern::Match::full, 1},
        {"A**B", "AB", Pattern::Match::full, 2},
        {"\\*\\?", "*?", Pattern::Match::full, 2},
        {"\\*\\?", "xy", Pattern::Match::none, 0},
    };
    for (const Case& c : cases) {
        // Going through the parser tests the escapes and wildcards as a script writes them, not a
        // Pattern put together by hand.
        Script s = parsed(std::string("EXPECT \"") + c.pattern + "\" SILENT");
        ASSERT_EQ(s.rules().size(), 1u);
        size_t length = 0;
        EXPECT_EQ(s.rules()[0].pattern.match(c.input, length), c.match) << c.pattern << " on " << simdevice::escapeBytes(c.input);
        // The length has a meaning for a full match only; the zeros in the other cases are
        // fillers.
        if (c.match == Pattern::Match::full) {
            EXPECT_EQ(length, c.length) << c.pattern;
        }
    }
}

TEST(SimdeviceScript, RepliesShowTheCounter) {
    // The last case splits its literal after \x02 because a hex escape takes in all hex digits
    // that follow: written as one, \x021 would be the single byte 0x21.
    struct Case {
        const char* reply;
        int64_t value;
        std::string bytes;
    } cases[] = {
        {"V=%d\\r", 42, "V=42\r"},
        {"%05d", -42, "-0042"},
        {"[%4d]", 7, "[   7]"},
        {"%x/%X/%04X", 255, "ff/FF/00FF"},
        {"%d", INT64_MIN, "-9223372036854775808"},
        {"100%% \\% *?", 0, "100% % *?"},
        {"\\x02%d\\x03\\0", 1, std::string("\x02" "1\x03\0", 4)},
    };
    for (const Case& c : cases) {
        // A second reply shows the counter, so that every case may leave it out.
        Script s = parsed(std::string("EXPECT \"A\" REPLY \"") + c.reply + "\" \"%d\" COUNTER 0");
        ASSERT_EQ(s.rules().size(), 1u);
        // Renders the first response with the case's value directly. The line's own COUNTER 0 is
        // there only because the parser refuses a %d without one.
        EXPECT_EQ(s.rules()[0].responses[0].bytes.render(c.value), c.bytes) << c.reply;
    }

    // The fields are start, step and until. The limit itself is still given out: up goes 10, 15,
    // 20 and returns to 10 because 25 would pass 20, and down goes 3, 1, -1 and returns to 3
    // because -3 would pass -1.
    simdevice::Counter up{10, 5, 20}, down{3, -2, -1}, open{INT64_MAX - 1, 1, std::nullopt};
    EXPECT_EQ(up.next(10), 15);
    EXPECT_EQ(up.next(20), 10);  // past UNTIL: back to the start
    EXPECT_EQ(down.next(3), 1);
    EXPECT_EQ(down.next(1), -1);
    EXPECT_EQ(down.next(-1), 3);
    EXPECT_EQ(open.next(INT64_MAX), INT64_MAX - 1);  // no overflow: back to the start
}

TEST(SimdeviceScript, LoadNamesTheFile) {
    std::string error;
    EXPECT_FALSE(Script::load("/nonexistent/dev.sim", &error));
    EXPECT_NE(error.find("/nonexistent/dev.sim: cannot open"), std::string::npos) << error;
}

// --- the device on a pseudo-terminal ------------------------------------------------------

// The station's side of the line: the slave of the device's pseudo-terminal, raw.
class Port {
public:
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, O_NONBLOCK leaves
    // all waiting to poll in read(), and O_CLOEXEC keeps the descriptor out of spawned programs.
    // If opening fails, fd stays negative and it is for the creator to check it.
    explicit Port(const std::string& path) {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios tio{};
        if (fd >= 0 && tcgetattr(fd, &tio) == 0) {
            // Raw mode turns off echo, line buffering and the translation of carriage return to
            // newline. Without it a reply such as "SIM-1\r" could arrive altered, or be held back
            // until a newline came.
            cfmakeraw(&tio);
            tcsetattr(fd, TCSANOW, &tio);
        }
    }
    ~Port() { close(); }
    // May be called more than once: fd becomes -1, so the destructor does nothing after an early
    // close.
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    // The descriptor does not block, so a line that took only part of the bytes would show up here
    // as a failure.
    void write(std::string_view bytes) const { ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    // What arrives until count bytes are in or the time is up.
    std::string read(size_t count, std::chrono::milliseconds limit = 2000ms) const {
        // Gives back what has arrived when the time runs out, without failing the test. Callers
        // see a missing reply as a short or empty string, and the silence tests rely on that.
        std::string out;
        // The deadline is set once, so bytes that trickle in do not extend it; each pass waits
        // only for the time that is left.
        auto end = Clock::now() + limit;
        while (out.size() < count) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) break;
            pollfd p{fd, POLLIN, 0};
            // A timeout or an interrupted poll goes back to the top, where the deadline decides
            // whether to go on.
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buf[256];
            // Never takes more than is still wanted. Surplus bytes stay queued in the terminal, so
            // a reply that is too long spoils the next read and does not pass unnoticed.
            ssize_t n = ::read(fd, buf, std::min(sizeof buf, count - out.size()));
            if (n > 0) out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
    // Sends a request and returns what comes back within the limit.
    std::string ask(std::string_view request, size_t replyBytes, std::chrono::milliseconds limit = 2000ms) const {
        write(request);
        return read(replyBytes, limit);
    }
    int fd = -1;
};

// Runs a device on a pseudo-terminal with one Port open on it. The port is declared after sim and
// so is destroyed first: the station's side closes while the device still exists.
class SimdevicePty : public ::testing::Test {
protected:
    // A call of its own and not SetUp, because each test brings its own script. The device has to
    // be started before its path can be opened.
    void start(std::string_view script) {
        std::string error;
        ASSERT_TRUE(sim.start(script, &error)) << error;
        port = std::make_unique<Port>(sim.path());
        ASSERT_GE(port->fd, 0) << sim.path();
    }
    simdevice::PtyDevice sim;
    std::unique_ptr<Port> port;
};

TEST_F(SimdevicePty, AnswersRequestsFromTheScript) {
    start(R"(
EXPECT "ID?\r"      REPLY "SIM-1\r"
EXPECT "T?\r"       REPLY "T=%d\r" COUNTER 10 STEP 5 UNTIL 20
EXPECT "S?\r"       REPLY "RUN\r" "STOP\r" ERROR "E9\r"
EXPECT "\x01\x03??" REPLY "\x01\x03\x02OK"
EXPECT "R*\r"       ERROR "?\r"            # any other read
)");
    EXPECT_EQ(port->ask("ID?\r", 6), "SIM-1\r");
    EXPECT_EQ(port->ask("T?\r", 5), "T=10\r");
    EXPECT_EQ(port->ask("T?\r", 5), "T=15\r");
    EXPECT_EQ(port->ask("T?\r", 5), "T=20\r");
    // After 20 the next value, 25, would pass UNTIL, so the counter is back at 10.
    EXPECT_EQ(port->ask("T?\r", 5), "T=10\r");
    for (const char* expected : {"RUN\r", "STOP\r", "E9\r", "RUN\r"}) EXPECT_EQ(port->ask("S?\r", strlen(expected)), expected);
    // The request holds a NUL byte, so it needs its length spelled out.
    EXPECT_EQ(port->ask(std::string("\x01\x03\x00\x07", 4), 5), "\x01\x03\x02OK");
    EXPECT_EQ(port->ask("READ 9\r", 2), "?\r");

    // Noise before a request is dropped; a request split over writes is still one request:
    // the first write has reached the device before the rest is written.
    const size_t before = sim.device().received().size();
    port->write("xx\x7fI");
    ASSERT_TRUE(platform::eventually([&] { return sim.device().received().size() == before + 4; }));
    EXPECT_EQ(port->ask("D?\r", 6), "SIM-1\r");

    ASSERT_TRUE(sim.device().waitForExchanges(12, platform::conditionWait));
    auto ex = sim.device().exchanges();
    // One request for the identity, four for T, four for S, one binary, one READ and the split one
    // make 12. So index 7 is the third S? request, the one answered by ERROR.
    ASSERT_EQ(ex.size(), 12u);
    EXPECT_EQ(ex[0].line, 2);
    EXPECT_EQ(ex[7].kind, Event::error);
    EXPECT_EQ(ex[7].request, "S?\r");
    EXPECT_EQ(ex[10].request, "READ 9\r");
    EXPECT_EQ(ex[11].request, "ID?\r");
    std::string dropped;
    for (const Event& e : sim.device().events())
        if (e.kind == Event::discarded) dropped += e.request;
    EXPECT_EQ(dropped, "xx\x7f");
    EXPECT_EQ(sim.device().received().substr(0, 7), "ID?\rT?\r");
}

TEST_F(SimdevicePty, DelaysAndSilence) {
    start(R"(
EXPECT "SLOW\r" DELAY 150 REPLY "S\r"
EXPECT "FAST\r" REPLY "F\r"
EXPECT "MUTE\r" SILENT
EXPECT "FLAKY\r" REPLY "1\r" SILENT
)");
    auto t0 = Clock::now();
    EXPECT_EQ(port->ask("SLOW\r", 2), "S\r");
    // Ten milliseconds under the scripted delay, to leave room for timer and clock rounding.
    EXPECT_GE(Clock::now() - t0, 140ms);

    // A fast request behind a slow one waits its turn: replies keep the requests' order.
    port->write("SLOW\rFAST\r");
    EXPECT_EQ(port->read(4), "S\rF\r");

    // Silence can only be shown by waiting, so the limit is short; the default would cost two
    // seconds here.
    EXPECT_EQ(port->ask("MUTE\r", 1, 100ms), "");
    EXPECT_EQ(port->ask("FLAKY\r", 2), "1\r");
    EXPECT_EQ(port->ask("FLAKY\r", 1, 100ms), "");
    EXPECT_EQ(port->ask("FLAKY\r", 2), "1\r");
    // The requests so far are SLOW twice, FAST, MUTE and FLAKY three times. MUTE is therefore
    // index 3 and the silent turn of FLAKY index 5.
    ASSERT_TRUE(sim.device().waitForExchanges(7, platform::conditionWait));
    EXPECT_EQ(sim.device().exchanges()[3].kind, Event::silent);
    EXPECT_EQ(sim.device().exchanges()[5].kind, Event::silent);
}

TEST_F(SimdevicePty, SendsUnsolicitedMessages) {
    start(R"(
EXPECT "Q\r" REPLY "A\r"
UNSOLICITED "P%d\r" EVERY 30 COUNTER 1 UNTIL 3
)");
    // Messages sent before the port opened are lost, as on a real line, so any three
    // in a row will do: they are some turn of the cycle 1, 2, 3.
    auto t0 = Clock::now();
    std::string got = port->read(9);
    // Three messages span two gaps of 30 ms, about 60 ms in all; the bound is a little lower to
    // allow for timing.
    EXPECT_GE(Clock::now() - t0, 50ms);
    EXPECT_TRUE(got == "P1\rP2\rP3\r" || got == "P2\rP3\rP1\r" || got == "P3\rP1\rP2\r") << simdevice::escapeBytes(got);
    auto events = sim.device().events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].kind, Event::unsolicited);
    EXPECT_EQ(events[0].line, 3);
    // The log keeps messages from before the port opened too, so its first one is P1 whichever
    // message the port saw first.
    EXPECT_EQ(events[0].bytes, "P1\r");

    sim.device().send("HELLO\r");
    // Timed messages may come before HELLO, so twelve bytes leave room for two of them ahead of
    // its six, and the text is searched for instead of compared.
    got = port->read(12, 500ms);
    EXPECT_NE(got.find("HELLO\r"), std::string::npos) << simdevice::escapeBytes(got);
}

TEST_F(SimdevicePty, SurvivesThePortClosingAndReopening) {
    // The wildcard makes a leftover visible: if PI survived the reopening, the next request would
    // match as "PIPING\r" and still get its PONG. Only the logged request, checked at the end,
    // tells the two apart.
    start("EXPECT \"P*\\r\" REPLY \"PONG\\r\"\n");
    EXPECT_EQ(port->ask("PING\r", 5), "PONG\r");
    const size_t before = sim.device().received().size();
    port->write("PI");  // half a request, then the line drops
    ASSERT_TRUE(platform::eventually([&] { return sim.device().received().size() == before + 2; }));
    port->close();
    // The discarded event is the sign that the device has noticed the closing. Reopening sooner
    // could let the new request follow the old half without the device seeing a break.
    const auto droppedHalf = [&] {
        for (const Event& e : sim.device().events())
            if (e.kind == Event::discarded && e.request == "PI") return true;
        return false;
    };
    // The device has seen the line drop before it opens again.
    ASSERT_TRUE(platform::eventually(droppedHalf));
    port = std::make_unique<Port>(sim.path());
    ASSERT_GE(port->fd, 0);
    EXPECT_EQ(port->ask("PING\r", 5), "PONG\r");
    auto ex = sim.device().exchanges();
    ASSERT_EQ(ex.size(), 2u);
    EXPECT_EQ(ex[1].request, "PING\r");  // the half request went with the line, not into the next one
}

TEST(SimdeviceStop, StopsPromptlyWhateverTheDeviceIsDoing) {
    // Waiting for input, and holding a reply with a long delay.
    constexpr std::chrono::seconds replyDelay{600};
    for (const char* script : {"EXPECT \"A\" REPLY \"B\"", "EXPECT \"A\" DELAY 600000 REPLY \"B\""}) {
        // run() takes a plain descriptor, so a socket pair stands in for the terminal: the device
        // has one end and the test writes to the other.
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        simdevice::Device device(parsed(script));
        // Written by the device's thread and read only after join(), which orders the two
        // accesses.
        bool result = false;
        std::thread t([&] { result = device.run(pair[0]); });
        ASSERT_EQ(::write(pair[1], "A", 1), 1);
        // Makes sure the request has been taken in before the stop, so that the second script is
        // stopped with its reply pending.
        ASSERT_TRUE(device.waitForExchanges(1, platform::conditionWait));
        auto t0 = Clock::now();
        device.stop();
        t.join();
        // A stop that waited would wait for ever, or for the whole 600 s delay.
        EXPECT_TRUE(platform::endedBeforeFault(t0, replyDelay));
        EXPECT_TRUE(result);
        ::close(pair[0]);
        ::close(pair[1]);
    }
    // Stopped before it runs: returns at once. A bad descriptor is refused.
    simdevice::Device early(parsed("EXPECT \"A\" SILENT"));
    // A stop is remembered: run() called afterwards returns true without waiting for input, and so
    // a stop counts as success while a bad descriptor gives false.
    early.stop();
    EXPECT_TRUE(early.run(0));
    simdevice::Device bad(parsed("EXPECT \"A\" SILENT"));
    EXPECT_FALSE(bad.run(-1));
}

// --- the program --------------------------------------------------------------------------

TEST(SimdeviceProgram, ServesAPseudoTerminalUntilTerminated) {
    platform::TempFolder folder("simdevice");
    const std::string& dir = folder.path();
    std::string good = dir + "/good.sim", bad = dir + "/bad.sim";
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before the program is started on it.
    std::ofstream(good) << "# echo device\nEXPECT \"HI\\r\" REPLY \"HELLO\\r\"\n";
    std::ofstream(bad) << "EXPECT \"HI\\r\" REPLY \"HELLO\\r\"\nEXPECT \"X\" REPLY\n";

    // Starts the simulator with its standard output and error on pipes and returns its pid. The
    // caller gets the read ends, which readAll closes, and has to wait for the process.
    auto spawn = [](std::vector<std::string> args, int& out, int& err) {
        int o[2], e[2];
        EXPECT_EQ(pipe(o), 0);
        EXPECT_EQ(pipe(e), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, o[1], 1);
        posix_spawn_file_actions_adddup2(&fa, e[1], 2);
        std::vector<char*> argv;
        // The pointers lead into args, which the lambda holds by value, so they stay valid through
        // the spawn; the list must end with a null pointer.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, ORVANT_SIMDEVICE_PROGRAM, &fa, nullptr, argv.data(), environ), 0);
        // The write ends are closed next in this process. If they stayed open, reading the pipes
        // would never reach end of file, even after the child is gone.
        posix_spawn_file_actions_destroy(&fa);
        ::close(o[1]);
        ::close(e[1]);
        out = o[0];
        err = e[0];
        return pid;
    };
    // Reads until end of file, so it is called only after waitpid has seen the child end; on a
    // running program it would block.
    auto readAll = [](int fd) {
        std::string s;
        char buf[256];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
        ::close(fd);
        return s;
    };

    int out = -1, err = -1, status = 0;
    pid_t pid = spawn({"orvant-simdevice", bad}, out, err);
    // Waiting before reading works because the program writes so little that it fits in the pipe
    // and cannot block on it.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(readAll(out), "");
    EXPECT_NE(readAll(err).find("bad.sim: line 2: REPLY needs a quoted reply"), std::string::npos);

    pid = spawn({"orvant-simdevice", good}, out, err);
    // Reads byte by byte up to the newline, since the program goes on running and the pipe does
    // not end. If it died early, the loop would end and the check on PORT would fail.
    std::string first;
    char c;
    while (::read(out, &c, 1) == 1 && c != '\n') first.push_back(c);
    ASSERT_EQ(first.rfind("PORT /dev/", 0), 0u) << first;
    {
        // Skips the five characters of "PORT ". The block closes the port again before the program
        // is told to end.
        Port port(first.substr(5));
        ASSERT_GE(port.fd, 0);
        EXPECT_EQ(port.ask("HI\r", 6), "HELLO\r");
    }
    kill(pid, SIGTERM);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The program has to catch SIGTERM and leave with status 0; a process killed by the signal
    // would make WIFEXITED false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    readAll(out);
    readAll(err);
}

}  // namespace

// --- the Modbus RTU slave ------------------------------------------------------------------

namespace {

// Bytes written as hex pairs: "01 03 00 00".
std::string hex(std::string_view text) {
    // Steps by three characters, two digits and one separator, so the pairs must be parted by
    // exactly one space. An empty text gives no bytes.
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 3)
        out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

}  // namespace

TEST(SimdeviceModbus, CrcAndRequestFraming) {
    namespace modbus = simdevice::modbus;
    // The published check value of CRC-16/MODBUS, and a request's CRC on the wire.
    EXPECT_EQ(modbus::crc("123456789"), 0x4B37);
    // The CRC goes on the wire low byte first: 84 0A stands for 0x0A84. The swapped order is
    // refused below.
    EXPECT_EQ(modbus::withCrc(hex("01 03 00 00 00 01")), hex("01 03 00 00 00 01 84 0A"));
    EXPECT_TRUE(modbus::crcMatches(hex("01 03 00 00 00 01 84 0A")));
    EXPECT_FALSE(modbus::crcMatches(hex("01 03 00 00 00 01 0A 84")));

    using modbus::Framing;
    // A fixed request has 8 bytes: address, function, two 16-bit fields and the CRC. Function 10
    // hex carries its own byte count: 7 bytes up to and including the count, 4 of data and 2 of
    // CRC make 13. The length is given only for complete, and bytes after the request are not
    // counted in it.
    struct Case {
        const char* bytes;
        Framing framing;
        size_t length;
    } cases[] = {
        {"01", Framing::incomplete, 0},
        {"01 03 00 00 00 01 84", Framing::incomplete, 0},
        {"01 03 00 00 00 01 84 0A 01", Framing::complete, 8},
        {"01 2B 00 00 00 00 00 00", Framing::complete, 8},        // an unknown function: taken as a fixed one
        {"01 10 00 00 00 02", Framing::incomplete, 0},            // its byte count is still to come
        {"01 10 00 00 00 02 04 00 01 00 02 AA", Framing::incomplete, 0},
        {"01 10 00 00 00 02 04 00 01 00 02 AA BB", Framing::complete, 13},
        {"01 0F 00 00 00 00 00", Framing::invalid, 0},            // no data bytes
        {"01 83 02", Framing::invalid, 0},                        // an exception reply, not a request
        {"01 00", Framing::invalid, 0},
    };
    for (const Case& c : cases) {
        size_t length = 0;
        EXPECT_EQ(modbus::requestLength(hex(c.bytes), length), c.framing) << c.bytes;
        if (c.framing == Framing::complete) {
            EXPECT_EQ(length, c.length) << c.bytes;
        }
    }
}

TEST(SimdeviceModbus, ParsesTheSlaveAndItsRegisterMap) {
    Script s = parsed(R"(
# a slave
slave 17 delay 5 reply silent BADCRC busy FAILURE
HOLDING 0 1000 -1 65535
COILS 8 1 0 1
)");
    ASSERT_TRUE(s.modbus());
    const auto& slave = *s.modbus();
    EXPECT_EQ(slave.line, 3);
    EXPECT_EQ(slave.address, 17);
    EXPECT_EQ(slave.delayMs, 5);
    using Answer = simdevice::ModbusSlave::Answer;
    EXPECT_EQ(slave.answers,
              (std::vector<Answer>{Answer::reply, Answer::silent, Answer::badCrc, Answer::busy, Answer::failure}));
    // Values go to consecutive addresses from the first number on. Both -1 and 65535 are stored as
    // 0xFFFF, because a negative value is kept as its 16-bit two's complement.
    EXPECT_EQ(slave.holding, (std::map<uint16_t, uint16_t>{{0, 1000}, {1, 0xFFFF}, {2, 0xFFFF}}));
    EXPECT_EQ(slave.coils, (std::map<uint16_t, bool>{{8, true}, {9, false}, {10, true}}));
    // Without answer words on the SLAVE line there is a single turn, the ordinary reply.
    EXPECT_EQ(parsed("SLAVE 1").modbus()->answers, std::vector<Answer>{Answer::reply});
    EXPECT_FALSE(parsed("EXPECT \"A\" SILENT").modbus());
}

class SimdeviceModbusPty : public SimdevicePty {
protected:
    void SetUp() override {
        start(R"(
SLAVE 1
HOLDING 0 1000 -1 65535 42
HOLDING 10 7
COILS 0 1 0 1 1 0 0 0 0 1 1
)");
    }
    // Sends a request (hex) and returns the reply as hex, as many bytes as expected.
    std::string ask(std::string_view request, std::string_view expected) {
        // Turns the length of the hex text into a byte count: "01 03 02 03 E8 B8 FA" has 20
        // characters, and (20 + 1) / 3 gives 7.
        return toHex(port->ask(hex(request), (expected.size() + 1) / 3));
    }
    static std::string toHex(std::string_view bytes) {
        std::string out;
        char buf[4];
        for (char c : bytes) {
            // The cast keeps a byte from 80 hex up from being sign-extended where char is signed,
            // which would print E8 as FFFFFFE8. The buffer just holds a space, two digits and the
            // terminating NUL.
            std::snprintf(buf, sizeof buf, out.empty() ? "%02X" : " %02X", static_cast<uint8_t>(c));
            out += buf;
        }
        return out;
    }
};

// The cases run in order on one device, since the sixth reads back what the fifth wrote. Reading
// ten coils gives 0D 03: coils 0, 2 and 3 are set, 1 + 4 + 8, and coils 8 and 9 are the two lowest
// bits of the second byte. An exception reply carries the function with 80 hex added, so 04 comes
// back as 84.
TEST_F(SimdeviceModbusPty, AnswersReadsWritesAndExceptionsByteExact) {
    struct Case {
        const char* request;
        const char* reply;
    } cases[] = {
        {"01 03 00 00 00 01 84 0A", "01 03 02 03 E8 B8 FA"},
        {"01 03 00 00 00 04 44 09", "01 03 08 03 E8 FF FF FF FF 00 2A 3C 2C"},
        {"01 01 00 00 00 0A BC 0D", "01 01 02 0D 03 FD 6D"},  // the first coil in the lowest bit
        {"01 01 00 02 00 03 DD CB", "01 01 01 03 11 89"},
        {"01 06 00 0A 12 34 A4 BF", "01 06 00 0A 12 34 A4 BF"},  // a write is echoed...
        {"01 03 00 0A 00 01 A4 08", "01 03 02 12 34 B5 33"},     // ...and made
        {"01 04 00 00 00 01 31 CA", "01 84 01 82 C0"},           // illegal function
        {"01 10 00 00 00 01 02 00 07 E7 92", "01 90 01 8D C0"},  // so is a write of several
        {"01 03 00 05 00 01 94 0B", "01 83 02 C0 F1"},           // illegal data address
        {"01 03 00 03 00 02 34 0B", "01 83 02 C0 F1"},           // the range runs past the map
        {"01 06 00 05 00 01 58 0B", "01 86 02 C3 A1"},
        {"01 03 00 00 00 00 45 CA", "01 83 03 01 31"},           // illegal data value: no registers
        {"01 03 00 00 00 7E C5 EA", "01 83 03 01 31"},           // more than 125
        {"01 01 00 00 07 D1 FE 66", "01 81 03 00 51"},           // more than 2000 coils
    };
    for (const Case& c : cases) EXPECT_EQ(ask(c.request, c.reply), c.reply) << c.request;
    EXPECT_EQ(sim.device().holdingRegister(10), 0x1234);
    ASSERT_TRUE(sim.device().waitForExchanges(std::size(cases), platform::conditionWait));
    auto ex = sim.device().exchanges();
    EXPECT_EQ(ex[0].kind, Event::reply);
    // Index 6 is the request with function 04; an exception is logged as an error, under the line
    // of SLAVE.
    EXPECT_EQ(ex[6].kind, Event::error);
    EXPECT_EQ(ex[6].line, 2);
}

TEST_F(SimdeviceModbusPty, TestsMoveTheValuesWhileItRuns) {
    EXPECT_TRUE(sim.device().setHoldingRegister(0, 0x0102));
    EXPECT_TRUE(sim.device().setCoil(1, true));
    // The setters change only addresses that the script has mapped and return false for others:
    // register 5 lies in the gap and coil 11 past the end. Reading an unmapped register gives an
    // empty optional.
    EXPECT_FALSE(sim.device().setHoldingRegister(5, 1));
    EXPECT_FALSE(sim.device().setCoil(11, true));
    EXPECT_FALSE(sim.device().holdingRegister(5));
    EXPECT_EQ(sim.device().coil(1), true);
    EXPECT_EQ(ask("01 03 00 00 00 01 84 0A", "01 03 02 01 02 38 15"), "01 03 02 01 02 38 15");
    EXPECT_EQ(ask("01 01 00 00 00 02 BD CB", "01 01 01 03 11 89"), "01 01 01 03 11 89");
}

TEST_F(SimdeviceModbusPty, PassesOverOtherSlavesNoiseAndBadFrames) {
    // Each of these is followed by a good request; the reply to it comes first, so nothing
    // answered what went before.
    const char* before[] = {
        "02 03 00 00 00 01 84 39",  // another slave's request: left to it
        "01 03 00 00 00 01 84 0B",  // a bad CRC: dropped
        "FF 00 83",                 // noise
        "01 03 00 00",              // a torn request
    };
    // If the torn request and the good one after it arrive run together, the first eight bytes are
    // 01 03 00 00 01 03 00 00. The device has to drop just the four torn bytes and still find the
    // whole request behind them.
    for (const char* bytes : before) {
        port->write(hex(bytes));
        EXPECT_EQ(ask("01 03 00 00 00 01 84 0A", "01 03 02 03 E8 B8 FA"), "01 03 02 03 E8 B8 FA") << bytes;
    }
    // A request split over writes is one request.
    const size_t received = sim.device().received().size();  // all of it: every request was answered
    port->write(hex("01 03 00"));
    ASSERT_TRUE(platform::eventually([&] { return sim.device().received().size() == received + 3; }));
    EXPECT_EQ(ask("00 00 01 84 0A", "01 03 02 03 E8 B8 FA"), "01 03 02 03 E8 B8 FA");

    auto ex = sim.device().exchanges();
    // The other slave's request counts as a silent exchange, and with the four good requests and
    // the split one that makes six. Noise and bad frames are logged as discarded and are not
    // exchanges.
    ASSERT_EQ(ex.size(), 6u);
    EXPECT_EQ(ex[0].kind, Event::silent);
    EXPECT_EQ(ex[0].request, hex("02 03 00 00 00 01 84 39"));
    std::string dropped;
    for (const Event& e : sim.device().events())
        if (e.kind == Event::discarded) dropped += e.request;
    EXPECT_EQ(dropped, hex("01 03 00 00 00 01 84 0B FF 00 83 01 03 00 00"));
}

TEST_F(SimdeviceModbusPty, FallsSilentOrCorruptsItsCrcOnRequest) {
    // The count of 1 limits the forced answer to the next request.
    sim.device().forceAnswer(simdevice::ModbusSlave::Answer::silent, 1);
    port->write(hex("01 06 00 0A 00 09 69 CE"));
    // No reply will come to show that the silent answer was used, so the log is awaited; forcing
    // the next answer earlier could replace this one before the request had met it.
    ASSERT_TRUE(sim.device().waitForExchanges(1, platform::conditionWait));
    sim.device().forceAnswer(simdevice::ModbusSlave::Answer::badCrc, 1);
    // The corrupted CRC differs in its last byte, 05 in place of FA, which is FA with all its bits
    // inverted. The following request gets the right CRC again because the forced answer is used
    // up.
    EXPECT_EQ(ask("01 03 00 00 00 01 84 0A", "01 03 02 03 E8 B8 05"), "01 03 02 03 E8 B8 05");
    EXPECT_EQ(ask("01 03 00 00 00 01 84 0A", "01 03 02 03 E8 B8 FA"), "01 03 02 03 E8 B8 FA");
    auto ex = sim.device().exchanges();
    ASSERT_EQ(ex.size(), 3u);
    EXPECT_EQ(ex[0].kind, Event::silent);
    EXPECT_EQ(sim.device().holdingRegister(10), 7);  // a silent slave does not act either
    EXPECT_EQ(ex[1].kind, Event::error);
    EXPECT_EQ(ex[2].kind, Event::reply);
}

TEST_F(SimdeviceModbusPty, AnswersBusyOrFailingOnRequest) {
    using simdevice::modbus::withCrc;
    // The expected replies are the address, function 06 with 80 hex added and the exception code;
    // withCrc adds the last two bytes, so five are read.
    const struct {
        simdevice::ModbusSlave::Answer answer;
        std::string_view exception;
    } cases[] = {{simdevice::ModbusSlave::Answer::busy, "01 86 06"}, {simdevice::ModbusSlave::Answer::failure, "01 86 04"}};
    for (const auto& c : cases) {
        sim.device().forceAnswer(c.answer, 1);
        EXPECT_EQ(ask("01 06 00 0A 00 09 69 CE", toHex(withCrc(hex(c.exception)))), toHex(withCrc(hex(c.exception))));
        EXPECT_EQ(sim.device().holdingRegister(10), 7);  // the request was not carried out
        EXPECT_EQ(sim.device().exchanges().back().kind, Event::error);
    }
}

// Starts its own device because the fixture's script has only the ordinary reply. The second round
// shows that the turns begin again after SILENT.
TEST(SimdeviceModbusTurns, TheSlaveLineGivesItsAnswersInTurn) {
    simdevice::PtyDevice sim;
    std::string error;
    ASSERT_TRUE(sim.start("SLAVE 1 REPLY BADCRC SILENT\nHOLDING 0 1000\n", &error)) << error;
    Port port(sim.path());
    const std::string request = hex("01 03 00 00 00 01 84 0A");
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(port.ask(request, 7), hex("01 03 02 03 E8 B8 FA"));
        EXPECT_EQ(port.ask(request, 7), hex("01 03 02 03 E8 B8 05"));
        // Written without reading, as ask() would sit out its whole time limit on a silent turn.
        // Waiting for 3 and then 6 exchanges makes sure the silent turn is over before the next
        // round starts.
        port.write(request);
        ASSERT_TRUE(sim.device().waitForExchanges(3 * round + 3, platform::conditionWait));
    }
    EXPECT_EQ(sim.device().exchanges()[5].kind, Event::silent);
}
