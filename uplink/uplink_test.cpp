#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/gregistrykey.h"
#include "foundation/gworkqueue.h"
#include "platform/testsyscall.h"
#include "platform/testwait.h"
#include "platform/thread.h"
#include "programs/gprogramobject.h"
#include "scl/gcodetable.h"
#include "scl/sclcategory.h"
#include "scl/sclthreadtask.h"
#include "security/gsignon.h"
#include "security/gsignonsession.h"
#include "security/securitytestsupport.h"
#include "station/gkeyword.h"
#include "station/gobjectkind.h"
#include "tools/supervisor/supervisor.h"
#include "uplink/gsabusportsettings.h"
#include "uplink/guplinkframe.h"
#include "uplink/guplinkport.h"
#include "uplink/guplinkrequest.h"
#include "uplink/guplinktask.h"
#include "uplink/uplinktestsupport.h"

namespace {

using namespace std::chrono_literals;

constexpr uint8_t address = 0x20;
constexpr char ack = 0x06;
constexpr char nak = 0x15;

// --- settings

TEST(uplinkSettings, CommSettingsAreReadStrictly) {
    struct row {
        const char* text;
        int read;
        guplinkSettings expected;
    } rows[] = {
        {"9600, 7E2, RTS/CTS", 1, {9600, 7, 1, 2, 1}},
        {"19200, 8N1, no flow control", 1, {19200, 8, 0, 1, 0}},
        {"38400, 8O1, DTR/DSR", 1, {38400, 8, 2, 1, 3}},
        {"9600,7E2, RTS/CTS", 0, {}},
        {"9600, 7E3, RTS/CTS", 0, {}},
        {"9600, 7X1, RTS/CTS", 0, {}},
        {"9600, 0N1, no flow control", 0, {}},
        {"9600, 8N1, rts/cts", 0, {}},
        {"9600, 8N1, RTS/CTS ", 0, {}},
        {"9600, 9N1, RTS/CTS", 0, {}},     // more data bits than a line has
        {"9600, 4N1, RTS/CTS", 0, {}},
        {"12345, 8N1, RTS/CTS", 0, {}},    // a rate the line cannot be set to
        {", 8N1, RTS/CTS", 0, {}},
        {"", 0, {}},
    };
    for (const row& r : rows) {
        guplinkSettings s;
        EXPECT_EQ(gsabusPortSettings::parseCommSettings(gstr(r.text), s), r.read) << r.text;
        if (r.read == 1) {
            EXPECT_EQ(s, r.expected) << r.text;
            EXPECT_EQ(gsabusPortSettings::formatCommSettings(s).view(), r.text);
        }
    }
}

TEST(uplinkSettings, PortKeysDefaultsAndTheOpenValue) {
    platform::TestHome home("orvant-uplink");
    const gstr port("ttyS3");
    guplinkSettings s;
    // Nothing stored: no port opens, and the dialog offers the built-in settings.
    EXPECT_EQ(gsabusPortSettings::read(port, s, 0), 0);
    EXPECT_EQ(gsabusPortSettings::read(port, s, 1), 0);
    EXPECT_EQ(guplinkPort(port).getSettings(), guplinkSettings{});
    EXPECT_EQ(guplinkSettings{}.address, 0x20);

    const guplinkSettings saved{9600, 7, 1, 2, 1, 3, 0x41};
    gsabusPortSettings::write(port, saved, 1);
    guplinkSettings read;
    ASSERT_EQ(gsabusPortSettings::read(port, read, 0), 1);
    EXPECT_EQ(read, saved);
    const gregistryKey defaults("SABus\\*Defaults");
    EXPECT_EQ(defaults.hasValue("Open"), 0);
    EXPECT_EQ(defaults.readString("CommSettings", "").view(), "9600, 7E2, RTS/CTS");
    // Another port without a key of its own shows the last saved settings.
    EXPECT_EQ(guplinkPort(gstr("ttyS4")).getSettings(), saved);

    // Closed: skipped at start-up, still shown with its own settings.
    gsabusPortSettings::writeClosed(port);
    EXPECT_EQ(gsabusPortSettings::read(port, read, 0), 0);
    EXPECT_EQ(gsabusPortSettings::read(port, read, 1), 1);

    const gregistryKey key("SABus\\ttyS3");
    for (const auto& [value, valid] : std::vector<std::pair<int, int>>{{0x7F, 0}, {0x1F, 0}, {0x20, 1}, {0x7E, 1}}) {
        key.writeInt("Address", value);
        EXPECT_EQ(gsabusPortSettings::read(port, read, 1), valid) << value;
    }
}

// --- frames

class bytesSource : public guplinkByteSource {
public:
    explicit bytesSource(std::string bytes) : m_bytes(std::move(bytes)) {}
    int waitByte(char& byte) override { return next(byte); }
    // The end of the bytes stands for a time-out.
    int readByte(char& byte, uint32_t) override { return next(byte); }

private:
    int next(char& byte) {
        if (m_pos >= m_bytes.size()) return 0;
        byte = m_bytes[m_pos++];
        return 1;
    }
    std::string m_bytes;
    size_t m_pos = 0;
};

std::string frameOf(uint8_t to, const std::string& text) { return supervisor::PtySupervisor::frame(to, text); }

// Every frame read from the bytes, as "text" for a request and "-" for a dropped frame.
std::vector<std::string> framesIn(const std::string& bytes) {
    bytesSource source(bytes);
    std::vector<std::string> out;
    gstr text;
    for (;;) {
        const guplinkFrameResult result = guplinkReadFrame(source, address, text);
        if (result == guplinkFrameResult::ended) return out;
        out.push_back(result == guplinkFrameResult::request ? std::string(text.view()) : "-");
    }
}

TEST(uplinkFrames, OnlyWholeFramesForThisAddressWithTheirCheckAreTaken) {
    const std::string longest(guplinkFrame::maxTextBytes, 'x');
    std::string badCheck = frameOf(address, "Q1");
    badCheck.back() = static_cast<char>(badCheck.back() ^ 1);
    struct row {
        const char* what;
        std::string bytes;
        std::vector<std::string> frames;
    } rows[] = {
        {"empty text: check 0x21", std::string("\x02\x20\x03\x21", 4), {""}},
        {"noise before", "ab\x03" + frameOf(address, "U"), {"U"}},
        {"another address", frameOf(0x31, "Q1") + frameOf(address, "A"), {"-", "A"}},
        {"bad check", badCheck + frameOf(address, "A"), {"-", "A"}},
        {"missing ETX", std::string("\x02\x20Q1", 4), {"-"}},
        {"missing check", std::string("\x02\x20Q1\x03", 5), {"-"}},
        {"STX inside", std::string("\x02\x20Q\x02", 4) + frameOf(address, "U"), {"-", "U"}},
        {"unprintable", std::string("\x02\x20Q\x7F\x03", 5) + frameOf(address, "U"), {"-", "U"}},
        {"longest", frameOf(address, longest), {longest}},
        {"too long", frameOf(address, longest + "x") + frameOf(address, "U"), {"-", "U"}},
        {"too long elsewhere", frameOf(0x31, longest + "x") + frameOf(address, "U"), {"-", "U"}},
    };
    for (const row& r : rows) EXPECT_EQ(framesIn(r.bytes), r.frames) << r.what;
    // The reply: ACK, address, type, text, ETX and the XOR of all before.
    EXPECT_EQ(std::string(guplinkFrame::reply(true, address, 'U', gstr("-")).view()),
              std::string("\x06\x20U-\x03]", 6));
}

// --- the port over a pseudo-terminal, the test being the supervisor

int feedLines(gstationObject& object, const std::vector<std::string>& lines) {
    int result = 0;
    for (const std::string& line : lines) {
        // The keyword is the longest known prefix ("DATA FIXED STRING" is DATA and its value).
        size_t cut = line.find(' ');
        std::string word = line.substr(0, cut);
        std::string value = cut == std::string::npos ? "" : line.substr(cut + 1);
        const gkeyword* keyword = gfindStationKeyword(gstr(word.c_str()));
        result = keyword ? object.dispatchKeyword(keyword->id, gstr(value.c_str())) : 2;
        if (result != 0 && result != 1) return result;
    }
    return result;
}

class uplinkPortTest : public securitytest::securityFixture {
protected:
    void SetUp() override {
        securityFixture::SetUp();
        stationKeywordTable();
        gprogramInstallKind();
        guplinkRequestInstallKind();
        sclThreadTask::resetRunState();
        gworkQueue::instance().start();
        gundefinedObjects = 0;
        ASSERT_FALSE(sup.path().empty());
    }
    void TearDown() override {
        uplinkStationClosed();
        sclThreadTask::stopAll(0);
        sclThreadTask::kill();
        if (port) port->close();
        port.reset();
        gworkQueue::instance().stop();
        gworkQueue::instance().drain();
        gobjectKind::request().table.clear();
        gobjectKind::program().table.clear();
        gundefinedObjects = 0;
        securityFixture::TearDown();
    }

    void openPort(int level = guserLevelAdministrator) {
        port = std::make_unique<guplinkPort>(gstr(sup.path().c_str()));
        guplinkSettings settings;
        settings.userLevel = level;
        ASSERT_EQ(uplinktest::openAndWait(*port, settings, 1), 1);
    }
    // Sends the request and checks the one reply that comes back.
    void expectReply(const std::string& request, char status, char type, const std::string& text) {
        ASSERT_TRUE(sup.sendFrame(address, request));
        expectNextReply(request, status, type, text);
    }
    void expectNextReply(const std::string& request, char status, char type, const std::string& text) {
        const std::optional<supervisor::Reply> reply = sup.readReply();
        ASSERT_TRUE(reply) << "no reply to \"" << request << '"';
        EXPECT_TRUE(reply->checkOk) << request;
        EXPECT_EQ(reply->positive, status == ack) << request;
        EXPECT_EQ(reply->address, address) << request;
        EXPECT_EQ(reply->type, type) << request;
        EXPECT_EQ(reply->text, text) << request;
    }
    int define(gobjectKind& kind, const char* name, const std::vector<std::string>& lines) {
        gdatabaseObject* object = kind.defineObject(gstr(name));
        return object ? feedLines(*object, lines) : -1;
    }
    void program(const char* name, const char* code, int32_t showAlways = -1) {
        auto* p = dynamic_cast<gprogramObject*>(gobjectKind::program().defineObject(gstr(name)));
        ASSERT_NE(p, nullptr);
        p->body.setText(code);
        p->showAlways = showAlways;
        p->end();
    }

    supervisor::PtySupervisor sup;
    std::unique_ptr<guplinkPort> port;
};

TEST_F(uplinkPortTest, BuiltInRequestsAndTheirRefusals) {
    openPort();
    struct row {
        const char* request;
        char status;
        char type;
        const char* text;
    } rows[] = {
        {"", nak, ' ', "OPC"},     {"U", ack, 'U', "-"},      {"UX", nak, 'U', "PRM01"}, {"UR", nak, 'U', "PRM02"},
        {"U-x", nak, 'U', "PRM##"}, {"U-", nak, 'U', "USR"},   {"Ax", nak, 'A', "PRM##"}, {"A", nak, 'A', "USR"},
        {"Q1", nak, 'Q', "OPC"},   // no station open
    };
    for (const row& r : rows) expectReply(r.request, r.status, r.type, r.text);

    expectReply("URscada", ack, 'U', "");
    expectReply("U", ack, 'U', "Rscada");
    expectReply("A", ack, 'A', "");
    expectReply("U-", ack, 'U', "");
    expectReply("U", ack, 'U', "-");
    // The Open value records the dialog's open.
    EXPECT_EQ(gregistryKey(("SABus\\" + sup.path()).c_str()).readInt("Open", -1), 1);
    // The reader wrote the log line; it has ended once the port is closed.
    port->close();
    EXPECT_EQ(gui.logCount("scada signed on from uplink port"), 1);
}

TEST_F(uplinkPortTest, FramesNotForThePortGoUnansweredAndTheNextIsServed) {
    openPort();
    std::string noise = frameOf(0x31, "U") + frameOf(address, std::string(guplinkFrame::maxTextBytes + 1, 'x'));
    noise += std::string("\x02\x20U\x02", 4);   // a frame cut short by the next STX
    std::string badCheck = frameOf(address, "U");
    badCheck.back() = static_cast<char>(badCheck.back() ^ 1);
    ASSERT_TRUE(sup.send(noise + badCheck + "junk"));
    expectReply("U", ack, 'U', "-");
}

TEST_F(uplinkPortTest, ASupervisorThatGoesAwayMidFrameLetsThePortClose) {
    openPort();
    ASSERT_TRUE(sup.send(std::string("\x02\x20Q1", 4)));
    sup.disconnect();
    // A reader that waited for the rest of the frame would never let the close return.
    port->close();
    EXPECT_FALSE(port->isOpen());
    EXPECT_EQ(gregistryKey(("SABus\\" + sup.path()).c_str()).readInt("Open", -1), 0);
}

TEST_F(uplinkPortTest, QueriesMatchTheirParametersAndAnswerWithTheirElements) {
    ASSERT_EQ(define(gobjectKind::request(), "fixed",
                     {"OPCODE Q", "PARAMETERS 1, 23", "TYPE QUERY", "DATA FIXED STRING", "STRING ok", "END",
                      "DATA BIT FIELD", "MASK 5", "END", "END", "END"}),
              1);
    ASSERT_EQ(define(gobjectKind::request(), "other", {"OPCODE Q", "PARAMETERS 9", "TYPE QUERY", "DATA BIT FIELD",
                                                       "END", "END", "END"}),
              1);
    // Refused definitions.
    EXPECT_EQ(define(gobjectKind::request(), "u", {"OPCODE U"}), 3);
    EXPECT_EQ(define(gobjectKind::request(), "two", {"OPCODE QQ"}), 3);
    EXPECT_EQ(define(gobjectKind::request(), "empty", {"OPCODE R", "PARAMETERS 1,,2"}), 3);
    EXPECT_EQ(define(gobjectKind::request(), "nodata", {"OPCODE R", "TYPE QUERY", "END"}), 5);
    EXPECT_EQ(define(gobjectKind::request(), "noaction", {"OPCODE R", "END"}), 5);
    EXPECT_EQ(define(gobjectKind::request(), "kind", {"OPCODE R", "TYPE QUERY", "DATA PICTURE"}), 3);

    openPort();
    uplinkStationOpened();
    struct row {
        const char* request;
        char status;
        const char* text;
    } rows[] = {
        {"Q123", ack, "okE"},   // bits 0, XOR MASK 5, and bit 6 for a clear bit 5
        {"Q9", ack, "@"},       {"Q123x", nak, "PRM##"}, {"Q1", nak, "PRM02"},
        {"Qx", nak, "PRM01"},   // the other REQUEST failed at its first parameter too
        {"Z", nak, "OPC"},
    };
    for (const row& r : rows) expectReply(r.request, r.status, r.request[0], r.text);
    uplinkStationClosed();
    expectReply("Q123", nak, 'Q', "OPC");
}

TEST_F(uplinkPortTest, CommandsRunTheirProgramWhichAnswers) {
    // SHOW_ALWAYS lets operators at screens run it; the uplink still needs the clearance.
    program("answer", "SABUSREPLY \"done\", 2\n", 1);
    program("twice", "SABUSREPLY \"one\"\nSABUSERROR \"two\"\n");
    program("broken", "X = 1\nY = 2\nZ = (\n");
    program("silent", "X = 1\n");
    for (const auto& [letter, name] : std::vector<std::pair<std::string, std::string>>{
             {"C", "answer"}, {"D", "twice"}, {"E", "broken"}, {"F", "silent"}}) {
        ASSERT_EQ(define(gobjectKind::request(), name.c_str(),
                         {"OPCODE " + letter, "TYPE COMMAND", "PROGRAM " + name, "END", "END"}),
                  1);
    }
    EXPECT_EQ(define(gobjectKind::request(), "noprogram", {"OPCODE G", "TYPE COMMAND", "END"}), 5);
    EXPECT_EQ(define(gobjectKind::request(), "again", {"OPCODE H", "TYPE COMMAND", "PROGRAM answer", "PROGRAM x"}), 4);

    openPort(guserLevelSupervisor);
    uplinkStationOpened();
    // Not signed on through this port: no program runs.
    expectReply("C", nak, 'C', "USR");
    expectReply("URscada", ack, 'U', "");
    expectReply("Cx", nak, 'C', "PRM##");
    expectReply("C", ack, 'C', "done 2");
    // A second answer is the program's error, which is not sent once it has answered.
    expectReply("D", ack, 'D', "one");
    ASSERT_TRUE(sup.sendFrame(address, "E"));
    const std::optional<supervisor::Reply> error = sup.readReply();
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->positive);
    EXPECT_EQ(error->type, 'E');
    EXPECT_EQ(error->text.substr(0, 7), "PRG0003");
    EXPECT_GT(error->text.size(), 7u);
    // A program that ends without answering releases the reader: the next request is served.
    ASSERT_TRUE(sup.sendFrame(address, "F"));
    expectReply("C", ack, 'C', "done 2");
    // Below the Control clearance.
    {
        gmutexLock lock(gsecuritySession().mutex(), gtimeout::infinite);
        gsecuritySession().current.clearances[gclearanceLevels::control] = guserLevelAdministrator;
    }
    expectReply("C", nak, 'C', "USR");
}

// The port takes the next request only once the program of the last has ended, not at its
// first answer: commands sent back to back run one after the other, never side by side.
TEST_F(uplinkPortTest, BackToBackCommandsRunOneProgramAtATime) {
    constexpr std::chrono::seconds programRest{2};
    const std::string rest = "DELAY " + std::to_string(programRest.count());
    program("again", ("SABUSREPLY \"one\"\n" + rest + "\nSABUSREPLY \"two\"\n").c_str());
    ASSERT_EQ(define(gobjectKind::request(), "again", {"OPCODE X", "TYPE COMMAND", "PROGRAM again", "END", "END"}), 1);
    openPort();
    uplinkStationOpened();
    expectReply("URscada", ack, 'U', "");

    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(sup.send(supervisor::PtySupervisor::frame(address, "X") + supervisor::PtySupervisor::frame(address, "X")));
    expectNextReply("first X", ack, 'X', "one");
    // The first program rests before it ends; the second request waits for that end, and
    // meanwhile no second program runs. The first program's second answer goes nowhere.
    std::optional<supervisor::Reply> second;
    int mostRunning = 0;
    constexpr int replySliceMs = 20;
    constexpr int replyPatienceMs = 60000;
    for (int waited = 0; !second && waited < replyPatienceMs; waited += replySliceMs) {
        mostRunning = std::max(mostRunning, sclThreadTask::runningCount());
        second = sup.readReply(replySliceMs);
    }
    ASSERT_TRUE(second);
    mostRunning = std::max(mostRunning, sclThreadTask::runningCount());
    EXPECT_TRUE(second->positive);
    EXPECT_EQ(second->text, "one");
    EXPECT_GE(std::chrono::steady_clock::now() - before, programRest);
    EXPECT_LE(mostRunning, 1);
    EXPECT_TRUE(platform::eventually([] { return sclThreadTask::runningCount() == 0; }));
    EXPECT_FALSE(sup.anyByteWithin(5)) << "a third frame";
}

// PARAMETER blocks decode the rest of the request into the program's variables, numbered on
// from the REQUEST's own parameters; a piece that does not decode, or text left over, starts
// nothing.
TEST_F(uplinkPortTest, CommandParametersReachTheProgram) {
    program("echo", "SABUSREPLY N, S$\n");
    ASSERT_EQ(define(gobjectKind::request(), "echo",
                     {"OPCODE P", "PARAMETERS 7", "TYPE COMMAND", "PROGRAM echo", "PARAMETER NUMBER", "VARIABLE N",
                      "FORMAT 10, UNSIGNED, NO, 2", "END", "PARAMETER STRING", "VARIABLE S$", "PATTERN \"[A-Z]+\"",
                      "END", "END", "END"}),
              1);
    EXPECT_EQ(define(gobjectKind::request(), "kind", {"OPCODE K", "TYPE COMMAND", "PARAMETER PICTURE"}), 3);
    openPort(guserLevelSupervisor);
    uplinkStationOpened();
    expectReply("URscada", ack, 'U', "");
    struct row {
        const char* request;
        char status;
        const char* text;
    } rows[] = {
        {"P742AB", ack, "42 AB"},
        {"P7x2AB", nak, "PRM02"},  // the NUMBER block is the second parameter
        {"P74299", nak, "PRM03"},
        {"P742AB1", nak, "PRM##"},
    };
    for (const row& r : rows) expectReply(r.request, r.status, r.request[0], r.text);
    EXPECT_TRUE(platform::eventually([] { return sclThreadTask::runningCount() == 0; }));
}

// A close that cuts short a request whose program has not answered answers in the program's
// place, at once and only once: the program's later end adds nothing.
TEST_F(uplinkPortTest, ACloseAnswersOnceForAProgramThatNeverAnswers) {
    // W's delay ends when the controls stop, and its program then answers, too late. V's
    // program ignores the stop (only a kill ends it), so the stop itself cuts V short.
    // A close that waited for the programs would take their whole DELAY (in seconds).
    constexpr std::chrono::seconds programDelay{600};
    const std::string delay = "DELAY " + std::to_string(programDelay.count());
    program("slow", (delay + ", R%\nSABUSREPLY \"too late\"\n").c_str());
    program("stubborn", (delay + "\nSABUSREPLY \"too late\"\n").c_str());
    ASSERT_EQ(define(gobjectKind::request(), "slow", {"OPCODE W", "TYPE COMMAND", "PROGRAM slow", "END", "END"}), 1);
    ASSERT_EQ(define(gobjectKind::request(), "stubborn", {"OPCODE V", "TYPE COMMAND", "PROGRAM stubborn", "END", "END"}),
              1);
    const std::string cutShort(guplinkTask::cutShortText().view());
    ASSERT_EQ(cutShort.substr(0, 7), "PRG0000");
    struct row {
        const char* what;
        char letter;
        std::function<void(guplinkPort&)> close;
    } rows[] = {
        {"port", 'W', [](guplinkPort& p) { p.close(); }},
        // The reader holds the uplink while it waits; the close must get it all the same.
        {"station", 'W', [](guplinkPort&) { uplinkStationClosed(); }},
        {"controls", 'V', [](guplinkPort&) { sclThreadTask::stopAll(0); }},
    };
    for (const row& r : rows) {
        sclThreadTask::resetRunState();
        openPort();
        uplinkStationOpened();
        expectReply("URscada", ack, 'U', "");
        ASSERT_TRUE(sup.sendFrame(address, std::string(1, r.letter)));
        ASSERT_TRUE(platform::eventually([] { return sclThreadTask::runningCount() == 1; })) << r.what;
        const auto before = std::chrono::steady_clock::now();
        r.close(*port);
        expectNextReply(r.what, nak, r.letter, cutShort);
        EXPECT_TRUE(platform::endedBeforeFault(before, programDelay)) << r.what;
        // W's program answers now; V's is killed.
        sclThreadTask::stopAll(0);
        if (r.letter == 'V') sclThreadTask::kill();
        ASSERT_TRUE(platform::eventually([] { return sclThreadTask::runningCount() == 0; })) << r.what;
        EXPECT_FALSE(sup.anyByteWithin(5)) << r.what << ": a second frame";
        port->close();
        uplinkStationClosed();
    }
    // With the station closed a new request is refused as usual.
    openPort();
    expectReply("W", nak, 'W', "OPC");
}

// A program that answers just as the close comes: exactly one frame goes out, the program's
// answer or the close's refusal, whichever was first. The program's loop puts its answer at
// a different moment each round.
TEST_F(uplinkPortTest, AnAnswerRacingACloseGoesOutAlone) {
    program("late", "FOR I = 0 TO N: NEXT I\nSABUSREPLY \"late\"\n");
    ASSERT_EQ(define(gobjectKind::request(), "late",
                     {"OPCODE L", "TYPE COMMAND", "PROGRAM late", "PARAMETER NUMBER", "VARIABLE N",
                      "FORMAT 10, UNSIGNED, NO, 4", "END", "END", "END"}),
              1);
    const std::string cutShort(guplinkTask::cutShortText().view());
    constexpr int rounds = 40;
    constexpr int loopStep = 40;   // loop turns added each round
    for (const bool portCloses : {true, false}) {
        const char* what = portCloses ? "port" : "station";
        for (int i = 0; i < rounds; ++i) {
            sclThreadTask::resetRunState();
            uplinkStationOpened();
            if (!port || !port->isOpen()) {
                openPort();
                expectReply("URscada", ack, 'U', "");
            }
            char request[8];
            std::snprintf(request, sizeof request, "L%04d", i * loopStep);
            ASSERT_TRUE(sup.sendFrame(address, request));
            // The request is taken once its program runs or has answered.
            ASSERT_TRUE(platform::eventually([&] { return sclThreadTask::runningCount() == 1 || sup.byteWaiting(); }));
            if (portCloses)
                port->close();
            else
                uplinkStationClosed();
            const std::optional<supervisor::Reply> reply = sup.readReply();
            ASSERT_TRUE(reply) << what << " round " << i;
            const bool answered = reply->positive && reply->text == "late";
            const bool refused = !reply->positive && reply->text == cutShort;
            EXPECT_TRUE(answered || refused) << what << " round " << i << ": " << reply->text;
            ASSERT_TRUE(platform::eventually([] { return sclThreadTask::runningCount() == 0; }));
            EXPECT_FALSE(sup.anyByteWithin(5)) << what << " round " << i << ": a second frame";
        }
    }
}

// A supervisor that has stopped reading: its line, filled until a write would wait, takes
// no reply. An answer written meanwhile (a program's, on its own thread) waits for its whole
// time-out (100 ms plus 200 ms a byte: about a minute for this one), holding the write lock;
// the close from the window must not wait for it past its grace.
TEST_F(uplinkPortTest, ASupervisorThatStopsReadingNeverHoldsTheClose) {
    const int filler = ::open(sup.path().c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    const std::string chunk(1024, 'f');
    while (::write(filler, chunk.data(), chunk.size()) > 0) {
    }
    openPort();
    const std::string text(guplinkFrame::maxTextBytes, 'x');
    platform::Thread answering;
    // The line may still take an answer or two, which fill it.
    ASSERT_TRUE(answering.start("held answer", platform::ThreadPriority::normal, [&] {
        while (!port->stopping()) port->sendResponse(true, 'X', gstr(text.c_str()));
    }));
    ASSERT_TRUE(platform::eventually([] {
#ifdef SYS_poll
        if (platform::threadWaitsInCall("held answer", SYS_poll)) return true;
#endif
        return platform::threadWaitsInCall("held answer", SYS_ppoll);
    }));
    using namespace std::chrono_literals;
    auto closed = std::async(std::launch::async, [&] { port->close(); });
    const bool inTime = closed.wait_for(20s) == std::future_status::ready;
    EXPECT_TRUE(inTime) << "the close waited for the held answer";
    // Failed: the supervisor reads again, so that the answer and the close end.
    if (!inTime) platform::eventually([&] {
        while (sup.anyByteWithin(0)) {
        }
        return closed.wait_for(0s) == std::future_status::ready;
    });
    answering.join();
    EXPECT_FALSE(port->isOpen());
    ::close(filler);
}

// A line whose device's open never returns (a device path on a share that stopped answering):
// the open returns at once, the stop does not wait for the device, and the line the device
// gives at last is closed, neither served nor stored as open; the port opens again then.
TEST_F(uplinkPortTest, AnOpenThatNeverReturnsHoldsNeitherItsCallerNorTheStop) {
    struct heldDevice {
        std::mutex lock;
        std::condition_variable answer;
        bool released = false;
        int asked = 0;
        bool heldCaller = false;
    };
    const auto device = std::make_shared<heldDevice>();
    const std::thread::id caller = std::this_thread::get_id();
    port = std::make_unique<guplinkPort>(gstr(sup.path().c_str()), [device, caller](const std::string& name,
                                                                                  const guplinkSettings& s) {
        {
            std::unique_lock<std::mutex> hold(device->lock);
            ++device->asked;
            if (std::this_thread::get_id() == caller) device->heldCaller = true;
            // Past the patience the device answers, so that a failing test ends.
            device->answer.wait_for(hold, uplinktest::openPatience, [&] { return device->released; });
        }
        return guplinkPort::systemLineOpener()(name, s);
    });
    const auto asked = [&] {
        std::lock_guard<std::mutex> hold(device->lock);
        return device->asked;
    };
    std::atomic<int> answers{0};
    port->open(guplinkSettings{}, 1, [&answers](int) { ++answers; });
    {
        std::lock_guard<std::mutex> hold(device->lock);
        EXPECT_FALSE(device->heldCaller) << "the open waited for the device";
    }
    ASSERT_TRUE(platform::eventually([&] { return asked() == 1; }));
    EXPECT_GE(uplinkThreadsLeft(), 1);
    port->stop();
    EXPECT_FALSE(port->isOpen());
    {
        std::lock_guard<std::mutex> hold(device->lock);
        EXPECT_FALSE(device->released) << "the stop waited for the device";
        device->released = true;
        device->answer.notify_all();
    }
    // The device answers now: its line goes unused.
    ASSERT_TRUE(platform::eventually([] { return uplinkThreadsLeft() == 0; }));
    EXPECT_FALSE(port->isOpen());
    EXPECT_EQ(answers.load(), 0);
    EXPECT_EQ(gregistryKey(("SABus\\" + sup.path()).c_str()).readInt("Open", -1), -1);
    ASSERT_EQ(uplinktest::openAndWait(*port, guplinkSettings{}, 1), 1);
    expectReply("U", ack, 'U', "-");
}

// A request waits for the sign-on lock, which another thread holds (a window asking who is
// signed on): the stop ends that wait, and the reader with it, at once, with the request refused.
TEST_F(uplinkPortTest, AStopEndsAReaderThatWaitsForTheSignOnLock) {
    openPort();
    std::future<void> stopped;
    bool inTime = false;
    {
        gmutexLock held(gsecuritySession().mutex(), gtimeout::infinite);
        ASSERT_TRUE(sup.sendFrame(address, "U"));
        ASSERT_TRUE(platform::eventually([] { return platform::threadWaitsInCall("uplink reader", SYS_futex); }));
        stopped = std::async(std::launch::async, [&] { port->stop(); });
        inTime = stopped.wait_for(20s) == std::future_status::ready;
        // Failed: the lock goes, so that the reader and the stop end.
    }
    stopped.wait();
    EXPECT_TRUE(inTime) << "the stop waited for a reader that waits for the sign-on lock";
    EXPECT_FALSE(port->readerLeft()) << "the reader went on waiting for the sign-on lock past the stop";
    expectNextReply("U", nak, 'U', "OPC");
}

// A reader in a wait that its port's stop does not end (an acknowledgement queued behind a work
// item that does not end) holds the stop for a bound only: the reader is named in the log and
// left, and the port opens again once it has ended.
TEST_F(uplinkPortTest, AStopLeavesAReaderThatDoesNotEndAndNamesIt) {
    struct heldWork : grequest {
        explicit heldWork(std::shared_future<void> release) : release(std::move(release)) {}
        void execute() override { release.wait_for(std::chrono::seconds(60)); }
        std::shared_future<void> release;
    };
    std::promise<void> release;
    openPort();
    expectReply("URscada", ack, 'U', "");
    gworkQueue::instance().post(new heldWork(release.get_future().share()));
    ASSERT_TRUE(sup.sendFrame(address, "A"));
    ASSERT_TRUE(platform::eventually([] { return platform::threadWaitsInCall("uplink reader", SYS_futex); }));
    auto stopped = std::async(std::launch::async, [&] { port->stop(); });
    const bool inTime = stopped.wait_for(20s) == std::future_status::ready;
    EXPECT_TRUE(inTime) << "the stop waited for a reader that does not end";
    EXPECT_TRUE(port->readerLeft());
    EXPECT_GE(uplinkThreadsLeft(), 1);
    EXPECT_EQ(gui.logCount("The reader of the uplink port " + sup.path() + " did not end within 4 s of its stop"), 1);
    // The work ends, and the reader with it.
    release.set_value();
    stopped.wait();
    ASSERT_TRUE(platform::eventually([&] { return !port->readerLeft(); }));
    ASSERT_EQ(uplinktest::openAndWait(*port, guplinkSettings{}, 1), 1);
    expectReply("U", ack, 'U', "Rscada");
}

// An uplink program may use every category but parent variables, the user interface,
// BUFFER, the driver and message triggers and their parameters, and remote requests; its
// own port's words and TRIGGER$ included.
TEST(uplinkTask, RefusesTheCategoriesNoRequestCanServe) {
    struct silentPort : guplinkReplier {
        void sendResponse(bool, char, const gstr&) override {}
    } port;
    gcodeTable program("P");
    program.setText("X = 1");
    const gprogramReference reference(&program);
    guplinkTask task(reference, gstr("R"), std::make_shared<guplinkAnswer>(port, 'R'));
    const std::set<int32_t> refused{sclCategory::parentVariables, sclCategory::userInterface,
                                    sclCategory::buffer,          sclCategory::triggerDriver,
                                    sclCategory::triggerMessage,  sclCategory::triggerParameters,
                                    sclCategory::remoteRequest};
    for (int32_t category = sclCategory::general; category <= sclCategory::uplinkPort; ++category)
        EXPECT_EQ(task.isCategoryAllowed(category), refused.count(category) != 0 ? 0 : 1) << "category " << category;
}

TEST(uplinkTask, AnErrorNamesItsLineUpTo9999) {
    std::string text;
    for (int i = 0; i < 12344; ++i) text += "X = 1\n";
    const gstr message("Syntax error");
    EXPECT_EQ(std::string(guplinkTask::errorText(text.c_str(), static_cast<int32_t>(text.size()), message).view()),
              "PRG9999Syntax error");
    EXPECT_EQ(std::string(guplinkTask::errorText(text.c_str(), 12, message).view()), "PRG0003Syntax error");
    EXPECT_EQ(std::string(guplinkTask::errorText(text.c_str(), 0, message).view()), "PRG0001Syntax error");
}

}  // namespace
