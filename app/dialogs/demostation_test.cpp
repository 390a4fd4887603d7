// The shipped demo station against the operator's data dialogs: each of them lists data of
// the demo, so that an operator trying the program meets none of them empty or greyed.
#include <QListWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/controls/cextentlistbox.h"
#include "app/core/corestandins.h"
#include "app/core/gcoreservicesscope.h"
#include "app/dialogs/ccalibrationdialog.h"
#include "app/dialogs/cconfiguredatadialog.h"
#include "app/dialogs/cenabledevicesdialog.h"
#include "app/dialogs/climitsdialog.h"
#include "app/dialogs/cmaskdatadialog.h"
#include "app/dialogs/cresponsetimesdialog.h"
#include "app/dialogs/dialogtestsupport.h"
#include "devices/gdriverpolled.h"
#include "devices/jserialport.h"
#include "foundation/gfile.h"
#include "foundation/jhashtable.h"
#include "platform/testfolders.h"
#include "registers/ganalogsupplement.h"
#include "registers/gbistatesupplement.h"
#include "registers/gregisterhooks.h"
#include "registers/gregister.h"
#include "screens/gimagecodec.h"
#include "screens/gscreen.h"
#include "station/gobjectkind.h"
#include "station/gstationloader.h"
#include "station/gstationstartup.h"

namespace {

std::string demoStationText() {
    std::ifstream in(std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "examples" / "demo.stn",
                     std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The demo station loaded with every kind of the program; its line is never opened.
class DemoStationDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gstartCore({.foundation = {.gui = &gui},
                                .station = {.pictureCodec = &codec},
                                .registers = {.programs = &registerPrograms, .summaryPrograms = &registerPrograms},
                                .devices = {.programs = &devicePrograms, .responsePrograms = &devicePrograms},
                                .security = {.mainFrame = &window}})
                        .empty());
        gstationHooks steps = gstationHooks::installed();
        steps.startPorts = nullptr;
        gstationHooks::install(steps);
        // The flags only ever rise while the program runs: lowered here, they show what
        // this load raised.
        for (std::atomic<int>* flag :
             {&ganyRegisterCalibratable, &ganyRegisterLimitsSettable, &ganyResponseTimeSettable, &ganyRegisterPersistent})
            flag->store(0);
        const std::string text = demoStationText();
        ASSERT_NE(text.find("SCREEN "), std::string::npos);
        const std::string path = home.at("demo.stn");
        std::ofstream(path, std::ios::binary) << text;
        gfileName file;
        file.path.assign(path.c_str());
        int32_t line = -1;
        ASSERT_EQ(loadStationFile(file, &line), gloadOk) << "line " << line;
    }
    // A program starts with the demo: it ends before the station goes.
    void TearDown() override { gendCoreStation(); }

    platform::TestHome home{"orvant-demo-dialogs"};
    recordingGui gui;
    gimageCodec codec;
    gidleRegisterPrograms registerPrograms;
    gidleDevicePrograms devicePrograms;
    gidleMainFrame window;
    gcoreServicesScope services;
};

TEST_F(DemoStationDialogs, EveryDataDialogListsTheDemosData) {
    // What the main window reads to offer the dialogs.
    EXPECT_EQ(ganyRegisterMaskable.load(), 1);
    EXPECT_EQ(gstationHasDevices.load(), 1);
    EXPECT_EQ(ganyRegisterCalibratable.load(), 1);
    EXPECT_EQ(ganyRegisterLimitsSettable.load(), 1);
    EXPECT_EQ(ganyResponseTimeSettable.load(), 1);
    EXPECT_EQ(ganyRegisterPersistent.load(), 1);

    CCalibrationDialog calibration(nullptr);
    EXPECT_EQ(listTexts(calibration.list), QStringList{"Water temperature"});
    // The station's own calibration makes degrees of the tenths the device reports.
    EXPECT_EQ(calibration.points->count(), 2);
    CLimitsDialog limits(nullptr);
    EXPECT_EQ(listTexts(limits.list), QStringList{"Water temperature"});
    CResponseTimesDialog responseTimes(nullptr);
    EXPECT_EQ(listTexts(responseTimes.list), (QStringList{"Pump overload", "Pump running"}));
    CConfigureDataDialog configure(nullptr);
    EXPECT_EQ(listTexts(configure.list), (QStringList{"Pump overload", "Pump running", "Water temperature"}));
    // Every register may be masked, and the pump is a device of the line.
    CMaskDataDialog mask;
    EXPECT_EQ(mask.list->count(), 8);
    CEnableDevicesDialog devices;
    EXPECT_EQ(listTexts(devices.ports), QStringList{"Line 1"});
    EXPECT_EQ(devices.devices->count(), 1);
    for (CRegisterListDialog* dialog :
         std::initializer_list<CRegisterListDialog*>{&calibration, &limits, &responseTimes, &configure}) {
        SCOPED_TRACE(dialog->windowTitle().toStdString());
        EXPECT_EQ(dialog->list->currentRow(), 0);
    }
}

// Two screens in the menu, one shown at the start: Previous and Next Screen have somewhere to
// go, and New Window something to open.
TEST_F(DemoStationDialogs, TheDemoHasASecondScreenInTheMenu) {
    std::vector<std::string> inMenu, shown;
    jhashIterator it(&gobjectKind::screen().table);
    for (gscreen* screen = nullptr; it.get(screen);) {
        if (screen->inMenu == 1) inMenu.emplace_back(screen->name.view());
        if (screen->showFlag == 1) shown.emplace_back(screen->name.view());
    }
    std::sort(inMenu.begin(), inMenu.end());
    EXPECT_EQ(inMenu, (std::vector<std::string>{"Overview", "Pump"}));
    EXPECT_EQ(shown, std::vector<std::string>{"Overview"});
}

}  // namespace
