/*
 * Checks how the first driver family's station file lines are parsed, how its responses switch
 * between active and inactive, and how register values become command text. Most tests feed lines
 * through dispatchKeyword and compare its result: 0 for a line taken, 1 when END closes the object
 * itself, 3 for a refused value, 4 for a setting given twice and 5 for an END with something still
 * missing. The activity and tolerance tests build their objects by hand and call them directly,
 * without a thread. Objects defined by name land in tables shared between tests, so the fixture
 * empties tables after each one.
 */
#include "devices/gdriverdef.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "devices/gdeviceservices.h"
#include "devices/gdriverpolled.h"
#include "devices/gregistertextfield.h"
#include "devices/gresponseref.h"
#include "registers/ganalogsupplement.h"
#include "registers/gregister.h"
#include "registers/gregisterservices.h"
#include "registers/registertestsupport.h"
#include "registers/gstringsupplement.h"
#include "station/gkeyword.h"
#include "station/gobjectkind.h"

namespace {

class FamilyOneParts : public ::testing::Test {
protected:
    void SetUp() override {
        stationKeywordTable();
        gregisterInstallKinds();
        gdevicesInstallKinds();
        gundefinedObjects = 0;
    }
    // The kinds' tables outlive a test. Without clearing them, a name such as D or b1 would be
    // found again with the lines of an earlier test already applied, and a first line could then
    // be answered as a repeated one.
    void TearDown() override {
        gobjectKind::driver().table.clear();
        gobjectKind::mask().table.clear();
        gobjectKind::bistateRegister().table.clear();
        gundefinedObjects = 0;
    }
};

// All rows go to one driver in the order given, so a row's result can depend on the names and
// settings taken by the rows before it. Reordering them changes the expected results.
TEST_F(FamilyOneParts, DriverLines) {
    struct Case {
        int id;
        const char* value;
        int result;
    } cases[] = {
        {keywordCommand, "read, \"R?\\r\"", 0},     {keywordCommand, "read2, \"R?\\r\", answer", 0},
        {keywordCommand, "read3, x, y, z", 3},       {keywordCommand, "read", 3},
        {keywordReply, "ack, \"OK\"", 0},            {keywordReply, "ack2, \"OK\", answer", 3},
        {keywordResponse, "answer, m", 0},           {keywordResponse, "answer2, m, x", 3},
        {keywordMessage, "note, m, ack", 0},         {keywordMessage, "note2, m", 0},
        {keywordCommand, "read, other", 3},  // a send item's name again
        {keywordReply, "answer, \"x\"", 0},  // the same name may be a send item and an answer item
        {keywordResponse, "note, m", 3},
        {keywordPrefix, "\"STX\", 1", 3},            {keywordPrefix, "STX", 0},
        {keywordPrefix, "STX", 4},                   {keywordDelay, "x", 3},
        {keywordErrorPattern, "E{2}", 0},            {keywordErrorPattern2, "E", 4},
    };
    auto* driver = static_cast<gdriverDefinition*>(gobjectKind::driver().defineObject(gstr("D")));
    ASSERT_NE(driver, nullptr);
    // A refused line leaves its setting open: PREFIX with two values gives 3, the next PREFIX is
    // still taken with 0, and only the one after it gives 4. The two error pattern keywords fill
    // the same expression, so the second gives 4 even though its own keyword appears for the first
    // time.
    for (const Case& c : cases) EXPECT_EQ(driver->dispatchKeyword(c.id, gstr(c.value)), c.result) << c.value;
    // DELAY is given in seconds: 0.0005 s is half a millisecond and comes out as 1 ms, not as no
    // pause. The earlier refused "x" did not use up the setting.
    EXPECT_EQ(driver->dispatchKeyword(keywordDelay, gstr("0.0005")), 0);
    EXPECT_EQ(driver->delay.milliseconds(), 1u);
    // Only accepted lines leave an item. The send items are read, read2, ack and answer; the
    // answer items are answer, note and note2. The indexes below rely on this file order.
    EXPECT_EQ(driver->sendItems.size(), 4u);
    EXPECT_EQ(driver->answerItems.size(), 3u);
    EXPECT_EQ(driver->sendItems[1]->responseName.view(), "answer");
    EXPECT_EQ(driver->sendItems[0]->bytes.segment(0).view(), "R?\r");
    EXPECT_EQ(driver->answerItems[1]->replyName.view(), "ack");

    // A driver without a DELAY line starts with the infinite default, and after END its delay
    // reads 0 ms, so a driver must be closed before its pause is used.
    auto* plain = static_cast<gdriverDefinition*>(gobjectKind::driver().defineObject(gstr("E")));
    ASSERT_EQ(plain->dispatchKeyword(keywordEnd, gstr("")), 1);
    EXPECT_EQ(plain->delay.milliseconds(), 0u);
}

// A reader that records the activity switches and values it is told.
class Reader : public gresponseRef {
public:
    // The frame is copied by its length, so it may hold zero bytes and need not be terminated.
    void decode(const char* f, int32_t n) override { frames.emplace_back(f, n); }
    void setResponseInactive(bool inactive) override { switches.push_back(inactive ? 1 : 0); }
    void invalidate() override { ++invalids; }
    std::vector<std::string> frames;
    std::vector<int32_t> switches;
    int invalids = 0;
};

TEST_F(FamilyOneParts, ResponseActivityFollowsItsEnabledCommands) {
    gdriverPolled device;
    gdriverResponse response;
    response.kind = gdriverResponse::response;
    response.device = &device;
    Reader first, last;
    first.next = nullptr;
    response.readers = &first;
    // The readers form a chain through next, with the newest at its head: last leads to first,
    // which ends the chain.
    last.next = &first;
    response.readers = &last;
    gdriverCommandDef a, b;
    a.response = b.response = &response;
    // Nothing binds these commands to a device here, so the count that binding would have reached
    // is set by hand. It has to equal the number of enabled commands, or the switch to inactive
    // would come too early or too late.
    response.enabledCommandCount = 2;

    // The count falls from 2 to 1, which still leaves the response active, so no reader is told.
    // Disabling b takes it to 0 and tells both readers once; enabling a brings it back to 1 and
    // tells them the opposite.
    a.setEnabled(0);
    EXPECT_TRUE(first.switches.empty());
    b.setEnabled(0);
    EXPECT_EQ(first.switches, std::vector<int32_t>{1});
    EXPECT_EQ(last.switches, std::vector<int32_t>{1});
    a.setEnabled(1);
    EXPECT_EQ(first.switches, (std::vector<int32_t>{1, 0}));
    EXPECT_THROW(
        {
            try {
                // A new response has a count of 0, so taking a command away must throw instead of
                // going negative. The inner catch checks the message and throws again, because
                // EXPECT_THROW sees only the type.
                gdriverResponse idle;
                idle.kind = gdriverResponse::response;
                idle.removeCommand();
            } catch (const std::logic_error& e) {
                EXPECT_STREQ(e.what(), "no enabled commands in gdriverResponse::removeCommand()");
                throw;
            }
        },
        std::logic_error);

    // Frames go to every reader, the one bound last first.
    response.distribute("XY", 2);
    EXPECT_EQ(last.frames.size(), 1u);
    EXPECT_EQ(first.frames.size(), 1u);

    // A message does not count commands; disabling it makes its readers inactive once.
    gdriverResponse message;
    message.kind = gdriverResponse::message;
    message.device = &device;
    Reader listener;
    message.readers = &listener;
    message.setEnabled(0);
    message.setEnabled(0);
    EXPECT_EQ(listener.switches, std::vector<int32_t>{1});
    message.setEnabled(1);
    EXPECT_EQ(listener.switches, (std::vector<int32_t>{1, 0}));
}

// With a tolerance of 2, the first two failures in a row return 0 and the third returns 1 and
// makes the device timed out. One success also returns 1, because it ends the timed-out state, and
// sets the count back to 0.
TEST_F(FamilyOneParts, ToleranceCountsConsecutiveFailures) {
    gdriverPolled device;
    device.tolerance = 2;
    device.initOnTimeout = 0;
    EXPECT_EQ(device.countFailure(1), 0);
    EXPECT_EQ(device.countFailure(1), 0);
    EXPECT_EQ(device.isTimedOut(), 0);
    EXPECT_EQ(device.countFailure(1), 1);
    EXPECT_EQ(device.isTimedOut(), 1);
    EXPECT_EQ(device.countFailure(0), 1);
    EXPECT_EQ(device.isTimedOut(), 0);
    EXPECT_EQ(device.failureCount.load(), 0);
    // With re-initialisation on, a failure beyond the tolerance asks for it.
    device.initOnTimeout = 1;
    // With a tolerance of 0, the very first failure is already beyond it.
    device.tolerance = 0;
    EXPECT_EQ(device.countFailure(1), 1);
    EXPECT_EQ(device.initState.load(), 2);
}

// --- register text fields

TEST_F(FamilyOneParts, StringFieldFitsTheRegisterText) {
    struct Case {
        // The fill character stands in single quotes to keep the table readable; the loop replaces
        // those three characters with the double-quoted form that the parser gets.
        const char* format;
        const char* text;
        const char* out;
    } cases[] = {
        {"'*', 6, RIGHT", "AB", "****AB"}, {"'*', 6, RIGHT", "ABCDEFGH", "CDEFGH"},
        {"'*', 6, LEFT", "AB", "AB****"},  {"'*', 6, LEFT", "ABCDEFGH", "ABCDEF"},
        {"'*'", "A\tB", "A*B"},
    };
    int n = 0;
    // RIGHT fills on the left and keeps the end of a long text, so ABCDEFGH in 6 places gives
    // CDEFGH; LEFT fills on the right and keeps the beginning. Without a width the length stays as
    // it is, but the tab is still replaced by the fill character.
    for (const Case& c : cases) {
        gregisterTextField field;
        const std::string name = "s" + std::to_string(n++);
        ASSERT_EQ(field.dispatchKeyword(keywordRegister, gstr(name.c_str())), 0);
        ASSERT_EQ(field.dispatchKeyword(keywordFormat, gstr(std::string(c.format).replace(0, 3, "\"*\"").c_str())), 0) << c.format;
        ASSERT_EQ(field.dispatchKeyword(keywordEnd, gstr("")), 1);
        gregister& reg = *field.reg;
        gstr text(c.text);
        setAlarmField(reg, &galarmState::invalid, 0);
        field.string->value.take(text);
        // The starting ">" must survive, which shows that text() appends to what is already there.
        gstr out(">");
        field.text(out);
        EXPECT_EQ(out.view(), std::string(">") + c.out) << c.format << " " << c.text;
    }
    gregisterTextField refused;
    // A width needs a side, must be above 0, and the fill must be a single character.
    EXPECT_EQ(refused.dispatchKeyword(keywordFormat, gstr("\"*\", 6")), 3);
    EXPECT_EQ(refused.dispatchKeyword(keywordFormat, gstr("\"*\", 0, LEFT")), 3);
    EXPECT_EQ(refused.dispatchKeyword(keywordFormat, gstr("\"**\"")), 3);
    auto* analog = gobjectKind::analogRegister().defineObject(gstr("a1"));
    ASSERT_NE(analog, nullptr);
    EXPECT_EQ(refused.dispatchKeyword(keywordRegister, gstr("a1")), 3);
}

// The steps change one register's alarm fields one after another without undoing the earlier ones,
// so they also fix the precedence: the latch is still set when the mask is added, and the masked
// text wins over ON.
TEST_F(FamilyOneParts, StatusFieldWritesByConditionMaskAndValidity) {
    gregisterStatusField field;
    ASSERT_EQ(field.dispatchKeyword(keywordRegister, gstr("b1")), 0);
    ASSERT_EQ(field.dispatchKeyword(keywordOnString, gstr("ON")), 0);
    ASSERT_EQ(field.dispatchKeyword(keywordOffString, gstr("OFF")), 0);
    ASSERT_EQ(field.dispatchKeyword(keywordMaskedString, gstr("MASKED")), 0);
    EXPECT_EQ(field.dispatchKeyword(keywordOnString, gstr("x")), 4);
    ASSERT_EQ(field.dispatchKeyword(keywordEnd, gstr("")), 1);
    gregister& reg = *field.reg;
    auto text = [&] {
        gstr out("");
        field.text(out);
        return std::string(out.view());
    };
    EXPECT_EQ(text(), "");  // invalid: the error text, empty when not given
    setAlarmField(reg, &galarmState::invalid, 0);
    EXPECT_EQ(text(), "OFF");
    setAlarmField(reg, &galarmState::latch, glatch::latched);  // latched while the condition is already gone
    EXPECT_EQ(text(), "ON");
    setAlarmField(reg, &galarmState::internallyMasked, 1);
    EXPECT_EQ(text(), "MASKED");
}

// v x FACTOR + OFFSET in FORMAT's width, by the chosen value(s) of the register.
TEST_F(FamilyOneParts, AnalogNumberFieldScalesAndChoosesValues) {
    struct Case {
        const char* reg;
        const char* format;
        const char* factor;  // "" when not given
        const char* offset;
        const char* out;
    } cases[] = {
        {"n1", "UNSIGNED, 0", "", "", "3"},
        {"n1, VALUE", "SIGNED, 1, 5", "2", "0.5", "+006.5"},
        {"n1, MINIMUM", "UNSIGNED, 0", "", "", "3"},
        {"n1, MAXIMUM", "UNSIGNED, 0", "", "", "5"},
        {"n1, ALL", "UNSIGNED, 0", "", "", "533"},
        {"n1, ALL", "SIGNED, 0", "-1", "", "-5-3-3"},
        {"n1", "UNSIGNED, 1", "-1", "0.75", "0.0"},  // -2.25 unsigned
        {"n1", "UNSIGNED, 0, 1", "10", "", "9"},     // too wide: 9s
    };
    for (const Case& c : cases) {
        ganalogNumberField field;
        ASSERT_EQ(field.dispatchKeyword(keywordRegister, gstr(c.reg)), 0) << c.reg;
        ASSERT_EQ(field.dispatchKeyword(keywordFormat, gstr(c.format)), 0) << c.format;
        if (*c.factor) {
            ASSERT_EQ(field.dispatchKeyword(keywordFactor, gstr(c.factor)), 0);
        }
        if (*c.offset) {
            ASSERT_EQ(field.dispatchKeyword(keywordOffset, gstr(c.offset)), 0);
        }
        ASSERT_EQ(field.dispatchKeyword(keywordEnd, gstr("")), 1);
        ASSERT_EQ(field.analog->setElementCount(3), 1);
        // From the values 5, 3, 3, a plain name, VALUE and MINIMUM give 3, MAXIMUM gives 5, and
        // ALL writes the three in order with nothing between them. In the second row 3 x 2 + 0.5 =
        // 6.5 fills five places, point included, with the sign in front of them: +006.5. In the
        // last row 3 x 10 = 30 does not fit one place and becomes 9.
        field.analog->setValues({5, 3, 3}, {0, 0, 0}, 0);
        setAlarmField(*field.reg, &galarmState::invalid, 0);
        gstr out("");
        field.text(out);
        EXPECT_EQ(out.view(), c.out) << c.reg << " / " << c.format << " / " << c.factor << " / " << c.offset;
    }

    // SIGNED, 2, 3 is refused because two decimals, the point and one leading digit need at least
    // four places. 1e999 is beyond the range of a double, and s9 is a string register, which has
    // no number to write.
    const std::pair<std::pair<int, const char*>, int> refusals[] = {
        {{keywordFormat, "SIGNED, 2, 3"}, 3},   {{keywordFormat, "UNSIGNED, -1"}, 3},
        {{keywordFormat, "UNSIGNED, 0, 0"}, 3}, {{keywordFormat, "HEX, 0"}, 3},
        {{keywordFactor, "1e999"}, 3},          {{keywordOffset, "x"}, 3},
        {{keywordRegister, "n1, MIDDLE"}, 3},   {{keywordRegister, "s9"}, 3},
    };
    ASSERT_NE(gobjectKind::stringRegister().defineObject(gstr("s9")), nullptr);
    for (auto& [line, result] : refusals) {
        ganalogNumberField field;
        EXPECT_EQ(field.dispatchKeyword(line.first, gstr(line.second)), result) << line.second;
    }
    ganalogNumberField twice;
    EXPECT_EQ(twice.dispatchKeyword(keywordFactor, gstr("2")), 0);
    EXPECT_EQ(twice.dispatchKeyword(keywordFactor, gstr("2")), 4);
    EXPECT_EQ(twice.dispatchKeyword(keywordRegister, gstr("n1")), 0);
    EXPECT_EQ(twice.dispatchKeyword(keywordEnd, gstr("")), 5);  // no FORMAT
}

// A command's DATA lines: each field takes its own lines, and their texts join in order;
// a masked register writes only its masked text.
TEST_F(FamilyOneParts, DataFieldsJoinInOrder) {
    // A minimal owner: only DATA is handed to the field list, and other keywords take the base
    // class's way.
    struct Owner : gstationObject {
        int parseKeyword(int id, const gstr& value) override {
            return id == keywordData ? fields.parseData(*this, value) : gstationObject::parseKeyword(id, value);
        }
        gdataFieldList fields;
    } command;
    const std::pair<int, const char*> lines[] = {
        {keywordData, "STRING"},          {keywordRegister, "j1"},   {keywordFormat, "\"_\", 4, RIGHT"},
        {keywordEnd, ""},                 {keywordData, "REGISTER STATUS"}, {keywordRegister, "j2"},
        {keywordOnString, "\",ON\""},     {keywordOffString, "\",OFF\""}, {keywordEnd, ""},
        {keywordData, "ANALOG NUMBER"},   {keywordRegister, "j3"},   {keywordFormat, "SIGNED, 1"},
        {keywordMaskedString, "\",MASKED\""}, {keywordEnd, ""},
    };
    // Here even END returns 0, unlike the 1 a field gives when it is called directly: it closes
    // the open field, not the command, and the next DATA line reaches the command again.
    for (auto& [id, value] : lines) ASSERT_EQ(command.dispatchKeyword(id, gstr(value)), 0) << value;
    EXPECT_EQ(command.dispatchKeyword(keywordData, gstr("BIT SOUP")), 3);
    EXPECT_EQ(command.dispatchKeyword(keywordData, gstr("STRING, 1")), 3);
    ASSERT_EQ(command.fields.size(), 3u);

    // All three registers are looked up through the string kind, although j3 is used as a number,
    // so the test relies on that table finding registers whichever field named them.
    auto* text = static_cast<gregister*>(gobjectKind::stringRegister().table.find(gstr("j1")));
    auto* status = static_cast<gregister*>(gobjectKind::stringRegister().table.find(gstr("j2")));
    auto* number = static_cast<gregister*>(gobjectKind::stringRegister().table.find(gstr("j3")));
    ASSERT_TRUE(text && status && number);
    gstr ab("AB");
    static_cast<gstringSupplement*>(text->getStringSupplement())->value.take(ab);
    static_cast<ganalogSupplement*>(number->getAnalogSupplement())->setValues({-1.25}, {0}, 0);
    setAlarmField(*text, &galarmState::invalid, 0);
    setAlarmField(*status, &galarmState::invalid, 0);
    setAlarmField(*number, &galarmState::invalid, 0);
    gstr out("");
    command.fields.compose(out);
    // AB is filled to four places, the comma comes from the OFF text itself, and -1.25 is rounded
    // to -1.3. No separator is added between fields, so a command that needs one must carry it in
    // its texts.
    EXPECT_EQ(out.view(), "__AB,OFF-1.3");
    setAlarmField(*number, &galarmState::maskedByUser, 1);
    // compose() appends, so the text of the first call has to be emptied first.
    out.assign("", 0);
    command.fields.compose(out);
    EXPECT_EQ(out.view(), "__AB,OFF,MASKED");
}

}  // namespace

namespace {

// Each row opens a SOURCE in a fresh register, so no row can be refused because of a setting left
// by another. The pattern .* is refused for a TRIGGER but taken by ALLOW.
TEST_F(FamilyOneParts, ResponseSourceLines) {
    struct Case {
        const char* kind;
        const char* source;
        int id;
        const char* value;
        int result;
    } cases[] = {
        {"DIGITAL_REG", "STRINGS", keywordTrigger, "5, B", 0},   {"DIGITAL_REG", "STRINGS", keywordTrigger, "1, .*", 3},
        {"DIGITAL_REG", "STRINGS", keywordTrigger, "x, B", 3},   {"DIGITAL_REG", "STRINGS", keywordTrigger, "1, B, C", 3},
        {"STRING_REG", "FILTER", keywordAllow, ".*", 0},         {"STRING_REG", "FILTER", keywordAllow2, ".*", 3},
        {"BISTATE_REG", "BIT MASK", keywordMask, "4, 4", 0},     {"BISTATE_REG", "BIT MASK", keywordMask, "0", 3},
        {"BISTATE_REG", "BIT MASK", keywordMask, "4, x", 3},     {"ANALOG_REG", "ANALOG", keywordFactor, "0.5", 0},
        {"ANALOG_REG", "ANALOG", keywordFactor, "1e999", 3},     {"BISTATE_REG", "SEARCH STRING", keywordSearchString, "a, b", 3},
        {"STRING_REG", "STRINGS", 0, nullptr, 0},  // not a kind of string registers
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.source + " " + (c.value ? c.value : ""));
        gobjectKind* kind = gobjectKindTable().find(gstr(c.kind));
        ASSERT_NE(kind, nullptr);
        auto* reg = kind->defineObject(gstr(("r" + std::to_string(n++)).c_str()));
        ASSERT_NE(reg, nullptr);
        const int opened = reg->dispatchKeyword(keywordSource, gstr(c.source));
        // A row without a value expects the SOURCE line itself to be refused, so there is no open
        // source to give a further line to.
        if (c.value == nullptr) {
            EXPECT_EQ(opened, 3);
            continue;
        }
        ASSERT_EQ(opened, 0);
        EXPECT_EQ(reg->dispatchKeyword(c.id, gstr(c.value)), c.result);
    }
    // A second SEARCH_STRING, a second FACTOR, and a source without RESPONSE at its END.
    auto* reg = gobjectKind::bistateRegister().defineObject(gstr("twice"));
    ASSERT_EQ(reg->dispatchKeyword(keywordSource, gstr("SEARCH STRING")), 0);
    ASSERT_EQ(reg->dispatchKeyword(keywordSearchString, gstr("RUN")), 0);
    EXPECT_EQ(reg->dispatchKeyword(keywordSearchString, gstr("RUN")), 4);
    // This END goes to the open source, not to the register, and gives 5 because no RESPONSE was
    // named.
    EXPECT_EQ(reg->dispatchKeyword(keywordEnd, gstr("")), 5);
    auto* analog = gobjectKind::analogRegister().defineObject(gstr("factor"));
    ASSERT_EQ(analog->dispatchKeyword(keywordSource, gstr("ANALOG")), 0);
    ASSERT_EQ(analog->dispatchKeyword(keywordFactor, gstr("2")), 0);
    EXPECT_EQ(analog->dispatchKeyword(keywordFactor, gstr("2")), 4);
}

}  // namespace
