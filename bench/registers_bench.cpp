// Registers at station scale: a generated station of 100,000 bistate registers loaded
// through the station loader (time and memory), and state changes applied through the
// work queue's executor, each register followed by one listener, without and with a log
// line per change.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "foundation/gfile.h"
#include "foundation/gworkqueue.h"
#include "foundation/plog.h"
#include "platform/registry.h"
#include "platform/testfolders.h"
#include "registers/gbistatesupplement.h"
#include "registers/gregister.h"
#include "registers/gregisterdata.h"
#include "registers/gregisterservices.h"
#include "station/gkeyword.h"
#include "station/gobjectkind.h"
#include "station/gstationloader.h"

namespace {

// Generates a station file of numbered registers and measures three things on it: loading the
// file, building the same number of registers without the station, and pushing state changes
// through the work queue to listeners. Each benchmark first makes its temporary folder, installs
// the register kinds and names the station file, since the loader and the register table are
// shared by the whole process. The benchmarks that load a station also end it, so that the next
// one starts from an unloaded state.
constexpr int registerCount = 100000;

// The program's data folder, a fresh temporary one for each benchmark.
struct benchFolder {
    // Must stay declared before path, which is initialised from it.
    platform::TestHome home{"registersbench"};
    std::string path{home.path()};
};

gfileName writeStation(const std::string& folder, const char* level) {
    std::string text;
    text.reserve(static_cast<size_t>(registerCount) * 48);
    // The longest block, level STATUS with register 99999, takes 58 characters and the terminator,
    // so it fits; a longer title or level must keep within 96 or snprintf cuts off the END line.
    char line[96];
    for (int i = 0; i < registerCount; ++i) {
        std::snprintf(line, sizeof line, "BISTATE_REG R%06d\nLEVEL %s\nTITLE Register %d\nEND\n", i, level, i);
        text += line;
    }
    return writeStationFile(folder, "bench.stn", text);
}

void endStation() {
    closeStation();
    unloadStation();
}

void BM_LoadStation100k(benchmark::State& state) {
    benchFolder dir;
    gregisterInstallKinds();
    setRegisterDataStationFile("bench.stn");
    // Written once, ahead of the loop, so that generating the text is not timed.
    gfileName file = writeStation(dir.path, "ALARM");
    long memory = 0;
    for (auto _ : state) {
        long before = residentBytes();
        int result = loadStationFile(file);
        // The memory reading and the unloading stay outside the timed part; only the load counts.
        state.PauseTiming();
        long grown = residentBytes() - before;
        if (grown > memory) memory = grown;  // later loads reuse the first one's freed memory
        if (result != gloadOk) state.SkipWithError("the station did not load");
        endStation();
        state.ResumeTiming();
    }
    state.counters["registers"] = registerCount;
    state.counters["loadMB"] = static_cast<double>(memory) / (1024.0 * 1024.0);
}
BENCHMARK(BM_LoadStation100k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The registers' own share of a load, without the station's 100-bucket name table: each
// register is made, takes its lines and ends (registry reads included), then is freed.
void BM_RegisterDefinitionsWithoutTable(benchmark::State& state) {
    benchFolder dir;
    gregisterInstallKinds();
    setRegisterDataStationFile("bench.stn");
    // Called for its effect alone, so that any work its first call does falls before the timed
    // loop.
    stationKeywordTable();
    std::vector<gregister*> made;
    made.reserve(registerCount);
    char text[32];
    for (auto _ : state) {
        for (int i = 0; i < registerCount; ++i) {
            auto* reg = new gregister;
            std::snprintf(text, sizeof text, "R%06d", i);
            reg->name.assign(text);
            reg->setClass(&gobjectKind::bistateRegister());
            reg->dispatchKeyword(207, gstr("ALARM"));
            reg->dispatchKeyword(436, gstr("Register"));
            reg->dispatchKeyword(128, gstr(""));
            made.push_back(reg);
        }
        state.PauseTiming();
        // The vector holds plain owning pointers, so it must be emptied after the deletes or the
        // next iteration would free them again. Clearing keeps the capacity, and later rounds need
        // no reallocation.
        for (gregister* reg : made) delete reg;
        made.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RegisterDefinitionsWithoutTable)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// One instance serves every register. The count is a plain integer, so it is read only after the
// last waiting post has returned.
class countingListener : public gregisterListener {
public:
    void stateChanged(int) override { ++changes; }
    void refresh() override {}
    void setBlinking(int) override {}
    void setAlarmPending(int) override {}
    uint64_t changes = 0;
};

// A marker posted behind a round of changes: once it has run, the changes queued ahead of it have
// been taken too, as long as the queue keeps its order.
class nothingItem : public grequest {
public:
    void execute() override {}
};

// level NONE has no default log text (no line per change); STATUS writes "... on/off".
void changes(benchmark::State& state, const char* level, bool logFile) {
    benchFolder dir;
    gregisterInstallKinds();
    setRegisterDataStationFile("bench.stn");
    if (loadStationFile(writeStation(dir.path, level)) != gloadOk) {
        state.SkipWithError("the station did not load");
        return;
    }
    if (logFile) {
        gfileName name;
        name.path.assign((dir.path + "/events.log").c_str());
        if (!plog::open(name)) {
            state.SkipWithError("log file did not open");
            endStation();
            return;
        }
    }
    std::vector<gbistateSupplement*> supplements;
    // Sized once and never grown, because each register is handed the address of its node.
    std::vector<gregisterListenerNode> nodes(registerCount);
    countingListener listener;
    {
        jhashIterator it(&localRegisterTable());
        gregister* reg = nullptr;
        int i = 0;
        while (it.get(reg)) {
            nodes[i].listener = &listener;
            reg->addListener(&nodes[i]);
            supplements.push_back(reg->getBistateSupplement());
            ++i;
        }
    }
    gworkQueue& queue = gworkQueue::instance();
    // Flips between 1 and 0, so the four rounds set 1, 0, 1, 0 and no round repeats the value of
    // the one before.
    int32_t next = 1;
    for (auto _ : state) {
        for (gbistateSupplement* s : supplements) queue.post(new grequestSetBistate(s, next));
        // Without this wait the loop would time only the posting, not the execution.
        queue.post(new nothingItem, gworkQueue::posting::waitUntilRun);
        next = 1 - next;
    }
    // Four rounds over 100,000 registers make 400,000 items, so the reported rate reads as changes
    // per second.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(supplements.size()));
    state.counters["listenerCalls"] = static_cast<double>(listener.changes);
    // Runs while the nodes and the listener still exist, since the registers point to them, and
    // before the log is closed.
    endStation();
    if (logFile) plog::close();
}

void BM_ChangesWithoutLogLine(benchmark::State& state) { changes(state, "NONE", false); }
void BM_ChangesWithLogLine(benchmark::State& state) { changes(state, "STATUS", true); }
BENCHMARK(BM_ChangesWithoutLogLine)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();
BENCHMARK(BM_ChangesWithLogLine)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

}  // namespace
