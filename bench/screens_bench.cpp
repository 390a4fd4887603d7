// Screens at station scale: a generated station of 1,000 registers and one screen with an
// indicator for each, on a grid, loaded through the station loader and shown in its screen
// view. Three figures of the same run:
// - the full render: the whole screen drawn into an off-screen image (the view's capture);
// - a blink tick: the view's repaint of exactly the rectangles that one tick of the blink
//   thread makes dirty, with 10 indicators blinking (each rectangle through an off-screen
//   bitmap of its own into the view's buffer), alone and with the window's paint that
//   follows; reported against the full render (the anchor), measured in alternating
//   rounds, as the median of the per-round ratios;
// - 10,000 register changes a second spread over the screen: work items on the executor,
//   each followed by the flush of the screen's dirty rectangles to the view, and their
//   repaint on the GUI thread (this thread, running its event loop); reported as the GUI
//   thread's busy fraction (time spent handling its events over wall time), the share of
//   it that the view's repaint of the posted lists takes, the thread's CPU time over wall
//   time, and the lag of events posted to it meanwhile.
#include <benchmark/benchmark.h>

#include <time.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QImage>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/screenwindows/cscreenview.h"
#include "app/screenwindows/gscreenviewhost.h"
#include "bench/benchsupport.h"
#include "foundation/gfile.h"
#include "foundation/gworkqueue.h"
#include "platform/testfolders.h"
#include "registers/ganalogsupplement.h"
#include "registers/gbistatesupplement.h"
#include "registers/gdigitalsupplement.h"
#include "registers/gregister.h"
#include "registers/gregisterservices.h"
#include "registers/gstringsupplement.h"
#include "screens/gblink.h"
#include "screens/gscreen.h"
#include "station/gkeyword.h"
#include "station/gobjectkind.h"
#include "station/gstationloader.h"

namespace {

using clockType = std::chrono::steady_clock;

constexpr int indicatorCount = 1000;
constexpr int columns = 40;
constexpr int cellWidth = 40;
constexpr int cellHeight = 32;
constexpr int screenWidth = columns * cellWidth;
constexpr int screenHeight = (indicatorCount / columns) * cellHeight;
constexpr int blinkingCount = 10;
constexpr int changesPerSecond = 10000;
constexpr auto changeRun = std::chrono::seconds(3);
constexpr int rounds = 40;
constexpr int ticksPerRound = 10;

// The register classes in turn along each row, each row starting one class further on, so
// that every class is spread over the screen: B (bistate), D (digital), A (analog),
// S (string).
enum class registerClass { bistate, digital, analog, string };
registerClass classOf(int i) { return static_cast<registerClass>((i + i / columns) % 4); }

std::string registerName(int i) {
    static const char letters[] = {'B', 'D', 'A', 'S'};
    char name[16];
    std::snprintf(name, sizeof name, "%c%03d", letters[static_cast<int>(classOf(i))], i);
    return name;
}

// Every 25th of the 250 bistate registers is an alarm (it blinks while unacknowledged):
// 10 of them, spread over the screen. Every other register only shows its value.
bool isAlarm(int i) {
    static const std::vector<bool> alarms = [] {
        std::vector<bool> a(indicatorCount, false);
        int bistates = 0;
        for (int k = 0; k < indicatorCount; ++k)
            if (classOf(k) == registerClass::bistate) a[k] = bistates++ % (indicatorCount / 4 / blinkingCount) == 0;
        return a;
    }();
    return alarms[i];
}

std::string stationText() {
    std::string text;
    text.reserve(indicatorCount * 400);
    const char* kinds[] = {"BISTATE_REG", "DIGITAL_REG", "ANALOG_REG", "STRING_REG"};
    for (int i = 0; i < indicatorCount; ++i) {
        text += std::string(kinds[static_cast<int>(classOf(i))]) + " " + registerName(i) + "\nLEVEL " +
                (isAlarm(i) ? "ALARM" : "NONE") + "\nEND\n";
    }
    char line[160];
    std::snprintf(line, sizeof line, "SCREEN Bench\nBOUNDS 0, 0, %d, %d\nBACKGROUND D4-D0-C8\nIN_MENU YES\n",
                  screenWidth - 1, screenHeight - 1);
    text += line;
    const std::string font = "SANS SERIF, NORMAL, 8, RIGHT, ";
    auto shapeState = [](const char* word, const char* colour) {
        return std::string(word) + "\nLINE_STYLE SOLID, 1, 00-00-00\nFILL_STYLE COLOR, " + colour + "\nEND\n";
    };
    auto textState = [&](const char* word, const char* shown) {
        return std::string(word) + "\nTEXT \"" + shown + "\"\nSTYLE " + font + "80-80-80\nEND\n";
    };
    for (int i = 0; i < indicatorCount; ++i) {
        const int x = (i % columns) * cellWidth + 2, y = (i / columns) * cellHeight + 4;
        std::snprintf(line, sizeof line, "REGISTER %s\nBOUNDS %d, %d, %d, %d\n", registerName(i).c_str(), x, y,
                      x + cellWidth - 5, y + cellHeight - 9);
        switch (classOf(i)) {
        case registerClass::bistate:
            text += std::string("BISTATE_IND RECTANGLE\n") + line + shapeState("OFF_STATE", "00-A0-00") +
                    shapeState("ON_STATE", "FF-00-00") + shapeState("BLINK_STATE", "70-00-00") +
                    shapeState("ERROR_STATE", "A0-A0-A0") + shapeState("MASKED_STATE", "40-40-C0") + "END\n";
            break;
        case registerClass::digital:
            if ((i / columns) % 2 == 0) {
                text += std::string("MULTISTATE_IND TEXT\n") + line;
                const char* words[] = {"stop", "run", "fault", "test"};
                for (int v = 0; v < 4; ++v) {
                    text += "STATE " + std::to_string(v) + "\nTEXT \"" + words[v] + "\"\nSTYLE " + font +
                            "00-00-00\nEND\n";
                }
                text += textState("ERROR_STATE", "--") + "END\n";
            } else {
                text += std::string("DIGITAL_IND\n") + line + "OFF_STYLE " + font + "00-00-00\n" +
                        textState("ERROR_STATE", "--") + "END\n";
            }
            break;
        case registerClass::analog:
            text += std::string("ANALOG_IND\n") + line + "PRECISION 1\nOFF_STYLE " + font + "00-00-00\n" +
                    textState("ERROR_STATE", "--") + "END\n";
            break;
        case registerClass::string:
            text += std::string("STRING_IND\n") + line + "OFF_STYLE " + font + "00-00-00\n" +
                    textState("ERROR_STATE", "--") + "END\n";
            break;
        }
    }
    text += "END\n";
    return text;
}

// The application object of the GUI thread (this thread), made once for the process. It
// times every event it delivers: the GUI thread is busy exactly while it handles one. The
// events of the watched window's own kinds (its posted dirty-rectangle lists) are also
// counted and timed apart.
class timingApplication : public QApplication {
public:
    timingApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override {
        if (m_depth++ != 0) {
            const bool handled = QApplication::notify(receiver, event);
            --m_depth;
            return handled;
        }
        const bool listed = receiver == watched && event->type() >= QEvent::User;
        const auto start = clockType::now();
        const bool handled = QApplication::notify(receiver, event);
        const double spent = std::chrono::duration<double>(clockType::now() - start).count();
        busySeconds += spent;
        if (listed) {
            listSeconds += spent;
            ++lists;
        }
        --m_depth;
        return handled;
    }

    QObject* watched = nullptr;
    double busySeconds = 0;
    double listSeconds = 0;
    uint64_t lists = 0;

private:
    int m_depth = 0;
};

timingApplication& application() {
    static int argc = 1;
    static char name[] = "orvant_bench";
    static char* argv[] = {name, nullptr};
    // Never destroyed: among the static destructors at exit, Qt's own are gone already.
    static timingApplication* const app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new timingApplication(argc, argv);
    }();
    return *app;
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double secondsSince(clockType::time_point start) {
    return std::chrono::duration<double>(clockType::now() - start).count();
}
// The main window as the screen's view sees it: nothing to show or route here.
class benchHost : public gscreenViewHost {
public:
    void showScreen(gscreen&) override {}
    void clearScreenBar() override {}
    gscreen* selectedScreen() override { return nullptr; }
    void closeAllDocuments() override {}
    bool resizeWindowOnSwitch() override { return false; }
    gpageSetup pageSetup() override { return {}; }
    bool hasRegisterDialog(gregisterDialog) override { return false; }
    void runRegisterDialog(gregisterDialog, gregister&) override {}
    QWidget* menuOwner() override { return nullptr; }
    gstr remoteStationName(gscreenConnection&) override { return gstr(""); }
    gstationConnection* stationConnection(gscreenConnection&) override { return nullptr; }
    bool onCommand(uint32_t) override { return false; }
    bool onUpdateCommand(uint32_t, platform::CommandState&) override { return false; }
};

// Keeps the lists a flush posts instead of sending them on.
class keepingWindow : public quietScreenWindow {
public:
    void postDirtyRects(std::unique_ptr<gdirtyRectList> list) override { kept.push_back(std::move(list)); }
    std::vector<std::unique_ptr<gdirtyRectList>> kept;
};

// Measures how far the GUI thread lags: events posted now and then from the producing
// thread, in the same queue as the posted lists, timed from their post to their handling.
class lagProbe : public QObject {
public:
    void post() { QCoreApplication::postEvent(this, new probeEvent); }
    std::vector<double> lagsMs;

protected:
    void customEvent(QEvent* event) override {
        if (event->type() != probeEvent::type()) return;
        lagsMs.push_back(secondsSince(static_cast<probeEvent*>(event)->posted) * 1e3);
    }

private:
    struct probeEvent : QEvent {
        probeEvent() : QEvent(type()) {}
        static QEvent::Type type() {
            static const auto t = static_cast<QEvent::Type>(QEvent::registerEventType());
            return t;
        }
        clockType::time_point posted = clockType::now();
    };
};

class waitItem : public grequest {
public:
    void execute() override {}
};
void waitForExecutor() { gworkQueue::instance().post(new waitItem, gworkQueue::posting::waitUntilRun); }

// Handles everything posted to this thread so far, and what that posts in turn (the
// window's paint after a repaint).
void settle() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

gregister* registerAt(int i) {
    return static_cast<gregister*>(localRegisterTable().find(gstr(registerName(i).c_str())));
}

// A work item that gives register i its n-th value.
grequest* changeItem(int i, uint32_t n) {
    gregister* reg = registerAt(i);
    switch (classOf(i)) {
    case registerClass::bistate:
        return new grequestSetBistate(reg->getBistateSupplement(), static_cast<int32_t>(n % 2));
    case registerClass::digital:
        return new grequestSetDigital(static_cast<gdigitalSupplement*>(reg->getDigitalSupplement()), n % 4);
    case registerClass::analog:
        return new grequestSetAnalogValues(static_cast<ganalogSupplement*>(reg->getAnalogSupplement()),
                                           {static_cast<double>(n % 1000) / 10.0}, {0});
    case registerClass::string: {
        gstr text(std::to_string(n % 1000).c_str());
        return new grequestSetString(static_cast<gstringSupplement*>(reg->getStringSupplement()), text);
    }
    }
    return nullptr;
}

void BM_ScreenOf1000Indicators(benchmark::State& state) {
    timingApplication& app = application();
    platform::TestHome home("screensbench");
    stationKeywordTable();
    gregisterInstallKinds();
    gscreenInstallKinds();
    const std::string path = home.at("bench.stn");
    {
        const std::string text = stationText();
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    gfileName file;
    file.path.assign(path.c_str());
    int32_t line = 0;
    if (loadStationFile(file, &line) != gloadOk) {
        state.SkipWithError(("the station did not load, line " + std::to_string(line)).c_str());
        return;
    }
    gworkQueue::instance().start();
    auto* screen = static_cast<gscreen*>(gobjectKind::screen().table.find(gstr("Bench")));
    // The screen's view as the main window opens it: shown, fitted to its screen.
    benchHost host;
    std::unique_ptr<CScreenView> view(gopenScreenWindow(host, *screen, [](CScreenView& v) { v.show(); }));
    app.watched = view.get();

    // Every register gets a value; the alarms go on and blink.
    for (int i = 0; i < indicatorCount; ++i) gworkQueue::instance().post(changeItem(i, isAlarm(i) ? 1 : 0));
    waitForExecutor();
    settle();
    int valid = 0;
    for (int i = 0; i < indicatorCount; ++i) valid += registerAt(i)->invalid() == 0 ? 1 : 0;
    size_t tickRects = 0;
    {
        // One tick's rectangles, kept aside to count them.
        keepingWindow keeping;
        gwindowRef& ref = screen->windowRef();
        const int32_t x = ref.originX(), y = ref.originY();
        ref.set(&keeping, x, y);
        gblink::tick();
        ref.set(view.get(), x, y);
        for (const auto& list : keeping.kept) tickRects += list->rects.size();
    }

    std::vector<double> renderMs, tickMs, tickPaintMs, ratios, paintRatios;
    for (auto _ : state) {
        // The full render against a blink tick's repaint, in alternating rounds. A tick
        // posts its list to the view; the view's handling of the list is the repaint, and
        // with what the window then paints, the tick's whole cost to the GUI thread.
        for (int round = 0; round < rounds; ++round) {
            const auto start = clockType::now();
            const QImage whole = view->captureBitmap();
            const double render = secondsSince(start) * 1e3;
            benchmark::DoNotOptimize(whole.constBits());
            double tick = 0, tickPaint = 0;
            for (int t = 0; t < ticksPerRound; ++t) {
                gblink::tick();
                const double listBefore = app.listSeconds, busyBefore = app.busySeconds;
                settle();
                tick += (app.listSeconds - listBefore) * 1e3;
                tickPaint += (app.busySeconds - busyBefore) * 1e3;
            }
            tick /= ticksPerRound;
            tickPaint /= ticksPerRound;
            renderMs.push_back(render);
            tickMs.push_back(tick);
            tickPaintMs.push_back(tickPaint);
            ratios.push_back(tick / render);
            paintRatios.push_back(tickPaint / render);
        }

        // 10,000 changes a second over the registers that do not blink, in an order that
        // spreads them over the screen; this thread's event loop handles what the flushes
        // post to the view.
        std::vector<int> order;
        for (int k = 0; k < indicatorCount; ++k) {
            const int i = (k * 397) % indicatorCount;
            if (!isAlarm(i)) order.push_back(i);
        }
        std::atomic<bool> producing{true};
        std::atomic<uint64_t> changes{0};
        const uint64_t listsBefore = app.lists;
        const double listSecondsBefore = app.listSeconds;
        const double busyBefore = app.busySeconds;
        const double cpuBefore = threadCpuSeconds();
        const auto begin = clockType::now();
        lagProbe probe;
        std::thread producer([&] {
            constexpr int perMillisecond = changesPerSecond / 1000;
            constexpr int probeEvery = 20;  // milliseconds
            auto due = clockType::now();
            for (int tick = 0; clockType::now() - begin < changeRun; ++tick) {
                if (tick % probeEvery == 0) probe.post();
                for (int k = 0; k < perMillisecond; ++k) {
                    const uint64_t n = changes++;
                    gworkQueue::instance().post(
                        changeItem(order[n % order.size()], static_cast<uint32_t>(n / order.size() + 1)));
                }
                due += std::chrono::milliseconds(1);
                std::this_thread::sleep_until(due);
            }
            waitForExecutor();
            producing = false;
        });
        QEventLoop loop;
        QTimer poll;
        uint64_t mostBehind = 0;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            const uint64_t behind = changes.load() - (app.lists - listsBefore);
            if (behind > mostBehind && behind < (uint64_t(1) << 62)) mostBehind = behind;
            if (!producing.load()) loop.quit();
        });
        poll.start(5);
        loop.exec();
        poll.stop();
        producer.join();
        settle();
        const double wall = secondsSince(begin);
        const double cpu = threadCpuSeconds() - cpuBefore;
        const uint64_t lists = app.lists - listsBefore;
        const double listSeconds = app.listSeconds - listSecondsBefore;
        state.counters["changesPerSec"] =
            static_cast<double>(changes.load()) / std::chrono::duration<double>(changeRun).count();
        state.counters["repaintedLists"] = static_cast<double>(lists);
        state.counters["guiBusyPct"] = 100.0 * (app.busySeconds - busyBefore) / wall;
        state.counters["guiRepaintPct"] = 100.0 * listSeconds / wall;
        state.counters["guiCpuPct"] = 100.0 * cpu / wall;
        state.counters["usPerRepaintedList"] = lists ? 1e6 * listSeconds / static_cast<double>(lists) : 0.0;
        state.counters["mostChangesBehind"] = static_cast<double>(mostBehind);
        if (!probe.lagsMs.empty()) {
            state.counters["guiLagMedianMs"] = median(probe.lagsMs);
            state.counters["guiLagMaxMs"] = quantile(probe.lagsMs, 1.0);
        }
    }
    state.counters["validRegisters"] = valid;
    state.counters["tickRects"] = static_cast<double>(tickRects);
    state.counters["fullRenderMs"] = median(renderMs);
    state.counters["blinkTickMs"] = median(tickMs);
    state.counters["blinkTickPctOfRender"] = 100.0 * median(ratios);
    state.counters["blinkTickPctQ1"] = 100.0 * quantile(ratios, 0.25);
    state.counters["blinkTickPctQ3"] = 100.0 * quantile(ratios, 0.75);
    state.counters["blinkTickWithPaintMs"] = median(tickPaintMs);
    state.counters["blinkTickWithPaintPctOfRender"] = 100.0 * median(paintRatios);

    app.watched = nullptr;
    view.reset();
    settle();
    closeStation();
    unloadStation();
}
BENCHMARK(BM_ScreenOf1000Indicators)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
