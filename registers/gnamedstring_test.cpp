/*
 * Runs station PARAMETER objects and the register sources SOURCE PARAMETER and SOURCE G2 PARAMETER
 * through load, change, storage and reload. The fixture feeds definition lines through the keyword
 * dispatch, as a station file would, and reads results back from the objects and from the stored
 * data. A changed parameter reaches its registers through the work queue, so the tests drain it
 * before they look at a follower. Tests that need the first value to reach registers defined later
 * stop the executor, define everything and then start it. G2 PARAMETER values arrive by another
 * path, the deferred initialisations, which have to be run before a DEFAULT or stored value shows.
 */
#include "registers/gnamedstring.h"

#include "foundation/gregistrykey.h"

#include "registers/ganalogsupplement.h"
#include "registers/gdigitalsupplement.h"
#include "registers/gregistersource.h"
#include "registers/gstringsupplement.h"
#include "registers/registertestsupport.h"
#include "station/gstationstartup.h"

using namespace regtest;

namespace {

class StationParameterTest : public RegisterTest {
protected:
    // Queued work runs first, while the parameters it may refer to are still in their table. The
    // base class then tears down the rest.
    void TearDown() override {
        drain();
        gobjectKind::parameter().table.clear();
        RegisterTest::TearDown();
    }

    // A PARAMETER definition: its lines, then END. Null when refused.
    gnamedString* parameter(const char* name, std::vector<std::string> lines = {}, int* result = nullptr) {
        auto* p = static_cast<gnamedString*>(gobjectKind::parameter().defineObject(gstr(name)));
        if (!p) return nullptr;
        lines.push_back("END");
        for (const std::string& line : lines) {
            // The keyword ends at the first blank and the rest is its value, further blanks
            // included: "DEFAULT a" gives DEFAULT and "a". A line without a blank, such as END,
            // has an empty value.
            size_t cut = line.find(' ');
            std::string value = cut == std::string::npos ? "" : line.substr(cut + 1);
            const gkeyword* k = gfindStationKeyword(gstr(line.substr(0, cut).c_str()));
            // A word missing from the keyword table counts as 2, the same code an object gives for
            // a keyword it does not take.
            int r = k ? p->dispatchKeyword(k->id, gstr(value.c_str())) : 2;
            // Overwritten at each line, so after a refusal it holds the code of the refused line,
            // and after success that of END.
            if (result) *result = r;
            if (r != 0 && r != 1) return nullptr;
        }
        return p;
    }
    std::string text(gnamedString* p) {
        gstr t;
        p->get(t);
        return std::string(t.view());
    }
    gstringSupplement* strings(gregister* reg) { return static_cast<gstringSupplement*>(reg->getStringSupplement()); }
    gdigitalSupplement* digital(gregister* reg) {
        return static_cast<gdigitalSupplement*>(reg->getDigitalSupplement());
    }
    static ganalogSupplement* analog(gregister* reg) { return static_cast<ganalogSupplement*>(reg->getSupplement()); }
    static std::vector<double> values(gregister* reg) {
        std::vector<double> v;
        std::vector<int8_t> marks;
        // The range marks are dropped here; a test that needs them calls getValues() itself.
        analog(reg)->getValues(v, marks);
        return v;
    }
    // What a restart of the station does to the registers: forget them, then load again.
    void unload() {
        // The queue is emptied before the objects go. Registers are cleared ahead of the
        // parameters they follow, and stored values stay, which is what makes the next definition
        // behave like a restart.
        drain();
        localRegisterTable().clear();
        gobjectKind::parameter().table.clear();
    }
    int stored(const char* reg, gstr& out) { return queryRegisterDataString(out, reg, "Value", 1); }
};

// Follows one parameter through DEFAULT, a stored change, a reload and the return to the DEFAULT.
TEST_F(StationParameterTest, StationParameterDefaultsAndStoredValues) {
    int result = -1;
    // The second DEFAULT is refused with 4, so the helper stops there and END is never dispatched.
    EXPECT_EQ(parameter("X", {"DEFAULT a", "DEFAULT b"}, &result), nullptr);
    EXPECT_EQ(result, 4);
    // The quote is never closed, so the text is unreadable and gives 3.
    EXPECT_EQ(parameter("Y", {"DEFAULT \"open"}, &result), nullptr);
    EXPECT_EQ(result, 3);

    gnamedString* p = parameter("P", {"TITLE Mode", "DEFAULT \"auto\""});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(text(p), "auto");
    // With neither a DEFAULT nor a stored value, END leaves an empty text.
    gnamedString* empty = parameter("E");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(text(empty), "");

    // "manual" differs from the DEFAULT "auto", so it is stored within set() itself; no drain is
    // needed before reading it back.
    p->set(gstr("manual"));
    gstr out;
    EXPECT_EQ(readStoredParameter(out, "P"), 1);
    EXPECT_EQ(out, std::string_view("manual"));
    unload();
    p = parameter("P", {"DEFAULT auto"});
    EXPECT_EQ(text(p), "manual");  // the stored value wins over the default
    // Setting the DEFAULT's own text removes the stored value instead of storing "auto", hence the
    // 0 from the read.
    p->set(gstr("auto"));
    EXPECT_EQ(readStoredParameter(out, "P"), 0);
    unload();
    p = parameter("P", {"DEFAULT auto"});
    EXPECT_EQ(text(p), "auto");
}

// The stored form: the text's bytes as a binary value without a terminating NUL, under
// "Parameters\" and the station file's name (whatever its folder); a value of another
// type is not read, and the default applies.
TEST_F(StationParameterTest, StoredValuesAreBinaryBytes) {
    using platform::RegistryRoot;
    using platform::RegistryStore;
    using platform::RegistryType;
    const std::string key = std::string(gregistryKey::programKey) + "\\Parameters\\site.stn";
    gnamedString* p = parameter("P", {"DEFAULT auto"});
    ASSERT_NE(p, nullptr);
    p->set(gstr("manual"));
    auto v = RegistryStore::instance().getValue(RegistryRoot::localMachine, key, "P");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, RegistryType::binary);
    EXPECT_EQ(std::string(v->data.begin(), v->data.end()), "manual");
    // The empty text differs from "auto", so it is stored like any other. Only a missing value,
    // not one of length 0, lets the DEFAULT apply.
    p->set(gstr(""));
    v = RegistryStore::instance().getValue(RegistryRoot::localMachine, key, "P");
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->data.empty());  // an empty text is a value of length 0
    unload();
    // Only the folder changes; the file name, and with it the key, stays site.stn.
    setRegisterDataStationFile("/another/folder/site.stn");
    p = parameter("P", {"DEFAULT auto"});
    EXPECT_EQ(text(p), "");  // the same key: the stored empty text stands

    // The 6 bytes are the five letters of "typed" and a terminating NUL. The string type alone
    // makes the read pass it over.
    RegistryStore::instance().setValue(RegistryRoot::localMachine, key, "Q", RegistryType::string, "typed", 6);
    gnamedString* q = parameter("Q", {"DEFAULT auto"});
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(text(q), "auto");
}

// A bistate register reads its parameter's text as ON or OFF; any other text makes it invalid.
TEST_F(StationParameterTest, ABistateRegisterReadsOnAndOff) {
    // As while a station loads, the executor does not run until everything is defined: the
    // parameter's first value reaches the followers linked by then.
    gworkQueue::instance().stop();
    gworkQueue::instance().drain();
    gnamedString* p = parameter("P", {"DEFAULT ON"});
    ASSERT_NE(p, nullptr);
    gregister* reg = define("BISTATE_REG", "B", {"LEVEL STATUS", "SOURCE PARAMETER", "PARAMETER P"});
    ASSERT_NE(reg, nullptr);
    gworkQueue::instance().start();
    drain();
    EXPECT_EQ(reg->invalid(), 0);
    EXPECT_EQ(reg->condition(), 1);
    // Lower case is accepted: "off" clears the condition just as OFF would.
    p->set(gstr("off"));
    drain();
    EXPECT_EQ(reg->invalid(), 0);
    EXPECT_EQ(reg->condition(), 0);
    // "1" is a number but neither ON nor OFF, so the register turns invalid rather than on.
    p->set(gstr("1"));
    drain();
    EXPECT_EQ(reg->invalid(), 1);
    int result = -1;
    // Without a PARAMETER line there is nothing to follow, and the definition is refused at END
    // with 5.
    define("BISTATE_REG", "None", {"SOURCE PARAMETER", "END"}, &result);
    EXPECT_EQ(result, 5);
}

// Covers both orders of definition, the number forms that each kind of register accepts, and the
// removal of followers.
TEST_F(StationParameterTest, RegistersFollowTheirParameterWhereverItIsDefined) {
    // As while a station loads, the executor does not run until everything is defined.
    gworkQueue::instance().stop();
    gworkQueue::instance().drain();
    // One register before the parameter's definition, one after it, one digital.
    gregister* before = define("STRING_REG", "Before", {"LEVEL NONE", "SOURCE PARAMETER", "PARAMETER P", "END"});
    ASSERT_NE(before, nullptr);
    // Before names P while no such parameter exists, so a placeholder counts as one undefined
    // object. The definition of P fills it and brings the count back to 0.
    EXPECT_EQ(gundefinedObjects, 1);
    gnamedString* p = parameter("P", {"DEFAULT 17"});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(gundefinedObjects, 0);
    gregister* after = define("STRING_REG", "After", {"LEVEL NONE", "SOURCE PARAMETER", "PARAMETER P", "END"});
    gregister* number = define("DIGITAL_REG", "N", {"LEVEL NONE", "SOURCE PARAMETER", "PARAMETER P", "END"});
    gregister* real = define("ANALOG_REG", "A", {"LEVEL NONE", "SOURCE PARAMETER", "PARAMETER P", "END"});
    ASSERT_NE(after, nullptr);
    ASSERT_NE(number, nullptr);
    ASSERT_NE(real, nullptr);
    // The first notification is still waiting here, so it finds all four registers in the list,
    // including the three defined after P's END.
    gworkQueue::instance().start();
    drain();
    EXPECT_EQ(strings(before)->value, std::string_view("17"));
    EXPECT_EQ(strings(after)->value, std::string_view("17"));
    EXPECT_EQ(digital(number)->getValue(), 17u);
    EXPECT_EQ(number->invalid(), 0);
    EXPECT_EQ(values(real), std::vector<double>{17.0});

    // A string register keeps the text as it is, while the digital one reads the $ form as
    // hexadecimal: 1 * 16 + 15 = 31.
    p->set(gstr("$1F"));
    drain();
    EXPECT_EQ(strings(before)->value, std::string_view("$1F"));
    EXPECT_EQ(strings(after)->value, std::string_view("$1F"));
    EXPECT_EQ(digital(number)->getValue(), 31u);
    // The same text can suit one follower and not another: 1.5 is no whole number, so the digital
    // register becomes invalid while the analog one takes it.
    p->set(gstr("1.5"));
    drain();
    EXPECT_EQ(number->invalid(), 1);
    EXPECT_EQ(values(real), std::vector<double>{1.5});
    p->set(gstr("high"));
    drain();
    EXPECT_EQ(real->invalid(), 1);

    // A register that goes first leaves the parameter's list.
    localRegisterTable().clear();
    EXPECT_EQ(p->firstListener(), nullptr);
    // The notification now runs with no followers left, and must not reach the registers just
    // cleared.
    p->set(gstr("x"));
    drain();
}

// Each reload checks which text wins: the stored one if present, otherwise the DEFAULT, otherwise
// none.
TEST_F(StationParameterTest, StringOperatorValueWithDefaultAndPersistence) {
    auto load = [&](const char* persistent) {
        std::string line = std::string("PERSISTENT ") + persistent;
        return define("STRING_REG", "U", {"LEVEL NONE", "SOURCE G2 PARAMETER", "DEFAULT \"idle\"", line, "END"});
    };
    gregister* reg = load("YES");
    ASSERT_NE(reg, nullptr);
    // END alone gives the register no value; the DEFAULT arrives with the deferred initialisation
    // below.
    EXPECT_EQ(reg->invalid(), 1);
    gregisterInitialiser::runDeferredInitialisations();
    EXPECT_EQ(gregisterInitialiser::pendingCount(), 0);
    EXPECT_EQ(strings(reg)->value, std::string_view("idle"));
    gstr out;
    // Taking over the DEFAULT does not store it; only a differing value set later is kept.
    EXPECT_EQ(stored("U", out), 0);

    gstr t("busy");
    strings(reg)->setValue(t, 1);
    EXPECT_EQ(stored("U", out), 1);
    EXPECT_EQ(out, std::string_view("busy"));
    unload();
    reg = load("YES");
    gregisterInitialiser::runDeferredInitialisations();
    EXPECT_EQ(strings(reg)->value, std::string_view("busy"));
    gstr back("idle");
    // Back at "idle", the stored "busy" is dropped, so the next load starts from the DEFAULT
    // again.
    strings(reg)->setValue(back, 1);
    EXPECT_EQ(stored("U", out), 0);
    unload();
    reg = load("YES");
    gregisterInitialiser::runDeferredInitialisations();
    EXPECT_EQ(strings(reg)->value, std::string_view("idle"));

    unload();
    reg = load("NO");
    gregisterInitialiser::runDeferredInitialisations();
    gstr other("busy");
    // With PERSISTENT NO even a text that differs from the DEFAULT leaves nothing stored.
    strings(reg)->setValue(other, 1);
    EXPECT_EQ(stored("U", out), 0);

    // Without DEFAULT and stored value the register stays invalid.
    unload();
    reg = define("STRING_REG", "V", {"LEVEL NONE", "SOURCE G2 PARAMETER", "PERSISTENT YES", "END"});
    ASSERT_NE(reg, nullptr);
    gregisterInitialiser::runDeferredInitialisations();
    EXPECT_EQ(reg->invalid(), 1);

    int result = -1;
    define("STRING_REG", "W", {"SOURCE G2 PARAMETER", "PERSISTENT YES", "PERSISTENT NO"}, &result);
    EXPECT_EQ(result, 4);
    define("STRING_REG", "W2", {"SOURCE G2 PARAMETER", "PERSISTENT MAYBE"}, &result);
    EXPECT_EQ(result, 3);
}

// The digital form follows the same rule with a number: 6 differs from the DEFAULT 5 and is
// stored, and setting 5 again removes it.
TEST_F(StationParameterTest, DigitalOperatorValue) {
    gregister* reg = define("DIGITAL_REG", "D", {"LEVEL NONE", "SOURCE G2 PARAMETER", "DEFAULT 5", "PERSISTENT YES",
                                                 "END"});
    ASSERT_NE(reg, nullptr);
    gregisterInitialiser::runDeferredInitialisations();
    EXPECT_EQ(digital(reg)->getValue(), 5u);
    int32_t out = 0;
    digital(reg)->setValue(6, 1);
    EXPECT_EQ(queryRegisterDataDword(out, "D", "Value"), 1);
    EXPECT_EQ(out, 6);
    digital(reg)->setValue(5, 1);
    EXPECT_EQ(queryRegisterDataDword(out, "D", "Value"), 0);

    int result = -1;
    // A digital value is unsigned, so a negative DEFAULT is a bad value.
    define("DIGITAL_REG", "E", {"SOURCE G2 PARAMETER", "DEFAULT -1"}, &result);
    EXPECT_EQ(result, 3);
    define("DIGITAL_REG", "F", {"SOURCE G2 PARAMETER", "DEFAULT 1", "DEFAULT 2"}, &result);
    EXPECT_EQ(result, 4);
}

// The analog form keeps every element's value and range mark, and drops them when each
// element is back at the DEFAULT within its range.
TEST_F(StationParameterTest, AnalogOperatorValue) {
    auto load = [&] {
        return define("ANALOG_REG", "F", {"LEVEL NONE", "ELEMENTS 2", "SOURCE G2 PARAMETER", "DEFAULT 1.5",
                                          "PERSISTENT YES", "END"});
    };
    gregister* reg = load();
    ASSERT_NE(reg, nullptr);
    gregisterInitialiser::runDeferredInitialisations();
    // The single DEFAULT fills both elements.
    EXPECT_EQ(values(reg), (std::vector<double>{1.5, 1.5}));

    // The second element carries mark 1, so the test shows that marks are stored and restored
    // along with the values.
    analog(reg)->setValues({2.0, 3.0}, {0, 1}, 1);
    // Both vectors are sized to the register's two elements before the query fills them.
    std::vector<double> kept(2);
    std::vector<int8_t> marks(2);
    ASSERT_EQ(queryRegisterDataValueList(kept, marks, "F", "Value"), 1);
    EXPECT_EQ(kept, (std::vector<double>{2.0, 3.0}));
    EXPECT_EQ(marks, (std::vector<int8_t>{0, 1}));
    unload();
    reg = load();
    gregisterInitialiser::runDeferredInitialisations();
    std::vector<double> shown;
    std::vector<int8_t> shownMarks;
    analog(reg)->getValues(shown, shownMarks);
    EXPECT_EQ(shown, (std::vector<double>{2.0, 3.0}));
    EXPECT_EQ(shownMarks, (std::vector<int8_t>{0, 1}));

    analog(reg)->setAllValues(1.5, 1, 1);  // the default's value, but above the range
    EXPECT_EQ(queryRegisterDataValueList(kept, marks, "F", "Value"), 1);
    analog(reg)->setAllValues(1.5, 0, 1);
    EXPECT_EQ(queryRegisterDataValueList(kept, marks, "F", "Value"), 0);

    int result = -1;
    define("ANALOG_REG", "G", {"SOURCE G2 PARAMETER", "DEFAULT x"}, &result);
    EXPECT_EQ(result, 3);
    define("ANALOG_REG", "H", {"SOURCE G2 PARAMETER", "DEFAULT 1", "DEFAULT 2"}, &result);
    EXPECT_EQ(result, 4);
}

// A source that waits for its first value is on a pending list, and has to leave it when its
// register is unloaded.
TEST_F(StationParameterTest, UnloadedSourcesLeaveTheInitialisationList) {
    define("STRING_REG", "A", {"LEVEL NONE", "SOURCE G2 PARAMETER", "DEFAULT x", "END"});
    define("STRING_REG", "B", {"LEVEL NONE", "SOURCE G2 PARAMETER", "DEFAULT y", "END"});
    EXPECT_EQ(gregisterInitialiser::pendingCount(), 2);
    localRegisterTable().clear();
    EXPECT_EQ(gregisterInitialiser::pendingCount(), 0);
    // Both entries are gone, so this run has nothing to do and must not touch the cleared
    // registers.
    gregisterInitialiser::runDeferredInitialisations();

    // The loader's after-load step runs them.
    gregister* c = define("STRING_REG", "C", {"LEVEL NONE", "SOURCE G2 PARAMETER", "DEFAULT z", "END"});
    gafterLoadRequest().execute();
    EXPECT_EQ(strings(c)->value, std::string_view("z"));
}

}  // namespace
