/*
 * Runs short SCL programs through testRun and checks what the append and pattern statements leave
 * behind. Two tests hand tables of programs that must succeed to expectCases, which compares a
 * string variable, where one is named, and the number P. The third test runs programs that must
 * fail and checks the error number, the error's offset and that B$ keeps its earlier text.
 */
#include "scl/sclbufferwords.h"

#include <gtest/gtest.h>

#include <string>

#include "scl/scl_test_support.h"

namespace {

struct bufferCase {
    const char* source;
    const char* variable;   // a string variable to check, or null
    std::string text;
    double position;        // P after the run; -12345 when P is not set
};

void expectCases(const bufferCase* begin, const bufferCase* end) {
    for (const bufferCase* c = begin; c != end; ++c) {
        testRun r(c->source);
        r.run();
        // An error number of -1 stands for a run without error. EXPECT lets the loop go on after a
        // mismatch, so the source is printed to tell which program failed.
        EXPECT_EQ(r.errorNumber(), -1) << c->source;
        if (c->variable) {
            EXPECT_EQ(r.text(c->variable), c->text) << c->source;
        }
        EXPECT_EQ(r.number("P"), c->position) << c->source;
    }
}

TEST(sclBufferWords, AppendCommandsBuildTheVariable) {
    // Expected texts with NUL bytes give std::string their length, since a plain literal would end
    // at its first NUL and "\0x\0y" would compare as empty.
    const bufferCase cases[] = {
        {"APPENDSTR B$, \"AB\", \"\"", "B$", "AB", -12345},
        {"B$ = CHR$(0): APPENDSTR B$, \"x\", CHR$(0) + \"y\"", "B$", std::string("\0x\0y", 4), -12345},
        {"APPENDHEX B$, \"41 42 0D\"", "B$", "AB\r", -12345},
        {"B$ = \"z\": APPENDHEX B$, \"\", \"ff 00\"", "B$", std::string("z\xff\0", 3), -12345},
        {"APPENDCSTR B$, \"a\\tb\", \"\\x41\\\\\\q\"", "B$", "a\tbA\\q", -12345},
        {"APPENDCSTR B$, \"say \" + QUT$ + \"hi\" + QUT$", "B$", "say \"hi\"", -12345},
        {"A$[2] = \"<\": APPENDSTR A$[2], \">\": B$ = A$[2]", "B$", "<>", -12345},
    };
    expectCases(std::begin(cases), std::end(cases));
}

TEST(sclBufferWords, PatternCommandsReadAtThePosition) {
    // After a match P names the byte after what was read: in "id=42;" the prefix takes offsets 0
    // to 2, the digits 3 and 4 and the suffix 5, so offset 6 is stored as 7. Without the suffix
    // the end is offset 5, stored as 6. A failed match gives offset -1, stored as 0, and empties
    // T$.
    const bufferCase cases[] = {
        {"P = 1: SKIPREGEX \"XAB\", \"AB\", P", nullptr, "", 0},   // anchored at the position
        {"P = 2: SKIPREGEX \"XAB\", \"AB\", P", nullptr, "", 4},
        {"P = 0: SKIPREGEX \"AB\", \"A\", P", nullptr, "", 2},     // 0 counts as 1
        {"P = 3: SKIPREGEX \"AB\", \"A*\", P", nullptr, "", 3},    // an empty match at the end
        {"P = 1: PARSEREGEX \"id=42;\", \"id=\", \"[0-9]+\", \";\", T$, P", "T$", "42", 7},
        {"P = 1: PARSEREGEX \"id=42;\", \"id=\", \"[0-9]+\", \"\", T$, P", "T$", "42", 6},
        {"P = 1: PARSEREGEX \"id=42;\", \"\", \"[a-z]+\", \"\", T$, P", "T$", "id", 3},
        {"T$ = \"old\": P = 1: PARSEREGEX \"id=42;\", \"\", \"[0-9]+\", \"\", T$, P", "T$", "", 0},
        {"T$ = \"old\": P = 9: PARSEREGEX \"abc\", \"\", \"[a-z]*\", \"\", T$, P", "T$", "", 0},
    };
    expectCases(std::begin(cases), std::end(cases));
}

TEST(sclBufferWords, ErrorsStandAtTheirArgumentAndKeepTheVariables) {
    // A bad position is reported at the argument before P, the place the statements hand to
    // readPosition: the pattern for SKIPREGEX, T$ for PARSEREGEX. In the first case a good text
    // precedes the bad one, and B$ must still be "k" because the texts gather in a copy that is
    // stored after the last of them.
    struct Case {
        const char* source;
        int error;
    } cases[] = {
        {"B$ = \"k\": APPENDHEX B$, \"41\", @\"41 42 \"", sclErrorBadHexValueString},
        {"B$ = \"k\": APPENDHEX B$, @\"4142\"", sclErrorBadHexValueString},
        {"B$ = \"k\": APPENDCSTR B$, @\"a\\\"", sclErrorBadCStyleString},
        {"B$ = \"k\": APPENDCSTR B$, @\"\\x4\"", sclErrorBadCStyleString},
        {"B$ = \"k\": APPENDCSTR B$, @\"a\" + CHR$(0)", sclErrorBadCStyleString},
        {"B$ = \"k\": APPENDSTR B$, @1", sclErrorStringExpected},
        {"B$ = \"k\": APPENDSTR @X, \"a\"", sclErrorStringVariableExpected},
        {"B$ = \"k\": APPENDSTR B$@", sclErrorTooFewArguments},
        {"P = 1: SKIPREGEX \"a\", @\"(\", P", sclErrorBadRegularExpression},
        {"P = 1.5: SKIPREGEX \"a\", @\"a\", P", sclErrorIllegalValue},
        {"P = -1: SKIPREGEX \"a\", @\"a\", P", sclErrorIllegalValue},
        {"P = 1: SKIPREGEX \"a\", \"a\", @Q$", sclErrorNumericalVariableExpected},
        {"P = 1: SKIPREGEX \"a\", \"a\", P@, 2", sclErrorTooManyArguments},
        {"P = 1: PARSEREGEX \"a\", @\"x*\", \"a\", \"\", T$, P", sclErrorBadRegularExpression},   // a prefix must match something
        {"P = 1.5: PARSEREGEX \"a\", \"\", \"a\", \"\", @T$, P", sclErrorIllegalValue},
    };
    for (const Case& c : cases) {
        testRun r(c.source);
        r.run();
        EXPECT_EQ(r.errorNumber(), c.error) << c.source;
        EXPECT_EQ(r.errorOffset(), r.marker) << c.source;
        // The pattern programs never set B$, so they leave nothing to compare.
        if (r.task->findVariable(gstr("B$"))) {
            EXPECT_EQ(r.text("B$"), "k") << c.source;
        }
    }
}

}  // namespace
