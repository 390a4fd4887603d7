// The shipped demo station against the operator's data dialogs: each of them lists data of
// the demo, so that an operator trying the program meets none of them empty or greyed. And
// every dialog of the program as it opens over the main window with the demo station.
#include <QListWidget>
#include <QMainWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/controls/cextentlistbox.h"
#include "app/controls/windowlookstestsupport.h"
#include "app/core/corestandins.h"
#include "app/core/gcoreservicesscope.h"
#include "app/dialogs/cauthenticationdialog.h"
#include "app/dialogs/ccalibrationdialog.h"
#include "app/dialogs/cconfiguredatadialog.h"
#include "app/dialogs/cconnecthostdialog.h"
#include "app/dialogs/cconnectremotestation.h"
#include "app/dialogs/cenabledevicesdialog.h"
#include "app/dialogs/cimagelibrarydialog.h"
#include "app/dialogs/climitsdialog.h"
#include "app/dialogs/cmaskdatadialog.h"
#include "app/dialogs/cnetworksecuritydialog.h"
#include "app/dialogs/cnewscreendialog.h"
#include "app/dialogs/cnewwindowdialog.h"
#include "app/dialogs/cpagesetupdialogex.h"
#include "app/dialogs/cpassworddialogs.h"
#include "app/dialogs/cperformancedialog.h"
#include "app/dialogs/cpreferencessheet.h"
#include "app/dialogs/cremotestationdetailsdialog.h"
#include "app/dialogs/cremotestationsdialog.h"
#include "app/dialogs/cresponsetimesdialog.h"
#include "app/dialogs/csignoffdialog.h"
#include "app/dialogs/csignondialog.h"
#include "app/dialogs/cstationcombobox.h"
#include "app/dialogs/cuplinkportdialogs.h"
#include "app/dialogs/cuserprivilegesdialog.h"
#include "app/dialogs/cusersdialog.h"
#include "app/dialogs/dialogtestsupport.h"
#include "net/gremoteconnection.h"
#include "security/guserentry.h"
#include "uplink/guplinkport.h"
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
    std::ifstream in(platform::sourceFolder() / "examples" / "demo.stn", std::ios::binary);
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

// A discovery port where nothing answers: the connect dialogs find no station.
constexpr uint16_t demoNoDiscoveryPort = 9;

// No remote station: the choosers offer the local one alone.
class localStationOnly : public gknownStations {
public:
    std::vector<station> remoteStations() override { return {}; }
    gstationConnection* activeStation() override { return nullptr; }
    gscreenConnection* screensOf(gstationConnection&) override { return nullptr; }
};

// Every dialog, opened from a main window away from the screen's centre: it opens centred
// on that window and within the screen, large enough for its title and for the whole text
// of each caption; no caption shows a stray "&", and no two controls share an Alt letter.
TEST_F(DemoStationDialogs, EveryDialogOpensCentredWholeAndWithItsOwnAltLetters) {
    looktest::placingMainWindow placing;
    QMainWindow& main = placing.main;

    localStationOnly stations;
    guplinkPort port(gstr("ttyS99"));
    guserEntry user(false);
    user.name.assign("OPERATOR");
    auto connection = std::make_shared<gremoteConnection>(gremoteConnection::role::station, gremoteConnection::settings{});
    using make = std::function<std::unique_ptr<QDialog>(QWidget*)>;
    const std::vector<make> dialogs = {
        [](QWidget* p) { return std::make_unique<CNewWindowDialog>(p); },
        [&](QWidget* p) { return std::make_unique<CNewScreenDialog>(stations, p); },
        [](QWidget* p) { return std::make_unique<CEnableDevicesDialog>(p); },
        [](QWidget* p) { return std::make_unique<CMaskDataDialog>(p); },
        [](QWidget* p) { return std::make_unique<CCalibrationDialog>(nullptr, p); },
        [](QWidget* p) { return std::make_unique<CLimitsDialog>(nullptr, p); },
        [](QWidget* p) { return std::make_unique<CResponseTimesDialog>(nullptr, p); },
        [](QWidget* p) { return std::make_unique<CConfigureDataDialog>(nullptr, p); },
        [](QWidget* p) { return std::make_unique<CPerformanceDialog>(p); },
        [](QWidget* p) { return std::make_unique<CImageLibraryDialog>(p); },
        [](QWidget* p) { return std::make_unique<CPageSetupDialogEx>(gpageSetup::flagMargins, p); },
        [](QWidget* p) { return std::make_unique<CPreferencesSheet>(nullptr, p); },
        [](QWidget* p) { return std::make_unique<CSignOnDialog>(p); },
        [&](QWidget* p) { return std::make_unique<CSignOnStationDialog>(stations, p); },
        [](QWidget* p) { return std::make_unique<CSignOffDialog>(nullptr, p); },
        [](QWidget* p) { return std::make_unique<CUsersDialog>(p); },
        [](QWidget* p) { return std::make_unique<CUserPrivilegesDialog>(p); },
        [](QWidget* p) { return std::make_unique<CNetworkSecurityDialog>(p); },
        [](QWidget* p) { return std::make_unique<CNewUserDialog>(gsecuritySession().users, p); },
        [&](QWidget* p) { return std::make_unique<CChangePasswordDialog>(user, p); },
        [](QWidget* p) { return std::make_unique<CNewPasswordDialog>(gstr(), p); },
        [](QWidget* p) { return std::make_unique<CNewPasswordDialog>(gstr("ADMINISTRATOR"), p); },
        [](QWidget* p) { return std::make_unique<CAuthenticationDialog>(QStringLiteral("Demo"), QStringLiteral("north"), p); },
        [](QWidget* p) { return std::make_unique<CConnectHostDialog>(p); },
        [](QWidget* p) { return std::make_unique<CConnectRemoteStationDialog>(p, demoNoDiscoveryPort); },
        [](QWidget* p) { return std::make_unique<CRedundantConnectDialog>(p, demoNoDiscoveryPort); },
        [](QWidget* p) { return std::make_unique<CRemoteStationsDialog>(p); },
        [&](QWidget* p) { return std::make_unique<CRemoteStationDetailsDialog>(connection, p); },
        [](QWidget* p) { return std::make_unique<CUplinkPortsDialog>(p); },
        [&](QWidget* p) { return std::make_unique<CUplinkPortSettingsDialog>(port, p); },
    };
    for (const make& open : dialogs) {
        std::unique_ptr<QDialog> dialog = open(&main);
        dialog->show();
        QCoreApplication::processEvents();
        SCOPED_TRACE(dialog->windowTitle().toStdString());
        EXPECT_EQ(looktest::strayAmpersands(*dialog).join(u"; ").toStdString(), "");
        EXPECT_EQ(looktest::sharedMnemonics(*dialog).join(u"; ").toStdString(), "");
        EXPECT_EQ(looktest::cutShort(*dialog).join(u"; ").toStdString(), "");
        EXPECT_EQ(looktest::misplaced(*dialog, main).toStdString(), "");
        dialog->hide();
    }
}

}  // namespace
