// Expressions met again at a place are evaluated from their kept form: the same values, range
// bits, errors and error places as reading their words each time.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <ostream>

#include "scl/scl_test_support.h"

namespace {

struct bothWaysCase {
    const char* program;
    std::vector<const char*> numbers;   // number variables to compare
    std::vector<const char*> booleans;  // boolean variables to compare
};

// Failures name the program rather than the bytes of the case.
void PrintTo(const bothWaysCase& c, std::ostream* os) { *os << c.program; }

struct outcome {
    int ran = 0;
    int error = -1;
    int offset = -1;
    std::vector<uint64_t> bits;
    std::vector<int32_t> flags;
    std::vector<int> booleans;
};

outcome runOneWay(const bothWaysCase& c, bool forms) {
    testRun r(c.program);
    r.task->setExpressionForms(forms);
    outcome o;
    o.ran = r.run();
    o.error = r.errorNumber();
    o.offset = r.errorOffset();
    for (const char* name : c.numbers) {
        auto* v = dynamic_cast<sclNumericalVariable*>(r.task->findVariable(gstr(name)));
        o.bits.push_back(v ? std::bit_cast<uint64_t>(v->realValue()) : 0);
        o.flags.push_back(v ? v->rangeFlags() : -1);
    }
    for (const char* name : c.booleans) o.booleans.push_back(r.boolean(name));
    return o;
}

class sclArithmeticFormTest : public testing::TestWithParam<bothWaysCase> {};

TEST_P(sclArithmeticFormTest, agreesWithTheReader) {
    outcome kept = runOneWay(GetParam(), true);
    outcome read = runOneWay(GetParam(), false);
    EXPECT_EQ(kept.ran, read.ran);
    EXPECT_EQ(kept.error, read.error);
    EXPECT_EQ(kept.offset, read.offset);
    EXPECT_EQ(kept.bits, read.bits);
    EXPECT_EQ(kept.flags, read.flags);
    EXPECT_EQ(kept.booleans, read.booleans);
}

// Each program passes its expressions several times, so that all but the first pass use the
// kept forms.
INSTANTIATE_TEST_SUITE_P(
    programs, sclArithmeticFormTest,
    testing::Values(
        bothWaysCase{"X = 0: FOR I = 1 TO 50: X = X + I * 2: NEXT I", {"X", "I"}, {}},
        bothWaysCase{"X = 0.1: FOR I = 1 TO 40: X = X * 3 - I * 0.7 + 2 * I * I: Y = X: NEXT I", {"X", "Y"}, {}},
        // Past the 32-bit ranges, fractions, an infinity and its NaN: range bits of each kind.
        bothWaysCase{"X = 1: FOR I = 1 TO 400: X = X * 16: Y = X - X: Z = 4294967295 + I - 2: NEXT I",
                     {"X", "Y", "Z"}, {}},
        bothWaysCase{"FOR I = -3 TO 3: A% = I * I < 4: B% = I = 1: C% = 2 >= I + 1 - 1: NEXT I", {}, {"A%", "B%", "C%"}},
        bothWaysCase{"X = 5: FOR I = 1 TO 3: Y = X: Z = 7: W = -X: NEXT I", {"Y", "Z", "W"}, {}},
        // Words a form does not keep, beside ones it does.
        bothWaysCase{"FOR I = 1 TO 5: A = (I + 1) * 2: B = I / 4 + I ^ 2: C = MOD(I, 3) + 1: NEXT I", {"A", "B", "C"}, {}},
        // An error in the third pass, after the expressions before it were kept.
        bothWaysCase{"FOR I = 1 TO 5: A = I * 2\nB = 6 / (3 - I)\nNEXT I", {"A", "B"}, {}},
        bothWaysCase{"FOR I = 1 TO 3: A = I + 1: IF I = 3 THEN A = A + B$\nNEXT I", {"A"}, {}},
        bothWaysCase{"FOR I = 1 TO 3: A = I + 1 X\nNEXT I", {"A"}, {}},
        // GOSUB's line numbers and FOR's bounds are whole expressions too.
        bothWaysCase{"N = 2: S = 0: FOR I = 1 TO 10 STEP N - 1: GOSUB 100: NEXT I: END\n100 S = S + I: RETURN", {"S"}, {}}));

}  // namespace
