// Which SOURCE kinds each register class takes, with every subsystem started as the
// program starts it: a kind is taken by exactly the classes that list it, and the others
// refuse the SOURCE line itself as a bad value.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/core/corestandins.h"
#include "app/core/gcoreservicesscope.h"
#include "devices/jserialport.h"
#include "foundation/gfile.h"
#include "foundation/guiservices.h"
#include "platform/testfolders.h"
#include "screens/gimagecodec.h"
#include "station/gobjectkind.h"
#include "station/gstationloader.h"
#include "station/gstationstartup.h"

namespace {

class quietGui : public gguiServices {
public:
    int messageBox(const gstr&, uint32_t) override { return gidCancel; }
    void postMessageBox(const gstr&, uint32_t) override {}
    void postLogLine(const gstr&, int) override {}
};

struct kindRow {
    const char* kind;
    // The classes that take it.
    bool bistate, digital, analog, text;
    // Why a listed kind is refused by every class for now (null: it is built).
    const char* notBuilt = nullptr;
};

// Every kind keyword the four classes list after SOURCE, and the classes that list it.
const std::vector<kindRow> kindTable = {
    {"BISTATE", true, false, false, false},
    {"BIT MASK", true, false, false, false},
    {"G2D BIT MASK", true, false, false, false},
    {"GRAND SUMMARY", true, false, false, false},
    {"NETWORK", true, false, false, false},
    {"PING", true, false, false, false},
    {"SEARCH STRING", true, false, false, false},
    {"TIMEOUT", true, false, false, false},
    {"DIGITAL", false, true, false, false},
    {"BIT COLLECTION", false, true, false, false},
    {"G2D BIT COLLECTION", false, true, false, false},
    {"DIRECT", false, true, false, false},
    {"G2D THRESHOLDS", false, true, false, false},
    {"STRINGS", false, true, false, false},
    {"THRESHOLDS", false, true, false, false},
    {"ANALOG", false, false, true, false},
    {"LEVEL", false, false, true, false, "what value it scales, and from which lines, is not settled"},
    {"FILTER", false, false, false, true},
    {"G2D FILTER", false, false, false, true},
    {"LITERAL", false, false, false, true},
    {"STRING", false, false, false, true},
    {"G2 PARAMETER", true, true, true, true},
    {"NETWORK2", true, true, true, true},
    {"PARAMETER", true, true, true, true},
    {"PROCESSOR", true, true, true, true},
    {"SUMMARY", true, true, true, true},
    // A keyword that is no source kind of any class.
    {"PORT", false, false, false, false},
};

struct registerClass {
    bool kindRow::*takes;
    const char* header;
};
const registerClass registerClasses[] = {{&kindRow::bistate, "BISTATE_REG"},
                                         {&kindRow::digital, "DIGITAL_REG"},
                                         {&kindRow::analog, "ANALOG_REG"},
                                         {&kindRow::text, "STRING_REG"}};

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
    gidleRegisterPrograms registerPrograms;
    gidleDevicePrograms devicePrograms;
    gidleMainFrame window;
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
            } else if (row.*cls.takes) {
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
