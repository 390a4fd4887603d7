#include "devices/family2/g2serialdevice.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "devices/family2/g2driver.h"
#include "devices/gdeviceservices.h"
#include "devices/jserialport.h"
#include "foundation/gfile.h"
#include "foundation/gregistrykey.h"
#include "foundation/gworkqueue.h"
#include "platform/registry.h"
#include "platform/testfolders.h"
#include "registers/gregisterservices.h"
#include "station/gkeyword.h"
#include "station/gkeywordids.h"
#include "station/gobjectkind.h"
#include "station/gstationloader.h"
#include "station/gstationstartup.h"

namespace {

const char* const portLines = "DEVICE_PATH \"/nonexistent/orvant-test-line\"\nSETTINGS 9600, 8, NONE, 1\nLINE_TERM CR\n";

const std::string driverText =
    "G2DRIVER Proto\nDELAY 0.5\nRETRIES 2\nPARAMETER Channel, DIGITAL\nERROR_CODE Err, NUMERICAL VALUE\n"
    "ERROR_HANDLING Err, NUMERICAL VALUE\nIGNORE_ERRORS DEFAULT\nREINIT_ERRORS NONE\nRETRY_ERRORS VALUES, 5\n"
    "RETRIES 3\nEND\nEND\n";

class SecondFamilyDevice : public ::testing::Test {
protected:
    void SetUp() override {
        stationKeywordTable();
        gregisterInstallKinds();
        gdevicesInstallKinds();
        saved = gstationHooks::installed();
        gstationHooks steps = saved;
        steps.startPorts = nullptr;  // no line is opened
        gstationHooks::install(steps);
        platform::RegistryStore::resetInstance();
        gundefinedObjects = 0;
    }
    void TearDown() override {
        closeAllPorts();
        closeStation();
        unloadStation();
        gstationHooks::install(saved);
        platform::RegistryStore::resetInstance();
        gundefinedObjects = 0;
    }

    int load(const std::string& text, int32_t* line = nullptr) {
        const std::string path = home.at("site.stn");
        std::ofstream(path, std::ios::binary) << text;
        gfileName file;
        file.path.assign(path.c_str());
        return loadStationFile(file, line);
    }

    static g2serialDevice* device(const char* port, const char* name) {
        auto* p = static_cast<jserialPort*>(gobjectKind::port().table.find(gstr(port)));
        if (p == nullptr) return nullptr;
        return static_cast<g2serialDevice*>(p->g2deviceTable->find(gstr(name)));
    }

    static void drainWorkQueue() {
        struct nothing : grequest {
            void execute() override {}
        };
        for (int i = 0; i < 3; ++i) gworkQueue::instance().post(new nothing, gworkQueue::posting::waitUntilRun);
    }

    platform::TestHome home{"orvant-family2"};
    gstationHooks saved;
};

TEST_F(SecondFamilyDevice, LoadsBindsAndPrepares) {
    const std::string text = driverText + "PORT P1\n" + portLines +
                             "DELAY 0.1\nG2DEVICE Dev\nDRIVER Proto\nPARAMETER Channel, DIGITAL, 3\nTITLE \"Pump\"\nEND\n"
                             "G2DEVICE Other\nDRIVER Proto\nRETRIES 4\nDEFAULT_INIT NO\nEND\nEND\n";
    ASSERT_EQ(load(text), gloadOk);
    g2serialDevice* dev = device("P1", "Dev");
    g2serialDevice* other = device("P1", "Other");
    ASSERT_NE(dev, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(dev->driver, gobjectKind::g2driver().table.find(gstr("Proto")));
    EXPECT_EQ(dev->retries, 2);  // the driver's
    EXPECT_EQ(other->retries, 4);
    EXPECT_EQ(dev->noDefaultInit, 0);
    EXPECT_EQ(other->noDefaultInit, 1);
    EXPECT_EQ(dev->initState.load(), 0);  // nothing to initialise: polled at once
    EXPECT_EQ(dev->parameterValues.find(gstr("Channel"))->number, 3u);
    EXPECT_EQ(dev->port->delay.milliseconds(), 500u);  // the driver's DELAY is longer
    gstr title, shown;
    dev->title(title);
    other->displayName(shown);
    EXPECT_EQ(title.view(), "Pump");
    EXPECT_EQ(shown.view(), "Other");
    EXPECT_EQ(dev->initList(1, 0), &dev->driverFirstTime);
    EXPECT_EQ(dev->initList(2, 0), &dev->driverReinit);
    EXPECT_EQ(dev->initList(2, 1), &dev->driverCommon);
    EXPECT_EQ(dev->initList(1, 3), &dev->ownCommon);
    EXPECT_EQ(dev->initList(0, 0), nullptr);
    EXPECT_EQ(dev->initList(1, 4), nullptr);
    EXPECT_EQ(dev->matchMessages(gstr("x")), 0);
    // Without lists of re-initialisation a failing command does not ask for one.
    dev->requestReinit();
    EXPECT_EQ(dev->initState.load(), 0);
}

TEST_F(SecondFamilyDevice, LoaderResults) {
    struct Case {
        std::string text;
        int result;
        int32_t line;
    } cases[] = {
        // A driver that is named but never defined: the device cannot bind, which the
        // ports' check reports before the count of undefined names is looked at.
        {std::string("PORT P1\n") + portLines + "G2DEVICE Dev\nDRIVER Missing\nEND\nEND\n", gloadPortsFailed, 0},
        // A device without its driver.
        {std::string("PORT P1\n") + portLines + "G2DEVICE Dev\nEND\nEND\n", gloadInvalidObject, 6},
        // A value of another type than the driver's parameter.
        {"G2DRIVER D\nPARAMETER Gain, ANALOG\nEND\nPORT P1\n" + std::string(portLines) +
             "G2DEVICE Dev\nDRIVER D\nPARAMETER Gain, DIGITAL, 2\nEND\nEND\n",
         gloadInvalidObject, 11},
        {"G2DRIVER D\nRETRIES 0\nEND\n", gloadBadValue, 2},
        {"G2DRIVER D\nCOMMAND Read\nEND\nEND\n", gloadBadValue, 2},
        {"G2DRIVER D\nEND\nG2DRIVER D\nEND\n", gloadDuplicate, 3},
        {"G2DRIVER D\nERROR_HANDLING\nIGNORE_ERRORS DEFAULT\nREINIT_ERRORS NONE\nRETRY_ERRORS NONE\nDELAY 1\nEND\n"
         "END\n",
         gloadInvalidObject, 7},
        {std::string("PORT P1\n") + portLines + "G2DEVICE Dev\nDRIVER D\nDRIVER D\nEND\nEND\nG2DRIVER D\nEND\n",
         gloadGivenTwice, 7},
        {std::string("PORT P1\n") + portLines + "G2DEVICE Dev\nDEFAULT_INIT MAYBE\nEND\nEND\n", gloadBadValue, 6},
        {std::string("PORT P1\n") + portLines + "G2DEVICE Dev\nINIT_SEQUENCE FIRST TIME\nCOMMAND Dev, Read\nEND\n",
         gloadBadValue, 7},
        // A driver defined after the devices that use it.
        {std::string("PORT P1\n") + portLines + "G2DEVICE Dev\nDRIVER D\nPARAMETER Gain, ANALOG, 2.5\nEND\nEND\n" +
             "G2DRIVER D\nPARAMETER Gain, ANALOG\nEND\n",
         gloadOk, 0},
    };
    for (const Case& c : cases) {
        int32_t line = -1;
        EXPECT_EQ(load(c.text, &line), c.result) << c.text;
        EXPECT_EQ(line, c.line) << c.text;
        closeAllPorts();
        closeStation();
        unloadStation();
        gundefinedObjects = 0;
    }
}

// The enabled state survives in the registry under the station file's and the port's
// names; a backslash in the port's name stays inside its one part of the key.
TEST_F(SecondFamilyDevice, EnabledStateInTheRegistry) {
    const std::string text = driverText + "PORT \"Rack\\\\1\"\n" + portLines +
                             "G2DEVICE Dev\nDRIVER Proto\nEND\nG2DEVICE Spare\nDRIVER Proto\nEND\nEND\n"
                             "PORT P2\n" + portLines + "G2DEVICE Dev\nDRIVER Proto\nEND\nEND\n";
    const std::string root = std::string(gregistryKey::programKey) + "\\Devices\\site.stn\\";
    gregistryKey(("Devices\\site.stn\\Rack/1")).writeInt("Dev", 0);
    ASSERT_EQ(load(text), gloadOk);
    drainWorkQueue();
    g2serialDevice* dev = device("Rack\\1", "Dev");
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->enabledKeyPath().view(), "Devices\\site.stn\\Rack/1");
    EXPECT_EQ(dev->enabled.load(), 0);                        // restored
    EXPECT_EQ(device("Rack\\1", "Spare")->enabled.load(), 1);  // no value: enabled
    EXPECT_EQ(device("P2", "Dev")->enabled.load(), 1);         // another port's device of that name

    auto& store = platform::RegistryStore::instance();
    dev->setEnabled(1, 1);
    EXPECT_FALSE(store.getValue(platform::RegistryRoot::localMachine, root + "Rack/1", "Dev").has_value());
    device("P2", "Dev")->setEnabled(0, 1);
    auto written = store.getValue(platform::RegistryRoot::localMachine, root + "P2", "Dev");
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->type, platform::RegistryType::dword);
    dev->setEnabled(0, 1);
    EXPECT_TRUE(store.getValue(platform::RegistryRoot::localMachine, root + "Rack/1", "Dev").has_value());
    EXPECT_FALSE(store.keyExists(platform::RegistryRoot::localMachine, root + "Rack"));
}

}  // namespace
