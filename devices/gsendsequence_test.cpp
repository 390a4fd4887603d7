#include "devices/gsendsequence.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include "devices/jserialhandle.h"

namespace {

gsendRow row(std::initializer_list<std::pair<const char*, int32_t>> items) {
    gsendRow r;
    for (auto& [text, delay] : items) {
        r.strings.emplace_back(text);
        r.delays.push_back(delay);
    }
    return r;
}

std::vector<std::pair<std::string, int32_t>> segments(const gsendSequence& s) {
    std::vector<std::pair<std::string, int32_t>> out;
    for (int i = 0; i < s.count(); ++i) out.emplace_back(std::string(s.segment(i).view()), s.delay(i));
    return out;
}

TEST(gsendSequence, PausesSeparateWrites) {
    gsendSequence s;
    s.build(row({{"a", -1}, {"b", 50}, {"c", -1}}));
    EXPECT_EQ(segments(s), (std::vector<std::pair<std::string, int32_t>>{{"ab", 50}, {"c", -1}}));
    s.build(row({{"d", -1}}));
    EXPECT_EQ(segments(s), (std::vector<std::pair<std::string, int32_t>>{{"ab", 50}, {"cd", -1}}));

    gsendSequence t;
    t.build(row({{"x", 10}}));
    t.build(row({{"y", 20}}));
    // A row that ends with a pause leaves no empty segment after it.
    EXPECT_EQ(segments(t), (std::vector<std::pair<std::string, int32_t>>{{"x", 10}, {"y", 20}}));
}

// The line opened on the slave side of a pseudo-terminal; the test reads the master side.
struct PtyLine {
    PtyLine() {
        char name[128] = {};
        openpty(&master, &slave, name, nullptr, nullptr);
        termios tio{};
        tcgetattr(master, &tio);
        cfmakeraw(&tio);
        tcsetattr(master, TCSANOW, &tio);
        path = name;
    }
    ~PtyLine() {
        if (master >= 0) close(master);
        close(slave);
    }
    int master = -1, slave = -1;
    std::string path;
};

TEST(gsendSequence, SendsNonEmptySegmentsAndSleepsPauses) {
    PtyLine pty;
    jserialHandle line;
    ASSERT_EQ(line.open(pty.path.c_str(), 9600, 8, 0, 1, 0), 1);
    gsendSequence s;
    gsendRow r;
    r.strings.emplace_back("");
    r.delays.push_back(30);
    r.strings.emplace_back("GO");
    r.delays.push_back(-1);
    s.build(r);
    auto start = std::chrono::steady_clock::now();
    s.send(line);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(28));
    char buf[4] = {};
    EXPECT_EQ(read(pty.master, buf, sizeof buf), 2);
    EXPECT_EQ(std::string(buf, 2), "GO");
}

TEST(jserialHandle, TerminatorAndWriteFailures) {
    PtyLine pty;
    jserialHandle line;
    ASSERT_EQ(line.openWithTerminator(pty.path.c_str(), 9600, 8, 3, 3, 4, 3), 1);  // codes 3/3/4 keep the device's
    EXPECT_EQ(line.lineTerminator(), "\r\n");
    line.write("x", 1);
    EXPECT_FALSE(line.lastWriteFailed());
    // The device side goes away: the write fails, and that is counted.
    close(pty.master);
    pty.master = -1;
    line.write("lost", 4);
    EXPECT_TRUE(line.lastWriteFailed());
    EXPECT_EQ(line.failedWrites(), 1u);
    // A sequence tells its sender that its bytes did not go out.
    gsendSequence s;
    gsendRow r;
    r.strings.emplace_back("X");
    r.delays.push_back(-1);
    s.build(r);
    EXPECT_EQ(s.send(line), gsendSequence::WriteResult::failed);
    char c;
    EXPECT_EQ(line.readByte(&c, 10), 0);
}

}  // namespace
