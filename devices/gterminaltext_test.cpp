#include "devices/gterminaltext.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <string>
#include <vector>

#include "devices/ports_test_support.h"

namespace {

using namespace porttest;

// The device end of a pseudo-terminal that the test drives by hand.
struct RawDevice {
    RawDevice() { openRawPty(master, slave, path); }
    ~RawDevice() {
        close(master);
        close(slave);
    }
    void sendRaw(const std::string& bytes) { EXPECT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    int waitingAtPort() const {
        int n = 0;
        return ::ioctl(slave, FIONREAD, &n) == 0 ? n : -1;
    }
    int master = -1, slave = -1;
    std::string path;
};

struct RedrawLog : gterminalWindow {
    void redrawLine(int32_t line, int32_t fromColumn) override { calls.emplace_back(line, fromColumn); }
    std::vector<std::pair<int32_t, int32_t>> calls;
};

// A terminal model on a port whose line is the port end of a simulated device.
class Terminal : public ::testing::Test {
protected:
    void open(int32_t lineTerm, int32_t capacity = 10) {
        port.setLineTerminator(lineTerm);
        ASSERT_EQ(port.handle().open(sim.path.c_str(), 9600, 8, 0, 1, 0), 1);
        text = std::make_unique<gterminalText>(&window, capacity, port);
    }
    void TearDown() override { port.handle().close(); }
    // The device sends bytes; the model reads them once they wait at the port.
    void receive(const std::string& bytes) {
        sim.sendRaw(bytes);
        ASSERT_TRUE(eventually([&] { return sim.waitingAtPort() >= static_cast<int>(bytes.size()); }));
        ASSERT_EQ(text->readInput(dropped), 1);
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (int32_t i = 0; i < text->count(); ++i) out.emplace_back(text->line(i).view());
        return out;
    }
    std::string deviceGot(size_t n) {
        std::string got;
        EXPECT_TRUE(eventually([&] {
            pollfd p{sim.master, POLLIN, 0};
            while (poll(&p, 1, 0) > 0) {
                char c;
                if (::read(sim.master, &c, 1) != 1) break;
                got.push_back(c);
            }
            return got.size() >= n;
        }));
        return got;
    }
    std::string selected(const char* separator = "|") {
        gstr out;
        text->selectedText(separator, out);
        return std::string(out.view());
    }

    RawDevice sim;
    jserialPort port;
    RedrawLog window;
    std::unique_ptr<gterminalText> text;
    int32_t dropped = 0;
};

TEST_F(Terminal, ReceivedBytesFollowTheLineTerminator) {
    struct Case {
        int32_t lineTerm;
        std::string bytes;
        std::vector<std::string> expected;
    };
    const std::string longText(85, 'x');
    const Case cases[] = {
        {1, "AB\rC\nD", {"AB", "C\nD"}},
        {2, "AB\rC\nD", {"AB\rC", "D"}},
        {3, "A\r\nB", {"A", "B"}},
        {3, "A\rB\r\r\n", {"A\rB\r", ""}},
        {1, longText, {std::string(80, 'x'), "xxxxx"}},
        {1, "AB\b\b\b\rX\b", {"", ""}},  // backspaces erase, never join lines
    };
    for (const Case& c : cases) {
        open(c.lineTerm);
        receive(c.bytes);
        EXPECT_EQ(lines(), c.expected) << c.lineTerm << " " << c.bytes;
        port.handle().close();
    }
}

TEST_F(Terminal, ACrLfPairSplitAcrossReadsIsOneBreak) {
    open(3);
    receive("A\r");
    EXPECT_EQ(lines(), std::vector<std::string>{"A"});
    receive("\nB");
    EXPECT_EQ(lines(), (std::vector<std::string>{"A", "B"}));
}

TEST_F(Terminal, TypingWritesTheTerminatorAndEchoesAfterWhatArrived) {
    const std::pair<int32_t, std::string> terminators[] = {{1, "\r"}, {2, "\n"}, {3, "\r\n"}};
    for (const auto& [lineTerm, sent] : terminators) {
        open(lineTerm);
        sim.sendRaw("hi");
        ASSERT_TRUE(eventually([&] { return sim.waitingAtPort() >= 2; }));
        EXPECT_EQ(text->typeText(gstr("ok\rz\b"), dropped), 1);
        EXPECT_EQ(deviceGot(4 + sent.size()), "ok" + sent + "z\b");
        EXPECT_EQ(lines(), (std::vector<std::string>{"hiok", ""})) << lineTerm;
        port.handle().close();
    }
}

TEST_F(Terminal, AFullRingDropsTheOldestLineAndCountsIt) {
    open(1, 3);
    receive("1\r2\r3");
    EXPECT_EQ(dropped, 0);
    receive("\r4\r5");
    EXPECT_EQ(dropped, 2);
    EXPECT_EQ(lines(), (std::vector<std::string>{"3", "4", "5"}));
}

TEST_F(Terminal, WithoutLocalEchoOnlyWhatTheDeviceSendsIsShown) {
    open(1);
    text->setLocalEcho(false);
    EXPECT_EQ(text->typeChar('q', dropped), 0);
    EXPECT_EQ(deviceGot(1), "q");
    EXPECT_EQ(text->count(), 0);
    receive("Q");
    EXPECT_EQ(lines(), std::vector<std::string>{"Q"});
}

TEST_F(Terminal, SelectionByCharactersAndByLines) {
    open(1);
    receive("first\rmid\x01\rlast line");
    EXPECT_EQ(text->clampPosition({3, 9}), (gterminalPosition{9, 2}));  // below the last line
    EXPECT_EQ(text->clampPosition({3, -1}), (gterminalPosition{0, 0}));
    EXPECT_EQ(text->clampPosition({99, 1}), (gterminalPosition{4, 1}));

    text->click({2, 0}, false);
    text->drag({4, 2});
    EXPECT_EQ(selected("\r\n"), "rst\r\nmid.\r\nlast");
    text->click({1, 0}, true);  // shift moves the end only
    EXPECT_EQ(selected(), "i");
    text->click({3, 0}, false);
    text->drag({1, 0});
    EXPECT_EQ(selected(), "ir");  // backwards within one line
    text->click({3, 0}, false);
    text->click({1, 0}, true);  // no selection yet: shift starts one at the position
    EXPECT_EQ(selected(), "");

    text->click({1, 1}, false);
    text->doubleClick();
    EXPECT_EQ(selected(), "mid.");
    text->drag({0, 7});
    EXPECT_EQ(selected(), "mid.|last line");
    text->drag({5, 0});
    EXPECT_EQ(selected(), "first|mid.");

    EXPECT_TRUE(text->hasUnselected());
    text->selectAll();
    EXPECT_FALSE(text->hasUnselected());
    EXPECT_EQ(selected(), "first|mid.|last line");
    window.calls.clear();
    text->click({0, 0}, false);
    EXPECT_EQ(window.calls.size(), 3u);  // the old selection is redrawn
    text->clear();
    EXPECT_EQ(text->count(), 0);
    EXPECT_FALSE(text->hasUnselected());
    EXPECT_EQ(selected(), "");
}

TEST_F(Terminal, BackspaceMovesASelectionEndAtTheLineEnd) {
    open(1);
    receive("abc");
    text->click({1, 0}, false);
    text->drag({3, 0});
    receive("\b");
    EXPECT_EQ(text->end(), (gterminalPosition{2, 0}));
    EXPECT_EQ(window.calls.back(), (std::pair<int32_t, int32_t>{0, 2}));
    EXPECT_EQ(selected(), "b");
}

}  // namespace

// A line that takes nothing (its device stopped reading) holds a paste for one write's bound,
// not for every byte of it: the rest is dropped, nothing unsent is shown, and the next typing
// goes once the line takes bytes again.
TEST_F(Terminal, ALineThatTakesNothingStopsTheTypingAtItsFirstRefusedByte) {
    open(1);
    ASSERT_TRUE(fillPortSide(sim.master, sim.slave)) << "the line did not fill";

    // 2,000 bytes at the line's bound of 100 ms + 200 ms a byte each would hold for 10 minutes.
    const std::string pasted(2000, 'p');
    auto typing = std::async(std::launch::async, [&] { return text->typeText(gstr(pasted.c_str()), dropped); });
    const bool ended = typing.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Past the bound the device reads all, so that a failing test still ends.
    while (typing.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) deviceGot(0);
    ASSERT_TRUE(ended) << "the typing waited for every byte the line did not take";
    EXPECT_FALSE(text->lastTypingSent());
    // The line took none of it, or a few bytes that still fitted.
    size_t shown = 0;
    for (const std::string& line : lines()) shown += line.size();
    EXPECT_LT(shown, static_cast<size_t>(gterminalText::lineWidth)) << "bytes the line did not take were shown";

    // Once the device reads again, what is typed goes and is shown.
    ASSERT_TRUE(eventually([&] {
        deviceGot(0);
        return text->typeText(gstr("k"), dropped) == 1 && text->lastTypingSent();
    }));
    EXPECT_EQ(text->line(text->count() - 1).view().back(), 'k');
}

// What was typed with a byte the line refused goes no further, though the device reads again
// before the typing thread would come to it: nothing typed meanwhile reaches the device later
// (a text with a hole) nor is said to have gone; what is typed after that goes.
TEST_F(Terminal, WhatWasTypedWithARefusedByteIsNeverSentOnceTheLineTakesBytesAgain) {
    open(1);
    ASSERT_TRUE(fillPortSide(sim.master, sim.slave)) << "the line did not fill";
    gterminalTyping typing(port);
    // The first byte waits out the line's time-out with the others behind it; each of those
    // would wait its own time-out too, long enough for the device's read below to let one go.
    const std::string typedMeanwhile(64, 'm');
    ASSERT_TRUE(typing.type(gstr(typedMeanwhile.c_str())));
    bool refused = false;
    std::vector<gterminalTyping::typed> results;
    const auto take = [&] {
        bool now = false;
        for (const gterminalTyping::typed& t : typing.takeResults(now)) results.push_back(t);
        refused = refused || now;
        return refused;
    };
    ASSERT_TRUE(eventually(take)) << "the line took a byte of a full line";
    EXPECT_TRUE(results.empty()) << "a byte of a full line was said to have gone";

    // The device reads all it was sent; then one more key.
    std::string got = deviceGot(0);
    ASSERT_TRUE(typing.type(gstr("k")));
    ASSERT_TRUE(typing.waitIdle(platform::conditionWait));
    take();
    ASSERT_EQ(results.size(), 1u) << "what was typed with the refused byte was sent after it";
    EXPECT_EQ(results[0].byte, 'k');
    EXPECT_TRUE(results[0].sent);
    ASSERT_TRUE(eventually([&] {
        got += deviceGot(0);
        return got.find('k') != std::string::npos;
    }));
    got.erase(std::remove(got.begin(), got.end(), 'f'), got.end());
    EXPECT_EQ(got, "k");
}
