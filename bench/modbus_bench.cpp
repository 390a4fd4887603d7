// The bare Modbus RTU round trip over a pseudo-terminal against the simulated slave at
// DELAY 0: "read 8 holding registers" written through the station's serial line handle and
// its 21-byte reply read back, with nothing of the driver engine in between. It is the
// anchor that a station's own rate over the same kind of line is measured against.
//
// As in the first family's benchmark, this thread and the device's are pinned to CPUs of
// their own, and the figure is the median of many short rounds with its spread, so that a
// burst of load on the machine spoils a few rounds rather than the result.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "devices/jserialhandle.h"
#include "tools/simdevice/modbus.h"
#include "tools/simdevice/ptydevice.h"

namespace {

const char* slaveScript = "SLAVE 1\nHOLDING 0 100 200 300 400 500 600 700 800\n";

constexpr int rounds = 21;
constexpr int exchangesPerRound = 500;
constexpr uint32_t byteTimeoutMs = 1000;

// Slave 1, read holding registers from 0, eight of them.
std::string readEightRequest() { return simdevice::modbus::withCrc(std::string("\x01\x03\x00\x00\x00\x08", 6)); }

std::string readEightReply() {
    std::string pdu("\x01\x03\x10", 3);
    for (int value = 100; value <= 800; value += 100) {
        pdu.push_back(static_cast<char>(value >> 8));
        pdu.push_back(static_cast<char>(value & 0xFF));
    }
    return simdevice::modbus::withCrc(pdu);
}

// Writes the request and reads the reply byte by byte, as a port reads; false when a byte
// did not come or the reply differs.
bool exchange(jserialHandle& line, const std::string& request, const std::string& reply) {
    line.write(request.data(), static_cast<int>(request.size()));
    for (char expected : reply) {
        char c = 0;
        if (!line.readByte(&c, byteTimeoutMs) || c != expected) return false;
    }
    return true;
}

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
    const std::string request = readEightRequest();
    const std::string reply = readEightReply();
    std::vector<double> rates;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < exchangesPerRound; ++i) {
                if (!exchange(line, request, reply)) {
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

}  // namespace

// One run of many rounds; the counters carry the figures.
BENCHMARK(BM_ModbusBareReadHolding)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
