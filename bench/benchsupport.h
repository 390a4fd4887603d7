// What the benchmarks that compare two rates in alternating rounds share: pinning threads
// to CPUs (the work queue's executor from inside), the median and quartiles of the
// per-round ratios, and the harness of a line measured against its bare round trip.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "devices/gporttransaction.h"
#include "devices/jserialport.h"
#include "foundation/gfile.h"
#include "foundation/grequest.h"
#include "foundation/gworkqueue.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "screens/gscreenwindow.h"
#include "tools/simdevice/ptydevice.h"

// The CPUs this process may use, in order.
inline std::vector<int> allowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    return cpus;
}

inline bool pinThisThread(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

// Pins the executor of the work queue from inside.
class PinExecutor : public grequest {
public:
    PinExecutor(int cpu, bool& pinned) : m_cpu(cpu), m_pinned(pinned) {}
    void execute() override { m_pinned = pinThisThread(m_cpu); }

private:
    int m_cpu;
    bool& m_pinned;
};

// Reads the nice value of the thread that runs it (the executor).
class ReadNice : public grequest {
public:
    explicit ReadNice(int& nice) : m_nice(nice) {}
    void execute() override { m_nice = platform::currentThreadNice(); }

private:
    int& m_nice;
};

// Runs f on a thread started as the program starts a port's thread, so at the priority
// the program gives its ports, pinned to cpu (unless it is negative), and waits until it
// has returned. The nice value of that thread goes to nice; false when no thread could be
// started.
template <class F>
bool runOnPortThread(int cpu, int& nice, F f) {
    struct Call {
        F& f;
        int cpu;
        int& nice;
        std::promise<void> done;
    } call{f, cpu, nice, {}};
    std::future<void> finished = call.done.get_future();
    auto entry = [](void* data) {
        auto* c = static_cast<Call*>(data);
        if (c->cpu >= 0) pinThisThread(c->cpu);
        c->nice = platform::currentThreadNice();
        {
            const gportThreadMark mark;  // it hands its replies over as a port's thread
            c->f();
        }
        c->done.set_value();
    };
    if (!gstartPortThreadNormally(entry, &call)) return false;
    finished.wait();
    return true;
}

// The end of a round whose exchanges leave no work behind.
inline void nothingLeftBehind() {}

// The end of a station's round, on the thread that ran its steps: wakes the executor for
// the deliveries the thread still owes and waits until every step's have run, so that the
// round is charged for the whole of its work and none of it runs in the next round.
template <class Steps>
void runOwedDeliveries(const Steps& steps) {
    platform::payOwedWake();
    for (const auto& step : steps) step->nothingQueued.wait(gtimeout::infinite);
}

// The value below which the fraction q of the values lie (linear between neighbours).
inline double quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    const double at = q * static_cast<double>(values.size() - 1);
    const auto below = static_cast<size_t>(at);
    const size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (values[above] - values[below]) * (at - static_cast<double>(below));
}
inline double median(const std::vector<double>& values) { return quantile(values, 0.5); }

// Gives the thread its CPUs back when the benchmark ends, for the benchmarks after it.
class KeepAffinity {
public:
    KeepAffinity() { m_saved = pthread_getaffinity_np(pthread_self(), sizeof m_set, &m_set) == 0; }
    ~KeepAffinity() {
        if (m_saved) pthread_setaffinity_np(pthread_self(), sizeof m_set, &m_set);
    }

private:
    cpu_set_t m_set;
    bool m_saved = false;
};

// A screen's window that does nothing but what postDirtyRects is made to do.
class quietScreenWindow : public gscreenWindow {
public:
    void redrawArea(int32_t, int32_t, int32_t, int32_t) override {}
    void redrawWhole() override {}
    void setVisible(bool) override {}
    void setRedraw(bool) override {}
    bool isScreenView() const override { return true; }
    void activate() override {}
    std::unique_ptr<gcontrolButton> createButton(gindControl&, int32_t, int32_t, int32_t, int32_t, bool) override {
        return nullptr;
    }
};

// Resident memory in bytes.
inline long residentBytes() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return resident * sysconf(_SC_PAGESIZE);
}

// Writes the station text into the folder under the name; its file name.
inline gfileName writeStationFile(const std::string& folder, const char* name, const std::string& text) {
    std::string path = folder + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    gfileName file;
    file.path.assign(path.c_str());
    return file;
}

// Where a line benchmark's three threads run (the one that runs the rounds, the simulated
// device's and the executor): each pinned to a CPU of its own where there are three, so
// that the figure varies less, or wherever the scheduler puts them, as the program's
// threads run. Pinned, the executor waits for its own CPU however busy it is; the
// program's executor can move to an idle one.
enum class threadPlacement { pinnedApart, unpinned };

// A benchmark over a line, measured against the bare round trip in alternating rounds of
// one run: the rounds on a thread of the port's priority, the threads placed as asked, and
// the per-round seconds of both and their ratios.
class LineAgainstBare {
public:
    // Starts the simulated device on the script and places the three threads; false with
    // the benchmark skipped when one cannot be.
    bool start(benchmark::State& state, const std::string& script,
               threadPlacement placement = threadPlacement::pinnedApart) {
        if (placement == threadPlacement::unpinned) return startUnpinned(state, script);
        const std::vector<int> cpus = allowedCpus();
        if (cpus.empty()) {
            state.SkipWithError("no CPU to pin to");
            return false;
        }
        m_cpus = std::min<size_t>(cpus.size(), 3);
        // The device's thread takes its CPU from the thread that starts it.
        pinThisThread(cpus[cpus.size() > 1 ? 1 : 0]);
        std::string error;
        const bool started = sim.start(script, &error);
        pinThisThread(cpus[0]);
        m_portCpu = cpus[0];
        if (!started) {
            state.SkipWithError(error.c_str());
            return false;
        }
        gworkQueue::instance().start();
        m_executorStarted = true;
        bool executorPinned = false;
        // A waited post deletes its item itself.
        const int pinned = gworkQueue::instance().post(new PinExecutor(cpus[cpus.size() > 2 ? 2 : cpus.size() - 1], executorPinned),
                                                       gworkQueue::posting::waitUntilRun);
        gworkQueue::instance().post(new ReadNice(m_executorNice), gworkQueue::posting::waitUntilRun);
        if (pinned != 1 || !executorPinned) {
            state.SkipWithError("cannot pin the executor");
            return false;
        }
        return true;
    }
    ~LineAgainstBare() {
        if (m_executorStarted) {
            gworkQueue::instance().stop();
            gworkQueue::instance().drain();
        }
    }

    // rounds of perRound exchanges of each kind on a thread of the port's priority (as the
    // program runs its ports' steps); the order changes every round, so that a drift in the
    // machine's speed during the run weighs on both alike. A measured round ends when
    // finishMeasured has returned: it waits for the work its exchanges left behind (a
    // station's last deliveries), which would otherwise run in the next round. False with
    // the benchmark skipped when an exchange failed.
    template <class Bare, class Measured, class Finish = void (*)()>
    bool run(benchmark::State& state, int rounds, int perRound, Bare bareExchange, Measured measuredExchange,
             Finish finishMeasured = &nothingLeftBehind) {
        bool ok = true;
        if (!runOnPortThread(m_portCpu, m_portNice,
                             [&] { ok = runRounds(rounds, perRound, bareExchange, measuredExchange, finishMeasured); })) {
            state.SkipWithError("cannot start a port's thread");
            return false;
        }
        if (!ok) state.SkipWithError("an exchange failed");
        return ok;
    }

    // The ratio's median, extremes and quartiles, the medians of both rates, the CPUs the
    // threads are pinned to (0 unpinned), and the nice values of the port's thread and of
    // the executor.
    void report(benchmark::State& state) const {
        if (ratios.empty()) return;
        const double middle = median(ratios);
        const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
        state.counters["ratio_median"] = middle;
        state.counters["ratio_min"] = *low;
        state.counters["ratio_max"] = *high;
        state.counters["ratio_q1"] = quantile(ratios, 0.25);
        state.counters["ratio_q3"] = quantile(ratios, 0.75);
        state.counters["iqr_pct"] = (quantile(ratios, 0.75) - quantile(ratios, 0.25)) / middle * 100.0;
        state.counters["bare_per_s"] = m_perRound / median(bare);
        state.counters["measured_per_s"] = m_perRound / median(measured);
        state.counters["cpus"] = static_cast<double>(m_cpus);
        state.counters["port_nice"] = m_portNice;
        state.counters["executor_nice"] = m_executorNice;
        state.SetItemsProcessed(static_cast<int64_t>(ratios.size()) * m_perRound * 2);
    }

    KeepAffinity keep;
    simdevice::PtyDevice sim;
    std::vector<double> ratios, bare, measured;  // seconds a round

private:
    bool startUnpinned(benchmark::State& state, const std::string& script) {
        m_cpus = 0;
        m_portCpu = -1;
        std::string error;
        if (!sim.start(script, &error)) {
            state.SkipWithError(error.c_str());
            return false;
        }
        gworkQueue::instance().start();
        m_executorStarted = true;
        gworkQueue::instance().post(new ReadNice(m_executorNice), gworkQueue::posting::waitUntilRun);
        return true;
    }

    template <class Bare, class Measured, class Finish>
    bool runRounds(int rounds, int perRound, Bare& bareExchange, Measured& measuredExchange, Finish& finishMeasured) {
        m_perRound = perRound;
        for (int round = 0; round < rounds; ++round) {
            double b = 0, t = 0;
            if (round % 2 == 0) {
                b = timedRound(perRound, bareExchange, nothingLeftBehind);
                t = timedRound(perRound, measuredExchange, finishMeasured);
            } else {
                t = timedRound(perRound, measuredExchange, finishMeasured);
                b = timedRound(perRound, bareExchange, nothingLeftBehind);
            }
            if (b <= 0 || t <= 0) return false;
            bare.push_back(b);
            measured.push_back(t);
            ratios.push_back(b / t);  // the measured rate over the bare rate
        }
        return true;
    }

    // Seconds for count exchanges of one kind and the finish after them, or a negative
    // figure when one failed.
    template <class F, class Finish>
    static double timedRound(int count, F exchange, Finish& finish) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i)
            if (!exchange()) return -1;
        finish();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    size_t m_cpus = 0;
    int m_portCpu = 0;
    int m_portNice = 0;
    int m_executorNice = 0;
    int m_perRound = 0;
    bool m_executorStarted = false;
};
