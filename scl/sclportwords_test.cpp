/*
 * Runs small SCL programs against a simulated serial device and checks variables, error numbers
 * and the bytes the device received. The first fixture loads a station whose port thread keeps
 * polling, so grabs really compete with it; the second opens the port by hand, without a thread,
 * to try second-family commands. In both, run executes one program and, when its text carries an @
 * mark, also checks that the error was reported at that place. An error number of -1 stands for a
 * program that ended without error.
 */
#include "scl/sclportwords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devices/family2/family2_station_test.h"
#include "devices/gdeviceservices.h"
#include "devices/jserialport.h"
#include "foundation/gfile.h"
#include "platform/testfolders.h"
#include "platform/testwait.h"
#include "registers/gregisterservices.h"
#include "scl/scl_test_support.h"
#include "station/gkeyword.h"
#include "station/gobjectkind.h"
#include "station/gstationloader.h"
#include "tools/simdevice/ptydevice.h"

namespace {

using platform::eventually;
using clock_type = std::chrono::steady_clock;

// A first-family panel on a port whose thread polls it for a temperature, which the
// simulated panel answers only after 300 ms.
const char* const deviceScript =
    "EXPECT \"T?\\r\" DELAY 300 REPLY \"T=1\\r\"\n"
    "EXPECT \"P?\\r\" REPLY \"PONG\\r\"\n"
    "EXPECT \"ACK\\r\" SILENT\n"
    "EXPECT \"HELLO\\r\" SILENT\n"
    "EXPECT \"RAW!\" SILENT\n";

// The device path is a parameter because it is known only once the simulator has started. The
// reply ack and the message alarm also serve as names of the wrong kind in the refusal tests.
std::string portStationText(const std::string& path) {
    return "MASK anyMask\nPATTERN \"@+\"\nTIMEOUT 1\nBUFFER_SIZE 32\nEND\n"
           "DRIVER PANEL\nSUFFIX \"\\r\"\nCOMMAND ping, \"P?\\r\", pong\nCOMMAND poll, \"T?\\r\", temp\n"
           "REPLY ack, \"ACK\\r\"\nRESPONSE pong, anyMask\nRESPONSE temp, anyMask\nMESSAGE alarm, anyMask\nEND\n"
           "PORT P2\nDEVICE_PATH \"" + path + "\"\nSETTINGS 9600, 8, NONE, 1\nLINE_TERM CR\nDELAY 0.05\n"
           "POLLING_SEQUENCE\nPOLL PANEL, poll\nEND\nDEVICE PANEL\nEND\nEND\n";
}

// The station runs with its port thread polling the simulated panel; programs run in the
// test's thread.
class sclPortWordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        stationKeywordTable();
        gregisterInstallKinds();
        gdevicesInstallKinds();
        gundefinedObjects = 0;
        // Set before start so that no request goes unrecorded. The lock is needed because the
        // test's thread reads the list while requests are still arriving.
        sim.setObserver([this](const simdevice::Event& event) {
            std::lock_guard<std::mutex> hold(lock);
            seen.emplace_back(event.request, clock_type::now());
        });
        std::string error;
        ASSERT_TRUE(sim.start(deviceScript, &error)) << error;
        const std::string file = home.at("site.stn");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // it is loaded.
        std::ofstream(file, std::ios::binary) << portStationText(sim.path());
        gfileName name;
        name.path.assign(file.c_str());
        int32_t line = 0;
        ASSERT_EQ(loadStationFile(name, &line), gloadOk) << line;
        // The table keeps the port; this pointer is good only until TearDown unloads the station.
        port = static_cast<jserialPort*>(gobjectKind::port().table.find(gstr("P2")));
        ASSERT_NE(port, nullptr);
    }
    void TearDown() override {
        // Ports are closed first, while the station objects their threads use still exist.
        closeAllPorts();
        closeStation();
        unloadStation();
        gundefinedObjects = 0;
    }

    std::unique_ptr<testRun> run(const std::string& source) {
        auto r = std::make_unique<testRun>(source);
        r->run();
        // The marker is negative when the program has no mark; then the place of an error is not
        // checked.
        if (r->marker >= 0) {
            EXPECT_EQ(r->errorOffset(), r->marker) << source;
        }
        return r;
    }
    // When the panel met the request last, or nothing when it has not.
    std::optional<clock_type::time_point> lastSeen(const std::string& request) {
        std::lock_guard<std::mutex> hold(lock);
        // Searched from the back because the same poll is recorded again and again and the newest
        // time is wanted.
        for (auto it = seen.rbegin(); it != seen.rend(); ++it)
            if (it->first == request) return it->second;
        return std::nullopt;
    }

    platform::TestHome home{"orvant-sclports"};
    jserialPort* port = nullptr;
    std::mutex lock;
    std::vector<std::pair<std::string, clock_type::time_point>> seen;
    simdevice::PtyDevice sim;   // last: stops before what its observer fills goes
};

// SENDSTR adds a carriage return and SENDBIN does not, which gives HELLO, return, RAW!. Then P?
// comes three times: from the command ping, from the text with the variable Q$ and from the text
// without one.
TEST_F(sclPortWordsTest, AGrabbedPortCarriesTheControlsTextsAndCommands) {
    auto r = run("GRAB \"P2\"\nSENDSTR \"P2\", \"HELLO\"\nSENDBIN \"P2\", \"RAW!\"\n"
                 "SENDCMD \"P2\", \"PANEL\", \"ping\", R$\nS% = DRVSUCCESS%\n"
                 "SENDSTR \"P2\", \"P?\", \"PANEL\", \"pong\", Q$\n"
                 "SENDSTR \"P2\", \"P?\", \"PANEL\", \"pong\"\nRELEASE");
    ASSERT_EQ(r->errorNumber(), -1);
    EXPECT_EQ(r->text("R$"), "PONG");
    EXPECT_EQ(r->text("Q$"), "PONG");
    EXPECT_EQ(r->boolean("S%"), 1);
    EXPECT_TRUE(eventually([this] { return lastSeen("RAW!").has_value(); }));
    const std::string received = sim.device().received();
    // One unbroken run of bytes is demanded: a poll slipping in between two statements would put
    // T? into it and fail the search.
    EXPECT_NE(received.find("HELLO\rRAW!P?\rP?\rP?\r"), std::string::npos) << received;
    // Released: the thread polls again.
    const size_t polls = std::count(received.begin(), received.end(), 'T');
    EXPECT_TRUE(eventually([&] {
        const std::string now = sim.device().received();
        return static_cast<size_t>(std::count(now.begin(), now.end(), 'T')) > polls;
    }));
}

TEST_F(sclPortWordsTest, PortStatementsRefuseWhatTheyCannotUse) {
    struct Case {
        const char* program;
        int error;
    } cases[] = {
        {"GRAB \"P2\", @\"P2\"", 17},
        {"GRAB @\"PX\"", 92},
        {"GRAB \"P2\"\n@GRAB \"P2\"", 68},
        {"RELEASE@", 66},
        {"GRAB \"P2\": RELEASE @X", sclErrorMisplacedValue},
        {"SENDCMD \"P2\", \"PANEL\", @\"ack\"", 86},
        {"SENDREPLY \"P2\", \"PANEL\", @\"ping\"", 113},
        {"SENDSTR \"P2\", \"x\", \"PANEL\", @\"alarm\"", 94},
        {"SENDSTR \"P2\", \"x\", @\"NONE\", \"pong\"", 87},
        {"SUSPEND @\"PX\"", 92},
    };
    // The run is a temporary, destroyed before the next case starts, so each case begins with a
    // fresh task.
    for (const Case& c : cases) EXPECT_EQ(run(c.program)->errorNumber(), c.error) << c.program;
    // Two cases have x as their text with a faulty operand behind it. Its absence shows that
    // operands are checked before anything is sent.
    EXPECT_EQ(sim.device().received().find('x'), std::string::npos);
}

TEST_F(sclPortWordsTest, SuspendStopsPollingAndResumeRestartsIt) {
    ASSERT_EQ(run("SUSPEND \"P2\"")->errorNumber(), -1);
    EXPECT_EQ(port->scriptSuspended(), 1);
    // Asked from a second program: the suspension belongs to the port, not the task, and so
    // outlasts the program that set it.
    EXPECT_EQ(run("X% = SUSPENDED%(\"P2\")")->boolean("X%"), 1);
    ASSERT_EQ(run("RESUME \"P2\"")->errorNumber(), -1);
    EXPECT_EQ(port->scriptSuspended(), 0);
}

// A reply sent while the port's thread waits for the answer to its own command goes out
// only once that exchange is over: the panel meets ACK no sooner than it answered T?.
TEST_F(sclPortWordsTest, AReplyWaitsForTheTransactionOnItsLine) {
    // Waiting for the first poll makes sure the exchange has begun. Its time is copied at once,
    // because later polls would move what lastSeen returns.
    ASSERT_TRUE(eventually([this] { return lastSeen("T?\r").has_value(); }));
    const clock_type::time_point asked = *lastSeen("T?\r");
    ASSERT_EQ(run("SENDREPLY \"P2\", \"PANEL\", \"ack\"")->errorNumber(), -1);
    ASSERT_TRUE(eventually([this] { return lastSeen("ACK\r").has_value(); }));
    // The panel answers T? after 300 ms, so ACK can follow only after about that time; 10 ms are
    // left for timing tolerance. Without the hold, ACK would arrive almost immediately.
    EXPECT_GE(*lastSeen("ACK\r") - asked, std::chrono::milliseconds(290));
}

// A second-family command sent by a control: the reply reaches the device's objects for
// the parameter values the control gave, and the control's record of its last transaction.
class sclSecondFamilySendTest : public g2stationTest {
protected:
    void SetUp() override {
        g2stationTest::SetUp();
        std::string error;
        // The reply V=25! is taken apart by the three response elements below: V= and the closing
        // mark are matched as fixed parts, and 25 becomes Value, the source of the object Level.
        ASSERT_TRUE(sim.start(R"(EXPECT "R" REPLY "V=25!")", &error)) << error;
        const std::string text =
            "G2DRIVER Proto\n"
            "CR_TEMPLATE Ask\nBUFFER_SIZE 64\nDELAY 0.3\n"
            "COMMAND_ELEMENT FIXED STRING\nSTRING \"R\"\nEND\n"
            "RESPONSE_ELEMENT REGEXP\nPATTERN V=\nEND\n"
            "RESPONSE_ELEMENT DATA\nNAME Value\nPATTERN #+\nEND\n"
            "RESPONSE_ELEMENT REGEXP\nPATTERN !\nEND\n"
            "END\n"
            "COMMAND Read\nCR_TEMPLATE Ask\nPARAMETER Ch, DIGITAL\nEND\n"
            "OBJECT Level, ANALOG\nPARAMETER Ch, DIGITAL\nSOURCE ANALOG NUMBER\nDATA Read, Value\nTYPE DECIMAL\n"
            "SYMBOLS NONE, -, NONE, .\nEND\nEND\n"
            "END\n"
            "PORT P1\nDEVICE_PATH \"" + sim.path() + "\"\nSETTINGS 9600, 8, NONE, 1\nLINE_TERM CR\n"
            "G2DEVICE Dev\nDRIVER Proto\nEND\nEND\n";
        int32_t line = 0;
        ASSERT_EQ(load(text, &line), gloadOk) << line;
        drainWorkQueue();
        port = static_cast<jserialPort*>(gobjectKind::port().table.find(gstr("P1")));
        ASSERT_NE(port, nullptr);
        // Opened by hand because no port thread does it here; the settings repeat those of the
        // station text, and 1 means success.
        ASSERT_EQ(port->handle().open(sim.path().c_str(), 9600, 8, 0, 1, 0), 1);
    }

    // The port's thread does not run here: the control holds the port in a grab set
    // that was never grabbed.
    std::unique_ptr<testRun> run(const std::string& source) {
        auto r = std::make_unique<testRun>(source);
        auto set = std::make_unique<gdriverGrab>();
        set->add(*port);
        // With a set in the task, sclPortHold only checks that the port belongs to it and makes no
        // grab of its own. The set has to be in place before the program runs.
        r->task->setGrabSet(std::move(set));
        r->run();
        if (r->marker >= 0) {
            EXPECT_EQ(r->errorOffset(), r->marker) << source;
        }
        return r;
    }

    simdevice::PtyDevice sim;
    jserialPort* port = nullptr;
};

TEST_F(sclSecondFamilySendTest, SendCommandRunsTheCommandWithTheGivenValues) {
    // The value for Ch = 3 exists before the reply comes, so that the reply has a cell to fill.
    auto r = run("SETDRVOBJVAL \"P1\", \"Dev\", \"Level\", 3, 0\nSETDRVOBJVAL \"P1\", \"Dev\", \"Level\", 4, 0\n"
                 "SENDCMD \"P1\", \"Dev\", \"Read\", 3\nS% = DRVSUCCESS%\n"
                 "X = DRVOBJVAL(\"P1\", \"Dev\", \"Level\", 3): Y = DRVOBJVAL(\"P1\", \"Dev\", \"Level\", 4)");
    ASSERT_EQ(r->errorNumber(), -1);
    EXPECT_EQ(r->boolean("S%"), 1);
    // The reply was for Ch = 3, so 25 lands in that cell only; the cell for 4 keeps the 0 it was
    // given, which shows that the parameter value selects the target.
    EXPECT_EQ(r->number("X"), 25);
    EXPECT_EQ(r->number("Y"), 0);
    // Exact equality is possible because nothing polls this port: the single R comes from the one
    // SENDCMD.
    EXPECT_EQ(sim.device().received(), "R");

    // Ch is the only parameter of Read, so no value is too few (76) and two are too many (79). Ch
    // is DIGITAL, so the text "One" is refused (29), and Write is not a command of the driver
    // (86).
    struct Case {
        const char* program;
        int error;
    } cases[] = {
        {"SENDCMD \"P1\", \"Dev\", \"Read\"@", 76},
        {"SENDCMD \"P1\", \"Dev\", \"Read\", 3@, 4", 79},
        {"SENDCMD \"P1\", \"Dev\", \"Read\", @\"One\"", 29},
        {"SENDCMD \"P1\", \"Dev\", @\"Write\", 3", 86},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.program)->errorNumber(), c.error) << c.program;
    // Still the one R from before: none of the refused commands reached the device.
    EXPECT_EQ(sim.device().received(), "R");
}

}  // namespace
