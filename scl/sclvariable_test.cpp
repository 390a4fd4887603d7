// Variables and arrays: creation at first use, growth in both directions, reading outside,
// kinds, and the limits on subscripts and sizes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/testgrowth.h"

#include "scl/scl_test_support.h"

namespace {

sclArray* arrayOf(testRun& r, const char* name) {
    return dynamic_cast<sclArray*>(r.task->findVariable(gstr(name)));
}

TEST(sclArray, growsDownAndUpKeepingElements) {
    testRun r("A[5] = 1\nA[2] = 2\nA[9] = 3\nX = A[3] + A[4] + A[10] + A[1]\nY = A[5] * 100 + A[2] * 10 + A[9]");
    ASSERT_EQ(r.run(), 1) << r.errorNumber();
    sclArray* a = arrayOf(r, "A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->lowerBounds(), std::vector<int32_t>{2});
    EXPECT_EQ(a->extents(), std::vector<int32_t>{8});
    EXPECT_EQ(r.number("X"), 0);
    EXPECT_EQ(r.number("Y"), 123);
}

TEST(sclArray, twoDimensionsGrowInBothDirections) {
    testRun r("B[0, 0] = 1\nB[1, 1] = 2\nB[-1, 3] = 3\nB[2, -2] = 4\n"
              "X = B[0, 0] * 1000 + B[1, 1] * 100 + B[-1, 3] * 10 + B[2, -2]\nZ = B[-1, -2] + B[2, 3]");
    ASSERT_EQ(r.run(), 1) << r.errorNumber();
    sclArray* b = arrayOf(r, "B");
    EXPECT_EQ(b->lowerBounds(), (std::vector<int32_t>{-1, -2}));
    EXPECT_EQ(b->extents(), (std::vector<int32_t>{4, 6}));
    EXPECT_EQ(r.number("X"), 1234);
    EXPECT_EQ(r.number("Z"), 0);
}

// Filled one element at a time, upwards and downwards, an array is not copied whole at every
// step: filling eight times as many elements costs about eight times as much (in this
// thread's processor time, the least of several runs of each size), where copying at every
// step would cost the square of that. At a few thousand elements the copies already
// outweigh the interpreter's own work on each step, so that such a fault is past the limit.
TEST(sclArray, fillingElementByElementTakesLinearTime) {
    constexpr int fewElements = 2000;
    constexpr int manyElements = fewElements * 8;
    const auto fill = [](int n) {
        const std::string count = std::to_string(n), past = std::to_string(n + 1);
        return "FOR I = 1 TO " + count + ": A[I] = I: NEXT\n" + "FOR I = -1 TO -" + count + ": B[I] = I: NEXT\n" +
               "FOR I = 1 TO " + count + ": S = S + A[I] - B[-I]: NEXT\n" + "X = A[0] + A[" + past + "] + B[0] + B[-" +
               past + "]";
    };
    std::unique_ptr<testRun> r;
    int result = 0;
    const platform::growthFigures growth = platform::measureGrowthBy(
        platform::threadCpuClock{}, [&](int n) { r = std::make_unique<testRun>(fill(n)); },
        [&](int) { result = r->run(); }, fewElements, manyElements, platform::growthFigures::rule::leastCosts);
    EXPECT_TRUE(growth.linear()) << growth;
    // The last run was of the many elements.
    ASSERT_EQ(result, 1) << r->errorNumber();
    const double n = manyElements;
    EXPECT_EQ(r->number("S"), n * (n + 1));
    EXPECT_EQ(r->number("X"), 0);
    EXPECT_EQ(arrayOf(*r, "A")->lowerBounds(), std::vector<int32_t>{1});
    EXPECT_EQ(arrayOf(*r, "A")->extents(), std::vector<int32_t>{manyElements});
    EXPECT_EQ(arrayOf(*r, "B")->lowerBounds(), std::vector<int32_t>{-manyElements});
    EXPECT_EQ(arrayOf(*r, "B")->extents(), std::vector<int32_t>{manyElements});
}

// Growth that reuses the room ahead of the shape still shows only written elements, and a
// dimension's growth keeps every element of the others in place.
TEST(sclArray, roomAheadOfTheShapeStaysInvisible) {
    testRun r("FOR I = 1 TO 50: C[I, 1] = I: NEXT\n"
              "FOR J = 2 TO 40: C[J, J] = 1000 + J: NEXT\n"
              "FOR I = 1 TO 50: S = S + C[I, 1]: NEXT\n"
              "FOR J = 2 TO 40: T = T + C[J, J]: NEXT\n"
              "Z = C[3, 2] + C[51, 1] + C[1, 41] + C[0, 1]\n"
              "S$[3] = \"a\"\nS$[6] = \"b\"\nN$ = S$[5]\nO$ = S$[7]");
    ASSERT_EQ(r.run(), 1) << r.errorNumber();
    EXPECT_EQ(r.number("S"), 1275);
    EXPECT_EQ(r.number("T"), 39 * 1000 + 819);
    EXPECT_EQ(r.number("Z"), 0);
    EXPECT_EQ(arrayOf(r, "C")->extents(), (std::vector<int32_t>{50, 40}));
    gstr unwritten, outside;
    r.task->findVariable(gstr("N$"))->getString(unwritten);
    r.task->findVariable(gstr("O$"))->getString(outside);
    EXPECT_TRUE(unwritten.isNull());
    EXPECT_FALSE(outside.isNull());
    EXPECT_EQ(arrayOf(r, "S$")->extents(), std::vector<int32_t>{4});
}

TEST(sclArray, readingNeverGrowsAnArray) {
    testRun r("X = C[3]\nY = C[4]");
    ASSERT_EQ(r.run(), 1);
    EXPECT_EQ(arrayOf(r, "C")->extents(), std::vector<int32_t>{1});
    EXPECT_EQ(r.number("Y"), 0);
}

TEST(sclArray, stringElementsOutsideAreEmptyAndUnwrittenOnesNull) {
    testRun r("S$[2] = \"a\"\nO$ = S$[1]\nT$ = S$[2]\nS$[5] = \"b\"\nS$[1] = \"c\"\nU$ = S$[2]\nN$ = S$[4]");
    ASSERT_EQ(r.run(), 1);
    EXPECT_EQ(r.text("T$"), "a");
    EXPECT_EQ(r.text("U$"), "a");
    gstr outside, unwritten;
    r.task->findVariable(gstr("O$"))->getString(outside);
    r.task->findVariable(gstr("N$"))->getString(unwritten);
    EXPECT_FALSE(outside.isNull());
    EXPECT_EQ(outside.length(), 0);
    EXPECT_TRUE(unwritten.isNull());
}

TEST(sclArray, subscriptsAreRoundedTo33BitsAndNegativeOnesAllowed) {
    testRun r("A[0.1 * 30] = 7\nX = A[3]\nB[-5] = 1\nF%[1] = TRUE%\nY% = F%[1]");
    ASSERT_EQ(r.run(), 1) << r.errorNumber();
    EXPECT_EQ(r.number("X"), 7);
    EXPECT_EQ(r.boolean("Y%"), 1);
}

struct variableErrorCase {
    const char* program;
    int error;
};

class sclArrayErrorTest : public testing::TestWithParam<variableErrorCase> {};

TEST_P(sclArrayErrorTest, reportsNumberAndPlace) {
    testRun r(GetParam().program);
    EXPECT_EQ(r.run(), 0);
    EXPECT_EQ(r.errorNumber(), GetParam().error);
    EXPECT_EQ(r.errorOffset(), r.marker);
}

INSTANTIATE_TEST_SUITE_P(
    arrays, sclArrayErrorTest,
    testing::Values(variableErrorCase{"B[1, 1] = 1\nX = B[1@]", 77}, variableErrorCase{"B[1, 1] = 1\nX = B[1, 1@, 1]", 80},
                    variableErrorCase{"A[@2.5] = 1", 25}, variableErrorCase{"A[@536870912] = 1", 25}, variableErrorCase{"A[@\"x\"] = 1", 25},
                    variableErrorCase{"F%[1] @= 1", 82}, variableErrorCase{"A[1] = 1\nA @= 2", 0}, variableErrorCase{"A[1] = 1\nX = @A(1)", 24},
                    variableErrorCase{"A[1] = 1\nX = A @+ 1", 0}, variableErrorCase{"A@[1 : X = 1", 98}, variableErrorCase{"A[1 @X] = 1", 4},
                    variableErrorCase{"A[1] = 1\n@A[20000000] = 1", 1}, variableErrorCase{"A[-1] = 1\n@A[536870911] = 1", 1},
                    variableErrorCase{"B[0, 0] = 1\n@B[5000, 5000] = 1", 1}, variableErrorCase{"A[1] = 1\n@A[-2147483648] = 1", 1},
                    variableErrorCase{"A[1] = 1\nX = A[@]", 100}));

TEST(sclVariable, referencesCompareByVariableAndSubscripts) {
    testRun r("A[1, 2] = 1\nX = 1");
    ASSERT_EQ(r.run(), 1);
    sclVariable* a = r.task->findVariable(gstr("A"));
    sclVariable* x = r.task->findVariable(gstr("X"));
    sclVariableReference p{a, {1, 2}}, q{a, {1, 2}}, other{a, {2, 2}}, scalar{x, {}};
    EXPECT_TRUE(p == q);
    EXPECT_FALSE(p == other);
    EXPECT_FALSE(p == scalar);
    double value = 0;
    EXPECT_EQ(a->getRealElement(1, value), 0);   // two dimensions: not a result array
}

TEST(sclVariable, resultArraysAreReadByHostCode) {
    testRun r("RESULT[1] = 5\nRESULT[3] = 7");
    ASSERT_EQ(r.run(), 1);
    sclVariable* result = r.task->findVariable(gstr("RESULT"));
    double value = -1;
    EXPECT_EQ(result->getRealElement(3, value), 1);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(result->getRealElement(9, value), 1);
    EXPECT_EQ(value, 0);
}

TEST(sclVariable, identifierKinds) {
    EXPECT_EQ(identifierKind(gstr("A$")), 1);
    EXPECT_EQ(identifierKind(gstr("_b1%")), 4);
    EXPECT_EQ(identifierKind(gstr("X")), 2);
    EXPECT_EQ(identifierKind(gstr("1X")), 0);
    EXPECT_EQ(identifierKind(gstr("$")), 0);
    EXPECT_EQ(identifierKind(gstr("A#")), 0);
    EXPECT_EQ(identifierKind(gstr("")), 0);
}

}  // namespace
