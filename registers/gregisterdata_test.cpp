/*
 * Tests the register settings against the registry store, mainly by writing through one side and
 * reading through the other. Values that the write functions would not produce are put in directly
 * under the key from registerDataKey, to see that the readers refuse them. The last test goes
 * through gregister itself and follows its texts from the store into the register and back through
 * edits. The tests expect site.stn to be the current station file when they start and do not set
 * it first.
 */
#include "registers/gregisterdata.h"

#include <cfloat>

#include "registers/registertestsupport.h"

using namespace regtest;
using platform::RegistryRoot;
using platform::RegistryStore;
using platform::RegistryType;

namespace {

class RegisterDataTest : public RegisterTest {
protected:
    // Goes round the write functions: type and byte count are the caller's choice, so a text may
    // lack its NUL or a dword be too short.
    void putRaw(const char* reg, const char* value, RegistryType type, const void* data, size_t size) {
        RegistryStore::instance().setValue(RegistryRoot::localMachine, registerDataKey(reg).view(), value, type, data,
                                           size);
    }
    // Looks for the value itself, which can be absent while its key exists.
    bool has(const char* reg, const char* value) {
        return RegistryStore::instance()
            .getValue(RegistryRoot::localMachine, registerDataKey(reg).view(), value)
            .has_value();
    }
    // Asks the store directly, not the cached list behind registerDataKeyExists.
    bool keyExists(const char* reg) {
        return RegistryStore::instance().keyExists(RegistryRoot::localMachine, registerDataKey(reg).view());
    }
};

TEST_F(RegisterDataTest, KeyUsesTheStationFilesLastComponent) {
    EXPECT_EQ(registerDataKey("P1"), "SOFTWARE\\Orvant Communications Inc.\\ORVANT\\Register Data\\site.stn\\P1");
    writeRegisterTitle(gstr("Shared"), "P1");
    // Another folder but the same last component, so the title written before must still be found.
    setRegisterDataStationFile("C:\\other\\site.stn");
    gstr title;
    EXPECT_EQ(readRegisterTitle(title, "P1"), 1);
    EXPECT_EQ(title, "Shared");
}

TEST_F(RegisterDataTest, KeyExistenceFollowsNewKeysStationsAndLetterCase) {
    // This first question fills the key list. The later answers are right only if the list is made
    // again after each change.
    EXPECT_EQ(registerDataKeyExists("Pump1"), 0);
    uint32_t one = 1;
    putRaw("Pump1", "Masked", RegistryType::dword, &one, 4);  // makes the key after a first answer
    EXPECT_EQ(registerDataKeyExists("Pump1"), 1);
    EXPECT_EQ(registerDataKeyExists("PUMP1"), 1);  // the registry ignores letter case
    EXPECT_EQ(registerDataKeyExists("Pump2"), 0);
    putRaw("A\\B", "Masked", RegistryType::dword, &one, 4);  // a name the registry splits
    EXPECT_EQ(registerDataKeyExists("A\\B"), 1);

    // Pump1 has a key under site.stn only, so a list kept from that station would give the wrong
    // answer here.
    setRegisterDataStationFile("/other/place/other.stn");
    EXPECT_EQ(registerDataKeyExists("Pump1"), 0);
    setRegisterDataStationFile("/some/folder/site.stn");
    EXPECT_EQ(registerDataKeyExists("Pump1"), 1);
    // Deleting has to make the list out of date just as creating does.
    RegistryStore::instance().deleteKey(RegistryRoot::localMachine, registerDataKey("Pump1").view());
    EXPECT_EQ(registerDataKeyExists("Pump1"), 0);
}

TEST_F(RegisterDataTest, ReadsTreatAnythingUnusableAsAbsent) {
    gstr text("unchanged");
    putRaw("R", "Name", RegistryType::string, "", 1);  // the NUL only: an empty title
    EXPECT_EQ(readRegisterTitle(text, "R"), 1);
    EXPECT_FALSE(text.isNull());
    EXPECT_EQ(text.length(), 0);
    // A size of 0, without even the NUL, is absent rather than empty, and the caller's text stays
    // as it was.
    putRaw("R", "OnLogString", RegistryType::string, "", 0);
    gstr on("kept");
    EXPECT_EQ(readOnLogString(on, "R"), 0);
    EXPECT_EQ(on, "kept");
    putRaw("R", "Value", RegistryType::binary, "", 0);
    EXPECT_EQ(queryRegisterDataString(on, "R", "Value", 1), 0);
    // The text "1" is not converted to a number: the wrong type gives the default, 0.
    putRaw("R", "Masked", RegistryType::string, "1", 2);
    EXPECT_EQ(readRegisterMasked("R", 0), 0);
    // The type is right but there are 2 bytes instead of 4, so the default is returned and not the
    // stored 1.
    uint16_t shortDword = 1;
    putRaw("R", "Inverted", RegistryType::dword, &shortDword, 2);
    EXPECT_EQ(readInverted("R"), 0);

    struct Limit {
        const char* text;
        int high, result;
        double value;
    };
    const Limit limits[] = {
        {"12.5", 1, 1, 12.5}, {"12.5 ", 1, 0, 0}, {"<none>", 1, 1, DBL_MAX}, {"<none>", 0, 1, -DBL_MAX}, {"x", 0, 0, 0},
    };
    for (const Limit& l : limits) {
        putRaw("R", l.high ? "HighLimit" : "LowLimit", RegistryType::string, l.text, strlen(l.text) + 1);
        double out = 0;
        EXPECT_EQ(readRegisterLimit(l.high, out, "R"), l.result) << l.text;
        if (l.result) {
            EXPECT_EQ(out, l.value) << l.text;
        }
    }
    writeRegisterLimit(1, DBL_MAX, "R");
    gstr stored;
    EXPECT_EQ(queryRegisterDataString(stored, "R", "HighLimit", 0), 1);
    EXPECT_EQ(stored, "<none>");
    // Near DBL_MAX but not equal to it, so it is stored as a number in its shortest form.
    writeRegisterLimit(1, 1e308, "R");
    EXPECT_EQ(queryRegisterDataString(stored, "R", "HighLimit", 0), 1);
    EXPECT_EQ(stored, "1e+308");
    // Starts at 5 to show that a failed read sets -1 and does not keep the old number.
    int32_t decimals = 5;
    EXPECT_EQ(readRegisterDecimals(decimals, "R"), 0);
    EXPECT_EQ(decimals, -1);
}

TEST_F(RegisterDataTest, DeleteWhenEqualRules) {
    writeRegisterMasked(1, 1, "M");  // equal to ASK_MASK: deleted, but the key is made
    EXPECT_TRUE(keyExists("M"));
    EXPECT_FALSE(has("M", "Masked"));
    // The same value with another default is now written: the read's default is 0, so the 1 can
    // only come from the store.
    writeRegisterMasked(1, 0, "M");
    EXPECT_EQ(readRegisterMasked("M", 0), 1);
    writeInverted(0, "M");
    EXPECT_FALSE(has("M", "Inverted"));
    // Deleting a value of an unknown register must not leave a key behind.
    deleteRegisterDataValue("Nobody", "Name");
    EXPECT_FALSE(keyExists("Nobody"));
}

TEST_F(RegisterDataTest, ValueLists) {
    std::vector<double> values{1.5, 0, 12};
    std::vector<int8_t> marks{0, -1, 1};
    storeRegisterDataValueList(values, marks, "A", "Value");
    gstr text;
    queryRegisterDataString(text, "A", "Value", 0);
    EXPECT_EQ(text, "(=1.5)(<0)(>12)");
    // The array sizes tell the reader how many items to expect, so they are set before the call.
    std::vector<double> three(3);
    std::vector<int8_t> threeMarks(3);
    EXPECT_EQ(queryRegisterDataValueList(three, threeMarks, "A", "Value"), 1);
    EXPECT_EQ(three, values);
    EXPECT_EQ(threeMarks, marks);
    // Two items are read, then the third is left over, and the result is 0.
    std::vector<double> two(2);
    std::vector<int8_t> twoMarks(2);
    EXPECT_EQ(queryRegisterDataValueList(two, twoMarks, "A", "Value"), 0);
    // Eight characters and the NUL make 9 bytes. The count of items is right, but '?' is no mark.
    putRaw("A", "Value", RegistryType::string, "(=1)(?2)", 9);
    EXPECT_EQ(queryRegisterDataValueList(two, twoMarks, "A", "Value"), 0);
}

TEST_F(RegisterDataTest, UserNameAndLogTextsOfARegister) {
    // Stored before the register is made, so that it finds both texts at its creation.
    writeRegisterTitle(gstr("Stored"), "R");
    writeOnLogString(gstr("on text"), "R");
    gregister* reg = bistate("R", {"SET_TITLE YES", "SET_LOG_STRINGS YES", "TITLE Title"});
    EXPECT_EQ(reg->userName(), "Stored");
    EXPECT_EQ(reg->userOnLogText(), "on text");

    // The own title as the new name makes the user name absent and deletes "Name".
    reg->storeUserName(gstr("Title"));
    EXPECT_TRUE(reg->userName().isNull());
    EXPECT_FALSE(has("R", "Name"));
    reg->revertOnLogText();
    EXPECT_FALSE(has("R", "OnLogString"));

    // Without SET_TITLE the name changes but is not stored.
    gregister* plain = bistate("Plain", {"TITLE Plain title"});
    plain->storeUserName(gstr("Other"));
    EXPECT_EQ(plain->userName(), "Other");
    EXPECT_FALSE(has("Plain", "Name"));

    // An edit writes what changed, whatever SET_TITLE says; an edit that changes nothing
    // writes nothing and only releases the mutex.
    ListenerRecorder listener;
    gregisterListenerNode node;
    node.listener = &listener;
    plain->addListener(&node);
    plain->lock();
    // The same name again sets no change flag, so unlock queues nothing: no key appears and no
    // refresh is sent.
    plain->setUserName(gstr("Other"));
    plain->unlock();
    EXPECT_FALSE(keyExists("Plain"));
    EXPECT_EQ(listener.refreshes, 0);
    plain->lock();
    // unlock queues the field as it stands then, so of two changes in one edit only the last, "b",
    // reaches the store.
    plain->setOffLogString(gstr("a"));
    plain->setOffLogString(gstr("b"));
    plain->setUserName(gstr("Edited"));
    plain->unlock();
    gstr off, name;
    EXPECT_EQ(readOffLogString(off, "Plain"), 1);
    EXPECT_EQ(off, "b");
    EXPECT_EQ(readRegisterTitle(name, "Plain"), 1);
    EXPECT_EQ(name, "Edited");
    // One refresh for the whole edit, brought about by the changed name.
    EXPECT_EQ(listener.refreshes, 1);
    EXPECT_EQ(plain->dataMutex().lock(gtimeout(0)), 1);  // released by unlock
    plain->dataMutex().release();
    // The node and the recorder are locals whose addresses were handed over, so they are taken out
    // before they go.
    plain->removeListener(&node);
}

}  // namespace
