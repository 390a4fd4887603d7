/*
 * Runs short programs against a station loaded from text and checks the values they compute, their
 * error numbers and the source positions of their errors. The fixture loads the station for each
 * test and keeps pointers to two ports and two devices; its helpers turn an expression or
 * statement list into a program, run it and hand back a variable or an error number. Each run has
 * variables of its own, so results pass from one program to the next through the station's objects
 * and switches, and the order of runs within a test matters. Statements that switch devices,
 * commands or messages run with a grab set, except where waiting for a port is itself tested.
 */
#include "scl/scldriverwords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/family2/family2_station_test.h"
#include "devices/family2/g2commandrecord.h"
#include "devices/family2/g2driverobject.h"
#include "devices/gdriverdef.h"
#include "devices/gdriverpolled.h"
#include "devices/gdrivergrab.h"
#include "foundation/gevent.h"
#include "scl/scl_test_support.h"
#include "scl/sclprocessortask.h"

namespace {

// A second-family driver with objects of every kind (Level has a digital and a string
// parameter, Secret is internal) and a command with the same two parameters; a device of
// it on P1; and a first-family device on P2 with a command, a reply, a response and a
// message.
const std::string stationText =
    "G2DRIVER Proto\n"
    "PARAMETER Gain, ANALOG\nPARAMETER Count, DIGITAL\nPARAMETER Armed, BISTATE\nPARAMETER Label, STRING\n"
    "CR_TEMPLATE Ask\nBUFFER_SIZE 64\nDELAY 1\n"
    "COMMAND_ELEMENT FIXED STRING\nSTRING \"Q\"\nEND\n"
    "RESPONSE_ELEMENT COMMAND ELEMENT\nCOMMAND_ELEMENT 1\nEND\n"
    "RESPONSE_ELEMENT STRING VALUE\nNAME Text\nPATTERN .+\nEND\n"
    "END\n"
    "COMMAND Read\nCR_TEMPLATE Ask\nPARAMETER Ch, DIGITAL, 1, One, 2, Two\nPARAMETER Tag, STRING\nEND\n"
    "OBJECT Level, ANALOG\nELEMENTS 4\nPARAMETER Ch, DIGITAL, 1, One, 2, Two\nPARAMETER Tag, STRING\n"
    "SOURCE ANALOG NUMBER\nDATA Read, Text\nTYPE DECIMAL\nSYMBOLS NONE, -, NONE, .\nEND\nEND\n"
    "OBJECT Mode, DIGITAL\nVALUE_NAME 2, High\nSOURCE DIGITAL NUMBER\nDATA Read, Text\nTYPE DECIMAL\n"
    "WIDTH 0\nEND\nEND\n"
    "OBJECT Power, BISTATE\nSOURCE BISTATE\nDATA Read, Text\nON_STRING ON\nOFF_STRING OFF\nEND\nEND\n"
    "OBJECT Note, STRING\nSOURCE FILTER\nDATA Read, Text\nPATTERN @+\nALLOW \".+\"\nEND\nEND\n"
    "OBJECT Secret, DIGITAL\nSOURCE DIGITAL NUMBER\nDATA Read, Text\nTYPE DECIMAL\nWIDTH 0\n"
    "END\nINTERNAL YES\nEND\n"
    "END\n"
    "MASK anyMask\nPATTERN \"@+\"\nTIMEOUT 0.5\nBUFFER_SIZE 32\nEND\n"
    "DRIVER PANEL\nSUFFIX \"\\r\"\nCOMMAND ping, \"P?\\r\", pong\nREPLY ack, \"ACK\\r\"\n"
    "RESPONSE pong, anyMask\nMESSAGE alarm, anyMask, ack\nEND\n"
    "PORT P1\n" + std::string(g2stationTestPortLines) +
    "G2DEVICE Dev\nDRIVER Proto\nTITLE \"Pump\"\nPARAMETER Gain, ANALOG, 2.5\nPARAMETER Armed, BISTATE, ON\nEND\nEND\n"
    "PORT P2\n" + g2stationTestPortLines + "DEVICE PANEL\nEND\nEND\n";

// The station loaded; programs run in the test's thread. The ports' threads never run, so
// a task that changes devices is given a grab set that holds both ports without grabbing
// them (a grab would wait for the threads).
class sclDriverWordsTest : public g2stationTest {
protected:
    // A fatal assertion here keeps the test body from running, so the tests use the four pointers
    // without checking them again.
    void SetUp() override {
        g2stationTest::SetUp();
        int32_t line = 0;
        // On a failed load the message carries the line the loader reported, which points into
        // stationText.
        ASSERT_EQ(load(stationText, &line), gloadOk) << line;
        drainWorkQueue();
        dev = device("P1", "Dev");
        p1 = static_cast<jserialPort*>(gobjectKind::port().table.find(gstr("P1")));
        p2 = static_cast<jserialPort*>(gobjectKind::port().table.find(gstr("P2")));
        // Must come before the lookup of PANEL, which goes through p2.
        ASSERT_TRUE(dev && p1 && p2);
        // The cast is unchecked; it relies on PANEL being declared with DRIVER and DEVICE, and so
        // standing in the first-family list of P2.
        panel = static_cast<gdriverPolled*>(p2->devices(gdriverFamily::first).find(gstr("PANEL")));
        ASSERT_NE(panel, nullptr);
    }

    // How a program stands towards the ports: free gives the task no grab set, enough for reading
    // state and for changing object values; held gives it a set with both ports, which the ENABLE
    // and DISABLE statements need here.
    enum class ports { free, held };
    // Runs the program; on an error checks that it stands at the "@" of the source.
    std::unique_ptr<testRun> run(const std::string& source, ports held = ports::free, gdriver* ownDevice = nullptr) {
        // The whole run is returned, not just its outcome, so that a caller can still read the
        // program's variables and error once it has ended.
        auto r = std::make_unique<testRun>(source);
        // Null for an ordinary program. With a device, the program counts as that device's own and
        // may name it by two empty strings.
        r->task->setDevice(ownDevice);
        // Both ports go in because a statement aimed at a port outside the set is refused with
        // error 64. The task takes over the set.
        if (held == ports::held) {
            auto set = std::make_unique<gdriverGrab>();
            set->add(*p1);
            set->add(*p2);
            r->task->setGrabSet(std::move(set));
        }
        r->run();
        // A source without an "@" leaves the position unchecked, so callers that expect success
        // compare the error number with -1 themselves.
        if (r->marker >= 0) {
            EXPECT_EQ(r->errorOffset(), r->marker) << source;
        }
        return r;
    }
    // Yields -1 when the program ends without an error. The position check in run still applies,
    // so a table row tests number and place together.
    int errorOf(const std::string& source, ports held = ports::free, gdriver* ownDevice = nullptr) {
        return run(source, held, ownDevice)->errorNumber();
    }
    // The value of a number expression, or of a boolean one (a function whose name ends
    // in "%", or an AND of them) as 0 or 1.
    double number(const std::string& expression, gdriver* ownDevice = nullptr) {
        // The target variable must have the expression's type. "DRVENABLED%(...)" is caught by
        // "%(", "DRVSUCCESS%" by its first "%" being its last character, and "DRVERROR" by
        // neither, so it is stored in X as a number.
        const bool boolean = expression.find("%(") != std::string::npos || expression.find('%') == expression.size() - 1;
        auto r = run((boolean ? "X% = " : "X = ") + expression, ports::free, ownDevice);
        // A failed run is recorded but does not stop the helper: it still returns whatever the
        // variable holds, so one bad expression may show up as two failures.
        EXPECT_EQ(r->errorNumber(), -1) << expression;
        return boolean ? r->boolean("X%") : r->number("X");
    }
    std::string text(const std::string& expression) {
        auto r = run("X$ = " + expression);
        EXPECT_EQ(r->errorNumber(), -1) << expression;
        return r->text("X$");
    }

    g2serialDevice* dev = nullptr;
    gdriverPolled* panel = nullptr;
    jserialPort* p1 = nullptr;
    jserialPort* p2 = nullptr;
};

// Level has four elements per combination of Ch and Tag. The program fills (1, a) element by
// element, (2, b) from arrays and (2, c) without an element number; separate programs then read
// the results, which shows that the values live in the device and outlast the program that set
// them.
TEST_F(sclDriverWordsTest, StatementsSetObjectValuesThatTheFunctionsRead) {
    auto set = run(
        "SETDRVOBJVAL \"P1\", \"Dev\", \"Level\", 1, \"a\", 2, 7.5\n"
        "SETDRVOBJVALGL \"P1\", \"Dev\", \"Level\", \"One\", \"a\", 3, 9, -0.5\n"
        "V[1] = 4: V[2] = 8: V[3] = 8: V[4] = 1: S[2] = 1\n"
        "SETDRVOBJVALSGL \"P1\", \"Dev\", \"Level\", 2, \"b\", V, S\n"
        "SETDRVOBJVAL \"P1\", \"Dev\", \"Level\", 2, \"c\", 6\n"
        "SETDRVOBJVAL \"P1\", \"Dev\", \"Mode\", \"High\"\n"
        "SETDRVOBJVAL \"P1\", \"Dev\", \"Power\", TRUE%\n"
        "SETDRVOBJVAL \"P1\", \"Dev\", \"Note\", \"full\"\n");
    ASSERT_EQ(set->errorNumber(), -1);

    // The comparisons are exact, which works because the fractions used, 7.5 and 2.5, have exact
    // binary forms. The side given as -0.5 reads back as -1. DRVOBJHIGH and DRVOBJLOW count
    // elements from 0, while an element argument counts from 1: with V = 4, 8, 8, 1 the highest is
    // V[2], reported as 1, and the lowest is V[4], reported as 3.
    struct Case {
        const char* expression;
        double value;
    } numbers[] = {
        {"DRVOBJVAL(\"P1\", \"Dev\", \"Level\", 1, \"a\", 2)", 7.5},
        {"DRVOBJVAL(\"P1\", \"Dev\", \"Level\", \"One\", \"a\", 3)", 9},   // a value name selects as its number
        {"DRVOBJVAL(\"P1\", \"Dev\", \"Level\", 1, \"a\")", 0},            // the last element, never set
        {"DRVOBJGL(\"P1\", \"Dev\", \"Level\", 1, \"a\", 3)", -1},
        {"DRVOBJGL(\"P1\", \"Dev\", \"Level\", 2, \"b\", 2)", 1},
        {"DRVOBJHIGH(\"P1\", \"Dev\", \"Level\", 2, \"b\")", 1},            // ties keep the first
        {"DRVOBJLOW(\"P1\", \"Dev\", \"Level\", 2, \"b\")", 3},
        {"DRVOBJVAL(\"P1\", \"Dev\", \"Level\", 2, \"c\")", 6},             // appended: the last element
        {"DRVOBJERR%(\"P1\", \"Dev\", \"Level\", 1, \"a\")", 0},
        {"DRVOBJERR%(\"P1\", \"Dev\", \"Level\", 2, \"never\")", 1},
        {"DRVOBJVAL(\"P1\", \"Dev\", \"Mode\")", 2},
        {"DRVOBJVAL%(\"P1\", \"Dev\", \"Power\")", 1},
        {"DRVOBJMASK%(\"P1\", \"Dev\", \"Power\")", 0},
        {"DRVPRM(\"P1\", \"Dev\", \"Gain\")", 2.5},
        {"DRVPRM(\"P1\", \"Dev\", \"Count\")", 0},                          // the device gives none
        {"DRVPRM%(\"P1\", \"Dev\", \"Armed\")", 1},
    };
    for (const Case& c : numbers) EXPECT_EQ(number(c.expression), c.value) << c.expression;
    EXPECT_EQ(text("DRVOBJVAL$(\"P1\", \"Dev\", \"Mode\")"), "High");
    EXPECT_EQ(text("DRVOBJVAL$(\"P1\", \"Dev\", \"Note\")"), "full");
    EXPECT_EQ(text("DRVPRM$(\"P1\", \"Dev\", \"Label\")"), "");

    // A function met a combination no statement had: it created nothing.
    jhashParameterValues never;
    gregisterValue ch(2), tag(4);
    ch.name.assign("Ch");
    ch.number = 2;
    tag.name.assign("Tag");
    tag.text.assign("never");
    never.addCopy(ch);
    never.addCopy(tag);
    // Counts the parameter combinations of an object that have a value node, which reading
    // functions alone cannot reveal.
    struct counter : g2driverParameterVisitor {
        void atLeaf(g2driverParameterValueTree&, jhashParameterValues&) override { ++leaves; }
        int leaves = 0;
    } count;
    // Limits the visit to combinations already present, since the count is meant to show what the
    // programs above created.
    count.existingLeavesOnly = true;
    // Left empty, so it restricts no parameter and the visit covers the whole tree of Level.
    jhashParameterValues all;
    dev->objectValues.find(gstr("Level"))->visit(all, count);
    // The table above has already asked for (2, never); had that read created a node, the count
    // would be 4.
    EXPECT_EQ(count.leaves, 3);   // (1, a), (2, b), (2, c)

    // A digital value given as a number need not be among the declared names: 3 is accepted,
    // though only 2 is named High. A name that is not declared is refused with error 29 instead.
    ASSERT_EQ(run("SETDRVOBJVAL \"P1\", \"Dev\", \"Mode\", 3")->errorNumber(), -1);
    EXPECT_EQ(text("DRVOBJVAL$(\"P1\", \"Dev\", \"Mode\")"), "");   // 3 has no name
}

// Parameters may be left off from the end: Ch = 1 alone reaches (1, a) and (1, b) but not (2, a),
// and no parameters at all reach the three combinations. Contrast SETDRVOBJVAL, which needs a full
// combination and otherwise fails with error 76.
TEST_F(sclDriverWordsTest, MaskStatementsReachEveryValueThatAgreesWithTheirParameters) {
    ASSERT_EQ(run("SETDRVOBJVAL \"P1\", \"Dev\", \"Level\", 1, \"a\", 1\n"
                  "SETDRVOBJVAL \"P1\", \"Dev\", \"Level\", 1, \"b\", 2\n"
                  "SETDRVOBJVAL \"P1\", \"Dev\", \"Level\", 2, \"a\", 3\n"
                  "MASKDRVOBJ \"P1\", \"Dev\", \"Level\", 1\n")
                  ->errorNumber(),
              -1);
    const char* masked = "DRVOBJMASK%(\"P1\", \"Dev\", \"Level\", ";
    EXPECT_EQ(number(std::string(masked) + "1, \"a\")"), 1);
    EXPECT_EQ(number(std::string(masked) + "1, \"b\")"), 1);
    EXPECT_EQ(number(std::string(masked) + "2, \"a\")"), 0);
    EXPECT_EQ(number("DRVOBJVAL(\"P1\", \"Dev\", \"Level\", 1, \"b\")"), 0);   // a masked value reads 0
    EXPECT_EQ(number("DRVOBJVAL(\"P1\", \"Dev\", \"Level\", 2, \"a\")"), 3);

    // Lifting the mask on Ch = 1 first leaves nothing masked, so the mask seen on (2, a)
    // afterwards can come only from the statement that names no parameters.
    ASSERT_EQ(run("UNMASKDRVOBJ \"P1\", \"Dev\", \"Level\", 1\nMASKDRVOBJ \"P1\", \"Dev\", \"Level\"")->errorNumber(), -1);
    EXPECT_EQ(number(std::string(masked) + "2, \"a\")"), 1);
    ASSERT_EQ(run("UNMASKDRVOBJ \"P1\", \"Dev\", \"Level\"")->errorNumber(), -1);
    EXPECT_EQ(number(std::string(masked) + "1, \"b\")"), 0);
    // The 2 stored before masking is back: a mask hides a value from DRVOBJVAL but does not erase
    // it.
    EXPECT_EQ(number("DRVOBJVAL(\"P1\", \"Dev\", \"Level\", 1, \"b\")"), 2);
}

// Each "@" marks where the error must stand: in front of an argument that is refused, or behind
// the last usable one when arguments are too few or too many. The number depends on the word as
// well as the mistake: a surplus argument gives 81 in a function but 79 in MASKDRVOBJ. Element 0
// gives 65, while 5, beyond the four elements of Level, gives 29.
TEST_F(sclDriverWordsTest, ObjectWordsRefuseWhatTheyCannotUse) {
    struct Case {
        const char* program;
        int error;
    } cases[] = {
        {"X = DRVOBJVAL(@\"PX\", \"Dev\", \"Level\", 1, \"a\")", 92},
        {"X = DRVOBJVAL(\"P1\", @\"Nope\", \"Level\", 1, \"a\")", 87},
        {"X = DRVOBJVAL(\"P1\", \"Dev\", @\"Nope\", 1, \"a\")", 118},
        {"X = DRVOBJVAL(\"P1\", \"Dev\", @\"Secret\")", 118},               // internal
        {"X = DRVOBJVAL(\"P1\", \"Dev\", \"Level\", 1@)", 78},
        {"X = DRVOBJVAL(\"P1\", \"Dev\", \"Mode\"@, 1)", 81},
        {"X = DRVOBJVAL(\"P1\", \"Dev\", \"Level\", @\"Three\", \"a\")", 29},
        {"X = DRVOBJVAL(\"P1\", \"Dev\", \"Level\", @TRUE%, \"a\")", 29},
        {"X = DRVOBJVAL(\"P1\", \"Dev\", \"Level\", 1, @5)", 71},
        {"X = DRVOBJVAL(\"P1\", \"Dev\", \"Level\", 1, \"a\", @5)", 29},
        {"X = DRVOBJVAL(\"P1\", \"Dev\", \"Level\", 1, \"a\", @0)", 65},
        {"X = DRVOBJHIGH(\"P1\", \"Dev\", \"Level\", 1, \"a\"@, 1)", 81},
        {"X = DRVOBJGL(\"P1\", \"Dev\", @\"Mode\")", 121},
        {"X% = DRVOBJVAL%(\"P1\", \"Dev\", @\"Level\", 1, \"a\")", 121},
        {"X = DRVOBJVAL(\"P1\", \"Dev\", @\"Note\")", 121},
        {"X = DRVPRM(\"P1\", \"Dev\", @\"Nope\")", 119},
        {"X$ = DRVPRM$(\"P1\", \"Dev\", @\"Count\")", 122},
        {"X = TRIGGERPRM(@\"Ch\")", 120},
        {"MASKDRVOBJ \"P1\", \"Dev\", \"Level\", 1, \"a\"@, 3", 79},
        {"MASKDRVOBJ \"P1\", \"Dev\", \"Level\", @FALSE%", 29},
        {"SETDRVOBJVAL \"P1\", \"Dev\", \"Level\", 1, \"a\"@", 76},
        {"SETDRVOBJVAL \"P1\", \"Dev\", \"Level\", 1@", 76},
        {"SETDRVOBJVAL \"P1\", \"Dev\", \"Level\", 1, \"a\", @0, 5", 65},
        {"SETDRVOBJVAL \"P1\", \"Dev\", \"Level\", 1, \"a\", @5, 5", 29},
        {"SETDRVOBJVAL \"P1\", \"Dev\", \"Mode\", @\"Low\"", 29},
        {"SETDRVOBJVAL \"P1\", \"Dev\", \"Power\", @1", 5},
        {"SETDRVOBJVALGL \"P1\", \"Dev\", @\"Note\", \"x\"", 121},
        {"V[1] = 1: SETDRVOBJVALS \"P1\", \"Dev\", @\"Mode\", V", 121},
    };
    for (const Case& c : cases) EXPECT_EQ(errorOf(c.program), c.error) << c.program;
    // Nothing refused was posted: no value of Level exists.
    jhashParameterValues all;
    struct counter : g2driverParameterVisitor {
        void atLeaf(g2driverParameterValueTree&, jhashParameterValues&) override { ++leaves; }
        int leaves = 0;
    } count;
    // The count must include only nodes left behind by the refused programs, so the visit is kept
    // to existing ones.
    count.existingLeavesOnly = true;
    dev->objectValues.find(gstr("Level"))->visit(all, count);
    EXPECT_EQ(count.leaves, 0);
}

// A data processor run for a cell of a driver object reads the cell's parameter values as
// its trigger's: a digital one as its number or the name its declaration gives it.
TEST_F(sclDriverWordsTest, ADataProcessorReadsItsTriggersParameterValues) {
    // Collects error numbers instead of reporting them, so that a row can demand exactly one error
    // or none at all.
    struct processor : sclProcessorTask {
        using sclProcessorTask::sclProcessorTask;
        void reportError(const sclError& error, gcodeTable&) override { errors.push_back(error.number); }
        std::vector<int32_t> errors;
    };
    // The declaration supplies the value names: the stored values hold just the number 2 for Ch,
    // and this table turns it into "Two".
    const gparameterTable& declared =
        static_cast<g2driverObject*>(driver("Proto")->objects.find(gstr("Level")))->parameters;
    jhashParameterValues values;
    // Values are read from their text form of name, kind and value; a result of 0 means the line
    // was accepted.
    ASSERT_EQ(greadParameterValueLine(values, gstr("Ch, DIGITAL, 2")), 0);
    ASSERT_EQ(greadParameterValueLine(values, gstr("Tag, STRING, mV")), 0);
    // In the first row Ch gives "Two" and Tag gives "mV"; the numeric read of Ch equals 2, so "!"
    // follows and the result is "TwomV!". An undeclared name gives 120 and a function of the wrong
    // type 123. With no trigger values set, even a declared name fails, with 31.
    struct Case {
        const char* program;
        bool withValues;
        int error;  // -1: none, RESULT$ is the text
        const char* text;
    } cases[] = {
        {"RESULT$ = TRIGGERPRM$(\"Ch\") + TRIGGERPRM$(\"Tag\"): IF TRIGGERPRM(\"Ch\") = 2 THEN RESULT$ = RESULT$ + \"!\"",
         true, -1, "TwomV!"},
        {"X = TRIGGERPRM(\"Nope\")", true, 120, ""},
        {"X% = TRIGGERPRM%(\"Ch\")", true, 123, ""},
        {"X = TRIGGERPRM(\"Tag\")", true, 123, ""},
        {"X = TRIGGERPRM(\"Ch\")", false, 31, ""},
    };
    for (const Case& c : cases) {
        gcodeTable body("PROC");
        body.setText(c.program);
        gprogramReference reference(&body);
        gstr trigger("Level"), buffer;
        processor task(reference, trigger, buffer);
        // The task is handed the addresses of both tables, which are declared outside the loop and
        // so outlive each task.
        if (c.withValues) task.setTriggerParameters(&declared, &values);
        task.run();
        EXPECT_EQ(task.errors, c.error < 0 ? std::vector<int32_t>{} : std::vector<int32_t>{c.error}) << c.program;
        // The rows that fail do so before assigning RESULT$, so their text is expected to be
        // empty.
        gstr text;
        task.getStringResult(text);
        EXPECT_EQ(text.view(), c.text) << c.program;
    }
}

// Two empty names also open the device's internal objects: Secret, refused with 118 to an ordinary
// program, can be set and read here. The names must be empty together. "P1" with an empty device
// fails at the port with 92, and an empty port with "Dev" fails at the device with 87, although
// both name the program's own.
TEST_F(sclDriverWordsTest, ADeviceProgramNamesItsOwnDeviceByEmptyNames) {
    ASSERT_EQ(run("SETDRVOBJVAL \"\", \"\", \"Secret\", 5", ports::free, dev)->errorNumber(), -1);
    EXPECT_EQ(number("DRVOBJVAL(\"\", \"\", \"Secret\")", dev), 5);
    EXPECT_EQ(number("DRVENABLED%(\"\", \"\")", dev), 1);
    EXPECT_EQ(errorOf("X = DRVOBJVAL(@\"P1\", \"\", \"Secret\")", ports::free, dev), 92);
    EXPECT_EQ(errorOf("X = DRVOBJVAL(\"\", @\"Dev\", \"Secret\")", ports::free, dev), 87);
    EXPECT_EQ(errorOf("DISABLEMSG \"\", @\"PANEL\", \"alarm\"", ports::held, dev), 87);
    // Switching its own device still takes a grab set, as the statement works on the port.
    ASSERT_EQ(run("DISABLEDRV \"\", \"\"", ports::held, dev)->errorNumber(), -1);
    EXPECT_EQ(dev->enabled.load(), 0);
}

TEST_F(sclDriverWordsTest, StateFunctionsReadPortsDevicesAndTheLastTransaction) {
    // Suspends P1 alone, so the two SUSPENDED% rows show that each port is read separately.
    p1->setScriptSuspended(1);
    // The last four rows read a task that has made no transaction: it counts as a success, with no
    // timeout, no error and error number 0.
    struct Case {
        const char* expression;
        double value;
    } cases[] = {
        {"DRVENABLED%(\"P1\", \"Dev\")", 1},
        {"DRVENABLED%(\"P2\", \"PANEL\")", 1},
        {"DRVREADY%(\"P2\", \"PANEL\")", 1},
        {"MSGENABLED%(\"P2\", \"PANEL\", \"alarm\")", 1},
        {"SUSPENDED%(\"P1\")", 1},
        {"SUSPENDED%(\"P2\")", 0},
        {"CMDENABLED%(\"P2\", \"PANEL\", \"ping\")", 1},
        {"CMDENABLED%(\"P1\", \"Dev\", \"Read\", 1, \"a\")", 1},
        {"DRVSUCCESS%", 1},
        {"DRVTIMEOUT%", 0},
        {"DRVERROR%", 0},
        {"DRVERROR", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(number(c.expression), c.value) << c.expression;
    // Joining the four texts checks them at once, since the sum is empty only if each part is.
    EXPECT_EQ(text("DRVERROR$ + DRVDATA$ + DRVNERROR$(\"x\") + DRVNDATA$(\"x\")"), "");

    // CMDENABLED% tells a name of the wrong kind from an unknown one: the REPLY ack gives 112 and
    // nope gives 86. For a second-family command, too few parameter values give 78 and too many
    // give 81.
    struct Error {
        const char* program;
        int error;
    } errors[] = {
        {"X = DRVENABLED%(@\"PX\", \"Dev\")", 92},
        {"X = DRVENABLED%(\"P1\", @\"PANEL\")", 87},
        {"X = MSGENABLED%(\"P2\", \"PANEL\", @\"pong\")", 112},   // a RESPONSE
        {"X = MSGENABLED%(\"P1\", @\"Dev\", \"alarm\")", 87},
        {"X = CMDENABLED%(\"P2\", \"PANEL\", @\"ack\")", 112},     // a REPLY
        {"X = CMDENABLED%(\"P2\", \"PANEL\", @\"nope\")", 86},
        {"X = CMDENABLED%(\"P2\", \"PANEL\", \"ping\"@, 1)", 81},
        {"X = CMDENABLED%(\"P1\", \"Dev\", \"Read\", 1@)", 78},
        {"X = CMDENABLED%(\"P1\", \"Dev\", \"Read\", 1, \"a\"@, 2)", 81},
        {"X = SUSPENDED%(@\"PX\")", 92},
    };
    for (const Error& e : errors) EXPECT_EQ(errorOf(e.program), e.error) << e.program;

    // The outcome of a transaction as the receive record holds it.
    auto r = std::make_unique<testRun>("T% = DRVTIMEOUT%: S% = DRVSUCCESS%: E% = DRVERROR%\n"
                                       "N = DRVNERROR(\"code\"): M$ = DRVNERROR$(\"code\"): D$ = DRVNDATA$(\"v\")");
    // The record is filled before the program starts, standing in for a transaction, so that the
    // words find a finished outcome without any port traffic.
    greceiveState& info = r->task->pollInfo;
    info.state.store(greceiveState::errorReply);
    // The error entry carries the number 17 and an empty text, which is why DRVNERROR gives 17
    // while DRVNERROR$ gives "". The reply entry carries its value as the text "42".
    auto* code = new greceiveEntry{gstr("code"), 1, 1, 17, gstr()};
    auto* value = new greceiveEntry{gstr("v"), 1, 2, 0, gstr("42")};
    info.addError(code, 1);
    info.addReply(value, 1);
    r->run();
    ASSERT_EQ(r->errorNumber(), -1);
    // The three flags exclude one another here: errorReply sets DRVERROR% and leaves both timeout
    // and success false.
    EXPECT_EQ(r->boolean("T%"), 0);
    EXPECT_EQ(r->boolean("S%"), 0);
    EXPECT_EQ(r->boolean("E%"), 1);
    EXPECT_EQ(r->number("N"), 17);
    EXPECT_EQ(r->text("M$"), "");
    EXPECT_EQ(r->text("D$"), "42");
}

// The first half switches one device, one command and one message off and on again, checking both
// the stored flags and what the functions report. The second half follows the switch of a
// second-family command through its parameter combinations, where each statement builds on the
// state left by the one before.
TEST_F(sclDriverWordsTest, EnableStatementsSwitchDevicesCommandsAndMessages) {
    ASSERT_EQ(run("DISABLEDRV \"P1\", \"Dev\"\nDISABLECMD \"P2\", \"PANEL\", \"ping\"\n"
                  "DISABLEMSG \"P2\", \"PANEL\", \"alarm\"",
                  ports::held)
                  ->errorNumber(),
              -1);
    EXPECT_EQ(dev->enabled.load(), 0);
    // Read straight from the command's definition, so that the statement is checked independently
    // of CMDENABLED%.
    EXPECT_EQ(static_cast<gdriverCommandDef*>(panel->commands->find(gstr("ping")))->enabled.load(), 0);
    EXPECT_EQ(number("MSGENABLED%(\"P2\", \"PANEL\", \"alarm\")"), 0);
    EXPECT_EQ(number("CMDENABLED%(\"P2\", \"PANEL\", \"ping\")"), 0);
    // Read itself was never disabled; CMDENABLED% also takes the device's switch into account.
    EXPECT_EQ(number("CMDENABLED%(\"P1\", \"Dev\", \"Read\", 1, \"a\")"), 0);   // the device is off

    ASSERT_EQ(run("ENABLEDRV \"P1\", \"Dev\"\nENABLECMD \"P2\", \"PANEL\", \"ping\"\n"
                  "ENABLEMSG \"P2\", \"PANEL\", \"alarm\"",
                  ports::held)
                  ->errorNumber(),
              -1);
    EXPECT_EQ(dev->enabled.load(), 1);
    EXPECT_EQ(number("MSGENABLED%(\"P2\", \"PANEL\", \"alarm\") AND CMDENABLED%(\"P2\", \"PANEL\", \"ping\")"), 1);

    // A command of the second family: without values every combination, those met later
    // too; with the first value only, the combinations with that value.
    const char* enabled = "CMDENABLED%(\"P1\", \"Dev\", \"Read\", ";
    // Starting point for the steps below: with the device on again, the command is enabled. If
    // this failed, the later zeros would prove nothing.
    ASSERT_EQ(number(std::string(enabled) + "1, \"a\")"), 1);
    ASSERT_EQ(run("DISABLECMD \"P1\", \"Dev\", \"Read\"", ports::held)->errorNumber(), -1);
    // The pair (2, new) appears here for the first time, after the DISABLECMD, and still reads as
    // disabled.
    EXPECT_EQ(number(std::string(enabled) + "2, \"new\")"), 0);
    ASSERT_EQ(run("ENABLECMD \"P1\", \"Dev\", \"Read\", \"One\"", ports::held)->errorNumber(), -1);
    EXPECT_EQ(number(std::string(enabled) + "1, \"later\")"), 1);
    EXPECT_EQ(number(std::string(enabled) + "2, \"later\")"), 0);
    // With both values given, just the pair (2, x) changes; (2, y) keeps the state set by the
    // general DISABLECMD.
    ASSERT_EQ(run("ENABLECMD \"P1\", \"Dev\", \"Read\", 2, \"x\"", ports::held)->errorNumber(), -1);
    EXPECT_EQ(number(std::string(enabled) + "2, \"x\")"), 1);
    EXPECT_EQ(number(std::string(enabled) + "2, \"y\")"), 0);

    // DISABLECMD answers 86 for the REPLY ack as well as for an unknown name, where CMDENABLED%
    // tells the two apart with 112 and 86.
    struct Error {
        const char* program;
        int error;
    } errors[] = {
        {"DISABLEDRV @\"PX\", \"Dev\"", 92},
        {"DISABLEDRV \"P1\", @\"Nope\"", 87},
        {"DISABLECMD \"P2\", \"PANEL\", @\"ack\"", 86},
        {"DISABLECMD \"P1\", \"Dev\", @\"Nope\"", 86},
        {"DISABLECMD \"P1\", \"Dev\", \"Read\", 1, \"a\"@, 3", 79},
        {"DISABLECMD \"P1\", \"Dev\", \"Read\", @\"Three\"", 29},
        {"DISABLEMSG \"P2\", \"PANEL\", @\"pong\"", 112},
        {"DISABLEMSG \"P1\", @\"Dev\", \"alarm\"", 87},
    };
    // Ports are held so that a row which gets past its name checks does not end up waiting for a
    // port thread that never runs.
    for (const Error& e : errors) EXPECT_EQ(errorOf(e.program, ports::held), e.error) << e.program;
    EXPECT_EQ(dev->enabled.load(), 1);

    // A control that grabbed one port may not switch a device on another.
    auto r = std::make_unique<testRun>("ENABLECMD @\"P2\", \"PANEL\", \"ping\"");
    auto set = std::make_unique<gdriverGrab>();
    set->add(*p1);
    r->task->setGrabSet(std::move(set));
    r->run();
    EXPECT_EQ(r->errorNumber(), 64);
    EXPECT_EQ(r->errorOffset(), r->marker);
}

// A statement that must park a port whose thread does not answer ends the program when
// the task is told to stop, and changes nothing.
TEST_F(sclDriverWordsTest, AStoppingTaskGivesUpItsWaitForAPort) {
    // Declared before the run because the task keeps a pointer to its handle; locals are destroyed
    // in reverse order, so the event outlives the task.
    gevent stop;   // set
    // No grab set is given, so the statement has to obtain P1 itself and would wait for the port's
    // thread.
    auto r = std::make_unique<testRun>("DISABLEDRV \"P1\", \"Dev\"\nX = 1");
    r->task->stop = &stop.handle();
    // Being stopped is not a program error: run returns 0 and the error number stays at -1, so the
    // skipped assignment to X is what shows that the program ended early.
    EXPECT_EQ(r->run(), 0);
    EXPECT_EQ(r->errorNumber(), -1);
    EXPECT_EQ(r->number("X"), -12345);   // not reached
    EXPECT_EQ(dev->enabled.load(), 1);
}

}  // namespace
