// Numbered channels: files read and written through both line types, their size and
// position, the folders programs may write into, the event log families, and TCP
// connections to a server in the test.
#include "scl/sclchannelwords.h"

#include <fcntl.h>
#include <signal.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/plog.h"
#include "platform/process.h"
#include "platform/testchild.h"
#include "platform/testfolders.h"
#include "platform/testsyscall.h"
#include "platform/testwait.h"
#include "scl/scl_test_support.h"

namespace {

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Relative file names are taken from the data folder, which each test has to itself.
class fileChannels : public ::testing::Test {
protected:
    platform::TestHome home;
};

TEST_F(fileChannels, roundTripsThroughBothLineTypes) {
    testRun r(
        "OPEN 1, \"lf.txt\", 2, 2\n"
        "PRINT# 1, \"A\"\n"
        "PRINT# 1, \"B\"; \"C\" + RET$ + \"D\"\n"
        "CLOSE 1\n"
        "OPEN 1, \"lf.txt\", 1, 2\n"
        "INPUT# 1, L1$\n"
        "INPUT# 1, L2$\n"
        "INPUT# 1, L3$\n"
        "CLOSE 1\n"
        "OPEN 2, \"lf.txt\", 1, 1\n"
        "INPUT# 2, WHOLE$\n"
        "CLOSE 2\n");
    ASSERT_EQ(r.run(), 1) << r.errorNumber();
    // A carriage return written with type 2 becomes a line feed; every line feed read comes
    // back as a carriage return.
    EXPECT_EQ(contents(home.at("lf.txt")), "A\nBC\nD\n");
    EXPECT_EQ(r.text("L1$"), "A\r");
    EXPECT_EQ(r.text("L2$"), "BC\r");
    EXPECT_EQ(r.text("L3$"), "D\r");
    // Type 1 reads up to a carriage return: a file of line feeds comes back whole.
    EXPECT_EQ(r.text("WHOLE$"), "A\nBC\nD\n");
}

TEST_F(fileChannels, readsByLengthAndWorksOnSizeAndPosition) {
    writeFile(home.at("data.bin"), "0123456789\rtail");
    testRun r(
        "OPEN 3, \"data.bin\", 1, 1\n"
        "N = FLEN(3)\n"
        "INPUT# 3, A$, 5\n"
        "P = FPOS(3)\n"
        "INPUT# 3, B$\n"
        "SETFPOS 3, 12\n"
        "INPUT# 3, C$, 100\n"
        "INPUT# 3, D$, 5\n"
        "E$ = \"x\"\n"
        "INPUT# 3, E$\n"
        "CLOSE 3\n");
    ASSERT_EQ(r.run(), 1) << r.errorNumber();
    EXPECT_EQ(r.number("N"), 15);
    EXPECT_EQ(r.text("A$"), "01234");
    EXPECT_EQ(r.number("P"), 5);
    EXPECT_EQ(r.text("B$"), "56789\r");
    EXPECT_EQ(r.text("C$"), "ail");
    EXPECT_EQ(r.text("D$"), "");
    EXPECT_EQ(r.text("E$"), "");
}

TEST_F(fileChannels, appendsAndLimitsTheLengthToTheNewestLines) {
    writeFile(home.at("log.txt"), "old\n");
    testRun r(
        "OPEN 1, \"log.txt\", 3, 2\n"
        "FOR I = 1 TO 20\n"
        "PRINT# 1, \"line \"; I\n"
        "NEXT I\n"
        "LIMITFLEN 1, 40\n"
        "N = FLEN(1)\n"
        "PRINT# 1, \"last\"\n"
        "CLOSE 1\n");
    ASSERT_EQ(r.run(), 1) << r.errorNumber();
    const std::string text = contents(home.at("log.txt"));
    EXPECT_LE(r.number("N"), 20);
    EXPECT_EQ(text.rfind("line ", 0), 0u) << text;   // cut at a line start
    EXPECT_EQ(text.substr(text.size() - 13), "line 20\nlast\n");
    EXPECT_EQ(text.find("old"), std::string::npos);
}

TEST_F(fileChannels, statementErrorsAtTheirArguments) {
    writeFile(home.at("in.txt"), "x");
    struct {
        const char* program;
        int error;
    } cases[] = {
        {"OPEN 1, \"in.txt\", @4, 1", 29},
        {"OPEN 1, \"in.txt\", 1, @0", 29},
        {"OPEN 1, \"in.txt\", 1, 1\nOPEN @1, \"in.txt\", 1, 1", 15},
        {"CLOSE @7", 22},
        {"OPEN 1, \"in.txt\", 1, 1\nPRINT# @1, \"no\"", 9},
        {"OPEN 1, \"in.txt\", 1, 1\nLIMITFLEN @1, 3", 9},
        {"INPUT# @2, A$", 22},
        {"X = FLEN(@5)", 22},
        {"LOG \"a\",@", 3},
    };
    for (const auto& c : cases) {
        testRun r(c.program);
        r.run();
        EXPECT_EQ(r.errorNumber(), c.error) << c.program;
        EXPECT_EQ(r.errorOffset(), r.marker) << c.program;
    }
}

TEST_F(fileChannels, aFailedOpenEndsTheProgramOrSetsItsVariable) {
    testRun ends("OPEN 1, \"missing.txt\", 1, 1\nX = 1");
    EXPECT_EQ(ends.run(), 1);
    EXPECT_EQ(ends.errorNumber(), -1);
    EXPECT_EQ(ends.task->findVariable(gstr("X")), nullptr);

    writeFile(home.at("in.txt"), "x");
    testRun goesOn(
        "OPEN 1, \"missing.txt\", 1, 1, OK%\n"
        "OPEN 1, \"in.txt\", 1, 1, AGAIN%\n");
    ASSERT_EQ(goesOn.run(), 1) << goesOn.errorNumber();
    EXPECT_EQ(goesOn.boolean("OK%"), 0);
    EXPECT_EQ(goesOn.boolean("AGAIN%"), 1);   // the number stayed free
}

TEST_F(fileChannels, writesStayInsideTheDataFolder) {
    platform::TempFolder outside;
    std::filesystem::create_directory(home.at("sub"));
    std::filesystem::create_symlink(outside.path(), home.at("link"));
    std::filesystem::create_symlink(outside.at("dangling.txt"), home.at("dangling.txt"));
    writeFile(outside.at("readable.txt"), "from outside");
    const std::string escapes[] = {"../escaped.txt", "sub/../../escaped.txt", outside.at("absolute.txt"),
                                   "link/through-link.txt", "dangling.txt"};
    for (const std::string& name : escapes) {
        for (int mode : {2, 3}) {
            testRun r("OPEN 1, \"" + name + "\", " + std::to_string(mode) + ", 1, OK%\nIF OK% THEN PRINT# 1, \"x\"");
            ASSERT_EQ(r.run(), 1) << name;
            EXPECT_EQ(r.boolean("OK%"), 0) << name << " mode " << mode;
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(outside.path()) ||
                std::distance(std::filesystem::directory_iterator(outside.path()), {}) == 1);
    EXPECT_FALSE(std::filesystem::exists(outside.at("absolute.txt")));
    EXPECT_FALSE(std::filesystem::exists(outside.at("dangling.txt")));

    // Inside the folder any form of the name writes; reading is not bounded.
    testRun r("OPEN 1, \"sub/../inside.txt\", 2, 1\nPRINT# 1, \"in\"\nCLOSE 1\n"
              "OPEN 2, \"" + home.at("sub/abs.txt") + "\", 2, 1\nCLOSE 2\n"
              "OPEN 3, \"" + outside.at("readable.txt") + "\", 1, 1\nINPUT# 3, A$\n");
    ASSERT_EQ(r.run(), 1) << r.errorNumber();
    EXPECT_EQ(contents(home.at("inside.txt")), "in\n");
    EXPECT_TRUE(std::filesystem::exists(home.at("sub/abs.txt")));
    EXPECT_EQ(r.text("A$"), "from outside");
}

TEST_F(fileChannels, aTaskClosesWhatItLeftOpen) {
    {
        testRun r("OPEN 1, \"kept.txt\", 2, 1\nPRINT# 1, \"x\"");
        ASSERT_EQ(r.run(), 1);
        // Written alone, the file may not be opened again while the task holds it.
        testRun second("OPEN 1, \"kept.txt\", 1, 1, OK%");
        second.run();
        EXPECT_EQ(second.boolean("OK%"), 0);
    }
    testRun third("OPEN 1, \"kept.txt\", 1, 1, OK%");
    third.run();
    EXPECT_EQ(third.boolean("OK%"), 1);
}

// What the event log sends on to other computers: the kind and whether the window shows it.
class recordingSink : public plogRecordSink {
public:
    void sendLogRecord(const gdateTime&, const gstr& text, int kind, int noWindow) override {
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back({std::string(text.view()), kind, noWindow});
    }
    struct record {
        std::string text;
        int kind, noWindow;
        bool operator==(const record&) const = default;
    };
    std::mutex mutex;
    std::vector<record> records;
};

TEST(logStatements, writeTheirKindsAndOnlyTheLogFamilyIsShown) {
    auto sink = std::make_shared<recordingSink>();
    plog::addRecordSink(sink);
    testRun r(
        "LOG \"plain \"; 1\n"
        "LOGR \"r\"\nLOGG \"g\"\nLOGB \"b\"\nLOGC \"c\"\nLOGM \"m\"\nLOGY \"y\"\n"
        "FILELOG \"f\"\nFILELOGY \"fy\"\n"
        "LOG \"\"\n");
    const int result = r.run();
    plog::removeRecordSink(sink.get());
    ASSERT_EQ(result, 1) << r.errorNumber();
    const std::vector<recordingSink::record> expected = {
        {"plain 1", 0, 0}, {"r", 8, 0}, {"g", 9, 0},  {"b", 10, 0}, {"c", 11, 0},
        {"m", 12, 0},      {"y", 13, 0}, {"f", 0, 1}, {"fy", 13, 1},
    };
    EXPECT_EQ(sink->records, expected);
}

// The pipe opened for writing (2) and for appending (3): neither end is ever its own reader.
class fileChannelsOnPipes : public fileChannels, public ::testing::WithParamInterface<int> {};

// A write into a pipe whose reader has gone fails as any write does, the program ignoring
// SIGPIPE from its start (here by the same call): the failure is said in the log once, and
// the control program goes on to its end.
TEST_P(fileChannelsOnPipes, aWriteIntoAPipeWhoseReaderHasGoneIsSaidOnceAndTheProgramGoesOn) {
    platform::ignoreBrokenPipes();
    const std::string pipe = home.at("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), S_IRUSR | S_IWUSR), 0);
    // Opened first, so that the program's open finds a reader at once.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::atomic<bool> ended{false};
    std::thread leaves([reader, &pipe, &ended] {
        // A little of the first line, then the reader goes while the program still writes.
        constexpr int readableBoundMs = 60000;
        pollfd readable{reader, POLLIN, 0};
        ::poll(&readable, 1, readableBoundMs);
        char some[16];
        (void)!::read(reader, some, sizeof some);
        ::close(reader);
        // A program whose own end of the pipe reads too would wait for room for ever: past the
        // bound the pipe is drained, so that the test fails rather than hangs.
        if (platform::eventually([&ended] { return ended.load(); })) return;
        const int drain = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        std::vector<char> buffer(1 << 16);
        while (!ended.load()) {
            if (::read(drain, buffer.data(), buffer.size()) <= 0) std::this_thread::yield();
        }
        ::close(drain);
    });
    auto sink = std::make_shared<recordingSink>();
    plog::addRecordSink(sink);
    // Lines of 1,280 bytes, more of them than any pipe holds: a write comes after the reader went.
    testRun r(
        "L$ = \"0123456789\"\n"
        "FOR I = 1 TO 7\nL$ = L$ + L$\nNEXT I\n"
        "OPEN 1, \"pipe\", " + std::to_string(GetParam()) + ", 2\n"
        "FOR I = 1 TO 2000\nPRINT# 1, L$\nNEXT I\n"
        "CLOSE 1\n"
        "DONE = 1\n");
    const int result = r.run();
    ended = true;
    plog::removeRecordSink(sink.get());
    leaves.join();
    ASSERT_EQ(result, 1) << r.errorNumber();
    EXPECT_EQ(r.number("DONE"), 1);
    std::vector<std::string> said;
    for (const recordingSink::record& record : sink->records)
        if (record.text.find(pipe) != std::string::npos) said.push_back(record.text);
    ASSERT_EQ(said.size(), 1u) << testing::PrintToString(said);
    EXPECT_NE(said[0].find(std::system_category().message(EPIPE)), std::string::npos) << said[0];
}

INSTANTIATE_TEST_SUITE_P(writingAndAppending, fileChannelsOnPipes, ::testing::Values(2, 3));

// A pipe read while another program holds it open for writing: INPUT# takes the line that
// has come without waiting for more, a read by length waits for the rest of its bytes, a
// failed SETFPOS loses nothing read ahead, and the reads end at the writer's end. A pipe has
// no position or length: FPOS and FLEN answer 0.
TEST_F(fileChannels, aPipeIsReadAsItsWriterWritesAndEndsAtTheWritersEnd) {
    const std::string pipe = home.at("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), S_IRUSR | S_IWUSR), 0);
    // Held for writing (and reading, so that this open does not wait for a reader).
    const int writer = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const auto put = [&writer](const std::string& bytes) {
        EXPECT_EQ(::write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    };
    put("one\n");
    // The file "seen" says that the first line was read while the writer still held the pipe.
    testRun r(
        "OPEN 1, \"pipe\", 1, 2\n"
        "INPUT# 1, A$\n"
        "OPEN 2, \"seen\", 2, 2\n"
        "CLOSE 2\n"
        "INPUT# 1, B$, 8\n"
        "INPUT# 1, C$\n"
        "SETFPOS 1, 0\n"
        "P = FPOS(1)\n"
        "N = FLEN(1)\n"
        "INPUT# 1, D$\n"
        "INPUT# 1, E$, 10\n"
        "INPUT# 1, F$\n"
        "INPUT# 1, G$, 3\n"
        "CLOSE 1\n");
    std::atomic<bool> ended{false};
    int result = -1;
    constexpr const char* readerName = "pipe reader";
    std::thread reader([&] {
        ::pthread_setname_np(::pthread_self(), readerName);
        result = r.run();
        ended = true;
    });
    const bool seen = platform::eventually([&] { return std::filesystem::exists(home.at("seen")) || ended; }) &&
                      std::filesystem::exists(home.at("seen"));
    // The read by length takes the four bytes that came, and waits for the others: the pipe is
    // empty and the reader waits in a read.
    put("abcd");
    const auto pipeEmpty = [&writer] {
        int unread = -1;
        return ::ioctl(writer, FIONREAD, &unread) == 0 && unread == 0;
    };
    const bool waited = seen && platform::eventually([&] {
        return (pipeEmpty() && platform::threadWaitsInCall(readerName, SYS_read)) || ended;
    }) && !ended;
    put("efgh\ntwo\nthree");
    ::close(writer);
    reader.join();
    EXPECT_TRUE(seen) << "the first line waited for more than had come";
    EXPECT_TRUE(waited);
    ASSERT_EQ(result, 1) << r.errorNumber();
    EXPECT_EQ(r.text("A$"), "one\r");
    EXPECT_EQ(r.text("B$"), "abcdefgh");
    EXPECT_EQ(r.text("C$"), "\r");
    EXPECT_EQ(r.number("P"), 0);
    EXPECT_EQ(r.number("N"), 0);
    EXPECT_EQ(r.text("D$"), "two\r");
    EXPECT_EQ(r.text("E$"), "three");
    EXPECT_EQ(r.text("F$"), "");
    EXPECT_EQ(r.text("G$"), "");

    // A length past the program's strings is refused at the length, before anything is read: a
    // read that took it would wait here for bytes that never come, until the bound closes the
    // writer.
    const int idle = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(idle, 0);
    testRun tooLong("OPEN 1, \"pipe\", 1, 1\nINPUT# 1, A$, @20000000\n");
    std::atomic<bool> over{false};
    std::thread asks([&] {
        tooLong.run();
        over = true;
    });
    const bool refused = platform::eventually([&] { return over.load(); });
    ::close(idle);
    asks.join();
    EXPECT_TRUE(refused);
    EXPECT_EQ(tooLong.errorNumber(), 62);
    EXPECT_EQ(tooLong.errorOffset(), tooLong.marker);
}

// A read by length takes its bytes from every source that has them, whatever its length
// says: a regular file (as far as it goes), a terminal, and devices that are no terminal,
// whose length is 0 and whose bytes never end.
TEST_F(fileChannels, aReadByLengthTakesItsBytesFromEverySource) {
    writeFile(home.at("file"), "abcdefghij");
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    const std::string terminalName = ::ptsname(terminal);
    // More than one piece of a stream's read: the device's bytes come in several.
    constexpr size_t severalPieces = 100000;
    struct source {
        std::string name;
        size_t length;
        size_t expected;
        std::string typed;  // typed on the terminal before the read (a line: it reads by lines)
    };
    const source sources[] = {
        {"file", 4, 4, ""},
        {"file", 20, 10, ""},
        {terminalName, 5, 5, "hello\n"},
        {"/dev/zero", 7, 7, ""},
        {"/dev/zero", severalPieces, severalPieces, ""},
        {"/dev/urandom", 16, 16, ""},
    };
    for (const source& from : sources) {
        const std::string what = from.name + " by " + std::to_string(from.length);
        if (!from.typed.empty()) {
            ASSERT_EQ(::write(terminal, from.typed.data(), from.typed.size()), static_cast<ssize_t>(from.typed.size()));
        }
        testRun r("OPEN 1, \"" + from.name + "\", 1, 1\nINPUT# 1, A$, " + std::to_string(from.length) +
                  "\nCLOSE 1\n");
        ASSERT_EQ(r.run(), 1) << what << ": error " << r.errorNumber();
        const std::string got = r.text("A$");
        EXPECT_EQ(got.size(), from.expected) << what;
        if (from.name == "/dev/zero") {
            EXPECT_EQ(got, std::string(from.expected, '\0')) << what;
        } else if (from.name == "file") {
            EXPECT_EQ(got, std::string("abcdefghij").substr(0, from.expected)) << what;
        } else if (!from.typed.empty()) {
            EXPECT_EQ(got, from.typed.substr(0, from.expected)) << what;
        }
    }
    ::close(terminal);
}

// A line that never ends on a source that never stops (lines ending in LF read as CR lines
// from a pipe whose writer sends more than the limit of the program's strings, /dev/zero)
// ends INPUT# with the error of a length past that limit, at the channel, once the limit is
// reached: the program ends with its error line and its process goes on. Each program runs
// in a child whose memory is watched: without the limit the pipe's line comes whole and
// /dev/zero grows until the watch ends it.
TEST_F(fileChannels, aLineLongerThanTheStringLimitEndsTheReadWithOverflow) {
    constexpr size_t over = static_cast<size_t>(sclMaxStringLength) + size_t{1024} * 1024;
    constexpr size_t memoryBound = size_t{256} * 1024 * 1024;
    ASSERT_EQ(::mkfifo(home.at("pipe").c_str(), S_IRUSR | S_IWUSR), 0);
    struct source {
        const char* what;
        std::string name;
        bool fed;
    };
    const source sources[] = {{"a pipe of LF lines read for CR", "pipe", true}, {"/dev/zero", "/dev/zero", false}};
    for (const source& from : sources) {
        const platform::boundedChildOutcome outcome = platform::runWithBoundedMemory(
            [&] {
                ::signal(SIGPIPE, SIG_IGN);
                // The feeder stops after the limit and a little more, and closes its end.
                std::thread feeder;
                if (from.fed) {
                    feeder = std::thread([&] {
                        const int end = ::open(home.at(from.name).c_str(), O_WRONLY | O_CLOEXEC);
                        std::string bytes;
                        while (bytes.size() < over) bytes += "a line that ends in LF\n";
                        for (size_t sent = 0; end >= 0 && sent < bytes.size();) {
                            const ssize_t n = ::write(end, bytes.data() + sent, bytes.size() - sent);
                            if (n <= 0) break;
                            sent += static_cast<size_t>(n);
                        }
                        if (end >= 0) ::close(end);
                    });
                }
                testRun r("OPEN 1, \"" + from.name + "\", 1, 1\nINPUT# @1, A$\nX = 1\n");
                const int result = r.run();
                const std::string said = std::to_string(result) + " error " + std::to_string(r.errorNumber()) +
                                         (r.errorOffset() == r.marker ? " at the channel" : " elsewhere");
                // The task's end closes the channel: the feeder's writes fail.
                r.task.reset();
                if (feeder.joinable()) feeder.join();
                return said;
            },
            memoryBound);
        EXPECT_FALSE(outcome.ranAway) << from.what << ": the read grew past the bound";
        EXPECT_EQ(outcome.said, "0 error 62 at the channel") << from.what;
    }
}

// A TCP server on the loopback address that takes one connection at a time.
class loopbackServer {
public:
    loopbackServer() {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&at), sizeof at);
        ::listen(m_listener, 4);
        socklen_t size = sizeof at;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&at), &size);
        port = ntohs(at.sin_port);
    }
    ~loopbackServer() {
        if (m_peer >= 0) ::close(m_peer);
        ::close(m_listener);
    }
    int accept() {
        m_peer = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        return m_peer;
    }
    void send(const std::string& bytes) { ::send(m_peer, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    std::string receive(size_t n) {
        std::string got;
        char buffer[256];
        while (got.size() < n) {
            ssize_t k = ::recv(m_peer, buffer, std::min(sizeof buffer, n - got.size()), 0);
            if (k <= 0) break;
            got.append(buffer, static_cast<size_t>(k));
        }
        return got;
    }
    void closePeer() {
        ::shutdown(m_peer, SHUT_RDWR);
    }
    // A receive from the peer gives up after the time: a program that never sends must not
    // hold the test.
    void limitReceives(std::chrono::seconds limit) {
        timeval t{};
        t.tv_sec = static_cast<time_t>(limit.count());
        ::setsockopt(m_peer, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    }

    uint16_t port = 0;

private:
    int m_listener = -1;
    int m_peer = -1;
};

std::string connectLine(uint16_t port, const char* rest = "") {
    return "CONNECT 4, \"127.0.0.1\", " + std::to_string(port) + rest + "\n";
}

// A length past the limit of the program's strings is refused at the length, before anything
// is read, from every source: a regular file as a pipe (above) and a connection do, though
// the file holds far less.
TEST_F(fileChannels, aLengthPastTheStringLimitIsRefusedFromEverySource) {
    writeFile(home.at("data.bin"), "0123456789");
    loopbackServer server;
    std::thread peer([&] { server.accept(); });
    const std::string pastTheLimit = ", @" + std::to_string(static_cast<uint64_t>(sclMaxStringLength) + 1) + "\n";
    const struct Case {
        const char* what;
        std::string program;
    } cases[] = {
        {"a regular file", "OPEN 1, \"data.bin\", 1, 1\nINPUT# 1, A$" + pastTheLimit},
        {"a connection", connectLine(server.port, ", OK%, 100") + "INPUT# 4, A$" + pastTheLimit},
    };
    for (const Case& c : cases) {
        testRun r(c.program);
        EXPECT_EQ(r.run(), 0) << c.what;
        EXPECT_EQ(r.errorNumber(), 62) << c.what;
        EXPECT_EQ(r.errorOffset(), r.marker) << c.what << ": not refused at the length";
        EXPECT_EQ(r.text("A$"), "") << c.what;
    }
    peer.join();
}

TEST(networkChannel, talksToAServerAndBoundsItsReads) {
    loopbackServer server;
    std::thread peer([&] {
        if (server.accept() < 0) return;
        const std::string hello = server.receive(6);
        server.send(hello == "hello\n" ? "0123456789" : "wrong.....");
        server.send("abc");   // the rest arrives once the count-limited read is over
        server.receive(4);    // "more"
        server.send("zz");
        server.closePeer();
    });
    testRun r(connectLine(server.port, ", OK%, 100") +
              "PRINT# 4, \"hello\"\n"
              "INPUT# 4, A$, 10\n"
              "INPUT# 4, B$, 3, 1\n"
              "PRINT# 4, \"more\";\n"
              "INPUT# 4, C$, 50\n"
              "INPUT# 4, D$, 50\n"
              "CLOSE 4\n");
    ASSERT_EQ(r.run(), 1) << r.errorNumber();
    peer.join();
    EXPECT_EQ(r.boolean("OK%"), 1);
    EXPECT_EQ(r.text("A$"), "0123456789");
    EXPECT_LE(r.text("B$").size(), 3u);
    // Count 0 waits for the length or the peer's end, and keeps what came.
    EXPECT_EQ(r.text("B$") + r.text("C$"), "abczz");
    EXPECT_EQ(r.text("D$"), "");
}

// A count of receive attempts ends the read after that many, though fewer bytes than the
// length came and the connection stays open. The peer sends more only once the program
// spoke again, so a read that went on would take that too.
TEST(networkChannel, aReadEndsAfterItsCountOfAttempts) {
    loopbackServer server;
    std::thread peer([&] {
        if (server.accept() < 0) return;
        server.limitReceives(std::chrono::seconds(5));
        server.send("abc");
        server.receive(4);  // "done", after the first read
        server.send("def");
        server.closePeer();
    });
    testRun r(connectLine(server.port, ", OK%, 2000") +
              "INPUT# 4, A$, 10, 1\n"
              "PRINT# 4, \"done\";\n"
              "INPUT# 4, B$, 10\n"
              "CLOSE 4\n");
    ASSERT_EQ(r.run(), 1) << r.errorNumber();
    peer.join();
    EXPECT_EQ(r.text("A$"), "abc");
    EXPECT_EQ(r.text("B$"), "def");
}

TEST(networkChannel, aWaitingReadEndsWhenTheTaskIsStopped) {
    loopbackServer server;
    std::thread peer([&] { server.accept(); });
    // A read that ignored the stop would wait for the line's whole time-out.
    constexpr auto readTimeout = std::chrono::seconds(60);  // the CONNECT's
    testRun r(connectLine(server.port, ", OK%, 60000") + "INPUT# 4, A$, 10\nX = 1\n");
    std::thread stopper([&] {
        peer.join();
        r.task->stopped.store(true);
    });
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(r.run(), 1) << r.errorNumber();
    stopper.join();
    EXPECT_TRUE(platform::endedBeforeFault(began, readTimeout));
    EXPECT_EQ(r.text("A$"), "");
}

TEST(networkChannel, refusesBadAddressesPortsAndFileOperations) {
    loopbackServer server;
    std::thread peer([&] { server.accept(); });
    const std::string open = connectLine(server.port);
    struct {
        std::string program;
        int error;
    } cases[] = {
        {"CONNECT 1, @\"127.0.0.2\", 80", 29},
        {"CONNECT 1, @\"0.1.2.3\", 80", 29},
        {"CONNECT 1, @\"224.0.0.1\", 80", 29},
        {"CONNECT 1, @\"localhost\", 80", 29},
        {"CONNECT 1, \"127.0.0.1\", @0", 29},
        {"CONNECT 1, \"127.0.0.1\", @65536", 29},
        {open + "X = FPOS(@4)", 124},
        {open + "INPUT# 4, A$@", 125},
        // Past the limit of the program's strings, however few bytes would come.
        {open + "INPUT# 4, A$, @16777217, 1", 62},
        {open + "SETFPOS @4, 0", 124},
    };
    for (const auto& c : cases) {
        testRun r(c.program);
        r.run();
        EXPECT_EQ(r.errorNumber(), c.error) << c.program;
        EXPECT_EQ(r.errorOffset(), r.marker) << c.program;
    }
    peer.join();
}

TEST(networkChannel, aRefusedConnectionEndsTheProgramOrSetsItsVariable) {
    uint16_t closedPort;
    {
        loopbackServer gone;
        closedPort = gone.port;
    }
    testRun ends(connectLine(closedPort) + "X = 1");
    EXPECT_EQ(ends.run(), 1);
    EXPECT_EQ(ends.task->findVariable(gstr("X")), nullptr);

    loopbackServer server;
    std::thread peer([&] { server.accept(); });
    testRun goesOn(connectLine(closedPort, ", OK%") + connectLine(server.port, ", AGAIN%"));
    ASSERT_EQ(goesOn.run(), 1) << goesOn.errorNumber();
    peer.join();
    EXPECT_EQ(goesOn.boolean("OK%"), 0);
    EXPECT_EQ(goesOn.boolean("AGAIN%"), 1);
}

}  // namespace
