// Modbus RTU "read 8 holding registers" against the simulated slave on a pseudo-terminal
// at DELAY 0. The bare round trip writes the request through the station's serial line
// handle and reads its 21-byte reply back, with nothing of the driver engine in between:
// the anchor. The station's own rate runs the example station's polling steps over the
// same line in alternating rounds of one run: the elements build the request, the reply is
// matched element by element, and the values reach the driver objects and the registers
// through the work queue.
//
// The rounds run on a thread started as a port's, at the priority the program gives its
// ports, and the figure is the median of many short rounds with its spread, so that a
// burst of load on the machine spoils a few rounds rather than the result. The station's
// rate is measured twice: with that thread, the device's and the executor pinned to CPUs
// of their own, as in the first family's benchmark, and unpinned, as the program runs
// them. The counters also tell how often and how long the polling steps waited for the
// executor to free a reply buffer, and the executor's CPU time per transaction.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "bench/modbusstation.h"
#include "devices/family2/g2serialdevice.h"
#include "devices/gdeviceservices.h"
#include "devices/gporttransaction.h"
#include "devices/jserialhandle.h"
#include "devices/jserialport.h"
#include "foundation/gfile.h"
#include "foundation/gworkqueue.h"
#include "platform/testfolders.h"
#include "registers/gregisterservices.h"
#include "station/gkeyword.h"
#include "station/gobjectkind.h"
#include "station/gstationloader.h"
#include "station/gstationstartup.h"
#include "tools/simdevice/ptydevice.h"

namespace {

const char* slaveScript = "SLAVE 1\nHOLDING 0 100 200 300 400 500 600 700 800\n";

constexpr int rounds = 21;
constexpr int exchangesPerRound = 500;

void BM_ModbusBareReadHolding(benchmark::State& state) {
    KeepAffinity keep;
    const std::vector<int> cpus = allowedCpus();
    if (cpus.empty()) {
        state.SkipWithError("no CPU to pin to");
        return;
    }
    // The device's thread takes its CPU from the thread that starts it.
    pinThisThread(cpus[cpus.size() > 1 ? 1 : 0]);
    simdevice::PtyDevice sim;
    std::string error;
    const bool started = sim.start(slaveScript, &error);
    pinThisThread(cpus[0]);
    if (!started) {
        state.SkipWithError(error.c_str());
        return;
    }
    jserialHandle line;
    if (!line.open(sim.path().c_str(), 9600, 8, 0, 1, 0)) {
        state.SkipWithError("cannot open the line");
        return;
    }
    const std::string request = modbusbench::readEightRequest();
    const std::string reply = modbusbench::readEightReply();
    std::vector<double> rates;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < exchangesPerRound; ++i) {
                if (!modbusbench::exchange(line, request, reply)) {
                    state.SkipWithError("an exchange failed");
                    line.close();
                    return;
                }
            }
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            rates.push_back(exchangesPerRound / seconds);
        }
    }
    line.close();
    const double middle = median(rates);
    state.counters["transactions_per_s"] = middle;
    state.counters["rate_q1"] = quantile(rates, 0.25);
    state.counters["rate_q3"] = quantile(rates, 0.75);
    state.counters["iqr_pct"] = (quantile(rates, 0.75) - quantile(rates, 0.25)) / middle * 100.0;
    state.counters["exchange_us"] = 1e6 / middle;
    state.SetItemsProcessed(static_cast<int64_t>(rates.size()) * exchangesPerRound);
}

// range(0): 0 with the threads pinned apart, 1 unpinned as the program runs them.
void BM_ModbusStationAgainstBareLine(benchmark::State& state) {
    LineAgainstBare line;
    const threadPlacement placement = state.range(0) == 0 ? threadPlacement::pinnedApart : threadPlacement::unpinned;
    if (!line.start(state, modbusbench::exampleFile("modbus-rtu.sim"), placement)) return;
    const std::string request = modbusbench::readEightRequest();
    // The example slave's holding registers 0 to 7.
    const std::string reply = modbusbench::readEightReply({312, 215, 1450, 0, 0, 0, 0, 0});
    {
        modbusbench::ExampleStation example;
        std::string error;
        if (!example.load(line.sim.path(), error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        for (auto _ : state)
            line.run(state, rounds, exchangesPerRound, [&] { return modbusbench::exchange(example.port->handle(), request, reply); },
                     [&] { return example.transaction(); }, [&] { runOwedDeliveries(example.steps); });
        // How often, and how long on average, a transaction waited for the executor.
        const auto transactions = static_cast<double>(std::max<int64_t>(example.turn, 1));
        state.counters["buffer_wait_pct"] = static_cast<double>(example.bufferWaits()) / transactions * 100.0;
        state.counters["buffer_wait_us"] = example.bufferWaitSeconds() / transactions * 1e6;
        state.counters["executor_cpu_us"] = static_cast<double>(example.port->executorTime()) / 10.0 / transactions;
    }
    line.report(state);
}

}  // namespace

// One run of many rounds each; the counters carry the figures.
BENCHMARK(BM_ModbusBareReadHolding)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModbusStationAgainstBareLine)
    ->ArgName("unpinned")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
