#include "devices/family2/g2driverobject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include "devices/family2/family2_station_test.h"
#include "devices/family2/family2_test_support.h"
#include "devices/family2/g2command.h"
#include "devices/family2/g2crtemplate.h"
#include "devices/family2/g2objectvalue.h"
#include "devices/family2/gdriverref.h"
#include "foundation/gservices.h"
#include "registers/gdigitalsupplement.h"
#include "registers/gregister.h"
#include "registers/gstringsupplement.h"
#include "station/gkeywordids.h"

namespace {

// A driver whose command Read answers with an echo, a text named Text and a number named
// Num, with an object of every kind reading Text; and a device of it.
const std::string objectDriverText =
    "G2DRIVER Proto\n"
    "CR_TEMPLATE Ask\nBUFFER_SIZE 64\nDELAY 1\n"
    "COMMAND_ELEMENT FIXED STRING\nSTRING \"Q\"\nEND\n"
    "RESPONSE_ELEMENT COMMAND ELEMENT\nCOMMAND_ELEMENT 1\nEND\n"
    "RESPONSE_ELEMENT STRING VALUE\nNAME Text\nPATTERN .+\nEND\n"
    "RESPONSE_ELEMENT NUMERICAL VALUE\nNAME Num\nTYPE DECIMAL\nEND\n"
    "END\n"
    "COMMAND Read\nCR_TEMPLATE Ask\nPARAMETER Ch, DIGITAL\nPARAMETER Unit, DIGITAL\nEND\n"
    "OBJECT Level, ANALOG\nELEMENTS 3\nPARAMETER Ch, DIGITAL\n"
    "SOURCE ANALOG NUMBER\nDATA Read, Text\nTYPE DECIMAL\nSYMBOLS NONE, -, NONE, .\nGREATER_LESS >, <\n"
    "SEPARATOR \";\"\nVALUE_FACTOR 2\nVALUE_OFFSET 10\nEND\nEND\n"
    "OBJECT Power, BISTATE\nSOURCE BISTATE\nDATA Read, Text\nPARAMETER Ch, DIGITAL, 1\nON_STRING ON\nOFF_STRING OFF\n"
    "END\nINTERNAL NO\nEND\n"
    "OBJECT Alarm, BISTATE\nPARAMETER Shift, DIGITAL\nSOURCE BIT MASK\nDATA Read, Text\nKEY \"=\"\nOFFSET -1\n"
    "OFFSET_PARAM Shift, 0, 1, 0, 0, 4294967295\nTYPE BYTE\nWIDTH 1\nMASK 16\n"
    "ROTATE_PARAM Shift, 0, 1, 0, 0, 4294967295\nEND\nINTERNAL YES\nEND\n"
    "OBJECT Name, STRING\nPARAMETER Skip, DIGITAL\nSOURCE FILTER\nDATA Read, Text\nOFFSET_PARAM Skip, 0, 1, 0, 0, 9\nPATTERN @+\n"
    "ALLOW \"AB\"\nALLOW \"A.*\"\nEND\nEND\n"
    "OBJECT Mode, DIGITAL\nVALUE_NAME 2, High\nSOURCE THRESHOLDS\nDATA Read, Text\nTYPE DECIMAL\n"
    "SYMBOLS NONE, -, NONE, .\nBOTTOM 0\nTHRESHOLD 20, 2\nTHRESHOLD 10, 1\nEND\nEND\n"
    "OBJECT Coded, DIGITAL\nSOURCE DIGITAL NUMBER\nDATA Read, Text\nTYPE DECIMAL\nWIDTH 0\n"
    "VALUE_MAP 7, 1\nEND\nEND\n"
    "OBJECT Said, DIGITAL\nSOURCE DIGITAL STRINGS\nDATA Read, Text\nVALUE_STRING 2, ERR\nVALUE_STRING 1, E\n"
    "VALUE_STRING 3, OK\nEND\nEND\n"
    "OBJECT Found, BISTATE\nSOURCE SEARCH STRING\nDATA Read, Text\nSEARCH_STRING \"OK\"\nLENGTH 4\nEND\nEND\n"
    "END\n"
    "PORT P1\n";
const std::string objectStationText =
    objectDriverText + g2stationTestPortLines + "G2DEVICE Dev\nDRIVER Proto\nEND\nEND\n" +
    "DIGITAL_REG modeReg\nLEVEL NONE\nSOURCE DIGITAL\nDEVICE P1, Dev\nDRIVER Proto\nOBJECT Mode\nEND\nEND\nEND\n"
    "STRING_REG nameReg\nLEVEL NONE\nSOURCE STRING\nDEVICE P1, Dev\nDRIVER Proto\nOBJECT Name\nEND\nEND\nEND\n"
    "STRING_REG filterReg\nLEVEL NONE\nSOURCE G2D FILTER\nALLOW \"A.*\"\nDEVICE P1, Dev\nDRIVER Proto\nOBJECT Name\n"
    "END\nEND\nEND\n";

class DriverObjects : public g2stationTest {
protected:
    void SetUp() override {
        g2stationTest::SetUp();
        int32_t line = 0;
        ASSERT_EQ(load(objectStationText, &line), gloadOk) << line;
        // The devices' enabled states are restored on the work queue: before the test
        // touches their cells from this thread.
        drainWorkQueue();
        proto = driver("Proto");
        dev = device("P1", "Dev");
        ASSERT_TRUE(proto && dev);
    }

    g2driverObject& object(const char* name) {
        return *static_cast<g2driverObject*>(proto->objects.find(gstr(name)));
    }
    g2objectRefSource& source(const char* name) { return static_cast<g2objectRefSource&>(*object(name).source); }
    g2driverObjectValue& cell(const char* name, const jhashParameterValues& values) {
        return *dev->objectValues.find(gstr(name))->findOrCreate(values);
    }
    static jhashParameterValues digital(const char* name, uint32_t n) { return g2digitalValues(name, n); }

    // The bytes the source finds for the value Text in a reply "Q" + text + "42", with
    // the elements' ends as given (a negative end: the element has none).
    std::optional<std::string> located(const char* name, const std::string& text, int32_t textEnd,
                                       const jhashParameterValues& values, int32_t echoEnd = 1) {
        reply = "Q" + text + "42";
        g2replyPositions match(3, 0);
        match.positions = {0, echoEnd, textEnd, static_cast<int32_t>(reply.size())};
        const char* first = nullptr;
        int32_t count = 0;
        if (!source(name).ref.locate(reply.data(), match, values, first, count)) return std::nullopt;
        return std::string(first, static_cast<size_t>(count));
    }
    // Decodes the bytes into the object's cell for no parameter values.
    g2driverObjectValue& decoded(const char* name, const std::string& bytes) {
        jhashParameterValues none;
        g2driverObjectValue& c = cell(name, none);
        source(name).decode(c, none, bytes.data(), static_cast<int32_t>(bytes.size()), nullptr);
        return c;
    }

    gservicesScope<gregisterServices> bindings{g2withDeviceBinding()};
    g2driver* proto = nullptr;
    g2serialDevice* dev = nullptr;
    std::string reply;
};

TEST_F(DriverObjects, Definitions) {
    EXPECT_EQ(object("Level").valueKind, g2driverObject::kindAnalog);
    EXPECT_EQ(object("Level").elements, 3);
    EXPECT_EQ(object("Power").elements, 1);
    EXPECT_EQ(object("Power").internal, g2driverObject::internalNo);
    EXPECT_EQ(object("Alarm").internal, g2driverObject::internalYes);
    EXPECT_EQ(object("Name").internal, g2driverObject::internalNo);  // unset becomes NO
    // The references are bound to the named values of the command's reply, and have
    // the defaults of the command's parameters the object does not declare.
    const g2driverDataRef& level = source("Level").ref;
    ASSERT_NE(level.element, nullptr);
    EXPECT_EQ(level.element->ordinal, 1);
    EXPECT_EQ(level.element->getValueName()->name.view(), "Text");
    EXPECT_EQ(level.parameters.find(gstr("Ch")), nullptr);  // the object's own
    ASSERT_NE(level.parameters.find(gstr("Unit")), nullptr);
    EXPECT_EQ(level.parameters.find(gstr("Unit"))->number, 0u);
    EXPECT_EQ(source("Power").ref.parameters.find(gstr("Ch"))->number, 1u);
    // The device keeps a record of values for every object.
    for (const char* name : {"Level", "Power", "Alarm", "Name"}) {
        ASSERT_NE(dev->objectValues.find(gstr(name)), nullptr) << name;
        EXPECT_TRUE(dev->objectValues.find(gstr(name))->initialised()) << name;
    }
}

// A reply element that hands on a piece of the reply under a data name.
class DataPiece : public g2serialElement {
public:
    const gstr& getDataName() const override { return name; }
    int match(g2matchContext&, int32_t&, int32_t) const override { return matched; }
    gstr name{"Blob"};
};

// DATA names a piece of the command's reply that an element stores under a value name or
// hands on under a data name; a name neither kind gives stays undefined.
TEST_F(DriverObjects, BindingTheNamedValue) {
    auto& ask = *static_cast<g2crTemplate*>(proto->templates.find(gstr("Ask")));
    auto piece = std::make_unique<DataPiece>();
    piece->ordinal = ask.responses.count();
    const g2serialElement* expected = piece.get();
    jhashDatabaseNode* declared = nullptr;
    ASSERT_EQ(gdefineReplyName(ask.replyDataNames, gstr("Blob"), declared), gstationObject::accepted);
    static_cast<g2replyDataName*>(declared)->definedBy = expected;
    ask.responses.elements.push_back(std::move(piece));
    auto bind = [&](const char* name) {
        g2driverDataRef ref;
        ref.command = static_cast<g2command*>(proto->commands.find(gstr("Read")));
        ref.valueName.assign(name);
        ref.resolve(object("Power"));
        return ref.element;
    };
    ASSERT_NE(bind("Num"), nullptr);
    EXPECT_EQ(bind("Num")->ordinal, 2);
    EXPECT_EQ(bind("Blob"), expected);
    const int32_t undefinedBefore = gundefinedObjects;
    EXPECT_EQ(bind("Nothing"), nullptr);
    EXPECT_EQ(gundefinedObjects, undefinedBefore + 1);
}

// Where the bytes of a value are found: between the end of the element before it that
// matched and its own end, after a KEY, moved by OFFSET and OFFSET_PARAM.
TEST_F(DriverObjects, LocatingTheBytes) {
    jhashParameterValues none;
    EXPECT_EQ(located("Power", "ONE", 4, none), "ONE");
    // An echo that recorded no end: the value starts where matching started.
    EXPECT_EQ(located("Power", "ONE", 4, none, g2replyPositions::notReached), "QONE");
    // A value with no end of its own (skipped, undecided, failed) has no bytes.
    for (int32_t marker : {g2replyPositions::notReached, g2replyPositions::undecided, g2replyPositions::notMatched})
        EXPECT_EQ(located("Power", "ONE", marker, none), std::nullopt) << marker;
    // KEY "=" with OFFSET -1 reaches back to the key itself; OFFSET_PARAM adds
    // (Shift + 0) x 1 + 0.
    EXPECT_EQ(located("Alarm", "ab=cd", 6, none), "=cd");
    EXPECT_EQ(located("Alarm", "ab=cd", 6, digital("Shift", 2)), "d");
    EXPECT_EQ(located("Alarm", "ab=cd", 6, digital("Shift", 3)), std::nullopt);  // past the end
    EXPECT_EQ(located("Alarm", "abcd", 5, none), std::nullopt);                // no key
    // Reaching back from the key stops at the value's first byte, never before it (a
    // Shift of 2^32 - n adds -n).
    EXPECT_EQ(located("Alarm", "ab=cd", 6, digital("Shift", 0xFFFFFFFEu)), "ab=cd");
    EXPECT_EQ(located("Alarm", "ab=cd", 6, digital("Shift", 0xFFFFFFFDu)), std::nullopt);
    EXPECT_EQ(located("Alarm", "=cd", 4, digital("Shift", 0xFFFFFFFFu)), std::nullopt);
    // Skip counts only from 0 to 9: outside that it adds nothing.
    EXPECT_EQ(located("Name", "ABCD", 5, digital("Skip", 2)), "CD");
    EXPECT_EQ(located("Name", "ABCD", 5, digital("Skip", 10)), "ABCD");
}

TEST_F(DriverObjects, AnalogNumbers) {
    std::vector<double> values;
    std::vector<uint8_t> marks;
    g2driverObjectValue& c = decoded("Level", "1.5;2;>3");
    ASSERT_TRUE(c.hasValue());
    c.numbers(values, marks);
    EXPECT_EQ(values, (std::vector<double>{13, 14, 16}));
    EXPECT_EQ(marks, (std::vector<uint8_t>{0, 0, gformattedNumberField::markGreater}));
    EXPECT_FALSE(decoded("Level", "1.5;2").hasValue());  // a value short
    // Only a negative factor turns the scale round and a greater reading into a less
    // one; a factor below 1 that is not negative keeps the marks.
    auto& analog = static_cast<g2analogNumberSource&>(source("Level"));
    analog.factor = 0.5;
    decoded("Level", "1;2;>4").numbers(values, marks);
    EXPECT_EQ(values, (std::vector<double>{10.5, 11, 12}));
    EXPECT_EQ(marks[2], gformattedNumberField::markGreater);
    analog.factor = -1;
    decoded("Level", "1;2;>3").numbers(values, marks);
    EXPECT_EQ(values, (std::vector<double>{9, 8, 7}));
    EXPECT_EQ(marks[2], gformattedNumberField::markLess);

    // A longer array than a reply's numbers usually make decodes alike, and a value short
    // leaves it without a value all the same.
    analog.factor = 1;
    object("Level").elements = 12;
    std::vector<double> twelve;
    for (int i = 1; i <= 12; ++i) twelve.push_back(i + 10);
    decoded("Level", "1;2;3;4;5;6;7;8;9;10;11;>12").numbers(values, marks);
    EXPECT_EQ(values, twelve);
    EXPECT_EQ(marks[11], gformattedNumberField::markGreater);
    EXPECT_FALSE(decoded("Level", "1;2;3;4;5;6;7;8;9;10;11").hasValue());
}

TEST_F(DriverObjects, BistatesBitsAndTexts) {
    struct Case {
        const char* object;
        std::string bytes;
        int hasValue;
        int32_t state;
    } cases[] = {
        {"Power", "OFFLINE", 1, 0}, {"Power", "ON", 1, 1}, {"Power", "XON", 0, 0},
        {"Alarm", "\x10", 1, 1},    {"Alarm", "\x01", 1, 0}, {"Alarm", "", 0, 0},
        {"Found", "xOKx", 1, 1},    {"Found", "xxxOK", 1, 0}, {"Found", "OK", 0, 0},
    };
    for (const Case& c : cases) {
        g2driverObjectValue& v = decoded(c.object, c.bytes);
        EXPECT_EQ(v.hasValue(), c.hasValue != 0) << c.object << " " << c.bytes;
        if (c.hasValue) {
            EXPECT_EQ(v.state(), c.state) << c.object << " " << c.bytes;
        }
    }

    g2bitMaskSource& mask = static_cast<g2bitMaskSource&>(source("Alarm"));
    jhashParameterValues none;
    g2driverObjectValue& bit = cell("Alarm", none);
    auto decode = [&](const std::string& bytes, const jhashParameterValues& values) {
        mask.decode(bit, values, bytes.data(), static_cast<int32_t>(bytes.size()), nullptr);
        return bit.state();
    };
    mask.invert = 1;
    EXPECT_EQ(decode("\x10", none), 0);
    mask.invert = 0;
    mask.flip = 0x10;
    EXPECT_EQ(decode("\x10", none), 0);
    mask.flip = 0;
    // The rotation by a parameter: 0x08 rotated left by one is 0x10.
    EXPECT_EQ(decode("\x08", digital("Shift", 1)), 1);
    // A rotation of -1 (the sum wraps) moves bit 0 to bit 31.
    mask.mask = 0x80000000u;
    EXPECT_EQ(decode("\x01", digital("Shift", 0xFFFFFFFFu)), 1);

    // FILTER: the last ALLOW is tried first; a text no pattern covers is not delivered.
    g2driverObjectValue& name = decoded("Name", "ABC1");
    EXPECT_EQ(name.text().view(), "ABC");
    decoded("Name", "XYZ");
    EXPECT_EQ(name.text().view(), "ABC");
    EXPECT_TRUE(name.hasValue());
    EXPECT_FALSE(decoded("Name", "123").hasValue());  // nothing extracted
}

TEST_F(DriverObjects, Thresholds) {
    struct Case {
        std::string bytes;
        int hasValue;
        uint32_t value;
    } cases[] = {{"9.5", 1, 0}, {"10", 1, 1}, {"19.9", 1, 1}, {"25", 1, 2}, {"-3", 1, 0}, {"x", 0, 0}};
    for (const Case& c : cases) {
        g2driverObjectValue& v = decoded("Mode", c.bytes);
        EXPECT_EQ(v.hasValue(), c.hasValue != 0) << c.bytes;
        EXPECT_EQ(v.integer(), c.hasValue ? c.value : v.integer()) << c.bytes;
    }
}

// DIGITAL NUMBER: a whole number, through its value map. The numeric field reads the
// digits at the start and knows no sign.
TEST_F(DriverObjects, WholeNumbers) {
    struct Case {
        std::string bytes;
        int hasValue;
        uint32_t value;
    } cases[] = {{"3", 1, 3}, {"7", 1, 1}, {"1", 1, 1}, {"2.5", 1, 2}, {"4294967295", 1, 4294967295u},
                 {"4294967296", 0, 0}, {"-1", 0, 0}, {"x", 0, 0}};
    for (const Case& c : cases) {
        g2driverObjectValue& v = decoded("Coded", c.bytes);
        EXPECT_EQ(v.hasValue(), c.hasValue != 0) << c.bytes;
        if (c.hasValue) {
            EXPECT_EQ(v.integer(), c.value) << c.bytes;
        }
    }
}

// DIGITAL STRINGS: the lowest number whose text starts the bytes.
TEST_F(DriverObjects, NumberedTexts) {
    struct Case {
        std::string bytes;
        int hasValue;
        uint32_t value;
    } cases[] = {{"ERR 5", 1, 1}, {"OK", 1, 3}, {"x", 0, 0}, {"", 0, 0}, {" OK", 0, 0}};
    for (const Case& c : cases) {
        g2driverObjectValue& v = decoded("Said", c.bytes);
        EXPECT_EQ(v.hasValue(), c.hasValue != 0) << c.bytes;
        if (c.hasValue) {
            EXPECT_EQ(v.integer(), c.value) << c.bytes;
        }
    }
}

// A register that follows a device's object through its DEVICE binding.
TEST_F(DriverObjects, RegisterFollowsTheObject) {
    auto* reg = static_cast<gregister*>(localRegisterTable().find(gstr("modeReg")));
    ASSERT_NE(reg, nullptr);
    auto* digital = static_cast<gdigitalSupplement*>(reg->getDigitalSupplement());
    EXPECT_EQ(object("Mode").internal, g2driverObject::internalNo);
    jhashParameterValues none;
    cell("Mode", none).setInteger(nullptr, 2, true);
    EXPECT_EQ(digital->getValue(), 2u);
    EXPECT_EQ(digital->nameOf(2).view(), "High");
    cell("Mode", none).loseValue(nullptr);
    EXPECT_EQ(static_cast<int32_t>(reg->invalid()), 1);
}

// A string register follows a STRING object: its text, its automatic mask and the loss
// of its value.
TEST_F(DriverObjects, StringRegisterFollowsTheObject) {
    auto* reg = static_cast<gregister*>(localRegisterTable().find(gstr("nameReg")));
    ASSERT_NE(reg, nullptr);
    auto* strings = static_cast<gstringSupplement*>(reg->getStringSupplement());
    ASSERT_NE(strings, nullptr);
    jhashParameterValues none;
    g2driverObjectValue& name = cell("Name", none);
    gstr text("ABC");
    name.setString(nullptr, text, true);
    gstr shown;
    strings->getValue(shown);
    EXPECT_EQ(shown, std::string_view("ABC"));
    EXPECT_EQ(static_cast<int32_t>(reg->invalid()), 0);
    name.setSuspended(nullptr, true);
    EXPECT_EQ(static_cast<int32_t>(reg->autoMasked()), 1);
    name.setSuspended(nullptr, false);
    EXPECT_EQ(static_cast<int32_t>(reg->autoMasked()), 0);
    name.loseValue(nullptr);
    EXPECT_EQ(static_cast<int32_t>(reg->invalid()), 1);
}

// A G2D FILTER register takes only the texts that an ALLOW pattern accepts whole; without
// ALLOW the source is refused at its END.
TEST_F(DriverObjects, FilterRegisterTakesOnlyAllowedTexts) {
    auto* reg = static_cast<gregister*>(localRegisterTable().find(gstr("filterReg")));
    ASSERT_NE(reg, nullptr);
    auto* strings = static_cast<gstringSupplement*>(reg->getStringSupplement());
    jhashParameterValues none;
    g2driverObjectValue& name = cell("Name", none);
    gstr shown;
    for (const char* text : {"ABC", "XAB", "A"}) {
        gstr value(text);
        name.setString(nullptr, value, true);
    }
    strings->getValue(shown);
    EXPECT_EQ(shown, std::string_view("A"));
    gstr refused("XYZ");
    name.setString(nullptr, refused, true);
    strings->getValue(shown);
    EXPECT_EQ(shown, std::string_view("A"));
    name.loseValue(nullptr);
    EXPECT_EQ(static_cast<int32_t>(reg->invalid()), 1);

    unload();
    const std::string noAllow = objectDriverText + g2stationTestPortLines + "G2DEVICE Dev\nDRIVER Proto\nEND\nEND\n" +
                                "STRING_REG f\nLEVEL NONE\nSOURCE G2D FILTER\nDEVICE P1, Dev\nDRIVER Proto\nOBJECT Name\n"
                                "END\nEND\nEND\n";
    int32_t line = -1;
    EXPECT_EQ(load(noAllow, &line), gloadInvalidObject);
    EXPECT_EQ(line, static_cast<int32_t>(std::count(noAllow.begin(), noAllow.end(), '\n')) - 1);
}

// A reply reaches the cell of its own parameter values only.
TEST_F(DriverObjects, UpdateFromAReply) {
    g2replyPositions match(3, 0);
    const std::string bytes = "Q1;2;342";
    match.positions = {0, 1, 6, 8};
    jhashParameterValues one = digital("Ch", 1), two = digital("Ch", 2);
    source("Level").update(cell("Level", one), one, bytes.data(), match, nullptr);
    EXPECT_TRUE(cell("Level", one).hasValue());
    EXPECT_FALSE(cell("Level", two).hasValue());
    match.positions[2] = g2replyPositions::notMatched;
    source("Level").update(cell("Level", one), one, bytes.data(), match, nullptr);
    EXPECT_FALSE(cell("Level", one).hasValue());
}

// A register source's side of a device binding, writing down what it is told.
class BindingClient : public gdriverRefClient {
public:
    gregister& refRegister() override { throw std::logic_error("no register here"); }
    int acceptsType(int32_t valueType) override { return valueType == accepted ? 1 : 0; }
    void setNestedObject(gstationObject* block) override { nested = block; }
    void setElementCount(int32_t count) override { elements = count; }
    void deliver() override { log += "D"; }
    void setAutoMasked(bool masked) override { log += masked ? "M1" : "M0"; }
    void setInvalid() override { log += "I"; }

    int32_t accepted = g2driverObject::kindBistate;
    gstationObject* nested = nullptr;
    int32_t elements = 0;
    std::string log;
};

TEST_F(DriverObjects, DeviceBinding) {
    BindingClient client;
    gdriverRef ref(client);
    EXPECT_EQ(ref.parseKeyword(keywordDevice, gstr("P1")), 3);
    ASSERT_EQ(ref.parseKeyword(keywordDevice, gstr("P1, Dev")), 0);
    EXPECT_EQ(ref.parseKeyword(keywordDevice, gstr("P1, Dev")), 4);
    EXPECT_EQ(ref.parseKeyword(keywordTitle, gstr("x")), 2);
    ASSERT_EQ(ref.parseKeyword(keywordDriver, gstr("Proto")), 0);
    ASSERT_EQ(client.nested, &ref.block);
    EXPECT_EQ(ref.block.dispatchKeyword(keywordObject, gstr("Alarm")), 3);  // internal to its driver
    ASSERT_EQ(ref.block.dispatchKeyword(keywordObject, gstr("Level")), 0);
    EXPECT_EQ(ref.block.dispatchKeyword(keywordParameter, gstr("Ch, DIGITAL, 2")), 0);
    EXPECT_EQ(ref.block.dispatchKeyword(keywordEnd, gstr("")), 1);
    EXPECT_EQ(ref.parseKeyword(keywordDriver, gstr("Proto")), 4);  // the object is named
    client.accepted = g2driverObject::kindAnalog;
    ref.end();
    EXPECT_EQ(ref.validate(), 1);
    EXPECT_EQ(client.elements, 3);
    EXPECT_EQ(ref.valueNames(), &object("Level").valueNames);

    // The cell of the block's parameter values tells the binding, and the binding its source.
    g2driverObjectValue& level = cell("Level", digital("Ch", 2));
    ASSERT_EQ(ref.cell, &level);
    level.setNumberArrays(nullptr, {1, 2, 3}, {0, 0, gformattedNumberField::markLess}, true);
    EXPECT_EQ(ref.record().values, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(ref.record().rangeFlags[2], -1);
    EXPECT_EQ(ref.record().invalid, 0);
    cell("Level", digital("Ch", 1)).setAllNumbers(nullptr, 5, 0, true);  // another combination
    level.setSuspended(nullptr, true);
    level.setSuspended(nullptr, false);
    dev->enabled.store(0);
    level.setAllNumbers(nullptr, 7, 0, true);
    level.loseValue(nullptr);
    EXPECT_EQ(client.log, "DM1M0I");
    EXPECT_EQ(ref.record().invalid, 1);

    // A source that takes another type is refused.
    client.accepted = g2driverObject::kindString;
    EXPECT_EQ(ref.validate(), 0);
}

// The end of an exchange of Read reaches the objects that read its reply, for the
// parameter values it ran with.
TEST_F(DriverObjects, RepliesReachTheObjects) {
    const auto& read = *static_cast<g2command*>(proto->commands.find(gstr("Read")));
    auto ran = [&](uint32_t ch, uint32_t unit) {
        jhashParameterValues values = digital("Ch", ch);
        gregisterValue u(2);
        u.name.assign("Unit");
        u.number = unit;
        values.addCopy(u);
        return values;
    };
    g2replyPositions match(3, 0);
    auto deliver = [&](const jhashParameterValues& values, const std::string& text) {
        reply = "Q" + text + "42";
        match.positions = {0, 1, static_cast<int32_t>(1 + text.size()), static_cast<int32_t>(reply.size())};
        g2deliverReply(*dev, read, values, reply.data(), &match, nullptr);
    };
    jhashParameterValues none;
    deliver(ran(1, 0), "1;2;3");
    std::vector<double> numbers;
    std::vector<uint8_t> marks;
    cell("Level", digital("Ch", 1)).numbers(numbers, marks);
    EXPECT_EQ(numbers, (std::vector<double>{12, 14, 16}));
    EXPECT_FALSE(cell("Level", digital("Ch", 2)).hasValue());
    EXPECT_FALSE(cell("Power", none).hasValue());  // not an on/off text
    // Mode declares no Ch: it asked for the command's defaults, Ch 0 and Unit 0.
    EXPECT_FALSE(cell("Mode", none).hasValue());
    deliver(ran(0, 0), "25");
    EXPECT_EQ(cell("Mode", none).integer(), 2u);

    // Power asked for Ch 1 only; a Unit other than the default reaches nobody.
    deliver(ran(2, 0), "ON");
    EXPECT_FALSE(cell("Power", none).hasValue());
    deliver(ran(1, 5), "ON");
    EXPECT_FALSE(cell("Power", none).hasValue());
    deliver(ran(1, 0), "ON");
    EXPECT_EQ(cell("Power", none).state(), 1);

    // No reply: the cells reached lose their values.
    g2deliverReply(*dev, read, ran(1, 0), nullptr, nullptr, nullptr);
    EXPECT_FALSE(cell("Power", none).hasValue());
    EXPECT_FALSE(cell("Level", digital("Ch", 1)).hasValue());
}

class DriverObjectErrors : public g2stationTest {};

TEST_F(DriverObjectErrors, LoadErrors) {
    const std::string head =
        "G2DRIVER D\nCR_TEMPLATE T\nBUFFER_SIZE 8\nDELAY 1\n"
        "RESPONSE_ELEMENT STRING VALUE\nNAME V\nPATTERN .+\nEND\nEND\n"
        "COMMAND C\nCR_TEMPLATE T\nINTERNAL_PARAM Seq, DIGITAL\nEND\n";  // 13 lines
    const std::string source = "SOURCE BISTATE\nDATA C, V\nON_STRING ON\nOFF_STRING OFF\nEND\n";
    expectLoads({
        {head + "OBJECT O\nEND\nEND\n", gloadBadValue, 14, "no type"},
        {head + "OBJECT O, NUMBER\nEND\nEND\n", gloadBadValue, 14, "an unknown type"},
        {head + "OBJECT O, BISTATE\n" + source + "END\nOBJECT O, BISTATE\nEND\nEND\n", gloadGivenTwice, 21,
         "an object twice"},
        {head + "OBJECT O, BISTATE\nEND\nEND\n", gloadInvalidObject, 15, "no SOURCE"},
        {head + "OBJECT O, ANALOG\nELEMENTS 0\nEND\nEND\n", gloadBadValue, 15, "no elements"},
        {head + "OBJECT O, ANALOG\nVALUE_NAME 1, One\nEND\nEND\n", gloadUnknownKeyword, 15,
         "value names of an analog object"},
        {head + "OBJECT O, BISTATE\nELEMENTS 2\nEND\nEND\n", gloadUnknownKeyword, 15, "elements of a bistate object"},
        {head + "OBJECT O, BISTATE\nINTERNAL YES\nINTERNAL NO\nEND\nEND\n", gloadGivenTwice, 16, "INTERNAL twice"},
        {head + "OBJECT O, BISTATE\n" + source + "SOURCE BISTATE\nEND\nEND\n", gloadGivenTwice, 20, "SOURCE twice"},
        {head + "OBJECT O, STRING\n" + source + "END\nEND\n", gloadBadValue, 15, "a source of another type"},
        {head + "OBJECT O, BISTATE\nSOURCE SCREEN\nEND\nEND\n", gloadBadValue, 15, "a word that is no kind"},
        {head + "OBJECT O, BISTATE\nSOURCE PROCESSOR\nDATA C, V\nEND\nEND\nEND\n", gloadInvalidObject, 17,
         "a processor without its program"},
        {head + "OBJECT O, BISTATE\nSOURCE BISTATE\nDATA C\nEND\nEND\nEND\n", gloadBadValue, 16, "DATA without a value"},
        {head + "OBJECT O, BISTATE\nSOURCE BISTATE\nDATA C, \"\"\nEND\nEND\nEND\n", gloadBadValue, 16,
         "DATA with an empty value name"},
        {head + "OBJECT O, BISTATE\nSOURCE BISTATE\nDATA C, V\nON_STRING ON\nOFF_STRING OFF\nOFFSET -1\nEND\nEND\nEND\n",
         gloadInvalidObject, 20, "a negative offset without a key"},
        {head + "OBJECT O, BISTATE\nSOURCE BISTATE\nDATA C, V\nON_STRING ON\nOFF_STRING OFF\nPARAMETER Seq, DIGITAL, 1\n"
                "END\nEND\nEND\n",
         gloadInvalidObject, 20, "a value for an internal parameter of the command"},
        {head + "OBJECT O, BISTATE\nSOURCE BISTATE\nPARAMETER P, DIGITAL, 1\nPARAMETER P, DIGITAL, 2\nEND\nEND\nEND\n",
         gloadGivenTwice, 17, "a parameter twice"},
        {head + "OBJECT O, BISTATE\nSOURCE BIT MASK\nMASK 0\nEND\nEND\nEND\n", gloadBadValue, 16, "a mask of 0"},
        {head + "OBJECT O, BISTATE\nPARAMETER R, ANALOG\nSOURCE BIT MASK\nROTATE_PARAM R, 1, 1, 0, 0, 9\nEND\nEND\nEND\n",
         gloadBadValue, 17, "a rotation by an analog parameter"},
        {head + "OBJECT O, BISTATE\nSOURCE BISTATE\nDATA C, Missing\nON_STRING ON\nOFF_STRING OFF\nEND\nEND\nEND\n",
         gloadUndefinedName, 0, "a value the reply never names"},
        {head + "OBJECT O, STRING\nSOURCE FILTER\nDATA C, V\nPATTERN .+\nEND\nEND\nEND\n", gloadInvalidObject, 18,
         "a filter without ALLOW"},
        {head + "OBJECT O, STRING\nSOURCE FILTER\nDATA C, V\nPATTERN .+\nALLOW \".*\"\nALLOW A*\nEND\nEND\nEND\n",
         gloadOk, 0, "a filter whose ALLOW lets an empty text through"},
        {head + "OBJECT O, STRING\nSOURCE FILTER\nDATA C, V\nPATTERN .+\nALLOW A\nEND\nEND\nEND\nPORT P1\n" +
             g2stationTestPortLines + "G2DEVICE Dev\nDRIVER D\nEND\nEND\n" +
             "STRING_REG f\nLEVEL NONE\nSOURCE G2D FILTER\nALLOW \".*\"\nALLOW A*\nDEVICE P1, Dev\nDRIVER D\nOBJECT O\n"
             "END\nEND\nEND\n",
         gloadOk, 0, "a filter register whose ALLOW lets an empty text through"},
        {head + "OBJECT O, BISTATE\nSOURCE BISTATE\nDATA C, V\nON_STRING .*\nEND\nEND\nEND\n", gloadBadValue, 17,
         "an ON_STRING that matches an empty text"},
        {head + "OBJECT O, DIGITAL\nSOURCE DIGITAL STRINGS\nDATA C, V\nEND\nEND\nEND\n", gloadInvalidObject, 17,
         "numbered texts without a VALUE_STRING"},
        {head + "OBJECT O, DIGITAL\nSOURCE DIGITAL STRINGS\nVALUE_STRING 1, A\nVALUE_STRING 1, B\nEND\nEND\nEND\n",
         gloadGivenTwice, 17, "a VALUE_STRING number twice"},
        {head + "OBJECT O, BISTATE\nSOURCE DIGITAL STRINGS\nEND\nEND\n", gloadBadValue, 15,
         "numbered texts for a bistate object"},
        {head + "OBJECT O, ANALOG\nSOURCE ANALOG NUMBER\nVALUE_FACTOR 1e999\nEND\nEND\nEND\n", gloadBadValue, 16,
         "an infinite factor"},
        {head + "OBJECT O, BISTATE\nPARAMETER S, DIGITAL\nSOURCE BISTATE\nOFFSET_PARAM S, 0, 1, 0, 9, 3\nEND\nEND\nEND\n",
         gloadBadValue, 17, "an offset term whose maximum is below its minimum"},
        {head + "OBJECT O, BISTATE\nPARAMETER S, DIGITAL\nSOURCE BISTATE\nOFFSET_PARAM S, 0, 2\nEND\nEND\nEND\n",
         gloadBadValue, 17, "an offset term without its range"},
        {head + "OBJECT O, BISTATE\nPARAMETER S, DIGITAL\nSOURCE BIT MASK\nROTATE_PARAM S, 0, 1, 0, 5, 4\nEND\nEND\nEND\n",
         gloadBadValue, 17, "a rotation term whose maximum is below its minimum"},
        // A whole number is read with the plain numeric field: a decimal text of any width,
        // and none of the keywords that describe a real.
        {head + "OBJECT O, DIGITAL\nSOURCE DIGITAL NUMBER\nDATA C, V\nTYPE DECIMAL\nWIDTH 2\nEND\nEND\nEND\n", gloadOk, 0,
         "a whole number of a fixed width"},
        {head + "OBJECT O, DIGITAL\nSOURCE DIGITAL NUMBER\nDATA C, V\nTYPE DECIMAL\nEND\nEND\nEND\n", gloadOk, 0,
         "a whole number of any width"},
        {head + "OBJECT O, DIGITAL\nSOURCE DIGITAL NUMBER\nDATA C, V\nTYPE DECIMAL\nSYMBOLS NONE, -, NONE, .\nEND\nEND\nEND\n",
         gloadUnknownKeyword, 18, "signs and a decimal point for a whole number"},
        {head + "OBJECT O, DIGITAL\nSOURCE DIGITAL NUMBER\nDATA C, V\nTYPE DECIMAL\nDECIMALS 2\nEND\nEND\nEND\n",
         gloadUnknownKeyword, 18, "decimals for a whole number"},
    });
}

TEST(DriverObjectValueNames, DigitalObjectsOnly) {
    stationKeywordTable();
    g2driverObject digital;
    digital.valueKind = g2driverObject::kindDigital;
    EXPECT_EQ(digital.parseKeyword(keywordValueName, gstr("1, Open")), 0);
    EXPECT_EQ(digital.parseKeyword(keywordValueName, gstr("1, Shut")), 4);
    EXPECT_EQ(digital.parseKeyword(keywordValueName, gstr("2")), 3);
    EXPECT_EQ(digital.valueNames.nameOf(1).view(), "Open");
    // A reference from outside the driver forbids INTERNAL YES.
    EXPECT_EQ(digital.markReferencedOutside(), 1);
    EXPECT_EQ(digital.parseKeyword(keywordInternal, gstr("YES")), 3);
    g2driverObject hidden;
    ASSERT_EQ(hidden.parseKeyword(keywordInternal, gstr("YES")), 0);
    EXPECT_EQ(hidden.markReferencedOutside(), 0);
}

}  // namespace
