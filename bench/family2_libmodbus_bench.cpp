// The example Modbus RTU station (second family, "read 8 holding registers") polling a
// libmodbus slave over a pseudo-terminal, against a plain libmodbus master polling the same
// slave on the same line, in alternating rounds of one run. The slave runs on the
// terminal's master side on a thread of its own; the station's port handle and the
// libmodbus master both open the terminal's slave side and take turns, one round each.
//
// A third side in the same rounds is the bare line: the station's own port handle purges,
// writes the request and reads the reply with nothing of the driver engine in between, the
// system calls every exchange of the station needs and no more. It is the floor both sides
// are measured against.
//
// A station's round ends when the deliveries of its exchanges have run on the executor:
// the station is charged for all of its work, and none of it spills into the next round.
//
// Reported: the median of the round ratios (the station's rate over the master's, so 1 is
// par), their spread, both rates, each side's rate over the bare line's (median of the
// round ratios), and the CPU per transaction of both: the process's CPU
// time over a round less the slave thread's, so that the station is charged for its port
// thread and its executor, and the master for its own calls; and the CPU of the thread the
// rounds run on alone (the station's port thread, the master's calls). On a pseudo-terminal
// the kernel passes written bytes on from the writer's processor once the writer waits, so
// that thread's time between its waits lies on the exchange's path whole.
//
// BM_Family2StationOnLibmodbusSlave and BM_LibmodbusMasterOnLibmodbusSlave run a fixed
// number of transactions of one kind only, for an instruction count under callgrind: the
// difference between two counts over the difference of their transactions leaves the
// setup out.
#include <benchmark/benchmark.h>
#include <modbus/modbus.h>
// The library names two of its constants ON and OFF as macros, which other libraries'
// headers included below use as template parameter names.
#undef ON
#undef OFF
#include <pthread.h>
#include <pty.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchsupport.h"
#include "bench/modbusstation.h"
#include "devices/jserialhandle.h"
#include "foundation/gworkqueue.h"

namespace {

constexpr int slaveAddress = 1;
constexpr int firstRegister = 0;
constexpr int registersRead = 8;
// The station's start-up sequence writes holding register 9.
constexpr int slaveHoldingRegisters = 16;
constexpr int libmodbusRounds = 21;
constexpr int transactionsPerRound = 500;
// How long the slave waits for a request before it looks whether it is to stop.
constexpr uint32_t slavePollMicroseconds = 100000;
constexpr int libmodbusLineBaud = 9600;
constexpr int libmodbusDataBits = 8;
constexpr int libmodbusStopBits = 1;
constexpr double nanosecondsPerMicrosecond = 1e3;

int64_t cpuNanoseconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A libmodbus RTU slave on the master side of a pseudo-terminal, answering on a thread of
// its own until it is destroyed.
class LibmodbusSlave {
public:
    bool start(std::string& error) {
        termios tio{};
        cfmakeraw(&tio);
        char name[256] = {};
        if (openpty(&m_master, &m_slave, name, &tio, nullptr) != 0) {
            error = "cannot open a pseudo-terminal";
            return false;
        }
        path = name;
        m_mapping = modbus_mapping_new(0, 0, slaveHoldingRegisters, 0);
        m_context = modbus_new_rtu(path.c_str(), libmodbusLineBaud, 'N', libmodbusDataBits, libmodbusStopBits);
        if (m_mapping == nullptr || m_context == nullptr) {
            error = "libmodbus refused the slave";
            return false;
        }
        for (int i = 0; i < slaveHoldingRegisters; ++i) m_mapping->tab_registers[i] = static_cast<uint16_t>(100 * (i + 1));
        modbus_set_slave(m_context, slaveAddress);
        modbus_set_socket(m_context, m_master);
        modbus_set_indication_timeout(m_context, 0, slavePollMicroseconds);
        m_thread = std::thread([this] { serve(); });
        pthread_getcpuclockid(m_thread.native_handle(), &m_cpuClock);
        return true;
    }
    ~LibmodbusSlave() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_context) modbus_free(m_context);  // not closed: the descriptors are ours
        if (m_mapping) modbus_mapping_free(m_mapping);
        if (m_master >= 0) ::close(m_master);
        if (m_slave >= 0) ::close(m_slave);
    }
    int64_t cpuNanoseconds() const { return ::cpuNanoseconds(m_cpuClock); }
    int64_t answered() const { return m_answered.load(); }

    std::string path;

private:
    void serve() {
        uint8_t request[MODBUS_RTU_MAX_ADU_LENGTH];
        while (!m_stop) {
            const int length = modbus_receive(m_context, request);
            if (length > 0 && modbus_reply(m_context, request, length, m_mapping) > 0) ++m_answered;
        }
    }

    int m_master = -1, m_slave = -1;
    modbus_t* m_context = nullptr;
    modbus_mapping_t* m_mapping = nullptr;
    std::thread m_thread;
    clockid_t m_cpuClock = CLOCK_THREAD_CPUTIME_ID;
    std::atomic<bool> m_stop{false};
    std::atomic<int64_t> m_answered{0};
};

// A plain libmodbus master on the terminal's slave side.
class LibmodbusMaster {
public:
    bool open(const std::string& path) {
        m_context = modbus_new_rtu(path.c_str(), libmodbusLineBaud, 'N', libmodbusDataBits, libmodbusStopBits);
        if (m_context == nullptr) return false;
        modbus_set_slave(m_context, slaveAddress);
        m_connected = modbus_connect(m_context) == 0;
        return m_connected;
    }
    ~LibmodbusMaster() {
        if (m_connected) modbus_close(m_context);
        if (m_context) modbus_free(m_context);
    }
    bool read() { return modbus_read_registers(m_context, firstRegister, registersRead, m_values) == registersRead; }

private:
    modbus_t* m_context = nullptr;
    bool m_connected = false;
    uint16_t m_values[registersRead] = {};
};

// The bare line: the stale input purged, then the request written and the reply read as
// the port reads them.
bool bareExchange(jserialHandle& line, const std::string& request, const std::string& reply) {
    line.clearReceive();
    return modbusbench::exchange(line, request, reply);
}

// Both sides on one slave, the work queue's executor started for the station's deliveries.
class SlaveAndBoth {
public:
    bool start(benchmark::State& state) {
        std::string error;
        if (!slave.start(error)) {
            state.SkipWithError(error.c_str());
            return false;
        }
        gworkQueue::instance().start();
        m_executorStarted = true;
        if (!station.load(slave.path, error)) {
            state.SkipWithError(error.c_str());
            return false;
        }
        if (!master.open(slave.path)) {
            state.SkipWithError("the libmodbus master cannot open the line");
            return false;
        }
        return true;
    }
    ~SlaveAndBoth() {
        if (m_executorStarted) {
            gworkQueue::instance().stop();
            gworkQueue::instance().drain();
        }
    }

    LibmodbusSlave slave;
    modbusbench::ExampleStation station;
    LibmodbusMaster master;

private:
    bool m_executorStarted = false;
};

// Seconds and CPU nanoseconds (the slave's left out) of one round.
struct RoundCost {
    double seconds = 0;
    int64_t cpu = 0;
    int64_t threadCpu = 0;  // of the thread that ran the round
    bool ok = false;
};

// The round ends once finish has returned: it waits for the work the transactions left
// behind (the station's last deliveries), which would otherwise run in the next round and
// be charged to the other side.
template <class F, class Finish>
RoundCost timedLibmodbusRound(const LibmodbusSlave& slave, int count, F transaction, Finish finish) {
    RoundCost cost;
    const int64_t cpuBefore = cpuNanoseconds(CLOCK_PROCESS_CPUTIME_ID) - slave.cpuNanoseconds();
    const int64_t threadBefore = cpuNanoseconds(CLOCK_THREAD_CPUTIME_ID);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
        if (!transaction()) return cost;
    finish();
    cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cost.cpu = cpuNanoseconds(CLOCK_PROCESS_CPUTIME_ID) - slave.cpuNanoseconds() - cpuBefore;
    cost.threadCpu = cpuNanoseconds(CLOCK_THREAD_CPUTIME_ID) - threadBefore;
    cost.ok = true;
    return cost;
}

void BM_Family2StationAgainstLibmodbusMaster(benchmark::State& state) {
    SlaveAndBoth both;
    if (!both.start(state)) return;
    std::vector<double> ratios, stationSeconds, masterSeconds, stationCpu, masterCpu, stationThreadCpu, masterThreadCpu;
    std::vector<double> stationOverBare, masterOverBare, bareSeconds, bareThreadCpu;
    bool ok = true;
    const std::string request = modbusbench::readEightRequest(), reply = modbusbench::readEightReply();
    auto station = [&] { return both.station.transaction(); };
    auto master = [&] { return both.master.read(); };
    auto bare = [&] { return bareExchange(both.station.port->handle(), request, reply); };
    auto stationFinish = [&] { runOwedDeliveries(both.station.steps); };
    auto rounds = [&] {
        for (int round = 0; round < libmodbusRounds && ok; ++round) {
            RoundCost s, m, b;
            // The order turns round every round, so that a drift in the machine's speed weighs on all alike.
            if (round % 2 == 0) {
                m = timedLibmodbusRound(both.slave, transactionsPerRound, master, nothingLeftBehind);
                s = timedLibmodbusRound(both.slave, transactionsPerRound, station, stationFinish);
                b = timedLibmodbusRound(both.slave, transactionsPerRound, bare, nothingLeftBehind);
            } else {
                b = timedLibmodbusRound(both.slave, transactionsPerRound, bare, nothingLeftBehind);
                s = timedLibmodbusRound(both.slave, transactionsPerRound, station, stationFinish);
                m = timedLibmodbusRound(both.slave, transactionsPerRound, master, nothingLeftBehind);
            }
            ok = s.ok && m.ok && b.ok;
            if (!ok) break;
            ratios.push_back(m.seconds / s.seconds);
            stationOverBare.push_back(b.seconds / s.seconds);
            masterOverBare.push_back(b.seconds / m.seconds);
            bareSeconds.push_back(b.seconds);
            bareThreadCpu.push_back(static_cast<double>(b.threadCpu) / transactionsPerRound / nanosecondsPerMicrosecond);
            stationSeconds.push_back(s.seconds);
            masterSeconds.push_back(m.seconds);
            stationCpu.push_back(static_cast<double>(s.cpu) / transactionsPerRound / nanosecondsPerMicrosecond);
            masterCpu.push_back(static_cast<double>(m.cpu) / transactionsPerRound / nanosecondsPerMicrosecond);
            stationThreadCpu.push_back(static_cast<double>(s.threadCpu) / transactionsPerRound / nanosecondsPerMicrosecond);
            masterThreadCpu.push_back(static_cast<double>(m.threadCpu) / transactionsPerRound / nanosecondsPerMicrosecond);
        }
    };
    int portNice = 0;
    for (auto _ : state) {
        // The rounds run on a thread started as a port's, unpinned, as the program runs its ports.
        if (!runOnPortThread(-1, portNice, rounds)) {
            state.SkipWithError("cannot start a port's thread");
            return;
        }
    }
    if (!ok || ratios.empty()) {
        state.SkipWithError("a transaction failed");
        return;
    }
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    state.counters["ratio_median"] = median(ratios);
    state.counters["ratio_min"] = *low;
    state.counters["ratio_max"] = *high;
    state.counters["ratio_q1"] = quantile(ratios, 0.25);
    state.counters["ratio_q3"] = quantile(ratios, 0.75);
    state.counters["station_per_s"] = transactionsPerRound / median(stationSeconds);
    state.counters["master_per_s"] = transactionsPerRound / median(masterSeconds);
    state.counters["station_cpu_us"] = median(stationCpu);
    state.counters["master_cpu_us"] = median(masterCpu);
    state.counters["cpu_ratio"] = median(stationCpu) / median(masterCpu);
    state.counters["station_thread_cpu_us"] = median(stationThreadCpu);
    state.counters["master_thread_cpu_us"] = median(masterThreadCpu);
    state.counters["bare_per_s"] = transactionsPerRound / median(bareSeconds);
    state.counters["bare_thread_cpu_us"] = median(bareThreadCpu);
    state.counters["station_over_bare"] = median(stationOverBare);
    state.counters["master_over_bare"] = median(masterOverBare);
    state.counters["port_nice"] = portNice;
    state.SetItemsProcessed(static_cast<int64_t>(ratios.size()) * transactionsPerRound * 3);
}

// range(0) transactions of the station alone, or of the master alone.
enum class pollingSide { station, master };

void runOneSide(benchmark::State& state, pollingSide side) {
    SlaveAndBoth both;
    if (!both.start(state)) return;
    const auto count = static_cast<int>(state.range(0));
    bool ok = true;
    int portNice = 0;
    auto transactions = [&] {
        for (int i = 0; i < count && ok; ++i) ok = side == pollingSide::station ? both.station.transaction() : both.master.read();
    };
    for (auto _ : state)
        if (!runOnPortThread(-1, portNice, transactions)) ok = false;
    if (!ok) state.SkipWithError("a transaction failed");
    state.SetItemsProcessed(count);
}

void BM_Family2StationOnLibmodbusSlave(benchmark::State& state) { runOneSide(state, pollingSide::station); }
void BM_LibmodbusMasterOnLibmodbusSlave(benchmark::State& state) { runOneSide(state, pollingSide::master); }

}  // namespace

BENCHMARK(BM_Family2StationAgainstLibmodbusMaster)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Family2StationOnLibmodbusSlave)->Arg(1000)->Arg(2000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibmodbusMasterOnLibmodbusSlave)->Arg(1000)->Arg(2000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
