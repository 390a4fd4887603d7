// Which SOURCE kinds each register class takes, with every subsystem started as the
// program starts it: a kind is taken by exactly the classes that list it, and the others
// refuse the SOURCE line itself as a bad value.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/core/gcoreservicesscope.h"
#include "devices/gdriver.h"
#include "devices/jserialport.h"
#include "foundation/gfile.h"
#include "foundation/guiservices.h"
#include "platform/testfolders.h"
#include "registers/gregisterhooks.h"
#include "registers/gregistersummary.h"
#include "screens/gimagecodec.h"
#include "security/gmainframe.h"
#include "station/gobjectkind.h"
#include "station/gstationloader.h"
#include "station/gstationobject.h"
#include "station/gstationstartup.h"

namespace {

class quietGui : public gguiServices {
public:
    int messageBox(const gstr&, uint32_t) override { return gidCancel; }
    void postMessageBox(const gstr&, uint32_t) override {}
    void postLogLine(const gstr&, int) override {}
};

// Program services that accept every program and run none: enough for the PROCESSOR and
// SUMMARY kinds to be offered.
class idlePrograms : public gregisterProgramServices, public gsummaryProgramRunner {
public:
    gstationObject* createInlineProgram() override { return new gstationObject; }
    int canStart() override { return 0; }
    void startEventTask(gregister&, gdatabaseObject*, gstationObject*) override {}
    int runProcessor(const gregisterProgramRef&, gregister&, gprocessorResult&) override { return 0; }
};

class idleDevicePrograms : public gdeviceProgramServices, public gresponseProgramRunner {
public:
    std::unique_ptr<gstationObject> makeProgramBlock() override { return std::make_unique<gstationObject>(); }
    int canStart() override { return 0; }
    void startTriggerTask(gdriver&, gstationObject&, const gstr&, const gdriverResponse*) override {}
    int runProcessor(const gregisterProgramRef&, gregister&, const char*, int32_t, gresponseProgramResult&) override {
        return 0;
    }
};

class noMainWindow : public gmainFrame {
public:
    void postSignOnResult(int) override {}
    void setShiftTimer(uint32_t) override {}
    void killShiftTimer() override {}
};

enum classes : unsigned { bistate = 1, digital = 2, analog = 4, text = 8 };

struct kindRow {
    const char* kind;
    unsigned takenBy;
    // Why a listed kind is refused by every class for now (null: it is built).
    const char* notBuilt = nullptr;
};

// Every kind keyword the four classes list after SOURCE, and the classes that list it.
const std::vector<kindRow> kindTable = {
    {"BISTATE", bistate},
    {"BIT MASK", bistate},
    {"G2D BIT MASK", bistate},
    {"GRAND SUMMARY", bistate},
    {"NETWORK", bistate},
    {"PING", bistate},
    {"SEARCH STRING", bistate},
    {"TIMEOUT", bistate},
    {"DIGITAL", digital},
    {"BIT COLLECTION", digital},
    {"G2D BIT COLLECTION", digital},
    {"DIRECT", digital},
    {"G2D THRESHOLDS", digital},
    {"STRINGS", digital},
    {"THRESHOLDS", digital},
    {"ANALOG", analog},
    {"LEVEL", analog, "what value it scales, and from which lines, is not settled"},
    {"FILTER", text},
    {"G2D FILTER", text},
    {"LITERAL", text},
    {"STRING", text},
    {"G2 PARAMETER", bistate | digital | analog | text},
    {"NETWORK2", bistate | digital | analog | text},
    {"PARAMETER", bistate | digital | analog | text},
    {"PROCESSOR", bistate | digital | analog | text},
    {"SUMMARY", bistate | digital | analog | text},
    // A keyword that is no source kind of any class.
    {"PORT", 0},
};

struct registerClass {
    unsigned bit;
    const char* header;
};
const registerClass registerClasses[] = {
    {bistate, "BISTATE_REG"}, {digital, "DIGITAL_REG"}, {analog, "ANALOG_REG"}, {text, "STRING_REG"}};

class sourceKinds : public ::testing::Test {
protected:
    void SetUp() override {
        gstartCore({.foundation = {.gui = &gui},
                    .station = {.pictureCodec = &codec},
                    .registers = {.programs = &registerPrograms, .summaryPrograms = &registerPrograms},
                    .devices = {.programs = &devicePrograms, .responsePrograms = &devicePrograms},
                    .security = {.mainFrame = &window}});
        gstationHooks steps = gstationHooks::installed();
        steps.startPorts = nullptr;
        gstationHooks::install(steps);
    }

    int load(const std::string& text, int32_t& line) {
        const std::string path = home.at("site.stn");
        std::ofstream(path, std::ios::binary) << text;
        gfileName file;
        file.path.assign(path.c_str());
        const int result = loadStationFile(file, &line);
        closeAllPorts();
        closeStation();
        unloadStation();
        gundefinedObjects = 0;
        return result;
    }

    platform::TestHome home{"orvant-sourcekinds"};
    quietGui gui;
    gimageCodec codec;
    idlePrograms registerPrograms;
    idleDevicePrograms devicePrograms;
    noMainWindow window;
    gcoreServicesScope services;
};

TEST_F(sourceKinds, EachClassTakesExactlyTheKindsItListsAndRefusesTheSourceLineOfOthers) {
    constexpr int32_t sourceLine = 2;
    for (const kindRow& row : kindTable) {
        for (const registerClass& cls : registerClasses) {
            const std::string text =
                std::string(cls.header) + " R\nSOURCE " + row.kind + "\nEND\nLEVEL NONE\nEND\n";
            int32_t line = -1;
            const int result = load(text, line);
            const bool refused = result != gloadOk && line == sourceLine;
            const std::string what = std::string(cls.header) + " SOURCE " + row.kind;
            if (row.notBuilt != nullptr) {
                EXPECT_TRUE(refused && result == gloadBadValue) << what << " is taken: update the table (it was not built: "
                                                                << row.notBuilt << ")";
            } else if (row.takenBy & cls.bit) {
                EXPECT_FALSE(refused) << what << ": refused with " << result;
            } else {
                EXPECT_TRUE(refused) << what << ": taken (result " << result << " at line " << line << ")";
                if (refused) {
                    EXPECT_EQ(result, gloadBadValue) << what;
                }
            }
        }
    }
}

}  // namespace
