// The interpreter against Lua 5.4 in the same process, on three loops written the same way in
// both languages: a counted loop of arithmetic, a subroutine call per pass, and a string built
// by appending. Each benchmark iteration is one round that runs the SCL program and the Lua
// chunk once each, in alternating order, and times both by the thread's CPU time, so that the
// other work of a busy machine weighs on both sides alike. The counters give each side's rate
// in millions of passes per second and the ratio Lua rate / SCL rate (the median of the rounds,
// and their lowest and highest).
//
// ORVANT_SCL_LUA_PASSES sets the passes of each loop (default 2000000), ORVANT_SCL_LUA_ROUNDS
// the rounds (default 7). For an instruction count of the interpreter alone, run it under
// callgrind with few passes and --toggle-collect='*sclLuaRunScl*' (Lua's: '*luaRun*'); the
// difference between two pass counts divided by theirs is the count per pass.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include <lua.hpp>

#include "scl/gcodetable.h"
#include "scl/scltask.h"

namespace {

constexpr int64_t defaultPasses = 2000000;
constexpr int64_t defaultRounds = 7;
constexpr double million = 1e6;

int64_t settingFromEnvironment(const char* name, int64_t fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    long long value = std::strtoll(text, nullptr, 10);
    return value > 0 ? value : fallback;
}

int64_t passes() {
    static const int64_t n = settingFromEnvironment("ORVANT_SCL_LUA_PASSES", defaultPasses);
    return n;
}

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

class sclLuaTask : public sclTask {
public:
    explicit sclLuaTask(const gprogramReference& reference) : sclTask(reference) {}
    int isCategoryAllowed(int32_t) override { return 1; }
    int32_t getInstructionBudget() override { return -1; }
    int checkAbort(int32_t) override { return 0; }
    void reportError(const sclError& error, gcodeTable&) override {
        throw std::runtime_error(sclError::message(error.number).c_str());
    }
};

// One run of the SCL program; the value of its variable R. Kept out of line so that callgrind
// can count it alone.
[[gnu::noinline]] double sclLuaRunScl(gcodeTable& program) {
    gprogramReference reference(&program);
    sclLuaTask task(reference);
    if (!task.run()) throw std::runtime_error("the SCL program failed");
    double r = 0;
    sclVariable* result = task.findVariable(gstr("R"));
    if (!result || !result->getReal(r)) throw std::runtime_error("the SCL program left no R");
    return r;
}

struct luaState {
    lua_State* L = luaL_newstate();
    luaState() {
        if (!L) throw std::runtime_error("no Lua state");
        luaL_openlibs(L);
    }
    ~luaState() { lua_close(L); }
    luaState(const luaState&) = delete;
    luaState& operator=(const luaState&) = delete;
};

[[gnu::noinline]] double luaRun(lua_State* L) {
    lua_pushvalue(L, -1);
    if (lua_pcall(L, 0, 1, 0) != LUA_OK) throw std::runtime_error(lua_tostring(L, -1));
    double r = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return r;
}

// Both programs leave the same number (R in SCL, the chunk's result in Lua), checked each
// round so that neither side is timed doing less work than the other.
struct loopPair {
    const char* name;
    const char* scl;   // %N% stands for the number of passes
    const char* lua;
};

const loopPair loops[] = {
    {"counted",
     "X = 0: FOR I = 1 TO %N%: X = X + I * 2: NEXT I: R = X",
     "local x = 0 for i = 1, %N% do x = x + i * 2 end return x"},
    {"gosub",
     "X = 0: FOR I = 1 TO %N%: GOSUB 100: NEXT I: R = X: END\n"
     "100 X = X + 1: RETURN",
     "local x = 0 local function f() x = x + 1 end for i = 1, %N% do f() end return x"},
    {"append",
     "FOR I = 1 TO %N%: A$ = \"station\": A$ = A$ + \"-alarm\": NEXT I: R = LEN(A$) * %N%",
     "local a for i = 1, %N% do a = 'station' a = a .. '-alarm' end return #a * %N%"},
};

std::string withPasses(const char* text) {
    std::string out(text);
    const std::string mark = "%N%";
    const std::string n = std::to_string(passes());
    for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + n.size()))
        out.replace(at, mark.size(), n);
    return out;
}

void BM_sclAgainstLua(benchmark::State& state, const loopPair* loop) {
    const int64_t n = passes();
    const std::string sclText = withPasses(loop->scl);
    const std::string luaText = withPasses(loop->lua);
    gcodeTable program("BENCH");
    program.setText(sclText.c_str());
    luaState lua;
    if (luaL_loadstring(lua.L, luaText.c_str()) != LUA_OK) {
        state.SkipWithError(lua_tostring(lua.L, -1));
        return;
    }
    std::vector<double> ratios;
    double sclSeconds = 0, luaSeconds = 0;
    int64_t round = 0;
    for (auto _ : state) {
        double sclResult = 0, luaResult = 0, sclTime = 0, luaTime = 0;
        for (int side = 0; side < 2; ++side) {
            // Alternate which side runs first, so that neither always finds the caches warm.
            bool sclNow = (side == 0) == (round % 2 == 0);
            double start = threadSeconds();
            if (sclNow) sclResult = sclLuaRunScl(program);
            else luaResult = luaRun(lua.L);
            double spent = threadSeconds() - start;
            (sclNow ? sclTime : luaTime) = spent;
        }
        if (sclResult != luaResult) {
            state.SkipWithError("SCL and Lua computed different results");
            return;
        }
        sclSeconds += sclTime;
        luaSeconds += luaTime;
        ratios.push_back(sclTime / luaTime);
        ++round;
    }
    std::sort(ratios.begin(), ratios.end());
    double rounds = static_cast<double>(ratios.size());
    state.counters["scl_Mps"] = rounds * static_cast<double>(n) / sclSeconds / million;
    state.counters["lua_Mps"] = rounds * static_cast<double>(n) / luaSeconds / million;
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_max"] = ratios.back();
    state.SetItemsProcessed(state.iterations() * 2 * n);
}

[[maybe_unused]] const bool registered = [] {
    const int64_t rounds = settingFromEnvironment("ORVANT_SCL_LUA_ROUNDS", defaultRounds);
    for (const loopPair& loop : loops)
        benchmark::RegisterBenchmark((std::string("BM_sclAgainstLua/") + loop.name).c_str(), BM_sclAgainstLua, &loop)
            ->Iterations(rounds)
            ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
