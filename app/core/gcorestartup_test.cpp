#include "app/core/gcorestartup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "devices/gdriver.h"
#include "devices/jserialport.h"
#include "foundation/gfile.h"
#include "foundation/gnamedtext.h"
#include "foundation/guiservices.h"
#include "foundation/gworkqueue.h"
#include "foundation/jhashtable.h"
#include "foundation/plog.h"
#include "net/gremoteserver.h"
#include "net/serverporttestsupport.h"
#include "platform/qt/offscreenimage.h"
#include "platform/qt/testapplication.h"
#include "app/core/corestandins.h"
#include "app/core/gcoreservicesscope.h"
#include "platform/testfolders.h"
#include "platform/testwait.h"
#include "registers/ganalogsupplement.h"
#include "registers/gdigitalsupplement.h"
#include "registers/gregisterdata.h"
#include "registers/gregister.h"
#include "registers/gstringsupplement.h"
#include "programs/gscheduler.h"
#include "scl/sclservices.h"
#include "scl/sclthreadtask.h"
#include "foundation/gtimerservice.h"
#include "screens/gblink.h"
#include "screens/gdc.h"
#include "screens/gimagecodec.h"
#include "screens/gindbistate.h"
#include "screens/gindlabel.h"
#include "screens/gindregistertext.h"
#include "screens/gscreen.h"
#include "station/gobjectkind.h"
#include "station/gstationloader.h"
#include "station/gstationobject.h"
#include "station/gstationstartup.h"
#include "tools/peer/gpeerclient.h"
#include "tools/simdevice/ptydevice.h"

namespace {

// The demo screen is drawn off-screen, through Qt.
const auto* const guiApplication = ::testing::AddGlobalTestEnvironment(new platform::GuiApplicationEnvironment);

// The log window's lines, from any thread: a port's thread logs an alarm of the station
// while the test's thread acknowledges one.
class recordingGui : public gguiServices {
public:
    int messageBox(const gstr&, uint32_t) override { return gidCancel; }
    void postMessageBox(const gstr&, uint32_t) override {}
    void postLogLine(const gstr& line, int) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.emplace_back(gnamedText::withoutMarks(line).view());
    }
    int count(const std::string& text) {
        std::lock_guard<std::mutex> hold(m_lock);
        return static_cast<int>(std::count_if(m_lines.begin(), m_lines.end(),
                                              [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_lines;
    }
    void clear() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.clear();
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

const std::string missingText = "service is missing";

// Every subsystem's services and the station's start-up steps are put back after each test.
class coreStartup : public ::testing::Test {
protected:
    // Everything a complete application provides.
    gcoreServices everything() {
        return {.foundation = {.gui = &gui},
                .station = {.pictureCodec = &codec},
                .registers = {.programs = &registerPrograms, .summaryPrograms = &registerPrograms},
                .devices = {.programs = &programsOfDevices, .responsePrograms = &programsOfDevices},
                .security = {.mainFrame = &window}};
    }

    platform::TestHome home{"orvant-startup"};
    recordingGui gui;
    gimageCodec codec;
    gidleRegisterPrograms registerPrograms;
    gidleDevicePrograms programsOfDevices;
    gidleMainFrame window;

    gcoreServicesScope services;
};

TEST_F(coreStartup, AStationOfEverySubsystemsKindsLoadsAfterTheStartUp) {
    EXPECT_TRUE(gstartCore(everything()).empty());
    EXPECT_EQ(gui.count(missingText), 0);

    for (gobjectKind* kind : {&gobjectKind::mask(), &gobjectKind::driver(), &gobjectKind::port(),
                              &gobjectKind::bistateRegister(), &gobjectKind::parameter(), &gobjectKind::screen()}) {
        EXPECT_TRUE(kind->isAvailable()) << kind->name.c_str();
    }
    const gstationHooks installed = gstationHooks::installed();
    EXPECT_NE(installed.checkPorts, nullptr);
    EXPECT_NE(installed.startPorts, nullptr);
    EXPECT_NE(installed.threadsStillRunning, nullptr);
    EXPECT_NE(installed.refreshRegisters, nullptr);
    EXPECT_NE(installed.runDeferredInitialisations, nullptr);
    EXPECT_NE(installed.stationUnloaded, nullptr);
    EXPECT_NE(installed.showScreen, nullptr);
    EXPECT_NE(gscreenFlushInstalled(), nullptr);
    EXPECT_NE(gpictureLookupAgainInstalled(), nullptr);
    // A sign-off below the diagnostics clearance reaches the ports' diagnostics windows.
    EXPECT_EQ(gsecurityServices::installed().closePortDiagnostics, &closeAllPortDiagnostics);

    // The station layer's masks, the registers' kinds and parameters, a driver definition.
    const std::string path = home.at("site.stn");
    std::ofstream(path) << "PARAMETER Mode\nDEFAULT \"auto\"\nEND\n"
                           "MASK m\nPATTERN \"T=#+\"\nSUFFIX \"\\r\"\nTIMEOUT 0.1\nBUFFER_SIZE 16\nEND\n"
                           "DRIVER THERMO\nCOMMAND t, \"T?\\r\", temp\nRESPONSE temp, m\nEND\n"
                           "BISTATE_REG Pump\nLEVEL ALARM\nEND\n"
                           "ANALOG_REG Level\nLEVEL ALARM\nMAXIMUM 3\nMINIMUM -1.5\nEND\n";
    gfileName file;
    file.path.assign(path.c_str());
    int32_t line = -1;
    EXPECT_EQ(loadStationFile(file, &line), gloadOk) << "line " << line;
    closeStation();
    EXPECT_EQ(unloadStation(), 1);
}

TEST_F(coreStartup, EachMissingRequiredServiceIsLoggedOnceAndOptionalOnesNot) {
    // Only the user interface: every other required service is missing, no optional one
    // is mentioned; the station's programs serve the registers and devices by themselves.
    const gmissingServices missing = gstartCore({.foundation = {.gui = &gui}});
    const std::vector<std::string> expected = {"picture codec", "main window"};
    EXPECT_EQ(std::vector<std::string>(missing.begin(), missing.end()), expected);
    EXPECT_EQ(gui.count(missingText), static_cast<int>(expected.size())) << ::testing::PrintToString(gui.lines());
    for (const std::string& name : expected) EXPECT_EQ(gui.count("The " + name + " service is missing"), 1) << name;

    // With everything required, only what is still missing is told.
    gui.clear();
    gcoreServices withoutWindow = everything();
    withoutWindow.security.mainFrame = nullptr;
    EXPECT_EQ(gstartCore(withoutWindow).size(), 1u);
    EXPECT_EQ(gui.lines().size(), 1u);
    EXPECT_EQ(gui.count("The main window service is missing"), 1);
}

TEST_F(coreStartup, WithoutAUserInterfaceTheMissingServicesReachTheLogFile) {
    gfileName log;
    log.path.assign(home.at("events.log").c_str());
    ASSERT_EQ(plog::open(log), 1);
    const gmissingServices missing = gstartCore({});
    plog::close();
    ASSERT_EQ(missing.size(), 3u);
    EXPECT_STREQ(missing.front(), "user interface");

    std::ifstream in(home.at("events.log"));
    std::stringstream text;
    text << in.rdbuf();
    int lines = 0;
    for (std::string l; std::getline(text, l);) lines += l.find(missingText) != std::string::npos ? 1 : 0;
    EXPECT_EQ(lines, 3) << text.str();
}

// A station started again and again on the started core; whatever a test leaves loaded ends
// with it.
class restartedStation : public coreStartup {
protected:
    void TearDown() override { gendCoreStation(); }
};

// A program that runs as the station opens reads what its register kept from the last run,
// however many other registers have kept values to restore (those defined after it are
// restored first): it counts one more start each time, and no start finds the count lost.
TEST_F(restartedStation, AStartUpProgramReadsTheValueItsRegisterKept) {
    gcoreServices services = everything();
    services.registers.programs = nullptr;  // the station's own programs run
    services.registers.summaryPrograms = nullptr;
    ASSERT_TRUE(gstartCore(services).empty());

    constexpr int32_t countBefore = 40;
    constexpr int otherKeptRegisters = 20000;
    constexpr int32_t starts = 3;
    const char* const keptDigital = "\nLEVEL NONE\nSOURCE G2 PARAMETER\nPERSISTENT YES\nEND\nEND\n";
    std::string text = std::string("DIGITAL_REG starts") + keptDigital +
                       "DIGITAL_REG seen\nLEVEL NONE\nSOURCE G2 PARAMETER\nEND\nEND\n";
    for (int i = 0; i < otherKeptRegisters; ++i) text += "DIGITAL_REG kept" + std::to_string(i) + keptDigital;
    text += "PROGRAM countStart\nEXEC_AT_STARTUP YES\n"
            "CODE \"N = DIGVAL(\\\"starts\\\"): SETDIGVAL \\\"starts\\\", N + 1: SETDIGVAL \\\"seen\\\", N\"\nEND\n";
    const std::string path = home.at("kept.stn");
    std::ofstream(path) << text;
    setRegisterDataStationFile(path.c_str());
    storeRegisterDataDword(countBefore, "starts", "Value");

    gfileName file;
    file.path.assign(path.c_str());
    for (int32_t start = 0; start < starts; ++start) {
        SCOPED_TRACE("start " + std::to_string(start + 1));
        int32_t line = -1;
        ASSERT_EQ(loadStationFile(file, &line), gloadOk) << "line " << line;
        auto* seen = static_cast<gregister*>(localRegisterTable().find(gstr("seen")));
        ASSERT_NE(seen, nullptr);
        // The program sets "seen" last, once it has counted.
        ASSERT_TRUE(platform::eventually([&] { return seen->invalid() == 0; }));
        EXPECT_EQ(static_cast<gdigitalSupplement*>(seen->getSupplement())->getValue(),
                  static_cast<uint32_t>(countBefore + start));
        ASSERT_TRUE(platform::eventually([] { return sclThreadTask::runningCount() == 0; }));
        gendCoreStation();
    }
    int32_t kept = -1;
    ASSERT_EQ(queryRegisterDataDword(kept, "starts", "Value"), 1);
    EXPECT_EQ(kept, countBefore + starts);
}

// --- the demo station and its overview screen

std::string examplesFile(const char* name) {
    return (platform::sourceFolder() / "examples" / name).string();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The text with every occurrence of from replaced by to.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class recordingShell : public gscreenShell {
public:
    void openInMdi(gscreen& screen) override { shown.emplace_back(screen.name.view()); }
    gscreen* runModal(gscreen&) override { return nullptr; }
    void playAlarmSound() override {}
    std::vector<std::string> shown;
};

// The demo station run against its simulated pump (demo.sim, or a variant of it), with
// every kind installed; its overview screen is drawn off-screen as its view draws it.
class demoStation : public coreStartup {
protected:
    void TearDown() override {
        gendCoreStation();
        for (int i = 0; i < 2 && gblink::phase() != 0; ++i) gblink::tick();
    }

    // The demo station (with extra lines at its end) against the script. With stand-ins the
    // programs start nothing and run no data processor; otherwise the station's own do.
    void start(const std::string& script, bool standIns = true, const std::string& extra = {}) {
        startExample("demo.stn", "Overview", script, standIns, extra);
    }
    // An example station of the examples folder against the script; screen is the one the
    // tests look at.
    void startExample(const char* station, const char* screen, const std::string& script, bool standIns = true,
                      const std::string& extra = {}) {
        gcoreServices services = everything();
        services.screens.shell = &shell;
        if (!standIns) {
            services.registers.programs = nullptr;
            services.registers.summaryPrograms = nullptr;
            services.devices.programs = nullptr;
            services.devices.responsePrograms = nullptr;
            services.scl.ui = &user;
        }
        ASSERT_TRUE(gstartCore(services).empty());
        std::string error;
        ASSERT_TRUE(sim.start(script, &error)) << error;
        const std::string path = home.at(station);
        std::ofstream(path, std::ios::binary)
            << replaced(readFile(examplesFile(station)), "\"/dev/ttyS0\"", "\"" + sim.path() + "\"") << extra;
        gfileName file;
        file.path.assign(path.c_str());
        int32_t line = -1;
        ASSERT_EQ(loadStationFile(file, &line), gloadOk) << "line " << line;
        overview = static_cast<gscreen*>(gobjectKind::screen().table.find(gstr(screen)));
        ASSERT_NE(overview, nullptr);
    }

    static gregister* reg(const char* name) { return static_cast<gregister*>(localRegisterTable().find(gstr(name))); }
    static double temperature() {
        std::vector<double> values;
        std::vector<int8_t> flags;
        static_cast<ganalogSupplement*>(reg("temperature")->getSupplement())->getValues(values, flags);
        return values.empty() ? -1.0 : values.back();
    }

    // The number of the station's registers; each must have one label and one indicator on
    // the screen looked at.
    int everyRegisterShownOnce() {
        std::map<std::string, int> indicators, labels;
        for (gindIndicator* i = overview->indicators; i; i = i->nextIndicator) {
            uint32_t bits = 0;
            if (gregister* r = i->getContextRegister(bits)) ++indicators[std::string(r->name.view())];
        }
        for (gindObject* o = overview->firstObject; o; o = o->nextObject) {
            auto* label = dynamic_cast<gindLabel*>(o);
            if (label && label->reg) ++labels[std::string(label->reg->name.view())];
        }
        int registers = 0;
        jhashIterator it(&localRegisterTable());
        for (gregister* r = nullptr; it.get(r);) {
            ++registers;
            const std::string name(r->name.view());
            EXPECT_EQ(indicators[name], 1) << name;
            EXPECT_EQ(labels[name], 1) << name;
        }
        return registers;
    }

    template <class Indicator>
    Indicator* indicatorOf(const char* name) {
        for (gindIndicator* i = overview->indicators; i; i = i->nextIndicator) {
            uint32_t bits = 0;
            if (i->getContextRegister(bits) == reg(name)) return dynamic_cast<Indicator*>(i);
        }
        return nullptr;
    }

    // The whole screen on its background, as the view paints it.
    std::unique_ptr<platform::OffscreenImage> render() {
        auto image = blank();
        gdc dc(image->device());
        overview->drawObjects(dc);
        return image;
    }
    std::unique_ptr<platform::OffscreenImage> blank() {
        const gcolor& b = overview->background;
        return std::make_unique<platform::OffscreenImage>(overview->bounds.x2 + 1, overview->bounds.y2 + 1,
                                                          platform::DrawColor{b.red, b.green, b.blue});
    }
    static platform::DrawColor centreOf(const platform::OffscreenImage& image, const grect& r) {
        return image.pixel((r.x1 + r.x2) / 2, (r.y1 + r.y2) / 2);
    }
    // The phase toggles at every tick: two ticks reach either phase, or the toggle is broken.
    static void setPhase(int32_t phase) {
        for (int i = 0; i < 2 && gblink::phase() != phase; ++i) gblink::tick();
        ASSERT_EQ(gblink::phase(), phase);
    }

    // The user as the station's programs meet it: each report is noted by its first line.
    class programUser : public sclUserInterface {
    public:
        void showError(const gstr& report, const gstr&, int32_t, sclReportMode) override {
            std::lock_guard<std::mutex> lock(mutex);
            const std::string text(report.view());
            reports.push_back(text.substr(0, text.find('\n')));
        }
        void message(const gstr&, sclMessageKind, const gstr&) override {}
        int confirm(const gstr&, bool, const gstr&) override { return 0; }
        int input(const gstr&, const gstr&, gstr&) override { return 0; }
        std::vector<std::string> taken() {
            std::lock_guard<std::mutex> lock(mutex);
            return reports;
        }
        std::mutex mutex;
        std::vector<std::string> reports;
    };

    recordingShell shell;
    programUser user;
    simdevice::PtyDevice sim;
    gscreen* overview = nullptr;
};

TEST_F(demoStation, TheOverviewShowsEveryRegisterWithALabelAndAnIndicator) {
    ASSERT_NO_FATAL_FAILURE(start(readFile(examplesFile("demo.sim"))));
    EXPECT_EQ(shell.shown, std::vector<std::string>{"Overview"});
    EXPECT_EQ(overview->inMenu, 1);

    EXPECT_EQ(everyRegisterShownOnce(), 8);
    EXPECT_NE(indicatorOf<gindAnalog>("temperature"), nullptr);
    EXPECT_NE(indicatorOf<gindBistate>("running"), nullptr);
    EXPECT_NE(indicatorOf<gindBistate>("overload"), nullptr);
    EXPECT_NE(indicatorOf<gindMultiState>("pumpState"), nullptr);
    EXPECT_NE(indicatorOf<gindDigital>("starts"), nullptr);
    EXPECT_NE(indicatorOf<gindString>("stationName"), nullptr);
    EXPECT_NE(indicatorOf<gindString>("extraStatus"), nullptr);
    EXPECT_NE(indicatorOf<gindString>("statusCheck"), nullptr);
}

// The second screen of the demo is in the menu, not shown at the start; it shows the pump's
// registers with the same labels and indicators.
TEST_F(demoStation, ASecondScreenShowsThePump) {
    ASSERT_NO_FATAL_FAILURE(start(readFile(examplesFile("demo.sim"))));
    auto* pump = static_cast<gscreen*>(gobjectKind::screen().table.find(gstr("Pump")));
    ASSERT_NE(pump, nullptr);
    EXPECT_EQ(pump->inMenu, 1);
    EXPECT_EQ(shell.shown, std::vector<std::string>{"Overview"});
    overview = pump;
    ASSERT_NE(indicatorOf<gindBistate>("overload"), nullptr);
    ASSERT_TRUE(platform::eventually([&] { return reg("overload")->invalid() == 0 && reg("overload")->isActive(); }));
    setPhase(0);
    EXPECT_EQ(centreOf(*render(), indicatorOf<gindBistate>("overload")->bounds), (platform::DrawColor{0xFF, 0, 0}));
}

// The Modbus example opens on a screen of every register of the station, whose values come
// from the simulated slave.
TEST_F(demoStation, TheModbusExampleShowsEveryRegisterOnItsScreen) {
    ASSERT_NO_FATAL_FAILURE(startExample("modbus-rtu.stn", "PumpHouse", readFile(examplesFile("modbus-rtu.sim"))));
    EXPECT_EQ(shell.shown, std::vector<std::string>{"PumpHouse"});
    EXPECT_EQ(everyRegisterShownOnce(), 6);
    for (const char* name : {"tankLevel", "waterTemperature", "pumpSpeed", "pumpRunning", "pumpOverload", "inletValveOpen"}) {
        SCOPED_TRACE(name);
        ASSERT_NE(reg(name), nullptr);
        EXPECT_TRUE(platform::eventually([&] { return reg(name)->invalid() == 0; }));
    }
    EXPECT_NE(indicatorOf<gindAnalog>("tankLevel"), nullptr);
    // Coil 0 is set: the pump's lamp is green. (A register is marked valid a moment before its
    // state is stored: the state is waited for.)
    ASSERT_TRUE(platform::eventually([&] { return reg("pumpRunning")->condition() == 1; }));
    EXPECT_EQ(centreOf(*render(), indicatorOf<gindBistate>("pumpRunning")->bounds), (platform::DrawColor{0, 0xC0, 0}));
}

TEST_F(demoStation, TheStationsProgramsRunAsItOpensAndItsDataProcessorFillsARegister) {
    // The demo's own programs, an endless one started with the station, and a failing
    // program started by the pump's start.
    ASSERT_NO_FATAL_FAILURE(start(readFile(examplesFile("demo.sim")), false,
          "PROGRAM endless\nTITLE \"Endless\"\nEXEC_AT_STARTUP YES\nCODE \"10 GOTO 10\"\nEND\n"
          "PROGRAM failing\nTITLE \"Failing start\"\nCODE \"X = )\"\nEND\n"
          "BISTATE_REG started\nLEVEL STATUS\nON_CONTROL failing\nSOURCE SEARCH STRING\n"
          "RESPONSE LINE1, PUMP, status\nSEARCH_STRING \"RUN\"\nEND\nEND\n"));
    auto* check = static_cast<gstringSupplement*>(reg("statusCheck")->getSupplement());
    ASSERT_TRUE(platform::eventually([&] {
        gstr text;
        check->getValue(text);
        return text == "reply received";
    }));
    ASSERT_TRUE(platform::eventually([&] { return !user.taken().empty(); }));
    EXPECT_EQ(user.taken(), std::vector<std::string>{"The following error occurred in the SCL program \"Failing start:\""});
    EXPECT_EQ(gscheduler::instance().scheduleCount(), 1u);

    // Closing: the endless program keeps the stop waiting, then is killed at once.
    EXPECT_GE(sclThreadTask::runningCount(), 1);
    EXPECT_FALSE(sclThreadTask::stopAll(200));
    sclThreadTask::kill();
    EXPECT_EQ(sclThreadTask::runningCount(), 0);
}

TEST_F(demoStation, TheOverloadLampBlinksRedUntilAcknowledged) {
    ASSERT_NO_FATAL_FAILURE(start(readFile(examplesFile("demo.sim"))));
    gregister* overload = reg("overload");
    const grect lamp = indicatorOf<gindBistate>("overload")->bounds;
    ASSERT_TRUE(platform::eventually([&] { return overload->invalid() == 0 && overload->isActive(); }));
    const platform::DrawColor red{0xFF, 0, 0}, darkRed{0x70, 0, 0};
    setPhase(0);
    EXPECT_EQ(centreOf(*render(), lamp), red);
    setPhase(1);
    EXPECT_EQ(centreOf(*render(), lamp), darkRed);
    overload->acknowledge();
    ASSERT_TRUE(platform::eventually([&] { return !overload->isActive(); }));
    EXPECT_EQ(centreOf(*render(), lamp), red);
    setPhase(0);
    EXPECT_EQ(centreOf(*render(), lamp), red);
}

// The core's start-up makes the station server's connections the registers' clients: a
// computer connected to the loaded station hears of a change.
TEST_F(demoStation, ConnectedComputersHearOfRegisterChanges) {
    gremoteServer::settings anyPort;
    anyPort.port = 0;
    gremoteServer::instance().configure(anyPort);
    ASSERT_NO_FATAL_FAILURE(start(readFile(examplesFile("demo.sim"))));
    gregister* overload = reg("overload");
    ASSERT_TRUE(platform::eventually([&] { return overload->invalid() == 0 && overload->isActive(); }));
    gpeerClient peer;
    peer.setReceiveTimeout(20000);
    ASSERT_EQ(peer.connectLoopback(gremoteServer::instance().listeningPort()), 1);
    peer.openStation();
    peer.receiveStation();
    peer.sendLogOnlyAlarms(false);
    // The present state comes once the connection follows the station.
    peer.readUntil(gpeer::codeRegisterFlags);
    overload->acknowledge();
    EXPECT_EQ(peer.readUntil(gpeer::codeAcknowledged).name, "overload");
    peer.close();
    gremoteServer::instance().configure(testServerSettings());
}

// A computer that connects is told which devices are disabled, before the registers' states:
// the pump disabled while the station runs, and again once the station, opened anew, has
// restored it as disabled.
TEST_F(demoStation, AComputerThatConnectsHearsWhichDevicesAreDisabled) {
    gremoteServer::settings anyPort;
    anyPort.port = 0;
    gremoteServer::instance().configure(anyPort);
    ASSERT_NO_FATAL_FAILURE(start(readFile(examplesFile("demo.sim"))));
    auto pump = [] {
        auto* line = static_cast<jserialPort*>(gobjectKind::port().table.find(gstr("LINE1")));
        return line ? static_cast<gdriver*>(line->devices(gdriverFamily::first).find(gstr("PUMP"))) : nullptr;
    };
    // The texts of the "disabled" log records a computer hears as it connects, up to the
    // registers' first state.
    auto disabledHeard = [] {
        gpeerClient peer;
        peer.setReceiveTimeout(20000);
        EXPECT_EQ(peer.connectLoopback(gremoteServer::instance().listeningPort()), 1);
        peer.openStation();
        peer.receiveStation();
        peer.sendLogOnlyAlarms(false);
        std::vector<std::string> heard;
        for (gpeerClient::message m = peer.readMessage(); m.code != gpeer::codeRegisterFlags; m = peer.readMessage())
            if (m.code == gpeer::codeLogEvent && m.text.find("disabled") != std::string::npos) heard.push_back(m.text);
        peer.close();
        return heard;
    };
    const std::vector<std::string> pumpDisabled{"Pump controller on Line 1 disabled"};
    ASSERT_NE(pump(), nullptr);
    EXPECT_TRUE(disabledHeard().empty());
    gworkQueue::instance().post(new grequestSetDeviceEnabled(*pump(), 0, 1));
    ASSERT_TRUE(platform::eventually([&] { return pump()->enabled.load() == 0; }));
    EXPECT_EQ(disabledHeard(), pumpDisabled);

    gendCoreStation();
    gfileName file;
    file.path.assign(home.at("demo.stn").c_str());
    int32_t line = -1;
    ASSERT_EQ(loadStationFile(file, &line), gloadOk) << "line " << line;
    ASSERT_NE(pump(), nullptr);
    ASSERT_TRUE(platform::eventually([&] { return pump()->enabled.load() == 0; }));
    EXPECT_EQ(disabledHeard(), pumpDisabled);
    gremoteServer::instance().configure(testServerSettings());
}

TEST_F(demoStation, TheOverloadLampIsGreenWhileThePumpIsNotOverloaded) {
    // The same pump with bit 4 of the counters' byte clear.
    const std::string script = readFile(examplesFile("demo.sim"));
    ASSERT_NE(script.find("C=\\x05\\x01"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(start(replaced(script, "C=\\x05\\x01", "C=\\x01\\x01")));
    gregister* overload = reg("overload");
    const grect lamp = indicatorOf<gindBistate>("overload")->bounds;
    ASSERT_TRUE(platform::eventually([&] { return overload->invalid() == 0; }));
    EXPECT_EQ(overload->condition(), 0);
    for (int32_t phase : {0, 1}) {
        setPhase(phase);
        EXPECT_EQ(centreOf(*render(), lamp), (platform::DrawColor{0, 0xA0, 0})) << phase;
    }
}

TEST_F(demoStation, TheTemperatureShowsItsValueWithOneDecimalAndItsUnit) {
    ASSERT_NO_FATAL_FAILURE(start(readFile(examplesFile("demo.sim"))));
    gindAnalog* indicator = indicatorOf<gindAnalog>("temperature");
    ASSERT_NE(indicator, nullptr);
    const grect box = indicator->bounds;
    // The indicator's area of a render, as pixels.
    auto area = [&](const platform::OffscreenImage& image) {
        std::vector<platform::DrawColor> pixels;
        for (int32_t y = box.y1; y <= box.y2; ++y)
            for (int32_t x = box.x1; x <= box.x2; ++x) pixels.push_back(image.pixel(x, y));
        return pixels;
    };
    // The screen as it looks when the indicator shows that text in its OFF look: every
    // other object, then the text where the indicator writes its value.
    auto showing = [&](const std::string& text) {
        auto image = blank();
        gdc dc(image->device());
        const guserLevels user = guserLevels::of(overview->userRecord());
        for (gindObject* o = overview->firstObject; o; o = o->nextObject)
            if (o != indicator) o->drawIfVisible(dc, user);
        dc.selectTextStyle(indicator->styles[gindRegisterText::offStyle]->textStyle);
        dc.device().drawText(gdc::exclusive(indicator->textRect), text, dc.textFormat());
        return image;
    };
    gregister* t = reg("temperature");
    // Two values within the limit (it climbs from 22.0 a tenth at each poll): each shows
    // its own text, drawn in the OFF look.
    std::vector<double> seen;
    std::vector<std::vector<platform::DrawColor>> shown;
    ASSERT_TRUE(platform::eventually(
        [&] {
            const double before = temperature();
            if (t->invalid() != 0 || t->condition() != 0 || before > 30.0) return false;
            if (!seen.empty() && seen.back() == before) return false;
            auto image = render();
            if (temperature() != before || t->condition() != 0) return false;
            char text[32];
            std::snprintf(text, sizeof text, "%.1f \xB0" "C", before);
            EXPECT_EQ(area(*image), area(*showing(text))) << text;
            seen.push_back(before);
            shown.push_back(area(*image));
            return seen.size() == 2;
        },
        std::chrono::milliseconds(20000)));
    EXPECT_NE(shown[0], shown[1]);
}

}  // namespace
