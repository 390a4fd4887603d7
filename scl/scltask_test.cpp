// The task around the interpreter: construction from a program reference, variable setters,
// parent variables, the remote variable service, print lists, the keyword dictionary and
// the error messages.
#include <gtest/gtest.h>

#include <stdexcept>
#include <typeinfo>

#include "foundation/fsocketerror.h"
#include "foundation/gmemorystream.h"
#include "scl/sclarguments.h"
#include "scl/sclkeyworddictionary.h"
#include "scl/scl_test_support.h"

namespace {

TEST(sclTask, argumentsBecomeVariablesOfTheValuesKind) {
    gcodeTable program("P");
    gprogramReference reference(&program);
    // The kind of an argument's value decides, not its name: X has no suffix but carries text, so
    // it must end as a string variable (kind 1). The name print is a keyword in any letter case,
    // so no variable may come of it, and the constructor passes over it without an error.
    gvalue text, number, misnamed, keyword;
    text.setString(gstr("hello"));
    number.setReal(5);
    misnamed.setString(gstr("s"));
    keyword.setReal(1);
    reference.addArgument("A$", std::move(text));
    reference.addArgument("N", std::move(number));
    reference.addArgument("X", std::move(misnamed));
    reference.addArgument("print", std::move(keyword));
    testTask task(reference);
    gstr s;
    double x = 0;
    // The names were added as A$ and N; asking for a$ shows that the variable table ignores letter
    // case.
    EXPECT_EQ(task.findVariable(gstr("a$"))->getString(s), 1);
    EXPECT_EQ(s, std::string_view("hello"));
    EXPECT_EQ(task.findVariable(gstr("N"))->getReal(x), 1);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(task.findVariable(gstr("X"))->variableKind(), 1);
    EXPECT_EQ(task.findVariable(gstr("PRINT")), nullptr);

    // A value that was never set has no kind to make a variable of, so the constructor throws.
    gprogramReference bad(&program);
    bad.addArgument("E", gvalue());
    // The braces matter: with parentheses the statement would declare a variable named bad instead
    // of building a task from the reference.
    EXPECT_THROW(testTask{bad}, std::logic_error);
}

TEST(sclTask, gettersAndSettersKeepKinds) {
    testRun r("Y = X");
    // Set before the run, so that the program's Y = X reads the 4.
    r.task->setNumberVariable(gstr("X"), 4);
    r.task->setNumberVariable(gstr("PRINT"), 1);       // keywords are never variables
    r.task->setStringVariable(gstr("X"), gstr("no"));  // X is a number: left alone
    r.task->setIntegerVariable(gstr("B"), 1);          // the setter's kind, whatever the name
    ASSERT_EQ(r.run(), 1);
    EXPECT_EQ(r.number("Y"), 4);
    EXPECT_EQ(r.task->findVariable(gstr("PRINT")), nullptr);
    EXPECT_EQ(r.task->findVariable(gstr("B"))->variableKind(), 4);
    // getVariable creates what is missing, with the kind its suffix gives. The -1 in b shows that
    // the getter really wrote the initial 0.
    sclVariable* flag = r.task->getVariable(gstr("FLAG%"));
    int32_t b = -1;
    EXPECT_EQ(flag->getBoolean(b), 1);
    EXPECT_EQ(b, 0);
}

TEST(sclTask, baseHostServicesNameThemselves) {
    testRun r("");
    gstr text;
    try {
        r.task->doPrint(1, text);
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "sclTask::doPrint() was called");
    }
    // The qualified name switches virtual dispatch off, so the base's own wait runs even where the
    // test task overrides it.
    EXPECT_THROW(r.task->sclTask::wait(1), std::logic_error);
    // Unlike the two services above, this one has a harmless default: no connection, and no
    // exception.
    EXPECT_EQ(r.task->getRequestingConnection(), nullptr);
}

TEST(sclTask, commandsAndFunctionsCheckCategoriesAndDriverPrograms) {
    // The @ in a program marks where the error must be reported; r.marker is its offset. Each
    // refusal has two numbers, the lower for commands and the higher for functions: 116 and 117 in
    // a device-driver program, 30 and 31 for a category the task does not allow. A refused value
    // of -1 matches no category, so only the driver rule can fail those items.
    struct item {
        const char* program;
        int refused;
        bool driver;
        int error;
    } items[] = {
        {"X = @ANAVAL(\"r\")", -1, true, 117}, {"@SETANAVAL \"r\", 1", -1, true, 116},
        {"X = @ANAVAL(\"r\")", 2, false, 31},   {"@PRINT 1", 6, false, 30},
        {"X = @PVAR(\"A\")", 1, false, 31},     {"X = @COUNTLITEMS(X)", 6, false, 31},
    };
    // The task keeps a bare pointer to the device, so the device is declared ahead of the loop and
    // outlives each run.
    testDevice device;
    for (const item& it : items) {
        testRun r(it.program);
        r.task->refusedCategory = it.refused;
        if (it.driver) r.task->setDevice(&device);
        EXPECT_EQ(r.run(), 0);
        EXPECT_EQ(r.errorNumber(), it.error) << it.program;
        EXPECT_EQ(r.errorOffset(), r.marker) << it.program;
    }
}

TEST(sclTask, parentVariablesAreReadAndSet) {
    testRun parent("");
    parent.task->setNumberVariable(gstr("A"), 2);
    // The error -1 stands for a run that succeeds. Error 29 covers names that cannot be used: one
    // that starts with a digit, a keyword, or a name whose suffix does not fit the function, as A
    // for PVAR$.
    struct item {
        const char* program;
        int error;
    } items[] = {
        {"SETPVAR \"A\", 5\nX = PVAR(\"A\") + 1\nSETPVAR \"B$\", \"t\"\nY$ = PVAR$(\"b$\")", -1},
        {"SETPVAR \"A$\", @5", 82}, {"SETPVAR @\"1A\", 5", 29}, {"SETPVAR @\"PRINT\", 5", 29},
        {"SETPVAR \"A\"@\n", 76},   {"SETPVAR \"A\", 1@, 2", 79}, {"X$ = PVAR$(@\"A\")", 29},
        {"X = PVAR(@\"PI\")", 29},
    };
    for (const item& it : items) {
        testRun r(it.program);
        // One parent serves all the items, so what an item stores there is still present for the
        // next.
        r.task->parent = parent.task.get();
        r.run();
        EXPECT_EQ(r.errorNumber(), it.error) << it.program;
        if (it.error >= 0) {
            EXPECT_EQ(r.errorOffset(), r.marker) << it.program;
        }
        if (it.error < 0) {
            EXPECT_EQ(r.number("X"), 6);
            EXPECT_EQ(r.text("Y$"), "t");
        }
    }
    // The first item changed A from 2 to 5. The item that fails at its surplus argument must not
    // have stored its 1, so the arguments are checked to the end before the parent is touched.
    EXPECT_EQ(parent.number("A"), 5);
}

// Builds what follows the request code on the wire: the request's number, then the variable's
// name. The code itself is handed to serveVariableRequest separately.
std::vector<uint8_t> request(int32_t number, const char* name) {
    gmemoryStream s;
    s.writeInt32(number);
    gstr(name).writeTo(s);
    s.flush();
    return s.bytes();
}

TEST(sclTask, remoteVariableRequests) {
    // Makes A an array, which the second request below needs.
    testRun r("A[1] = 1");
    ASSERT_EQ(r.run(), 1);

    std::vector<uint8_t> in = request(7, "V$");
    // The reply is appended to the same stream behind the request, so the first n bytes are
    // skipped to get at it.
    size_t n = in.size();
    gmemoryStream s(in);
    r.task->serveVariableRequest(s, 'S');
    std::vector<uint8_t> out(s.bytes().begin() + static_cast<long>(n), s.bytes().end());
    // 'S', request 7, status 1, then the null string's tag
    EXPECT_EQ(out, (std::vector<uint8_t>{83, 0, 0, 0, 7, 1, 0xFF, 0xFF, 0xFF, 0xFF}));
    // Asking for an unknown variable creates it, which is why the reply had status 1 and a null
    // string.
    EXPECT_NE(r.task->findVariable(gstr("V$")), nullptr);

    in = request(8, "A");
    n = in.size();
    gmemoryStream array(in);
    // An array cannot be sent: status 0 follows the request number, and no value comes after it.
    r.task->serveVariableRequest(array, 'S');
    EXPECT_EQ(std::vector<uint8_t>(array.bytes().begin() + static_cast<long>(n), array.bytes().end()),
              (std::vector<uint8_t>{83, 0, 0, 0, 8, 0}));

    // 1X is no valid name. That breaks the protocol, so it is thrown as a socket error instead of
    // being answered with status 0.
    gmemoryStream bad(request(9, "1X"));
    try {
        r.task->serveVariableRequest(bad, 'S');
        FAIL();
    } catch (const fsocketError& e) {
        EXPECT_EQ(e.code(), 3);
    }

    in = request(10, "F%");
    // The new value follows the name, one byte for a boolean. It must be added before n is taken,
    // or it would be counted as part of the reply. Any nonzero byte is stored as 1, so the 7 reads
    // back as 1.
    in.push_back(7);
    n = in.size();
    gmemoryStream write(in);
    r.task->serveVariableRequest(write, 'T');
    EXPECT_EQ(std::vector<uint8_t>(write.bytes().begin() + static_cast<long>(n), write.bytes().end()),
              (std::vector<uint8_t>{84, 0, 0, 0, 10, 1}));
    EXPECT_EQ(r.boolean("F%"), 1);
}

TEST(sclTask, printLists) {
    // A comma gives a tab, or a blank when blanks is set; a semicolon gives nothing. With trailing
    // set, a list is closed by a newline unless it ends with a separator, hence "a2.5\n" but plain
    // "a".
    struct item {
        const char* list;
        int accumulate, trailing, blanks;
        const char* expected;
        int error;
    } items[] = {
        {"1,,2", 0, 0, 0, "1\t\t2", -1},
        {"1,,2", 0, 0, 1, "1  2", -1},
        {"TRUE%; FALSE%; 1 = 1", 0, 0, 0, "truefalsetrue", -1},
        {"\"a\"; 2.5", 0, 1, 0, "a2.5\n", -1},
        {"\"a\";", 0, 1, 0, "a", -1},
        {"\"a\";@", 0, 0, 0, "", 3},
        {"\"a\" @5", 0, 0, 0, "", 4},
        {"\"@a\" + TAB$", 0, 0, 1, "", 115},
    };
    for (const item& it : items) {
        testRun r(it.list);
        // The list is formatted without run(), so the cursor has to be put at the text by hand.
        r.task->cursor = r.program.text();
        gstr out;
        try {
            r.task->formatPrintList(out, it.accumulate, it.trailing, it.blanks);
            // Reached only when nothing was thrown, so an item that expects an error fails here.
            EXPECT_EQ(it.error, -1) << it.list;
            EXPECT_EQ(std::string(out.view()), it.expected) << it.list;
        } catch (const sclError& e) {
            EXPECT_EQ(e.number, it.error) << it.list;
            EXPECT_EQ(e.position - r.program.text(), r.marker) << it.list;
        }
    }
    // Accumulation: a list that ended with a separator is continued on the same line.
    testRun acc("1;\n\"2\"\n\"3\"");
    // The cursor is set once, as each call goes on where the last one stopped. When accumulating,
    // the newline is written before the next list and not after the current one: "1;" keeps the
    // line open for 2, while the list "2" closes it, which shows only when 3 arrives as "\n3".
    acc.task->cursor = acc.program.text();
    gstr out;
    acc.task->formatPrintList(out, 1, 1, 0);
    acc.task->formatPrintList(out, 1, 1, 0);
    EXPECT_EQ(std::string(out.view()), "12");
    acc.task->formatPrintList(out, 1, 1, 0);
    EXPECT_EQ(std::string(out.view()), "12\n3");
}

TEST(sclDictionary, holdsEveryReservedWordOnceByKind) {
    const sclKeywordDictionary& d = sclKeywordDictionary::instance();
    EXPECT_EQ(d.count(), 325);
    int commands = 0, jumps = 0, blockEnds = 0, functions = 0, clauses = 0, constants = 0, operators = 0;
    for (const sclKeywordEntry* e : d.entries()) {
        sclKeyword* h = e->handler();
        // The first match counts, so the narrower command classes must be tried before sclCommand,
        // which would otherwise take any handler that is also one.
        if (dynamic_cast<sclFlowControlCommand*>(h)) ++jumps;
        else if (dynamic_cast<sclBlockEndCommand*>(h)) ++blockEnds;
        else if (dynamic_cast<sclCommand*>(h)) ++commands;
        else if (dynamic_cast<sclFunction*>(h)) ++functions;
        else if (dynamic_cast<sclClauseKeyword*>(h)) ++clauses;
        else if (dynamic_cast<sclWord*>(h)) ++constants;
        else if (dynamic_cast<sclBinaryOperator*>(h) || dynamic_cast<sclUnaryOperator*>(h)) ++operators;
    }
    // The seven counts add up to 324 of the 325 entries; the remaining handler belongs to none of
    // the classes tried. A new keyword changes the total and usually one of these.
    EXPECT_EQ(commands, 144);
    EXPECT_EQ(functions, 159);
    EXPECT_EQ(jumps, 2);
    EXPECT_EQ(blockEnds, 5);
    EXPECT_EQ(clauses, 4);
    EXPECT_EQ(constants, 6);
    EXPECT_EQ(operators, 4);
    // The handlers are compared as pointers: every spelling must lead to the same object.
    EXPECT_EQ(sclFindKeyword(gstr("LEN")), sclFindKeyword(gstr("len")));
    EXPECT_EQ(sclFindKeyword(gstr("LEN")), sclFindKeyword(gstr("Len")));
    EXPECT_NE(sclFindKeyword(gstr("input#")), nullptr);
    EXPECT_EQ(sclFindKeyword(gstr("RESULT")), nullptr);   // result names are variables
    EXPECT_EQ(sclFindKeyword(gstr("LENX")), nullptr);
}

TEST(sclDictionary, functionSignaturesAndCategories) {
    struct item {
        const char* name;
        std::vector<int32_t> types;
        int32_t extra;
        int32_t category;
    } items[] = {
        {"MID$", {1, 32, 16}, 0, 0},       {"ENCODE$", {16, 255}, 0, 0},     {"CRC16", {1}, 1, 0},
        {"COUNTLITEMS", {0x102}, 0, 6},    {"LITEM$", {0x102, 32}, 0, 6},    {"TIME", {}, 0, 0},
        {"MKTIME", {8, 8, 8, 8, 8, 8}, 0, 0}, {"CHR$", {64}, 0, 0},          {"ANAVAL", {1}, 1, 2},
        {"DRVOBJVAL$", {1, 1, 1}, 1, 4},   {"TRIGGERPRM%", {1}, 0, 14},      {"RTSPRM$", {32}, 0, 15},
        {"BUFFER", {32}, 0, 10},           {"BUFFER$", {}, 0, 10},           {"FMT$", {2, 16, 16}, 0, 0},
        {"DECODEREGEX$", {1, 1, 1, 1}, 0, 0}, {"FLEN", {2}, 0, 8},           {"PVAR%", {1}, 0, 1},
    };
    for (const item& it : items) {
        // The cast gives null both for an unknown name and for a handler of another class, so the
        // assertion below covers both.
        auto* f = dynamic_cast<sclFunction*>(sclFindKeyword(gstr(it.name)));
        ASSERT_NE(f, nullptr) << it.name;
        EXPECT_EQ(f->argumentTypes, it.types) << it.name;
        EXPECT_EQ(f->extraArguments, it.extra) << it.name;
        EXPECT_EQ(f->category, it.category) << it.name;
    }
    struct command {
        const char* name;
        int32_t category;
    } commands[] = {{"END", 0}, {"SETPVAR", 1}, {"SETPARAM", 3}, {"UNMASKDRVOBJ", 5}, {"STREDIT0", 6},
                    {"SUSPEND", 7}, {"INPUT#", 8}, {"STOPNET", 9}, {"RTSERROR", 15}, {"SABUSERROR", 16}};
    for (const command& c : commands) {
        auto* k = dynamic_cast<sclCommand*>(sclFindKeyword(gstr(c.name)));
        ASSERT_NE(k, nullptr) << c.name;
        EXPECT_EQ(k->category(), c.category) << c.name;
    }
    EXPECT_EQ(sclFindKeyword(gstr("GOTO"))->clauseKind(), 5);
    EXPECT_EQ(sclFindKeyword(gstr("gosub"))->clauseKind(), 6);
    EXPECT_EQ(sclFindKeyword(gstr("then"))->clauseKind(), 4);
    gvalue pi;
    dynamic_cast<sclWord*>(sclFindKeyword(gstr("PI")))->getValueDirect(pi);
    // This is pi rounded to single precision, not the nearest double (3.141592653589793), so
    // programs see the rounded constant.
    EXPECT_EQ(pi.number.real, 3.1415927410125732);
}

// Every error number has a message of its own; any other number (one from another station
// may be anything) is an unlisted error.
TEST(sclError, everyNumberHasItsOwnMessage) {
    // Ties the count to the highest error number: one added after it without a message makes this
    // fail.
    EXPECT_EQ(sclErrorBooleanDecoderExpected + 1, sclError::messageCount);
    gstr unlisted;
    unlisted.loadString(stringSclUnlistedError);
    // Must hold before going on, since the comparisons below mean nothing against an empty text.
    ASSERT_GT(unlisted.length(), 0);
    // The first number past the end and the one just below zero are the two edges of the valid
    // range.
    EXPECT_EQ(sclError::message(sclError::messageCount), unlisted.view());
    EXPECT_EQ(sclError::message(-1), unlisted.view());
    for (int n = 0; n < sclError::messageCount; ++n) {
        const gstr text = sclError::message(n);
        EXPECT_GT(text.length(), 0) << n;
        EXPECT_NE(text.view(), unlisted.view()) << n;
    }
}

}  // namespace
