// A station PROGRAM's own encoders and decoders, as its SCL words use them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "programs/gprogramobject.h"
#include "scl/scl_test_support.h"
#include "station/gkeyword.h"
#include "station/gkeywordids.h"

namespace {

// Loads one PROGRAM object with five converters, line by line, and runs SCL text against them.
// GoogleTest builds a new fixture for each test, so no test sees converters changed by another.
class programCode : public ::testing::Test {
protected:
    void SetUp() override {
        stationKeywordTable();
        // A header opens a converter and its End closes it, so the lines between belong to that
        // converter and their order matters. Encoder 1 fills up to width 4 with 0 on the left,
        // making ab into 00ab. Encoder 2 turns 3 into three, and a number without a string of its
        // own, such as 7, into other.
        const std::pair<int, const char*> lines[] = {
            {keywordEncoder, "1, STRING"},          {keywordWidth, "4, RIGHT, 0"},     {keywordEnd, ""},
            {keywordEncoder, "2, DIGITAL STRINGS"}, {keywordValueString, "3, three"},  {keywordDefaultString, "other"},
            {keywordEnd, ""},
            {keywordDecoder, "1, DIGITAL NUMBER"},  {keywordType, "DECIMAL"},          {keywordEnd, ""},
            {keywordDecoder, "2, STRING"},          {keywordPattern, "@+"},            {keywordEnd, ""},
            {keywordDecoder, "3, BISTATE"},         {keywordOnString, "ON"},           {keywordOffString, "OFF"},
            {keywordEnd, ""},
        };
        // A refused line ends SetUp at once, and GoogleTest then skips the test body.
        for (const auto& [id, value] : lines) ASSERT_EQ(program.dispatchKeyword(id, gstr(value)), 0) << value;
    }

    // Runs the text as a program of the object: the run, with its error if any.
    std::unique_ptr<testRun> run(const std::string& text) {
        auto r = std::make_unique<testRun>(text);
        // The text runs in the testRun's program, not in the fixture's object, so the converters
        // have to be handed over before the run.
        r->program.setConverters(program.body.converters());
        r->run();
        return r;
    }

    gprogramObject program;
};

TEST_F(programCode, FunctionsDecodeAndEncodeThroughTheProgramsConverters) {
    auto r = run("X = DECODE(\"42x\", 1)\nS$ = DECODE$(\"AB12\", 2)\nB% = DECODE%(\"ON\", 3)\n"
                 "F = DECODE(\"x\", 1)\nE$ = ENCODE$(1, \"ab\")\nD$ = ENCODE$(2, 2.5)\nO$ = ENCODE$(2, 7)\n");
    ASSERT_EQ(r->errorNumber(), -1);
    EXPECT_EQ(r->number("X"), 42);
    EXPECT_EQ(r->text("S$"), "AB");
    EXPECT_EQ(r->boolean("B%"), 1);
    EXPECT_EQ(r->number("F"), 0);  // nothing read: the decoder's failure value
    EXPECT_EQ(r->text("E$"), "00ab");
    EXPECT_EQ(r->text("D$"), "three");  // 2.5 rounds up to 3
    EXPECT_EQ(r->text("O$"), "other");
}

// Positions count from 1, and a P of 0 also starts at the first byte. In AB12 decoder 2 takes AB
// and leaves P at 3; from there decoder 1 takes 12 and leaves 5, one past the end.
TEST_F(programCode, StatementsBuildAndTakeApartMessages) {
    auto r = run("A$ = \"x\"\nAPPENDENC A$, 1, \"ab\", \"c\"\n"
                 "P = 0\nPARSEDEC \"AB12\", 2, S$, P\nQ = P\nPARSEDEC \"AB12\", 1, X, P\n"
                 "R = 3\nSKIPDEC \"AB12\", 1, R\nT = 1\nSKIPDEC \"AB12\", 1, T\n"
                 "K = 1\nPARSEDEC \"ON!\", 3, K%, K\n");
    ASSERT_EQ(r->errorNumber(), -1);
    EXPECT_EQ(r->text("A$"), "x00ab000c");
    EXPECT_EQ(r->text("S$"), "AB");
    EXPECT_EQ(r->number("Q"), 3);
    EXPECT_EQ(r->number("X"), 12);
    EXPECT_EQ(r->number("P"), 5);
    EXPECT_EQ(r->number("R"), 5);
    EXPECT_EQ(r->number("T"), 0);  // nothing read at the first byte
    EXPECT_EQ(r->boolean("K%"), 1);
    EXPECT_EQ(r->number("K"), 3);
}

// The @ in each text stands where the error has to be reported. A position of 1.5 is reported at
// the argument just before P.
TEST_F(programCode, ErrorsPointAtTheArgumentAtFault) {
    struct Case {
        const char* text;
        int error;
    } cases[] = {
        {"X = DECODE(\"1\", @9)", sclErrorUnknownDecoder},
        {"X = DECODE(\"AB\", @2)", sclErrorNumericalDecoderExpected},
        {"S$ = DECODE$(\"1\", @1)", sclErrorStringDecoderExpected},
        {"B% = DECODE%(\"1\", @1)", sclErrorBooleanDecoderExpected},
        {"E$ = ENCODE$(@7, 1)", sclErrorUnknownEncoder},
        {"E$ = ENCODE$(2, @-1)", sclErrorTypeMismatch},
        {"E$ = ENCODE$(1, @TRUE%)", sclErrorTypeMismatch},
        {"A$ = \"keep\"\nAPPENDENC A$, 1, \"ab\", @5", sclErrorTypeMismatch},
        {"APPENDENC A$, @9, \"a\"", sclErrorUnknownEncoder},
        {"PARSEDEC \"AB\", @9, S$, P", sclErrorUnknownDecoder},
        {"PARSEDEC \"AB\", 2, @X, P", sclErrorTypeMismatch},
        {"P = 1.5\nPARSEDEC \"AB\", 2, @S$, P", sclErrorIllegalValue},
        {"P = 1.5\nSKIPDEC \"AB\", @2, P", sclErrorIllegalValue},
        {"SKIPDEC \"AB\", @9, P", sclErrorUnknownDecoder},
    };
    for (const Case& c : cases) {
        // Each case gets a new run, so variables and errors of one case cannot reach the next.
        auto r = run(c.text);
        EXPECT_EQ(r->errorNumber(), c.error) << c.text;
        EXPECT_EQ(r->errorOffset(), r->marker) << c.text;
    }
    // A refused append leaves the variable as it was.
    EXPECT_EQ(run("A$ = \"keep\"\nAPPENDENC A$, 1, \"ab\", 5")->text("A$"), "keep");
}

}  // namespace
