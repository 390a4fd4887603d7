// Event-log lines per second into a size-limited file: the full write path (clock, local
// time, line text, file write, size check, the periodic cut), without window or peers.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/gfile.h"
#include "foundation/plog.h"
#include "platform/testfolders.h"

namespace {

constexpr const char* eventText = "Register PUMP_3_RUN changed to ON (operator console 2)";
constexpr int linesPerStep = 1000;

// Waits until the log's writer has written the batch.
void drainLog() { plog::flush(std::chrono::seconds(60)); }

void eventLogLines(benchmark::State& state) {
    platform::TempFolder dir("eventlogbench");
    gfileName name;
    name.path.assign(dir.at("events.log").c_str());
    plog::setMaximumSize(static_cast<uint32_t>(state.range(0)));
    if (!plog::open(name)) {
        state.SkipWithError("log file did not open");
        return;
    }
    const gstr text(eventText);
    int kind = 0;
    // Each step logs a batch and waits until the file has it all: the rate is of lines in
    // the file, not of lines queued.
    for (auto _ : state) {
        for (int i = 0; i < linesPerStep; ++i) {
            plog::write(text, kind, plog::window::shown, plog::reach::distributed);
            kind = (kind + 1) % plog::kindCount;
        }
        drainLog();
    }
    plog::close();
    plog::setMaximumSize(plog::defaultMaximumSize);
    state.SetItemsProcessed(state.iterations() * linesPerStep);
}

// The yardstick of the rate above: the same lines appended to a file of the same folder
// with one system call each, the file emptied at the same size. The report's ratio of the two
// rates is what the log's own work costs.
void bareAppendLines(benchmark::State& state) {
    platform::TempFolder dir("eventlogbench");
    const std::string path = dir.at("bare.log");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        state.SkipWithError("file did not open");
        return;
    }
    const std::string line = std::string("R 2024/03/05 14:07:09 - ") + eventText + "\n";
    size_t length = 0;
    for (auto _ : state) {
        for (int i = 0; i < linesPerStep; ++i) {
            if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
                state.SkipWithError("write failed");
                break;
            }
            length += line.size();
            if (length > plog::defaultMaximumSize) {
                if (::ftruncate(fd, 0) != 0) state.SkipWithError("truncate failed");
                length = 0;
            }
        }
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations() * linesPerStep);
}

}  // namespace

// The default limit (2048 KB) and a small one that cuts often.
BENCHMARK(eventLogLines)->Arg(2097152)->Arg(65536)->MinTime(2.0)->UseRealTime();
BENCHMARK(bareAppendLines)->MinTime(2.0)->UseRealTime();
