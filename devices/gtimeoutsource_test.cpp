#include "devices/gtimeoutsource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "devices/family2/family2_station_test.h"
#include "devices/family2/g2command.h"
#include "devices/gcommandlist.h"
#include "devices/gporttransaction.h"
#include "registers/gregister.h"
#include "tools/simdevice/ptydevice.h"

namespace {

using Answer = simdevice::ModbusSlave::Answer;

// How long a step waits for an answer the device gives: far longer than a busy machine takes
// to answer, so that only a device that stays silent times out. A step the device never
// answers waits the short time instead, which no load can make the answer miss.
constexpr uint32_t answerTimeoutMs = 30000;
constexpr uint32_t silenceTimeoutMs = 100;

// Milliseconds as a station file's seconds.
std::string seconds(uint32_t ms) {
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    return std::to_string(ms / 1000) + "." + fraction;
}

// Two first-family devices on one line: THERMO answers its reading and never its status,
// GAUGE always answers.
const char* thermoScript = "EXPECT \"T?\\r\" REPLY \"T=21\\r\"\nEXPECT \"S?\\r\" SILENT\nEXPECT \"U?\\r\" REPLY \"U=5\\r\"\n";

std::string mask(const char* name, const char* pattern, uint32_t timeoutMs) {
    return std::string("MASK ") + name + "\nPATTERN \"" + pattern + "\"\nSUFFIX \"\\r\"\nTIMEOUT " + seconds(timeoutMs) +
           "\nBUFFER_SIZE 16\nEND\n";
}

// The polling sequence: THERMO's reading (step 0), GAUGE's (step 1), THERMO's status (step 2).
const std::string twoDevices =
    mask("m", "T=#+", answerTimeoutMs) + mask("n", "U=#+", answerTimeoutMs) + mask("q", "S=#+", silenceTimeoutMs) +
    "DRIVER THERMO\nCOMMAND t, \"T?\\r\", temp\nCOMMAND s, \"S?\\r\", status\nRESPONSE temp, m\n"
    "RESPONSE status, q\nEND\n"
    "DRIVER GAUGE\nCOMMAND u, \"U?\\r\", level\nRESPONSE level, n\nEND\n"
    "PORT P1\nDEVICE_PATH \"/dev/ttyS0\"\nSETTINGS 9600, 8, NONE, 1\nLINE_TERM CR\nDELAY 0\n"
    "POLLING_SEQUENCE\nPOLL THERMO, t\nPOLL GAUGE, u\nPOLL THERMO, s\nEND\nDEVICE THERMO\nEND\nDEVICE GAUGE\nEND\nEND\n";

std::string timeoutRegister(const char* name, const std::string& lines) {
    return std::string("BISTATE_REG ") + name + "\nLEVEL STATUS\nSOURCE TIMEOUT\n" + lines + "END\nEND\n";
}

std::string withTimeoutDevicePath(std::string text, const std::string& path) {
    const std::string line = "/dev/ttyS0";
    text.replace(text.find(line), line.size(), path);
    return text;
}

gregister* registerNamed(const char* name) { return static_cast<gregister*>(localRegisterTable().find(gstr(name))); }

class TimeoutSource : public g2stationTest {
protected:
    // Loads the station against the simulated device and opens its line; the test runs
    // the port's steps itself.
    void loadAgainst(const std::string& text, const char* portName) {
        loadStarted(withTimeoutDevicePath(text, sim.path()));
        port = static_cast<jserialPort*>(gobjectKind::port().table.find(gstr(portName)));
        ASSERT_TRUE(port != nullptr && port->pollingSequence());
        ASSERT_EQ(port->handle().open(sim.path().c_str(), 9600, 8, 0, 1, 0), 1);
    }
    // Runs the polling sequence's step (0 the first) once, and what it posted.
    void runStep(int index) {
        gportTransactionStep* step = port->pollingSequence()->first;
        for (int i = 0; i < index; ++i) step = step->next;
        step->execute(0);
        drainWorkQueue();
    }
    // Each register: -1 without a value, else its state (-2 when there is no such register).
    static std::vector<int32_t> states(std::initializer_list<const char*> names) {
        std::vector<int32_t> out;
        for (const char* name : names) {
            gregister* reg = registerNamed(name);
            out.push_back(reg == nullptr ? -2 : reg->invalid() != 0 ? -1 : static_cast<int32_t>(reg->condition()));
        }
        return out;
    }

    simdevice::PtyDevice sim;
    jserialPort* port = nullptr;
};

TEST_F(TimeoutSource, LoaderResults) {
    const int32_t first = 1 + static_cast<int32_t>(std::count(twoDevices.begin(), twoDevices.end(), '\n'));
    auto with = [&](const std::string& lines) { return twoDevices + timeoutRegister("r", lines); };
    expectLoads({
        {with("DEVICE P1, THERMO\n"), gloadOk, 0, "a first-family device"},
        {with("DRIVER THERMO\nPORT P1\n"), gloadOk, 0, "a driver, then its port"},
        {with("PORT P1\nDRIVER GAUGE\n"), gloadOk, 0, "a port, then its device"},
        {with("DEVICE P1, THERMO\nPORT P1\n"), gloadGivenTwice, first + 4, "PORT after DEVICE"},
        {with("PORT P1\nG2DEVICE P1, X\n"), gloadGivenTwice, first + 4, "G2DEVICE after PORT"},
        {with("DRIVER THERMO\nDRIVER GAUGE\n"), gloadGivenTwice, first + 4, "DRIVER twice"},
        {with("DRIVER THERMO\n"), gloadInvalidObject, first + 4, "only DRIVER"},
        {with(""), gloadInvalidObject, first + 3, "nothing"},
        {with("DEVICE P1\n"), gloadBadValue, first + 3, "DEVICE with a port alone"},
        {with("PORT P1, P2\n"), gloadBadValue, first + 3, "two ports"},
        {with("DEVICE P1, NOBODY\n"), gloadUndefinedName, 0, "a device the port does not have"},
    });
}

// With DEVICE (or DRIVER and PORT) only the device's steps count; with PORT every step of
// the line does. A disabled device masks its time-out registers.
TEST_F(TimeoutSource, FirstFamilyStepsTurnTheRegistersOnAndOff) {
    std::string error;
    ASSERT_TRUE(sim.start(thermoScript, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(loadAgainst(twoDevices + timeoutRegister("thermo", "DEVICE P1, THERMO\n") +
                                            timeoutRegister("byDriver", "DRIVER THERMO\nPORT P1\n") +
                                            timeoutRegister("line", "PORT P1\n"),
                                        "P1"));
    const auto all = {"thermo", "byDriver", "line"};
    EXPECT_EQ(states(all), (std::vector<int32_t>{-1, -1, -1}));

    runStep(0);  // answered
    EXPECT_EQ(states(all), (std::vector<int32_t>{0, 0, 0}));
    runStep(2);  // silent
    EXPECT_EQ(states(all), (std::vector<int32_t>{1, 1, 1}));
    runStep(1);  // GAUGE answers: only the line's register follows
    EXPECT_EQ(states(all), (std::vector<int32_t>{1, 1, 0}));
    runStep(0);
    EXPECT_EQ(states(all), (std::vector<int32_t>{0, 0, 0}));

    gdriver* thermo = port->findDevice(gstr("THERMO"));
    gworkQueue::instance().post(new grequestSetDeviceEnabled(*thermo, 0, 0), gworkQueue::posting::waitUntilRun);
    EXPECT_EQ(registerNamed("thermo")->autoMasked(), 1);
    EXPECT_EQ(registerNamed("line")->autoMasked(), 0);
}

// A second-family device times out once its command's retries are used up.
TEST_F(TimeoutSource, SecondFamilyDeviceAndItsPort) {
    std::string error;
    ASSERT_TRUE(sim.start(g2exampleFile("modbus-rtu.sim"), &error)) << error;
    // The commands wait long for the replies the slave gives; the one it withholds (each of
    // its tries) is waited for a short time of the command's own.
    std::string station = g2exampleFile("modbus-rtu.stn");
    const std::string exampleDelay = "DELAY 0.5";
    for (size_t at; (at = station.find(exampleDelay)) != std::string::npos;)
        station.replace(at, exampleDelay.size(), "DELAY " + seconds(answerTimeoutMs));
    ASSERT_NO_FATAL_FAILURE(loadAgainst(station + timeoutRegister("slave", "G2DEVICE LINE1, PUMPHOUSE\n") +
                                            timeoutRegister("line", "PORT LINE1\n"),
                                        "LINE1"));
    auto* driver = static_cast<g2driver*>(gobjectKind::g2driver().table.find(gstr("MODBUS_RTU")));
    ASSERT_NE(driver, nullptr);
    auto* holding = static_cast<g2command*>(driver->findCommand(gstr("READ_HOLDING")));
    ASSERT_NE(holding, nullptr);
    const auto all = {"slave", "line"};
    runStep(0);
    EXPECT_EQ(states(all), (std::vector<int32_t>{0, 0}));
    sim.device().forceAnswer(Answer::silent, 2);
    holding->timeout = gtimeout(silenceTimeoutMs);
    runStep(0);
    holding->timeout = gtimeout::infinite;
    EXPECT_EQ(states(all), (std::vector<int32_t>{1, 1}));
    runStep(1);
    EXPECT_EQ(states(all), (std::vector<int32_t>{0, 0}));
}

}  // namespace
