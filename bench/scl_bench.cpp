// Interpreter speed: a counted numeric loop and a loop of string work, each run as a whole
// program by a task that never aborts and has no instruction budget.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "scl/gcodetable.h"
#include "scl/scltask.h"

namespace {

class benchTask : public sclTask {
public:
    explicit benchTask(const gprogramReference& reference) : sclTask(reference) {}
    int isCategoryAllowed(int32_t) override { return 1; }
    int32_t getInstructionBudget() override { return -1; }
    int checkAbort(int32_t) override { return 0; }
    void reportError(const sclError& error, gcodeTable&) override {
        throw std::runtime_error(sclError::message(error.number).c_str());
    }
};

void runProgram(benchmark::State& state, const char* text, int64_t iterations) {
    gcodeTable program("BENCH");
    program.setText(text);
    gprogramReference reference(&program);
    for (auto _ : state) {
        benchTask task(reference);
        if (!task.run()) state.SkipWithError("the program failed");
    }
    state.SetItemsProcessed(state.iterations() * iterations);
}

void BM_sclCountedLoop(benchmark::State& state) {
    runProgram(state, "X = 0: FOR I = 1 TO 1000000: X = X + I * 2: NEXT I", 1000000);
}
BENCHMARK(BM_sclCountedLoop)->Unit(benchmark::kMillisecond);

void BM_sclStringLoop(benchmark::State& state) {
    runProgram(state,
               "N = 0\n"
               "FOR I = 1 TO 200000\n"
               "  A$ = \"station\" + \"-\" + \"alarm\"\n"
               "  IF A$ <> \"station-alarm\" THEN END\n"
               "  IF A$ > \"station\" AND A$ < \"tank\" THEN N = N + 1\n"
               "NEXT I",
               200000);
}
BENCHMARK(BM_sclStringLoop)->Unit(benchmark::kMillisecond);

// Built-in string functions: each pass makes four simple string calls (MID$, POS, a
// concatenation and STR$ of a real); items are calls.
void BM_sclStringFunctions(benchmark::State& state) {
    runProgram(state,
               "T$ = \"station-alarm-level\"\n"
               "FOR I = 1 TO 200000\n"
               "  A$ = MID$(T$, 9, 5)\n"
               "  P = POS(T$, A$)\n"
               "  B$ = A$ + \"x\"\n"
               "  S$ = STR$(I * 0.5)\n"
               "NEXT I",
               4 * 200000);
}
BENCHMARK(BM_sclStringFunctions)->Unit(benchmark::kMillisecond);

// A CRC-32 over a 256-byte text (all byte values once), built before the loop; items are calls.
void BM_sclCrc256(benchmark::State& state) {
    runProgram(state,
               "B$ = \"\"\n"
               "FOR I = 0 TO 255: B$ = B$ + CHR$(I): NEXT I\n"
               "FOR I = 1 TO 100000\n"
               "  C = CRC32(B$)\n"
               "NEXT I",
               100000);
}
BENCHMARK(BM_sclCrc256)->Unit(benchmark::kMillisecond);

}  // namespace
