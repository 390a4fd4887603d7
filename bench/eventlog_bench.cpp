// Event-log lines per second into a size-limited file: the full write path (clock, local
// time, line text, file write, size check, the periodic cut), without window or peers.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/gfile.h"
#include "foundation/plog.h"
#include "platform/testfolders.h"

namespace {

void eventLogLines(benchmark::State& state) {
    platform::TempFolder dir("eventlogbench");
    gfileName name;
    name.path.assign(dir.at("events.log").c_str());
    plog::setMaximumSize(static_cast<uint32_t>(state.range(0)));
    if (!plog::open(name)) {
        state.SkipWithError("log file did not open");
        return;
    }
    const gstr text("Register PUMP_3_RUN changed to ON (operator console 2)");
    int kind = 0;
    for (auto _ : state) {
        plog::write(text, kind, plog::window::shown, plog::reach::distributed);
        kind = (kind + 1) % plog::kindCount;
    }
    plog::close();
    plog::setMaximumSize(plog::defaultMaximumSize);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

// The default limit (2048 KB) and a small one that cuts often.
BENCHMARK(eventLogLines)->Arg(2097152)->Arg(65536)->MinTime(2.0)->UseRealTime();
