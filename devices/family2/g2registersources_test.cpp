#include "devices/family2/g2registersources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/family2/family2_station_test.h"
#include "devices/family2/g2objectvalue.h"
#include "devices/family2/gnumberfield.h"
#include "devices/gporttransaction.h"
#include "devices/jserialport.h"
#include "foundation/plog.h"
#include "foundation/gworkqueue.h"
#include "platform/testwait.h"
#include "registers/ganalogsupplement.h"
#include "registers/gdigitalsupplement.h"
#include "registers/gregister.h"
#include "resources/stringids.h"
#include "tools/simdevice/ptydevice.h"

namespace {

using Answer = simdevice::ModbusSlave::Answer;

gregister* sourceRegisterNamed(const char* name) { return static_cast<gregister*>(localRegisterTable().find(gstr(name))); }

std::vector<double> analogValues(const char* name) {
    std::vector<double> values;
    std::vector<int8_t> flags;
    static_cast<ganalogSupplement*>(sourceRegisterNamed(name)->getSupplement())->getValues(values, flags);
    return values;
}

std::vector<int8_t> analogFlags(const char* name) {
    std::vector<double> values;
    std::vector<int8_t> flags;
    static_cast<ganalogSupplement*>(sourceRegisterNamed(name)->getSupplement())->getValues(values, flags);
    return flags;
}

// The cell of the example device's object for the parameter values (INDEX, or none).
g2driverObjectValue* indexedCell(g2serialDevice& dev, const char* object, int index = -1) {
    jhashParameterValues values;
    if (index >= 0) {
        gregisterValue v(2);
        v.name.assign("INDEX");
        v.number = static_cast<uint32_t>(index);
        values.addCopy(v);
    }
    return dev.objectValues.find(gstr(object))->findOrCreate(values);
}

std::string withSourceDevicePath(std::string text, const std::string& path) {
    const std::string line = "/dev/ttyS0";
    text.replace(text.find(line), line.size(), path);
    return text;
}

// A register of the example station's device, in a block to append to the station.
std::string analogRegister(const char* name, const char* object, const char* ownLines) {
    return std::string("ANALOG_REG ") + name + "\nLEVEL NONE\nSOURCE ANALOG\nDEVICE LINE1, PUMPHOUSE\n" +
           "DRIVER MODBUS_RTU\nOBJECT " + object + "\nEND\n" + ownLines + "END\nEND\n";
}

std::string bitRegister(const char* name, const char* object, const char* ownLines) {
    return std::string("BISTATE_REG ") + name + "\nLEVEL STATUS\nSOURCE G2D BIT MASK\n" + ownLines +
           "DEVICE LINE1, PUMPHOUSE\nDRIVER MODBUS_RTU\nOBJECT " + object + "\nEND\nEND\nEND\n";
}

class DeviceRegisterSources : public g2stationTest {};

TEST_F(DeviceRegisterSources, LoaderResults) {
    const std::string station = g2exampleFile("modbus-rtu.stn");
    const std::string holding = "OBJECT HOLDING\nPARAMETER INDEX, DIGITAL, 0\n";
    const int32_t first = 1 + static_cast<int32_t>(std::count(station.begin(), station.end(), '\n'));
    auto analog = [&](const std::string& lines) {
        return station + "ANALOG_REG extra\nLEVEL NONE\nSOURCE ANALOG\n" + lines + "END\nEND\n";
    };
    auto bits = [&](const std::string& lines) {
        return station + "BISTATE_REG extra\nLEVEL STATUS\nSOURCE G2D BIT MASK\n" + lines + "END\nEND\n";
    };
    auto text = [&](const std::string& lines) {
        return station + "STRING_REG extra\nLEVEL NONE\nSOURCE STRING\n" + lines + "END\nEND\n";
    };
    const std::string device = "DEVICE LINE1, PUMPHOUSE\nDRIVER MODBUS_RTU\n";
    expectLoads({
        {analog(device + holding + "END\nFACTOR 2\nFACTOR 3\n"), gloadGivenTwice, first + 9, "FACTOR twice"},
        {analog("FACTOR 1e999\n"), gloadBadValue, first + 3, "FACTOR not finite"},
        {analog("OFFSET 1\nOFFSET 2\n"), gloadGivenTwice, first + 4, "OFFSET twice"},
        {analog("DEVICE LINE1\n"), gloadBadValue, first + 3, "DEVICE with a port alone"},
        {analog(device + holding + "END\nTYPE BYTE\n"), gloadUnknownKeyword, first + 8,
         "a reply field's line after the device's"},
        {analog("FACTOR 2\nOFFSET 1\n" + device + holding + "END\n"), gloadOk, 0, "FACTOR before the binding"},
        {analog("FACTOR 2\n"), gloadInvalidObject, first + 4, "no device"},
        {station + "ANALOG_REG extra\nLEVEL NONE\nELEMENTS 2\nSOURCE ANALOG\n" + device + holding + "END\nEND\nEND\n",
         gloadInvalidObject, first + 10, "ELEMENTS beside a source that counts them"},
        {bits(device + "OBJECT COILS\nEND\nMASK 4, 4\nINVERT YES\n"), gloadOk, 0, "a bit mask with all its lines"},
        {bits("MASK 0\n"), gloadBadValue, first + 3, "a zero mask"},
        {bits("INVERT YES\nINVERT NO\n"), gloadGivenTwice, first + 4, "INVERT twice"},
        {bits(device + "OBJECT COILS\nEND\n"), gloadInvalidObject, first + 7, "no mask"},
        {bits("MASK 1\n" + device + holding + "END\n"), gloadInvalidObject, first + 9, "an analog object"},
        {text(device + holding + "END\n"), gloadInvalidObject, first + 8, "a text from an analog object"},
        {text(""), gloadInvalidObject, first + 3, "a text without its device"},
        {text("DEVICE LINE1, PUMPHOUSE\nDEVICE LINE1, PUMPHOUSE\n"), gloadGivenTwice, first + 4, "DEVICE twice"},
    });
}

// Readings of the device's objects as the registers take them: scaled, with the range
// marks turned round by a negative factor; a whole number as a real; bits tested against
// the mask and its compare value.
TEST_F(DeviceRegisterSources, RegistersFollowTheObjectsCells) {
    const std::string text = g2exampleFile("modbus-rtu.stn") +
                             analogRegister("reversed", "HOLDING\nPARAMETER INDEX, DIGITAL, 5", "FACTOR -2\nOFFSET 1\n") +
                             analogRegister("coilWord", "COILS", "") +
                             bitRegister("bitClear", "COILS", "MASK 6, 2\n") +
                             bitRegister("bitInverted", "COILS", "MASK 1\nINVERT YES\n");
    int32_t line = -1;
    ASSERT_EQ(load(text, &line), gloadOk) << "line " << line;
    drainWorkQueue();
    g2serialDevice* dev = device("LINE1", "PUMPHOUSE");
    ASSERT_NE(dev, nullptr);
    g2driverObjectValue* reading = indexedCell(*dev, "HOLDING", 5);
    g2driverObjectValue* coils = indexedCell(*dev, "COILS");
    ASSERT_TRUE(reading && coils);
    EXPECT_EQ(static_cast<ganalogSupplement*>(sourceRegisterNamed("reversed")->getSupplement())->getElementCount(), 1);

    onExecutor([&] {
        reading->setNumberArrays(nullptr, {3.0}, {gformattedNumberField::markGreater}, true);
        coils->setInteger(nullptr, 4294967295u, true);
    });
    EXPECT_EQ(analogValues("reversed"), std::vector<double>{-5.0});
    EXPECT_EQ(analogFlags("reversed"), std::vector<int8_t>{-1});
    EXPECT_EQ(analogValues("coilWord"), std::vector<double>{4294967295.0});
    EXPECT_EQ(static_cast<int32_t>(sourceRegisterNamed("coilWord")->invalid()), 0);
    // (all ones XOR 2) AND 6 leaves bit 2: ON; bit 0 is set, inverted: OFF.
    EXPECT_EQ(static_cast<int32_t>(sourceRegisterNamed("bitClear")->condition()), 1);
    EXPECT_EQ(static_cast<int32_t>(sourceRegisterNamed("bitInverted")->condition()), 0);

    onExecutor([&] { coils->setInteger(nullptr, 2u, true); });
    EXPECT_EQ(static_cast<int32_t>(sourceRegisterNamed("bitClear")->condition()), 0);
    EXPECT_EQ(static_cast<int32_t>(sourceRegisterNamed("bitInverted")->condition()), 1);

    // A lost value makes the registers invalid.
    onExecutor([&] { coils->loseValue(nullptr); });
    EXPECT_EQ(static_cast<int32_t>(sourceRegisterNamed("coilWord")->invalid()), 1);
    EXPECT_EQ(static_cast<int32_t>(sourceRegisterNamed("bitClear")->invalid()), 1);
}

// Log lines written while a test runs.
class SourceLogLines : public plogRecordSink {
public:
    void sendLogRecord(const gdateTime&, const gstr& text, int kind, int) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.push_back({std::string(text.view()), kind});
    }
    // Waits until a line of the kind with the text has come, and takes the lines so far.
    bool waitFor(const std::string& text, int kind) {
        const auto limit = std::chrono::steady_clock::now() + platform::conditionWait;
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(m_lock);
                for (const auto& l : m_lines)
                    if (l.kind == kind && l.text == text) {
                        m_lines.clear();
                        return true;
                    }
            }
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    int count(int kind) {
        std::lock_guard<std::mutex> hold(m_lock);
        int n = 0;
        for (const auto& l : m_lines) n += l.kind == kind ? 1 : 0;
        return n;
    }

private:
    struct line {
        std::string text;
        int kind;
    };
    std::mutex m_lock;
    std::vector<line> m_lines;
};

// The example station whole against the simulated slave of its script.
class ModbusStation : public g2stationTest {
protected:
    void SetUp() override {
        g2stationTest::SetUp();
        std::string error;
        ASSERT_TRUE(slave.start(g2exampleFile("modbus-rtu.sim"), &error)) << error;
        int32_t line = -1;
        ASSERT_EQ(load(withSourceDevicePath(g2exampleFile("modbus-rtu.stn") + extraRegisters(), slave.path()), &line), gloadOk)
            << line;
        drainWorkQueue();
        port = static_cast<jserialPort*>(gobjectKind::port().table.find(gstr("LINE1")));
        dev = device("LINE1", "PUMPHOUSE");
        ASSERT_TRUE(port && dev && port->pollingSequence());
        ASSERT_EQ(port->handle().open(slave.path().c_str(), 9600, 8, 0, 1, 0), 1);
        plog::addRecordSink(log);
        reinitialise();
    }
    void TearDown() override {
        plog::removeRecordSink(log.get());
        g2stationTest::TearDown();
    }

    // One round of the polling sequence, its replies handed to the registers.
    void poll() {
        for (gportTransactionStep* step = port->pollingSequence()->first; step != nullptr; step = step->next)
            step->execute(0);
        drainWorkQueue();
    }
    // One round as the port's thread runs it: a device that waits to be initialised has
    // its steps abandoned.
    void pollAsThePortDoes() {
        gportTransactionStep* cursor = port->pollingSequence()->first;
        while (cursor != nullptr) gportTransaction::run(*cursor, 0, cursor, nullptr);
        drainWorkQueue();
    }
    // Whether the register is invalid, read on the executor that changes it.
    static bool invalidNow(const char* name) {
        bool result = false;
        onExecutor([&] { result = sourceRegisterNamed(name)->invalid() != 0; });
        return result;
    }
    static constexpr const char* deviceRegisters[] = {"tankLevel", "waterTemperature", "pumpSpeed",
                                                      "pumpRunning", "pumpOverload", "inletValveOpen"};
    // The device's initialisation as the port runs it: the remote-control register is
    // written again.
    void reinitialise() {
        ASSERT_TRUE(slave.device().setHoldingRegister(9, 0));
        dev->runInitSequence();
        EXPECT_EQ(dev->initState.load(), 0);
        EXPECT_EQ(slave.device().holdingRegister(9), 1);
    }
    // Registers a test adds to the example station.
    virtual std::string extraRegisters() { return ""; }
    static int32_t invalid(const char* name) { return sourceRegisterNamed(name)->invalid(); }
    static int32_t state(const char* name) { return sourceRegisterNamed(name)->condition(); }

    std::string deviceLine(uint32_t id) {
        gstr format, text;
        format.loadString(id);
        text.substitute(format, gstr("Pump house controller"));
        return std::string(text.view());
    }

    simdevice::PtyDevice slave;
    jserialPort* port = nullptr;
    g2serialDevice* dev = nullptr;
    std::shared_ptr<SourceLogLines> log = std::make_shared<SourceLogLines>();
};

TEST_F(ModbusStation, RegistersFollowTheSlave) {
    poll();
    EXPECT_DOUBLE_EQ(analogValues("tankLevel")[0], 3.12);
    EXPECT_DOUBLE_EQ(analogValues("waterTemperature")[0], 21.5);
    EXPECT_EQ(analogValues("pumpSpeed"), std::vector<double>{1450});
    // Coils 0 and 2 are on.
    EXPECT_EQ(state("pumpRunning"), 1);
    EXPECT_EQ(state("pumpOverload"), 0);
    EXPECT_EQ(state("inletValveOpen"), 1);
    for (const char* name : {"tankLevel", "waterTemperature", "pumpSpeed", "pumpRunning", "pumpOverload", "inletValveOpen"})
        EXPECT_EQ(invalid(name), 0) << name;
    EXPECT_FALSE(sourceRegisterNamed("tankLevel")->isPresent());

    // The tank fills past its maximum and the overload relay trips.
    ASSERT_TRUE(slave.device().setHoldingRegister(0, 480));
    ASSERT_TRUE(slave.device().setCoil(1, true));
    poll();
    EXPECT_DOUBLE_EQ(analogValues("tankLevel")[0], 4.8);
    EXPECT_TRUE(sourceRegisterNamed("tankLevel")->isPresent());
    EXPECT_EQ(state("pumpOverload"), 1);
    EXPECT_TRUE(sourceRegisterNamed("pumpOverload")->isPresent());
}

// What a failing exchange of the holding registers' read leaves in their registers, and
// what the station does about it, one case after another on the same station.
TEST_F(ModbusStation, FailedExchangesReachTheRegisters) {
    const struct {
        const char* what;
        Answer answer;
        size_t count;  // how many requests in a row get it
        bool valid;    // the registers hold values afterwards
        bool timedOut;  // the device is logged as not answering (and answering again after)
        bool reinit;    // the device asks to be initialised again
    } cases[] = {
        {"busy once: asked again", Answer::busy, 1, true, false, false},
        {"busy three times in a row: given up", Answer::busy, 3, false, false, false},
        {"slave device failure: initialised again", Answer::failure, 1, false, false, true},
        {"a corrupted CRC: asked again", Answer::badCrc, 1, true, false, false},
        {"the CRC corrupted every time", Answer::badCrc, 2, false, true, true},
        {"a silent slave", Answer::silent, 2, false, true, true},
    };
    poll();
    ASSERT_EQ(invalid("tankLevel"), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = slave.device().exchanges().size();
        slave.device().forceAnswer(c.answer, c.count);
        gportTransactionStep* readHolding = port->pollingSequence()->first;
        readHolding->execute(0);
        drainWorkQueue();
        // Every forced answer was used, and a retry that succeeded came after them (the slave
        // reads a send it leaves unanswered on its own thread, maybe after the step).
        const size_t expected = before + c.count + (c.valid ? 1 : 0);
        EXPECT_TRUE(slave.device().waitForExchanges(expected, platform::conditionWait));
        EXPECT_EQ(slave.device().exchanges().size(), expected);
        for (const char* name : {"tankLevel", "waterTemperature", "pumpSpeed"}) EXPECT_EQ(invalid(name), c.valid ? 0 : 1) << name;
        // The coils' read was not asked; but a device that waits to be initialised again
        // is not read at all until then.
        EXPECT_EQ(invalid("pumpRunning"), c.reinit ? 1 : 0);
        if (c.valid) {
            EXPECT_DOUBLE_EQ(analogValues("tankLevel")[0], 3.12);
        }
        if (c.timedOut) {
            EXPECT_TRUE(log->waitFor(deviceLine(stringDeviceTimedOut), plog::kindFailure));
        }
        EXPECT_EQ(dev->initState.load(), c.reinit ? 2 : 0);
        if (c.reinit) reinitialise();

        poll();
        EXPECT_EQ(invalid("tankLevel"), 0);
        EXPECT_DOUBLE_EQ(analogValues("tankLevel")[0], 3.12);
        if (c.timedOut) {
            EXPECT_TRUE(log->waitFor(deviceLine(stringDeviceCommunicating), plog::kindRecovery));
        } else {
            EXPECT_EQ(log->count(plog::kindFailure), 0);  // an answer, even an exception, is no time-out
        }
    }
}

// What is not being read is not current: while the device waits to be initialised again
// none of its commands go, and every register it feeds is invalid until it answers again.
TEST_F(ModbusStation, ADeviceWaitingForItsInitialisationFeedsNoValidReading) {
    poll();
    for (const char* name : deviceRegisters) ASSERT_EQ(invalid(name), 0) << name;
    // The steps of a device that waits are abandoned: nothing goes to the slave.
    dev->initState.store(2);
    size_t exchanges = slave.device().exchanges().size();
    pollAsThePortDoes();
    EXPECT_EQ(slave.device().exchanges().size(), exchanges);
    for (const char* name : deviceRegisters) EXPECT_EQ(invalid(name), 1) << name;
    reinitialise();
    pollAsThePortDoes();
    for (const char* name : deviceRegisters) ASSERT_EQ(invalid(name), 0) << name;

    // The holding registers' read times out past its retries: the coils, which are not
    // read from then on, lose their values too, before the next round.
    slave.device().forceAnswer(Answer::silent, 2);
    port->pollingSequence()->first->execute(0);
    drainWorkQueue();
    ASSERT_EQ(dev->initState.load(), 2);
    for (const char* name : deviceRegisters) EXPECT_EQ(invalid(name), 1) << name;

    // An initialisation that fails leaves the device waiting for the next one: its
    // commands still do not go.
    slave.device().forceAnswer(Answer::failure, 1);
    exchanges = slave.device().exchanges().size();
    dev->runInitSequence();
    EXPECT_EQ(slave.device().exchanges().size(), exchanges + 1);
    EXPECT_EQ(dev->initState.load(), 2);
    pollAsThePortDoes();
    EXPECT_EQ(slave.device().exchanges().size(), exchanges + 1);
    for (const char* name : deviceRegisters) EXPECT_EQ(invalid(name), 1) << name;

    reinitialise();
    pollAsThePortDoes();
    for (const char* name : deviceRegisters) EXPECT_EQ(invalid(name), 0) << name;
    EXPECT_DOUBLE_EQ(analogValues("tankLevel")[0], 3.12);
}

// A line closed from Port Diagnostics, or one whose device end goes away, makes every
// reading of its devices invalid, as a time-out would; reopened, the device is read again.
TEST_F(ModbusStation, ReadingsOfAClosedOrHungUpLineAreInvalid) {
    ASSERT_EQ(startPortThread(*port), 1);
    ASSERT_TRUE(platform::eventually([] {
        return std::none_of(std::begin(deviceRegisters), std::end(deviceRegisters), invalidNow);
    }));
    port->setCloseRequest(1);
    port->wake(0);
    EXPECT_TRUE(platform::eventually([] {
        return std::all_of(std::begin(deviceRegisters), std::end(deviceRegisters), invalidNow);
    }));
    port->setCloseRequest(0);
    port->wake(0);
    EXPECT_TRUE(platform::eventually([] {
        return std::none_of(std::begin(deviceRegisters), std::end(deviceRegisters), invalidNow);
    }));

    slave.stop();
    EXPECT_TRUE(platform::eventually([] {
        return std::all_of(std::begin(deviceRegisters), std::end(deviceRegisters), invalidNow);
    }));
    EXPECT_EQ(port->isClosed(), 1);
}

// --- G2D THRESHOLDS

std::string thresholdRegister(const char* name, const std::string& object, const std::string& ownLines) {
    return std::string("DIGITAL_REG ") + name + "\nLEVEL NONE\nSOURCE G2D THRESHOLDS\n" + ownLines +
           "DEVICE LINE1, PUMPHOUSE\nDRIVER MODBUS_RTU\nOBJECT " + object + "\nEND\nEND\nEND\n";
}

uint32_t digitalValue(const char* name) {
    return static_cast<gdigitalSupplement*>(sourceRegisterNamed(name)->getSupplement())->getValue();
}

TEST_F(DeviceRegisterSources, ThresholdLoaderResults) {
    const std::string station = g2exampleFile("modbus-rtu.stn");
    const int32_t first = 1 + static_cast<int32_t>(std::count(station.begin(), station.end(), '\n'));
    const std::string bands = "BOTTOM 0\nTHRESHOLD 10, 1\n";
    const std::string holding = "HOLDING\nPARAMETER INDEX, DIGITAL, 0";
    auto thresholds = [&](const std::string& lines) {
        return station + "DIGITAL_REG extra\nLEVEL NONE\nSOURCE G2D THRESHOLDS\n" + lines + "END\nEND\n";
    };
    // The lines of the source's block start at first + 3; the object block takes four lines
    // (five with a parameter), and the source's END follows.
    expectLoads({
        {station + thresholdRegister("extra", holding, bands + "VALUE MINIMUM\n"), gloadOk, 0, "MINIMUM of an analog object"},
        {station + thresholdRegister("extra", "COILS", bands), gloadOk, 0, "a digital object's value"},
        {station + thresholdRegister("extra", "COILS", bands + "VALUE MAXIMUM\n"), gloadInvalidObject, first + 10,
         "MAXIMUM of a digital object"},
        {station + thresholdRegister("extra", "COILS", "VALUE MINIMUM\n" + bands), gloadInvalidObject, first + 10,
         "MINIMUM of a digital object"},
        {thresholds("VALUE MAXIMUM\nVALUE MAXIMUM\n"), gloadGivenTwice, first + 4, "VALUE twice"},
        {thresholds("VALUE MAXIMUM\nVALUE VALUE\n"), gloadGivenTwice, first + 4, "VALUE twice, another choice"},
        {thresholds("VALUE LARGEST\n"), gloadBadValue, first + 3, "another word"},
        {station + thresholdRegister("extra", "COILS", "BOTTOM 0\n"), gloadInvalidObject, first + 8, "no THRESHOLD"},
        {station + thresholdRegister("extra", "COILS", "THRESHOLD 10, 1\n"), gloadInvalidObject, first + 8,
         "no BOTTOM"},
        {thresholds(bands), gloadInvalidObject, first + 5, "no object"},
        {thresholds("THRESHOLD 10, 1\nTHRESHOLD 10, 2\n"), gloadBadValue, first + 4, "a limit twice"},
    });
}

// The bands of the slave's numbers, polled: a holding register (an analog object) and the
// coils (a digital object, 5: coils 0 and 2).
class ModbusThresholds : public ModbusStation {
protected:
    std::string extraRegisters() override {
        return thresholdRegister("levelBand", "HOLDING\nPARAMETER INDEX, DIGITAL, 0",
                                 "BOTTOM 7\nTHRESHOLD 300, 1\nTHRESHOLD 450, 2\n") +
               thresholdRegister("coilBand", "COILS", "BOTTOM 0\nTHRESHOLD 4, 1\nTHRESHOLD 6, 2\n");
    }
};

TEST_F(ModbusThresholds, RegistersTakeTheBandOfTheSlavesNumbers) {
    poll();
    EXPECT_EQ(invalid("levelBand"), 0);
    EXPECT_EQ(digitalValue("levelBand"), 1u);  // 312
    EXPECT_EQ(invalid("coilBand"), 0);
    EXPECT_EQ(digitalValue("coilBand"), 1u);

    const struct {
        uint16_t level;
        uint32_t band;
    } levels[] = {{480, 2}, {450, 2}, {449, 1}, {100, 7}};
    for (const auto& l : levels) {
        ASSERT_TRUE(slave.device().setHoldingRegister(0, l.level));
        poll();
        EXPECT_EQ(digitalValue("levelBand"), l.band) << l.level;
    }

    // The holding registers' read gives up: only their band is lost, until the next reply.
    slave.device().forceAnswer(Answer::busy, 3);
    port->pollingSequence()->first->execute(0);
    drainWorkQueue();
    EXPECT_EQ(invalid("levelBand"), 1);
    EXPECT_EQ(invalid("coilBand"), 0);
    poll();
    EXPECT_EQ(invalid("levelBand"), 0);
    EXPECT_EQ(digitalValue("levelBand"), 7u);
}

// Which of an analog object's values is compared: the last, the smallest or the largest.
TEST_F(DeviceRegisterSources, ThresholdsOfAnArrayChooseTheirValue) {
    const std::string bands = "BOTTOM 9\nTHRESHOLD 10, 1\nTHRESHOLD 20, 2\nTHRESHOLD 30, 3\n";
    auto reg = [&](const char* name, const char* choice) {
        return std::string("DIGITAL_REG ") + name + "\nLEVEL NONE\nSOURCE G2D THRESHOLDS\n" + bands + choice +
               "DEVICE P1, Dev\nDRIVER Proto\nOBJECT Levels\nEND\nEND\nEND\n";
    };
    loadStarted(std::string("G2DRIVER Proto\nOBJECT Levels, ANALOG\nELEMENTS 3\nSOURCE PARAMETER\nEND\nEND\nEND\n") +
                "PORT P1\n" + g2stationTestPortLines + "G2DEVICE Dev\nDRIVER Proto\nEND\nEND\n" +
                reg("last", "") + reg("lastNamed", "VALUE VALUE\n") + reg("smallest", "VALUE MINIMUM\n") +
                reg("largest", "VALUE MAXIMUM\n"));
    g2serialDevice* dev = device("P1", "Dev");
    ASSERT_NE(dev, nullptr);
    g2driverObjectValue& levels = cellOf(*dev, "Levels");
    const char* names[] = {"last", "lastNamed", "smallest", "largest"};
    const struct {
        std::vector<double> values;
        uint32_t bands[4];  // in the order of names
    } cases[] = {
        {{25, 5, 15}, {1, 1, 9, 2}},
        {{35, 12, 31}, {3, 3, 1, 3}},
        {{20, 20, 19.5}, {1, 1, 1, 2}},
    };
    for (const auto& c : cases) {
        onExecutor([&] { levels.setNumberArrays(nullptr, c.values, std::vector<uint8_t>(c.values.size(), 0), true); });
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(static_cast<int32_t>(sourceRegisterNamed(names[i])->invalid()), 0) << names[i];
            EXPECT_EQ(digitalValue(names[i]), c.bands[i]) << names[i] << " of " << c.values[0];
        }
    }

    // The object's mask (its device stops feeding it) and the loss of its value reach every
    // register.
    onExecutor([&] { levels.setSuspended(nullptr, true); });
    for (const char* name : names) EXPECT_EQ(static_cast<int32_t>(sourceRegisterNamed(name)->autoMasked()), 1) << name;
    onExecutor([&] { levels.setSuspended(nullptr, false); });
    for (const char* name : names) EXPECT_EQ(static_cast<int32_t>(sourceRegisterNamed(name)->autoMasked()), 0) << name;
    onExecutor([&] { levels.loseValue(nullptr); });
    for (const char* name : names) EXPECT_EQ(static_cast<int32_t>(sourceRegisterNamed(name)->invalid()), 1) << name;
}

}  // namespace
