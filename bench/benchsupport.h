// What the benchmarks that compare two rates in alternating rounds share: pinning threads
// to CPUs (the work queue's executor from inside), and the median and quartiles of the
// per-round ratios.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <chrono>
#include <vector>

#include "foundation/gfile.h"
#include "foundation/grequest.h"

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

// Where a benchmark over a line puts its threads: this one, the simulated device's and the
// executor's each on a CPU of their own where there are three.
struct LineCpus {
    explicit LineCpus(const std::vector<int>& cpus)
        : own(cpus[0]),
          device(cpus[cpus.size() > 1 ? 1 : 0]),
          executor(cpus[cpus.size() > 2 ? 2 : cpus.size() - 1]),
          used(std::min<size_t>(cpus.size(), 3)) {}
    int own, device, executor;
    size_t used;
};

// Seconds for count exchanges of one kind, or a negative figure when one failed.
template <class F>
double timedRound(int count, F exchange) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
        if (!exchange()) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
