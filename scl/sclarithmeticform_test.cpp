// Expressions and statements met again at a place are run from their kept form: the same
// values, range bits, errors and error places as reading their words each time.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "scl/scl_test_support.h"

namespace {

struct bothWaysCase {
    const char* program;
    std::vector<const char*> numbers;   // number variables to compare
    std::vector<const char*> booleans;  // boolean variables to compare
    std::vector<const char*> strings;   // string variables to compare, null or not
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
    std::vector<std::string> strings;
};

constexpr size_t bothWaysLongText = 80;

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
    for (const char* name : c.strings) {
        auto* v = dynamic_cast<sclStringVariable*>(r.task->findVariable(gstr(name)));
        if (!v || v->text().isNull()) {
            o.strings.push_back(v ? "(null)" : "(none)");
        } else {
            // A long text is compared by its length and a hash, so that a failure prints a line.
            const std::string_view text = v->text().view();
            o.strings.push_back(text.size() <= bothWaysLongText ? std::string(text)
                                                        : std::to_string(text.size()) + " bytes, hash " +
                                                              std::to_string(std::hash<std::string_view>{}(text)));
        }
    }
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
    EXPECT_EQ(kept.strings, read.strings);
}

// Each program passes its expressions several times, so that all but the first pass use the
// kept forms.
INSTANTIATE_TEST_SUITE_P(
    programs, sclArithmeticFormTest,
    testing::Values(
        bothWaysCase{"X = 0: FOR I = 1 TO 50: X = X + I * 2: NEXT I", {"X", "I"}, {}, {}},
        bothWaysCase{"X = 0.1: FOR I = 1 TO 40: X = X * 3 - I * 0.7 + 2 * I * I: Y = X: NEXT I", {"X", "Y"}, {}, {}},
        // Past the 32-bit ranges, fractions, an infinity and its NaN: range bits of each kind.
        bothWaysCase{"X = 1: FOR I = 1 TO 400: X = X * 16: Y = X - X: Z = 4294967295 + I - 2: NEXT I",
                     {"X", "Y", "Z"}, {}, {}},
        bothWaysCase{"FOR I = -3 TO 3: A% = I * I < 4: B% = I = 1: C% = 2 >= I + 1 - 1: NEXT I", {}, {"A%", "B%", "C%"}, {}},
        bothWaysCase{"X = 5: FOR I = 1 TO 3: Y = X: Z = 7: W = -X: NEXT I", {"Y", "Z", "W"}, {}, {}},
        // Words a form does not keep, beside ones it does.
        bothWaysCase{"FOR I = 1 TO 5: A = (I + 1) * 2: B = I / 4 + I ^ 2: C = MOD(I, 3) + 1: NEXT I", {"A", "B", "C"}, {}, {}},
        // An error in the third pass, after the expressions before it were kept.
        bothWaysCase{"FOR I = 1 TO 5: A = I * 2\nB = 6 / (3 - I)\nNEXT I", {"A", "B"}, {}, {}},
        bothWaysCase{"FOR I = 1 TO 3: A = I + 1: IF I = 3 THEN A = A + B$\nNEXT I", {"A"}, {}, {}},
        bothWaysCase{"FOR I = 1 TO 3: A = I + 1 X\nNEXT I", {"A"}, {}, {}},
        // GOSUB's line numbers and FOR's bounds are whole expressions too.
        bothWaysCase{"N = 2: S = 0: FOR I = 1 TO 10 STEP N - 1: GOSUB 100: NEXT I: END\n100 S = S + I: RETURN", {"S"}, {}, {}},
        // Line numbers read again: GOTO, ON's list, and a line that is not there in a late pass.
        bothWaysCase{"S = 0: FOR I = 1 TO 6: ON I - 3 GOSUB 200, 300: GOTO 100\n"
                     "100 S = S + 1: NEXT: IF S > 0 THEN GOSUB 400\n"
                     "200 S = S + 10: RETURN\n300 S = S + 100: RETURN", {"S", "I"}, {}, {}},
        bothWaysCase{"FOR I = 1 TO 4: IF I < 3 THEN GOSUB 10 ELSE GOSUB 20\n10 N = I: RETURN", {"N"}, {}, {}},
        // NEXT of nested loops, named and not, and one that names the wrong loop late.
        bothWaysCase{"S = 0: FOR I = 1 TO 3: FOR J = I TO 4 STEP 2: S = S * 3 + J: NEXT: NEXT I", {"S", "I", "J"}, {}, {}},
        bothWaysCase{"FOR I = 1 TO 3: FOR J = 1 TO 2: NEXT J: IF I = 2 THEN FOR K = 1 TO 2\nNEXT I", {"I", "J"}, {}, {}},
        bothWaysCase{"FOR I = 1 TO 3: X = I\nNEXT I: NEXT I", {"X", "I"}, {}, {}},
        // Assignments kept with their ends: a line's end, the text's end, after THEN.
        bothWaysCase{"FOR I = 1 TO 3: IF I > 1 THEN X = X + I\nY = X * 2\nNEXT I\nZ = Y", {"X", "Y", "Z"}, {}, {}},
        // Strings: literals, other variables, the variable itself first, null values, and the
        // assignments a kept sum must leave to the reader.
        bothWaysCase{"FOR I = 1 TO 4: A$ = \"ab\": A$ = A$ + \"-c\" + B$ + \"\": C$ = B$: D$ = B$ + B$: NEXT I",
                     {}, {}, {"A$", "B$", "C$", "D$"}},
        bothWaysCase{"FOR I = 1 TO 5: A$ = A$ + \"x\": B$ = \"<\" + A$ + \">\": C$ = A$ + A$: NEXT I", {}, {},
                     {"A$", "B$", "C$"}},
        bothWaysCase{"FOR I = 1 TO 4: A$ = \"k\" + A$ + \".\": B$ = B$ + \"-\" + B$: NEXT I", {}, {}, {"A$", "B$"}},
        bothWaysCase{"FOR I = 1 TO 3: A$ = \"\": B$ = B$ + A$: C$ = \"q\"  +  \"r\"  \nNEXT I", {}, {}, {"A$", "B$", "C$"}},
        // A variable made null again (N$ is never set) and then extended by nothing.
        bothWaysCase{"FOR I = 1 TO 3: B$ = N$: C$ = B$ + N$: B$ = B$ + \"\": D$ = N$ + B$: NEXT I", {}, {},
                     {"B$", "C$", "D$"}},
        bothWaysCase{"FOR I = 1 TO 3: A$ = \"n\" + STR$(I) + (\"p\"): B$ = A$ + \"x\" = \"y\": NEXT I", {}, {},
                     {"A$", "B$"}},
        bothWaysCase{"FOR I = 1 TO 3: A$ = \"t\" + I: NEXT I", {}, {}, {"A$"}},
        // Doubling a string until it is too long: the error at the "+" that overflows, in a
        // late pass, with the variables as they were before that statement.
        bothWaysCase{"A$ = \"0123456789abcdef\": FOR I = 1 TO 30: B$ = A$: A$ = A$ + B$: N = I: NEXT I", {"N"}, {},
                     {"B$"}},
        bothWaysCase{"A$ = \"0123456789abcdef\": FOR I = 1 TO 30: A$ = A$ + A$: C$ = \"x\" + A$ + A$: N = I: NEXT I",
                     {"N"}, {}, {"A$", "C$"}}));

// A kept string sum runs only where its words could be read: one level below the bound it
// runs, at the last level it leaves the words to report the overflow.
TEST(sclStatementForm, aKeptSumKeepsTheNestingBound) {
    testRun r("A$ = A$ + @\"x\"");
    ASSERT_EQ(r.run(), 1);
    struct Case {
        int32_t depth;
        int ran;
        const char* after;
    } cases[] = {{sclTask::maxNesting - 2, 1, "xx"}, {sclTask::maxNesting - 1, 0, "xx"}};
    for (const Case& c : cases) {
        std::deque<sclTask::nestingGuard> held;
        for (int32_t i = 0; i < c.depth; ++i) held.emplace_back(*r.task, r.program.text());
        r.task->errors.clear();
        EXPECT_EQ(r.run(), c.ran) << c.depth;
        EXPECT_EQ(r.text("A$"), c.after) << c.depth;
        if (!c.ran) {
            EXPECT_EQ(r.errorNumber(), 62);
            EXPECT_EQ(r.errorOffset(), r.marker);
        }
    }
}

}  // namespace
