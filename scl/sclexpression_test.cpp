// Expressions, the lexer's words and the errors of misplaced words, as small programs with
// their results or their error number and place ("@" marks the place).
#include <gtest/gtest.h>

#include <cmath>

#include "scl/scl_test_support.h"

namespace {

struct numberCase {
    const char* expression;
    double expected;
};

class sclNumberTest : public testing::TestWithParam<numberCase> {};

// A program that ends without an error gives 1 from run and -1 as its error number. The tolerance
// leaves room for powers, which are computed through exp and log.
TEST_P(sclNumberTest, evaluates) {
    testRun r(std::string("R = ") + GetParam().expression);
    EXPECT_EQ(r.run(), 1);
    EXPECT_EQ(r.errorNumber(), -1) << "offset " << r.errorOffset();
    EXPECT_NEAR(r.number("R"), GetParam().expected, 1e-9);
}

// Several cases tell two groupings apart: 8 / 4 / 2 is 1 but would be 4 from the right, 2 ^ 3 ^ 2
// is 512 but would be 64 from the left, and -2 ^ 2 negates the square. The signs $, & and %
// introduce hexadecimal, octal and binary numbers. PI has the single precision value, which
// differs from the double one by more than the tolerance.
INSTANTIATE_TEST_SUITE_P(
    precedence, sclNumberTest,
    testing::Values(numberCase{"1 + 2 * 3", 7}, numberCase{"(1 + 2) * 3", 9}, numberCase{"10 - 4 - 3", 3},
                    numberCase{"8 / 4 / 2", 1}, numberCase{"-2 ^ 2", -4}, numberCase{"-2 * 3 + 1", -5},
                    numberCase{"-1 + 2", 1}, numberCase{"2 * (-3)", -6}, numberCase{"2 ^ 3 ^ 2", 512},
                    numberCase{"5 AND 3", 1}, numberCase{"5 OR 3", 7}, numberCase{"5 XOR 3", 6},
                    numberCase{"1 OR 2 AND 3", 3}, numberCase{"4294967295 AND 65535", 65535},
                    numberCase{"$10", 16}, numberCase{"&17", 15}, numberCase{"%101", 5}, numberCase{"$ff", 255},
                    numberCase{"0 ^ 0", 1}, numberCase{"(-2) ^ 3", -8}, numberCase{"(-2) ^ 2", 4},
                    numberCase{"7 ^ 1", 7}, numberCase{"0 ^ 5", 0}, numberCase{".5 * 4", 2},
                    numberCase{"1.5E2", 150}, numberCase{"PI * 2", 3.1415927410125732 * 2}));

struct booleanCase {
    const char* expression;
    int expected;
};

class sclBooleanTest : public testing::TestWithParam<booleanCase> {};

TEST_P(sclBooleanTest, evaluates) {
    testRun r(std::string("R% = ") + GetParam().expression);
    EXPECT_EQ(r.run(), 1);
    EXPECT_EQ(r.errorNumber(), -1) << "offset " << r.errorOffset();
    EXPECT_EQ(r.boolean("R%"), GetParam().expected);
}

// The words =<, => and >< are second spellings of <=, >= and <>. TRUE% = 1 = 1 works only because
// comparisons group from the right; from the left, TRUE% = 1 would be a type mismatch. NOT TRUE%
// AND FALSE% is 0 because NOT binds before AND. The byte E9 sorts before "A", as a signed -23 does
// before 65.
INSTANTIATE_TEST_SUITE_P(
    comparisons, sclBooleanTest,
    testing::Values(booleanCase{"0.1 + 0.2 = 0.3", 1}, booleanCase{"2 ^ 3 ^ 2 = 512", 1},
                    booleanCase{"(-2) ^ 3 = -8", 1}, booleanCase{"1 < 2", 1}, booleanCase{"2 <= 2", 1},
                    booleanCase{"2 =< 1", 0}, booleanCase{"3 => 3", 1}, booleanCase{"3 >< 3", 0},
                    booleanCase{"3 <> 4", 1}, booleanCase{"1 + 1 = 2 AND 2 > 1", 1},
                    booleanCase{"TRUE% <> FALSE%", 1}, booleanCase{"TRUE% XOR FALSE%", 1},
                    booleanCase{"TRUE% = TRUE%", 1}, booleanCase{"NOT TRUE% AND FALSE%", 0},
                    booleanCase{"NOT FALSE% OR FALSE%", 1}, booleanCase{"NOT FALSE% = FALSE%", 0},
                    booleanCase{"\"abc\" < \"abd\"", 1}, booleanCase{"\"ab\" < \"abc\"", 1},
                    booleanCase{"\"B\" < \"a\"", 1}, booleanCase{"\"a\" = \"A\"", 0},
                    booleanCase{"\"\xE9\" < \"A\"", 1}, booleanCase{"\"\" + \"x\" = \"x\"", 1},
                    booleanCase{"\"x\" >= \"x\"", 1}, booleanCase{"TRUE% = 1 = 1", 1}));

struct errorCase {
    const char* program;
    int error;
};

class sclErrorTest : public testing::TestWithParam<errorCase> {};

// The place is checked along with the number, since one statement can raise the same number at
// several places. A program stopped by an error gives 0 from run.
TEST_P(sclErrorTest, reportsNumberAndPlace) {
    testRun r(GetParam().program);
    EXPECT_EQ(r.run(), 0);
    EXPECT_EQ(r.errorNumber(), GetParam().error);
    EXPECT_EQ(r.errorOffset(), r.marker);
}

// The mark shows what is blamed: the operator for an operand it cannot use, as in 1.5 OR 1, the
// sign itself in 2 * -3, the opening parenthesis when its partner is not found, and the argument
// when its value is out of range, as in CHR$(300). The long row of nines is beyond a double and
// gives 62, the number of an overflow.
INSTANTIATE_TEST_SUITE_P(
    words, sclErrorTest,
    testing::Values(
        // assignment and operands
        errorCase{"X = 1 +@\n", 100}, errorCase{"X @1", 2}, errorCase{"X @+ 1", 2}, errorCase{"X = 1 @2", 4},
        errorCase{"A$ @= 5", 82}, errorCase{"N @= \"s\"", 82}, errorCase{"X = 1\nY = @X[1]", 23},
        errorCase{"X = 1\nY = @X(1)", 24}, errorCase{"X = 1\nX@[1] = 5", 36}, errorCase{"@PI = 3", 10},
        errorCase{"@TRUE% = 1", 10}, errorCase{"X = @)", 100}, errorCase{"@)", 10}, errorCase{"@: X = 1", 39},
        errorCase{"X = 1 @:\nY = 2", 39}, errorCase{"X = 1 @:", 39}, errorCase{"X = @*2", 37},
        errorCase{"X@\n", 84}, errorCase{"@TO 5", 75}, errorCase{"X = @PRINT", 38}, errorCase{"X = 1 @THEN", 74},
        errorCase{"X = @[1]", 52}, errorCase{"X = @(1 + 2]", 95}, errorCase{"X = 1 @]", 73}, errorCase{"X% = @NOT 1 = 2", 82},
        // operators
        errorCase{"X = 1 @/ 0", 12}, errorCase{"X = 0 @^ (-1)", 12}, errorCase{"X = (-8) @^ (1 / 3)", 29},
        errorCase{"X = (-1) @AND 1", 29}, errorCase{"X = 1.5 @OR 1", 29}, errorCase{"X% = \"a\" @< 1", 82},
        errorCase{"X = TRUE% @+ 1", 82}, errorCase{"X% = TRUE% @> FALSE%", 82}, errorCase{"X% = @NOT 1", 82},
        errorCase{"X = @-TRUE%", 82}, errorCase{"X = 2 * @-3", 49}, errorCase{"X = 2 + @-3", 49},
        errorCase{"X = 2 ^ @-1", 49}, errorCase{"X = @(1 + 2\n", 95}, errorCase{"X$ = \"a\" @- \"b\"", 82},
        errorCase{"X% = 1 < 2 @= TRUE%", 82}, errorCase{"X = (1) @Y", 4},
        // literals and lexer
        errorCase{"X = @\"abc\nY = 1", 97}, errorCase{"X = @\"abc", 97}, errorCase{"X = 1@!", 27},
        errorCase{"X = %10@2", 26}, errorCase{"X = 1.2@.3", 40}, errorCase{"X = 1.@ ", 11},
        errorCase{"X = 1E2@E3", 45}, errorCase{"@X? = 1", 27}, errorCase{"N@# = 1", 27},
        errorCase{"X = 1 @\\ 2", 104}, errorCase{"X = 1@\r\n", 27}, errorCase{"@\rX = 1", 27},
        errorCase{"X = @99999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
                  "999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
                  "999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
                  "99999999999999999999999999999999999999999999999999999999999999999",
                  62},
        // functions and their arguments
        errorCase{"X = LEN @A$", 63}, errorCase{"X = LEN(A$@,)", 81}, errorCase{"X = LEN@(A$\n", 95},
        errorCase{"X = LEN(\"a\"@, 1)", 81}, errorCase{"X = MID$(\"a\"@)", 78}, errorCase{"X = MID$(\"a\", 2@)", 78},
        errorCase{"X = MID$(\"a\", @0, 1)", 65}, errorCase{"X = CHR$(@300)", 7}, errorCase{"X = LEFT$(\"a\", @2.5)", 83},
        errorCase{"X = LEFT$(\"a\", @-1)", 83}, errorCase{"X = LEN(@1)", 71}, errorCase{"X = ABS(@\"1\")", 60},
        errorCase{"X = MKTIME(1, 2, 3, 4, 5, @2147483648)", 35}, errorCase{"X = @LEN[1]", 23},
        errorCase{"X = DECODE(\"a\", @1)", 143}, errorCase{"X = CRC16(\"a\", @\"b\", 1)", 83},
        errorCase{"X = ENCODE$(@1, TRUE%)", 142}, errorCase{"X = @PI(1)", 24},
        errorCase{"X = COUNTLITEMS(@X$)", 61}, errorCase{"X = COUNTLITEMS(X @+ 1)", 21},
        errorCase{"X = LEN(\"a\" @Y)", 4}, errorCase{"X = LEN(\"a\"@;)", 47},
        errorCase{"@Len = 1", 10}, errorCase{"X = 1 + @REM", 48}));

// Joining an empty literal leaves the text as it was. QUT$, RET$ and TAB$ give a quotation mark, a
// carriage return and a tab.
TEST(sclExpression, stringsConcatenateAndLiteralsAreExact) {
    testRun r("A$ = \"ab\" + \"cd\" + \"\"\nE$ = \"\"\nQ$ = QUT$ + RET$ + TAB$");
    ASSERT_EQ(r.run(), 1);
    EXPECT_EQ(r.text("A$"), "abcd");
    gstr e;
    // Fetched as a gstr, because a std::string cannot tell null from empty.
    r.task->findVariable(gstr("E$"))->getString(e);
    EXPECT_FALSE(e.isNull());   // an empty literal is an empty text, not a null one
    EXPECT_EQ(r.text("Q$"), std::string("\"\r\t"));
}

// A product beyond a double goes on as infinity and still compares, whereas a power beyond it
// stops the program at the "^".
TEST(sclExpression, overflowingArithmeticStaysAnInfiniteReal) {
    testRun r("X = 1E300 * 1E300\nY% = X > 1E308");
    ASSERT_EQ(r.run(), 1);
    EXPECT_TRUE(std::isinf(r.number("X")));
    EXPECT_EQ(r.boolean("Y%"), 1);
    testRun p("X = 10 @^ 400");
    EXPECT_EQ(p.run(), 0);
    EXPECT_EQ(p.errorNumber(), 62);
    EXPECT_EQ(p.errorOffset(), p.marker);
}

// Three ways of nesting are driven past the bound: parentheses, NOT, and IF statements behind
// THEN. Each level takes more of the C++ stack, so the bound has to act first.
TEST(sclExpression, deepNestingIsAnErrorNotACrash) {
    std::string program = "X = " + std::string(5000, '(') + "1" + std::string(5000, ')');
    testRun r(program);
    EXPECT_EQ(r.run(), 0);
    EXPECT_EQ(r.errorNumber(), 62);
    std::string signs = "X% = ";
    for (int i = 0; i < 3000; ++i) signs += "NOT ";
    signs += "TRUE%";
    testRun s(signs);
    EXPECT_EQ(s.run(), 0);
    EXPECT_EQ(s.errorNumber(), 62);
    std::string ifs;
    // The conditions must be true, since a false one skips the rest and nothing nests.
    for (int i = 0; i < 3000; ++i) ifs += "IF 1 = 1 THEN ";
    testRun t(ifs + "X = 1");
    EXPECT_EQ(t.run(), 0);
    EXPECT_EQ(t.errorNumber(), 62);
}

// A$ starts with 2 characters, and 23 doublings make 2 * 2^23 = 16777216, which is still allowed.
// The first pass of the next loop asks for twice as much and fails.
TEST(sclExpression, aRunawayStringIsAnOverflowAtItsOperator) {
    // Doubling from 2 MB: the fourth doubling would pass the longest string a program may
    // build, and the error points at that "+".
    testRun r("A$ = \"xx\"\nFOR I = 1 TO 23: A$ = A$ + A$: NEXT I\nFOR I = 1 TO 5: B$ = A$ @+ A$: A$ = B$: NEXT I");
    EXPECT_EQ(r.run(), 0);
    EXPECT_EQ(r.errorNumber(), 62);
    EXPECT_EQ(r.errorOffset(), r.marker);
    // The sum fails before anything is stored, so A$ keeps its length.
    EXPECT_EQ(r.text("A$").size(), 16u * 1024 * 1024);
}

// The last line is the one that fails, so the values set by the lines before it can still be read.
TEST(sclLexer, blanksOperatorsAndContinuation) {
    testRun r("A=1\nB = 2\nC% = A=<B\nD% = A><B\nE = 1 + \\  \n  2\nX$Y = 5");
    // X$Y reads the variable X$ and then the identifier Y: an assignment operator is missing
    EXPECT_EQ(r.run(), 0);
    EXPECT_EQ(r.errorNumber(), 2);
    EXPECT_EQ(r.boolean("C%"), 1);
    EXPECT_EQ(r.boolean("D%"), 1);
    // A backslash followed only by blanks joins the next line, so E is 1 + 2.
    EXPECT_EQ(r.number("E"), 3);
}

// The names x and X mean one variable, which reaches 2, so the condition holds and the statement
// behind Then is tried.
TEST(sclLexer, keywordsIgnoreCaseAndWinOverVariables) {
    testRun r("x = 1: X = X + 1\nif x = 2 Then y = 5 ELSE: z = 1\nfor i = 1 TO 2: NEXT I");
    ASSERT_EQ(r.run(), 0);   // ELSE after a single-statement IF is a misplaced command
    EXPECT_EQ(r.errorNumber(), 38);
    EXPECT_EQ(r.number("X"), 2);
    EXPECT_EQ(r.number("Y"), 0);   // the statement failed before it stored
    EXPECT_EQ(r.task->findVariable(gstr("print")), nullptr);
}

// A number that opens a line is not part of its statement, whether blanks or a tab follow it.
TEST(sclLexer, lineNumbersArePassedOver) {
    testRun r("10 X = 1\n20   Y = X + 1\n30\tZ = 3");
    ASSERT_EQ(r.run(), 1);
    EXPECT_EQ(r.number("Y"), 2);
    EXPECT_EQ(r.number("Z"), 3);
}

// The first use with a bracket, even behind a blank, makes ARR an array of one dimension without a
// declaration. The sum is 2 + 4 + 6 = 12.
TEST(sclLexer, aNameWithABracketBecomesAnArrayAndItsUseIsCached) {
    testRun r("FOR I = 1 TO 3: ARR [I] = I * 2: NEXT I\nS = ARR[1] + ARR[2] + ARR[3]");
    ASSERT_EQ(r.run(), 1);
    EXPECT_EQ(r.task->findVariable(gstr("arr"))->dimensionCount(), 1);
    EXPECT_EQ(r.number("S"), 12);
    // A second run reads the same text through the lexer's cache and gives the same.
    ASSERT_EQ(r.run(), 1);
    EXPECT_EQ(r.number("S"), 12);
}

}  // namespace
