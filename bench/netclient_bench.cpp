// A remote station mirrored at scale: the client of this program connects to the station
// server over loopback, receives a station of 10,000 digital registers and mirrors it while
// the station changes 100,000 register values a second. Reported: how busy the client's GUI
// thread is (a thread that runs whatever the client hands to the user interface, as the
// main window's does), how busy its connection thread is, whether the mirror ends with every
// register's last value, and the mirror's memory against the memory of the same station
// loaded here (both the growth of the resident set while each is built). The station shows
// every register on one screen, whose mirrored window hands its repaints to the GUI thread.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/core/gscreenbodywriter.h"
#include "benchsupport.h"
#include "foundation/gfoundationservices.h"
#include "foundation/gservices.h"
#include "foundation/guiservices.h"
#include "foundation/gworkqueue.h"
#include "net/gremoteclient.h"
#include "net/gremoteconnection.h"
#include "net/gnetservices.h"
#include "net/gremoteserver.h"
#include "platform/testfolders.h"
#include "registers/gdigitalsupplement.h"
#include "registers/gregister.h"
#include "registers/gregisterdata.h"
#include "registers/gregisterservices.h"
#include "screens/gscreen.h"
#include "station/gobjectkind.h"
#include "station/gstationloader.h"

namespace {

constexpr int mirroredRegisters = 10000;
constexpr int changeRate = 100000;  // per second
constexpr int changeSeconds = 3;
constexpr int totalChanges = changeRate * changeSeconds;
constexpr int settleSeconds = 60;   // the longest wait for the mirror to catch up

using steady = std::chrono::steady_clock;

double cpuSecondsOf(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string mirroredName(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "M%05d", i);
    return name;
}

// The user interface of the client: every request, log line and box runs on one thread of
// its own, whose processor time is the GUI thread's load.
class guiThread final : public gguiServices {
public:
    guiThread() : m_thread([this] { run(); }) {
        while (!m_ready.load()) std::this_thread::yield();
    }
    ~guiThread() override {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    int messageBox(const gstr&, uint32_t) override { return gidCancel; }
    void postMessageBox(const gstr&, uint32_t) override { ++boxes; }
    void postLogLine(const gstr&, int) override { ++logLines; }
    void postRequest(std::unique_ptr<gguiRequest> request) override {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_queue.push_back(std::move(request));
        }
        ++posted;
        m_wake.notify_one();
    }

    double cpuSeconds() const { return cpuSecondsOf(m_clock); }

    std::atomic<int64_t> posted{0};
    std::atomic<int64_t> logLines{0};
    std::atomic<int64_t> boxes{0};
    std::atomic<int64_t> repaintedRects{0};

private:
    void run() {
        pthread_getcpuclockid(pthread_self(), &m_clock);
        m_ready = true;
        std::unique_lock<std::mutex> hold(m_lock);
        for (;;) {
            m_wake.wait(hold, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty()) return;
            std::unique_ptr<gguiRequest> request = std::move(m_queue.front());
            m_queue.pop_front();
            hold.unlock();
            request->runInGuiThread();
            request.reset();
            hold.lock();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::unique_ptr<gguiRequest>> m_queue;
    bool m_stopping = false;
    clockid_t m_clock{};
    std::atomic<bool> m_ready{false};
    std::thread m_thread;
};

double processCpuSeconds() { return cpuSecondsOf(CLOCK_PROCESS_CPUTIME_ID); }

struct clientFigures {
    double guiBusyPercent = 0;
    double processCpuPercent = 0;  // both sides in this process, less the thread making the changes, of one core
    double changesPerSecond = 0;   // as the mirror applied them, from the first change to the last
    double serverMemoryMB = 0;
    double mirrorMemoryMB = 0;
    int64_t guiPosts = 0;
    int64_t repaintedRects = 0;
    int lost = 0;  // registers whose mirror does not end with the station's last value
    bool received = false;
};

// The registers and one screen that shows each of them in a number field.
gfileName writeMirroredStation(const std::string& folder) {
    std::string text;
    char block[192];
    for (int i = 0; i < mirroredRegisters; ++i) {
        std::snprintf(block, sizeof block, "DIGITAL_REG M%05d\nLEVEL NONE\nEND\n", i);
        text += block;
    }
    text += "SCREEN VALUES\nBOUNDS 0, 0, 5999, 1199\n";
    for (int i = 0; i < mirroredRegisters; ++i) {
        const int x = (i % 100) * 60, y = (i / 100) * 12;
        std::snprintf(block, sizeof block,
                      "DIGITAL_IND\nREGISTER M%05d\nBOUNDS %d, %d, %d, %d\nBASE 10\n"
                      "OFF_STYLE SANS SERIF, NORMAL, 8, RIGHT, 00-00-00\nEND\n",
                      i, x, y, x + 55, y + 10);
        text += block;
    }
    text += "END\n";
    return writeStationFile(folder, "mirrored.stn", text);
}

// The window of the mirrored screen: each list of rectangles goes to the GUI thread, which
// takes the rectangles in (the painting itself is the window system's).
class screenWindow final : public quietScreenWindow {
public:
    explicit screenWindow(guiThread& gui) : m_gui(gui) {}
    void postDirtyRects(std::unique_ptr<gdirtyRectList> list) override {
        struct repaint final : gguiRequest {
            repaint(std::unique_ptr<gdirtyRectList> l, std::atomic<int64_t>& n) : list(std::move(l)), rects(n) {}
            void runInGuiThread() override { rects += static_cast<int64_t>(list->rects.size()); }
            std::unique_ptr<gdirtyRectList> list;
            std::atomic<int64_t>& rects;
        };
        m_gui.postRequest(std::make_unique<repaint>(std::move(list), m_gui.repaintedRects));
    }

private:
    guiThread& m_gui;
};

template <class Condition>
bool waitUntil(int seconds, Condition condition) {
    const auto deadline = steady::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (steady::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

clientFigures mirrorRun(const std::string& folder, guiThread& gui) {
    clientFigures f;
    const long beforeStation = residentBytes();
    if (loadStationFile(writeMirroredStation(folder)) != gloadOk) return f;
    f.serverMemoryMB = static_cast<double>(residentBytes() - beforeStation) / (1024.0 * 1024.0);
    std::vector<gdigitalSupplement*> supplements;
    for (int i = 0; i < mirroredRegisters; ++i) {
        auto* reg = static_cast<gregister*>(localRegisterTable().find(gstr(mirroredName(i).c_str())));
        supplements.push_back(static_cast<gdigitalSupplement*>(reg->getSupplement()));
    }
    gremoteServer& server = gremoteServer::instance();
    gremoteServer::settings settings;
    settings.port = 0;
    settings.sendTimeoutMs = 30000;
    server.configure(settings);
    server.start();

    gremoteClient& client = gremoteClient::instance();
    client.port = server.listeningPort();
    const long beforeMirror = residentBytes();
    std::vector<gstr> computers;
    computers.emplace_back("loopback");
    std::shared_ptr<gremoteConnection> station =
        client.addStation(gstr("BENCH"), {htonl(INADDR_LOOPBACK)}, computers, {}, false);
    f.received = station && waitUntil(settleSeconds, [&] { return station->state() == gremoteConnection::connected; });
    if (!f.received) return f;
    f.mirrorMemoryMB = static_cast<double>(residentBytes() - beforeMirror) / (1024.0 * 1024.0);

    gscreen* shown = station->screen(gstr("VALUES"));
    if (!shown) {
        f.received = false;
        return f;
    }
    screenWindow window(gui);
    shown->windowRef().set(&window, 0, 0);

    std::vector<gdigitalSupplement*> mirrors;
    for (int i = 0; i < mirroredRegisters; ++i)
        if (gregister* reg = station->mirror(gstr(mirroredName(i).c_str())))
            mirrors.push_back(static_cast<gdigitalSupplement*>(reg->getSupplement()));
    if (static_cast<int>(mirrors.size()) != mirroredRegisters) {
        f.received = false;
        return f;
    }

    const double guiBefore = gui.cpuSeconds();
    const double processBefore = processCpuSeconds();
    const int64_t postsBefore = gui.posted.load();
    const int64_t rectsBefore = gui.repaintedRects.load();
    const auto start = steady::now();
    double senderCpu = 0;
    gworkQueue& queue = gworkQueue::instance();
    std::thread sender([&] {
        const double c = cpuSecondsOf(CLOCK_THREAD_CPUTIME_ID);
        const int64_t step = 1000000000LL / changeRate;
        int i = 0;
        while (i < totalChanges) {
            const int64_t due = std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now() - start).count() / step + 1;
            for (; i < totalChanges && i < due; ++i)
                queue.post(new grequestSetDigital(supplements[static_cast<size_t>(i % mirroredRegisters)],
                                                  static_cast<uint32_t>(i + 1)));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        senderCpu = cpuSecondsOf(CLOCK_THREAD_CPUTIME_ID) - c;
    });
    sender.join();
    // Every register's last change is one of the last registerCount changes.
    auto caughtUp = [&] {
        for (int r = 0; r < mirroredRegisters; ++r) {
            const int lastChange = totalChanges - mirroredRegisters + r;
            if (mirrors[static_cast<size_t>(r)]->getValue() != static_cast<uint32_t>(lastChange + 1)) return false;
        }
        return true;
    };
    waitUntil(settleSeconds, caughtUp);
    const double wall = std::chrono::duration<double>(steady::now() - start).count();
    for (int r = 0; r < mirroredRegisters; ++r)
        if (mirrors[static_cast<size_t>(r)]->getValue() != static_cast<uint32_t>(totalChanges - mirroredRegisters + r + 1))
            ++f.lost;
    f.guiBusyPercent = (gui.cpuSeconds() - guiBefore) / wall * 100.0;
    f.processCpuPercent = (processCpuSeconds() - processBefore - senderCpu) / wall * 100.0;
    f.changesPerSecond = totalChanges / wall;
    f.guiPosts = gui.posted.load() - postsBefore;
    f.repaintedRects = gui.repaintedRects.load() - rectsBefore;

    shown->windowRef().clear();
    client.closeAll();
    server.shutdown();
    closeStation();
    unloadStation();
    return f;
}

void BM_ClientMirrorsAStation(benchmark::State& state) {
    platform::TestHome home{"netclientbench"};
    gregisterInstallKinds();
    gscreenInstallKinds();
    setRegisterDataStationFile("mirrored.stn");
    guiThread gui;
    gservicesScope<gfoundationServices> foundation{{.gui = &gui, .screenFlush = gfoundationServices::installed().screenFlush}};
    gservicesScope<gregisterServices> clients{{.clients = &gremoteServer::instance()}};
    gservicesScope<gnetServices> screens{{.screens = &gscreenBodyWriter::instance()}};
    clientFigures f;
    for (auto _ : state) f = mirrorRun(home.path(), gui);
    if (!f.received) {
        state.SkipWithError("the client did not receive the station");
        return;
    }
    state.counters["gui_busy_pct"] = f.guiBusyPercent;
    state.counters["gui_posts"] = static_cast<double>(f.guiPosts);
    state.counters["repainted_rects"] = static_cast<double>(f.repaintedRects);
    state.counters["process_cpu_pct"] = f.processCpuPercent;
    state.counters["applied_per_s"] = f.changesPerSecond;
    state.counters["lost_registers"] = f.lost;
    state.counters["server_memory_MB"] = f.serverMemoryMB;
    state.counters["mirror_memory_MB"] = f.mirrorMemoryMB;
    state.counters["ratio_memory"] = f.serverMemoryMB > 0 ? f.mirrorMemoryMB / f.serverMemoryMB : 0;
}
BENCHMARK(BM_ClientMirrorsAStation)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
