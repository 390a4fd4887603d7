#include "devices/family2/g2serialdevice.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "devices/family2/family2_station_test.h"
#include "devices/family2/g2commandstep.h"
#include "devices/family2/g2driver.h"
#include "devices/family2/g2objectvalue.h"
#include "devices/gdeviceservices.h"
#include "devices/gporttransaction.h"
#include "devices/gsendsequence.h"
#include "devices/jserialport.h"
#include "foundation/gfile.h"
#include "foundation/gregistrykey.h"
#include "foundation/gworkqueue.h"
#include "platform/registry.h"
#include "platform/testfolders.h"
#include "registers/gregister.h"
#include "registers/gregisterservices.h"
#include "station/gkeyword.h"
#include "station/gkeywordids.h"
#include "station/gobjectkind.h"
#include "station/gstationloader.h"
#include "station/gstationstartup.h"
#include "tools/simdevice/ptydevice.h"

namespace {

const char* const portLines = g2stationTestPortLines;

const std::string serialDriverText =
    "G2DRIVER Proto\nDELAY 0.5\nRETRIES 2\nPARAMETER Channel, DIGITAL\nERROR_CODE Err, NUMERICAL VALUE\n"
    "ERROR_HANDLING Err, NUMERICAL VALUE\nIGNORE_ERRORS DEFAULT\nREINIT_ERRORS NONE\nRETRY_ERRORS VALUES, 5\n"
    "RETRIES 3\nEND\nEND\n";

class SecondFamilyDevice : public g2stationTest {};

TEST_F(SecondFamilyDevice, LoadsBindsAndPrepares) {
    const std::string text = serialDriverText + "PORT P1\n" + portLines +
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
    EXPECT_EQ(dev->port->delay().milliseconds(), 500u);  // the driver's DELAY is longer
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
        {"G2DRIVER D\nCOMMAND Read\nEND\nEND\n", gloadInvalidObject, 3},  // a command without a template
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
    const std::string text = serialDriverText + "PORT \"Rack\\\\1\"\n" + portLines +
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

// Exception codes as an error reply would have received them.
class ExceptionReply : public g2errorValues {
public:
    explicit ExceptionReply(uint32_t code) {
        m_value.kind = g2errorCode::kindNumber;
        m_value.number = code;
    }
    const g2errorValue* findErrorValue(const gstr& name) const override {
        return name.view() == "EXCEPTION" ? &m_value : nullptr;
    }

private:
    g2errorValue m_value;
};

// The example Modbus RTU station loads whole, and its driver's error handling treats each
// exception as its comments say.
TEST_F(SecondFamilyDevice, ModbusExampleStationLoads) {
    const std::string text = g2exampleFile("modbus-rtu.stn");
    int32_t line = -1;
    ASSERT_EQ(load(text, &line), gloadOk) << "line " << line << " of\n" << text;
    auto* driver = static_cast<g2driver*>(gobjectKind::g2driver().table.find(gstr("MODBUS_RTU")));
    g2serialDevice* dev = device("LINE1", "PUMPHOUSE");
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->driver, driver);
    EXPECT_EQ(dev->parameterValues.find(gstr("SLAVE"))->number, 1u);
    EXPECT_EQ(dev->retries, 2);

    // What an exception reply leads to, by its code and the count of error replies in a row.
    const struct {
        uint32_t code;
        int32_t inRow;
        g2errorAction action;
    } replies[] = {
        {1, 1, g2errorAction::ignore},        // illegal function
        {2, 1, g2errorAction::ignore},        // illegal data address
        {4, 1, g2errorAction::reinitialise},  // slave device failure
        {6, 1, g2errorAction::retry},         // busy: asked again...
        {6, 2, g2errorAction::retry},
        {6, 3, g2errorAction::ignore},  // ...until the third reply in a row
    };
    for (const auto& r : replies)
        EXPECT_EQ(driver->policy.classify(r.inRow, ExceptionReply(r.code)), r.action) << r.code << " " << r.inRow;

    for (const char* name : {"tankLevel", "waterTemperature", "pumpSpeed", "pumpRunning", "pumpOverload", "inletValveOpen"})
        EXPECT_NE(gobjectKind::bistateRegister().table.find(gstr(name)), nullptr) << name;
}

// The example station against the simulated slave of its script: the device's
// initialisation writes the remote-control register, and one round of the polling
// sequence brings the holding registers and the coils to the device's objects.
TEST_F(SecondFamilyDevice, ModbusExampleStationPollsTheSlave) {
    simdevice::PtyDevice slave;
    std::string error;
    ASSERT_TRUE(slave.start(g2exampleFile("modbus-rtu.sim"), &error)) << error;
    std::string text = g2exampleFile("modbus-rtu.stn");
    const std::string line = "/dev/ttyS0";
    ASSERT_NE(text.find(line), std::string::npos);
    text.replace(text.find(line), line.size(), slave.path());
    int32_t at = -1;
    ASSERT_EQ(load(text, &at), gloadOk) << "line " << at;
    drainWorkQueue();
    auto* port = static_cast<jserialPort*>(gobjectKind::port().table.find(gstr("LINE1")));
    g2serialDevice* dev = device("LINE1", "PUMPHOUSE");
    ASSERT_TRUE(port && dev && port->pollingSequence());
    // The cells the registers would read.
    std::vector<g2driverObjectValue*> holding;
    for (uint32_t index = 0; index < 3; ++index) {
        jhashParameterValues values;
        gregisterValue v(2);
        v.name.assign("INDEX");
        v.number = index;
        values.addCopy(v);
        holding.push_back(dev->objectValues.find(gstr("HOLDING"))->findOrCreate(values));
        ASSERT_NE(holding.back(), nullptr);
    }
    jhashParameterValues none;
    g2driverObjectValue* coils = dev->objectValues.find(gstr("COILS"))->findOrCreate(none);
    ASSERT_NE(coils, nullptr);
    ASSERT_EQ(port->handle().open(slave.path().c_str(), 9600, 8, 0, 1, 0), 1);

    EXPECT_EQ(dev->initState.load(), 1);
    dev->runInitSequence();
    EXPECT_EQ(dev->initState.load(), 0);
    EXPECT_EQ(slave.device().holdingRegister(9), 1);

    auto poll = [&] {
        for (gportTransactionStep* step = port->pollingSequence()->first; step != nullptr; step = step->next) {
            step->execute(0);
            EXPECT_EQ(step->result.load(), gportTransactionStep::resultValid);
        }
        drainWorkQueue();
    };
    poll();
    const double expected[] = {312, 215, 1450};
    for (size_t i = 0; i < holding.size(); ++i) {
        std::vector<double> numbers;
        std::vector<uint8_t> marks;
        ASSERT_TRUE(holding[i]->hasValue()) << i;
        holding[i]->numbers(numbers, marks);
        EXPECT_EQ(numbers, (std::vector<double>{expected[i]})) << i;
    }
    // Coils 0 and 2 are on.
    ASSERT_TRUE(coils->hasValue());
    EXPECT_EQ(coils->integer(), 5u);

    // Disabled and enabled again, the device's registers show its next readings, though
    // the slave's values are the same as before.
    auto* tank = static_cast<gregister*>(localRegisterTable().find(gstr("tankLevel")));
    auto* running = static_cast<gregister*>(localRegisterTable().find(gstr("pumpRunning")));
    ASSERT_TRUE(tank != nullptr && running != nullptr);
    EXPECT_EQ(tank->invalid(), 0);
    dev->setEnabled(0, 0);
    dev->setEnabled(1, 0);
    drainWorkQueue();
    EXPECT_NE(tank->invalid(), 0);  // nothing was read meanwhile
    poll();
    EXPECT_EQ(tank->invalid(), 0);
    EXPECT_EQ(running->invalid(), 0);
}

// A step of an initialisation list that records what its list made of it; it is never
// sent here (no line is opened).
class ListedStep : public gportTransactionStep {
public:
    ListedStep(jserialPort* port, int32_t row, const gstr& text) : gportTransactionStep(port, row, nullptr) {
        label.assignFrom(text);
    }
    ListedStep(jserialPort* port, const ListedStep& from) : gportTransactionStep(port, from) {
        label.assignFrom(from.label);
    }
    int isForDevice(const gdriver*) override { return 1; }
    int isDeviceEnabled() override { return 1; }
    int deviceNeedsInit() override { return 0; }
    void prepare() override { ++prepared; }
    void deviceName(gstr& out) override { out.assign("device"); }
    void commandName(gstr& out) override { out.assignFrom(label); }
    int isActive() override { return 1; }
    int sendKind() override { return sendCommand; }
    int expectsReply() override { return 0; }
    void captureLabel(gstr& out) override { out.assignFrom(label); }
    void abandon(int) override {}
    const gsendSequence& sendSequence() override { return bytes; }
    void onReceive() override {}
    void delayAfter(gtimeout& milliseconds) override { milliseconds = gtimeout(0); }
    void deliver() override {}

    gstr label;
    gsendSequence bytes;
    int prepared = 0;
};

class SecondFamilyInitLists : public SecondFamilyDevice {
protected:
    void SetUp() override {
        SecondFamilyDevice::SetUp();
        ginstallCommandStepFactory([](gcommandList& list, const gstr& value, int32_t row) {
            gcommandStepMade made;
            made.step = new ListedStep(list.port, row, value);
            made.result = gstationObject::accepted;
            return made;
        });
        ginstallStepInstantiate([](gdriver& device, gportTransactionStep& from) -> gportTransactionStep* {
            return new ListedStep(device.port, static_cast<ListedStep&>(from));
        });
    }
    void TearDown() override {
        SecondFamilyDevice::TearDown();
        g2installCommandSteps();
    }

    static std::vector<std::string> labels(gcommandList& list, int listIndex) {
        std::vector<std::string> out;
        for (gportTransactionStep* s = list.first; s != nullptr; s = s->next) {
            auto* step = static_cast<ListedStep*>(s);
            out.push_back(std::string(step->label.view()) + "@" + std::to_string(step->row(listIndex)) +
                          (step->prepared == 1 ? "" : " unprepared"));
        }
        return out;
    }
};

TEST_F(SecondFamilyInitLists, PreparedPerDevice) {
    const std::string text =
        "G2DRIVER Proto\nINIT_SEQUENCE FIRST TIME\nCOMMAND f1\nCOMMAND f2\nEND\nINIT_SEQUENCE REINIT\nCOMMAND r1\nEND\n"
        "INIT_SEQUENCE COMMON\nCOMMAND c1\nEND\nEND\n"
        "G2DRIVER Bare\nEND\n"
        "PORT P1\n" + std::string(portLines) +
        "G2DEVICE A\nDRIVER Proto\nINIT_SEQUENCE REINIT\nCOMMAND own\nEND\nEND\n"
        "G2DEVICE B\nDRIVER Proto\nDEFAULT_INIT NO\nINIT_SEQUENCE REINIT\nCOMMAND ownB\nEND\nEND\n"
        "G2DEVICE C\nDRIVER Bare\nEND\nEND\n";
    ASSERT_EQ(load(text), gloadOk);
    g2serialDevice* a = device("P1", "A");
    g2serialDevice* b = device("P1", "B");
    g2serialDevice* c = device("P1", "C");
    // Each device runs copies of its driver's lists, numbered in one series per kind of
    // initialisation across the devices of the port; a common list belongs to both.
    EXPECT_EQ(labels(a->driverFirstTime, 1), (std::vector<std::string>{"f1@0", "f2@1"}));
    EXPECT_EQ(labels(a->driverReinit, 2), (std::vector<std::string>{"r1@0"}));
    EXPECT_EQ(labels(a->driverCommon, 1), (std::vector<std::string>{"c1@2"}));
    EXPECT_EQ(labels(a->driverCommon, 2), (std::vector<std::string>{"c1@1"}));
    EXPECT_EQ(labels(a->ownReinit, 2), (std::vector<std::string>{"own@2"}));
    EXPECT_NE(a->driverFirstTime.first, a->driver->firstTimeInit.first);
    EXPECT_EQ(a->initState.load(), 1);
    // DEFAULT_INIT NO: none of the driver's lists, and nothing to run at first.
    EXPECT_EQ(b->driverFirstTime.first, nullptr);
    EXPECT_EQ(b->driverCommon.first, nullptr);
    EXPECT_EQ(labels(b->ownReinit, 2), (std::vector<std::string>{"ownB@3"}));
    EXPECT_EQ(b->initState.load(), 0);
    b->requestReinit();
    EXPECT_EQ(b->initState.load(), 2);
    a->requestReinit();  // only a device that is not being initialised is asked again
    EXPECT_EQ(a->initState.load(), 1);
    c->requestReinit();  // no list to re-initialise with
    EXPECT_EQ(c->initState.load(), 0);
    // A disabled device runs nothing and keeps what it owes.
    b->enabled.store(0);
    b->runInitSequence();
    EXPECT_EQ(b->initState.load(), 2);
}

}  // namespace
