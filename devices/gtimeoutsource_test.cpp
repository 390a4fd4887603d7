#include "devices/gtimeoutsource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "devices/family2/family2_station_test.h"
#include "devices/gcommandlist.h"
#include "devices/gporttransaction.h"
#include "registers/gregister.h"
#include "tools/simdevice/ptydevice.h"

namespace {

using Answer = simdevice::ModbusSlave::Answer;

// Two first-family devices on one line: THERMO answers every other poll, GAUGE always.
const char* thermoScript = "EXPECT \"T?\\r\" REPLY \"T=21\\r\" SILENT\nEXPECT \"U?\\r\" REPLY \"U=5\\r\"\n";

const std::string twoDevices =
    "MASK m\nPATTERN \"T=#+\"\nSUFFIX \"\\r\"\nTIMEOUT 0.1\nBUFFER_SIZE 16\nEND\n"
    "MASK n\nPATTERN \"U=#+\"\nSUFFIX \"\\r\"\nTIMEOUT 0.1\nBUFFER_SIZE 16\nEND\n"
    "DRIVER THERMO\nCOMMAND t, \"T?\\r\", temp\nRESPONSE temp, m\nEND\n"
    "DRIVER GAUGE\nCOMMAND u, \"U?\\r\", level\nRESPONSE level, n\nEND\n"
    "PORT P1\nDEVICE_PATH \"/dev/ttyS0\"\nSETTINGS 9600, 8, NONE, 1\nLINE_TERM CR\nDELAY 0\n"
    "POLLING_SEQUENCE\nPOLL THERMO, t\nPOLL GAUGE, u\nEND\nDEVICE THERMO\nEND\nDEVICE GAUGE\nEND\nEND\n";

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
    runStep(0);  // silent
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
    // The reads wait a tenth of a second for their replies, not half of one.
    std::string station = g2exampleFile("modbus-rtu.stn");
    station.replace(station.find("DELAY 0.5"), 9, "DELAY 0.1");
    ASSERT_NO_FATAL_FAILURE(loadAgainst(station + timeoutRegister("slave", "G2DEVICE LINE1, PUMPHOUSE\n") +
                                            timeoutRegister("line", "PORT LINE1\n"),
                                        "LINE1"));
    const auto all = {"slave", "line"};
    runStep(0);
    EXPECT_EQ(states(all), (std::vector<int32_t>{0, 0}));
    sim.device().forceAnswer(Answer::silent, 2);
    runStep(0);
    EXPECT_EQ(states(all), (std::vector<int32_t>{1, 1}));
    runStep(1);
    EXPECT_EQ(states(all), (std::vector<int32_t>{0, 0}));
}

}  // namespace
