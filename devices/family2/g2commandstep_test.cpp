#include "devices/family2/g2commandstep.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "devices/family2/family2_station_test.h"
#include "devices/family2/family2_test_support.h"
#include "devices/family2/g2command.h"
#include "devices/family2/g2commandrecord.h"
#include "devices/jserialport.h"
#include "platform/testwait.h"
#include "registers/gdigitalsupplement.h"
#include "registers/gregister.h"
#include "tools/simdevice/ptydevice.h"

namespace {

using namespace std::chrono_literals;

// How long a step waits for the reply the device withholds.
constexpr uint32_t withheldReplyWaitMs = 100;

// A text protocol: "R" asks, "V=<n>!" answers with the number as the data piece Value, within
// far less than the 30 seconds a reply is waited for however busy the machine.
// The object Mode of channel Ch maps the number onto three steps; a driver list sets the
// channel with "S".
const std::string stepDriverText =
    "G2DRIVER Proto\n"
    "CR_TEMPLATE Ask\nBUFFER_SIZE 64\nDELAY 30\n"
    "COMMAND_ELEMENT FIXED STRING\nSTRING \"R\"\nEND\n"
    "RESPONSE_ELEMENT REGEXP\nPATTERN V=\nEND\n"
    "RESPONSE_ELEMENT DATA\nNAME Value\nPATTERN #+\nEND\n"
    "RESPONSE_ELEMENT REGEXP\nPATTERN !\nEND\n"
    "END\n"
    "CR_TEMPLATE Set\nCOMMAND_ELEMENT FIXED STRING\nSTRING \"S\"\nEND\nEND\n"
    "COMMAND Read\nCR_TEMPLATE Ask\nPARAMETER Ch, DIGITAL\nEND\n"
    "COMMAND Select\nCR_TEMPLATE Set\nPARAMETER Ch, DIGITAL\nEND\n"
    "OBJECT Mode, DIGITAL\nPARAMETER Ch, DIGITAL\nSOURCE THRESHOLDS\nDATA Read, Value\nTYPE DECIMAL\n"
    "SYMBOLS NONE, -, NONE, .\nBOTTOM 0\nTHRESHOLD 20, 2\nTHRESHOLD 10, 1\nEND\nEND\n"
    "INIT_SEQUENCE COMMON\nCOMMAND Select\nPARAMETER Ch, DIGITAL, 4\nEND\nEND\n"
    "END\n";

std::string stepStationText(const std::string& path) {
    return stepDriverText + "PORT P1\nDEVICE_PATH \"" + path +
           "\"\nSETTINGS 9600, 8, NONE, 1\nLINE_TERM CR\n"
           "POLLING_SEQUENCE\nCOMMAND Dev, Proto, Read\nPARAMETER Ch, DIGITAL, 1\nKEEP_WITH_NEXT 0\nEND\nEND\n"
           "G2DEVICE Dev\nDRIVER Proto\nEND\nEND\n"
           "DIGITAL_REG modeReg\nLEVEL NONE\nSOURCE DIGITAL\nDEVICE P1, Dev\nDRIVER Proto\nOBJECT Mode\n"
           "PARAMETER Ch, DIGITAL, 1\nEND\nEND\nEND\n";
}

class CommandSteps : public g2stationTest {
protected:
    void SetUp() override {
        g2stationTest::SetUp();
        std::string error;
        ASSERT_TRUE(sim.start(R"(EXPECT "R" REPLY "V=25!" SILENT)", &error)) << error;
        int32_t line = 0;
        ASSERT_EQ(load(stepStationText(sim.path()), &line), gloadOk) << line;
        drainWorkQueue();
        port = static_cast<jserialPort*>(gobjectKind::port().table.find(gstr("P1")));
        dev = device("P1", "Dev");
        ASSERT_TRUE(port && dev && port->pollingSequence());
    }

    gservicesScope<gregisterServices> bindings{g2withDeviceBinding()};
    simdevice::PtyDevice sim;
    jserialPort* port = nullptr;
    g2serialDevice* dev = nullptr;
};

// A polled command's reply reaches the register that reads the object for the step's
// parameter values; a reply that does not come takes the value away.
TEST_F(CommandSteps, PolledReplyReachesTheRegister) {
    auto* step = dynamic_cast<g2listedCommand*>(port->pollingSequence()->first);
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(&step->record, dev->commandRecords.find(gstr("Read")));
    EXPECT_EQ(step->groupSize, 0);
    gstr name;
    step->commandName(name);
    EXPECT_EQ(name.view(), "Read (Ch = 1)");

    auto* reg = static_cast<gregister*>(localRegisterTable().find(gstr("modeReg")));
    ASSERT_NE(reg, nullptr);
    auto* digital = static_cast<gdigitalSupplement*>(reg->getDigitalSupplement());
    ASSERT_EQ(port->handle().open(sim.path().c_str(), 9600, 8, 0, 1, 0), 1);
    step->execute(0);
    drainWorkQueue();
    EXPECT_EQ(step->result.load(), gportTransactionStep::resultValid);
    EXPECT_EQ(digital->getValue(), 2u);
    EXPECT_EQ(static_cast<int32_t>(reg->invalid()), 0);

    // The reply the device withholds is waited for a short time of the command's own.
    auto* driver = static_cast<g2driver*>(gobjectKind::g2driver().table.find(gstr("Proto")));
    ASSERT_NE(driver, nullptr);
    auto* read = static_cast<g2command*>(driver->findCommand(gstr("Read")));
    ASSERT_NE(read, nullptr);
    read->timeout = gtimeout(withheldReplyWaitMs);
    step->execute(0);
    read->timeout = gtimeout::infinite;
    drainWorkQueue();
    EXPECT_EQ(step->result.load(), gportTransactionStep::resultTimedOut);
    EXPECT_EQ(static_cast<int32_t>(reg->invalid()), 1);
    // The simulated device reads the unanswered send on its own thread, maybe after the step.
    ASSERT_TRUE(sim.device().waitForExchanges(2, platform::conditionWait));
    EXPECT_EQ(sim.device().received(), "RR");
}

// Switching the record's instances off and on reaches the polled step of the matching
// values, and a value the switch did not name leaves the others alone.
TEST_F(CommandSteps, ASwitchedOffInstanceIsNotActive) {
    auto* step = dynamic_cast<g2listedCommand*>(port->pollingSequence()->first);
    ASSERT_NE(step, nullptr);
    g2deviceCommand* record = dev->commandRecords.find(gstr("Read"));
    auto channel = [](uint32_t n) { return g2digitalValues("Ch", n); };
    EXPECT_EQ(step->isActive(), 1);
    jhashParameterValues two = channel(2), one = channel(1), all;
    record->setEnabled(two, false);
    EXPECT_EQ(step->isActive(), 1);
    record->setEnabled(all, false);
    EXPECT_EQ(step->isActive(), 0);
    record->setEnabled(one, true);
    EXPECT_EQ(step->isActive(), 1);
    EXPECT_FALSE(record->isActive(channel(3)));   // met later: from the template, still off
}

// While an instance is off the values read from its replies are masked, with the register
// that shows one; cells met later start as the instances they read from.
TEST_F(CommandSteps, AnInstanceSwitchedOffMasksTheValuesReadFromIt) {
    g2deviceCommand* record = dev->commandRecords.find(gstr("Read"));
    g2objectValues* mode = dev->objectValues.find(gstr("Mode"));
    auto* reg = static_cast<gregister*>(localRegisterTable().find(gstr("modeReg")));
    ASSERT_TRUE(record && mode && reg);
    auto channel = [](uint32_t n) { return g2digitalValues("Ch", n); };
    jhashParameterValues one = channel(1), two = channel(2), all;
    g2driverObjectValue& first = *mode->findOrCreate(one);
    g2driverObjectValue& second = *mode->findOrCreate(two);

    record->setEnabled(two, false);
    EXPECT_TRUE(second.isSuspended());
    EXPECT_FALSE(first.isSuspended());
    EXPECT_EQ(static_cast<int32_t>(reg->autoMasked()), 0);
    record->setEnabled(all, false);
    EXPECT_TRUE(first.isSuspended());
    EXPECT_EQ(static_cast<int32_t>(reg->autoMasked()), 1);
    EXPECT_TRUE(mode->findOrCreate(channel(3))->isSuspended());
    record->setEnabled(one, true);
    EXPECT_FALSE(first.isSuspended());
    EXPECT_TRUE(second.isSuspended());
    EXPECT_EQ(static_cast<int32_t>(reg->autoMasked()), 0);
}

// The driver's list becomes the device's, each entry a step of the device's record with
// the entry's parameter values.
TEST_F(CommandSteps, DriverListIsCopiedIntoTheDevice) {
    auto* entry = dynamic_cast<g2driverListEntry*>(dev->driver->commonInit.first);
    ASSERT_NE(entry, nullptr);
    auto* copy = dynamic_cast<g2listedCommand*>(dev->driverCommon.first);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(static_cast<gportTransactionStep*>(copy), static_cast<gportTransactionStep*>(entry));
    EXPECT_EQ(&copy->record, dev->commandRecords.find(gstr("Select")));
    EXPECT_EQ(copy->record.device(), dev);
    ASSERT_NE(copy->parameterValues.find(gstr("Ch")), nullptr);
    EXPECT_EQ(copy->parameterValues.find(gstr("Ch"))->number, 4u);
    EXPECT_EQ(&copy->record.definition(), &static_cast<g2command*>(dev->driver->commands.find(gstr("Select")))->shape);
}

class CommandStepErrors : public g2stationTest {};

TEST_F(CommandStepErrors, EntriesThatAreRefused) {
    // The driver text takes 48 lines; the entry's line is 56.
    const std::string port = stepDriverText + "G2DRIVER Other\nEND\nPORT P1\n" + g2stationTestPortLines + "POLLING_SEQUENCE\n";
    const std::string device = "END\nG2DEVICE Dev\nDRIVER Proto\nEND\nEND\n";
    expectLoads({
        {port + "COMMAND Dev, Proto\nEND\n" + device, gloadBadValue, 56, "no command named"},
        {port + "COMMAND Dev, Proto, Nope\nEND\n" + device, gloadUndefinedName, 0, "a command the driver lacks"},
        {port + "COMMAND Dev, Proto, Read\nEND\nEND\nG2DEVICE Dev\nDRIVER Other\nEND\nEND\n", gloadBadValue, 60,
         "a device that names another driver later"},
        {stepDriverText + "G2DRIVER Other\nEND\nPORT P1\n" + g2stationTestPortLines +
             "G2DEVICE Dev\nDRIVER Other\nEND\nPOLLING_SEQUENCE\nCOMMAND Dev, Proto, Read\nEND\nEND\nEND\n",
         gloadBadValue, 59, "a device of another driver"},
        {port + "COMMAND Dev, Proto, Read\nKEEP_WITH_NEXT -1\nEND\n" + device, gloadBadValue, 57,
         "a negative group"},
        {port + "COMMAND Dev, Proto, Read\nKEEP_WITH_NEXT 1\nKEEP_WITH_NEXT 1\nEND\n" + device, gloadGivenTwice, 58,
         "a group twice"},
        {port + "COMMAND Dev, Proto, Read\nPARAMETER Ch, STRING, \"a\"\nEND\n" + device, gloadInvalidObject, 58,
         "a value of another type"},
        {port + "COMMAND Dev, Proto, Read\nPARAMETER Nope, DIGITAL, 1\nEND\n" + device, gloadUndefinedName, 0,
         "a parameter the command lacks"},
        // Not refused: a first-family device's list may start a second-family device.
        {stepDriverText + "MASK m\nPATTERN \"N=.\"\nTIMEOUT 0.5\nBUFFER_SIZE 16\nEND\n"
                          "DRIVER F\nCOMMAND c, \"N?\", r\nRESPONSE r, m\nEND\nPORT P1\n" + g2stationTestPortLines +
             "G2DEVICE Dev\nDRIVER Proto\nEND\nDEVICE F\nINIT_SEQUENCE\nCOMMAND Dev, Proto, Read\n"
             "PARAMETER Ch, DIGITAL, 1\nEND\nEND\nEND\nEND\n",
         gloadOk, 0, "a second-family command in a first-family device's list"},
        {"G2DRIVER D\nCR_TEMPLATE T\nEND\nCOMMAND C\nCR_TEMPLATE T\nEND\nINIT_SEQUENCE COMMON\nCOMMAND C\n"
         "KEEP_WITH_NEXT 1\nEND\nEND\nEND\n",
         gloadUnknownKeyword, 9, "a group in a driver's list"},
        {"G2DRIVER D\nCR_TEMPLATE T\nEND\nCOMMAND C\nCR_TEMPLATE T\nEND\nINIT_SEQUENCE COMMON\nCOMMAND C\nEND\nEND\n"
         "INIT_SEQUENCE COMMON\nCOMMAND C\nEND\nEND\nEND\n",
         gloadGivenTwice, 11, "a driver's list given again"},
    });
}

}  // namespace
