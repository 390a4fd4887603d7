/*
 * Tests the matching of received replies against lists of reply elements, and the helpers that
 * this matching rests on. The fixture serves both as the list builder and as the match context, so
 * an element added with add() reads its reply bytes, sent rows and parameter values from the
 * fixture itself. A test first adds elements, which already checks their names and references,
 * then calls run(), which passes one position from element to element and keeps the values stored
 * on the way. The list, the sent rows, the parameter values and the error codes stay in place
 * between runs until a test changes them. The last two tests need no fixture: they check the
 * number reduction and the position bookkeeping directly.
 */
#include "devices/family2/g2serialelement.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "devices/family2/family2_test_support.h"
#include "devices/family2/g2replylist_support.h"
#include "station/gkeyword.h"
#include "station/gkeywordids.h"
#include "station/gobjectkind.h"

namespace {

using Line = std::pair<int, const char*>;

// A template's reply lists, matched in order over a received reply as the receive loop
// does it: each element from where the one before ended.
class Replies : public ::testing::Test, public g2matchContext, protected g2replyListBuilder {
protected:
    // Declares one parameter of each type, so that each comparing element has one it may refer to
    // and others it must refuse. The tables have to be in the scope before the first add(),
    // because references are checked while an element is parsed.
    void SetUp() override {
        stationKeywordTable();
        gundefinedObjects = 0;
        ASSERT_EQ(driverParameters.parseDefinition(gstr("Unit, DIGITAL"), 0, 0), 0);
        ASSERT_EQ(templateParameters.parseDefinition(gstr("Level, ANALOG"), 1, 0), 0);
        ASSERT_EQ(templateParameters.parseDefinition(gstr("Power, BISTATE"), 1, 0), 0);
        ASSERT_EQ(templateParameters.parseDefinition(gstr("Label, STRING"), 1, 0), 0);
        scope.parameters.driverParameters = &driverParameters;
        scope.parameters.templateParameters = &templateParameters;
        scope.dataNames = nullptr;  // no DATA elements here
        errors = &errorTable;
    }

    // Elements ask for a parameter while they match, not while they are parsed, so a value set
    // between two runs changes the result of a list that is already built.
    const gregisterValue* parameterValue(int32_t which, const gstr& name) const override {
        return values.find(which, name);
    }

    // The typed value is the type's name, a comma and the value, such as "DIGITAL, 5" or "BISTATE,
    // ON". The type has to agree with the parameter's declaration in SetUp.
    void setValue(int32_t which, const char* name, const char* typedValue) { values.set(which, name, typedValue); }

    // Matches the list over the reply: the first element's result that is not a match,
    // or 0 when every element matched; consumed receives where the match ended.
    int run(const std::string& reply, int32_t* consumed = nullptr) {
        // Entry i is where element i begins and entry i + 1 where it ends, so the first entry has
        // to be set by hand before the loop. An empty list gives a match that consumed nothing.
        g2replyPositions positions(static_cast<int32_t>(list.size()));
        positions.positions[0] = 0;
        match = &positions;
        window = reply.data();
        int32_t p = 0;
        int result = g2serialElement::matched;
        for (size_t i = 0; i < list.size() && result == g2serialElement::matched; ++i) {
            positions.current = static_cast<int32_t>(i);
            // An element whose condition fails takes no bytes: p stays where it is for the next
            // element, and the result stays matched so that the loop goes on. Its end is marked
            // notReached rather than p, which keeps it distinct from an element that matched zero
            // bytes.
            if (!list[i]->conditionHolds(positions)) {
                positions.positions[i + 1] = g2replyPositions::notReached;
                continue;
            }
            // Only the bytes from p on count as available. The context's settled and wanted hints
            // are not looked at, so noMatch ends the run whether the bytes differ or are merely
            // too few.
            result = list[i]->match(*this, p, static_cast<int32_t>(reply.size()) - p);
            if (result == g2serialElement::matched) positions.positions[i + 1] = p;
        }
        // The positions object is local to this call. Its values are moved out so that value() can
        // read them afterwards, and match is cleared so that the context keeps no pointer to a
        // dead object.
        lastValues = std::move(positions.values);
        match = nullptr;
        if (consumed) *consumed = p;
        return result;
    }

    // Looks only at the last run, and returns null for a name that run did not store. The pointer
    // goes into lastValues, so it must not be used after the next run.
    const greplyValue* value(const char* name) const {
        for (const greplyValue& v : lastValues)
            if (v.name == std::string_view(name)) return &v;
        return nullptr;
    }

    gparameterTable driverParameters, templateParameters;
    g2errorValueTable errorTable;
    std::vector<greplyValue> lastValues;
    g2testParameterValues values;
};

// Checks the codes add() returns. In these cases 0 is an accepted element, -1 a kind this list
// cannot hold, 3 a value that is refused, 4 something given twice, and 5 an element that is
// incomplete or does not hold together as a whole.
TEST_F(Replies, ListsAndRefusals) {
    EXPECT_EQ(add(keywordNumericalErrorCode, {}), -1) << "error code in a response list";
    EXPECT_EQ(add(keywordData, {}), -1) << "not made here";
    // Command elements are numbered from 1 in the definition but kept from 0, so "0" has no
    // counterpart.
    EXPECT_EQ(add(keywordCommandElementWords, {{keywordCommandElement, "0"}}), 3);
    EXPECT_EQ(add(keywordCommandElementWords, {{keywordCommandElement, "1"}, {keywordCommandElement, "2"}}), 4);
    EXPECT_EQ(add(keywordNumericalValue, {{keywordName, "N"}, {keywordType, "DECIMAL"}}), 0);
    EXPECT_EQ(add(keywordNumericalValue, {{keywordName, "N"}, {keywordType, "DECIMAL"}}), 4) << "defined twice";
    EXPECT_EQ(add(keywordNumericalValue, {{keywordType, "DECIMAL"}}), 5) << "no name";
    EXPECT_EQ(add(keywordStringValue, {{keywordName, "T"}}), 5) << "no pattern";
    // A name a condition already used as a number cannot name a text.
    int32_t undefined = 0;
    // crossReference makes an entry for M without defining it, as a condition would that names M
    // before its element appears. Fixing its type as a number makes the text element below fail
    // with 3, not with the 4 of a name defined twice.
    static_cast<g2valueName*>(valueNames.crossReference(gstr("M"), undefined))->type = g2valueName::typeNumber;
    EXPECT_EQ(add(keywordStringValue, {{keywordName, "M"}, {keywordPattern, "#+"}}), 3);
    EXPECT_EQ(add(keywordDigitalNumber, {{keywordTemplateParam, "Level"}}), 3) << "parameter of another type";
    EXPECT_EQ(add(keywordDigitalNumber, {{keywordParameter, "Unit"}}), 3) << "no command parameters here";
    EXPECT_EQ(add(keywordDigitalStrings, {{keywordDriverParam, "Unit"}}), 5) << "no value strings";
    // The entry number 1 is what repeats here; that the patterns A and B differ does not help.
    EXPECT_EQ(add(keywordDigitalStrings,
                  {{keywordDriverParam, "Unit"}, {keywordValueString, "1, A"}, {keywordValueString, "1, B"}}),
              4);
    EXPECT_EQ(add(keywordChecksum, {{keywordSkipFirst, "-1"}}), 3);
    EXPECT_EQ(add(keywordChecksum, {{keywordChecksum, "CRC 16, 0, 0"}, {keywordComplement, "1"},
                                    {keywordType, "BYTE"}, {keywordWidth, "1"}}),
              5);

    // The flag alone decides which kinds can be made: the numerical error code that gave -1 at the
    // top of this test is now accepted.
    scope.errorList = true;
    EXPECT_EQ(add(keywordNumericalErrorCode, {{keywordName, "E"}, {keywordType, "DECIMAL"}}), 0);
    EXPECT_EQ(add(keywordStringErrorCode, {{keywordName, "E"}, {keywordPattern, "#+"}}), 3) << "E is numerical";
}

// An echo compares the reply with the bytes of a sent row. Differing bytes and a reply that is too
// short both give 1, since another place or more bytes could still match, while a row that was
// never sent gives 2.
TEST_F(Replies, Echoes) {
    std::vector<gsendRow> sent(2);
    gappendString(sent[0], gstr("ABC"));
    gappendString(sent[1], gstr("D"));
    rows = &sent;
    ASSERT_EQ(add(keywordCommandElementWords, {{keywordCommandElement, "1"}}), 0);
    // The trailing x is left over: a run succeeds when each element has matched, not when the
    // whole reply is used up.
    EXPECT_EQ(run("ABCx"), 0);
    EXPECT_EQ(run("ABD"), 1);
    EXPECT_EQ(run("AB"), 1) << "more bytes needed";
    list.clear();
    ASSERT_EQ(add(keywordCommandElementWords, {{keywordCommandElement, "3"}}), 0);
    EXPECT_EQ(run("ABC"), 2) << "no third command element";
}

// Runs one list of five elements, first without and then with parameter values, to show that
// comparing elements follow the current values while N and T only store what they read.
TEST_F(Replies, ValuesErrorCodesAndParameters) {
    ASSERT_EQ(add(keywordNumericalValue, {{keywordName, "N"}, {keywordType, "DECIMAL"}, {keywordWidth, "2"}}), 0);
    ASSERT_EQ(add(keywordStringValue, {{keywordName, "T"}, {keywordPattern, "@+"}, {keywordSuffix, ";"}}), 0);
    ASSERT_EQ(add(keywordDigitalNumber, {{keywordDriverParam, "Unit"}, {keywordType, "BYTE"}, {keywordWidth, "1"}}), 0);
    ASSERT_EQ(add(keywordBistate, {{keywordTemplateParam, "Power"}, {keywordOnString, "ON"}, {keywordOffString, "OFF"}}), 0);
    ASSERT_EQ(add(keywordAnalog, {{keywordTemplateParam, "Level"}, {keywordFactor, "2"}, {keywordOffset, "1"},
                                  {keywordType, "DECIMAL"}, {keywordSymbols, "NONE, -, NONE, ."}}),
              0);
    // No parameter has a value yet: 0, OFF, and OFFSET alone.
    int32_t end = 0;
    // The pieces are "42", "ab;", one zero byte, "OFF" and "1", which is 2 + 3 + 1 + 3 + 1 = 10
    // bytes. The analog piece is "1" because a missing Level counts as 0, and 0 * 2 + 1 = 1.
    EXPECT_EQ(run("42ab;" + bytesOf({0}) + "OFF1", &end), 0);
    EXPECT_EQ(end, 10);
    ASSERT_NE(value("N"), nullptr);
    EXPECT_EQ(value("N")->number, 42u);
    ASSERT_NE(value("T"), nullptr);
    // The suffix is needed for the match and is consumed with it, but it is not part of the stored
    // text.
    EXPECT_EQ(value("T")->text.view(), "ab");

    setValue(g2scopeDriver, "Unit", "DIGITAL, 5");
    setValue(g2scopeTemplate, "Power", "BISTATE, ON");
    setValue(g2scopeTemplate, "Level", "ANALOG, 25");
    // Level 25 with factor 2 and offset 1 is expected as 25 * 2 + 1 = 51. Each of the three
    // replies after this one spoils a single piece: the analog number, the Unit byte, then the
    // on/off text.
    EXPECT_EQ(run("42ab;" + bytesOf({5}) + "ON51"), 0);
    EXPECT_EQ(run("42ab;" + bytesOf({5}) + "ON51.5"), 1);
    EXPECT_EQ(run("42ab;" + bytesOf({4}) + "ON51"), 1);
    EXPECT_EQ(run("42ab;" + bytesOf({5}) + "OFF51"), 1);

    list.clear();
    scope.errorList = true;
    ASSERT_EQ(add(keywordNumericalErrorCode, {{keywordName, "E"}, {keywordType, "DECIMAL"}}), 0);
    EXPECT_EQ(errorCodes.find(gstr("E"))->kind, g2errorCode::kindNumber);
    // run() does not clear the error table, so the second reply meets the code stored by the
    // first. The 9 read below shows that it replaces the 7, and the lookup by "e" that letter case
    // is ignored.
    EXPECT_EQ(run("7"), 0);
    EXPECT_EQ(run("9"), 0);
    ASSERT_NE(errorTable.findErrorValue(gstr("e")), nullptr);
    EXPECT_EQ(errorTable.findErrorValue(gstr("e"))->number, 9u);
}

TEST_F(Replies, AMatchAfterAResetKeepsNothingOfTheValuesBefore) {
    // The values a reset let go of serve again for the next match: each must come out as
    // if new, whatever element stored it before.
    ASSERT_EQ(add(keywordStringValue, {{keywordName, "Text"}, {keywordPattern, "@+"}, {keywordSuffix, ";"}}), 0);
    ASSERT_EQ(add(keywordNumericalValue, {{keywordName, "N"}, {keywordType, "DECIMAL"}, {keywordWidth, "1"}}), 0);
    g2replyPositions positions(2);
    match = &positions;
    // Matches a single element at offset 0 after a reset, without run(), so that the same
    // positions object serves several matches in turn. The window points into the caller's reply,
    // a temporary that is gone after the assertion, and has to be set again for each match.
    const auto store = [&](size_t element, const std::string& reply) {
        positions.reset(0);
        window = reply.data();
        int32_t at = 0;
        return list[element]->match(*this, at, static_cast<int32_t>(reply.size()));
    };
    ASSERT_EQ(store(0, "abc;"), g2serialElement::matched);
    ASSERT_EQ(store(1, "7"), g2serialElement::matched);
    ASSERT_EQ(positions.values.size(), 1u);
    EXPECT_EQ(positions.values[0].name.view(), "N");
    EXPECT_EQ(positions.values[0].type, greplyValue::typeNumber);
    EXPECT_EQ(positions.values[0].number, 7u);
    // The match before this one stored the text "abc". A number stored after the reset must not
    // carry that text along, just as the text stored further down must not keep the number 7.
    EXPECT_TRUE(positions.values[0].text.isNull());
    ASSERT_EQ(store(0, "xy;"), g2serialElement::matched);
    ASSERT_EQ(positions.values.size(), 1u);
    EXPECT_EQ(positions.values[0].name.view(), "Text");
    EXPECT_EQ(positions.values[0].type, greplyValue::typeText);
    EXPECT_EQ(positions.values[0].number, 0u);
    EXPECT_EQ(positions.values[0].text.view(), "xy");
    match = nullptr;
}

TEST_F(Replies, ChecksumsOverReplyBytes) {
    // A read reply: address, function, count, two data bytes, then the CRC low byte first.
    auto byteValue = [&](const char* name) {
        return add(keywordNumericalValue, {{keywordName, name}, {keywordType, "BYTE"}, {keywordWidth, "1"}});
    };
    ASSERT_EQ(byteValue("Address"), 0);
    ASSERT_EQ(byteValue("Function"), 0);
    ASSERT_EQ(byteValue("Count"), 0);
    ASSERT_EQ(add(keywordNumericalValue, {{keywordName, "Data"}, {keywordType, "MULTIBYTE_HI-LO"}, {keywordWidth, "2"}}), 0);
    // Without skips the check value covers the bytes of all the elements before it, here the first
    // five. The type name is written with a space here and with an underscore above; both
    // spellings are accepted.
    ASSERT_EQ(add(keywordChecksum, {{keywordChecksum, "CRC 16, 65535, 0"}, {keywordType, "MULTIBYTE LO-HI"},
                                    {keywordWidth, "2"}}),
              0);
    const std::string good = bytesOf({0x01, 0x03, 0x02, 0x00, 0x2A, 0x39, 0x9B});
    EXPECT_EQ(run(good), 0);
    std::string corrupt = good;
    // One changed data byte is enough: the received check value stays the same, but the one
    // computed over the reply no longer equals it.
    corrupt[4] = 0x2B;
    EXPECT_EQ(run(corrupt), 1);
    EXPECT_EQ(run(good.substr(0, 6)), 1) << "the check value has not all arrived";

    // A one-byte field keeps the low byte of a sum, as a command sends it.
    list.clear();
    ASSERT_EQ(add(keywordCommandElementWords, {{keywordCommandElement, "1"}}), 0);
    ASSERT_EQ(add(keywordChecksum, {{keywordChecksum, "SUM"}, {keywordType, "BYTE"}, {keywordWidth, "1"}}), 0);
    std::vector<gsendRow> sent(1);
    gappendString(sent[0], gstr(bytesOf({0x80, 0x90})));
    rows = &sent;
    // 0x80 + 0x90 is 0x110, and a field of one byte keeps 0x10. The computed sum has to be cut to
    // the field's width before the comparison, or no reply could match once a sum passes 255.
    EXPECT_EQ(run(bytesOf({0x80, 0x90, 0x10})), 0);
    EXPECT_EQ(run(bytesOf({0x80, 0x90, 0x11})), 1);

    // Skips; and a check value first in its list covers nothing and cannot match.
    list.clear();
    for (const char* name : {"A", "B", "C", "D"}) ASSERT_EQ(byteValue(name), 0);
    ASSERT_EQ(add(keywordChecksum, {{keywordChecksum, "LRC"}, {keywordSkipFirst, "1"}, {keywordSkipLast, "1"},
                                    {keywordType, "BYTE"}, {keywordWidth, "1"}}),
              0);
    // The skips leave out the first element (0xFF) and the last one before the check value (0xEE).
    // The covered bytes 0x0F and 0x30 give 0x3F.
    EXPECT_EQ(run(bytesOf({0xFF, 0x0F, 0x30, 0xEE, 0x3F})), 0);
    list.clear();
    ASSERT_EQ(add(keywordChecksum, {{keywordChecksum, "SUM"}, {keywordType, "BYTE"}, {keywordWidth, "1"}}), 0);
    // The result is 2 although a sum over no bytes would be 0 and equal the received byte: with
    // nothing to cover, the element refuses the reply outright.
    EXPECT_EQ(run(bytesOf({0})), 2);
}

TEST_F(Replies, Conditions) {
    ASSERT_EQ(add(keywordNumericalValue, {{keywordName, "STATUS"}, {keywordType, "BYTE"}, {keywordWidth, "1"}}), 0);
    ASSERT_EQ(add(keywordStringValue, {{keywordName, "TEXT"}, {keywordPattern, "@+"}, {keywordSuffix, ";"}}), 0);
    // A condition is checked against the type its value name already has, so a numeric comparison
    // on a text is refused when the element is added, not when a reply is matched.
    EXPECT_EQ(add(keywordRegexp, {{keywordPattern, "x"}, {keywordCondition, "TEXT, =, 5"}}), 3) << "TEXT is a text";
    EXPECT_EQ(add(keywordRegexp, {{keywordPattern, "x"}, {keywordCondition, "STATUS, IS, x"}}), 3);
    EXPECT_EQ(add(keywordRegexp, {{keywordPattern, "x"}, {keywordCondition, "STATUS, LIKE, 1"}}), 3);
    EXPECT_EQ(add(keywordRegexp, {{keywordPattern, "x"}, {keywordCondition, "STATUS, =, 1, 2"}}), 3);
    EXPECT_EQ(add(keywordRegexp, {{keywordPattern, "x"}, {keywordCondition, "STATUS, =, 1"},
                                  {keywordCondition, "STATUS, =, 2"}}),
              4);
    EXPECT_EQ(add(keywordRegexp, {{keywordCondition, "STATUS, =, 1"}}), 5) << "no pattern";

    struct Case {
        const char* condition;
        std::string reply;  // status byte, text, then what the guarded element may take
        bool holds;
    } cases[] = {
        {"STATUS, =, 1", bytesOf({1}) + "ab;G", true},
        {"STATUS, =, 1", bytesOf({2}) + "ab;G", false},
        {"STATUS, <>, 1", bytesOf({2}) + "ab;G", true},
        {"STATUS, >, 4294967295", bytesOf({255}) + "ab;G", false},
        {"STATUS, <, 0", bytesOf({0}) + "ab;G", false},
        {"STATUS, <=, 3", bytesOf({3}) + "ab;G", true},
        {"STATUS, >=, 4", bytesOf({3}) + "ab;G", false},
        {"TEXT, IS, OK", bytesOf({0}) + "OK;G", true},
        {"TEXT, IS, OK", bytesOf({0}) + "OKX;G", false},
        {"TEXT, IS_NOT, OK", bytesOf({0}) + "OKX;G", true},
        {"TEXT, CONTAINS, OK", bytesOf({0}) + "xOKx;G", true},
        {"TEXT, DOES_NOT_CONTAIN, OK", bytesOf({0}) + "xOKx;G", false},
        {"TEXT, DOES_NOT_CONTAIN, \"Q\"", bytesOf({0}) + "xOKx;G", true},
    };
    for (const Case& c : cases) {
        // Keeps the STATUS and TEXT elements and drops the two patterns added for the case before.
        list.resize(2);
        ASSERT_EQ(add(keywordRegexp, {{keywordPattern, "G"}, {keywordCondition, c.condition}}), 0) << c.condition;
        // Passed over, the guarded element leaves the G to the element after it.
        ASSERT_EQ(add(keywordRegexp, {{keywordPattern, "G"}}), 0);
        // The reply has a single G. If the condition holds, the guarded element takes it and the
        // last element finds nothing, which gives 1; if not, the last element takes it and the run
        // gives 0. The expected result therefore looks reversed.
        EXPECT_EQ(run(c.reply), c.holds ? 1 : 0) << c.condition << " " << c.reply;
    }

    // A value its element did not store (passed over itself) makes every condition false.
    list.clear();
    // STATUS has no element in this list, so its condition is false and A is passed over. That
    // leaves A without a value, which makes "A, <>, 1" false as well, and only the H pattern takes
    // part. Had A taken the byte, nothing would be left for H.
    ASSERT_EQ(add(keywordNumericalValue, {{keywordName, "A"}, {keywordType, "BYTE"}, {keywordWidth, "1"},
                                          {keywordCondition, "STATUS, =, 9"}}),
              0);
    ASSERT_EQ(add(keywordRegexp, {{keywordPattern, "G"}, {keywordCondition, "A, <>, 1"}}), 0);
    ASSERT_EQ(add(keywordRegexp, {{keywordPattern, "H"}}), 0);
    EXPECT_EQ(run("H"), 0);
    // The negative text tests too: an absent text neither "is not" nor "does not contain".
    const std::pair<const char*, const char*> negatives[] = {{"T1", "T1, IS_NOT, OK"},
                                                             {"T2", "T2, DOES_NOT_CONTAIN, OK"}};
    for (const auto& [name, condition] : negatives) {
        list.clear();
        ASSERT_EQ(add(keywordStringValue, {{keywordName, name}, {keywordPattern, "@+"}, {keywordSuffix, ";"},
                                           {keywordCondition, "STATUS, =, 9"}}),
                  0);
        ASSERT_EQ(add(keywordRegexp, {{keywordPattern, "G"}, {keywordCondition, condition}}), 0);
        ASSERT_EQ(add(keywordRegexp, {{keywordPattern, "H"}}), 0);
        EXPECT_EQ(run("H"), 0) << condition;
    }
}

// The repeat count is the stored number plus the offset. A count of 0 matches without taking
// bytes, while a negative count or a number that was never stored gives 2, as no further byte
// could help.
TEST_F(Replies, RepeatedPatterns) {
    ASSERT_EQ(add(keywordNumericalValue, {{keywordName, "N"}, {keywordType, "DECIMAL"}, {keywordWidth, "1"}}), 0);
    ASSERT_EQ(add(keywordRegexp, {{keywordPattern, "\"ab\""}, {keywordRepeatValue, "N, -1"}}), 0);
    EXPECT_EQ(list.back()->getPattern(), nullptr) << "matched by its own code";
    ASSERT_EQ(add(keywordRegexp, {{keywordPattern, "\";\""}}), 0);
    EXPECT_NE(list.back()->getPattern(), nullptr);
    int32_t end = 0;
    // N is 3 and the offset -1, so "ab" is expected twice: 1 + 4 + 1 = 6 bytes. With "3ab;" below,
    // the second repeat is missing and the result is 1.
    EXPECT_EQ(run("3abab;", &end), 0);
    EXPECT_EQ(end, 6);
    EXPECT_EQ(run("1;"), 0) << "a count of 0 takes nothing";
    EXPECT_EQ(run("3ab;"), 1);
    EXPECT_EQ(run("0;"), 2) << "a negative count";

    list.clear();
    ASSERT_EQ(add(keywordRegexp, {{keywordPattern, "x"}, {keywordRepeatValue, "M"}}), 0);
    EXPECT_EQ(run("x"), 2) << "no value stored yet";
    EXPECT_EQ(add(keywordRegexp, {{keywordPattern, "x"}, {keywordRepeatValue, "M, z"}}), 3);
    EXPECT_EQ(add(keywordRegexp, {{keywordPattern, "x"}, {keywordPattern, "y"}}), 4);
    EXPECT_EQ(add(keywordRegexp, {{keywordRepeatValue, "M"}}), 5);
    ASSERT_EQ(add(keywordStringValue, {{keywordName, "S"}, {keywordPattern, "@+"}}), 0);
    EXPECT_EQ(add(keywordRegexp, {{keywordPattern, "x"}, {keywordRepeatValue, "S"}}), 3) << "S is a text";
}

// Byte types keep the low bytes whatever their order, while digit types keep the last digits:
// width 3 turns decimal 12345 into 345, and one BCD byte holds two digits, so 1234 becomes 34.
// Width 0 sets no limit for a decimal number. Widths beyond what 32 bits can fill, such as 40
// binary digits, must return the value whole; shifting a 32-bit value by 32 or more is undefined
// in C++.
TEST(gfieldKeeps, WhatEachFieldHolds) {
    struct Case {
        int32_t type, width;
        uint32_t value, kept;
    } cases[] = {
        {gnumberTypeByte, 1, 0x110, 0x10},          {gnumberTypeLoHi, 2, 0x12345, 0x2345},
        {gnumberTypeHiLo, 3, 0x12345678, 0x345678}, {gnumberTypeHiLo, 4, 0xFFFFFFFF, 0xFFFFFFFF},
        {gnumberTypeBcd, 1, 1234, 34},              {gnumberTypeDecimal, 3, 12345, 345},
        {gnumberTypeDecimal, 0, 12345, 12345},      {gnumberTypeHex, 2, 0x1AB, 0xAB},
        {gnumberTypeBinary, 40, 7, 7},
    };
    for (const Case& c : cases) EXPECT_EQ(gfieldKeeps(c.type, c.width, c.value), c.kept) << c.type << "/" << c.width;
}

TEST(g2replyPositions, PositionsAndDroppedBytes) {
    g2replyPositions r(3, 4);
    // A name may be stored once per match, letter case ignored, so "n" after "N" throws. After a
    // reset the names are free again.
    r.setValue(greplyValue{gstr("N"), greplyValue::typeNumber, 1, gstr()});
    EXPECT_THROW(r.setValue(greplyValue{gstr("n"), greplyValue::typeNumber, 2, gstr()}), std::logic_error);
    r.reset(0);
    EXPECT_TRUE(r.values.empty());
    for (int32_t k = 0; k <= 3; ++k) EXPECT_EQ(r.position(k), g2replyPositions::notReached) << k;

    const int32_t p = 10;
    r.positions = {p, p + 2, g2replyPositions::undecided, p + 5};
    // An undecided or unmatched entry takes the nearest earlier position that is known: entry 2
    // falls back to 12 here, and to 10 further down, where entry 1 is notMatched too.
    EXPECT_EQ(r.position(2), p + 2);
    EXPECT_EQ(r.position(3), p + 5);
    r.positions = {p, g2replyPositions::notMatched, g2replyPositions::undecided, p + 5};
    EXPECT_EQ(r.position(2), p);

    r.start = p;
    r.positions = {2, 3, g2replyPositions::undecided, 6};
    // When a byte leaves the front of the buffer, real offsets and the start move down by one,
    // while markers such as undecided must stay as they are.
    r.dropFirstByte(0);
    EXPECT_EQ(r.positions, (std::vector<int32_t>{1, 2, g2replyPositions::undecided, 5}));
    EXPECT_EQ(r.start, p - 1);
    r.positions[0] = 0;
    // Now the match itself begins at offset 0, so the dropped byte belongs to it. Its positions
    // can no longer be shifted, and the whole match is given up.
    r.dropFirstByte(0);
    EXPECT_EQ(r.positions, (std::vector<int32_t>(4, g2replyPositions::notReached)));
    EXPECT_EQ(r.start, 0);
}

}  // namespace
