/*
 * Checks the parameter definitions in two tables: one runs decode over short data and looks at the
 * result, position, count and variables, the other feeds single lines and looks at the answer to
 * the last one. Definitions are built through createParameterDefinition and dispatchKeyword, so
 * the parsing code is exercised in both. The fixture's task receives the decoded values, and rows
 * of one table share it, which is why the checks after the loop depend on which rows name the same
 * variable.
 */
#include "scl/gprocessorparameter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scl/scl_test_support.h"
#include "station/gkeyword.h"
#include "station/gkeywordids.h"

namespace {

using lines = std::vector<std::pair<int, const char*>>;

// GoogleTest makes a new fixture object for each test, so variables set on the task in one test
// are not seen by the other.
class processorParameters : public ::testing::Test {
protected:
    void SetUp() override { stationKeywordTable(); }

    // A definition of the type made from the lines and END; null when END does not finish it.
    static std::unique_ptr<gprocessorParameter> make(int type, const lines& body) {
        std::unique_ptr<gprocessorParameter> made = createParameterDefinition(type);
        if (!made) return nullptr;
        // One refused line is enough to give null, so the caller's ASSERT_TRUE stops the test
        // before a half-read definition is decoded.
        for (const auto& [id, value] : body)
            if (made->dispatchKeyword(id, gstr(value)) != gstationObject::accepted) return nullptr;
        // END runs the checks for missing fields and, for a number, puts in the default factor and
        // offset.
        return made->dispatchKeyword(keywordEnd, gstr("")) == gstationObject::finished ? std::move(made) : nullptr;
    }

    testRun run{"X = 1"};
};

// The rows pair pieces that fit with pieces that do not. "OFFLINE" matches FALSE and stops after 3
// bytes, leaving "LINE"; "OF" is too short for "OFF" and does not match "ON". "-2.5;7" has no
// width, so the scan itself ends at the semicolon, at position 4.
TEST_F(processorParameters, EachTypeDecodesItsPieceAndMovesOn) {
    struct Case {
        int type;
        lines body;
        std::string data;
        int32_t start;
        int result;
        // The expected position after success; on a refusal the loop compares with start instead.
        int32_t after;
    } cases[] = {
        // bits 0 and 3 named, over 0x09
        {keywordBitField, {{keywordVariable, "B0"}, {keywordVariable, ""}, {keywordVariable, ""}, {keywordVariable, "B3"}},
         "\x09", 0, 1, 1},
        {keywordBitField, {{keywordVariable, "B0"}}, "", 0, 0, 0},
        {keywordBoolean, {{keywordVariable, "F%"}, {keywordTrue, "ON"}, {keywordFalse, "OFF"}}, "OFFLINE", 0, 1, 3},
        {keywordBoolean, {{keywordVariable, "T%"}, {keywordTrue, "ON"}, {keywordFalse, "OFF"}}, "xON", 1, 1, 3},
        {keywordBoolean, {{keywordVariable, "N%"}, {keywordTrue, "ON"}, {keywordFalse, "OFF"}}, "OF", 0, 0, 0},
        {keywordNumber, {{keywordVariable, "W"}, {keywordFormat, "10, SIGNED, YES, 5"}, {keywordFactor, "2"},
                         {keywordOffset, "1"}}, "   42x", 0, 1, 5},
        {keywordNumber, {{keywordVariable, "G"}, {keywordFormat, "10, UNSIGNED, NO, 3"}}, "4 2", 0, 0, 0},
        {keywordNumber, {{keywordVariable, "G"}, {keywordFormat, "10, UNSIGNED, NO, 3"}}, "   ", 0, 0, 0},
        {keywordNumber, {{keywordVariable, "G"}, {keywordFormat, "10, UNSIGNED, NO, 4"}}, "12", 0, 0, 0},
        {keywordNumber, {{keywordVariable, "P"}, {keywordFormat, "10, SIGNED, YES"}}, "-2.5;7", 0, 1, 4},
        {keywordNumber, {{keywordVariable, "H"}, {keywordFormat, "16"}}, "1fz", 0, 1, 2},
        {keywordNumber, {{keywordVariable, "G"}, {keywordFormat, "2"}}, "x", 0, 0, 0},
        {keywordString, {{keywordVariable, "S$"}, {keywordPattern, "#+"}}, "ab12c", 2, 1, 4},
        {keywordString, {{keywordVariable, "S$"}, {keywordPattern, "#+"}}, "ab12c", 0, 0, 0},
        {keywordStrings, {{keywordVariable, "I"}, {keywordString, "A"}, {keywordString, "AB"}}, "AB", 0, 1, 1},
        {keywordStrings, {{keywordVariable, "J"}, {keywordString, "ABC"}, {keywordString, "B"}}, "AB", 0, 0, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::unique_ptr<gprocessorParameter> definition = make(c.type, c.body);
        ASSERT_TRUE(definition) << n;
        int32_t position = c.start;
        // Starting from 7 shows that decode adds one to the count it is given and does not set it.
        int32_t count = 7;
        EXPECT_EQ(definition->decode(*run.task, c.data.data(), static_cast<int32_t>(c.data.size()), position, count),
                  c.result)
            << n;
        EXPECT_EQ(position, c.result ? c.after : c.start) << n;
        EXPECT_EQ(count, c.result ? 8 : 7) << n;
        ++n;
    }
    // Two rows name B0, but the second has no data byte and is refused, so the value 1 comes from
    // 0x09.
    EXPECT_EQ(run.boolean("B0"), 1);
    EXPECT_EQ(run.boolean("B3"), 1);
    EXPECT_EQ(run.boolean("F%"), 0);
    EXPECT_EQ(run.boolean("T%"), 1);
    EXPECT_EQ(run.number("W"), 85);  // 42 × 2 + 1
    EXPECT_EQ(run.number("P"), -2.5);
    // Hexadecimal 1f is 1 * 16 + 15 = 31; the scan stops at "z".
    EXPECT_EQ(run.number("H"), 31);
    // The pattern has to match at the start position itself: from 2 it takes "12", while the row
    // that starts at 0 meets "a" and is refused, although digits follow later.
    EXPECT_EQ(run.text("S$"), "12");
    // "A" stands before "AB" in the list, so index 0 is stored even though the longer text would
    // also match.
    EXPECT_EQ(run.number("I"), 0);
    // Four rows share G and each fails in its own way: a second digit after a blank, a field of
    // blanks only, two bytes for a width of 4, and "x" where a binary digit is needed.
    EXPECT_EQ(run.task->findVariable(gstr("G")), nullptr);  // no piece fitted: nothing set
    // "ABC" is longer than the data and "B" occurs only at position 1, so neither text fits at 0.
    EXPECT_EQ(run.task->findVariable(gstr("J")), nullptr);
    // A keyword that is not one of the five parameter types gives null.
    EXPECT_FALSE(createParameterDefinition(keywordAnalogNumber));
}

// Errors within a line are reported by that line, missing lines only at END. So "10, SIGNED"
// without YES or NO and a width of 0 give badValue at once, while a number without FORMAT gives
// invalid when the block ends. Repeated lines give givenTwice, except the texts of STRINGS, where
// even equal ones are accepted.
TEST_F(processorParameters, LinesAreCheckedAsTheyAreRead) {
    struct Case {
        int type;
        lines body;
        int result;  // of the last line
    } cases[] = {
        {keywordNumber, {{keywordFormat, "8"}}, gstationObject::accepted},
        {keywordNumber, {{keywordFormat, "10, SIGNED, YES, 4"}}, gstationObject::accepted},
        {keywordNumber, {{keywordFormat, "10"}}, gstationObject::badValue},
        {keywordNumber, {{keywordFormat, "10, SIGNED"}}, gstationObject::badValue},
        {keywordNumber, {{keywordFormat, "10, MAYBE, YES"}}, gstationObject::badValue},
        {keywordNumber, {{keywordFormat, "12"}}, gstationObject::badValue},
        {keywordNumber, {{keywordFormat, "16, 0"}}, gstationObject::badValue},
        {keywordNumber, {{keywordFormat, "16"}, {keywordFormat, "8"}}, gstationObject::givenTwice},
        {keywordNumber, {{keywordFactor, "1e999"}}, gstationObject::badValue},
        {keywordNumber, {{keywordOffset, "1"}, {keywordOffset, "2"}}, gstationObject::givenTwice},
        {keywordNumber, {{keywordVariable, "A"}, {keywordVariable, "B"}}, gstationObject::givenTwice},
        {keywordNumber, {{keywordVariable, "A"}, {keywordEnd, ""}}, gstationObject::invalid},  // no FORMAT
        {keywordNumber, {{keywordFormat, "2"}, {keywordEnd, ""}}, gstationObject::invalid},    // no VARIABLE
        {keywordBitField,
         {{keywordVariable, "A"}, {keywordVariable, "B"}, {keywordVariable, "C"}, {keywordVariable, "D"},
          {keywordVariable, "E"}, {keywordVariable, "F"}, {keywordVariable, "G"}},
         gstationObject::badValue},
        {keywordBoolean, {{keywordTrue, "Y"}, {keywordTrue, "N"}}, gstationObject::givenTwice},
        {keywordBoolean, {{keywordFalse, "N"}, {keywordFalse, "\"N\""}}, gstationObject::givenTwice},
        {keywordBoolean, {{keywordVariable, "A%"}, {keywordVariable, "B%"}}, gstationObject::givenTwice},
        {keywordBoolean, {{keywordTrue, "\"On Line\""}}, gstationObject::accepted},
        // An empty text would read every datum as true and consume nothing.
        {keywordBoolean, {{keywordTrue, "\"\""}}, gstationObject::badValue},
        {keywordBoolean, {{keywordFalse, ""}}, gstationObject::badValue},
        {keywordBoolean, {{keywordTrue, "\"Y\\x01\""}}, gstationObject::badValue},
        {keywordBoolean, {{keywordFalse, "\"N\\t\""}}, gstationObject::badValue},
        {keywordBoolean, {{keywordTrue, "Y, N"}}, gstationObject::badValue},
        {keywordBoolean, {{keywordVariable, "ON"}}, gstationObject::badValue},
        {keywordBoolean, {{keywordVariable, "ON$"}}, gstationObject::badValue},
        {keywordBoolean, {{keywordVariable, "%"}}, gstationObject::badValue},
        {keywordBoolean, {{keywordVariable, "1A%"}}, gstationObject::badValue},
        {keywordBoolean, {{keywordVariable, "ON"}, {keywordVariable, "ON%"}}, gstationObject::accepted},
        {keywordBoolean, {{keywordVariable, "A%"}, {keywordTrue, "Y"}, {keywordEnd, ""}}, gstationObject::invalid},
        {keywordBoolean, {{keywordVariable, "A%"}, {keywordFalse, "N"}, {keywordEnd, ""}}, gstationObject::invalid},
        {keywordBoolean, {{keywordTrue, "Y"}, {keywordFalse, "N"}, {keywordEnd, ""}}, gstationObject::invalid},
        {keywordBoolean,
         {{keywordVariable, "A%"}, {keywordTrue, "Y"}, {keywordFalse, "N"}, {keywordEnd, ""}},
         gstationObject::finished},
        {keywordString, {{keywordPattern, "("}}, gstationObject::badValue},
        {keywordStrings, {{keywordString, "A"}, {keywordString, "A"}}, gstationObject::accepted},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Built directly and not through make, which would return null at the first refused line
        // and hide its result.
        std::unique_ptr<gprocessorParameter> definition = createParameterDefinition(c.type);
        int result = gstationObject::accepted;
        // Each line overwrites the result, so a refused line does not end the row. The row with ON
        // and then ON% needs this: the first is refused, and the second must still be accepted.
        for (const auto& [id, value] : c.body) result = definition->dispatchKeyword(id, gstr(value));
        EXPECT_EQ(result, c.result) << n++;
    }
    // Without FACTOR and OFFSET the number is read as it is.
    std::unique_ptr<gprocessorParameter> plain = make(keywordNumber, {{keywordVariable, "V"}, {keywordFormat, "8"}});
    ASSERT_TRUE(plain);
    int32_t position = 0, count = 0;
    // Octal 17 is 1 * 8 + 7 = 15, and the defaults of factor 1 and offset 0 leave it unchanged.
    ASSERT_EQ(plain->decode(*run.task, "17", 2, position, count), 1);
    EXPECT_EQ(run.number("V"), 15);
}

}  // namespace
