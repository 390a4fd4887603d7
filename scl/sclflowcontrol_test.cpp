// Flow control: loops, branches, jumps and subroutines run as small programs.
#include <gtest/gtest.h>

#include <string>

#include "scl/scl_test_support.h"

namespace {

// Runs small programs through testRun and checks what they leave behind: a variable's value, an
// error number with its offset, or the size of a control stack. Two parameterised tests, one for
// programs that end normally and one for programs that stop with an error, take their cases from
// tables, and a second pair of tables at the end adds edge cases to both. An @ in a program marks
// the place where the error is expected, and the marker field holds that offset. The single tests
// also reach into the task to set budgets, variables and the cursor.
struct resultCase {
    const char* program;
    const char* variable;
    double expected;
};

class sclFlowResultTest : public testing::TestWithParam<resultCase> {};

TEST_P(sclFlowResultTest, runsToItsResult) {
    testRun r(GetParam().program);
    // A normal end makes run return 1 and leaves errorNumber at -1; a stopped program returns 0.
    EXPECT_EQ(r.run(), 1);
    EXPECT_EQ(r.errorNumber(), -1) << "at offset " << r.errorOffset();
    EXPECT_NEAR(r.number(GetParam().variable), GetParam().expected, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    loops, sclFlowResultTest,
    testing::Values(
        resultCase{"FOR I = 1 TO 3: S = S * 10 + I: NEXT I", "S", 123},
        resultCase{"FOR I = 1 TO 3: S = S * 10 + I: NEXT I", "I", 4},
        resultCase{"FOR I = 3 TO 1: S = S * 10 + I: NEXT", "S", 321},
        resultCase{"FOR I = 3 TO 1: S = S * 10 + I: NEXT", "I", 0},
        resultCase{"FOR I = 1 TO 0 STEP 1: C = C + 1: NEXT", "C", 1},
        resultCase{"FOR I = 1 TO 0 STEP 1: C = C + 1: NEXT", "I", 2},
        resultCase{"FOR I = 0 TO 1 STEP 0.1: C = C + 1: NEXT", "C", 11},
        resultCase{"FOR I = 10 TO 1 STEP -3: S = S * 100 + I: NEXT I", "S", 10070401},
        resultCase{"FOR I = 1 TO 3\nFOR J = 1 TO 2\nS = S + I * J\nNEXT J\nNEXT I", "S", 18},
        resultCase{"FOR A[2] = 1 TO 3: S = S + A[2]: NEXT A[2]", "S", 6},
        resultCase{"WHILE X < 3 DO X = X + 1", "X", 3},
        resultCase{"WHILE X < 5 DO\nX = X + 1\nC = C + 1\nENDDO\nC = C * 10", "C", 50},
        resultCase{"C = 5\nWHILE X > 0 DO\nC = 1\nENDDO", "C", 5},
        resultCase{"REPEAT\nX = X + 2\nUNTIL X >= 7", "X", 8},
        resultCase{"REPEAT: X = X + 1: UNTIL X = 3: Y = 1", "Y", 1},
        // branches
        resultCase{"A = 0\nIF A > 1 THEN B = 2 : C = 3", "C", 3},
        resultCase{"IF 1 = 1 THEN B = 2 : C = 3", "B", 2},
        resultCase{"X = 2\nIF X = 1 THEN\nR = 1\nELSEIF X = 2 THEN\nR = 2\nELSE\nR = 3\nENDIF\nR = R * 10", "R", 20},
        resultCase{"X = 1\nIF X = 1 THEN\nR = 1\nELSEIF X = 2 THEN\nR = 2\nELSE\nR = 3\nENDIF\nR = R * 10", "R", 10},
        resultCase{"X = 9\nIF X = 1 THEN\nR = 1\nELSEIF X = 2 THEN\nR = 2\nELSE\nR = 3\nENDIF\nR = R * 10", "R", 30},
        resultCase{"X = 9\nIF X = 1 THEN\nR = 1\nELSEIF X = 2 THEN\nR = 2\nENDIF\nR = R + 5", "R", 5},
        // skipping passes over nested blocks, strings and remarks that hold block words
        resultCase{"IF 1 = 2 THEN\nIF 1 = 1 THEN\nR = 1\nELSE\nR = 2\nENDIF\nWHILE 1 = 1 DO\nENDDO\n"
                   "A$ = \"ENDIF\": REM ENDIF\nR = 3\nELSE\nR = 4\nENDIF",
                   "R", 4},
        resultCase{"IF 1 = 1 THEN\nR = 1\nELSEIF 2 = 2 THEN\nR = 2\nIF 1 = 1 THEN\nR = 5\nENDIF\nELSE\nR = 3\nENDIF", "R",
                   1},
        resultCase{"WHILE 1 = 2 DO\nIF 1 = 1 THEN X = 1\nWHILE 1 = 1 DO\nENDDO\nENDDO\nR = 7", "R", 7},
        resultCase{"IF 1 = 2 THEN\nR = 1\nELSE\nR = 2\nELSE\nR = 3\nENDIF", "R", 2},
        // jumps and subroutines
        resultCase{"10 X = X + 1\n20 IF X < 5 GOTO 10", "X", 5},
        resultCase{"GOTO 10 + 20\n10 R = 1\n30 R = R + 3", "R", 3},
        resultCase{"ON 2 GOSUB 100, 200, 300: R = R * 10: END\n100 R = 1: RETURN\n200 R = 2: RETURN\n300 R = 3: RETURN",
                   "R", 20},
        resultCase{"ON 4 GOTO 100, 200: R = 9: END\n100 R = 1\n200 R = 2", "R", 9},
        resultCase{"ON 0 GOTO 100: R = 9: END\n100 R = 1", "R", 9},
        resultCase{"X = 1\nIF X = 1 GOSUB 50\nR = R + 1\nEND\n50 R = 10\nRETURN", "R", 11},
        resultCase{"GOSUB 10: GOSUB 10: END\n10 R = R + 1: GOSUB 20: RETURN\n20 R = R * 2: RETURN", "R", 6},
        resultCase{"R = 1 : REM a remark : R = 2\nR = R + 1", "R", 2}));

struct flowErrorCase {
    const char* program;
    int error;
};

class sclFlowErrorTest : public testing::TestWithParam<flowErrorCase> {};

TEST_P(sclFlowErrorTest, reportsNumberAndPlace) {
    testRun r(GetParam().program);
    EXPECT_EQ(r.run(), 0);
    EXPECT_EQ(r.errorNumber(), GetParam().error);
    // The place is checked as well as the number, so an error raised by the wrong statement fails
    // the test.
    EXPECT_EQ(r.errorOffset(), r.marker);
}

// A plain number as condition gives 5 in IF, WHILE and UNTIL alike. Targets in an ON list are
// checked even when they are not selected: ON 1 GOTO 10, 999 fails at 999. A missing ENDIF or
// ENDDO is reported at the end of the text, where skipping runs out of words. After a true first
// branch the rest is skipped, and a second ELSE met there gives 14; after a false one the first
// ELSE branch runs and a second ELSE merely ends it, as the result table shows.
INSTANTIATE_TEST_SUITE_P(
    statements, sclFlowErrorTest,
    testing::Values(
        flowErrorCase{"FOR @I% = 1 TO 5: NEXT", 61}, flowErrorCase{"FOR @A$ = 1 TO 5: NEXT", 61},
        flowErrorCase{"FOR I = 1 TO 5 STEP @0: NEXT", 29}, flowErrorCase{"FOR I = 1 TO 5 STEP @\"a\"", 60},
        flowErrorCase{"FOR I = 1 TO @\"a\"", 60}, flowErrorCase{"FOR I @1 TO 2", 2}, flowErrorCase{"FOR @1 = 1 TO 2", 101},
        flowErrorCase{"FOR I = 1@\n", 58}, flowErrorCase{"FOR I = 1 @5 TO 2", 4}, flowErrorCase{"FOR I = 1 @STEP 2", 70},
        flowErrorCase{"FOR I @= \"a\" TO 2", 82},
        flowErrorCase{"FOR J = 1 TO 2: FOR I = 1 TO 2: NEXT @J", 102}, flowErrorCase{"@NEXT", 59},
        flowErrorCase{"FOR I = 1 TO 2: NEXT I @5", 73}, flowErrorCase{"FOR I = 1 TO 2: NEXT @5", 101},
        flowErrorCase{"IF 1 = 1@\n", 57}, flowErrorCase{"IF @1 THEN X = 1", 5}, flowErrorCase{"IF 1 = 1 @TO X = 1", 75},
        flowErrorCase{"IF 1 = 1 THEN @REM", 48}, flowErrorCase{"IF 1 = 1 THEN @ENDIF", 44},
        flowErrorCase{"IF 1 = 1 THEN @ELSE", 41}, flowErrorCase{"IF 1 = 1 THEN A = 1 @ELSE B = 2", 38},
        flowErrorCase{"IF 1 = 2 THEN\nX = 1\n@", 54}, flowErrorCase{"IF 1 = 2 THEN\nELSEIF 1 = 1 THEN @X = 1\nENDIF", 69},
        flowErrorCase{"IF 1 = 1 THEN\nR = 1\nELSE\nR = 2\n@ELSEIF 1 = 1 THEN\nENDIF", 14},
        flowErrorCase{"IF 1 = 1 THEN\nR = 1\nELSE\nR = 2\n@ELSE\nR = 3\nENDIF", 14},
        flowErrorCase{"IF 1 = 1 THEN\nELSE\n@", 54},
        flowErrorCase{"@ELSE", 18}, flowErrorCase{"@ELSEIF 1 = 1 THEN", 18}, flowErrorCase{"@ENDIF", 20}, flowErrorCase{"ENDIF @5", 51},
        flowErrorCase{"@WHILE 1 = 1", 53}, flowErrorCase{"WHILE @1 DO", 5}, flowErrorCase{"WHILE 1 = 2 DO\n@", 55},
        flowErrorCase{"@ENDDO", 19}, flowErrorCase{"WHILE 1 = 1 DO @ENDDO", 43}, flowErrorCase{"@DO", 13},
        flowErrorCase{"@UNTIL TRUE%", 99}, flowErrorCase{"REPEAT: UNTIL @1", 5}, flowErrorCase{"REPEAT @1", 51},
        flowErrorCase{"IF 1 = 1 THEN @UNTIL TRUE%", 50},
        flowErrorCase{"GOTO @100", 88}, flowErrorCase{"GOTO @1.5", 28}, flowErrorCase{"GOTO @-1", 28},
        flowErrorCase{"ON 1 GOTO 10, @999\n10 X = 1", 88}, flowErrorCase{"ON @\"a\" GOTO 10\n10 X = 1", 60},
        flowErrorCase{"ON 1@\n", 56}, flowErrorCase{"ON 1 @THEN 10", 74}, flowErrorCase{"GOSUB 10 @5\n10 RETURN", 4},
        flowErrorCase{"@RETURN", 67}, flowErrorCase{"END @5", 51}, flowErrorCase{"END @,", 73}, flowErrorCase{"@THEN", 74},
        flowErrorCase{"10 X = 1\n@10 Y = 2", 16}, flowErrorCase{"@4294967295 X = 1", 28}, flowErrorCase{"10 @20 X = 1", 10}));

TEST(sclFlowControl, gosubStackSurvivesJumpsOutOfLoops) {
    // Entries left by jumps out of loops stay until the task ends; the program still runs.
    testRun r("10 FOR I = 1 TO 10\n20 IF I = 3 GOTO 40\n30 NEXT I\n40 C = C + 1\n50 IF C < 4 GOTO 10");
    ASSERT_EQ(r.run(), 1);
    EXPECT_EQ(r.number("C"), 4);
    EXPECT_EQ(r.task->forStack.size(), 4u);
}

// Subroutines and loops entered again and again without being left fill their stacks up
// to the bound and then stop with "Overflow" at the statement, even without an
// instruction budget (the abort only ends a run that would otherwise never stop).
TEST(sclFlowControl, controlStacksOverflowAtTheStatement) {
    const std::string bound = std::to_string(sclTask::maxControlEntries);
    const std::string pastBound = std::to_string(sclTask::maxControlEntries + 1);
    const flowErrorCase cases[] = {
        {"10 @GOSUB 10", 62},
        {"10 IF 1 = 1 @GOSUB 10", 62},
        {"10 @ON 1 GOSUB 10", 62},
        {"10 @FOR I = 1 TO 2\n20 GOTO 10", 62},
        {"10 @WHILE 1 = 1 DO\n20 GOTO 10", 62},
        {"10 @REPEAT\n20 GOTO 10", 62},
    };
    // D equals the call depth. With a bound of N, the GOSUB still runs at D = N because N < N + 1,
    // asks for entry N + 1 and must fail there.
    const std::string recursion = "GOSUB 10: END\n10 D = D + 1: IF D < " + pastBound + " @GOSUB 10\n20 RETURN";
    std::vector<flowErrorCase> all(std::begin(cases), std::end(cases));
    // The case keeps a bare pointer, so the recursion string has to outlive the loop below.
    all.push_back({recursion.c_str(), 62});
    // An abort reports no error, so the budget must let the stack fill first; an abort that came
    // earlier would fail the check for 62.
    constexpr int32_t budgetPastTheBound = 20 * static_cast<int32_t>(sclTask::maxControlEntries);
    for (const auto& c : all) {
        SCOPED_TRACE(c.program);
        testRun r(c.program);
        r.task->abortAfter = budgetPastTheBound;
        EXPECT_EQ(r.run(), 0);
        EXPECT_EQ(r.errorNumber(), c.error);
        EXPECT_EQ(r.errorOffset(), r.marker);
        // The entry that fails must not be stored, so the four stacks together stay within the
        // bound.
        EXPECT_LE(r.task->gosubStack.size() + r.task->forStack.size() + r.task->doStack.size() +
                      r.task->repeatStack.size(),
                  sclTask::maxControlEntries);
    }
    // Deep recursion far past the syntax nesting bound runs, up to the stack bound itself.
    for (const std::string& depth : {std::string("5000"), bound}) {
        SCOPED_TRACE(depth);
        // The last GOSUB runs at D = depth - 1 and makes entry number depth. For the bound itself
        // this fills the stack exactly, and the RETURNs must then empty it again.
        testRun deep("GOSUB 10: END\n10 D = D + 1: IF D < " + depth + " GOSUB 10\n20 RETURN");
        EXPECT_EQ(deep.run(), 1);
        EXPECT_EQ(deep.number("D"), std::stod(depth));
        EXPECT_TRUE(deep.task->gosubStack.empty());
    }
}

// A block nested in one that is skipped is skipped without the interpreter's own recursion:
// 250 nested blocks behave alike whether their branches run or are passed over, and a
// skipped nest far deeper than any stack would hold is passed over too.
TEST(sclFlowControl, nestedBlocksAreSkippedAtAnyDepth) {
    // Repeats open and close depth times around a single inner text, then adds the statement that
    // follows the nest.
    auto nest = [](int depth, const std::string& open, const std::string& inner, const std::string& close,
                   const std::string& after) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += open;
        text += inner;
        for (int i = 0; i < depth; ++i) text += close;
        return text + after;
    };
    const struct {
        int x;
        int depth;
        const char* open;
        const char* inner;
        const char* close;
        // The value after the final R = R + 10, so 10 means that nothing inside the nest changed
        // R.
        double r;
    } cases[] = {
        {1, 250, "IF X = 1 THEN\n", "R = 1\n", "ENDIF\n", 11},
        {0, 250, "IF X = 1 THEN\n", "R = 1\n", "ENDIF\n", 10},
        {1, 250, "IF X = 1 THEN\n", "R = 100\n", "ELSEIF X = 0 THEN\nR = R + 1\nENDIF\n", 110},
        {0, 250, "IF X = 1 THEN\n", "R = 100\n", "ELSEIF X = 0 THEN\nR = R + 1\nENDIF\n", 11},
        {0, 250, "IF X = 0 THEN\nIF 1 = 2 THEN\nELSE\n", "R = 1\n", "ENDIF\nENDIF\n", 11},
        {0, 250, "WHILE X < 1 DO\nX = X + 1\n", "R = 1\n", "ENDDO\n", 10},
        {0, 100000, "IF X = 1 THEN\n", "R = 1\n", "ENDIF\n", 10},
    };
    // In the ELSEIF rows, X = 1 sets R to 100 in the innermost block and runs no ELSEIF branch,
    // giving 110. With X = 0 the 249 inner blocks are skipped whole, and the outermost ELSEIF
    // alone adds 1, giving 11. In the WHILE row the first loop sets X to 1, so the next WHILE is
    // already false and R = 1 is never reached.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.open) + " x " + std::to_string(c.depth) + ", X = " + std::to_string(c.x));
        testRun r(nest(c.depth, c.open, c.inner, c.close, "R = R + 10"));
        // X is set before the run and must survive its start, so that one program text serves for
        // taken and for skipped branches.
        r.task->setNumberVariable(gstr("X"), c.x);
        EXPECT_EQ(r.run(), 1);
        EXPECT_EQ(r.errorNumber(), -1) << "at offset " << r.errorOffset();
        EXPECT_EQ(r.number("R"), c.r);
    }
}

// Three statement words use up a limit of 3. The fourth is refused before it executes, so Z is set
// and the error lies at W.
TEST(sclInterpreter, instructionBudgetCountsStatementWords) {
    testRun r("X = 1\nY = 2\nZ = 3\n@W = 4");
    r.program.setInstructionLimit(3);
    EXPECT_EQ(r.run(), 0);
    EXPECT_EQ(r.errorNumber(), 34);
    EXPECT_EQ(r.errorOffset(), r.marker);
    EXPECT_EQ(r.number("Z"), 3);

    testRun kindBudget("10 GOTO 10");
    // A budget set on the task itself ends an endless loop with the same error.
    kindBudget.task->budget = 500;
    EXPECT_EQ(kindBudget.run(), 0);
    EXPECT_EQ(kindBudget.errorNumber(), 34);

    testRun unlimited("X = 1\nY = 2\nZ = 3\nW = 4");
    EXPECT_EQ(unlimited.run(), 1);
    EXPECT_EQ(unlimited.number("W"), 4);
}

// Both an abort and an error make run return 0; the empty error list tells them apart.
TEST(sclInterpreter, abortEndsARunWithoutAnError) {
    testRun r("10 GOTO 10");
    r.task->abortAfter = 1000;
    EXPECT_EQ(r.run(), 0);
    EXPECT_TRUE(r.task->errors.empty());
}

// Reaching the end of the text is a normal end, even with no statement before it.
TEST(sclInterpreter, emptyProgramEndsAtOnce) {
    testRun r("");
    EXPECT_EQ(r.run(), 1);
    EXPECT_TRUE(r.task->errors.empty());
}

// runBlock reports how the block ended: 7 for RETURN, 1 for END, 2 for an error. It is called here
// after the program's own END, so a finished task can still run blocks.
TEST(sclInterpreter, runBlockReturnsToItsCaller) {
    testRun r("X = 1\nEND\n100 Y = Y + 1: RETURN\n200 Z = 1: END");
    ASSERT_EQ(r.run(), 1);
    // An arbitrary place in the text, which runBlock must restore when the block returns.
    r.task->cursor = r.program.text() + 2;
    EXPECT_EQ(r.task->runBlock(r.program.findLine(100)), 7);
    EXPECT_EQ(r.task->cursor, r.program.text() + 2);
    EXPECT_EQ(r.number("Y"), 1);
    EXPECT_EQ(r.task->runBlock(r.program.findLine(200)), 1);
    EXPECT_EQ(r.task->gosubStack.size(), 1u);   // END leaves the subroutine's entry behind
    // The offset moves the start into the middle of the assignment, where a number stands in place
    // of a statement.
    EXPECT_EQ(r.task->runBlock(r.program.findLine(200) + 4), 2);   // an error reported
    EXPECT_EQ(r.errorNumber(), 10);
}

}  // namespace

// Negative steps, selectors that are not whole, jumps out of a false IF, limits read after the
// start was stored, and where the misplaced words of a loop or a jump are reported.
namespace {
INSTANTIATE_TEST_SUITE_P(
    edges, sclFlowResultTest,
    testing::Values(resultCase{"FOR I = 1 TO 3 STEP -1: C = C + 1: NEXT", "C", 1},
                    resultCase{"FOR I = 1 TO 3 STEP -1: C = C + 1: NEXT", "I", 0},
                    resultCase{"ON 2.5 GOTO 10, 20: R = 9: END\n10 R = 1\n20 R = 2", "R", 9},
                    resultCase{"ON 1 GOSUB 10: R = R + 1: END\n10 R = 5: RETURN", "R", 6},
                    resultCase{"IF 1 = 2 GOTO 10: X = 1\nEND\n10 X = 7", "X", 1},
                    resultCase{"FOR I = 1 TO 3: GOSUB 10: NEXT: END\n10 S = S + I: RETURN", "S", 6},
                    resultCase{"I = 5: FOR I = I + 1 TO I + 2: C = C + 1: NEXT", "C", 3}));
// NEXT compares the whole array element, so A[2] does not close a loop over A[1]. A list of
// targets belongs to ON; behind a plain GOTO the comma is the error.
INSTANTIATE_TEST_SUITE_P(
    edges, sclFlowErrorTest,
    testing::Values(flowErrorCase{"FOR I @= \"a\" TO 5", 82}, flowErrorCase{"FOR I = 1 TO 5 STEP 1 @5", 4},
                    flowErrorCase{"FOR I = 1 @, 5", 46}, flowErrorCase{"FOR I = 1 TO 2: NEXT I @J", 73},
                    flowErrorCase{"FOR A[1] = 1 TO 2: NEXT @A[2]", 102}, flowErrorCase{"WHILE 1 = 1 DO @REM", 48},
                    flowErrorCase{"GOTO 10@, 20\n10 X = 1", 46}, flowErrorCase{"ON 1 GOTO @\"a\"", 28}));
}  // namespace
