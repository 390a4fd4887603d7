// First-family transactions on one port at DELAY 0 against the simulated device, measured
// against the bare request/reply round trip over the same line: what the transaction
// engine, the reply matching and the delivery cost on top of the line.
//
// A rate over a pseudo-terminal depends on where the scheduler puts the three threads
// involved (the one that runs the rounds at the port's priority, the device's and the
// executor's) far more than on the code, so the two are measured on the same pinned CPUs,
// in alternating rounds of one run, and the result is the median of the per-round ratios
// with their spread.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "devices/gcommandstep.h"
#include "devices/gdeviceservices.h"
#include "devices/gdriverpolled.h"
#include "devices/greplymatcher.h"
#include "devices/jserialport.h"
#include "foundation/gtailbuffer.h"
#include "foundation/gworkqueue.h"
#include "registers/gregister.h"
#include "registers/gregisterservices.h"
#include "station/gkeyword.h"
#include "station/gobjectkind.h"
#include "tools/simdevice/ptydevice.h"

namespace {

const char* script = "EXPECT \"T?\\r\" REPLY \"T=21.5\\r\"\n";

// Many short rounds: a burst of load on the machine spoils a few ratios, not the median.
constexpr int rounds = 21;
constexpr int exchangesPerRound = 500;

int feed(gstationObject& object, int id, const char* value) { return object.dispatchKeyword(id, gstr(value)); }

// A port over the simulated device with the benchmark's driver: two steps of the polling
// sequence take turns, so that the delivery of one reply on the executor overlaps the
// next exchange on the line, as a port runs them.
class Station {
public:
    bool build(const std::string& path, std::string& error) {
        stationKeywordTable();
        gregisterInstallKinds();
        gdevicesInstallKinds();
        gdatabaseObject* mask = gobjectKind::mask().defineObject(gstr("benchMask"));
        feed(*mask, keywordPattern, "\"T=#+.#+\"");
        feed(*mask, keywordSuffix, "\"\\r\"");
        feed(*mask, keywordTimeout, "1");
        feed(*mask, keywordBufferSize, "32");
        feed(*mask, keywordEnd, "");
        gdatabaseObject* driver = gobjectKind::driver().defineObject(gstr("BENCH"));
        feed(*driver, keywordCommand, "t, \"T?\\r\", temp");
        feed(*driver, keywordResponse, "temp, benchMask");
        feed(*driver, keywordEnd, "");

        port = std::make_unique<jserialPort>();
        port->name.assign("BENCHPORT");
        port->setDevicePath(path.c_str());
        port->setLine(9600, 8, 0, 1, 0);
        port->setLineTerminator(1);
        port->setDelay(gtimeout(0));
        port->setWaitForData(0);
        auto* device = dynamic_cast<gdriverPolled*>(port->findDevice(gstr("BENCH")));
        if (device == nullptr || (feed(*device, keywordEnd, ""), !device->bind())) {
            error = "the driver did not bind";
            return false;
        }
        for (int i = 0; i < 2; ++i) {
            steps[i] = std::make_unique<gdriverCommandStep>(port.get(), *device->findCommand(gstr("t")), i, nullptr);
            steps[i]->prepare();
        }
        if (!port->open(1, 0)) {
            error = "cannot open the port";
            return false;
        }
        return true;
    }
    ~Station() {
        for (auto& step : steps)
            if (step) step->nothingQueued.wait(gtimeout::infinite);
        steps[0].reset();
        steps[1].reset();
        if (port) port->handle().close();
        port.reset();
        gobjectKind::driver().table.clear();
        gobjectKind::mask().table.clear();
    }

    // The same exchange without the engine: write the command, read to the reply's end.
    bool bareExchange() {
        port->handle().write("T?\r", 3);
        char c = 0;
        do {
            if (!port->handle().readByte(&c, 1000)) return false;
        } while (c != '\r');
        return true;
    }
    bool transaction() { return steps[turn++ & 1]->execute(0) != 0; }

    std::unique_ptr<jserialPort> port;
    std::unique_ptr<gdriverCommandStep> steps[2];
    int64_t turn = 0;
};

void BM_FirstFamilyAgainstBareLine(benchmark::State& state) {
    LineAgainstBare line;
    if (!line.start(state, script)) return;
    {
        Station station;
        std::string error;
        if (!station.build(line.sim.path(), error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        for (auto _ : state)
            line.run(state, rounds, exchangesPerRound, [&] { return station.bareExchange(); },
                     [&] { return station.transaction(); }, [&] { runOwedDeliveries(station.steps); });
    }
    line.report(state);
}

// Judging a reply behind a run of noise, byte by byte, in a window of range(0) bytes: the
// whole window searched after every byte (range(1) 0), as before, or the starts followed
// (range(1) 1). The time is per received byte.
void BM_ReplyMatchingPerByte(benchmark::State& state) {
    const auto capacity = static_cast<int32_t>(state.range(0));
    const bool followed = state.range(1) != 0;
    gregex pattern, suffix;
    const char* cursor = nullptr;
    pattern.parseArgument("\"T=#+.#+\"", &cursor, 0);
    suffix.parseArgument("\"\\r\"", &cursor, 0);
    const gregex* list[3] = {nullptr, &pattern, &suffix};
    greplyMatcher matcher;
    matcher.setList(list, 3);
    std::string stream;
    for (int i = 0; i < 8000; ++i) stream.push_back("abcdefgT=x"[i % 10]);
    stream += "T=21.5\r";
    gtailBuffer window(capacity);
    gpatternSearch search;
    int64_t bytes = 0;
    for (auto _ : state) {
        window.assign(nullptr, 0);
        matcher.reset();
        int found = 0;
        for (char c : stream) {
            window.append(&c, 1);
            const char* data = reinterpret_cast<const char*>(window.data());
            found = followed ? matcher.feed(data, window.used(), search)
                             : search.search(list, 3, data, window.used(), 0, 0);
            if (found) break;
        }
        if (!found) {
            state.SkipWithError("the reply was not found");
            break;
        }
        bytes += static_cast<int64_t>(stream.size());
    }
    state.SetItemsProcessed(bytes);
}

}  // namespace

BENCHMARK(BM_ReplyMatchingPerByte)->ArgsProduct({{64, 4096}, {0, 1}})->ArgNames({"window", "followed"});
// One run of alternating rounds; the counters carry the figures.
BENCHMARK(BM_FirstFamilyAgainstBareLine)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
