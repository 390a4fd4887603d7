#include "foundation/plog.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/fsocketerror.h"
#include "foundation/gdatetime.h"
#include "foundation/gfile.h"
#include "foundation/gmemorystream.h"
#include "foundation/gnamedtext.h"
#include "foundation/gregistrykey.h"
#include "foundation/gfoundationservices.h"
#include "foundation/guiservices.h"
#include "foundation/plogprinter.h"
#include "platform/awaycall.h"
#include "platform/testfilesize.h"
#include "platform/testlease.h"
#include "platform/testsyscall.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/serial.h"
#include "platform/systemtext.h"
#include "platform/testzone.h"
#include "platform/testfolders.h"
#include "platform/testwait.h"

namespace {

std::atomic<uint64_t> clockTicks{0};
uint64_t testClock() { return clockTicks.load(); }

uint64_t ticksOf(const gdateTime& utc) { return secondsToFileTime(utc.toSeconds()); }
void setClock(const gdateTime& utc) { clockTicks = ticksOf(utc); }

const gdateTime startTime(3, 5, 2024, 14, 7, 9);

// What a test waits at most for the log's threads to have written what was queued: far
// past what they need, so that only a log that holds its lines fails it.
constexpr std::chrono::milliseconds settleLimit{30000};
void settle() { EXPECT_TRUE(plog::flush(settleLimit)) << "the log did not write its queued lines"; }

// The core's text as a window reads it: UTF-8, each name in the system's spelling.
std::string readAs(const gstr& text) {
    std::string out;
    gnamedText::appendUtf8(text, out);
    return out;
}

// Records what the log shows the user, as the windows read it.
class recordingGui : public gguiServices {
public:
    struct box {
        std::string text;
        uint32_t type;
        bool posted;
    };
    struct logLine {
        std::string text;
        int colour;
    };
    int messageBox(const gstr& text, uint32_t type) override {
        std::lock_guard<std::mutex> lock(mutex);
        boxes.push_back({readAs(text), type, false});
        if (answers.empty()) return gidCancel;
        const int answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    void postMessageBox(const gstr& text, uint32_t type) override {
        std::lock_guard<std::mutex> lock(mutex);
        boxes.push_back({readAs(text), type, true});
    }
    void postLogLine(const gstr& line, int colour) override {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back({readAs(line), colour});
        changed.notify_all();
    }
    void postStatusText(const gstr& text) override {
        std::lock_guard<std::mutex> lock(mutex);
        statusTexts.push_back(readAs(text));
        changed.notify_all();
    }
    // Waits at most the bound until the status bar has shown that many texts: true then.
    bool waitForStatusTexts(size_t count, std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, bound, [&] { return statusTexts.size() >= count; });
    }
    std::vector<std::string> shownStatus() {
        std::lock_guard<std::mutex> lock(mutex);
        return statusTexts;
    }
    size_t linesContaining(const std::string& part) {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const logLine& l) {
            return l.text.find(part) != std::string::npos;
        }));
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> answers;  // the boxes' answers in turn; Cancel after them
    std::vector<box> boxes;
    std::vector<logLine> lines;
    std::vector<std::string> statusTexts;
};

// The process's file size limit lowered while it lives: a write beyond it fails, and one
// that crosses it is cut there, as on a full disk; lift() gives the room back.
class plogTestFileSizeLimit {
public:
    explicit plogTestFileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_saved;
        lowered.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
    }
    ~plogTestFileSizeLimit() {
        lift();
        std::signal(SIGXFSZ, m_handler);
    }
    void lift() { setrlimit(RLIMIT_FSIZE, &m_saved); }

private:
    rlimit m_saved{};
    void (*m_handler)(int) = SIG_DFL;
};

struct sentRecord {
    gdateTime utc;
    std::string text;
    int kind;
    int noWindow;
};

class recordingSink : public plogRecordSink {
public:
    void sendLogRecord(const gdateTime& utc, const gstr& text, int kind, int noWindow) override {
        records.push_back({utc, std::string(text.view()), kind, noWindow});
        if (fail) throw fsocketError(fsocketError::closedOrReset);
    }
    std::vector<sentRecord> records;
    bool fail = false;
};

// Runs a call on a thread of its own; the test decides by whether it returned within a
// bound. One that has not is released (the file or line it waits on is read) until it
// returns, so that a failing test ends.
class plogBoundedCall {
public:
    plogBoundedCall(std::function<void()> call, std::function<void()> release)
        : m_release(std::move(release)), m_done(m_promise.get_future()), m_thread([this, call = std::move(call)] {
              call();
              m_promise.set_value();
          }) {}
    ~plogBoundedCall() {
        while (!returnedWithin(std::chrono::milliseconds(100))) m_release();
        m_thread.join();
    }
    bool returnedWithin(std::chrono::milliseconds bound) { return m_done.wait_for(bound) == std::future_status::ready; }

private:
    std::function<void()> m_release;
    std::promise<void> m_promise;
    std::future<void> m_done;
    std::thread m_thread;
};

// A FIFO as the log's file, its buffer filled: a write into it waits until the test reads
// it, as a write on a mount that stops answering does. The log opens it for reading too,
// so nothing but the test's reads ever frees it.
class plogHeldFifo {
public:
    explicit plogHeldFifo(std::string path) : m_path(std::move(path)) {
        if (mkfifo(m_path.c_str(), 0600) != 0) return;
        m_fd = ::open(m_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0) return;
        fcntl(m_fd, F_SETPIPE_SZ, 4096);
        // NUL bytes, which no line of the log holds.
        const char filling[256] = {};
        while (::write(m_fd, filling, sizeof filling) > 0) {
        }
        while (::write(m_fd, filling, 1) > 0) {
        }
    }
    ~plogHeldFifo() {
        if (m_fd < 0) return;
        release();
        ::close(m_fd);
    }
    bool ready() const { return m_fd >= 0; }
    const std::string& path() const { return m_path; }
    // Reads what the log writes, the filling dropped, until it holds `part` or the bound
    // passes; everything read so far.
    std::string readUntil(const std::string& part, std::chrono::milliseconds bound) {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (m_read.find(part) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) > 0) release();
        }
        return m_read;
    }
    // Reads what is there now.
    void release() {
        char buffer[4096];
        for (ssize_t n; (n = ::read(m_fd, buffer, sizeof buffer)) > 0;)
            for (ssize_t i = 0; i < n; ++i)
                if (buffer[i] != '\0') m_read.push_back(buffer[i]);
    }

private:
    std::string m_path;
    int m_fd = -1;
    std::string m_read;
};

class plogTest : public ::testing::Test {
protected:
    void SetUp() override {
        setClock(startTime);
        platform::setUtcClock(testClock);
        gUseGMT = 1;
        // Names read as a UTF-8 system spells them, whatever locale the tests run in.
        platform::setSystemCharacterSet("UTF-8");
    }
    void TearDown() override {
        plog::close();
        plog::closePort();
        plog::setMaximumSize(plog::defaultMaximumSize);
        plog::setSizeWarning(0);
        for (auto& s : sinks) plog::removeRecordSink(s.get());
        platform::setUtcClock(nullptr);
        platform::setSystemCharacterSet(nullptr);
        gUseGMT = 0;
    }

    std::string at(const std::string& name) const { return home.at(name); }
    // The log opened on a file that holds `before` bytes already.
    std::string openFilled(const char* name, size_t before) {
        const std::string path = at(name);
        prefill(path, before);
        EXPECT_EQ(plog::open(named(path)), 1);
        return path;
    }
    static void event(const std::string& text) {
        plog::write(gstr(text.c_str()), plog::kindPlain, plog::window::shown, plog::reach::local);
    }
    static gfileName named(const std::string& path) {
        gfileName n;
        n.path.assign(path.c_str());
        return n;
    }
    static std::string contents(const std::string& path) {
        settle();
        return readFile(path);
    }
    static std::string readFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static std::vector<std::string> linesOf(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    // A file of whole lines "N x...x\n" of exactly n bytes.
    static void prefill(const std::string& path, size_t n) {
        std::string body;
        body.reserve(n);
        while (body.size() < n) {
            size_t len = std::min<size_t>(100, n - body.size());
            if (len < 3) {
                body.append(len, '\n');
                break;
            }
            body += "N ";
            body.append(len - 3, 'x');
            body += '\n';
        }
        std::ofstream(path, std::ios::binary) << body;
    }
    recordingSink& addSink() {
        sinks.push_back(std::make_shared<recordingSink>());
        plog::addRecordSink(sinks.back());
        return *sinks.back();
    }
    size_t postedWarnings() {
        settle();
        size_t n = 0;
        for (auto& b : gui.boxes)
            if (b.posted && b.text == "The log file is almost full." && (b.type & 0xF0) == gmbIconInformation) ++n;
        return n;
    }

    platform::TestHome home{"plogtest"};
    recordingGui gui;
    gservicesScope<gfoundationServices> services{{.gui = &gui}};
    std::vector<std::shared_ptr<recordingSink>> sinks;
};

const std::string stamp = "2024/03/05 14:07:09";

// Waits until the condition holds, at most settleLimit: whether it held.
template <typename condition>
bool plogWaitUntil(condition holds) {
    return platform::eventually(holds, settleLimit);
}

// The threads of this process of a name, and the processor time they took, in seconds.
struct plogThreadsNamed {
    int count = 0;
    double cpuSeconds = 0;
};
plogThreadsNamed threadsNamedAs(const std::string& name) {
    plogThreadsNamed found;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm != name) continue;
        // After the name in brackets: the state, then fields 4 to 13, then user and system time.
        std::string stat;
        std::getline(std::ifstream(task.path() / "stat"), stat);
        // A thread that ended between the two reads is gone.
        const size_t nameEnd = stat.rfind(')');
        if (nameEnd == std::string::npos || nameEnd + 2 > stat.size()) continue;
        ++found.count;
        std::istringstream fields(stat.substr(nameEnd + 2));
        std::string field;
        for (int i = 3; i <= 13; ++i) fields >> field;
        unsigned long long user = 0, system = 0;
        fields >> user >> system;
        found.cpuSeconds += static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return found;
}

TEST_F(plogTest, LineFormKindLettersAndWhereEachCopyGoes) {
    ASSERT_EQ(plog::open(named(at("a.log"))), 1);
    recordingSink& sink = addSink();
    for (int kind = 0; kind < 14; ++kind)
        plog::write(gstr("event"), kind, plog::window::shown, plog::reach::distributed);
    // Kinds nobody defined are entered as plain events rather than read past the table.
    plog::write(gstr("odd"), 14, plog::window::shown, plog::reach::distributed);
    plog::write(gstr("odd"), -3, plog::window::shown, plog::reach::distributed);
    plog::write(gstr("local only"), 2, plog::window::shown, plog::reach::local);
    plog::write(gstr("no window"), 3, plog::window::hidden, plog::reach::distributed);

    auto lines = linesOf(contents(at("a.log")));
    ASSERT_EQ(lines.size(), 18u);
    for (int kind = 0; kind < 14; ++kind)
        EXPECT_EQ(lines[kind], std::string(1, "NRGYNRGBRGBCMY"[kind]) + " " + stamp + " - event");
    EXPECT_EQ(lines[14], "N " + stamp + " - odd");
    EXPECT_EQ(lines[15], "N " + stamp + " - odd");
    EXPECT_EQ(lines[16], "G " + stamp + " - local only");
    EXPECT_EQ(lines[17], "Y " + stamp + " - no window");

    // The window gets the locale's form and the kind as colour; not the noWindow event.
    ASSERT_EQ(gui.lines.size(), 17u);
    EXPECT_EQ(gui.lines[7].text, startTime.toText(0).c_str() + std::string(" - event"));
    EXPECT_EQ(gui.lines[7].colour, 7);
    EXPECT_EQ(gui.lines[15].colour, 0);
    EXPECT_EQ(gui.lines[16].text.substr(gui.lines[16].text.size() - 10), "local only");

    // Other computers get every distributed event with its UTC time and window flag.
    ASSERT_EQ(sink.records.size(), 17u);
    EXPECT_EQ(sink.records[16].text, "no window");
    EXPECT_EQ(sink.records[16].kind, 3);
    EXPECT_EQ(sink.records[16].noWindow, 1);
    EXPECT_EQ(sink.records[16].utc, startTime);
    EXPECT_EQ(sink.records[15].kind, 0);

    // A removed sink hears nothing more.
    plog::removeRecordSink(&sink);
    plog::write(gstr("later"), 1, plog::window::shown, plog::reach::distributed);
    EXPECT_EQ(sink.records.size(), 17u);
}

TEST_F(plogTest, LocalTimeUnlessUseGmt) {
    gUseGMT = 0;
    std::optional<platform::testTimeZone> zone(std::in_place, "XXX-2");
    ASSERT_EQ(plog::open(named(at("a.log"))), 1);
    recordingSink& sink = addSink();
    plog::write(gstr("local"), 1, plog::window::hidden, plog::reach::distributed);
    gUseGMT = 1;
    plog::write(gstr("utc"), 1, plog::window::hidden, plog::reach::distributed);
    zone.reset();

    auto lines = linesOf(contents(at("a.log")));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "R 2024/03/05 16:07:09 - local");
    EXPECT_EQ(lines[1], "R " + stamp + " - utc");
    // Records always carry UTC.
    ASSERT_EQ(sink.records.size(), 2u);
    EXPECT_EQ(sink.records[0].utc, startTime);
}

TEST_F(plogTest, OpenChangeCloseAndMisuse) {
    gstr name;
    plog::getFileName(name);
    EXPECT_EQ(name, std::string_view(""));
    EXPECT_THROW(
        {
            try {
                plog::change(named(at("b.log")));
            } catch (const std::logic_error& e) {
                EXPECT_STREQ(e.what(), "file NULL in plog::change()");
                throw;
            }
        },
        std::logic_error);
    try {
        plog::adjustSize();
        ADD_FAILURE() << "no throw";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "file NULL in plog::adjustSize()");
    }

    // A file that cannot be opened: the user is asked, cancels, nothing is open.
    EXPECT_EQ(plog::open(named(at("missing/a.log"))), 0);
    EXPECT_EQ(gui.boxes.size(), 1u);

    ASSERT_EQ(plog::open(named(at("a.log"))), 1);
    try {
        plog::open(named(at("c.log")));
        ADD_FAILURE() << "no throw";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "file not NULL in plog::open()");
    }
    plog::write(gstr("one"), plog::kindPlain, plog::window::hidden, plog::reach::local);

    // A failed change keeps logging to the old file.
    EXPECT_EQ(plog::change(named(at("missing/b.log"))), 0);
    plog::write(gstr("two"), plog::kindPlain, plog::window::hidden, plog::reach::local);
    plog::getFileName(name);
    EXPECT_EQ(name, std::string_view(at("a.log")));

    ASSERT_EQ(plog::change(named(at("b.log"))), 1);
    plog::write(gstr("three"), plog::kindPlain, plog::window::hidden, plog::reach::local);
    plog::getFileName(name);
    EXPECT_EQ(name, std::string_view(at("b.log")));
    // Each file says where the log went: the old one's last line names the new file, the new
    // one's first names the old file.
    const auto before = linesOf(contents(at("a.log")));
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(before[2], "N " + stamp + " - The event log goes on in the file " + at("b.log"));
    EXPECT_EQ(contents(at("b.log")), "N " + stamp + " - The event log goes on here from the file " + at("a.log") +
                                         "\nN " + stamp + " - three\n");

    // Opening keeps what the file held and appends.
    plog::close();
    ASSERT_EQ(plog::open(named(at("a.log"))), 1);
    plog::write(gstr("four"), plog::kindPlain, plog::window::hidden, plog::reach::local);
    auto lines = linesOf(contents(at("a.log")));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], "N " + stamp + " - four");
}

TEST_F(plogTest, WriteWithoutFileStillReachesWindowAndPeers) {
    recordingSink& sink = addSink();
    EXPECT_NO_THROW(plog::write(gstr("orphan"), 1, plog::window::shown, plog::reach::distributed));
    ASSERT_EQ(gui.lines.size(), 1u);
    EXPECT_NE(gui.lines[0].text.find("orphan"), std::string::npos);
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0].text, "orphan");
}

TEST_F(plogTest, FailingSinkDoesNotStopOthersOrTheWriter) {
    recordingSink& bad = addSink();
    recordingSink& good = addSink();
    bad.fail = true;
    EXPECT_NO_THROW(plog::write(gstr("x"), 1, plog::window::shown, plog::reach::distributed));
    EXPECT_EQ(bad.records.size(), 1u);
    EXPECT_EQ(good.records.size(), 1u);
}

TEST_F(plogTest, WarningOnceNearTheLimit) {
    plog::setSizeWarning(1);
    const std::string path = at("a.log");
    const size_t line = ("N " + stamp + " - w\n").size();
    // Just at max - 512 = 2096640 bytes: not yet over it.
    prefill(path, 2096640);
    ASSERT_EQ(plog::open(named(path)), 1);
    EXPECT_EQ(postedWarnings(), 0u);
    plog::write(gstr("w"), 0, plog::window::hidden, plog::reach::local);
    EXPECT_EQ(postedWarnings(), 1u);
    plog::write(gstr("w"), 0, plog::window::hidden, plog::reach::local);
    EXPECT_EQ(postedWarnings(), 1u);
    // A new warning setting (or limit) allows it once more.
    plog::setSizeWarning(1);
    plog::write(gstr("w"), 0, plog::window::hidden, plog::reach::local);
    EXPECT_EQ(postedWarnings(), 2u);
    plog::setMaximumSize(plog::defaultMaximumSize);
    EXPECT_EQ(postedWarnings(), 3u);
    EXPECT_EQ((settle(), std::filesystem::file_size(path)), 2096640 + 3 * line);

    // Without the setting, no warning at all.
    plog::setSizeWarning(0);
    plog::write(gstr("w"), 0, plog::window::hidden, plog::reach::local);
    EXPECT_EQ(postedWarnings(), 3u);
}

TEST_F(plogTest, CutKeepsNewestHalfFromALineStart) {
    plog::setSizeWarning(1);
    const std::string path = at("a.log");
    prefill(path, 2097152 - 10);
    ASSERT_EQ(plog::open(named(path)), 1);
    size_t warningsBefore = postedWarnings();
    EXPECT_EQ(warningsBefore, 1u);
    plog::write(gstr("over the top"), 1, plog::window::hidden, plog::reach::local);
    auto size = (settle(), std::filesystem::file_size(path));
    EXPECT_LE(size, 1048576u);
    EXPECT_GT(size, 1048576u - 200);
    std::string text = contents(path);
    EXPECT_EQ(text.substr(0, 2), "N ");
    auto lines = linesOf(text);
    EXPECT_EQ(lines.back(), "R " + stamp + " - over the top");
    // The cut clears the warning; it comes again only near the limit.
    plog::write(gstr("after"), 1, plog::window::hidden, plog::reach::local);
    EXPECT_EQ(postedWarnings(), warningsBefore);

    // A smaller limit applies at once.
    plog::setMaximumSize(65536);
    EXPECT_LE((settle(), std::filesystem::file_size(path)), 32768u);
    EXPECT_EQ(contents(path).substr(0, 2), "N ");
}

TEST_F(plogTest, AFileThatTakesNoMoreIsToldOnceAndGetsItsLinesInOrderWhenItTakesThemAgain) {
    constexpr size_t before = 1000;
    const std::string path = openFilled("full.log", before);
    const auto written = [&] { return contents(path).substr(before); };
    const std::string failureText = "The log file " + path + " cannot be written (";
    const std::string firstLine = "N " + stamp + " - event 1\n";

    // Room for the first line and a part of the second; then none.
    auto limit = std::make_unique<plogTestFileSizeLimit>(before + firstLine.size() + 10);
    for (int i = 1; i <= 20; ++i) event("event " + std::to_string(i));
    settle();
    EXPECT_EQ(written(), firstLine + ("N " + stamp + " - event 2").substr(0, 10));
    EXPECT_EQ(gui.linesContaining(failureText), 1u);
    ASSERT_EQ(gui.statusTexts.size(), 1u);
    EXPECT_EQ(gui.statusTexts[0].find(failureText), 0u);

    // With room again the next event brings the cut line's rest, the kept events and
    // itself, each on a line of its own, and the failure where its time puts it: after
    // the line that failed and the others queued before it was said, before the event
    // queued after it. The status bar is cleared.
    limit->lift();
    event("event 21");
    std::vector<std::string> lines = linesOf(written());
    ASSERT_EQ(lines.size(), 22u);
    const auto told = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find("R " + stamp + " - " + failureText) == 0;
    });
    ASSERT_NE(told, lines.end());
    EXPECT_GE(told - lines.begin(), 2);
    lines.erase(told);
    for (int i = 1; i <= 21; ++i)
        EXPECT_EQ(lines[static_cast<size_t>(i - 1)], "N " + stamp + " - event " + std::to_string(i));
    EXPECT_EQ(gui.statusTexts.back(), "");

    // Beyond what the log keeps, the events are counted and the count is entered after
    // the kept ones; the failure is told again, once.
    const size_t now = contents(path).size();
    limit.reset();
    limit = std::make_unique<plogTestFileSizeLimit>(now);
    const std::string filler(1000, 'y');
    constexpr size_t mebibyte = 1048576;  // what the log keeps of lines its file did not take
    const int events = static_cast<int>(mebibyte / filler.size()) + 50;
    for (int i = 1; i <= events; ++i) event("big " + std::to_string(i) + " " + filler);
    settle();
    EXPECT_EQ(gui.linesContaining(failureText), 2u);
    limit->lift();
    event("after");
    lines = linesOf(contents(path).substr(now));
    // The kept events with the failure among them (after the first, which failed), the
    // count, "after".
    const auto big = [&](int i) { return "N " + stamp + " - big " + std::to_string(i) + " " + filler; };
    const auto failure = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find("R " + stamp + " - " + failureText) == 0;
    });
    ASSERT_NE(failure, lines.end());
    EXPECT_GE(failure - lines.begin(), 1);
    const size_t noticeBytes = failure->size() + 1;
    lines.erase(failure);
    ASSERT_GE(lines.size(), 3u);
    int kept = 0;
    while (kept < static_cast<int>(lines.size()) && lines[static_cast<size_t>(kept)] == big(kept + 1)) ++kept;
    ASSERT_EQ(lines.size(), static_cast<size_t>(kept) + 2);
    const int lost = events - kept;
    EXPECT_GT(lost, 0);
    // What was kept fills the mebibyte as far as whole lines go; the log's notice takes
    // its room as well, or comes on top where it came with the room taken.
    size_t keptBytes = 0;
    for (int i = 1; i <= kept; ++i) keptBytes += big(i).size() + 1;
    EXPECT_LE(keptBytes, mebibyte);
    EXPECT_GT(keptBytes + noticeBytes + big(kept + 1).size() + 1, mebibyte);
    EXPECT_EQ(lines[static_cast<size_t>(kept)], "R " + stamp + " - " + std::to_string(lost) +
                                                    " events were lost while the log file could not be written, 0 of them alarms");
    EXPECT_EQ(lines[static_cast<size_t>(kept) + 1], "N " + stamp + " - after");
    EXPECT_EQ(gui.linesContaining("events were lost"), 1u);
}

// A change of file while lines are held gives them to the new file, and a line cut in the
// old one is written whole there (the new file holds none of its start).
TEST_F(plogTest, AFileChangedWhileLinesAreHeldGetsTheCutLineWhole) {
    constexpr size_t before = 1000;
    const std::string path = openFilled("full.log", before);
    const std::string firstLine = "N " + stamp + " - event 1\n";
    auto limit = std::make_unique<plogTestFileSizeLimit>(before + firstLine.size() + 10);
    for (int i = 1; i <= 3; ++i) event("event " + std::to_string(i));
    ASSERT_EQ(contents(path).substr(before), firstLine + ("N " + stamp + " - event 2").substr(0, 10));
    limit->lift();

    ASSERT_EQ(plog::change(named(at("next.log"))), 1);
    event("event 4");
    std::vector<std::string> lines = linesOf(contents(at("next.log")));
    // The new file names the old one first; the old one, which held lines, names nothing.
    ASSERT_EQ(lines.size(), 5u);
    const std::string cameFrom = "N " + stamp + " - The event log goes on here from the file " + path;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), cameFrom), 1);
    lines.erase(std::remove(lines.begin(), lines.end(), cameFrom), lines.end());
    EXPECT_EQ(contents(path).find("goes on in"), std::string::npos);
    // The failure stands after the line that failed, among the lines queued before it.
    const auto failure = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find("R " + stamp + " - The log file " + path + " cannot be written (") == 0;
    });
    ASSERT_NE(failure, lines.end());
    EXPECT_GE(failure - lines.begin(), 1);
    lines.erase(failure);
    EXPECT_EQ(lines, (std::vector<std::string>{"N " + stamp + " - event 2", "N " + stamp + " - event 3",
                                               "N " + stamp + " - event 4"}));
}

// A file whose write does not return holds the writer only: every other write returns,
// the user is told once, and the lines follow in order when the file answers again, past
// the bound counted as lost.
TEST_F(plogTest, AFileThatDoesNotAnswerHoldsNoWriterIsToldOnceAndGetsItsLinesInOrder) {
    plogHeldFifo fifo(at("held.log"));
    ASSERT_TRUE(fifo.ready());
    ASSERT_EQ(plog::open(named(fifo.path())), 1);
    const auto release = [&fifo] { fifo.release(); };
    const std::string notAnswering = "The log file " + fifo.path() + " does not answer";
    {
        plogBoundedCall first([] { event("held 1"); }, release);
        EXPECT_TRUE(first.returnedWithin(settleLimit)) << "a write waited for the file";
    }
    ASSERT_TRUE(gui.waitForStatusTexts(1, settleLimit)) << "a file that does not answer is not told";
    EXPECT_EQ(gui.shownStatus()[0].find(notAnswering), 0u);

    const std::string filler(1000, 'y');
    const int bigEvents = static_cast<int>(plog::heldBytesLimit / filler.size()) + 50;
    // Every third of them an alarm: the count of the lost ones says how many were.
    const auto isAlarm = [](int i) { return i % 3 == 0; };
    const auto big = [&](int i) { return "big " + std::to_string(i) + " " + filler; };
    const auto bigLine = [&](int i) { return std::string(isAlarm(i) ? "R " : "N ") + stamp + " - " + big(i); };
    {
        plogBoundedCall more(
            [&] {
                for (int i = 2; i <= 5; ++i) event("held " + std::to_string(i));
                for (int i = 1; i <= bigEvents; ++i)
                    plog::write(gstr(big(i).c_str()), isAlarm(i) ? plog::kindAlarm : plog::kindPlain,
                                plog::window::shown, plog::reach::local);
            },
            release);
        EXPECT_TRUE(more.returnedWithin(settleLimit)) << "writes waited for the file";
    }
    EXPECT_EQ(gui.linesContaining(notAnswering), 1u);
    EXPECT_EQ(gui.shownStatus().size(), 1u);

    // It answers again: the held lines, the notice after the line it held, the count of
    // the lost lines and the newest line, in that order; the status bar is cleared.
    const std::vector<std::string> lines = linesOf(fifo.readUntil(big(bigEvents) + "\n", settleLimit));
    ASSERT_TRUE(gui.waitForStatusTexts(2, settleLimit));
    EXPECT_EQ(gui.shownStatus().back(), "");
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], "N " + stamp + " - held 1");
    EXPECT_EQ(lines[1].find("R " + stamp + " - " + notAnswering), 0u) << lines[1];
    for (int i = 2; i <= 5; ++i) EXPECT_EQ(lines[static_cast<size_t>(i)], "N " + stamp + " - held " + std::to_string(i));
    int kept = 0;
    while (6 + static_cast<size_t>(kept) < lines.size() && lines[6 + static_cast<size_t>(kept)] == bigLine(kept + 1))
        ++kept;
    EXPECT_GT(kept, 0);
    ASSERT_EQ(lines.size(), 6u + static_cast<size_t>(kept) + 2);
    const int lost = bigEvents - kept - 1;
    EXPECT_GT(lost, 0);
    int lostAlarms = 0;
    for (int i = kept + 1; i < bigEvents; ++i) lostAlarms += isAlarm(i) ? 1 : 0;
    EXPECT_EQ(lines[6 + static_cast<size_t>(kept)], "R " + stamp + " - " + std::to_string(lost) +
                                                        " events were lost while the log file could not be written, " +
                                                        std::to_string(lostAlarms) + " of them alarms");
    EXPECT_EQ(lines.back(), bigLine(bigEvents));
    EXPECT_EQ(gui.linesContaining("events were lost"), 1u);
}

// The close gives a writer that does not return up after its bound, says what the file
// did not take, and a later open gets a writer of its own.
TEST_F(plogTest, AFileThatDoesNotAnswerHoldsNeitherTheCloseNorALaterOpen) {
    plogHeldFifo fifo(at("held.log"));
    ASSERT_TRUE(fifo.ready());
    ASSERT_EQ(plog::open(named(fifo.path())), 1);
    const auto release = [&fifo] { fifo.release(); };
    {
        plogBoundedCall first([] { event("held"); }, release);
        EXPECT_TRUE(first.returnedWithin(settleLimit)) << "a write waited for the file";
    }
    ASSERT_TRUE(gui.waitForStatusTexts(1, settleLimit));
    testing::internal::CaptureStderr();
    {
        plogBoundedCall closing([] { plog::close(); }, release);
        EXPECT_TRUE(closing.returnedWithin(settleLimit)) << "the close waited for the file";
    }
    // The held line and the notice that the file does not answer.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "2 lines could not be written to the log file " + fifo.path() + " before the end\n");
    EXPECT_EQ(gui.shownStatus().back(), "");

    ASSERT_EQ(plog::open(named(at("next.log"))), 1);
    event("after");
    EXPECT_EQ(contents(at("next.log")), "N " + stamp + " - after\n");
    // The writer given up ends once its write returns; the FIFO is read as it goes.
}

// The program's end asks which away calls still run, and ends without waiting for them
// (or letting anything stop them) when one does: a writer the close gave up in a call on its
// file is one of them until that call returns; a writer that closed its file is none.
TEST_F(plogTest, AWriterLeftInItsFileIsCountedAsLeftUntilItsCallReturns) {
    const auto writersRunning = [] {
        const std::vector<std::string> running = platform::awayCallsRunningNames();
        return std::count(running.begin(), running.end(), "log writer");
    };
    ASSERT_EQ(plog::open(named(at("plain.log"))), 1);
    event("plain");
    plog::close();
    EXPECT_TRUE(plogWaitUntil([&] { return writersRunning() == 0; })) << "a writer that closed its file still counts";

    plogHeldFifo fifo(at("held.log"));
    ASSERT_TRUE(fifo.ready());
    ASSERT_EQ(plog::open(named(fifo.path())), 1);
    event("held");
    ASSERT_TRUE(gui.waitForStatusTexts(1, settleLimit)) << "the file was not held";
    testing::internal::CaptureStderr();
    plog::close();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(writersRunning(), 1) << "a writer left in its file is not counted";

    fifo.release();
    EXPECT_TRUE(plogWaitUntil([&] {
        fifo.release();
        return writersRunning() == 0;
    })) << "a writer whose call returned still counts";
}

// An open that does not answer within the log's bound is said, with Retry; the log stays
// with its old file, and the open left behind ends on its own.
TEST_F(plogTest, AnOpenThatDoesNotAnswerIsSaidAndKeepsTheOldFile) {
    ASSERT_EQ(plog::open(named(at("a.log"))), 1);
    const std::string held = at("held.log");
    platform::ScopedReadLease lease(held);
    if (!lease.ready()) GTEST_SKIP() << "this file system gives no leases";
    const auto release = [&lease] { lease.release(); };
    int changed = -1;
    {
        plogBoundedCall changing([&] { changed = plog::change(named(held)); }, release);
        ASSERT_TRUE(changing.returnedWithin(settleLimit)) << "the change waited for the open";
    }
    EXPECT_EQ(changed, 0);
    ASSERT_EQ(gui.boxes.size(), 1u);
    EXPECT_EQ(gui.boxes[0].text, "The log file " + held + " did not answer within 3 s.");
    EXPECT_EQ(gui.boxes[0].type & 0x0F, gmbRetryCancel);
    gstr name;
    plog::getFileName(name);
    EXPECT_EQ(name, std::string_view(at("a.log")));
    event("still here");
    EXPECT_EQ(contents(at("a.log")), "N " + stamp + " - still here\n");

    // Where nobody is asked, the open gives up alone.
    plog::close();
    int opened = -1;
    {
        plogBoundedCall opening([&] { opened = plog::open(named(held), plog::question::none); }, release);
        ASSERT_TRUE(opening.returnedWithin(settleLimit)) << "the open waited for the file";
    }
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(gui.boxes.size(), 1u);
}

// A Retry of an open that has not answered waits for that open again: the file gets one
// thread at a time, however often the user retries.
TEST_F(plogTest, RetriesOfAnOpenThatDoesNotAnswerShareOneThread) {
    const std::string held = at("held.log");
    platform::ScopedReadLease lease(held);
    if (!lease.ready()) GTEST_SKIP() << "this file system gives no leases";
    ASSERT_TRUE(plogWaitUntil([] { return threadsNamedAs("log open").count == 0; }));
    gui.answers = {gidRetry};
    int opened = -1;
    {
        plogBoundedCall opening([&] { opened = plog::open(named(held)); }, [&lease] { lease.release(); });
        ASSERT_TRUE(opening.returnedWithin(settleLimit)) << "the open waited for the file";
    }
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(gui.boxes.size(), 2u);
    EXPECT_EQ(threadsNamedAs("log open").count, 1);
    // Once it answers, the open left behind closes what it opened, and a later open works.
    lease.release();
    EXPECT_TRUE(plogWaitUntil([] { return threadsNamedAs("log open").count == 0; }));
    ASSERT_EQ(plog::open(named(held)), 1);
    event("opened");
    EXPECT_EQ(contents(held), "N " + stamp + " - opened\n");
}

// The close makes a last try for the lines the file refused (a full disk), though no line
// came after the disk had room again.
TEST_F(plogTest, TheCloseTriesOnceMoreTheLinesTheFileRefused) {
    constexpr size_t before = 1000;
    const std::string path = openFilled("full.log", before);
    {
        platform::ScopedFileSizeLimit full(before);
        event("refused 1");
        event("refused 2");
        ASSERT_TRUE(gui.waitForStatusTexts(1, settleLimit)) << "the refusal is not told";
    }
    testing::internal::CaptureStderr();
    plog::close();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    std::vector<std::string> lines = linesOf(readFile(path).substr(before));
    const auto failure = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find("R " + stamp + " - The log file " + path + " cannot be written (") == 0;
    });
    ASSERT_NE(failure, lines.end());
    lines.erase(failure);
    EXPECT_EQ(lines, (std::vector<std::string>{"N " + stamp + " - refused 1", "N " + stamp + " - refused 2"}));
}

// The notice that the file does not answer is stamped when it is said, and stands where
// its time puts it: after the lines kept before it, so that the file stays in time order.
TEST_F(plogTest, TheNoticeOfAFileThatDoesNotAnswerStandsWhereItsTimePutsIt) {
    plogHeldFifo fifo(at("held.log"));
    ASSERT_TRUE(fifo.ready());
    ASSERT_EQ(plog::open(named(fifo.path())), 1);
    event("held");
    // The lines after it come while the file's write does not return.
    ASSERT_TRUE(plogWaitUntil([] { return platform::threadWaitsInCall("log writer", SYS_write); }));
    setClock(startTime.plusMilliseconds(1000));
    event("kept 1");
    event("kept 2");
    setClock(startTime.plusMilliseconds(2000));
    ASSERT_TRUE(gui.waitForStatusTexts(1, settleLimit)) << "a file that does not answer is not told";
    setClock(startTime.plusMilliseconds(3000));
    event("after");
    const std::vector<std::string> lines = linesOf(fifo.readUntil(" - after\n", settleLimit));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("does not answer") != std::string::npos; }),
              1);
    // Each line's time, as the file has it after the kind letter.
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_LE(lines[i - 1].substr(2, stamp.size()), lines[i].substr(2, stamp.size())) << lines[i - 1] << "\n" << lines[i];
}

TEST_F(plogTest, NoLimitNeverCutsOrWarns) {
    plog::setSizeWarning(1);
    plog::setMaximumSize(0);
    const std::string path = at("a.log");
    prefill(path, 3000000);
    ASSERT_EQ(plog::open(named(path)), 1);
    plog::write(gstr("big"), 0, plog::window::hidden, plog::reach::local);
    EXPECT_GT((settle(), std::filesystem::file_size(path)), 3000000u);
    EXPECT_EQ(postedWarnings(), 0u);
}

TEST_F(plogTest, ConcurrentWritersNeverInterleave) {
    ASSERT_EQ(plog::open(named(at("a.log"))), 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            std::string text(40, static_cast<char>('a' + t));
            for (int i = 0; i < 200; ++i) plog::write(gstr(text.c_str()), t, plog::window::hidden, plog::reach::local);
        });
    for (auto& th : threads) th.join();
    auto lines = linesOf(contents(at("a.log")));
    ASSERT_EQ(lines.size(), 800u);
    for (auto& l : lines) {
        char c = l.back();
        ASSERT_GE(c, 'a');
        ASSERT_LE(c, 'd');
        EXPECT_EQ(l, std::string(1, "NRGY"[c - 'a']) + " " + stamp + " - " + std::string(40, c));
    }
}

// ---- the printer

// The printer's line on the slave side of a pseudo-terminal; the test reads the master.
struct ptyPair {
    ptyPair() {
        char name[128] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
        termios tio{};
        tcgetattr(master, &tio);
        cfmakeraw(&tio);
        tcsetattr(master, TCSANOW, &tio);
        path = name;
    }
    ~ptyPair() {
        closeMaster();
        if (slave >= 0) ::close(slave);
    }
    void closeMaster() {
        if (master >= 0) ::close(master);
        master = -1;
    }
    // What has arrived, without waiting.
    std::string readNow() {
        std::string out;
        char buf[512];
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) return out;
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) return out;
            out.append(buf, static_cast<size_t>(n));
        }
    }
    // Everything that arrives until the line stays quiet for a while.
    std::string drain(int quietMs = 60) {
        settle();
        std::string out;
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, quietMs) <= 0) return out;
            char buf[512];
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) return out;
            out.append(buf, static_cast<size_t>(n));
        }
    }
    // The printer's flow control stops the line (XOFF, the line opened with XON/XOFF) and
    // the line's buffer is filled with NUL bytes: a write takes nothing more until release.
    bool hold() {
        // The printer's line is opened on a thread of its own: XOFF stops it only once its
        // settings (XON/XOFF) are on the line.
        const bool flowOn = plogWaitUntil([this] {
            termios settings{};
            return ::tcgetattr(slave, &settings) == 0 && (settings.c_iflag & IXON) != 0;
        });
        if (!flowOn) return false;
        constexpr char xoff = 0x13;
        if (::write(master, &xoff, 1) != 1) return false;
        fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK);
        const auto until = std::chrono::steady_clock::now() + settleLimit;
        while (::write(slave, "", 1) >= 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return errno == EAGAIN;
    }
    void release() {
        constexpr char xon = 0x11;
        EXPECT_EQ(::write(master, &xon, 1), 1);
    }
    // Reads what arrives, the filling dropped, until it holds `part` or the bound passes;
    // everything read so far.
    std::string readUntil(const std::string& part, std::chrono::milliseconds bound = settleLimit) {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (received.find(part) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[512];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i)
                if (buf[i] != '\0') received.push_back(buf[i]);
        }
        return received;
    }
    int master = -1, slave = -1;
    std::string path;
    std::string received;
};

void alarmEvent(const std::string& text) {
    plog::write(gstr(text.c_str()), plog::kindAlarm, plog::window::shown, plog::reach::distributed);
}

TEST_F(plogTest, PrinterPrintsDistributedKindsOneToFour) {
    ptyPair pty;
    ASSERT_FALSE(pty.path.empty());
    ASSERT_EQ(plog::open(named(at("a.log"))), 1);
    plog::openPort(gstr(pty.path.c_str()), 9600, 8, 0, 1, 0, 3, 60000);
    ASSERT_EQ(plog::isPortEnabled(), 1);

    for (int kind = 0; kind < 14; ++kind) plog::write(gstr("k"), kind, plog::window::shown, plog::reach::distributed);
    plog::write(gstr("kept local"), 1, plog::window::shown, plog::reach::local);
    plog::write(gstr("quiet window"), 4, plog::window::hidden, plog::reach::distributed);
    const std::string line = stamp + " - k\r\n";
    EXPECT_EQ(pty.drain(), line + line + line + line + stamp + " - quiet window\r\n");

    plog::sendPortKeepAlive();
    EXPECT_EQ(pty.drain(), stamp + "\r\n");
    EXPECT_EQ(plog::portFailedWrites(), 0u);
    EXPECT_TRUE(gui.boxes.empty());
}

TEST_F(plogTest, PrinterWaitsForTheLoadDelay) {
    ptyPair pty;
    ASSERT_EQ(plog::open(named(at("a.log"))), 1);
    plog::openPort(gstr(pty.path.c_str()), 9600, 8, 0, 1, 0, 1, 60000);
    plog::startPortDelay();
    setClock(startTime.plusMilliseconds(30000));
    plog::write(gstr("early"), 1, plog::window::shown, plog::reach::distributed);
    EXPECT_EQ(pty.drain(), "");
    setClock(startTime.plusMilliseconds(60000));
    plog::write(gstr("on time"), 1, plog::window::shown, plog::reach::distributed);
    EXPECT_EQ(pty.drain(), "2024/03/05 14:08:09 - on time\r");
    // Held-back lines still reach the file.
    EXPECT_EQ(linesOf(contents(at("a.log"))).size(), 2u);
}

TEST_F(plogTest, PrinterThatCannotOpenIsReportedAndStaysQuiet) {
    ASSERT_EQ(plog::open(named(at("a.log"))), 1);
    plog::openPort(gstr(at("no-such-tty").c_str()), 9600, 8, 0, 1, 0, 1, 60000);
    // The line opens on the printer's thread, which says its failure in a posted box.
    ASSERT_TRUE(plogWaitUntil([this] {
        std::lock_guard<std::mutex> lock(gui.mutex);
        return !gui.boxes.empty();
    }));
    EXPECT_EQ(plog::isPortEnabled(), 0);
    ASSERT_EQ(gui.boxes.size(), 1u);
    EXPECT_EQ(gui.boxes[0].text, "The serial port for the log could not be opened on " + at("no-such-tty") + ".");
    EXPECT_TRUE(gui.boxes[0].posted);
    EXPECT_EQ(gui.boxes[0].type & 0xF0, gmbIconError);
    plog::write(gstr("x"), 1, plog::window::shown, plog::reach::distributed);
    plog::sendPortKeepAlive();
    plog::startPortDelay();
    EXPECT_EQ(linesOf(contents(at("a.log"))).size(), 1u);
}

// A printer's line whose open does not return until released, as a device on a driver or a
// mount that stopped answering; then the line is opened as the printer opens it.
class plogHeldOpen {
public:
    plogLineOpener opener() {
        return [state = m_state](std::string_view name, int baud, int dataBits, int parity, int stopBits,
                                 int flowControl) {
            {
                std::unique_lock<std::mutex> lock(state->mutex);
                ++state->calls;
                state->changed.wait(lock, [&state] { return state->released; });
            }
            return platform::SerialLine::openDescriptors(name, baud, dataBits, parity, stopBits, flowControl);
        };
    }
    void release() {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->released = true;
        m_state->changed.notify_all();
    }
    int calls() {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->calls;
    }
    ~plogHeldOpen() { release(); }

private:
    struct state {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        int calls = 0;
    };
    std::shared_ptr<state> m_state = std::make_shared<state>();
};

// A printer whose line does not open holds neither the caller of its open nor its close: the
// open returns at once; past the bound the printer is said not to answer, once, its lines
// kept and printed once the line opens; a close while the open is out keeps to its bound,
// counts the lines it leaves, and the open left behind ends on its own.
TEST_F(plogTest, APrinterWhoseOpenDoesNotReturnHoldsNeitherTheCallerNorTheClose) {
    ptyPair pty;
    ASSERT_FALSE(pty.path.empty());
    std::atomic<int> notAnswering{0};
    std::atomic<int> answersAgain{0};
    const plogPrinterEvents events{[&](const gstr&) { ++notAnswering; }, [&](const gstr&) { ++answersAgain; }, {}, {}};
    {
        plogHeldOpen held;
        plogPrinter printer(events, held.opener());
        {
            plogBoundedCall opening([&] { EXPECT_EQ(printer.open(gstr(pty.path.c_str()), 9600, 8, 0, 1, 0, 2, 0), 1); },
                                    [&held] { held.release(); });
            ASSERT_TRUE(opening.returnedWithin(settleLimit)) << "the open waited for the line";
        }
        EXPECT_EQ(printer.isEnabled(), 1);
        printer.printLine("kept", 4);
        ASSERT_TRUE(plogWaitUntil([&] { return notAnswering.load() == 1; })) << "a line that does not open is not told";
        EXPECT_EQ(held.calls(), 1);
        held.release();
        EXPECT_EQ(pty.readUntil("kept\n"), "kept\n");
        EXPECT_TRUE(plogWaitUntil([&] { return answersAgain.load() == 1; }));
        EXPECT_EQ(notAnswering.load(), 1);
        EXPECT_EQ(printer.failedWrites(), 0u);
    }

    plogHeldOpen held;
    plogPrinter printer(events, held.opener());
    ASSERT_EQ(printer.open(gstr(pty.path.c_str()), 9600, 8, 0, 1, 0, 2, 0), 1);
    printer.printLine("left", 4);
    ASSERT_TRUE(plogWaitUntil([&] { return held.calls() == 1; }));
    uint64_t notPrinted = 0;
    {
        plogBoundedCall closing([&] { notPrinted = printer.close(plog::answerLimit); }, [&held] { held.release(); });
        ASSERT_TRUE(closing.returnedWithin(settleLimit)) << "the close waited for the line's open";
    }
    EXPECT_EQ(notPrinted, 1u);
    EXPECT_EQ(printer.isEnabled(), 0);
    held.release();
    EXPECT_TRUE(plogWaitUntil([] { return !platform::threadNamed("printer open"); }))
        << "the open left behind did not end";
}

// The printer's line hangs up (an adapter pulled out) and its device returns at the same
// path: the printer is said not to answer once, in the status bar, the log window and the
// file; its thread tries the line now and then without spinning; and the lines it kept,
// the one under way first, are printed once the line is back.
TEST_F(plogTest, APrinterWhoseLineHangsUpIsToldOnceAndPrintsItsLinesWhenItReturns) {
    ASSERT_EQ(plog::open(named(at("a.log"))), 1);
    const std::string link = at("printer");
    auto first = std::make_unique<ptyPair>();
    ASSERT_FALSE(first->path.empty());
    std::filesystem::create_symlink(first->path, link);
    plog::openPort(gstr(link.c_str()), 9600, 8, 0, 1, 0, 2, 0);
    ASSERT_EQ(plog::isPortEnabled(), 1);
    alarmEvent("fine");
    EXPECT_EQ(first->readUntil(stamp + " - fine\n"), stamp + " - fine\n");

    std::filesystem::remove(link);
    first.reset();
    const auto heldSince = std::chrono::steady_clock::now();
    const double cpuBefore = threadsNamedAs("log printer").cpuSeconds;
    alarmEvent("kept 1");
    alarmEvent("kept 2");
    const std::string notAnswering = "The log printer on " + link + " does not answer";
    ASSERT_TRUE(gui.waitForStatusTexts(1, settleLimit)) << "a printer whose line went is not told";
    EXPECT_EQ(gui.shownStatus()[0].find(notAnswering), 0u) << gui.shownStatus()[0];
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - heldSince).count();
    EXPECT_LT(threadsNamedAs("log printer").cpuSeconds - cpuBefore, wall / 4) << "the printer's thread spins";

    ptyPair second;
    ASSERT_FALSE(second.path.empty());
    std::filesystem::create_symlink(second.path, link);
    EXPECT_EQ(second.readUntil(stamp + " - kept 2\n"), stamp + " - kept 1\n" + stamp + " - kept 2\n");
    ASSERT_TRUE(gui.waitForStatusTexts(2, settleLimit));
    EXPECT_EQ(gui.shownStatus().back(), "");
    alarmEvent("after");
    EXPECT_EQ(second.readUntil(stamp + " - after\n"), stamp + " - kept 1\n" + stamp + " - kept 2\n" + stamp + " - after\n");
    EXPECT_EQ(gui.linesContaining(notAnswering), 1u);
    EXPECT_EQ(gui.shownStatus().size(), 2u);
    EXPECT_EQ(plog::portFailedWrites(), 0u);
    const std::vector<std::string> lines = linesOf(contents(at("a.log")));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.find("R " + stamp + " - " + notAnswering) == 0; }),
              1);
}

// A printer held by its flow control past the log's bound is told once and loses nothing:
// the line under way and those after it are printed when it takes lines again.
TEST_F(plogTest, APrinterHeldByItsFlowControlIsToldOnceAndKeepsTheLineUnderWay) {
    ptyPair pty;
    ASSERT_FALSE(pty.path.empty());
    ASSERT_EQ(plog::open(named(at("a.log"))), 1);
    plog::openPort(gstr(pty.path.c_str()), 9600, 8, 0, 1, platform::SerialLine::flowXonXoff, 2, 0);
    ASSERT_TRUE(pty.hold()) << "the line did not stop";
    alarmEvent("held 1");
    alarmEvent("held 2");
    const std::string notAnswering = "The log printer on " + pty.path + " does not answer";
    ASSERT_TRUE(gui.waitForStatusTexts(1, settleLimit)) << "a held printer is not told";
    EXPECT_EQ(gui.shownStatus()[0].find(notAnswering), 0u) << gui.shownStatus()[0];

    pty.release();
    EXPECT_EQ(pty.readUntil(stamp + " - held 2\n"), stamp + " - held 1\n" + stamp + " - held 2\n");
    ASSERT_TRUE(gui.waitForStatusTexts(2, settleLimit));
    EXPECT_EQ(gui.shownStatus().back(), "");
    EXPECT_EQ(gui.linesContaining(notAnswering), 1u);
    EXPECT_EQ(plog::portFailedWrites(), 0u);
}

// The close of a held printer keeps to its bound, says what was not printed, and cuts the
// write off: the printer's thread ends with it, not when its line's time-out for a long
// line would have passed.
TEST_F(plogTest, AHeldPrinterHoldsNeitherTheCloseNorItsThread) {
    ptyPair pty;
    ASSERT_FALSE(pty.path.empty());
    ASSERT_TRUE(plogWaitUntil([] { return !platform::threadNamed("log printer"); }));
    plog::openPort(gstr(pty.path.c_str()), 9600, 8, 0, 1, platform::SerialLine::flowXonXoff, 2, 0);
    ASSERT_TRUE(pty.hold()) << "the line did not stop";
    alarmEvent(std::string(400, 'p'));
    alarmEvent("two");
    alarmEvent("three");
    testing::internal::CaptureStderr();
    {
        plogBoundedCall closing([] { plog::closePort(); }, [&pty] {
            pty.release();
            pty.readUntil("three", std::chrono::milliseconds(100));
        });
        EXPECT_TRUE(closing.returnedWithin(settleLimit)) << "the close waited for the printer";
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "3 lines could not be printed on " + pty.path + " before the end\n");
    EXPECT_EQ(plog::isPortEnabled(), 0);
    EXPECT_EQ(plog::portFailedWrites(), 3u);
    EXPECT_TRUE(plogWaitUntil([] { return !platform::threadNamed("log printer"); }))
        << "the printer's thread still writes";
}

// A printer that takes nothing keeps what its queue holds and no more: the lines past it
// are counted as failed, and so is every line after them until the kept ones are out;
// then the count is printed in their place, and the log says it too.
TEST_F(plogTest, APrinterKeepsAQueueOfItsBoundAndCountsTheLinesPastIt) {
    ptyPair pty;
    ASSERT_FALSE(pty.path.empty());
    ASSERT_EQ(plog::open(named(at("a.log"))), 1);
    plog::openPort(gstr(pty.path.c_str()), 9600, 8, 0, 1, platform::SerialLine::flowXonXoff, 2, 0);
    ASSERT_TRUE(pty.hold()) << "the line did not stop";
    const std::string filler(1000, 'p');
    const auto text = [&](int i) { return "line " + std::to_string(i) + " " + filler; };
    const auto printed = [&](int i) { return stamp + " - " + text(i) + "\n"; };
    const int burst = static_cast<int>(plogPrinter::queuedBytesLimit / filler.size()) + 30;
    for (int i = 1; i <= burst; ++i) alarmEvent(text(i));
    const int refused = static_cast<int>(plog::portFailedWrites());
    const int kept = burst - refused;
    EXPECT_GT(refused, 0);
    size_t keptBytes = 0;
    for (int i = 1; i <= kept; ++i) keptBytes += printed(i).size();
    EXPECT_LE(keptBytes, plogPrinter::queuedBytesLimit);
    EXPECT_GT(keptBytes + printed(kept + 1).size(), plogPrinter::queuedBytesLimit);
    // Four times as many lines more take no more room: each of them is refused.
    for (int i = burst + 1; i <= 5 * burst; ++i) alarmEvent(text(i));
    EXPECT_EQ(static_cast<int>(plog::portFailedWrites()), refused + 4 * burst);

    pty.release();
    const std::string count = std::to_string(refused + 4 * burst) + " lines were not printed on " + pty.path +
                              ": the log printer did not take them in time";
    std::string expected;
    for (int i = 1; i <= kept; ++i) expected += printed(i);
    expected += stamp + " - " + count + "\n";
    EXPECT_EQ(pty.readUntil(count + "\n"), expected);
    alarmEvent("after");
    EXPECT_EQ(pty.readUntil(stamp + " - after\n"), expected + stamp + " - after\n");
    EXPECT_EQ(gui.linesContaining(count), 1u);
    EXPECT_NE(contents(at("a.log")).find("R " + stamp + " - " + count + "\n"), std::string::npos);
}

// A line the printer had begun when its line hung up (an adapter pulled out) is printed
// whole once the device returns: what it had printed of it went with the paper's line.
TEST_F(plogTest, ALineUnderWayWhenThePrintersLineHungUpIsPrintedWholeWhenItReturns) {
    const std::string link = at("printer");
    auto first = std::make_unique<ptyPair>();
    ASSERT_FALSE(first->path.empty());
    std::filesystem::create_symlink(first->path, link);
    plogPrinter printer;
    ASSERT_EQ(printer.open(gstr(link.c_str()), 9600, 8, 0, 1, 0, 2, 0), 1);
    // Far longer than a pseudo-terminal takes while nobody reads it: the printer stops within
    // it until the test reads.
    const std::string longLine(plogPrinter::queuedBytesLimit - 100, 'h');
    printer.printLine(longLine.data(), static_cast<int32_t>(longLine.size()));
    ASSERT_NE(first->readUntil("h").find('h'), std::string::npos) << "the printer did not begin the line";
    ASSERT_FALSE(printer.flush(std::chrono::milliseconds(0))) << "the line went whole before the hang-up";

    std::filesystem::remove(link);
    first.reset();
    ptyPair second;
    ASSERT_FALSE(second.path.empty());
    std::filesystem::create_symlink(second.path, link);
    const std::string printed = second.readUntil(longLine + "\n");
    EXPECT_EQ(printed.size(), longLine.size() + 1) << "the line was printed from where it stopped";
    EXPECT_TRUE(printed == longLine + "\n");
}

// Once lines were refused past the queue's bound, every later line is counted with them until
// their count is printed, though the printer has taken kept lines meanwhile and the queue has
// room again: on paper the count comes before any later line.
TEST_F(plogTest, ALineAfterRefusedOnesIsCountedWithThemThoughTheQueueHasRoomAgain) {
    ptyPair pty;
    ASSERT_FALSE(pty.path.empty());
    const plogPrinterEvents events{{}, {}, [](const gstr&, uint64_t lost) { return std::to_string(lost) + " lost"; }, {}};
    plogPrinter printer(events);
    ASSERT_EQ(printer.open(gstr(pty.path.c_str()), 9600, 8, 0, 1, platform::SerialLine::flowXonXoff, 2, 0), 1);
    ASSERT_TRUE(pty.hold()) << "the line did not stop";
    // The first two fill the queue but for less than the third: it is refused. Once the first
    // is out, a short line would fit. The second is far longer than a pseudo-terminal takes
    // while nobody reads it, so that it stays under way until the test reads.
    const std::string first = "first";
    const std::string big(plogPrinter::queuedBytesLimit - 100, 'q');
    const std::string refused(200, 'r');
    for (const std::string* line : {&first, &big, &refused})
        printer.printLine(line->data(), static_cast<int32_t>(line->size()));
    ASSERT_EQ(printer.failedWrites(), 1u);

    pty.release();
    ASSERT_NE(pty.readUntil("first\nq").find("first\nq"), std::string::npos) << "the second line was not begun";
    printer.printLine("after", 5);
    EXPECT_EQ(printer.failedWrites(), 2u) << "a line went into the queue ahead of the count";
    const std::string paper = pty.readUntil(" lost\n");
    const size_t longOnesEnd = first.size() + 1 + big.size();
    EXPECT_TRUE(paper.compare(0, longOnesEnd, first + "\n" + big) == 0) << "the kept lines were not printed whole";
    EXPECT_EQ(paper.substr(std::min(paper.size(), longOnesEnd)), "\n2 lost\n");
}

// The printer's return ends its own trouble only: the status bar shows the log file's again,
// as that file still does not answer.
TEST_F(plogTest, ThePrintersReturnLeavesTheFilesTroubleInTheStatusBar) {
    plogHeldFifo fifo(at("held.log"));
    ASSERT_TRUE(fifo.ready());
    ASSERT_EQ(plog::open(named(fifo.path())), 1);
    ptyPair pty;
    ASSERT_FALSE(pty.path.empty());
    plog::openPort(gstr(pty.path.c_str()), 9600, 8, 0, 1, platform::SerialLine::flowXonXoff, 2, 0);
    ASSERT_TRUE(pty.hold()) << "the line did not stop";
    const std::string fileTrouble = "The log file " + fifo.path() + " does not answer";
    const std::string printerTrouble = "The log printer on " + pty.path + " does not answer";
    {
        plogBoundedCall first([] { event("held 1"); }, [&fifo] { fifo.release(); });
        ASSERT_TRUE(first.returnedWithin(settleLimit)) << "a write waited for the file";
    }
    ASSERT_TRUE(gui.waitForStatusTexts(1, settleLimit)) << "a file that does not answer is not told";
    EXPECT_EQ(gui.shownStatus()[0].find(fileTrouble), 0u) << gui.shownStatus()[0];
    // The printer got the file's notice and takes nothing of it.
    ASSERT_TRUE(gui.waitForStatusTexts(2, settleLimit)) << "a held printer is not told";
    EXPECT_EQ(gui.shownStatus()[1].find(printerTrouble), 0u) << gui.shownStatus()[1];

    pty.release();
    EXPECT_NE(pty.readUntil(fileTrouble).find(fileTrouble), std::string::npos);
    ASSERT_TRUE(gui.waitForStatusTexts(3, settleLimit)) << "the printer's return is not told";
    EXPECT_EQ(gui.shownStatus()[2].find(fileTrouble), 0u) << "the file's trouble is no longer shown";
    fifo.readUntil("held 1\n", settleLimit);
}

// A printer whose line takes nothing (its buffer full, nobody reading) holds its own
// thread only: the writes return and the file gets their lines while it holds.
TEST_F(plogTest, APrinterThatTakesNothingHoldsNeitherWritersNorTheFile) {
    ptyPair pty;
    ASSERT_FALSE(pty.path.empty());
    ASSERT_EQ(plog::open(named(at("a.log"))), 1);
    plog::openPort(gstr(pty.path.c_str()), 9600, 8, 0, 1, platform::SerialLine::flowXonXoff, 2, 0);
    ASSERT_EQ(plog::isPortEnabled(), 1);
    // The printer says XOFF; once the line has stopped, a write takes nothing.
    constexpr char xon = 0x11;
    ASSERT_TRUE(pty.hold()) << "the line did not stop";
    // The line's own bound for a text this long (200 ms a byte) is far past the test's.
    const std::string longText(400, 'p');
    std::string printed;
    const auto release = [&] {
        EXPECT_EQ(::write(pty.master, &xon, 1), 1);
        printed += pty.readNow();
    };
    {
        plogBoundedCall writing(
            [&] {
                plog::write(gstr(longText.c_str()), 1, plog::window::shown, plog::reach::distributed);
                plog::write(gstr("second"), 2, plog::window::shown, plog::reach::distributed);
            },
            release);
        EXPECT_TRUE(writing.returnedWithin(settleLimit)) << "a write waited for the printer";
    }
    // Still held: the printer has not given its first line up.
    EXPECT_EQ(plog::portFailedWrites(), 0u);
    const std::string path = at("a.log");
    const auto until = std::chrono::steady_clock::now() + settleLimit;
    while (linesOf(readFile(path)).size() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(linesOf(readFile(path)).size(), 2u) << "the file waited for the printer";

    // Read at last, the printer gets both lines.
    for (int i = 0; i < 300 && !plog::flush(std::chrono::milliseconds(100)); ++i) release();
    release();
    EXPECT_NE(printed.find(stamp + " - " + longText + "\n" + stamp + " - second\n"), std::string::npos);
    EXPECT_EQ(plog::portFailedWrites(), 0u);
}

TEST_F(plogTest, PortSettingsDefaultsAndStoredValues) {
    plogPortSettings d = plog::readPortSettings();
    EXPECT_EQ(d.enable, 0);
    EXPECT_EQ(d.devicePath, std::string_view("COM1"));
    EXPECT_EQ(d.baudRate, 9600);
    EXPECT_EQ(d.dataBits, 8);
    EXPECT_EQ(d.parity, 0);
    EXPECT_EQ(d.stopBits, 1);
    EXPECT_EQ(d.flowControl, 0);
    EXPECT_EQ(d.lineTerm, 1);
    EXPECT_EQ(d.loadDelay, 60000u);
    EXPECT_EQ(d.dummyInterval, -1);

    gregistryKey key("Settings\\LogPort");
    key.writeInt("Enable", 1);
    key.writeString("DevicePath", "/dev/ttyUSB0");
    key.writeInt("BaudRate", 19200);
    key.writeInt("LineTerm", 3);
    key.writeInt("LoadDelay", 5000);
    key.writeInt("DummyInterval", 600000);
    plogPortSettings s = plog::readPortSettings();
    EXPECT_EQ(s.enable, 1);
    EXPECT_EQ(s.devicePath, std::string_view("/dev/ttyUSB0"));
    EXPECT_EQ(s.baudRate, 19200);
    EXPECT_EQ(s.lineTerm, 3);
    EXPECT_EQ(s.loadDelay, 5000u);
    EXPECT_EQ(s.dummyInterval, 600000);
    EXPECT_EQ(s.dataBits, 8);

    // Parity and flow control reach the line as its codes; one outside them is the code
    // that keeps the line's own setting.
    const struct {
        int parity, flowControl, parityRead, flowRead;
    } codes[] = {{2, 3, 2, 3}, {3, 4, 3, 4}, {7, -1, 3, 4}, {-2, 99, 3, 4}};
    for (const auto& c : codes) {
        key.writeInt("Parity", c.parity);
        key.writeInt("FlowControl", c.flowControl);
        const plogPortSettings read = plog::readPortSettings();
        EXPECT_EQ(read.parity, c.parityRead) << c.parity;
        EXPECT_EQ(read.flowControl, c.flowRead) << c.flowControl;
    }
}

// ---- records for other computers

std::vector<uint8_t> recordBytes(uint8_t kind, uint8_t flag, const gdateTime& t, const std::string& text) {
    std::vector<uint8_t> b{12, kind, flag};
    for (int32_t f : {t.month, t.day, t.year, t.hour, t.minute, t.second})
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(f) >> shift));
    uint32_t n = static_cast<uint32_t>(text.size());
    uint32_t tag = ((n ^ 0x5555u) << 16) | n;
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(tag >> shift));
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

TEST_F(plogTest, RecordLayoutAndKindsForOlderPeers) {
    gmemoryStream s;
    plog::sendRecord(s, startTime, gstr("hello"), 8, 1);
    s.flush();
    EXPECT_EQ(s.bytes(), recordBytes(8, 1, startTime, "hello"));

    struct {
        int kind;
        uint32_t version;
        uint8_t sent;
    } cases[] = {{8, 150, 1}, {8, 151, 8}, {7, 150, 0}, {5, 150, 1}, {6, 150, 2}, {9, 100, 2},
                 {13, 150, 3}, {1, 150, 0}, {3, 150, 0}, {13, 600, 13}, {0, 600, 0}};
    for (auto& c : cases) {
        gmemoryStream m;
        m.setPeerVersion(c.version);
        plog::sendRecord(m, startTime, gstr(""), c.kind, 0);
        m.flush();
        ASSERT_GE(m.bytes().size(), 2u);
        EXPECT_EQ(m.bytes()[1], c.sent) << "kind " << c.kind << " to version " << c.version;
    }
}

TEST_F(plogTest, ReceivedRecordsEnterTheLocalLogOnly) {
    ptyPair pty;
    ASSERT_EQ(plog::open(named(at("a.log"))), 1);
    plog::openPort(gstr(pty.path.c_str()), 9600, 8, 0, 1, 0, 1, 0);
    recordingSink& sink = addSink();
    const gdateTime eventTime(12, 31, 2023, 23, 59, 58);

    gmemoryStream wire;
    plog::sendRecord(wire, eventTime, gstr("pump stopped"), 11, 0);
    plog::sendRecord(wire, eventTime, gstr("hidden"), 1, 1);
    wire.flush();
    gmemoryStream in(wire.bytes());
    for (int i = 0; i < 2; ++i) {
        uint8_t code = 0;
        in.readByte(code);
        ASSERT_EQ(code, 12);
        plog::writeRemoteRecord(in, gstr("North"));
    }
    EXPECT_EQ(in.remaining(), 0u);

    auto lines = linesOf(contents(at("a.log")));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "C 2023/12/31 23:59:58 - North: pump stopped");
    EXPECT_EQ(lines[1], "R 2023/12/31 23:59:58 - North: hidden");
    ASSERT_EQ(gui.lines.size(), 1u);
    EXPECT_EQ(gui.lines[0].text, eventTime.toText(0).c_str() + std::string(" - North: pump stopped"));
    EXPECT_EQ(gui.lines[0].colour, 11);
    // Neither printed nor passed on.
    EXPECT_EQ(pty.drain(), "");
    EXPECT_TRUE(sink.records.empty());
}

TEST_F(plogTest, ReceivedRecordsCannotForgeLinesOrKinds) {
    ASSERT_EQ(plog::open(named(at("a.log"))), 1);
    const gdateTime t(1, 2, 2024, 3, 4, 5);
    gmemoryStream in;
    std::vector<uint8_t> bytes;
    for (auto& part : {recordBytes(14, 0, t, "a\nY 2024/01/01 00:00:00 - forged\r\x7f\tend"),
                       recordBytes(0xC8, 0, t, "negative kind"), recordBytes(3, 7, t, ""),
                       recordBytes(1, 1, gdateTime(0x7FFFFFFF, -5, 99999, 77, -1, 1 << 30), "bad time")}) {
        bytes.insert(bytes.end(), part.begin() + 1, part.end());  // the client has read the code
    }
    in.setBytes(bytes);
    for (int i = 0; i < 4; ++i) plog::writeRemoteRecord(in, gstr("Peer"));

    auto lines = linesOf(contents(at("a.log")));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "N 2024/01/02 03:04:05 - Peer: a?Y 2024/01/01 00:00:00 - forged???end");
    EXPECT_EQ(lines[1], "N 2024/01/02 03:04:05 - Peer: negative kind");
    EXPECT_EQ(lines[2], "Y 2024/01/02 03:04:05 - Peer: ");
    // A time that is no date gets the placeholder text.
    EXPECT_EQ(lines[3], "R " + std::string(gdateTime(0x7FFFFFFF, -5, 99999, 77, -1, 1 << 30).toText(1).view()) +
                            " - Peer: bad time");
    ASSERT_EQ(gui.lines.size(), 2u);  // any non-zero window flag hides the line
    EXPECT_EQ(gui.lines[0].colour, 0);
    EXPECT_EQ(gui.lines[1].colour, 0);
}

// A C1 control (the bytes 0x80 to 0x9F of the ISO 8859-1) reads as "?" wherever a line is
// read, so that a terminal showing the log obeys no CSI (9B) or OSC (9D) from a peer: in a
// remote station's name (a name stored in UTF-8, its combining accent, RLM and RLO read as
// ISO 8859-1), in its events' texts, and in a local event's text. The bytes that go on to
// other computers stay as they were; the letters beside the controls stay.
TEST_F(plogTest, C1ControlsReadAsQuestionMarks) {
    ASSERT_EQ(plog::open(named(at("a.log"))), 1);
    recordingSink& sink = addSink();
    const std::string name = "Nord\xCC\x81 \xE2\x80\x8F\xE2\x80\xAE";
    const std::string nameRead = "Nord\xC3\x8C? \xC3\xA2??\xC3\xA2?\xC2\xAE";
    const std::string text = "\x9B" "31m\x9D" "0;x\x80\x85\x9F~\xA0\xFF";
    const std::string textRead = "?31m?0;x???~\xC2\xA0\xC3\xBF";
    gmemoryStream wire;
    plog::sendRecord(wire, startTime, gstr(std::string_view(text)), plog::kindPlain, 0);
    wire.flush();
    gmemoryStream in(wire.bytes());
    uint8_t code = 0;
    in.readByte(code);
    plog::writeRemoteRecord(in, gstr(std::string_view(name)));
    plog::write(gstr(std::string_view(text)), plog::kindPlain, plog::window::shown, plog::reach::distributed);

    const std::vector<std::string> lines = linesOf(contents(at("a.log")));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "N " + stamp + " - " + nameRead + ": " + textRead);
    EXPECT_EQ(lines[1], "N " + stamp + " - " + textRead);
    ASSERT_EQ(gui.lines.size(), 2u);
    EXPECT_EQ(gui.lines[0].text, startTime.toText(0).c_str() + (" - " + nameRead + ": " + textRead));
    EXPECT_EQ(readAs(plog::printableText(gstr(std::string_view(name)))), nameRead);
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0].text, text);
}

// Events carry texts from outside (a user name from a peer, device data, a program's
// text); none of them may start a line of its own in any copy of the event.
TEST_F(plogTest, OutsideTextsCannotForgeLines) {
    ptyPair pty;
    ASSERT_FALSE(pty.path.empty());
    ASSERT_EQ(plog::open(named(at("a.log"))), 1);
    plog::openPort(gstr(pty.path.c_str()), 9600, 8, 0, 1, 0, 3, 60000);
    recordingSink& sink = addSink();
    // Line breaks beyond ASCII (U+2028, U+2029, NEL) go as the control characters go; other
    // characters of more than one byte stay.
    const std::string forged = "a\nR " + stamp + " - forged\r\x7f\tend\xE2\x80\xA8" "b\xE2\x80\xA9" "c\xC2\x85" "d\xC3\xA9\xE2\x80\x94";
    const std::string shown = "a?R " + stamp + " - forged???end?b?c?d\xC3\xA9\xE2\x80\x94";
    gstr text{std::string_view(forged)};
    plog::write(text, 1, plog::window::shown, plog::reach::distributed);
    plog::write(gstr(std::string_view("nul\0inside", 10)), 0, plog::window::shown, plog::reach::distributed);

    // The file and the window read the text's bytes as the program's ISO 8859-1 (the em
    // dash's bytes as a letter and two C1 controls, which read as "?"); the printer and
    // other computers get the bytes.
    const std::string read = "a?R " + stamp + " - forged???end?b?c?d\xC3\x83\xC2\xA9\xC3\xA2??";
    auto lines = linesOf(contents(at("a.log")));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "R " + stamp + " - " + read);
    EXPECT_EQ(lines[1], "N " + stamp + " - nul?inside");
    EXPECT_EQ(pty.drain(), stamp + " - " + shown + "\r\n");
    ASSERT_EQ(gui.lines.size(), 2u);
    EXPECT_EQ(gui.lines[0].text, startTime.toText(0).c_str() + std::string(" - ") + read);
    ASSERT_EQ(sink.records.size(), 2u);
    EXPECT_EQ(sink.records[0].text, shown);
    // The caller's text is left as it was.
    EXPECT_EQ(std::string(text.view()), forged);
}

// A line reads one way in the file (UTF-8), the log window and a box: the program's text
// and the names of users and stations as ISO 8859-1, the names the system spells (files,
// devices, computers) as it spells them, each where the code that put it there marked it.
// The printer and other computers get the bytes they always got.
TEST_F(plogTest, ALineReadsOneWayInTheFileTheWindowAndABox) {
    ptyPair pty;
    ASSERT_FALSE(pty.path.empty());
    ASSERT_EQ(plog::open(named(at("a.log"))), 1);
    plog::openPort(gstr(pty.path.c_str()), 9600, 8, 0, 1, 0, 3, 60000);
    recordingSink& sink = addSink();
    struct row {
        gnamedText text;
        std::string read;   // in UTF-8
        std::string bytes;  // as printed and sent
    };
    const row rows[] = {
        // A user name outside ASCII, stored as one byte a letter.
        {gnamedText::format(gstr("^1 signed on"), {gstr("\xC5sa")}), "\xC3\x85sa signed on", "\xC5sa signed on"},
        // A name stored by the old rule (UTF-8 bytes) is its ISO 8859-1 letters (NEL, a line
        // break, as "?"): never the user above.
        {gnamedText::format(gstr("Sign-on as ^1 failed"), {gstr("\xC3\x85sa")}), "Sign-on as \xC3\x83?sa failed",
         "Sign-on as \xC3\x85sa failed"},
        // ISO 8859-1 that would be well-formed UTF-8 ("A" with a circumflex, then the degree sign).
        {gnamedText(gstr("25\xC2\xB0" "C")), "25\xC3\x82\xC2\xB0" "C", "25\xC2\xB0" "C"},
        {gnamedText::format(gstr("Opening station file ^1"), {gsystemName(gstr("/srv/\xD0\xBD\xD0\xB0\xD1\x81\xD0\xBE\xD1\x81.stn"))}),
         "Opening station file /srv/\xD0\xBD\xD0\xB0\xD1\x81\xD0\xBE\xD1\x81.stn",
         "Opening station file /srv/\xD0\xBD\xD0\xB0\xD1\x81\xD0\xBE\xD1\x81.stn"},
        {gnamedText::format(gstr("The line of ^1 on ^2 hung up"), {gstr("P\xE9"), gsystemName(gstr("/dev/tty\xD0\x96"))}),
         "The line of P\xC3\xA9 on /dev/tty\xD0\x96 hung up", "The line of P\xE9 on /dev/tty\xD0\x96 hung up"},
        {gnamedText::format(gstr("^1: Connecting to remote computer ^2"), {gstr("North"), gsystemName(gstr("\xC3\x85sa-PC"))}),
         "North: Connecting to remote computer \xC3\x85sa-PC", "North: Connecting to remote computer \xC3\x85sa-PC"},
        // A file named on an older system in ISO 8859-1: not UTF-8, so read as its bytes' letters.
        {gnamedText::format(gstr("Opening station file ^1"), {gsystemName(gstr("caf\xE9.stn"))}),
         "Opening station file caf\xC3\xA9.stn", "Opening station file caf\xE9.stn"},
    };
    std::string printed;
    for (const row& r : rows) {
        plog::write(r.text, plog::kindAlarm, plog::window::shown, plog::reach::distributed);
        guiMessageBox(r.text, gmbOk);
        printed += stamp + " - " + r.bytes + "\r\n";
    }
    const std::vector<std::string> lines = linesOf(contents(at("a.log")));
    ASSERT_EQ(lines.size(), std::size(rows));
    ASSERT_EQ(gui.lines.size(), std::size(rows));
    ASSERT_EQ(gui.boxes.size(), std::size(rows));
    ASSERT_EQ(sink.records.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].read);
        EXPECT_EQ(lines[i], "R " + stamp + " - " + rows[i].read);
        EXPECT_EQ(gui.lines[i].text, startTime.toText(0).c_str() + std::string(" - ") + rows[i].read);
        EXPECT_EQ(gui.boxes[i].text, rows[i].read);
        EXPECT_EQ(sink.records[i].text, rows[i].bytes);
    }
    EXPECT_EQ(pty.drain(), printed);
}

// Only the code that puts a name in a text marks it: a mark byte in a text from outside (a
// program's or a register's text, a user's name, a peer's record) marks nothing, in any copy.
TEST_F(plogTest, AMarkFromOutsideMarksNothing) {
    ASSERT_EQ(plog::open(named(at("a.log"))), 1);
    recordingSink& sink = addSink();
    // Marked, these bytes would read as the user "\xC3\x85sa" in UTF-8.
    const gstr forged{std::string_view("\x0E\xC3\x85sa\x0F")};
    const std::string read = "?\xC3\x83?sa?";
    plog::write(forged, plog::kindPlain, plog::window::shown, plog::reach::distributed);
    const gnamedText named = gnamedText::format(gstr("Sign-on as ^1 failed"), {forged});
    plog::write(named, plog::kindPlain, plog::window::shown, plog::reach::distributed);
    gmemoryStream wire;
    plog::sendRecord(wire, startTime, forged, plog::kindPlain, 0);
    wire.flush();
    gmemoryStream in(wire.bytes());
    uint8_t code = 0;
    in.readByte(code);
    plog::writeRemoteRecord(in, gstr("Peer"));
    guiMessageBox(forged, gmbOk);

    const std::vector<std::string> lines = linesOf(contents(at("a.log")));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "N " + stamp + " - " + read);
    EXPECT_EQ(lines[1], "N " + stamp + " - Sign-on as " + read + " failed");
    EXPECT_EQ(lines[2], "N " + stamp + " - Peer: " + read);
    ASSERT_EQ(gui.lines.size(), 3u);
    EXPECT_EQ(gui.lines[2].text, startTime.toText(0).c_str() + std::string(" - Peer: ") + read);
    ASSERT_EQ(gui.boxes.size(), 1u);
    EXPECT_EQ(gui.boxes[0].text, read);
    // Other computers get the texts as the log took them, the forged marks replaced.
    ASSERT_EQ(sink.records.size(), 2u);
    EXPECT_EQ(sink.records[1].text, "Sign-on as ?\xC3\x85sa? failed");
}

TEST_F(plogTest, BadRecordsThrowAndLogNothing) {
    ASSERT_EQ(plog::open(named(at("a.log"))), 1);
    auto good = recordBytes(1, 0, startTime, "text");
    good.erase(good.begin());

    std::vector<uint8_t> badTag = good;
    badTag[3 + 24] ^= 0x01;  // the tag's high half no longer matches its length
    std::vector<uint8_t> shortText = good;
    shortText.pop_back();

    struct {
        std::vector<uint8_t> bytes;
        int32_t code;
    } cases[] = {{badTag, fsocketError::protocolError}, {shortText, fsocketError::shortFileRead},
                 {std::vector<uint8_t>(good.begin(), good.begin() + 10), fsocketError::shortFileRead}};
    for (auto& c : cases) {
        gmemoryStream in(c.bytes);
        try {
            plog::writeRemoteRecord(in, gstr("Peer"));
            ADD_FAILURE() << "no throw";
        } catch (const fsocketError& e) {
            EXPECT_EQ(e.code(), c.code);
        }
    }
    EXPECT_EQ(contents(at("a.log")), "");
    EXPECT_TRUE(gui.lines.empty());
}

TEST_F(plogTest, OverlongTextTravelsCutToTheLongestString) {
    std::string text(40000, 'z');
    gmemoryStream wire;
    plog::sendRecord(wire, startTime, gstr(text.c_str()), 2, 0);
    wire.flush();
    gmemoryStream in(wire.bytes());
    uint8_t code = 0;
    in.readByte(code);
    ASSERT_EQ(plog::open(named(at("a.log"))), 1);
    plog::writeRemoteRecord(in, gstr("P"));
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_EQ(contents(at("a.log")), "G " + stamp + " - P: " + std::string(32767, 'z') + "\n");
}

}  // namespace
