#include "devices/family2/g2objectpersistence.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices/family2/family2_station_test.h"
#include "devices/family2/g2driverobject.h"
#include "devices/family2/g2objectvalue.h"
#include "devices/family2/gserialobjectdata.h"
#include "devices/ports_test_support.h"
#include "platform/registry.h"
#include "station/gkeywordids.h"

namespace {

using platform::RegistryRoot;
using platform::RegistryStore;
using platform::RegistryType;

// Objects whose values programs and operators set: a digital one with a default, a
// bistate one without and one with, an analog one of two elements per channel and tag, and a text
// that is not kept but has a default.
const std::string persistedStationText =
    "G2DRIVER Proto\n"
    "OBJECT Level, DIGITAL\nSOURCE PARAMETER\nDEFAULT 5\nPERSISTENT YES\nEND\nEND\n"
    "OBJECT Run, BISTATE\nSOURCE PARAMETER\nPERSISTENT YES\nEND\nEND\n"
    "OBJECT Lamp, BISTATE\nSOURCE PARAMETER\nDEFAULT OFF\nPERSISTENT YES\nEND\nEND\n"
    "OBJECT Set, ANALOG\nELEMENTS 2\nPARAMETER Ch, DIGITAL\nPARAMETER Tag, STRING\n"
    "SOURCE PARAMETER\nDEFAULT 1.5\nPERSISTENT YES\nEND\nEND\n"
    "OBJECT Label, STRING\nSOURCE PARAMETER\nDEFAULT \"idle\"\nEND\nEND\n"
    "END\n"
    "PORT P1\n" +
    std::string(g2stationTestPortLines) + "G2DEVICE Dev\nDRIVER Proto\nEND\nEND\n";

const std::string keyOf(const char* object) {
    return std::string("SOFTWARE\\Orvant Communications Inc.\\ORVANT\\Serial Object Data\\site.stn\\P1\\Dev\\") +
           object + "\\Values";
}

jhashParameterValues channel(uint32_t ch, const char* tag) {
    jhashParameterValues values;
    gregisterValue c(2), t(4);
    c.number = ch;
    t.text.assign(tag);
    values.addCopy(gstr("Ch"), c);
    values.addCopy(gstr("Tag"), t);
    return values;
}

std::optional<platform::RegistryValue> stored(const char* object, const char* name) {
    return RegistryStore::instance().getValue(RegistryRoot::localMachine, keyOf(object), name);
}

uint32_t dword(const std::optional<platform::RegistryValue>& v) {
    uint32_t n = 0xFFFFFFFF;
    if (v && v->type == RegistryType::dword && v->data.size() == 4) std::memcpy(&n, v->data.data(), 4);
    return n;
}

std::string text(const std::optional<platform::RegistryValue>& v) {
    return v ? std::string(v->data.begin(), v->data.end()) : std::string("<none>");
}

class ObjectPersistence : public g2stationTest {
protected:
    void start() {
        int32_t line = 0;
        ASSERT_EQ(load(persistedStationText, &line), gloadOk) << line;
        drainWorkQueue();  // the start-up item restores the values
        dev = device("P1", "Dev");
        ASSERT_NE(dev, nullptr);
    }
    g2driverObjectValue& cell(const char* object, const jhashParameterValues& values = {}) {
        return *dev->objectValues.find(gstr(object))->findOrCreate(values);
    }
    static void put(const char* object, const char* name, RegistryType type, const std::string& data) {
        RegistryStore::instance().setValue(RegistryRoot::localMachine, keyOf(object), name, type, data.data(),
                                           data.size());
    }

    g2serialDevice* dev = nullptr;
};

TEST_F(ObjectPersistence, ValuesAreKeptAcrossARestart) {
    // Stored before the first run: values that fit no object come first and must not hide
    // the ones after them.
    put("Run", "Value", RegistryType::dword, std::string("\1\0\0\0\0\0\0\0", 8));  // eight bytes
    // A name longer than the store keeps.
    put("Set", ("3, \"" + std::string(300, 'B') + "\"").c_str(), RegistryType::string, std::string("(=1)(=2)\0", 9));
    put("Set", "3, \"B\", 9", RegistryType::string, std::string("(=1)(=2)\0", 9));  // three parameters
    put("Set", "3, \"B\"", RegistryType::string, std::string("(=1)\0", 5));         // one element
    put("Set", "4, \"B\"", RegistryType::string, std::string("(=7)(>8)\0", 9));
    porttest::LogCatcher log;
    start();
    // Each value passed over is logged, and the restoration goes on.
    EXPECT_EQ(log.count("could not be restored"), 4);
    EXPECT_EQ(log.count("The stored value Value of the object Run of the device"), 1);

    // Defaults before anything is set; the text that is not kept writes nothing.
    EXPECT_EQ(cell("Level").integer(), 5u);
    EXPECT_FALSE(cell("Run").hasValue());  // its stored value had the wrong size
    EXPECT_EQ(cell("Label").text().view(), "idle");
    std::vector<double> numbers;
    std::vector<uint8_t> marks;
    cell("Set", channel(4, "B")).numbers(numbers, marks);
    EXPECT_EQ(numbers, (std::vector<double>{7, 8}));
    EXPECT_EQ(marks, (std::vector<uint8_t>{0, 1}));
    cell("Set", channel(3, "B")).numbers(numbers, marks);
    EXPECT_EQ(numbers, (std::vector<double>{1.5, 1.5}));  // unreadable values: the default

    // Each change is written at once; the default and an invalid value are deleted.
    cell("Level").setInteger(nullptr, 6, true);
    EXPECT_EQ(dword(stored("Level", "Value")), 6u);
    cell("Level").setInteger(nullptr, 5, true);
    EXPECT_FALSE(stored("Level", "Value"));
    cell("Level").setInteger(nullptr, 7, true);
    cell("Run").setState(nullptr, 1, true);
    EXPECT_EQ(dword(stored("Run", "Value")), 1u);
    cell("Run").setState(nullptr, 0, true);
    EXPECT_EQ(dword(stored("Run", "Value")), 0u);  // no default: OFF is written too
    EXPECT_TRUE(cell("Lamp").hasValue());  // its default, OFF
    cell("Lamp").setState(nullptr, 1, true);
    EXPECT_EQ(dword(stored("Lamp", "Value")), 1u);
    cell("Lamp").setState(nullptr, 0, true);
    EXPECT_FALSE(stored("Lamp", "Value"));  // OFF is the default
    cell("Set", channel(3, "A")).setNumberArrays(nullptr, {1.5, 0}, {0, 255}, true);
    EXPECT_EQ(text(stored("Set", "3, \"A\"")), std::string("(=1.5)(<0)\0", 11));
    cell("Set", channel(9, "x\"y")).setNumberArrays(nullptr, {0.1, 2}, {0, 0}, true);
    EXPECT_EQ(text(stored("Set", "9, \"x\\\"y\"")), std::string("(=0.1)(=2)\0", 11));
    // The shortest text that reads back as exactly the same number.
    cell("Set", channel(10, "z")).setNumberArrays(nullptr, {0.1 + 0.2, 2}, {0, 0}, true);
    EXPECT_EQ(text(stored("Set", "10, \"z\"")), std::string("(=0.30000000000000004)(=2)\0", 27));
    cell("Set", channel(4, "B")).loseValue(nullptr);
    EXPECT_FALSE(stored("Set", "4, \"B\""));
    cell("Label").loseValue(nullptr);
    EXPECT_FALSE(RegistryStore::instance().keyExists(RegistryRoot::localMachine, keyOf("Label")));

    unload();
    start();
    EXPECT_EQ(cell("Level").integer(), 7u);
    EXPECT_TRUE(cell("Run").hasValue());
    EXPECT_EQ(cell("Run").state(), 0);
    cell("Set", channel(3, "A")).numbers(numbers, marks);
    EXPECT_EQ(numbers, (std::vector<double>{1.5, 0}));
    EXPECT_EQ(marks, (std::vector<uint8_t>{0, 255}));
    cell("Set", channel(9, "x\"y")).numbers(numbers, marks);
    EXPECT_EQ(numbers, (std::vector<double>{0.1, 2}));
    cell("Set", channel(10, "z")).numbers(numbers, marks);
    EXPECT_EQ(numbers, (std::vector<double>{0.1 + 0.2, 2}));
    // A combination met only now starts at the default.
    cell("Set", channel(12, "new")).numbers(numbers, marks);
    EXPECT_EQ(numbers, (std::vector<double>{1.5, 1.5}));
    EXPECT_EQ(cell("Label").text().view(), "idle");
}

// Value names: every declared parameter in order, each in its type's rendering.
TEST_F(ObjectPersistence, ValueNamesReadBackOnlyInTheirOwnForm) {
    stationKeywordTable();
    gparameterTable twoKinds;
    ASSERT_EQ(twoKinds.parseDefinition(gstr("Power, BISTATE"), 2, 0), 0);
    ASSERT_EQ(twoKinds.parseDefinition(gstr("Ch, DIGITAL"), 2, 0), 0);
    ASSERT_EQ(twoKinds.parseDefinition(gstr("Gain, ANALOG"), 2, 0), 0);
    gserialObjectData data(gstr("P1"), gstr("dev1"), gstr("temp"), twoKinds);
    EXPECT_EQ(data.key(), "SOFTWARE\\Orvant Communications Inc.\\ORVANT\\Serial Object Data\\site.stn\\P1\\dev1\\temp\\Values");

    jhashParameterValues values;
    gregisterValue on(1), ch(2), gain(3);
    on.number = 1;
    ch.number = 3;
    gain.real = 0.1;
    values.addCopy(gstr("Power"), on);
    values.addCopy(gstr("Ch"), ch);
    values.addCopy(gstr("Gain"), gain);
    EXPECT_EQ(data.valueName(values), "ON, 3, 0.1");
    EXPECT_EQ(data.valueName(jhashParameterValues()), "OFF, 0, 0");  // missing values: the zeros

    struct Case {
        const char* name;
        const char* rewritten;  // null: the name does not parse
    } cases[] = {
        {"ON, 3, 0.1", "ON, 3, 0.1"}, {"OFF,3 ,  -2e5", "OFF, 3, -2e+05"}, {"On, 3, 0.1", nullptr},
        {"ON, 3", nullptr}, {"ON, 3, 0.1, 4", nullptr}, {"ON, -3, 0.1", nullptr}, {"ON 3 0.1", nullptr},
        {"Value", nullptr}, {"", nullptr},
    };
    for (const Case& c : cases) {
        jhashParameterValues read;
        EXPECT_EQ(data.parseValueName(c.name, read), c.rewritten != nullptr) << c.name;
        if (c.rewritten != nullptr) {
            EXPECT_EQ(data.valueName(read), c.rewritten);
        }
    }

    gparameterTable none;
    gserialObjectData plain(gstr("P1"), gstr("dev1"), gstr("temp"), none);
    jhashParameterValues read;
    EXPECT_TRUE(plain.parseValueName("Value", read));
    EXPECT_FALSE(plain.parseValueName("value ", read));
    gparameterTable text;
    ASSERT_EQ(text.parseDefinition(gstr("Tag, STRING"), 2, 0), 0);
    gserialObjectData tagged(gstr("P1"), gstr("dev1"), gstr("temp"), text);
    EXPECT_TRUE(tagged.parseValueName("\"a\\\"b\"", read));
    EXPECT_EQ(read.find(gstr("Tag"))->text.view(), "a\"b");
    EXPECT_FALSE(tagged.parseValueName("a", read));  // a text must be quoted
}

TEST_F(ObjectPersistence, SettingsAreCheckedAsTheyAreRead) {
    const std::string head = "G2DRIVER D\n";
    expectLoads({
        {head + "OBJECT O, DIGITAL\nSOURCE PARAMETER\nDEFAULT 1\nDEFAULT 2\nEND\nEND\nEND\n", gloadGivenTwice, 5,
         "DEFAULT twice"},
        {head + "OBJECT O, DIGITAL\nSOURCE PARAMETER\nDEFAULT -1\nEND\nEND\nEND\n", gloadBadValue, 4,
         "a negative digital default"},
        {head + "OBJECT O, BISTATE\nSOURCE PARAMETER\nDEFAULT 1\nEND\nEND\nEND\n", gloadBadValue, 4,
         "a bistate default other than ON or OFF"},
        {head + "OBJECT O, ANALOG\nSOURCE PARAMETER\nDEFAULT x\nEND\nEND\nEND\n", gloadBadValue, 4,
         "an analog default that is no number"},
        {head + "OBJECT O, STRING\nSOURCE PARAMETER\nPERSISTENT YES\nPERSISTENT NO\nEND\nEND\nEND\n", gloadGivenTwice,
         5, "PERSISTENT twice"},
        {head + "OBJECT O, STRING\nSOURCE PARAMETER\nPERSISTENT MAYBE\nEND\nEND\nEND\n", gloadBadValue, 4,
         "PERSISTENT neither YES nor NO"},
    });
}

}  // namespace
