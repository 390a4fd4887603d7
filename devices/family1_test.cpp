// The first driver family end to end: a station file is loaded, its port thread polls a
// simulated device over a pseudo-terminal, and the replies reach registers, alarms and
// the log.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/family1_station_test.h"
#include "devices/gdeviceservices.h"
#include "devices/gdriverpolled.h"
#include "devices/gnetworkdevice.h"
#include "devices/jserialport.h"
#include "foundation/gfile.h"
#include "foundation/gregistrykey.h"
#include "foundation/gworkqueue.h"
#include "foundation/plog.h"
#include "platform/registry.h"
#include "platform/testfolders.h"
#include "platform/testwait.h"
#include "registers/ganalogsupplement.h"
#include "registers/gbistatesupplement.h"
#include "registers/gdigitalsupplement.h"
#include "registers/gregister.h"
#include "registers/gregisterservices.h"
#include "registers/gstringsupplement.h"
#include "station/gkeyword.h"
#include "station/gobjectkind.h"
#include "station/gstationloader.h"
#include "tools/simdevice/ptydevice.h"

namespace {

using namespace std::chrono_literals;
using platform::eventually;

class LogLines : public plogRecordSink {
public:
    void sendLogRecord(const gdateTime&, const gstr& text, int kind, int) override {
        std::lock_guard<std::mutex> hold(lock);
        lines.emplace_back(std::string(text.view()), kind);
    }
    int count(const std::string& text, int kind = -1) {
        std::lock_guard<std::mutex> hold(lock);
        int n = 0;
        for (auto& [line, k] : lines)
            if (line == text && (kind == -1 || k == kind)) ++n;
        return n;
    }
    std::string all() {
        std::lock_guard<std::mutex> hold(lock);
        std::string out;
        for (auto& [line, k] : lines) out += std::to_string(k) + ":" + line + "\n";
        return out;
    }
    std::mutex lock;
    std::vector<std::pair<std::string, int>> lines;
};

std::string examplesFolder() { return (platform::sourceFolder() / "examples").string(); }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every DEVICE_PATH line of the station text points at the given path.
std::string withDevicePath(std::string text, const std::string& path) {
    std::string out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("DEVICE_PATH", 0) == 0) line = "DEVICE_PATH \"" + path + "\"";
        out += line + "\n";
    }
    return out;
}

// The station text without its SCREEN blocks (these tests install no screen kinds). A
// screen's own lines are indented: its END is the first one at the start of a line.
// The station without its screens and programs (they end the file, and a register starts
// one with ON_CONTROL), which this test has no kinds for.
std::string withoutScreens(const std::string& text) {
    std::string out;
    std::istringstream in(text);
    bool inScreen = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("# The station's programs", 0) == 0) break;
        if (line.rfind("ON_CONTROL ", 0) == 0) continue;
        if (!inScreen && line.rfind("SCREEN ", 0) == 0) inScreen = true;
        else if (!inScreen) out += line + "\n";
        else if (line == "END") inScreen = false;
    }
    return out;
}

class FamilyOne : public family1StationTest {
protected:
    void SetUp() override {
        family1StationTest::SetUp();
        log = std::make_shared<LogLines>();
        plog::addRecordSink(log);
    }
    void TearDown() override {
        family1StationTest::TearDown();
        plog::removeRecordSink(log.get());
    }

    static gregister* reg(const char* name) {
        return dynamic_cast<gregister*>(gobjectKind::bistateRegister().table.find(gstr(name)));
    }
    static double analogValue(const char* name) {
        std::vector<double> values;
        std::vector<int8_t> flags;
        static_cast<ganalogSupplement*>(reg(name)->getSupplement())->getValues(values, flags);
        return values.empty() ? -1.0 : values[0];
    }
    static uint32_t digitalValue(const char* name) {
        return static_cast<gdigitalSupplement*>(reg(name)->getSupplement())->getValue();
    }
    static std::string stringValue(const char* name) {
        gstr text;
        static_cast<gstringSupplement*>(reg(name)->getSupplement())->getValue(text);
        return std::string(text.view());
    }

    std::shared_ptr<LogLines> log;
};

TEST_F(FamilyOne, DemoStationFeedsEveryRegisterClassAndRaisesTheAlarm) {
    simdevice::PtyDevice sim;
    std::string error;
    // The demo's thermometer climbs a tenth of a degree at each poll; here it climbs a whole
    // degree from 28, so that it passes the limit within a few polls.
    std::string script = readFile(examplesFolder() + "/demo.sim");
    const std::string slow = "COUNTER 220 STEP 1 UNTIL 379";
    ASSERT_NE(script.find(slow), std::string::npos);
    script.replace(script.find(slow), slow.size(), "COUNTER 280 STEP 10 UNTIL 379");
    ASSERT_TRUE(sim.start(script, &error)) << error;
    ASSERT_EQ(load(withDevicePath(withoutScreens(readFile(examplesFolder() + "/demo.stn")), sim.path())), 0);

    // A register is marked valid a moment before its new value is stored (the value's report
    // carries the validity): from this thread its first value is waited for, then checked.
    ASSERT_TRUE(eventually([] { return reg("stationName")->invalid() == 0 && !stringValue("stationName").empty(); }))
        << log->all();
    EXPECT_EQ(stringValue("stationName"), "Pump station 1");
    ASSERT_TRUE(eventually([] { return reg("running")->invalid() == 0 && reg("running")->condition() == 1; })) << log->all();
    ASSERT_TRUE(eventually([] { return reg("pumpState")->invalid() == 0 && digitalValue("pumpState") != 0; }));
    EXPECT_EQ(digitalValue("pumpState"), 1u);
    // Byte 2 of "C=\x05\x01" has bit 4 set; byte 3 selects trigger 1.
    EXPECT_TRUE(eventually([] { return reg("overload")->invalid() == 0 && reg("overload")->condition() == 1; }));
    ASSERT_TRUE(eventually([] { return reg("starts")->invalid() == 0 && digitalValue("starts") != 0; }));
    EXPECT_EQ(digitalValue("starts"), 1u);
    // The error reply of "X?" matches the driver's error pattern: no value, but the device
    // still communicates.
    EXPECT_EQ(reg("extraStatus")->invalid(), 1);

    // Tenths of a degree, calibrated to degrees: above MAXIMUM 30 the alarm is raised and logged.
    ASSERT_TRUE(eventually([] { return reg("temperature")->condition() == 1 && analogValue("temperature") > 30.0; }))
        << log->all();
    EXPECT_TRUE(eventually([this] { return log->count("Water temperature alarm", 1) == 1; })) << log->all();
    EXPECT_EQ(log->count("Pump overload alarm", 1), 1) << log->all();
    EXPECT_EQ(log->all().find("timed out"), std::string::npos) << log->all();
}

// A PING register of a loaded station is polled from the station's start: the loopback
// host answers, so the register is valid and OFF. (A silent host's attempts are tested
// with a scripted host: no address outside the loopback is silent on every machine.)
TEST_F(FamilyOne, APingRegisterFollowsItsHostFromTheStationsStart) {
    if (platform::pingSocketKind() == 0)
        GTEST_SKIP() << "neither an ICMP datagram socket (net.ipv4.ping_group_range) nor a raw socket (root) here";
    ASSERT_EQ(load("BISTATE_REG loop\nLEVEL ALARM\nSOURCE PING\nADDRESS 127.0.0.1\nINTERVAL 1.5\nEND\nEND\n"), 0);
    EXPECT_TRUE(eventually([] { return reg("loop")->invalid() == 0 && reg("loop")->condition() == 0; })) << log->all();
    EXPECT_TRUE(eventually([this] { return log->count("loop alarm clear", 2) == 1; })) << log->all();
    gnetworkDevice::pollingStop();
    gnetworkDevice::pollingStart();
}

const char* silentScript =
    "EXPECT \"T?\\r\" REPLY \"T=21\\r\" SILENT SILENT SILENT SILENT REPLY \"T=22\\r\" REPLY \"T=23\\r\"\n";

const char* silentStation =
    "MASK m\nPATTERN \"T=#+\"\nSUFFIX \"\\r\"\nTIMEOUT 0.1\nBUFFER_SIZE 16\nEND\n"
    "DRIVER THERMO\nCOMMAND t, \"T?\\r\", temp\nRESPONSE temp, m\nEND\n"
    "PORT P1\nDEVICE_PATH \"PATH\"\nSETTINGS 9600, 8, NONE, 1\nLINE_TERM CR\nDELAY 0.02\n"
    "POLLING_SEQUENCE\nPOLL THERMO, t\nEND\nDEVICE THERMO\nTOLERANCE 2\nEND\nEND\n"
    "ANALOG_REG t\nLEVEL NONE\nSOURCE ANALOG\nRESPONSE P1, THERMO, temp\nOFFSET 2\nTYPE DECIMAL\nEND\nEND\n";

TEST_F(FamilyOne, SilentDeviceTimesOutAfterItsToleranceAndRecovers) {
    simdevice::PtyDevice sim;
    std::string error;
    ASSERT_TRUE(sim.start(silentScript, &error)) << error;
    ASSERT_EQ(load(withDevicePath(silentStation, sim.path())), 0);

    // Two silences are tolerated (the value is kept); the third is reported once; the
    // next reply reports the device communicating again.
    ASSERT_TRUE(eventually([this] { return log->count("THERMO on P1 communicating") == 1; })) << log->all();
    EXPECT_EQ(log->count("THERMO on P1 timed out", 5), 1) << log->all();
    EXPECT_EQ(log->count("THERMO on P1 communicating", 6), 1);
    const auto exchanges = sim.device().exchanges();
    ASSERT_GE(exchanges.size(), 6u);
    ASSERT_TRUE(eventually([] { return analogValue("t") >= 22.0 && reg("t")->invalid() == 0; }));
}

const char* messageStation =
    "MASK alarm\nPATTERN \"ALARM #+\"\nSUFFIX \"\\r\"\nTIMEOUT 0.2\nBUFFER_SIZE 32\nEND\n"
    "MASK ack\nPATTERN \"OK\"\nTIMEOUT 0.2\nBUFFER_SIZE 8\nEND\n"
    "DRIVER PANEL\nERROR_PATTERN \"FAIL\"\nMESSAGE alarm, alarm, ackAlarm\nREPLY ackAlarm, \"ACK\\r\"\nEND\n"
    "PORT P2\nDEVICE_PATH \"PATH\"\nSETTINGS 9600, 8, NONE, 1\nLINE_TERM CR\nWAIT_FOR_DATA YES\n"
    "DEVICE PANEL\nEND\nEND\n"
    "DIGITAL_REG zone\nLEVEL NONE\nSOURCE STRINGS\nRESPONSE P2, PANEL, alarm\nOFFSET 6\n"
    "TRIGGER 5, \"5\"\nTRIGGER 7, \"7\"\nEND\nEND\n";

TEST_F(FamilyOne, UnsolicitedMessageIsMatchedAnsweredAndItsErrorInvalidates) {
    simdevice::PtyDevice sim;
    std::string error;
    ASSERT_TRUE(sim.start("EXPECT \"ACK\\r\" SILENT\n", &error)) << error;
    ASSERT_EQ(load(withDevicePath(messageStation, sim.path())), 0);
    ASSERT_TRUE(eventually([] {
        auto* port = dynamic_cast<jserialPort*>(gobjectKind::port().table.find(gstr("P2")));
        return port != nullptr && port->status() == jserialPort::statusIdle;
    }));

    sim.device().send("noise ALARM 7\r");
    // Marked valid a moment before its value is stored: the value is waited for.
    ASSERT_TRUE(eventually([] { return reg("zone")->invalid() == 0 && digitalValue("zone") != 0; }));
    EXPECT_EQ(digitalValue("zone"), 7u);
    // The message names a reply: it goes back to the device.
    ASSERT_TRUE(sim.device().waitForExchanges(1, platform::conditionWait));
    EXPECT_EQ(sim.device().exchanges()[0].request, "ACK\r");

    // The driver's error pattern stands in for the message's own: its readers lose their value.
    sim.device().send("FAIL\r");
    EXPECT_TRUE(eventually([] { return reg("zone")->invalid() == 1; }));
}

TEST_F(FamilyOne, DisablingTheDeviceMasksItsRegistersAutomatically) {
    simdevice::PtyDevice sim;
    std::string error;
    ASSERT_TRUE(sim.start("EXPECT \"T?\\r\" REPLY \"T=21\\r\"\n", &error)) << error;
    ASSERT_EQ(load(withDevicePath(silentStation, sim.path())), 0);
    ASSERT_TRUE(eventually([] { return reg("t")->invalid() == 0; }));

    auto* port = dynamic_cast<jserialPort*>(gobjectKind::port().table.find(gstr("P1")));
    ASSERT_NE(port, nullptr);
    gdriver* device = port->firstDevice();
    struct Disable : grequest {
        explicit Disable(gdriver& d, int e) : d(d), e(e) {}
        void execute() override { d.setEnabled(e, 1); }
        gdriver& d;
        int e;
    };
    gworkQueue::instance().post(new Disable(*device, 0), gworkQueue::posting::waitUntilRun);
    EXPECT_EQ(reg("t")->autoMasked(), 1);
    EXPECT_EQ(log->count("THERMO on P1 disabled"), 1);
    // The disabled state is kept for the next start.
    EXPECT_EQ(gregistryKey("Drivers\\site.stn\\P1").readInt("THERMO", 1), 0);

    gworkQueue::instance().post(new Disable(*device, 1), gworkQueue::posting::waitUntilRun);
    EXPECT_EQ(reg("t")->autoMasked(), 0);
    EXPECT_EQ(gregistryKey("Drivers\\site.stn\\P1").hasValue("THERMO"), 0);
}

jserialPort* findPort(const char* name) { return dynamic_cast<jserialPort*>(gobjectKind::port().table.find(gstr(name))); }

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

const char* busyStation =
    "MASK m\nPATTERN \"T=#+\"\nSUFFIX \"\\r\"\nTIMEOUT 0.1\nBUFFER_SIZE 16\nEND\n"
    "DRIVER THERMO\nCOMMAND t, \"T?\\r\", temp\nRESPONSE temp, m\nEND\n"
    "PORT P1\nDEVICE_PATH \"PATH\"\nSETTINGS 9600, 8, NONE, 1\nLINE_TERM CR\nDELAY 0\n"
    "POLLING_SEQUENCE\nPOLL THERMO, t\nEND\nDEVICE THERMO\nEND\nEND\n"
    "ANALOG_REG t\nLEVEL NONE\nSOURCE ANALOG\nRESPONSE P1, THERMO, temp\nOFFSET 2\nTYPE DECIMAL\nEND\nEND\n";

// The device end of the line goes away (an adapter pulled out) and comes back at the same
// path: the port shows the line closed, says so once, does not spin while it waits, and
// polls again once the device is back. Meanwhile the device's reading is invalid; so it
// is while the line is closed by hand.
TEST_F(FamilyOne, AHungUpLineIsClosedAndReopenedWhenTheDeviceReturns) {
    const std::string link = folder + "/line";
    auto sim = std::make_unique<simdevice::PtyDevice>();
    std::string error;
    ASSERT_TRUE(sim->start("EXPECT \"T?\\r\" REPLY \"T=21\\r\"\n", &error)) << error;
    std::filesystem::create_symlink(sim->path(), link);
    ASSERT_EQ(load(withDevicePath(busyStation, link)), 0);
    jserialPort* port = findPort("P1");
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(eventually([] { return reg("t")->invalid() == 0; })) << log->all();

    // The device goes, and with it its path (a pseudo-terminal's number may be taken by
    // anyone once it is free).
    std::filesystem::remove(link);
    sim->stop();
    const std::string hungUp = "The line of P1 on " + link + " hung up; it is opened again when the device returns";
    ASSERT_TRUE(eventually([&] { return log->count(hungUp, 5) >= 1; })) << log->all();
    EXPECT_EQ(port->status(), jserialPort::statusClosed);
    EXPECT_EQ(port->isClosed(), 1);
    EXPECT_TRUE(eventually([] { return reg("t")->invalid() != 0; })) << "the lost device's reading stays valid";
    // While the line is down the port's thread only retries the open now and then.
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = processCpuSeconds();
    std::this_thread::sleep_for(500ms);
    const double cpu = processCpuSeconds() - cpuStart;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    EXPECT_LT(cpu, wall * 0.25) << "the port's thread spins while its line is down";
    EXPECT_EQ(log->count(hungUp), 1);
    EXPECT_EQ(log->count("Could not open P1 on " + link), 0) << log->all();
    EXPECT_NE(reg("t")->invalid(), 0);

    // The device returns at the same path.
    sim = std::make_unique<simdevice::PtyDevice>();
    ASSERT_TRUE(sim->start("EXPECT \"T?\\r\" REPLY \"T=22\\r\"\n", &error)) << error;
    std::filesystem::create_symlink(sim->path(), link);
    ASSERT_TRUE(eventually([this] { return log->count("P1 opened", 6) == 1; })) << log->all();
    ASSERT_TRUE(eventually([] { return reg("t")->invalid() == 0 && analogValue("t") == 22.0; })) << log->all();
    EXPECT_NE(port->status(), jserialPort::statusClosed);
    EXPECT_EQ(log->count(hungUp), 1);

    // Closed from Port Diagnostics, and opened again.
    port->setCloseRequest(1);
    port->wake(0);
    ASSERT_TRUE(eventually([this] { return log->count("P1 closed", 0) == 1; })) << log->all();
    EXPECT_TRUE(eventually([] { return reg("t")->invalid() != 0; })) << "a reading of a closed line stays valid";
    port->setCloseRequest(0);
    port->wake(0);
    EXPECT_TRUE(eventually([] { return reg("t")->invalid() == 0; })) << log->all();
}

// Closing a station while a command waits for a slow reply ends the wait at once; the
// cut-short wait is not taken for a silent device.
TEST_F(FamilyOne, ClosingAStationEndsAReplyWaitAtOnce) {
    // A close that waited for the reply's time-out would take all of it.
    constexpr auto replyWait = 60s;
    simdevice::PtyDevice sim;
    std::string error;
    ASSERT_TRUE(sim.start("EXPECT \"T?\\r\" SILENT\n", &error)) << error;
    std::string station = withDevicePath(busyStation, sim.path());
    station.replace(station.find("TIMEOUT 0.1"), 11, "TIMEOUT " + std::to_string(replyWait.count()));
    ASSERT_EQ(load(station), 0);
    jserialPort* port = findPort("P1");
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(sim.device().waitForExchanges(1, platform::conditionWait));
    ASSERT_TRUE(eventually([&] { return port->status() == jserialPort::statusWaitingResponse; }));

    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(closeAllPorts(gtimeout(static_cast<uint32_t>(std::chrono::milliseconds(2 * replyWait).count()))), 1);
    EXPECT_TRUE(platform::endedBeforeFault(start, replyWait));
    EXPECT_EQ(log->all().find("timed out"), std::string::npos) << log->all();
}

// A reply behind a long run of noise costs about the same whatever BUFFER_SIZE the
// answer's MASK gives: each byte is judged without searching the whole window again.
TEST_F(FamilyOne, ReplyMatchingCostDoesNotGrowWithTheBufferSize) {
    std::string noise;
    for (int i = 0; i < 4000; ++i) noise.push_back("abcdefgT=x"[i % 10]);
    const std::string script = "EXPECT \"T?\\r\" REPLY \"" + noise + "T=21\\r\"\n";
    double cpu[2] = {0, 0};
    int i = 0;
    for (const char* size : {"64", "4096"}) {
        simdevice::PtyDevice sim;
        std::string error;
        ASSERT_TRUE(sim.start(script, &error)) << error;
        std::string station = withDevicePath(busyStation, sim.path());
        station.replace(station.find("TIMEOUT 0.1"), 11, "TIMEOUT 5");
        station.replace(station.find("BUFFER_SIZE 16"), 14, std::string("BUFFER_SIZE ") + size);
        ASSERT_EQ(load(station), 0);
        ASSERT_TRUE(eventually([] { return reg("t")->invalid() == 0; })) << log->all();
        const size_t done = sim.device().exchanges().size();
        const double before = processCpuSeconds();
        ASSERT_TRUE(sim.device().waitForExchanges(done + 4, platform::conditionWait));
        cpu[i++] = processCpuSeconds() - before;
        EXPECT_EQ(log->all().find("timed out"), std::string::npos) << log->all();
        ASSERT_EQ(closeAllPorts(gtimeout(10000)), 1);
        closeStation();
        unloadStation();
    }
    EXPECT_LT(cpu[1], 4 * cpu[0] + 0.1) << cpu[0] << " s at 64 bytes, " << cpu[1] << " s at 4096";
}


// A capture window that closes on its own thread when asked, as the window's frame does.
class ClosingCaptureWindow : public gcaptureWindow {
public:
    explicit ClosingCaptureWindow(jportBase& port) : port(port) {}
    ~ClosingCaptureWindow() override {
        if (closer.joinable()) closer.join();
    }
    void postCapture(std::unique_ptr<gcaptureBlock>, int32_t) override {
        ++blocks;
        port.captureChannel().messageTaken();
    }
    void postClose() override {
        if (closer.joinable()) return;
        // The ring goes first: once the channel is detached the port may be freed.
        closer = std::thread([this] {
            port.detachCapture();
            port.captureChannel().detach(nullptr);
        });
    }
    bool onWindowThread() const override { return false; }
    void closeNow() override {}
    jportBase& port;
    std::atomic<int> blocks{0};
    std::thread closer;
};

// The Port Diagnostics dialog: takes every notice on a thread of its own.
class DiagnosticsDialog : public gportDiagnosticsSink {
public:
    DiagnosticsDialog() : taker([this] { run(); }) { services.emplace(gdeviceServices{.diagnostics = this}); }
    ~DiagnosticsDialog() override {
        services.reset();
        {
            std::lock_guard<std::mutex> hold(lock);
            stop = true;
        }
        taker.join();
    }
    void postStepNotice(std::shared_ptr<gstepNotice> notice) override {
        std::lock_guard<std::mutex> hold(lock);
        queue.push_back(std::move(notice));
    }
    std::atomic<int> taken{0};

private:
    void run() {
        for (;;) {
            std::shared_ptr<gstepNotice> notice;
            {
                std::lock_guard<std::mutex> hold(lock);
                if (stop) return;
                if (!queue.empty()) {
                    notice = queue.front();
                    queue.erase(queue.begin());
                }
            }
            if (!notice) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            ++taken;
            notice->handled();
        }
    }
    std::mutex lock;
    bool stop = false;
    std::vector<std::shared_ptr<gstepNotice>> queue;
    std::thread taker;
    std::optional<gservicesScope<gdeviceServices>> services;
};

const char* linkedStation =
    "MASK m\nPATTERN \"T=#+\"\nSUFFIX \"\\r\"\nTIMEOUT 0.2\nBUFFER_SIZE 16\nEND\n"
    "DRIVER THERMO\nCOMMAND t, \"T?\\r\", temp\nRESPONSE temp, m\nEND\n"
    "PORT P1\nDEVICE_PATH \"PATH1\"\nSETTINGS 9600, 8, NONE, 1\nLINE_TERM CR\n"
    "POLLING_SEQUENCE\nPOLL THERMO, t\nEND\nDEVICE THERMO\nEND\nEND\n"
    "PORT P2\nDEVICE_PATH \"PATH2\"\nSETTINGS 9600, 8, NONE, 1\nLINE_TERM CR\nPORT P1\n"
    "POLLING_SEQUENCE\nPOLL THERMO, t\nEND\nDEVICE THERMO\nEND\nEND\n"
    "ANALOG_REG t\nLEVEL NONE\nSOURCE ANALOG\nRESPONSE P1, THERMO, temp\nOFFSET 2\nTYPE DECIMAL\nEND\nEND\n";

// Stations are closed and unloaded while their ports poll at full speed, with a capture
// window open and the diagnostics dialog following a port: nothing of a closed station
// may be used once it is unloaded, and the next station starts clean.
TEST_F(FamilyOne, BusyStationsCloseAndUnloadCleanly) {
    DiagnosticsDialog dialog;
    for (int round = 0; round < 3; ++round) {
        simdevice::PtyDevice sim1, sim2;
        std::string error;
        ASSERT_TRUE(sim1.start("EXPECT \"T?\\r\" REPLY \"T=21\\r\"\n", &error)) << error;
        ASSERT_TRUE(sim2.start("EXPECT \"T?\\r\" REPLY \"T=22\\r\"\n", &error)) << error;
        std::string text = linkedStation;
        text.replace(text.find("PATH1"), 5, sim1.path());
        text.replace(text.find("PATH2"), 5, sim2.path());
        ASSERT_EQ(load(text), 0);

        auto* p1 = dynamic_cast<jserialPort*>(gobjectKind::port().table.find(gstr("P1")));
        auto* p2 = dynamic_cast<jserialPort*>(gobjectKind::port().table.find(gstr("P2")));
        ASSERT_NE(p1, nullptr);
        ASSERT_NE(p2, nullptr);
        ClosingCaptureWindow window(*p2);
        p2->attachCapture(&window, 50);
        setDiagnosticsPort(p1);
        ASSERT_TRUE(eventually([&] { return window.blocks.load() > 4 && dialog.taken.load() > 4; }));
        ASSERT_TRUE(eventually([] { return reg("t")->invalid() == 0; })) << log->all();

        ASSERT_EQ(closeAllPorts(gtimeout(10000)), 1);
        EXPECT_TRUE(window.closer.joinable());
        EXPECT_FALSE(p2->captureChannel().hasWindow());
        closeStation();
        unloadStation();
        EXPECT_EQ(getDiagnosticsPort(), nullptr);
        EXPECT_EQ(gobjectKind::port().table.count(), 0);
    }
}

}  // namespace
