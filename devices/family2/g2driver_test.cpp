/*
 * Feeds a second-family driver its definition one keyword line at a time and checks the result
 * code of each line, then the state the lines leave behind. Lines go in through the driver even
 * while a nested block is open, and an END closes the innermost block first. The codes compared
 * are 0 taken, 1 finished, 3 bad value, 4 given twice and 5 invalid at END. Tests of the error
 * policy go on to classify made-up replies with it. The count of undefined objects is global, so
 * the fixture zeroes it around each test.
 */
#include "devices/family2/g2driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/family2/g2driverprogram.h"
#include "devices/gdeviceservices.h"
#include "registers/gregisterservices.h"
#include "station/gkeyword.h"
#include "station/gkeywordids.h"
#include "station/gobjectkind.h"

namespace {

// Gives each test a new driver named D. Tests that need several drivers call TearDown and SetUp
// themselves, so both must stay repeatable within one test.
class SecondFamilyDriver : public ::testing::Test {
protected:
    // The keyword table and the kinds are set up before the driver is defined from its kind. The
    // count is zeroed just before that, so tests can compare it with absolute numbers.
    void SetUp() override {
        stationKeywordTable();
        gregisterInstallKinds();
        gdevicesInstallKinds();
        gundefinedObjects = 0;
        driver = static_cast<g2driver*>(gobjectKind::g2driver().defineObject(gstr("D")));
        ASSERT_NE(driver, nullptr);
    }
    // Block factories are global too: one left installed by a test would let another test build
    // blocks it expects to be refused. After the table is cleared, driver must not be used until
    // SetUp sets it again.
    void TearDown() override {
        for (auto kind : {g2driverBlockKind::commandTemplate, g2driverBlockKind::command, g2driverBlockKind::object,
                          g2driverBlockKind::program})
            ginstallDriverBlockFactory(kind, nullptr);
        gobjectKind::g2driver().table.clear();
        gundefinedObjects = 0;
    }

    // Returns the driver's own answer: END gives 0 when it closed a nested block and 1 when it
    // finished the driver itself.
    int line(int id, const char* value) { return driver->dispatchKeyword(id, gstr(value)); }

    // Reads an ERROR_HANDLING block (its value, then its lines) and ends it: the result of
    // its END (1 finished, 5 invalid).
    int policy(const char* code, const std::vector<std::pair<int, const char*>>& lines) {
        // A refused line returns -1 at once and no END is sent, so a block that was opened stays
        // open. The caller has to rebuild the driver before it goes on.
        if (line(keywordErrorHandling, code) != 0) return -1;
        for (const auto& [id, value] : lines)
            if (line(id, value) != 0) return -1;
        const int result = line(keywordEnd, "");
        return result == 0 ? 1 : result;  // a finished child counts as a taken line
    }

    g2driver* driver = nullptr;
};

// Error codes as one exchange received them.
class Received : public g2errorValues {
public:
    // Answers for the name Err alone, and with null once present is false, which plays an exchange
    // that brought no error code.
    const g2errorValue* findErrorValue(const gstr& name) const override {
        return name == std::string_view("Err") && present ? &value : nullptr;
    }
    g2errorValue value;
    bool present = true;
};

// Builds a reply whose Err code is the number n.
Received number(uint32_t n) {
    Received r;
    r.value.kind = g2errorCode::kindNumber;
    r.value.number = n;
    return r;
}

// The cases share one driver, so their order matters. A refused value must not count as given:
// DELAY x gives 3, 0.25 is still taken with 0, and only the next DELAY gives 4.
TEST_F(SecondFamilyDriver, Lines) {
    struct Case {
        int id;
        const char* value;
        int result;
    } cases[] = {
        {keywordDelay, "x", 3},          {keywordDelay, "0.25", 0},          {keywordDelay, "1", 4},
        {keywordRetries, "0", 3},        {keywordRetries, "2", 0},           {keywordRetries, "3", 4},
        {keywordErrorCode, "Err", 3},    {keywordErrorCode, "Err, VALUE", 3}, {keywordErrorCode, ", STRING VALUE", 3},
        {keywordErrorCode, "Err, NUMERICAL VALUE, x", 3},
        {keywordErrorCode, "Err, NUMERICAL VALUE", 0},                       {keywordErrorCode, "Err, STRING VALUE", 4},
        {keywordParameter, "Channel, DIGITAL, 1, one", 0},                   {keywordParameter, "Channel, ANALOG", 4},
        {keywordParameter, "Gain", 3},
        {keywordInitSequence, "SOMETIMES", 3},
    };
    for (const Case& c : cases) EXPECT_EQ(line(c.id, c.value), c.result) << c.value;
    // The delay is given in seconds: 0.25 is kept as 250 ms, and the refused second DELAY of 1 did
    // not replace it.
    EXPECT_EQ(driver->delay.milliseconds(), 250u);
    EXPECT_EQ(driver->retries, 2);
    // The later STRING VALUE line for Err was refused with 4, so the kind from the first good line
    // stands.
    EXPECT_EQ(driver->errorCodes.find(gstr("Err"))->kind, g2errorCode::kindNumber);
    // No line here, taken or refused, may leave a counted placeholder behind.
    EXPECT_EQ(gundefinedObjects, 0);
}

// An END with no line before it is enough to finish a driver, so every setting checked here comes
// from its default.
TEST_F(SecondFamilyDriver, DefaultsAtEnd) {
    ASSERT_EQ(line(keywordEnd, ""), 1);
    EXPECT_EQ(driver->defined, 1);
    EXPECT_EQ(driver->delay.milliseconds(), 0u);
    EXPECT_EQ(driver->retries, 1);
    // Without ERROR_HANDLING every error reply is ignored.
    EXPECT_EQ(driver->policy.ignore.listMode, g2errorList::mode::all);
    EXPECT_EQ(driver->policy.classify(1, number(5)), g2errorAction::ignore);
}

// No command factory is installed here, so a list entry that names a command cannot get a block
// for it and is refused with 3.
TEST_F(SecondFamilyDriver, InitListsRefuseCommandsUntilTheyCanBeBuilt) {
    ASSERT_EQ(line(keywordInitSequence, "COMMON"), 0);
    // The open child is a member of the driver itself, not a block made by a factory.
    EXPECT_EQ(driver->child, &driver->commonInit);
    EXPECT_EQ(line(keywordCommand, "Dev, Read"), 3);
}

// The cases pin these rules: IGNORE, REINIT and RETRY lists must all be given, exactly one of them
// is DEFAULT, DELAY and RETRIES are invalid when the RETRY list is NONE, and a RETRY list in use
// needs RETRIES. Breaking one of them shows only at END, as 5. Malformed or repeated lines are
// refused at once, as -1.
TEST_F(SecondFamilyDriver, PolicyValidity) {
    struct Case {
        const char* code;
        std::vector<std::pair<int, const char*>> lines;
        int result;  // -1: a line was refused
    } cases[] = {
        {"", {{keywordIgnoreErrors, "DEFAULT"}, {keywordReinitErrors, "NONE"}, {keywordRetryErrors, "NONE"}}, 1},
        {"", {{keywordIgnoreErrors, "DEFAULT"}, {keywordReinitErrors, "NONE"}}, 5},
        {"", {{keywordIgnoreErrors, "DEFAULT"}, {keywordReinitErrors, "DEFAULT"}, {keywordRetryErrors, "NONE"}}, 5},
        {"", {{keywordIgnoreErrors, "NONE"}, {keywordReinitErrors, "NONE"}, {keywordRetryErrors, "NONE"}}, 5},
        {"", {{keywordIgnoreErrors, "DEFAULT"}, {keywordReinitErrors, "NONE"}, {keywordRetryErrors, "NONE"},
              {keywordDelay, "1"}}, 5},
        {"", {{keywordIgnoreErrors, "DEFAULT"}, {keywordReinitErrors, "NONE"}, {keywordRetryErrors, "NONE"},
              {keywordRetries, "2"}}, 5},
        {"", {{keywordIgnoreErrors, "NONE"}, {keywordReinitErrors, "NONE"}, {keywordRetryErrors, "DEFAULT"}}, 5},
        {"", {{keywordIgnoreErrors, "NONE"}, {keywordReinitErrors, "NONE"}, {keywordRetryErrors, "DEFAULT"},
              {keywordRetries, "2"}}, 1},
        {"", {{keywordRetries, "1"}}, -1},
        {"", {{keywordIgnoreErrors, "VALUES, 3, 4"}}, -1},  // no error code named
        {"", {{keywordIgnoreErrors, "DEFAULT, 3"}}, -1},
        {"", {{keywordIgnoreErrors, "DEFAULT"}, {keywordIgnoreErrors, "NONE"}}, -1},
        {"Err, NUMERICAL VALUE", {{keywordIgnoreErrors, "VALUES"}}, -1},
        {"Err, NUMERICAL VALUE", {{keywordIgnoreErrors, "VALUES, 3, x"}}, -1},
        {"Err, STRING VALUE", {{keywordIgnoreErrors, "VALUES, \"(\""}}, -1},
        {"Err", {}, -1},
    };
    // A driver takes one policy, and a -1 case leaves its block open, so each case needs a new
    // driver.
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        EXPECT_EQ(policy(c.code, c.lines), c.result) << c.code << " " << c.lines.size();
    }
}

// An error code keeps the kind of its declaration. The policy that disagrees is refused on its
// opening line and does not use up the driver's single policy, since the next one is still taken.
TEST_F(SecondFamilyDriver, PolicyOnceAndErrorCodeKinds) {
    ASSERT_EQ(line(keywordErrorCode, "Err, STRING VALUE"), 0);
    EXPECT_EQ(line(keywordErrorHandling, "Err, NUMERICAL VALUE"), 3);  // the kinds disagree
    ASSERT_EQ(policy("Err, STRING VALUE",
                     {{keywordIgnoreErrors, "DEFAULT"}, {keywordReinitErrors, "NONE"}, {keywordRetryErrors, "NONE"}}),
              1);
    EXPECT_EQ(line(keywordErrorHandling, ""), 4);
}

// A policy may name an error code before the driver declares it. The name then counts as one
// undefined object, and the later ERROR_CODE line must take that count back to 0.
TEST_F(SecondFamilyDriver, ReferenceBeforeDefinitionBalancesTheUndefinedCount) {
    ASSERT_EQ(policy("Later, NUMERICAL VALUE",
                     {{keywordIgnoreErrors, "NONE"}, {keywordReinitErrors, "VALUES, 7"}, {keywordRetryErrors, "DEFAULT"},
                      {keywordRetries, "2"}}),
              1);
    EXPECT_EQ(gundefinedObjects, 1);
    ASSERT_EQ(line(keywordErrorCode, "Later, NUMERICAL VALUE"), 0);
    EXPECT_EQ(gundefinedObjects, 0);
    EXPECT_EQ(driver->policy.retryDelay.milliseconds(), 0u);  // retrying without DELAY waits 0
}

TEST_F(SecondFamilyDriver, Classification) {
    ASSERT_EQ(line(keywordErrorCode, "Err, NUMERICAL VALUE"), 0);
    // The second REINIT list is refused, so the block is left open and the driver is rebuilt
    // below.
    ASSERT_EQ(policy("Err, NUMERICAL VALUE", {{keywordIgnoreErrors, "VALUES, 9"},
                                              {keywordReinitErrors, "VALUES, 5, 6"},
                                              {keywordRetryErrors, "VALUES, 5"},
                                              {keywordReinitErrors, "x"}}),
              -1);
    TearDown();
    SetUp();
    ASSERT_EQ(policy("Err, NUMERICAL VALUE",
                     {{keywordIgnoreErrors, "VALUES, 9"}, {keywordReinitErrors, "VALUES, 5, 6"},
                      {keywordRetryErrors, "DEFAULT"}, {keywordRetries, "3"}}),
              1);
    const gportPolicy& p = driver->policy;
    // With these lists 6 is reinitialised, 9 is ignored, and 1, which no list names, falls to the
    // DEFAULT list.
    EXPECT_EQ(p.classify(1, number(6)), g2errorAction::reinitialise);
    EXPECT_EQ(p.classify(1, number(9)), g2errorAction::ignore);
    EXPECT_EQ(p.classify(1, number(1)), g2errorAction::retry);  // the RETRY list is the default
    // RETRIES is 3, so the third try is the last one: the same code that was retried on try 1 is
    // now ignored.
    EXPECT_EQ(p.classify(3, number(1)), g2errorAction::ignore);
    // 6 is on the REINIT list, yet a reply that brought no code is ignored, because there is
    // nothing to compare.
    Received absent = number(6);
    absent.present = false;
    EXPECT_EQ(p.classify(1, absent), g2errorAction::ignore);

    TearDown();
    SetUp();
    ASSERT_EQ(policy("Err, NUMERICAL VALUE",
                     {{keywordIgnoreErrors, "DEFAULT"}, {keywordReinitErrors, "VALUES, 5"},
                      {keywordRetryErrors, "VALUES, 5"}, {keywordRetries, "3"}}),
              1);
    // Listed in both: retried first; three tries in all, the first one included.
    EXPECT_EQ(driver->policy.classify(1, number(5)), g2errorAction::retry);
    // Try 2 is still below the limit of 3 and retries again; try 3 gives up. Although 5 is on the
    // REINIT list too, giving up means ignore and not reinitialise.
    EXPECT_EQ(driver->policy.classify(2, number(5)), g2errorAction::retry);
    EXPECT_EQ(driver->policy.classify(3, number(5)), g2errorAction::ignore);
    // 4 is on neither list of values, so the IGNORE list applies as the default.
    EXPECT_EQ(driver->policy.classify(1, number(4)), g2errorAction::ignore);
}

// The quoted value is a pattern, not plain text: E# has to match E1.
TEST_F(SecondFamilyDriver, TextErrorCodesMatchTheWholeText) {
    ASSERT_EQ(policy("Err, STRING VALUE", {{keywordIgnoreErrors, "DEFAULT"}, {keywordReinitErrors, "VALUES, \"E#\""},
                                           {keywordRetryErrors, "NONE"}}),
              1);
    Received text;
    text.value.kind = g2errorCode::kindText;
    text.value.text.assign("E1");
    EXPECT_EQ(driver->policy.classify(1, text), g2errorAction::reinitialise);
    // E12 and xE1 both contain a match for E# but have a character left over at one end, so they
    // count as unlisted and fall to the IGNORE default.
    text.value.text.assign("E12");
    EXPECT_EQ(driver->policy.classify(1, text), g2errorAction::ignore);
    text.value.text.assign("xE1");
    EXPECT_EQ(driver->policy.classify(1, text), g2errorAction::ignore);
}

// A block of a later kind: takes any line up to its END, with a buffer size to keep.
class Block : public g2driverBlock {
public:
    // The base class answers first, so its own keywords and END keep their results; only a keyword
    // it does not know is turned into a taken line.
    int parseKeyword(int id, const gstr& value) override {
        const int result = g2driverBlock::parseKeyword(id, value);
        return result == unknownKeyword ? accepted : result;
    }
    // Counts the calls, so the test can tell that the driver's END resolves a block exactly once.
    void resolve() override { ++resolved; }
    int resolved = 0;
};

TEST_F(SecondFamilyDriver, BlocksOnceTheirKindIsInstalled) {
    for (auto kind : {g2driverBlockKind::commandTemplate, g2driverBlockKind::command, g2driverBlockKind::object,
                      g2driverBlockKind::program})
        ginstallDriverBlockFactory(kind, []() -> g2driverBlock* { return new Block; });
    // A command named before its definition (by a list entry) is a counted placeholder.
    g2driverBlock* early = driver->findCommand(gstr("Read"));
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(gundefinedObjects, 1);
    // The extra item makes the line bad. The placeholder must stay undefined, so that the correct
    // line after it is still taken.
    EXPECT_EQ(line(keywordCommand, "Read, x"), 3);
    ASSERT_EQ(line(keywordCommand, "Read"), 0);
    // The definition fills in the placeholder instead of making a second block, so pointers taken
    // before the definition stay good.
    EXPECT_EQ(driver->child, early);
    EXPECT_EQ(early->owner, driver);
    ASSERT_EQ(line(keywordEnd, ""), 0);  // the command's END
    EXPECT_EQ(gundefinedObjects, 0);
    // Once its END has passed, the command is defined, and naming it again is a repeat.
    EXPECT_EQ(line(keywordCommand, "Read"), 4);
    ASSERT_EQ(line(keywordObject, "Level, ANALOG"), 0);
    ASSERT_EQ(line(keywordEnd, ""), 0);
    // ANALOG is kept as value kind 3.
    EXPECT_EQ(driver->objects.find(gstr("Level"))->valueKind, 3);
    EXPECT_EQ(line(keywordObject, "Other, COLOUR"), 3);
    // No block is open now, so this END is the driver's own and gives 1; it is also what resolves
    // the object.
    ASSERT_EQ(line(keywordEnd, ""), 1);
    EXPECT_EQ(static_cast<Block*>(driver->objects.find(gstr("Level")))->resolved, 1);
    EXPECT_EQ(gundefinedObjects, 0);
}

// Blocks nest three deep here: driver, program, encoder or decoder. Each END in the table closes
// the encoder or decoder, and the lines after it go to the program again.
TEST_F(SecondFamilyDriver, ProgramBlocksHoldTheirCodeTableLines) {
    ASSERT_EQ(line(keywordProgram, "Sum"), 0);
    struct Case {
        int id;
        const char* value;
        int result;
    } cases[] = {
        {keywordCode, "10 X = 1", 0},
        {keywordCode, "", 0},  // adds nothing
        {keywordCode, "\"20 PRINT 1, 2\"", 0},
        {keywordCode, "20 PRINT 1, 2", 3},  // a comma outside quotes
        {keywordLimit, "0", 3},
        {keywordLimit, "500", 0},
        {keywordLimit, "600", 4},
        {keywordInternal, "MAYBE", 3},
        {keywordEncoder, "1 STRING", 3},     // no comma
        {keywordEncoder, "1, PARAMETER", 3},  // no encoder kind
        {keywordEncoder, "1, STRING", 0},
        {keywordWidth, "4, RIGHT, 0", 0},  // the encoder's own line
        {keywordEnd, "", 0},
        {keywordEncoder, "1, BISTATE", 4},
        {keywordDecoder, "1, DIGITAL NUMBER", 0},
        {keywordType, "DECIMAL", 0},
        {keywordEnd, "", 0},
        {keywordDecoder, "2, FIXED STRING", 3},
    };
    // The order of the cases matters: LIMIT 0 is refused and leaves the limit free for 500, after
    // which 600 is a repeat.
    for (const Case& c : cases) EXPECT_EQ(line(c.id, c.value), c.result) << c.value;
    EXPECT_EQ(line(keywordEnd, ""), 0);  // the program's END

    // The cast relies on the driver's program table holding g2driverProgram blocks. An unknown
    // name gives null, hence the check on sum.
    auto program = [this](const char* name) {
        return static_cast<g2driverProgram*>(driver->programs.find(gstr(name)));
    };
    g2driverProgram* sum = program("Sum");
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(sum->defined, 1);
    // INTERNAL MAYBE was refused, so nothing was given and END settles on 0.
    EXPECT_EQ(sum->internal, 0);
    EXPECT_EQ(sum->code.limit, 500);
    // The lines are joined by a newline with none at the end. The empty CODE line leaves no blank
    // line, and the quotes that protected the comma are gone.
    EXPECT_EQ(sum->code.text.view(), "10 X = 1\n20 PRINT 1, 2");
    ASSERT_NE(sum->code.encoder(1), nullptr);
    // Encoders are looked up by their number; 2 was never defined.
    EXPECT_EQ(sum->code.encoder(2), nullptr);
    ASSERT_NE(sum->code.decoder(1), nullptr);
    gvalue v;
    v.setString(gstr("ab"));
    gstr out("");
    // WIDTH 4, RIGHT, 0 pads the two characters of ab on the left with 0 up to four, giving 00ab.
    EXPECT_EQ(sum->code.encoder(1)->encode(v, out), 1);
    EXPECT_EQ(out.view(), "00ab");

    // INTERNAL once; a program without CODE has the empty text.
    ASSERT_EQ(line(keywordProgram, "Empty"), 0);
    EXPECT_EQ(line(keywordInternal, "YES"), 0);
    EXPECT_EQ(line(keywordInternal, "NO"), 4);
    EXPECT_EQ(line(keywordEnd, ""), 0);
    EXPECT_EQ(program("Empty")->internal, 1);
    EXPECT_FALSE(program("Empty")->code.text.isNull());
    EXPECT_EQ(program("Empty")->code.text.length(), 0);
}

}  // namespace
