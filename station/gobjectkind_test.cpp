/*
 * Checks how kind words lead to kind entries, how those entries share object tables, and how
 * defining an object moves gundefinedObjects. The kinds, their tables and the counter are global
 * to the process, so the fixture saves the factories, empties the tables it uses and puts the
 * factories back after each test. Two small object classes stand in for station objects: one with
 * a constant kind, one that remembers the first kind it is told. Tests then go through the kind
 * table's lookup, defineObject or crossReference, and an END keyword where a finished object is
 * needed.
 */
#include "station/gobjectkind.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "station/gdatabaseobject.h"
#include "station/gkeyword.h"

namespace {

class testScreen : public gdatabaseObject {
public:
    gobjectKind* getKind() const override { return &gobjectKind::screen(); }
};

// Like a register: the first kind it is given fixes its class.
class testRegister : public gdatabaseObject {
public:
    // defineObject calls this each time it hands out an unfinished object, so a second header of
    // another kind arrives here too and must not replace the first.
    void setKind(gobjectKind* kind) override {
        if (!m_kind) m_kind = kind;
    }
    gobjectKind* getKind() const override { return m_kind; }

private:
    gobjectKind* m_kind = nullptr;
};

gdatabaseObject* makeScreen() { return new testScreen; }
gdatabaseObject* makeRegister() { return new testRegister; }

// Installs test factories for screens and registers and leaves the kinds as it found them.
class gobjectKindTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedScreen = gobjectKind::screen().table.getFactory();
        savedRegister = gobjectKind::bistateRegister().table.getFactory();
        savedRequest = gobjectKind::request().table.getFactory();
        // Names left by earlier code would be found instead of made, which would upset the counts
        // and the kinds expected below.
        gobjectKind::screen().table.clear();
        gobjectKind::bistateRegister().table.clear();
        gobjectKind::screen().setFactory(&makeScreen);
        // Set through one register kind, this reaches the table all four share, so bistate and
        // digital registers become available as well.
        gobjectKind::analogRegister().setFactory(&makeRegister);
        gobjectKind::request().table.setFactory(nullptr);
        gundefinedObjects = 0;
    }
    void TearDown() override {
        // Emptied before the old factories return, so that no object of a test class stays behind
        // in a table that outlives the test.
        gobjectKind::screen().table.clear();
        gobjectKind::bistateRegister().table.clear();
        gobjectKind::screen().table.setFactory(savedScreen);
        gobjectKind::bistateRegister().table.setFactory(savedRegister);
        gobjectKind::request().table.setFactory(savedRequest);
        gundefinedObjects = 0;
    }

    // Goes through the lookup that hides kinds without a factory; the static accessors return the
    // entry regardless.
    static gobjectKind* kind(const char* word) { return gobjectKindTable().find(gstr(word)); }

    gobjectTable::factory savedScreen = nullptr;
    gobjectTable::factory savedRegister = nullptr;
    gobjectTable::factory savedRequest = nullptr;
};

TEST_F(gobjectKindTest, thirteenKindsAndTheTablesOfTheirObjects) {
    // Entries are counted whether or not they have a factory, so REQUEST is among the 13 although
    // a lookup of its word gives null here.
    EXPECT_EQ(gobjectKindTable().count(), 13);
    EXPECT_EQ(gobjectKindTable().bucketCount(), 20u);
    struct {
        gobjectKind& kind;
        const char* word;
        uint32_t buckets;
    } cases[] = {
        {gobjectKind::image(), "IMAGE", 20},           {gobjectKind::screen(), "SCREEN", 20},
        {gobjectKind::driver(), "DRIVER", 100},        {gobjectKind::mask(), "MASK", 100},
        {gobjectKind::bistateRegister(), "BISTATE_REG", 100}, {gobjectKind::digitalRegister(), "DIGITAL_REG", 100},
        {gobjectKind::analogRegister(), "ANALOG_REG", 100},   {gobjectKind::stringRegister(), "STRING_REG", 100},
        {gobjectKind::port(), "PORT", 32},             {gobjectKind::parameter(), "PARAMETER", 10},
        {gobjectKind::program(), "PROGRAM", 100},      {gobjectKind::request(), "REQUEST", 10},
        {gobjectKind::g2driver(), "G2DRIVER", 20},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.kind.name, gstr(c.word));
        EXPECT_EQ(c.kind.table.bucketCount(), c.buckets) << c.word;
    }
    // One table for the four register kinds, so a register name is unique across them.
    EXPECT_EQ(&gobjectKind::digitalRegister().table, &gobjectKind::bistateRegister().table);
    EXPECT_EQ(&gobjectKind::analogRegister().table, &gobjectKind::bistateRegister().table);
    EXPECT_EQ(&gobjectKind::stringRegister().table, &gobjectKind::bistateRegister().table);
}

TEST_F(gobjectKindTest, kindWordsInAnyCaseAndOnlyKindsThatCanBeMade) {
    for (const char* word : {"screen", "Screen", "SCREEN"}) EXPECT_EQ(kind(word), &gobjectKind::screen()) << word;
    EXPECT_EQ(kind("analog_reg"), &gobjectKind::analogRegister());
    EXPECT_EQ(kind("SCREENS"), nullptr);
    EXPECT_EQ(kind("END"), nullptr);
    // REQUEST has no factory here: its word is refused like an unknown one.
    EXPECT_EQ(kind("REQUEST"), nullptr);
    EXPECT_FALSE(gobjectKind::request().isAvailable());
    // The accessor bypasses the lookup, so the call gets as far as createNode, which throws for
    // want of a factory.
    EXPECT_THROW(gobjectKind::request().defineObject(gstr("R")), std::logic_error);
}

TEST_F(gobjectKindTest, definingAnObjectOnceAndNamesWithLetterCase) {
    gobjectKind& screens = gobjectKind::screen();
    gdatabaseObject* main = screens.defineObject(gstr("Main"));
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->name, gstr("Main"));
    EXPECT_EQ(main->defined, 0);
    // defineObject lowers the count to -1 and crossReference raises it to 0 again for the new
    // object.
    EXPECT_EQ(gundefinedObjects, 0);

    // Object names are compared with letter case, unlike kind words, so this makes a second
    // object.
    gdatabaseObject* other = screens.defineObject(gstr("MAIN"));
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, main);
    EXPECT_EQ(screens.table.count(), 2);

    // Once its END has been read, a second definition is refused and changes nothing.
    ASSERT_EQ(main->dispatchKeyword(keywordEnd, gstr("")), gstationObject::finished);
    EXPECT_EQ(screens.defineObject(gstr("Main")), nullptr);
    EXPECT_EQ(gundefinedObjects, 0);
    EXPECT_EQ(screens.table.count(), 2);
}

TEST_F(gobjectKindTest, placeholderIsDefinedByItsHeader) {
    gobjectTable& registers = gobjectKind::bistateRegister().table;
    gdatabaseObject* placeholder = registers.crossReference(gstr("A"), gundefinedObjects);
    EXPECT_EQ(gundefinedObjects, 1);
    // A reference alone never calls setKind, so the register has no kind until a header names one.
    EXPECT_EQ(placeholder->getKind(), nullptr);

    // The count drops from 1 to 0, and crossReference finds the existing entry without counting it
    // again.
    EXPECT_EQ(gobjectKind::digitalRegister().defineObject(gstr("A")), placeholder);
    EXPECT_EQ(gundefinedObjects, 0);
    EXPECT_EQ(placeholder->getKind(), &gobjectKind::digitalRegister());
}

TEST_F(gobjectKindTest, registerNameTakenByAnotherRegisterKind) {
    gdatabaseObject* a = gobjectKind::bistateRegister().defineObject(gstr("A"));
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->dispatchKeyword(keywordEnd, gstr("")), gstationObject::finished);
    // The shared table finds the finished bistate register, and defineObject returns before
    // setKind is reached.
    EXPECT_EQ(gobjectKind::digitalRegister().defineObject(gstr("A")), nullptr);
    EXPECT_EQ(a->getKind(), &gobjectKind::bistateRegister());

    // Not yet finished, the object is handed back with its class unchanged: the loader
    // tells the kinds apart.
    gdatabaseObject* b = gobjectKind::bistateRegister().defineObject(gstr("B"));
    EXPECT_EQ(gobjectKind::analogRegister().defineObject(gstr("B")), b);
    EXPECT_NE(b->getKind(), &gobjectKind::analogRegister());
}

}  // namespace
