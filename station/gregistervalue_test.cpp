/*
 * Exercises typed values, the table that holds them, declared parameter types and the table of
 * declarations. Most tests feed station-file text to a parser and compare the result code, the
 * stored fields and sometimes the position where reading stopped. The parameter-table tests also
 * watch gundefinedObjects, the global count of names referenced but not yet defined, and the order
 * in which declarations are linked. That count is shared by the whole process, so their fixture
 * sets it to 0 around each test.
 */
#include "station/gregistervalue.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "station/gobjectkind.h"
#include "station/gparametertable.h"

namespace {

TEST(gregisterValue, parsesAKindKeywordAndItsValue) {
    // Rows with result 0 expect an untouched value. The digital rows sit on either side of the
    // 32-bit limit: 4294967295 fits and 4294967296 is refused. An unquoted string ends at the
    // comma, so a,b yields "a" with result 2 and leaves "b", while quotes keep the comma in the
    // text. A comma with nothing after it is a valid empty string.
    struct {
        const char* text;
        int result;
        int32_t kind;
        uint32_t number;
        double real;
        const char* string;
        const char* rest;  // where the cursor stops
    } cases[] = {
        {"BISTATE, ON", 1, 1, 1, 0, nullptr, ""},
        {"bistate,off , next", 2, 1, 0, 0, nullptr, "next"},
        {"BISTATE, 1", 0, 0, 0, 0, nullptr, nullptr},
        {"BISTATE, YES", 0, 0, 0, 0, nullptr, nullptr},
        {"DIGITAL, 4294967295", 1, 2, 4294967295u, 0, nullptr, ""},
        {"DIGITAL, 4294967296", 0, 0, 0, 0, nullptr, nullptr},
        {"DIGITAL, -1", 0, 0, 0, 0, nullptr, nullptr},
        {"ANALOG, 2.5", 1, 3, 0, 2.5, nullptr, ""},
        {"ANALOG, -1e3, x", 2, 3, 0, -1000.0, nullptr, "x"},
        {"ANALOG, ten", 0, 0, 0, 0, nullptr, nullptr},
        {"STRING, \"a,b\"", 1, 4, 0, 0, "a,b", ""},
        {"STRING, a,b", 2, 4, 0, 0, "a", "b"},
        {"STRING, \"tab\\there\"", 1, 4, 0, 0, "tab\there", ""},
        {"STRING,", 1, 4, 0, 0, "", ""},
        {"ANALOG 2.5", 0, 0, 0, 0, nullptr, nullptr},
        {"ANALOG", 0, 0, 0, 0, nullptr, nullptr},
        {"YES, 1", 0, 0, 0, 0, nullptr, nullptr},
        {"", 0, 0, 0, 0, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        gregisterValue value;
        const char* end = nullptr;
        EXPECT_EQ(value.parse(c.text, &end), c.result) << c.text;
        EXPECT_EQ(value.kind, c.kind) << c.text;
        EXPECT_EQ(value.defined, c.result ? 1 : 0) << c.text;
        // A refused text never sets end, so there is no position to compare.
        if (!c.result) continue;
        EXPECT_EQ(value.number, c.number) << c.text;
        EXPECT_EQ(value.real, c.real) << c.text;
        if (c.string) {
            EXPECT_EQ(value.text, gstr(c.string)) << c.text;
        }
        EXPECT_STREQ(end, c.rest) << c.text;
    }
}

TEST(gregisterValue, failedParseLeavesTheValueAsItWas) {
    gregisterValue value;
    ASSERT_EQ(value.parse("DIGITAL, 7", nullptr), 1);
    // The keyword BISTATE is accepted and only its value refused, which shows that the kind is not
    // stored early.
    EXPECT_EQ(value.parse("BISTATE, 1", nullptr), 0);
    EXPECT_EQ(value.kind, 2);
    EXPECT_EQ(value.number, 7u);
}

TEST(gregisterValue, equalsNeedsTheSameKindAndValue) {
    auto parsed = [](const char* text) {
        auto value = std::make_unique<gregisterValue>();
        EXPECT_NE(value->parse(text, nullptr), 0) << text;
        return value;
    };
    // Equality is judged on the parsed value, not on its spelling: 01 equals 1 and a quoted a
    // equals a plain one. Case counts, and a text that goes on after the a with an escape is a
    // different text.
    struct {
        const char* a;
        const char* b;
        int equal;
    } cases[] = {
        {"ANALOG, 0.1", "ANALOG, 0.1", 1}, {"ANALOG, 1", "DIGITAL, 1", 0}, {"DIGITAL, 1", "DIGITAL, 01", 1},
        {"BISTATE, ON", "BISTATE, ON", 1}, {"BISTATE, ON", "BISTATE, OFF", 0}, {"STRING, a", "STRING, \"a\"", 1},
        {"STRING, a", "STRING, A", 0},     {"STRING, a", "STRING, \"a\\0\"", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parsed(c.a)->equals(*parsed(c.b)), c.equal) << c.a << " / " << c.b;
    }
    // Even the same object is unequal to itself here, because kind 0 has no value to compare.
    EXPECT_EQ(gregisterValue::absent().equals(gregisterValue::absent()), 0);
}

TEST(gregisterValue, zerosOfEachKindAndAssign) {
    EXPECT_EQ(gregisterValue::absent().kind, 0);
    for (int32_t kind = 1; kind <= 4; ++kind) {
        const gregisterValue& zero = gregisterValue::zero(kind);
        EXPECT_EQ(zero.kind, kind);
        EXPECT_EQ(zero.number, 0u);
        EXPECT_EQ(zero.real, 0.0);
        EXPECT_TRUE(zero.equals(gregisterValue(kind)));
    }
    // The zero of the string kind is an empty text, which is distinct from the null text of a
    // value without a kind.
    EXPECT_FALSE(gregisterValue::zero(4).text.isNull());
    EXPECT_EQ(gregisterValue::zero(4).text.length(), 0);

    gregisterValue from;
    from.name.assign("Speed");
    ASSERT_EQ(from.parse("STRING, fast", nullptr), 1);
    // Starts as an analog value, so assign has to replace the kind as well as the name and the
    // text.
    gregisterValue to(3);
    to.assign(from);
    EXPECT_EQ(to.name, gstr("Speed"));
    EXPECT_TRUE(to.equals(from));
}

TEST(jhashParameterTable, makesTypedValuesByName) {
    jhashParameterTable table;
    EXPECT_EQ(table.bucketCount(), 5u);
    int32_t counter = 0;
    // The name is missing, so the table makes an entry through createNode and raises the counter
    // from 0 to 1.
    gregisterValue* value = table.crossReference(gstr("Rate"), counter);
    EXPECT_EQ(counter, 1);
    EXPECT_EQ(value->kind, 0);
    EXPECT_TRUE(value->text.isNull());
    EXPECT_EQ(table.find(gstr("Rate")), value);
    // Names are case-sensitive, and find returns null for an unknown one where crossReference
    // would make an entry.
    EXPECT_EQ(table.find(gstr("rate")), nullptr);
}

TEST(gvalueType, declaresKindsAndDigitalValueNames) {
    gvalueType type;
    const char* end = nullptr;
    ASSERT_EQ(type.parse("DIGITAL, 0, Closed, 1, \"Open, wide\"", &end, 0), 1);
    EXPECT_EQ(type.kind, 2);
    EXPECT_EQ(type.defined, 1);
    EXPECT_EQ(type.valueName(0), gstr("Closed"));
    EXPECT_EQ(type.valueName(1), gstr("Open, wide"));
    EXPECT_TRUE(type.valueName(2).isNull());
    // Preset to a number that is not declared, so that the 1 checked below must come from
    // findValue.
    uint32_t number = 99;
    EXPECT_EQ(type.findValue(gstr("Open, wide"), number), 1);
    EXPECT_EQ(number, 1u);
    EXPECT_EQ(type.findValue(gstr("closed"), number), 0);

    // Refused digital rows still expect kind 2, because the kind is stored before the pairs are
    // read; NUMBER is refused earlier and leaves 0. DIGITAL alone is valid and simply has no value
    // names.
    struct {
        const char* text;
        int result;
        int32_t kind;
    } cases[] = {
        {"BISTATE", 1, 1}, {"analog", 1, 3}, {"STRING , more", 2, 4}, {"DIGITAL", 1, 2},
        {"DIGITAL, 2, a, 2, b", 0, 2}, {"DIGITAL, 0", 0, 2}, {"DIGITAL, x, a", 0, 2}, {"NUMBER", 0, 0},
    };
    for (const auto& c : cases) {
        gvalueType t;
        EXPECT_EQ(t.parse(c.text, &end, 0), c.result) << c.text;
        EXPECT_EQ(t.kind, c.kind) << c.text;
        EXPECT_EQ(t.defined, c.result ? 1 : 0) << c.text;
    }
}

TEST(gvalueType, internalDeclarationOfAParameterUsedAsOrdinary) {
    gvalueType used;
    used.internalState = -1;
    // Refused before the state is touched, so it is still -1 when the ordinary declaration on the
    // next line succeeds and sets it to 0.
    EXPECT_EQ(used.parse("ANALOG", nullptr, 1), 0);
    EXPECT_EQ(used.parse("ANALOG", nullptr, 0), 1);
    EXPECT_EQ(used.internalState, 0);
    gvalueType internal;
    EXPECT_EQ(internal.parse("ANALOG", nullptr, 1), 1);
    EXPECT_EQ(internal.internalState, 1);
}

class gparameterTableTest : public ::testing::Test {
protected:
    // Cleared on both sides, so that names left undefined by one test do not count in another.
    void SetUp() override { gundefinedObjects = 0; }
    void TearDown() override { gundefinedObjects = 0; }

    // Names of the visible declarations, in order.
    static std::string visible(const gparameterTable& table) {
        std::string names;
        for (gvalueType* t = table.firstVisible(); t; t = t->nextVisible()) names += std::string(t->name.view()) + ";";
        return names;
    }

    gparameterTable table;
};

TEST_F(gparameterTableTest, declarationsInTheOrderGiven) {
    EXPECT_EQ(table.bucketCount(), 5u);
    // parseDefinition answers 0 for success, the reverse of the parse methods above. The numbers
    // after the text are the scope and the internal flag.
    EXPECT_EQ(table.parseDefinition(gstr("Speed, ANALOG"), 0, 0), 0);
    EXPECT_EQ(table.parseDefinition(gstr("Hidden, BISTATE"), 2, 1), 0);
    EXPECT_EQ(table.parseDefinition(gstr("\"Mode\", DIGITAL, 0, Off, 1, On"), 1, 0), 0);
    EXPECT_EQ(gundefinedObjects, 0);
    // Hidden was declared between the two and keeps its place in the order, but the walk passes
    // over it.
    EXPECT_EQ(visible(table), "Speed;Mode;");
    gvalueType* mode = table.find(gstr("Mode"));
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->scope, 1);
    EXPECT_EQ(mode->valueName(1), gstr("On"));
    EXPECT_EQ(table.find(gstr("Hidden"))->internalState, 1);
}

TEST_F(gparameterTableTest, malformedAndRepeatedDeclarations) {
    ASSERT_EQ(table.parseDefinition(gstr("Speed, ANALOG"), 0, 0), 0);
    // 4 reports a name that is already declared, 3 a declaration that cannot be read.
    struct {
        const char* text;
        int result;
    } cases[] = {
        {"Speed, DIGITAL", 4}, {"NoComma", 3}, {", ANALOG", 3}, {"\"\", ANALOG", 3},
        {"X, FOO", 3},         {"Y, ANALOG, extra", 3}, {"\"open, ANALOG", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(table.parseDefinition(gstr(c.text), 0, 0), c.result) << c.text;
    // The refused DIGITAL declaration must not have altered the first one, which was analog.
    EXPECT_EQ(table.find(gstr("Speed"))->kind, 3);

    // A declaration whose type was refused may be read again without a loop in the order.
    EXPECT_EQ(table.parseDefinition(gstr("X, STRING"), 0, 0), 0);
    // X keeps the place its refused declaration gave it, ahead of Y, and is listed once although
    // it was read twice.
    EXPECT_EQ(visible(table), "Speed;X;Y;");
}

TEST_F(gparameterTableTest, referenceBeforeTheDeclaration) {
    // A reference to an unknown name makes a placeholder with the scope given and counts it as
    // undefined.
    gvalueType* p = table.crossReferenceAs(gstr("P"), 2);
    EXPECT_EQ(gundefinedObjects, 1);
    EXPECT_EQ(p->scope, 2);
    EXPECT_EQ(p->defined, 0);
    EXPECT_EQ(table.crossReferenceAs(gstr("P"), 1), p);
    // The second reference finds the same placeholder, so the count stays at 1 while the scope
    // moves from 2 to 1.
    EXPECT_EQ(gundefinedObjects, 1);
    EXPECT_EQ(p->scope, 1);
    // A placeholder is not in the declaration order until a declaration is read for it.
    EXPECT_EQ(visible(table), "");

    // Completes the placeholder in place: the count returns to 0 and the scope becomes that of the
    // declaration.
    EXPECT_EQ(table.parseDefinition(gstr("P, STRING"), 0, 0), 0);
    EXPECT_EQ(gundefinedObjects, 0);
    EXPECT_EQ(p->scope, 0);
    EXPECT_EQ(p->kind, 4);
    EXPECT_EQ(visible(table), "P;");
}

TEST_F(gparameterTableTest, onlyInternalDeclarationsLeaveNoneVisible) {
    EXPECT_EQ(table.firstVisible(), nullptr);
    ASSERT_EQ(table.parseDefinition(gstr("A, ANALOG"), 2, 1), 0);
    ASSERT_EQ(table.parseDefinition(gstr("B, STRING"), 2, 1), 0);
    EXPECT_EQ(table.firstVisible(), nullptr);
    // Both entries are linked in the order declared; firstVisible returns null because it skips
    // them, not because the list is empty.
    EXPECT_EQ(table.head->name, gstr("A"));
    EXPECT_EQ(table.tail->name, gstr("B"));
}

}  // namespace
