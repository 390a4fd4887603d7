// Pattern searches: the kind a port makes after every received byte (a short reply in a
// small window), and searches over the largest windows a station may ask for.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "foundation/gregex.h"

namespace {

std::unique_ptr<gregex> compiled(const char* text) {
    auto re = std::make_unique<gregex>();
    const char* cursor = nullptr;
    if (re->parseArgument(text, &cursor, 0) != 1) return nullptr;
    return re;
}

// A prefix, a value and a suffix, the reply at the end of a 64-byte window.
void BM_PatternSearchReply(benchmark::State& state) {
    auto prefix = compiled("\"\\x02V\"");
    auto value = compiled("[-+]?#+(.#+)?");
    auto suffix = compiled("\"\\r\"");
    const gregex* list[] = {prefix.get(), value.get(), suffix.get()};
    std::string window(50, 'x');
    window += "\x02V-1234.567\r";
    gpatternSearch search;
    for (auto _ : state) {
        benchmark::DoNotOptimize(search.search(list, 3, window.data(), static_cast<int32_t>(window.size()), 0, 0));
    }
}
BENCHMARK(BM_PatternSearchReply);

// Digits that never end in the wanted X, over windows up to the largest buffer size.
void BM_PatternSearchLongRun(benchmark::State& state) {
    auto re = compiled("#+X");
    const std::string window = std::string(static_cast<size_t>(state.range(0)), '7') + "Y1X";
    const gregex* list[] = {re.get()};
    gpatternSearch search;
    for (auto _ : state) {
        if (!search.search(list, 1, window.data(), static_cast<int32_t>(window.size()), 0, 0)) {
            state.SkipWithError("no match");
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PatternSearchLongRun)->Arg(4096)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
