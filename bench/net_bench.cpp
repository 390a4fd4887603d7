// The station server at scale. A station of 10,000 digital registers whose values change
// 100,000 times a second, followed by 100 loopback clients each on a data link to every
// register: changes delivered per second to all clients, whether every client ends with
// the station's values and every change, the latency from change to client (median and
// 99th percentile), the server's processor time and memory growth, the executor's largest
// backlog. In the same run the anchor: one writer sends the same messages to 100 loopback
// sockets with the same batching (gathered and sent by the same sender), read by the same
// clients, in several rounds, each with its ratio of the median latencies. Then the time to
// transfer a station of 100,000 registers to one client.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "benchsupport.h"
#include "foundation/gfile.h"
#include "foundation/gservices.h"
#include "foundation/gworkqueue.h"
#include "net/gremoteserver.h"
#include "platform/testfolders.h"
#include "registers/gdigitalsupplement.h"
#include "registers/gregister.h"
#include "registers/gregisterdata.h"
#include "registers/gregisterservices.h"
#include "station/gobjectkind.h"
#include "station/gstationloader.h"
#include "tools/peer/gpeerclient.h"

namespace {

constexpr int registerCount = 10000;
constexpr int clientCount = 100;
constexpr int changesPerSecond = 100000;
constexpr int seconds = 3;
constexpr int changeCount = changesPerSecond * seconds;
constexpr int sampleEvery = 16;  // latency samples: every 16th delivery of each client
constexpr int transferRegisters = 100000;

using clock = std::chrono::steady_clock;

int64_t nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now().time_since_epoch()).count(); }

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

std::string registerName(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "D%05d", i);
    return name;
}

gfileName writeStation(const std::string& folder, int count) {
    std::string text;
    char block[96];
    for (int i = 0; i < count; ++i) {
        std::snprintf(block, sizeof block, "DIGITAL_REG D%05d\nLEVEL NONE\nEND\n", i);
        text += block;
    }
    return writeStationFile(folder, "net.stn", text);
}

// When each change was made (its value is its number + 1).
std::vector<int64_t> g_madeAt;

// A client reading value messages from its socket: [6][name][uint32], [8][name], [9][name].
class reader {
public:
    explicit reader(_fsocket& socket) : m_socket(socket), m_last(registerCount, 0) {}

    // Reads until the last change has come, or the socket ends.
    void run() {
        const double cpuStart = threadCpuSeconds();
        std::vector<unsigned char> buffer(1 << 16);
        size_t have = 0;
        try {
            while (!lastSeen) {
                int32_t n = m_socket.receiveSome(buffer.data() + have, static_cast<int32_t>(buffer.size() - have));
                have += static_cast<size_t>(n);
                size_t at = 0;
                for (;;) {
                    size_t used = parse(buffer.data() + at, have - at);
                    if (used == 0) break;
                    at += used;
                }
                std::memmove(buffer.data(), buffer.data() + at, have - at);
                have -= at;
            }
        } catch (const fsocketError&) {
            failed = true;
        }
        lastDeliveryNs = nowNs();
        cpuSeconds = threadCpuSeconds() - cpuStart;
    }

    std::atomic<int64_t> delivered{0};
    std::atomic<int64_t> initial{0};  // the present values of the link's opening ([8], [9])
    bool lastSeen = false;
    std::vector<double> latenciesUs;
    int64_t lastDeliveryNs = 0;
    double cpuSeconds = 0;
    bool failed = false;
    const std::vector<uint32_t>& last() const { return m_last; }

private:
    // The length of one whole message at p, 0 when more bytes are needed.
    size_t parse(const unsigned char* p, size_t n) {
        if (n < 5) return 0;
        const uint8_t code = p[0];
        if (code != gpeer::codeFullState && code != gpeer::codeValidity && code != gpeer::codeUserMask)
            throw fsocketError(fsocketError::protocolError);
        const uint32_t tag = (uint32_t{p[1]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 8) | p[4];
        const size_t length = tag & 0xFFFF;
        size_t size = 5 + length + (code == gpeer::codeFullState ? 4 : 0);
        if (n < size) return 0;
        int index = 0;
        for (size_t i = 6; i < 5 + length; ++i) index = index * 10 + (p[i + 0] - '0');
        if (code != gpeer::codeFullState) initial.fetch_add(1, std::memory_order_relaxed);
        if (code == gpeer::codeFullState) {
            const unsigned char* v = p + 5 + length;
            const uint32_t value = (uint32_t{v[0]} << 24) | (uint32_t{v[1]} << 16) | (uint32_t{v[2]} << 8) | v[3];
            if (index >= 0 && index < registerCount) m_last[static_cast<size_t>(index)] = value;
            const int64_t count = delivered.fetch_add(1, std::memory_order_relaxed) + 1;
            // Each link gets its changes in order: the last change ends its run.
            if (value == static_cast<uint32_t>(changeCount)) lastSeen = true;
            if (value >= 1 && value <= static_cast<uint32_t>(changeCount) && count % sampleEvery == 0)
                latenciesUs.push_back(static_cast<double>(nowNs() - g_madeAt[value - 1]) / 1000.0);
        }
        return size;
    }

    _fsocket& m_socket;
    std::vector<uint32_t> m_last;
};

struct figures {
    double deliveredPerSecond = 0;
    double medianUs = 0;
    double p99Us = 0;
    double cpuPercent = 0;  // of one core, the sending side only
    double memoryMB = 0;
    int32_t executorBacklog = 0;  // the most changes waiting for the executor (server only)
    bool complete = false;  // every client has every change and the last values
};

// Makes the changes at the rate: make(i) for i from 0, each at its time.
template <class Make>
void paced(Make make) {
    const int64_t start = nowNs();
    const int64_t step = 1000000000LL / changesPerSecond;
    int i = 0;
    while (i < changeCount) {
        const int64_t due = (nowNs() - start) / step + 1;
        for (; i < changeCount && i < due; ++i) {
            g_madeAt[static_cast<size_t>(i)] = nowNs();
            make(i);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Reads with every reader in a thread of its own while the writer makes the changes; the
// figures of the sending side (the process's processor time less the readers').
template <class Write>
figures measure(std::vector<std::unique_ptr<reader>>& readers, int64_t initialEach, int64_t expectedEach, Write writeAll,
                const std::vector<uint32_t>& finalValues) {
    std::vector<std::thread> threads;
    for (auto& r : readers) threads.emplace_back([&r] { r->run(); });
    // The changes begin once every link has its present values.
    for (auto& r : readers)
        while (r->initial.load() < initialEach) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const long memoryBefore = residentBytes();
    const double cpuBefore = processCpuSeconds();
    const int64_t start = nowNs();
    double writerCpu = 0;
    std::thread writer([&] {
        const double c = threadCpuSeconds();
        writeAll();
        writerCpu = threadCpuSeconds() - c;
    });
    writer.join();
    long memoryPeak = residentBytes();
    for (auto& t : threads) t.join();
    memoryPeak = std::max(memoryPeak, residentBytes());
    const double cpu = processCpuSeconds() - cpuBefore;
    figures f;
    int64_t end = start, total = 0;
    double readersCpu = 0;
    std::vector<double> samples;
    f.complete = true;
    for (auto& r : readers) {
        end = std::max(end, r->lastDeliveryNs);
        total += r->delivered.load();
        readersCpu += r->cpuSeconds;
        samples.insert(samples.end(), r->latenciesUs.begin(), r->latenciesUs.end());
        // A change made while a link's opening sends its present values may reach it twice.
        if (r->failed || r->delivered.load() < expectedEach || r->last() != finalValues) {
            if (f.complete)
                std::fprintf(stderr, "a reader: failed %d, delivered %lld of %lld, last values %s\n", r->failed ? 1 : 0,
                             static_cast<long long>(r->delivered.load()), static_cast<long long>(expectedEach),
                             r->last() == finalValues ? "equal" : "differ");
            f.complete = false;
        }
    }
    const double wall = static_cast<double>(end - start) * 1e-9;
    f.deliveredPerSecond = static_cast<double>(total) / wall;
    if (!samples.empty()) {
        f.medianUs = median(samples);
        f.p99Us = quantile(samples, 0.99);
    }
    f.cpuPercent = (cpu - readersCpu - writerCpu) / wall * 100.0;
    f.memoryMB = static_cast<double>(memoryPeak - memoryBefore) / (1024.0 * 1024.0);
    return f;
}

// The last value each register is given by the changes.
std::vector<uint32_t> finalValues() {
    std::vector<uint32_t> last(registerCount, 0);
    for (int i = 0; i < changeCount; ++i) last[static_cast<size_t>(i % registerCount)] = static_cast<uint32_t>(i + 1);
    return last;
}

figures serverRun(const std::string& folder) {
    if (loadStationFile(writeStation(folder, registerCount)) != gloadOk) return {};
    std::vector<gdigitalSupplement*> supplements;
    std::vector<gpeer::subscription> subscriptions;
    for (int i = 0; i < registerCount; ++i) {
        auto* reg = static_cast<gregister*>(localRegisterTable().find(gstr(registerName(i).c_str())));
        supplements.push_back(static_cast<gdigitalSupplement*>(reg->getSupplement()));
        gpeer::subscription s;
        s.cls = gpeer::registerClass::digital;
        s.name = gstr(registerName(i).c_str());
        subscriptions.push_back(s);
    }
    gremoteServer& server = gremoteServer::instance();
    gremoteServer::settings settings;
    settings.port = 0;
    settings.maxConnections = clientCount + 8;
    // Every client comes from the loopback address.
    settings.maxConnectionsPerAddress = clientCount + 8;
    // Readers starved of processor time by a busy machine are not the peers that stop
    // reading which the send time-out drops.
    settings.sendTimeoutMs = 30000;
    server.configure(settings);
    server.start();
    std::vector<std::unique_ptr<gpeerClient>> clients;
    std::vector<std::unique_ptr<reader>> readers;
    for (int i = 0; i < clientCount; ++i) {
        auto client = std::make_unique<gpeerClient>(gpeer::ownVersion);
        client->connectLoopback(server.listeningPort());
        client->stream().bufferReads(false);  // the readers take the socket's bytes themselves
        client->openDataLink(subscriptions);
        readers.push_back(std::make_unique<reader>(client->stream().socket()));
        clients.push_back(std::move(client));
    }
    // The present values are the registers' invalid states ([8]), not counted as deliveries.
    gworkQueue& queue = gworkQueue::instance();
    // The executor's backlog, looked at every 20 ms: a latency that grows with it is the
    // executor's lag, not the links'.
    std::atomic<bool> probing{true};
    int32_t backlog = 0;
    std::thread probe([&] {
        while (probing.load()) {
            backlog = std::max(backlog, queue.queuedCount());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    figures f = measure(
        readers, registerCount, changeCount,
        [&] {
            paced([&](int i) {
                queue.post(new grequestSetDigital(supplements[static_cast<size_t>(i % registerCount)],
                                                  static_cast<uint32_t>(i + 1)));
            });
        },
        finalValues());
    probing.store(false);
    probe.join();
    f.executorBacklog = backlog;
    server.shutdown();
    closeStation();
    unloadStation();
    return f;
}

figures anchorRun() {
    _fsocket listener;
    listener.bind(0, 1);
    listener.listen();
    std::vector<std::unique_ptr<gsocketStream>> outgoing;
    std::vector<std::unique_ptr<gpeerClient>> clients;
    std::vector<std::unique_ptr<reader>> readers;
    for (int i = 0; i < clientCount; ++i) {
        auto client = std::make_unique<gpeerClient>(gpeer::ownVersion);
        client->connectLoopback(listener.localPort());
        client->stream().bufferReads(false);
        auto accepted = listener.accept();
        accepted->gatherFor(gnetSender::instance());
        outgoing.push_back(std::move(accepted));
        readers.push_back(std::make_unique<reader>(client->stream().socket()));
        clients.push_back(std::move(client));
    }
    std::vector<gstr> names;
    for (int i = 0; i < registerCount; ++i) names.emplace_back(registerName(i).c_str());
    figures f = measure(
        readers, 0, changeCount,
        [&] {
            paced([&](int i) {
                const gstr& name = names[static_cast<size_t>(i % registerCount)];
                for (auto& s : outgoing) {
                    s->writeByte(gpeer::codeFullState);
                    name.writeTo(*s);
                    s->writeUInt32(static_cast<uint32_t>(i + 1));
                    s->flush();
                }
            });
        },
        finalValues());
    for (auto& s : outgoing) s->socket().close();
    return f;
}

void report(benchmark::State& state, const char* prefix, const figures& f) {
    const std::string p(prefix);
    state.counters[p + "deliveredPerSec"] = f.deliveredPerSecond;
    state.counters[p + "latencyMedianUs"] = f.medianUs;
    state.counters[p + "latencyP99Us"] = f.p99Us;
    state.counters[p + "cpuPercent"] = f.cpuPercent;
    state.counters[p + "memoryMB"] = f.memoryMB;
    state.counters[p + "complete"] = f.complete ? 1 : 0;
}

// Rounds of the server's run followed by the anchor's: a burst of load on the machine shows
// as one round's ratio, and the target holds for every round.
constexpr int fanOutRounds = 5;

void BM_DataLinkFanOut(benchmark::State& state) {
    platform::TestHome home{"netbench"};
    const std::string folder(home.path());
    gregisterInstallKinds();
    setRegisterDataStationFile("net.stn");
    gservicesScope<gregisterServices> clients{{.clients = &gremoteServer::instance()}};
    g_madeAt.assign(changeCount, 0);
    figures server, anchor;
    double worstMedianRatio = 0;
    bool everyRoundComplete = true;
    for (auto _ : state) {
        for (int round = 1; round <= fanOutRounds; ++round) {
            server = serverRun(folder);
            anchor = anchorRun();
            const double ratio = server.medianUs / anchor.medianUs;
            const std::string r = "round" + std::to_string(round) + "_";
            state.counters[r + "ratio_latencyMedian"] = ratio;
            state.counters[r + "server_latencyMedianUs"] = server.medianUs;
            state.counters[r + "anchor_latencyMedianUs"] = anchor.medianUs;
            state.counters[r + "server_executorBacklogMax"] = server.executorBacklog;
            worstMedianRatio = std::max(worstMedianRatio, ratio);
            everyRoundComplete = everyRoundComplete && server.complete && anchor.complete;
        }
    }
    // The last round's figures in full.
    report(state, "server_", server);
    report(state, "anchor_", anchor);
    state.counters["server_executorBacklogMax"] = server.executorBacklog;
    state.counters["ratio_delivered"] = server.deliveredPerSecond / anchor.deliveredPerSecond;
    state.counters["ratio_latencyMedian"] = server.medianUs / anchor.medianUs;
    state.counters["ratio_latencyP99"] = server.p99Us / anchor.p99Us;
    state.counters["ratio_cpu"] = server.cpuPercent / anchor.cpuPercent;
    state.counters["ratio_latencyMedian_worstRound"] = worstMedianRatio;
    state.counters["complete_everyRound"] = everyRoundComplete ? 1 : 0;
}
BENCHMARK(BM_DataLinkFanOut)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// A station of 100,000 registers to one client of 600 that asks for it, up to its current user.
void BM_TransferLargeStation(benchmark::State& state) {
    platform::TestHome home{"netbench"};
    gregisterInstallKinds();
    setRegisterDataStationFile("net.stn");
    gservicesScope<gregisterServices> clients{{.clients = &gremoteServer::instance()}};
    if (loadStationFile(writeStation(home.path(), transferRegisters)) != gloadOk) {
        state.SkipWithError("the station did not load");
        return;
    }
    gremoteServer& server = gremoteServer::instance();
    gremoteServer::settings settings;
    settings.port = 0;
    server.configure(settings);
    server.start();
    int32_t received = 0;
    for (auto _ : state) {
        gpeerClient client(gpeer::ownVersion);
        client.connectLoopback(server.listeningPort());
        client.openStation();
        received = client.receiveStation().registers;
        state.PauseTiming();
        client.close();
        server.waitForThreads(10000);
        state.ResumeTiming();
    }
    state.counters["registers"] = received;
    server.shutdown();
    closeStation();
    unloadStation();
    if (received != transferRegisters) state.SkipWithError("the client did not receive every register");
}
BENCHMARK(BM_TransferLargeStation)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
