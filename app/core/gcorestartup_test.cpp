#include "app/core/gcorestartup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/gfile.h"
#include "foundation/guiservices.h"
#include "foundation/plog.h"
#include "platform/testfolders.h"
#include "screens/gimagecodec.h"
#include "station/gobjectkind.h"
#include "station/gstationloader.h"
#include "station/gstationobject.h"
#include "station/gstationstartup.h"

namespace {

class recordingGui : public gguiServices {
public:
    int messageBox(const gstr&, uint32_t) override { return gidCancel; }
    void postMessageBox(const gstr&, uint32_t) override {}
    void postLogLine(const gstr& line, int) override { lines.emplace_back(line.view()); }
    int count(const std::string& text) const {
        return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                              [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
    std::vector<std::string> lines;
};

// Stand-ins for the services that later subsystems and the application implement.
class programs : public gregisterProgramServices, public gsummaryProgramRunner {
public:
    gstationObject* createInlineProgram() override { return new gstationObject; }
    int canStart() override { return 0; }
    void startEventTask(gregister&, gdatabaseObject*, gstationObject*) override {}
    int runProcessor(const gregisterProgramRef&, gregister&, gprocessorResult&) override { return 0; }
};

class devicePrograms : public gdeviceProgramServices, public gresponseProgramRunner {
public:
    std::unique_ptr<gstationObject> makeProgramBlock() override { return std::make_unique<gstationObject>(); }
    int canStart() override { return 0; }
    void startTriggerTask(gdriver&, gstationObject&, const gstr&, void*) override {}
    int runProcessor(const gregisterProgramRef&, gregister&, const char*, int32_t, gresponseProgramResult&) override {
        return 0;
    }
};

class mainWindow : public gmainFrame {
public:
    void postSignOnResult(int) override {}
    void setShiftTimer(uint32_t) override {}
    void killShiftTimer() override {}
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
    programs registerPrograms;
    devicePrograms programsOfDevices;
    mainWindow window;

    gservicesScope<gfoundationServices> foundation{gfoundationServices::installed()};
    gservicesScope<gstationServices> station{gstationServices::installed()};
    gservicesScope<gregisterServices> registers{gregisterServices::installed()};
    gservicesScope<gdeviceServices> devices{gdeviceServices::installed()};
    gservicesScope<gsecurityServices> security{gsecurityServices::installed()};
    gservicesScope<gscreenServices> screens{gscreenServices::installed()};
    gservicesScope<gstationHooks> steps{gstationHooks::installed()};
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
    // is mentioned.
    const gmissingServices missing = gstartCore({.foundation = {.gui = &gui}});
    const std::vector<std::string> expected = {"picture codec",          "register control programs",
                                               "summary programs",       "device trigger programs",
                                               "response processor programs", "main window"};
    EXPECT_EQ(std::vector<std::string>(missing.begin(), missing.end()), expected);
    EXPECT_EQ(gui.count(missingText), static_cast<int>(expected.size())) << ::testing::PrintToString(gui.lines);
    for (const std::string& name : expected) EXPECT_EQ(gui.count("The " + name + " service is missing"), 1) << name;

    // With everything required, only what is still missing is told.
    gui.lines.clear();
    gcoreServices withoutPrograms = everything();
    withoutPrograms.devices.programs = nullptr;
    EXPECT_EQ(gstartCore(withoutPrograms).size(), 1u);
    EXPECT_EQ(gui.lines.size(), 1u);
    EXPECT_EQ(gui.count("The device trigger programs service is missing"), 1);
}

TEST_F(coreStartup, WithoutAUserInterfaceTheMissingServicesReachTheLogFile) {
    gfileName log;
    log.path.assign(home.at("events.log").c_str());
    ASSERT_EQ(plog::open(log), 1);
    const gmissingServices missing = gstartCore({});
    plog::close();
    ASSERT_EQ(missing.size(), 7u);
    EXPECT_STREQ(missing.front(), "user interface");

    std::ifstream in(home.at("events.log"));
    std::stringstream text;
    text << in.rdbuf();
    int lines = 0;
    for (std::string l; std::getline(text, l);) lines += l.find(missingText) != std::string::npos ? 1 : 0;
    EXPECT_EQ(lines, 7) << text.str();
}

}  // namespace
