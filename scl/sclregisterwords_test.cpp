/*
 * Runs short programs against a station with registers of the four classes and checks variables,
 * register state, errors and log lines. The fixture defines the registers afresh for every test
 * and empties the log; tests then change registers directly or through a program, and call drain()
 * where queued work must be finished before they look. An "@" in a source marks the place where
 * the error must stand. Statements wait for the executor, so a later statement of the same program
 * can already read the change.
 */
#include "scl/sclregisterwords.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

#include "registers/ganalogsupplement.h"
#include "registers/gbistatesupplement.h"
#include "registers/gdigitalsupplement.h"
#include "registers/gstringsupplement.h"
#include "registers/registertestsupport.h"
#include "scl/scl_test_support.h"

namespace {

// A station with one register of each class: an analog one of three elements with a high
// limit, a bistate one with a set delay, a digital one with value names, a string one.
class sclRegisterWordsTest : public regtest::RegisterTest {
protected:
    // The base class must set up first, since the definitions need its station. The starting
    // values 5, 9, 9 hold a tie for the highest, and the sides 0, 1, -1 differ in each place, so a
    // mixed-up element shows.
    void SetUp() override {
        RegisterTest::SetUp();
        analogReg = define("ANALOG_REG", "Level", {"ELEMENTS 3", "LEVEL ALARM", "MAXIMUM 100"});
        bistateReg = bistate("Pump", {"DELAY 1.5", "LEVEL ALARM"});
        fanReg = bistate("Fan", {"LEVEL ALARM"});
        digitalReg = define("DIGITAL_REG", "Valve", {"LEVEL NONE", "VALUE_NAME 1, Open", "VALUE_NAME 2, Shut"});
        stringReg = define("STRING_REG", "Note", {});
        ASSERT_TRUE(analogReg && bistateReg && fanReg && digitalReg && stringReg);
        analog().setValues({5, 9, 9}, {0, 1, -1}, 1);
        drain();
        // Throws away the lines written during set-up, so later log checks see only what the test
        // itself caused.
        log->take();
    }

    // These casts check nothing; they rely on the classes given to the registers in SetUp.
    ganalogSupplement& analog() { return static_cast<ganalogSupplement&>(*analogReg->getSupplement()); }
    gbistateSupplement& bistateOf() { return static_cast<gbistateSupplement&>(*bistateReg->getSupplement()); }
    gdigitalSupplement& digital() { return static_cast<gdigitalSupplement&>(*digitalReg->getSupplement()); }

    // Runs the program; answers the error number (-1 for none) and, on an error, whether it
    // stands at the "@" of the source.
    std::unique_ptr<testRun> run(const std::string& source) {
        auto r = std::make_unique<testRun>(source);
        r->run();
        // The place is compared only when the source has a mark and an error occurred. A missing
        // error passes here, so callers must check the error number themselves.
        if (r->marker >= 0 && r->errorNumber() >= 0) {
            EXPECT_EQ(r->errorOffset(), r->marker) << source;
        }
        return r;
    }
    // Taking the lines also empties the log, so a call answers only what was written since the
    // last one.
    std::vector<std::string> logTexts() {
        std::vector<std::string> texts;
        for (const regtest::LogLine& line : log->take()) texts.push_back(line.text);
        return texts;
    }

    gregister* analogReg = nullptr;
    gregister* bistateReg = nullptr;
    gregister* fanReg = nullptr;
    gregister* digitalReg = nullptr;
    gregister* stringReg = nullptr;
};

TEST_F(sclRegisterWordsTest, FunctionsReadTheRegisters) {
    // Value 2 carries the name "Shut", which lets the number and the text function be checked on
    // one state.
    digital().setValue(2, 1);
    gstr text("pressure high");
    static_cast<gstringSupplement&>(*stringReg->getSupplement()).setValue(text, 1);
    drain();
    // Elements count from 1 but positions from 0: ANAVAL of element 1 is 5, while ANAHIGH gives 1
    // for the first 9. ANAHIGH takes no notice of a further argument. ANAMIN reads -DBL_MAX
    // because only a maximum was defined.
    struct Case {
        const char* expression;
        double number;
    } numbers[] = {
        {"ANAVAL(\"Level\")", 9},       {"ANAVAL(\"Level\", 1)", 5},  {"ANAVAL(\"Level\", 3)", 9},
        {"ANAGL(\"Level\")", -1},       {"ANAGL(\"Level\", 2)", 1},   {"ANAHIGH(\"Level\")", 1},
        {"ANAHIGH(\"Level\", 5)", 1},   {"ANALOW(\"Level\")", 0},     {"ANAMAX(\"Level\")", 100},
        {"ANAMIN(\"Level\")", -DBL_MAX}, {"BSTDLY(\"Pump\")", 1.5},   {"DIGVAL(\"Valve\")", 2},
    };
    for (const Case& c : numbers) {
        auto r = run(std::string("X = ") + c.expression);
        EXPECT_EQ(r->errorNumber(), -1) << c.expression;
        EXPECT_EQ(r->number("X"), c.number) << c.expression;
    }
    struct TextCase {
        const char* expression;
        const char* text;
    } texts[] = {
        {"DIGVAL$(\"Valve\")", "Shut"}, {"STRVAL$(\"Note\")", "pressure high"}, {"REGNAME$(\"Pump\")", "Pump"},
    };
    for (const TextCase& c : texts) {
        auto r = run(std::string("X$ = ") + c.expression);
        EXPECT_EQ(r->errorNumber(), -1) << c.expression;
        EXPECT_EQ(r->text("X$"), c.text) << c.expression;
    }
    // Ties keep the earliest place, counted from 0.
    analog().setValues({4, 2, 2}, {0, 0, 0}, 1);
    drain();
    EXPECT_EQ(run("X = ANALOW(\"Level\")")->number("X"), 1);
}

TEST_F(sclRegisterWordsTest, FlagsFollowMasksValidityAndLatch) {
    // The condition is on in each row, so BSTVAL% and REGSTAT% drop to 0 through the invalid or
    // masked field alone. In the last row the mask also silences REGERR%.
    struct Case {
        const char* what;
        int invalid, masked;
        int bstval, regerr, regmask, regstat;
    } cases[] = {
        {"valid, on", 0, 0, 1, 0, 0, 1},
        {"invalid", 1, 0, 0, 1, 0, 0},
        {"invalid and masked", 1, 1, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        // The fields are written straight into the alarm state, and all three in each round, so
        // nothing carries over from the row before.
        setAlarmField(*bistateReg, &galarmState::condition, 1);
        setAlarmField(*bistateReg, &galarmState::invalid, c.invalid);
        setAlarmField(*bistateReg, &galarmState::maskedByUser, c.masked);
        auto r = run("A% = BSTVAL%(\"Pump\"): B% = REGERR%(\"Pump\"): C% = REGMASK%(\"Pump\"): D% = REGSTAT%(\"Pump\")");
        EXPECT_EQ(r->boolean("A%"), c.bstval) << c.what;
        EXPECT_EQ(r->boolean("B%"), c.regerr) << c.what;
        EXPECT_EQ(r->boolean("C%"), c.regmask) << c.what;
        EXPECT_EQ(r->boolean("D%"), c.regstat) << c.what;
    }
    // A latched alarm whose condition has cleared is still present.
    setAlarmField(*bistateReg, &galarmState::invalid, 0);
    // Everything but the latch is cleared, so only the latch can make the register present.
    setAlarmField(*bistateReg, &galarmState::maskedByUser, 0);
    setAlarmField(*bistateReg, &galarmState::condition, 0);
    setAlarmField(*bistateReg, &galarmState::latch, glatch::latched);
    EXPECT_EQ(run("D% = REGSTAT%(\"Pump\")")->boolean("D%"), 1);

    // Masked: the values read 0, the limits do not.
    setAlarmField(*analogReg, &galarmState::maskedByUser, 1);
    auto r = run("A = ANAVAL(\"Level\"): B = ANAGL(\"Level\", 2): C = ANAHIGH(\"Level\"): D = ANAMAX(\"Level\")");
    EXPECT_EQ(r->number("A"), 0);
    EXPECT_EQ(r->number("B"), 0);
    EXPECT_EQ(r->number("C"), 0);
    EXPECT_EQ(r->number("D"), 100);
    setAlarmField(*analogReg, &galarmState::maskedByUser, 0);
}

TEST_F(sclRegisterWordsTest, FunctionErrorsStandAtTheirArgument) {
    // The mark stands before the argument at fault, except for one argument too many, where it
    // stands at the end of the last one allowed: "1@, 2".
    struct Case {
        const char* source;
        int error;
    } cases[] = {
        {"X = ANAVAL(@\"level\")", sclErrorUnknownRegister},   // letter case counts
        {"X = ANAVAL(@\"None\")", sclErrorUnknownRegister},
        {"X = DIGVAL(@\"Note\")", sclErrorRegisterIsWrongType},
        {"X = BSTDLY(@\"Level\")", sclErrorRegisterIsWrongType},
        {"X$ = STRVAL$(@\"Pump\")", sclErrorRegisterIsWrongType},
        {"X = ANAVAL(\"Level\", @4)", sclErrorIllegalValue},
        {"X = ANAVAL(\"Level\", @0)", sclErrorPositiveIntegerExpected},
        {"X = ANAVAL(\"Level\", @-1)", sclErrorPositiveIntegerExpected},
        {"X = ANAGL(\"Level\", 1@, 2)", sclErrorTooManyParameters},
        {"X% = REGMASK%(@1)", sclErrorStringExpected},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.source)->errorNumber(), c.error) << c.source;
    // Any class answers the general functions.
    EXPECT_EQ(run("X% = REGMASK%(\"Note\")")->errorNumber(), -1);
}

TEST_F(sclRegisterWordsTest, StatementsChangeTheRegistersOnTheExecutor) {
    // Puts the sides behind the values in one list, so a single comparison covers both: 9, 9, 7,
    // 1, -1, 0 means values 9, 9, 7 with sides 1, -1, 0.
    auto values = [this] {
        std::vector<double> v;
        std::vector<int8_t> f;
        analog().getValues(v, f);
        std::vector<double> both(v.begin(), v.end());
        for (int8_t x : f) both.push_back(x);
        return both;
    };
    // In SETANAVALGL "Level", 1, 4, 3 the numbers are element, value and side, and the 3 shrinks
    // to side 1. In the last row only G[3] is set, so the first two sides read as 0 and -5 becomes
    // -1.
    struct Case {
        const char* source;
        std::vector<double> valuesThenSides;
    } cases[] = {
        {"SETANAVAL \"Level\", 7", {9, 9, 7, 1, -1, 0}},               // appended: the oldest drops out
        {"SETANAVAL \"Level\", 2, 6", {5, 6, 9, 0, 0, -1}},            // one element, side 0
        {"SETANAVALGL \"Level\", 8, -0.2", {9, 9, 8, 1, -1, -1}},
        {"SETANAVALGL \"Level\", 1, 4, 3", {4, 9, 9, 1, 1, -1}},
        {"A[1] = 1: A[2] = 2: SETANAVALS \"Level\", A", {1, 2, 0, 0, 0, 0}},   // short array: zeros
        {"A[1] = 1: A[2] = 2: A[3] = 3: G[3] = -5: SETANAVALSGL \"Level\", A, G", {1, 2, 3, 0, 0, -1}},
    };
    for (const Case& c : cases) {
        // Every row starts from the same values, so its expected list can be worked out without
        // the rows above.
        analog().setValues({5, 9, 9}, {0, 1, -1}, 1);
        drain();
        auto r = run(c.source);
        EXPECT_EQ(r->errorNumber(), -1) << c.source;
        EXPECT_EQ(values(), c.valuesThenSides) << c.source;
    }

    // An invalid register takes an appended value in every element and becomes valid.
    setAlarmField(*analogReg, &galarmState::invalid, 1);
    run("SETANAVAL \"Level\", 5");
    EXPECT_EQ(values(), (std::vector<double>{5, 5, 5, 0, 0, 0}));
    EXPECT_EQ(analogReg->invalid(), 0);

    // Setting and reading in one program also shows that a statement returns only after its change
    // was made.
    auto r = run("SETANAMAX \"Level\", 50: SETANAMIN \"Level\", -3: X = ANAMAX(\"Level\"): Y = ANAMIN(\"Level\")");
    EXPECT_EQ(r->number("X"), 50);
    EXPECT_EQ(r->number("Y"), -3);
    r = run("CLRANAMAX \"Level\": CLRANAMIN \"Level\": X = ANAMAX(\"Level\"): Y = ANAMIN(\"Level\")");
    EXPECT_EQ(r->number("X"), DBL_MAX);
    EXPECT_EQ(r->number("Y"), -DBL_MAX);

    // The 7 has no value name and is accepted all the same, since only texts are looked up among
    // the names.
    r = run("SETBSTDLY \"Pump\", 2.25: SETDIGVAL \"Valve\", \"Open\": X = DIGVAL(\"Valve\"): SETDIGVAL \"Valve\", 7");
    EXPECT_EQ(r->errorNumber(), -1);
    // The program gives seconds, the supplement holds milliseconds.
    EXPECT_EQ(bistateOf().getDelay(), 2250u);
    EXPECT_EQ(r->number("X"), 1);
    EXPECT_EQ(digital().getValue(), 7u);

    r = run("SETSTRVAL \"Note\", \"tank empty\": HIDE \"Note\": INTMASK \"Valve\": X = DIGVAL(\"Valve\")");
    // The value is still 7 underneath; only the reading gives 0.
    EXPECT_EQ(r->number("X"), 0);   // masked registers read 0
    EXPECT_EQ(run("X$ = STRVAL$(\"Note\")")->text("X$"), "tank empty");
    EXPECT_TRUE(stringReg->isHidden());
    EXPECT_EQ(digitalReg->internallyMasked(), 1);
    run("UNHIDE \"Note\": INTUNMASK \"Valve\"");
    EXPECT_FALSE(stringReg->isHidden());
    EXPECT_EQ(digitalReg->internallyMasked(), 0);
    gstr note;
    static_cast<gstringSupplement&>(*stringReg->getSupplement()).getValue(note);
    EXPECT_EQ(note, std::string_view("tank empty"));
}

TEST_F(sclRegisterWordsTest, StateMaskAndLogTextsWriteTheirLogLines) {
    // The program's log texts are data: percent signs and carets stay as they are.
    auto r = run("SETONLOGSTR \"Fan\", \"pump %s ^1 on\": SETBSTVAL \"Fan\", TRUE%");
    ASSERT_EQ(r->errorNumber(), -1);
    // The log line is awaited here, as it may be written after the statement has returned.
    drain();
    EXPECT_EQ(fanReg->condition(), 1);
    std::vector<std::string> lines = logTexts();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "pump %s ^1 on");
    EXPECT_EQ(run("X$ = ONLOGSTR$(\"Fan\")")->text("X$"), "pump %s ^1 on");

    // An empty text takes the program's text away, as a revert does; the off text stays.
    run("SETOFFLOGSTR \"Fan\", \"stopped\": SETONLOGSTR \"Fan\", \"\"");
    // The standard text is read rather than spelled out, so the test needs only the register's
    // name in it and can later compare the reverted text with it.
    std::string standard = run("X$ = ONLOGSTR$(\"Fan\")")->text("X$");
    EXPECT_NE(standard, "pump %s ^1 on");
    EXPECT_NE(standard.find("Fan"), std::string::npos);
    run("SETONLOGSTR \"Fan\", \"again\": REVERTONLOGSTR \"Fan\"");
    EXPECT_EQ(run("X$ = ONLOGSTR$(\"Fan\")")->text("X$"), standard);
    // On and off texts are separate settings: setting and reverting one leaves the other in place.
    EXPECT_EQ(run("X$ = OFFLOGSTR$(\"Fan\")")->text("X$"), "stopped");
    run("REVERTOFFLOGSTR \"Fan\"");
    EXPECT_NE(run("X$ = OFFLOGSTR$(\"Fan\")")->text("X$"), "stopped");

    // Empties the log first, so any line found below comes from MASK.
    log->take();
    run("MASK \"Fan\"");
    drain();
    EXPECT_EQ(fanReg->maskedByUser(), 1);
    EXPECT_FALSE(logTexts().empty());
    run("MASK \"Fan\"");   // a second time changes nothing
    drain();
    EXPECT_TRUE(logTexts().empty());
    run("UNMASK \"Fan\"");
    EXPECT_EQ(fanReg->maskedByUser(), 0);

    // The new name is only for show: the register is still addressed as "Fan" afterwards.
    run("SETREGNAME \"Fan\", \"Feed fan\"");
    EXPECT_EQ(run("X$ = REGNAME$(\"Fan\")")->text("X$"), "Feed fan");
    run("REVERTREGNAME \"Fan\"");
    EXPECT_EQ(run("X$ = REGNAME$(\"Fan\")")->text("X$"), "Fan");
}

TEST_F(sclRegisterWordsTest, StatementErrorsChangeNothing) {
    // Several rows fail only at a later argument, after the register was found, which is where a
    // change made too early would show. 5000000 seconds is refused because its milliseconds do not
    // fit into 32 bits.
    struct Case {
        const char* source;
        int error;
    } cases[] = {
        {"MASK @\"None\"", sclErrorUnknownRegister},
        {"SETANAMAX @\"Pump\", 3", sclErrorRegisterIsWrongType},
        {"SETANAMAX \"Level\"@", sclErrorTooFewArguments},
        {"CLRANAMAX \"Level\"@, 1", sclErrorTooManyArguments},
        {"SETANAMAX \"Level\", @\"x\"", sclErrorNumberExpected},
        {"SETANAVAL \"Level\", @4, 7", sclErrorIllegalValue},
        {"SETANAVAL \"Level\", @0, 7", sclErrorPositiveIntegerExpected},
        {"SETANAVALGL \"Level\", @4, 7, 1", sclErrorIllegalValue},
        {"X = 1: SETANAVALS \"Level\", @X", sclErrorVariableIsNotAnArray},
        {"A$[1] = \"\": SETANAVALS \"Level\", @A$", sclErrorNumericalVariableExpected},
        {"SETBSTDLY \"Pump\", @-1", sclErrorIllegalValue},
        {"SETBSTDLY \"Pump\", @5000000", sclErrorIllegalValue},
        {"SETBSTVAL \"Pump\", @1", sclErrorBooleanExpected},
        {"SETDIGVAL \"Valve\", @\"Ajar\"", sclErrorIllegalValue},
        {"SETDIGVAL \"Valve\", @2.6", sclErrorIllegalValue},
        {"SETDIGVAL \"Valve\", @TRUE%", sclErrorIllegalValue},
        {"SETDIGVAL \"Valve\", 3@, 4", sclErrorTooManyArguments},
        {"SETSTRVAL \"Note\", @3", sclErrorStringExpected},
        {"SETREGNAME @3, \"x\"", sclErrorStringExpected},
    };
    // The rows share one station, so the checks after the loop would catch a change to these
    // values left by any of them.
    for (const Case& c : cases) EXPECT_EQ(run(c.source)->errorNumber(), c.error) << c.source;
    std::vector<double> v;
    std::vector<int8_t> f;
    analog().getValues(v, f);
    EXPECT_EQ(v, (std::vector<double>{5, 9, 9}));
    EXPECT_EQ(analog().getHighLimit(), 100);
    EXPECT_EQ(bistateOf().getDelay(), 1500u);
    EXPECT_EQ(digital().getValue(), 0u);
}

TEST_F(sclRegisterWordsTest, AStatementWhileTheQueueStopsEndsWithoutEffect) {
    // With the queue stopped, the posted request is deleted unrun and the waiting statement
    // returns. X shows that the program went on without an error, and the limit is still the
    // defined 100. The queue is one shared instance, so it is started again before the checks.
    gworkQueue::instance().stop();
    auto r = run("SETANAMAX \"Level\", 1: X = 1");
    gworkQueue::instance().drain();
    gworkQueue::instance().start();
    EXPECT_EQ(r->errorNumber(), -1);
    EXPECT_EQ(r->number("X"), 1);
    EXPECT_EQ(analog().getHighLimit(), 100);
}

TEST_F(sclRegisterWordsTest, ADeviceDriverProgramMayNotReachRegisters) {
    testRun r("X = ANAVAL(\"Level\")");
    testDevice device;
    // The device makes this a device driver program and must be set before the run. Functions and
    // statements are refused with different errors, so both are tried, and the mask is checked to
    // have stayed off.
    r.task->setDevice(&device);
    r.run();
    EXPECT_EQ(r.errorNumber(), sclErrorIllegalFunctionForDeviceDriverProgram);
    testRun w("MASK \"Pump\"");
    w.task->setDevice(&device);
    w.run();
    EXPECT_EQ(w.errorNumber(), sclErrorIllegalCommandForDeviceDriverProgram);
    EXPECT_EQ(bistateReg->maskedByUser(), 0);
}

}  // namespace
