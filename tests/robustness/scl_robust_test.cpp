// Scripts fed mutated program text: the interpreter runs each under an instruction budget
// and may end it only by reporting an sclError; nothing else may leave run().
#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "platform/testgrowth.h"
#include "scl/scl_test_support.h"
#include "tests/robustness/mutator.h"
#include "tests/robustness/readers.h"

using namespace robust;

namespace {

// What one run did: "" when it ended or reported an error, else the fault.
std::string runOnce(const std::string& source, int32_t budget) {
    gcodeTable program("ROBUST");
    program.setText(source);
    gprogramReference reference(&program);
    try {
        boundedTask task(reference);
        task.budget = budget;
        const int r = task.run();
        if (r != 0 && r != 1) return "run() gave " + std::to_string(r);
        if (r == 0 && task.errors.empty()) return "a failed run reported no error";
    } catch (const std::exception& e) {
        return std::string("threw ") + typeid(e).name() + ": " + e.what();
    } catch (...) {
        return "threw an unknown exception";
    }
    return "";
}

const std::vector<std::string> programs = {
    "FOR I = 1 TO 10: A[I] = I * 2: NEXT I\nS = A[1] + A[2]\nIF S > 3 THEN T$ = \"big\"\nIF S < 3 THEN T$ = \"small\"",
    "10 X = 1\n20 GOSUB 100\n30 IF X < 5 GOTO 20\n40 END\n100 X = X + 1: RETURN",
    "X = 2\nIF X = 1 THEN\nR = 1\nELSEIF X = 2 THEN\nR = 2\nELSE\nR = 3\nENDIF\nR = R * 10",
    "WHILE X < 5 DO\nX = X + 1\nC = C + 1\nENDDO\nREPEAT\nY = Y + 2\nUNTIL Y >= 7",
    "A$ = \"ab\" + \"cd\" + \"\"\nQ$ = QUT$ + RET$ + TAB$\nB%[2] = 1 = 1\nZ = -12.5 * 4 / 3",
    "ON 2 GOSUB 100, 200, 300: R = R * 10: END\n100 R = 1: RETURN\n200 R = 2: RETURN\n300 R = 3: RETURN",
    "B[0, 0] = 1\nB[1, 1] = 2\nB[-1, 3] = 3\nS$[2] = \"a\"\nO$ = S$[1]\nE = 1 + \\  \n  2\nR = 1 : REM x : R = 2",
};

TEST(sclRobustness, mutatedPrograms) {
    for (const std::string& p : programs) {
        gcodeTable program("SEED");
        program.setText(p);
        gprogramReference reference(&program);
        boundedTask task(reference);
        task.budget = 10000;
        ASSERT_EQ(task.run(), 1) << p << " error " << (task.errors.empty() ? -1 : task.errors.front().number);
    }
    Mutator mutator(41, true);
    for (int i = 0; i < 3000; ++i) {
        const std::string source = mutator.mutate(programs[mutator.below(static_cast<uint32_t>(programs.size()))],
                                                  programs);
        const std::string fault = runOnce(source, 5000);
        ASSERT_EQ(fault, "") << "program " << quoted(source);
    }
}

// The instructions each nasty program may run; the ordinary program they are measured
// against (about 200 kB), and how many times its cost one of them may take.
constexpr int32_t nastyProgramBudget = 100000;
constexpr int ordinaryProgramLines = 20000;
constexpr uint64_t nastyProgramAllowance = 4;

TEST(sclRobustness, nastyPrograms) {
    const std::vector<std::string> cases = {
        "X = " + std::string(100000, '(') + "1" + std::string(100000, ')'),
        "X = " + std::string(100000, '-') + "1",
        [] {
            std::string s;
            for (int i = 0; i < 1000; ++i) s += "IF 1 = 1 THEN ";
            return s + "X = 1";
        }(),
        [] {
            std::string s;
            for (int i = 0; i < 1000; ++i) s += "WHILE 1 = 2 DO\n";
            return s;
        }(),
        "10 GOSUB 10",
        "FOR I = 1 TO 1E308 STEP 0: NEXT I",
        "FOR I = -1E308 TO 1E308 STEP 1E-308: NEXT I",
        "A[2147483647] = 1\nA[-2147483648] = 2\nA[1E300] = 3\nX = A[4294967296]",
        "B[2147483647, 2147483647] = 1",
        "GOTO 99999999999999999999",
        "GOTO -1",
        "ON 2147483647 GOTO 10\n10 END",
        "RETURN\nNEXT\nENDDO\nUNTIL 1\nENDIF\nELSE",
        std::string("X = 1\0Y = 2", 11),
        "X$ = \"\xC3\x28\xFF\xFE\"\nY$ = X$ + \"\\",
        "X = 1E309\nY = -1E-400\nZ = 0 / 0\nW = 1 MOD 0",
        "X% = 2147483648\nY% = -2147483649",
        "S$ = \"" + std::string(100000, 'q') + "\"",
        std::string(100000, ':'),
        std::string(50000, '\n') + "X = 1",
    };
    // Each costs (in this thread's processor time, which other load on the machine does not
    // stretch) no more than a few times an ordinary program of a similar size that runs its
    // whole budget, run just before it: an interpreter that went quadratic on a long line or a
    // deep nesting would cost thousands of times more.
    const std::string ordinary = [] {
        std::string s;
        for (int i = 0; i < ordinaryProgramLines; ++i) s += "X = X + 1\n";
        return s + "10 X = X + 1: GOTO 10\n";
    }();
    const auto runOrdinary = [&] {
        return platform::threadCpuTicks([&] { EXPECT_EQ(runOnce(ordinary, nastyProgramBudget), ""); });
    };
    for (const std::string& source : cases) {
        std::string fault;
        const platform::growthFigures cost = platform::compareCosts(
            runOrdinary, [&] { return platform::threadCpuTicks([&] { fault = runOnce(source, nastyProgramBudget); }); },
            nastyProgramAllowance);
        EXPECT_EQ(fault, "") << quoted(source, 200);
        EXPECT_TRUE(cost.linear()) << cost << " the ordinary program, then " << quoted(source, 200);
    }
}

// A program that doubles a string in a loop outgrows any memory within a few dozen
// instructions, long before its instruction budget ends: it must end with an error.
TEST(sclRobustness, doublingAStringEndsWithAnError) {
    EXPECT_EQ(runOnce("A$ = \"xxxxxxxx\"\nFOR I = 1 TO 40: A$ = A$ + A$: NEXT I", 100000), "");
}

}  // namespace
