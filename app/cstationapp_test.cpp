#include "app/cstationapp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMenu>
#include <QMenuBar>
#include <QDropEvent>
#include <QUrl>
#include <QImage>
#include <QPixmap>
#include <QPixmapCache>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <thread>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <future>
#include <csignal>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/cmainframe.h"
#include "app/gmessagebox.h"
#include "app/gprogramend.h"
#include "app/controls/gfileaway.h"
#include "station/gstationloader.h"
#include "app/controls/clogbar.h"
#include "app/controls/clogwindow.h"
#include "app/controls/gfilebox.h"
#include "app/gfiledialog.h"
#include "app/controls/guitext.h"
#include "platform/awaycall.h"
#include "platform/file.h"
#include "platform/testlease.h"
#include "platform/testunreadpipe.h"
#include "app/cscreenbar.h"
#include "app/cstationdialogs.h"
#include "app/glongtimer.h"
#include "app/gsoundoutput.h"
#include "app/dialogs/apptestsupport.h"
#include "app/ginstancechannel.h"
#include "app/handovertestsupport.h"
#include "app/gguithread.h"
#include "app/gmessagebox.h"
#include "app/gqtguiservices.h"
#include "app/gsclhost.h"
#include "app/gsclprompts.h"
#include "app/remotestationtestsupport.h"
#include "foundation/gguiowner.h"
#include "scl/gcodetable.h"
#include "scl/scl_blocked_controls.h"
#include "scl/sclthreadtask.h"
#include "net/ghostdiscovery.h"
#include "net/gnetinstall.h"
#include "net/gremoteclient.h"
#include "net/gremoteserver.h"
#include "net/gsocket.h"
#include "foundation/gfile.h"
#include "foundation/gnamedtext.h"
#include "foundation/gworkqueue.h"
#include "registers/gbistatesupplement.h"
#include "registers/gregister.h"
#include "app/core/gstationcommands.h"
#include "app/controls/cextentlistbox.h"
#include "app/portwindows/cportdiagnosticsdialog.h"
#include "app/portwindows/cportdiagnosticsframe.h"
#include "app/screenwindows/cscreendoc.h"
#include "app/screenwindows/cscreenview.h"
#include "resources/stringids.h"
#include "screens/gblink.h"
#include "screens/gscreen.h"
#include "station/gobjectkind.h"
#include <QMdiArea>
#include "devices/gdeviceservices.h"
#include "devices/jserialport.h"
#include "devices/ports_test_support.h"
#include "foundation/gfoundationservices.h"
#include "foundation/gregistrykey.h"
#include "foundation/guiservices.h"
#include "foundation/plog.h"
#include "app/core/gcoreservicesscope.h"
#include "net/serverporttestsupport.h"
#include "platform/testfilesize.h"
#include "platform/testfolders.h"
#include "platform/teststoregate.h"
#include "platform/testwait.h"
#include "platform/testsyscall.h"
#include "registers/gregisterhooks.h"
#include "scl/scldialogunits.h"
#include "platform/registry.h"
#include "registers/gregisterservices.h"
#include "screens/gscreenwindow.h"
#include "security/gsecurityservices.h"
#include "security/gsignon.h"
#include "security/gsignonsession.h"
#include "security/guserdatabase.h"
#include "station/gimagelibrary.h"
#include "station/gstationloader.h"
#include "station/gstationservices.h"
#include "station/gstationstartup.h"

namespace {

// The first line of the log window from the given index on whose text holds the words; -1
// when none. Other threads (the sounds', the ports') log on their own, so a test looks for
// its line among those added since it began, never at the last one.
int logLineFrom(const CLogWindow& log, int from, const QString& words) {
    for (int i = std::max(from, 0); i < log.lineCount(); ++i) {
        if (log.lineText(i).contains(words)) return i;
    }
    return -1;
}

// The user as a script: message boxes are answered from a list (OK once it is used up),
// file dialogs give a fixed choice or are cancelled.
class scriptedUser : public gguiServices {
public:
    int messageBox(const gstr& text, uint32_t) override {
        {
            std::lock_guard<std::mutex> lock(m);
            boxes.emplace_back(gnamedText::withoutMarks(text).view());
            markedBoxes.emplace_back(text.view());
        }
        // The box stays on screen while the hook runs (a real modal dialog in its place).
        if (std::function<void()> hook = std::exchange(whileAsking, nullptr)) hook();
        std::lock_guard<std::mutex> lock(m);
        if (answers.empty()) return gidOk;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void postMessageBox(const gstr& text, uint32_t) override {
        std::lock_guard<std::mutex> lock(m);
        boxes.emplace_back(gnamedText::withoutMarks(text).view());
        markedBoxes.emplace_back(text.view());
    }
    void postLogLine(const gstr& line, int) override {
        std::lock_guard<std::mutex> lock(m);
        lines.emplace_back(gnamedText::withoutMarks(line).view());
        markedLines.emplace_back(line.view());
    }
    int askFileName(int, int, const gstr& title, gfileName& file) override {
        std::lock_guard<std::mutex> lock(m);
        fileDialogs.emplace_back(title.view());
        if (choice.empty()) return 0;
        file.path.assign(choice.c_str());
        return 1;
    }
    int countLines(const std::string& text) {
        std::lock_guard<std::mutex> lock(m);
        return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                              [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }

    size_t boxCount() {
        std::lock_guard<std::mutex> lock(m);
        return boxes.size();
    }

    std::mutex m;
    std::function<void()> whileAsking;  // runs once, at the next box
    std::deque<int> answers;
    std::vector<std::string> boxes;
    std::vector<std::string> lines;
    // The same texts as the program made them, the marks of their names kept: the bytes that
    // the windows and the log file read.
    std::vector<std::string> markedBoxes;
    std::vector<std::string> markedLines;
    std::vector<std::string> fileDialogs;
    std::string choice;
};

const std::string stoppingLine = "Stopping operation and closing station";

// Drives the window while a station file's bytes are awaited: every few milliseconds while
// the loading dialog shows its wait, act runs with the dialog and its line. A wait that shows
// nothing within the tests' patience fails the test instead of holding it: the application's
// loops are ended (the fixture's end takes the application's thread out of quitting).
class fileWaitDriver {
public:
    using action = std::function<void(CLoadingStationDialog& dialog, QLabel& waiting)>;
    fileWaitDriver(CStationApp& app, action act) {
        m_since.start();
        m_timer.setInterval(tickMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this, &app, act = std::move(act)] {
            auto* dialog = app.mainFrame()->findChild<CLoadingStationDialog*>(QStringLiteral("loadingStation"));
            auto* waiting = dialog ? dialog->findChild<QLabel*>(QStringLiteral("waiting")) : nullptr;
            if (waiting != nullptr && waiting->isVisible()) {
                act(*dialog, *waiting);
            } else if (!m_showedNothing && m_since.elapsed() > platform::conditionWait.count()) {
                m_showedNothing = true;
                QCoreApplication::exit(0);
            }
        });
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    bool showedNothing() const { return m_showedNothing; }

private:
    static constexpr int tickMs = 5;
    QTimer m_timer;
    QElapsedTimer m_since;
    bool m_showedNothing = false;
};

// A station file reader for a file system that does not answer: it opens the file (a pipe
// waits there until the test opens its other end) and takes the bytes written to it, or none
// when readBytes is false.
CStationApp::stationFileReader pipeStationReader(bool readBytes) {
    return [readBytes](const std::string& path, gfileBytes& out) {
        gwholeRead why;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return why;
        char block[4096];
        while (readBytes) {
            const ssize_t n = ::read(fd, block, sizeof block);
            if (n <= 0) break;
            out.bytes.append(block, size_t(n));
        }
        ::close(fd);
        out.path = path;
        why.result = gwholeRead::outcome::read;
        return why;
    };
}

// A folder on a share that stops answering, as the system's look at a path sees it: the
// system's making of a path whole (realpath, which platform::absolutePath asks for a path
// with "." or ".." parts) waits, for a path under the folder, until the test lets it go. The
// test program takes realpath in place of the C library's (the checked form too, which
// optimised builds call); every other path goes straight on to the library.
struct heldLookFolder {
    std::mutex mutex;
    std::string folder;
    std::shared_ptr<platform::heldGate> gate;
};

heldLookFolder& heldLookAt() {
    static heldLookFolder held;
    return held;
}

// From now on a look under folder waits for the gate (none after holdNoLook).
void holdLooksUnder(const std::string& folder, std::shared_ptr<platform::heldGate> gate) {
    heldLookFolder& held = heldLookAt();
    std::lock_guard<std::mutex> hold(held.mutex);
    held.folder = folder + "/";
    held.gate = std::move(gate);
}

void holdNoLook() {
    heldLookFolder& held = heldLookAt();
    std::lock_guard<std::mutex> hold(held.mutex);
    held.folder.clear();
    held.gate.reset();
}

void passHeldLook(const char* name) {
    std::shared_ptr<platform::heldGate> gate;
    {
        heldLookFolder& held = heldLookAt();
        std::lock_guard<std::mutex> hold(held.mutex);
        if (name != nullptr && !held.folder.empty() && std::string_view(name).starts_with(held.folder)) gate = held.gate;
    }
    if (gate) gate->pass();
}

using realpathCall = char* (*)(const char*, char*);
using realpathCheckedCall = char* (*)(const char*, char*, size_t);

}  // namespace

extern "C" char* heldLookRealpath(const char* name, char* resolved) __asm__("realpath");
extern "C" char* heldLookRealpath(const char* name, char* resolved) {
    static const auto library = reinterpret_cast<realpathCall>(::dlsym(RTLD_NEXT, "realpath"));
    passHeldLook(name);
    return library(name, resolved);
}

extern "C" char* heldLookRealpathChecked(const char* name, char* resolved, size_t size) __asm__("__realpath_chk");
extern "C" char* heldLookRealpathChecked(const char* name, char* resolved, size_t size) {
    static const auto library = reinterpret_cast<realpathCheckedCall>(::dlsym(RTLD_NEXT, "__realpath_chk"));
    passHeldLook(name);
    return library(name, resolved, size);
}

namespace {

// Whether an away call reads a station file now (one left on a file system that does not
// answer runs until its file answers).
bool stationFileReadRuns() {
    const std::vector<std::string> running = platform::awayCallsRunningNames();
    return std::find(running.begin(), running.end(), CStationApp::stationFileReadName) != running.end();
}

// A station polled on one line, with two screens.
std::string polledStation(const std::string& devicePath) {
    return "MASK m\nPATTERN \"T=#+\"\nTIMEOUT 0.5\nBUFFER_SIZE 32\nEND\n"
           "DRIVER PUMP\nSUFFIX \"\\r\"\nDELAY 0\nCOMMAND readTemperature, \"T?\\r\", temperature\n"
           "RESPONSE temperature, m\nEND\n"
           "PORT LINE1\nDEVICE_PATH \"" +
           devicePath +
           "\"\nSETTINGS 9600, 8, NONE, 1\nLINE_TERM CR\nDELAY 0.01\n"
           "POLLING_SEQUENCE\nPOLL PUMP, readTemperature\nEND\nDEVICE PUMP\nEND\nEND\n"
           "ANALOG_REG temperature\nLEVEL ALARM\nMAXIMUM 30\nSOURCE ANALOG\nRESPONSE LINE1, PUMP, temperature\n"
           "KEY \"=\"\nTYPE DECIMAL\nEND\nEND\n"
           "SCREEN Main\nBOUNDS 0,0,10,10\nEND\nSCREEN Other\nBOUNDS 0,0,5,5\nEND\n";
}

// The window's own user interface, whose boxes and file dialogs are answered here (as
// cancelled) and counted: one that a test does not expect fails it rather than waiting for a
// user who never comes.
class windowGuiWithoutUser : public gqtGuiServices {
public:
    int messageBox(const gstr&, uint32_t type) override {
        ++asked;
        return cancellingAnswer(type);
    }
    void postMessageBox(const gstr&, uint32_t) override { ++asked; }
    int askFileName(int, int, const gstr&, gfileName&) override {
        ++asked;
        return 0;
    }
    std::atomic<int> asked{0};
};

// The most a test of the application may take, its end included. A wait of a close or of
// the end that nothing wakes (a step that ends without telling its waiter) would hold the
// whole run: past this the run ends here, naming the test. Far above what a passing test
// takes on a crowded machine, and within the run's own limit.
constexpr std::chrono::milliseconds stationAppTestLimit = 3 * platform::conditionWait;

class stationAppTestBound {
public:
    stationAppTestBound()
        : m_watch(stationAppTestLimit, [name = currentTestName()] {
              std::fprintf(stderr,
                           "%s did not end within %lld s: a wait of the station's close or of the end was never "
                           "woken; the run ends here\n",
                           name.c_str(),
                           static_cast<long long>(
                               std::chrono::duration_cast<std::chrono::seconds>(stationAppTestLimit).count()));
              std::fflush(stderr);
              std::abort();
          }) {}

private:
    static std::string currentTestName() {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        return test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : std::string("a test");
    }
    platform::boundWatch m_watch;
};

// Each test starts the application in a home of its own and puts every service back, and
// what it may leave behind, failing or not, is undone here before the next test begins.
class stationApp : public ::testing::Test {
protected:
    stationApp() {
        gregistryKey("Settings").writeString("LogFile", home.at("events.log").c_str());
    }
    ~stationApp() override {
        if (app) {
            if (app->mainFrame() && !app->mainFrame()->hasShutDown()) app->mainFrame()->shutDown();
            user.answers.clear();
            // A failed test may leave a control's prompt that its stop did not take away;
            // the kill then waits for that control, and nobody else would answer it.
            apptest::dialogWatchdog watchdog;
            app->exitInstance();
            app.reset();
        }
        // A responder a start-up began, which the test stopped only had it got that far.
        ghostDiscovery::stop();
        takeBackTheLoops();
    }
    // A session's end with no loop running, or a test's guard that ended the loops, leaves
    // the application's thread quitting: every later loop would end at once, failing the
    // tests that follow. The application's own loop, run once, takes that back.
    static void takeBackTheLoops() {
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }

    // Every hook records its name when it runs.
    gshellHooks recordingHooks() {
        gshellHooks h;
        auto note = [this](const char* name) { return [this, name] { record(name); }; };
        h.releaseDiscovery = note("releaseDiscovery");
        h.readDiscoveryHosts = note("readDiscoveryHosts");
        h.startUplinkPorts = note("startUplinkPorts");
        h.reconnectRemoteStations = note("reconnectRemoteStations");
        h.restoreNetworkWindow = note("restoreNetworkWindow");
        h.tellRemotesClosing = note("tellRemotesClosing");
        h.stopControls = [this] {
            record("stopControls");
            return controlsEnd;
        };
        h.askKillControls = [this] {
            record("askKillControls");
            return killControls;
        };
        h.killControls = note("killControls");
        h.stopUplinkPorts = note("stopUplinkPorts");
        h.stopServer = note("stopServer");
        h.stopNetworkPolling = note("stopNetworkPolling");
        h.stopScheduler = note("stopScheduler");
        h.detachRemoteReferences = note("detachRemoteReferences");
        h.endServerConnections = note("endServerConnections");
        h.resetStationCounts = note("resetStationCounts");
        h.stopDataLinks = note("stopDataLinks");
        h.refreshNetworkWindow = note("refreshNetworkWindow");
        h.stopUplinkReaders = note("stopUplinkReaders");
        h.saveNetworkWindow = note("saveNetworkWindow");
        h.closeRemoteStations = note("closeRemoteStations");
        return h;
    }
    void record(const char* name) {
        std::lock_guard<std::mutex> lock(stepsMutex);
        steps.emplace_back(name);
    }
    std::vector<std::string> takeSteps() {
        std::lock_guard<std::mutex> lock(stepsMutex);
        return std::exchange(steps, {});
    }

    bool start(gshellHooks hooks, const std::vector<std::string>& arguments = {}) {
        app = std::make_unique<CStationApp>(std::move(hooks), &user);
        return app->initInstance(arguments);
    }
    std::string writeStation(const std::string& text, const std::string& name = "site.stn") {
        const std::string path = home.at(name);
        std::ofstream(path) << text;
        return path;
    }
    static gfileName fileAt(const std::string& path) {
        gfileName f;
        f.path.assign(path.c_str());
        return f;
    }
    // A program for a control that the test starts. It lives as long as the test: the
    // application's exit ends whatever control a failed test left running before it goes.
    gcodeTable& program(const char* name, const char* text) {
        gcodeTable& made = programs.emplace_back(name);
        made.setText(text);
        return made;
    }

    // The display goes while a close waits for the controls' stop, whose helper has asked the
    // window (a control's prompt): the toolkit's loop finds the display gone in the prompt's
    // own loop, where the program's end begins. The loss answers the prompt as cancelled;
    // restOfStop then runs on the stop's helper, and afterLoss on the GUI thread once
    // loseDisplay has returned. The interrupted close then goes on as the program's end would.
    void loseTheDisplayWhileTheControlsStopAsks(const std::function<void()>& restOfStop,
                                                const std::function<void()>& afterLoss) {
        const std::string path = writeStation("SCREEN Main\nBOUNDS 0,0,10,10\nEND\n");
        gshellHooks hooks = recordingHooks();
        constexpr int cancelled = 9;
        hooks.stopControls = [this, restOfStop, afterLoss] {
            const int answer = gguiThread::call(
                [this, afterLoss](gguiCall& call) {
                    QDialog prompt;
                    QTimer::singleShot(0, &prompt, [this, afterLoss] {
                        app->loseDisplay();
                        afterLoss();
                    });
                    return call.exec(prompt);
                },
                nullptr, cancelled);
            record(answer == cancelled ? "prompt cancelled" : "prompt answered");
            restOfStop();
            return true;
        };
        ASSERT_TRUE(start(std::move(hooks), {path}));
        takeSteps();
        // A prompt that the loss leaves up fails the test rather than holding it.
        apptest::dialogWatchdog watchdog;
        app->closeStationWithoutAsking();
        EXPECT_FALSE(watchdog.fired()) << "a dialog stayed up after the display was lost";
        EXPECT_FALSE(app->stationIsOpen());
        const std::vector<std::string> done = takeSteps();
        EXPECT_EQ(std::count(done.begin(), done.end(), "prompt cancelled"), 1);
    }
    // The log file's lines, once the program has ended.
    std::string logText() {
        std::ifstream log(home.at("events.log"));
        return std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    }

    // First made and last gone: it bounds the whole test, its end included.
    stationAppTestBound bound;
    platform::TestHome home{"orvant-app"};
    scriptedUser user;
    windowGuiWithoutUser windowGui;
    std::mutex stepsMutex;
    std::vector<std::string> steps;
    bool controlsEnd = true;
    bool killControls = true;
    std::deque<gcodeTable> programs;
    std::unique_ptr<CStationApp> app;

    gcoreServicesScope services;
};

TEST_F(stationApp, StartUpRunsItsStepsInOrderAndOpensTheCommandLinesStation) {
    const std::string path = writeStation("SCREEN Main\nBOUNDS 0,0,10,10\nEND\n");
    gshellHooks hooks = recordingHooks();
    // What each step may rely on: no window while settings are read; the window, the log
    // file and the core before the uplink; the station before the remote stations.
    hooks.readDiscoveryHosts = [this] {
        record("readDiscoveryHosts");
        EXPECT_EQ(app->mainFrame(), nullptr);
    };
    hooks.startUplinkPorts = [this] {
        record("startUplinkPorts");
        EXPECT_NE(app->mainFrame(), nullptr);
        gstr log;
        plog::getFileName(log);
        EXPECT_FALSE(log.isNull());
        EXPECT_EQ(gsecurityServices::installed().mainFrame, app->mainFrame());
        // The core's start-up must keep the window's Emergency Logon form, or the Sign On
        // dialog's emergency button would do nothing.
        EXPECT_NE(gsecurityServices::installed().askEmergencyPassword, nullptr);
        EXPECT_FALSE(app->stationIsOpen());
    };
    hooks.reconnectRemoteStations = [this] {
        record("reconnectRemoteStations");
        EXPECT_TRUE(app->stationIsOpen());
    };
    hooks.claimSingleInstance = [this] {
        record("claimSingleInstance");
        return true;
    };
    ASSERT_TRUE(start(hooks, {path}));
    EXPECT_EQ(takeSteps(), (std::vector<std::string>{"claimSingleInstance", "releaseDiscovery", "readDiscoveryHosts",
                                                      "startUplinkPorts", "refreshNetworkWindow",
                                                      "reconnectRemoteStations", "restoreNetworkWindow"}));
    EXPECT_EQ(app->stationPath().view(), path);
    EXPECT_TRUE(app->mainFrame()->windowTitle().startsWith(QStringLiteral("site.stn - ORVANT")))
        << app->mainFrame()->windowTitle().toStdString();
}

// The switch that starts without the splash window is taken in either form, in any letter
// case, anywhere on the line; a word that only looks like it is not the switch, and a path
// that starts with it is a file.
TEST(commandLine, TheNoLogoSwitchIsTakenInEitherFormAndAnyCase) {
    const struct {
        std::vector<std::string> arguments;
        bool showSplash;
        const char* file;
    } lines[] = {
        {{}, true, ""},
        {{"-nologo"}, false, ""},
        {{"-NOLOGO"}, false, ""},
        {{"/nologo"}, false, ""},
        {{"/NoLogo"}, false, ""},
        {{"/nologo", "site.stn"}, false, "site.stn"},
        {{"site.stn", "-NOLOGO"}, false, "site.stn"},
        {{"nologo"}, true, "nologo"},
        {{"--nologo"}, true, ""},
        {{"-nologos"}, true, ""},
        {{"/nologo.stn"}, true, "/nologo.stn"},
    };
    for (const auto& line : lines) {
        const CStationApp::commandLine parsed = CStationApp::parseCommandLine(line.arguments);
        const std::string shown = ::testing::PrintToString(line.arguments);
        EXPECT_EQ(parsed.showSplash, line.showSplash) << shown;
        EXPECT_EQ(parsed.file.view(), line.file) << shown;
    }
}

TEST_F(stationApp, ASecondInstanceEndsBeforeAnythingElse) {
    gshellHooks hooks = recordingHooks();
    hooks.claimSingleInstance = [] { return false; };
    EXPECT_FALSE(start(hooks));
    EXPECT_TRUE(takeSteps().empty());
    EXPECT_EQ(app->mainFrame(), nullptr);
}

TEST_F(stationApp, WithoutALogFileTheUserChoosesOneOrTheProgramEnds) {
    gregistryKey("Settings").deleteValue("LogFile");
    // Cancelled: the program ends after the explanation.
    EXPECT_FALSE(start({}));
    ASSERT_EQ(user.boxes.size(), 1u);
    EXPECT_NE(user.boxes[0].find("No log file was specified"), std::string::npos);
    EXPECT_EQ(user.fileDialogs, std::vector<std::string>{"Select Log File"});
    app->exitInstance();
    app.reset();

    // A choice is stored and used from then on.
    user.boxes.clear();
    user.choice = home.at("chosen.log");
    EXPECT_TRUE(start({}));
    EXPECT_EQ(gregistryKey("Settings").readString("LogFile", "").view(), user.choice);
    gstr open;
    plog::getFileName(open);
    EXPECT_EQ(open.view(), user.choice);
}

// A first start whose choice of the log file cannot be stored (here the settings store's file
// does not answer while the start opens the log, as on a share, and then refuses its writes,
// as a full disk does) uses the file for the run, and says that the choice was not kept once
// the store's thread has met the failure: in a box with the system's reason, and in the log.
TEST_F(stationApp, AChosenLogFileThatCouldNotBeStoredIsUsedAndSaidInABoxAndTheLog) {
    platform::StoreGate& gate = platform::StoreGate::installed();
    platform::RegistryStore::resetInstance();
    gregistryKey("Settings").deleteValue("LogFile");
    ASSERT_TRUE(platform::RegistryStore::instance().waitForWrites(platform::conditionWait));
    const std::string store = platform::RegistryStore::defaultDatabasePath();
    struct answering {
        platform::StoreGate& gate;
        ~answering() {
            gate.refuseWrites("");
            gate.release();
        }
    } atTheEnd{gate};
    user.choice = home.at("chosen.log");
    // The store stops answering while the first box (no log file) is up.
    user.whileAsking = [&] { gate.hold(store); };
    ASSERT_TRUE(start({}));
    gate.refuseWrites(store);
    gate.release();
    ASSERT_TRUE(platform::RegistryStore::instance().waitForWrites(platform::conditionWait));
    gate.refuseWrites("");
    const std::string reason = std::strerror(ENOSPC);
    ASSERT_EQ(user.boxCount(), 2u);
    EXPECT_NE(user.boxes[0].find("No log file was specified"), std::string::npos);
    EXPECT_NE(user.boxes[1].find("The log file " + user.choice + " is used now, but the choice could not be saved (" +
                                 reason + ")"),
              std::string::npos)
        << user.boxes[1];
    EXPECT_EQ(gregistryKey("Settings").hasValue("LogFile"), 0);
    gstr open;
    plog::getFileName(open);
    EXPECT_EQ(open.view(), user.choice);
    const std::string line = "The choice of the log file " + user.choice + " could not be saved: " + reason;
    EXPECT_EQ(user.countLines(line), 1);
    EXPECT_TRUE(platform::eventually([&] {
        std::ifstream in(user.choice, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.find(line) != std::string::npos;
    })) << "the log file does not say it";
}

// A first start whose chosen log file did not open, given up, stores nothing: the next start
// asks again instead of waiting on that file.
TEST_F(stationApp, AChosenLogFileThatDidNotOpenIsNotStored) {
    gregistryKey("Settings").deleteValue("LogFile");
    const std::string chosen = home.at("missing/chosen.log");
    user.choice = chosen;
    user.answers = {gidOk, gidCancel};
    // At the box that says that the file cannot be opened the user gives up choosing.
    user.whileAsking = [&] { user.whileAsking = [&] { user.choice.clear(); }; };
    EXPECT_FALSE(start({}));
    ASSERT_EQ(user.boxes.size(), 2u);
    EXPECT_NE(user.boxes[1].find(chosen), std::string::npos) << user.boxes[1];
    EXPECT_EQ(gregistryKey("Settings").hasValue("LogFile"), 0);
}

// A start whose log file does not answer opens the command line's station, logs and polls
// before anyone answers the box that says so, the log holding its lines for the file; a
// Retry once the file answers hands it those lines, after the notice, in order.
TEST_F(stationApp, AStartWhoseLogFileDoesNotAnswerOpensLogsAndPollsBeforeItsBox) {
    porttest::SimDevice device;
    device.answer("T?", "T=21\r");
    const std::string station = writeStation(polledStation(device.path));
    const std::string logFile = home.at("events.log");
    platform::ScopedReadLease lease(logFile);
    if (!lease.ready()) GTEST_SKIP() << "this file system gives no leases";
    const std::string opening = "Opening station file " + station;
    bool opened = false;
    bool logged = false;
    bool polled = false;
    user.answers = {gidRetry};
    user.whileAsking = [&] {
        opened = app->stationIsOpen();
        logged = user.countLines(opening) == 1;
        const size_t before = device.count();
        polled = platform::eventually([&] { return device.count() >= before + 2; });
        lease.release();
    };
    ASSERT_TRUE(start(recordingHooks(), {station}));
    ASSERT_TRUE(apptest::spinUntil([&] { return user.boxCount() > 0; }));
    EXPECT_TRUE(opened) << "the station was not open while the box stood";
    EXPECT_TRUE(logged) << "the station's opening line was not in the log window while the box stood";
    EXPECT_TRUE(polled) << "the station did not poll while the box stood";
    ASSERT_EQ(user.boxes.size(), 1u);
    EXPECT_EQ(user.boxes[0], "The log file " + logFile + " did not answer within 3 s.");

    gstr open;
    plog::getFileName(open);
    EXPECT_EQ(open.view(), logFile) << "the Retry did not open the file";
    ASSERT_TRUE(platform::eventually([&] { return logText().find(opening) != std::string::npos; }))
        << "the lines held for the file were not written: " << logText();
    const std::string text = logText();
    EXPECT_LT(text.find("did not answer within 3 s"), text.find(opening)) << text;
}

// A start whose settings store does not answer does not know its log file: it asks nothing,
// the log holds its lines, and the station opens and polls; once the store answers, the log
// file it names takes the held lines.
TEST_F(stationApp, AStartWhoseSettingsStoreDoesNotAnswerOpensAndPollsAndLogsOnceItAnswers) {
    porttest::SimDevice device;
    device.answer("T?", "T=21\r");
    const std::string station = writeStation(polledStation(device.path));
    const std::string logFile = home.at("events.log");
    ASSERT_TRUE(platform::RegistryStore::instance().waitForWrites(platform::conditionWait));
    ASSERT_EQ(std::string(gregistryKey("Settings").readString("LogFile", "").view()), logFile);
    platform::StoreGate& gate = platform::StoreGate::installed();
    platform::RegistryStore::resetInstance();
    const std::string store = platform::RegistryStore::defaultDatabasePath();
    struct answering {
        platform::StoreGate& gate;
        ~answering() { gate.release(); }
    } atTheEnd{gate};
    gate.hold(store);
    ASSERT_TRUE(start(recordingHooks(), {station}));
    ASSERT_TRUE(app->stationIsOpen());
    const size_t before = device.count();
    EXPECT_TRUE(apptest::spinUntil([&] { return device.count() >= before + 2; })) << "the station does not poll";
    EXPECT_EQ(user.boxCount(), 0u) << "a box was asked while the store did not answer";
    EXPECT_TRUE(plog::holdsLines());

    gate.release();
    const std::string opening = "Opening station file " + station;
    ASSERT_TRUE(apptest::spinUntil([&] { return logText().find(opening) != std::string::npos; }))
        << "the lines held for the store's log file were not written: " << logText();
    gstr open;
    plog::getFileName(open);
    EXPECT_EQ(open.view(), logFile);
    EXPECT_EQ(user.boxCount(), 0u);
}

// A box another thread posts while a station's file is awaited (at a start, the users' file
// or the settings store that does not answer) is shown once the open has ended: shown inside
// the open's wait, a box that nobody answers would keep the station from opening.
TEST_F(stationApp, ABoxPostedWhileAStationOpensIsShownOnceTheStationIsOpen) {
    ASSERT_TRUE(start({}));
    // A file system that does not answer: the reader waits on a pipe until the test writes.
    app->setStationFileReader(pipeStationReader(true));
    const std::string pipe = home.at("slow.stn");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string screen = "SCREEN Main\nBOUNDS 0,0,10,10\nEND\n";
    const QString said = QStringLiteral("posted while the station opens");
    // The windows' own boxes, as the program posts them.
    gqtGuiServices windowBoxes;
    std::optional<bool> openAtTheBox;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->text().contains(said) || openAtTheBox) return;
        openAtTheBox = app->stationIsOpen();
        box->reject();
    });
    watch.start();
    std::thread writer;
    fileWaitDriver driver(*app, [&](CLoadingStationDialog&, QLabel&) {
        driver.stop();
        windowBoxes.postMessageBox(gstr(said.toStdString().c_str()), gmbOk | gmbIconExclamation);
        // Posted after the box: the read's end reaches the window after it.
        writer = std::thread([pipe, screen] {
            const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) return;
            EXPECT_EQ(::write(fd, screen.data(), screen.size()), ssize_t(screen.size()));
            ::close(fd);
        });
    });
    EXPECT_EQ(app->openStation(fileAt(pipe)), gopenOk);
    driver.stop();
    if (writer.joinable()) writer.join();
    ASSERT_FALSE(driver.showedNothing()) << "the wait for the station file showed nothing";
    ASSERT_TRUE(apptest::spinUntil([&] { return openAtTheBox.has_value(); })) << "the posted box never showed";
    EXPECT_TRUE(*openAtTheBox) << "the posted box stood inside the station's open";
}

// Without an audio output the program says so where the user reads it: once in the log file
// and once in the log window, both open by then (the sound layer finds it out earlier).
TEST_F(stationApp, WithoutAnAudioOutputTheLogFileAndTheLogWindowSaySoOnce) {
    if (gsoundOutput::offersOutput(gsoundOutput::answerLimit)) GTEST_SKIP() << "this machine has an audio output";
    app = std::make_unique<CStationApp>(gshellHooks{});
    ASSERT_TRUE(app->initInstance({"-nologo"}));
    gstr logFile;
    plog::getFileName(logFile);
    const std::string line = "There is no audio output";
    CLogWindow& log = app->mainFrame()->logBar()->logWindow();
    const auto shown = [&] {
        int count = 0;
        for (int i = 0; i < log.lineCount(); ++i) count += log.lineText(i).contains(QString::fromStdString(line)) ? 1 : 0;
        return count;
    };
    // Said once the sound threads have listed the outputs.
    ASSERT_TRUE(apptest::spinUntil([&] { return shown() > 0; }));
    EXPECT_EQ(shown(), 1);
    // The log's writer puts the line in the file on its own thread, a moment after the window has it.
    std::string text;
    EXPECT_TRUE(platform::eventually([&] {
        std::ifstream file(std::string(logFile.view()));
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        return text.find(line) != std::string::npos;
    })) << text;
    EXPECT_EQ(text.find(line), text.rfind(line));
}

TEST_F(stationApp, ExitWithAStationOpenClosesItInOrderThenShutsTheWindowDown) {
    const std::string path = writeStation("SCREEN Main\nBOUNDS 0,0,10,10\nEND\n");
    ASSERT_TRUE(start(recordingHooks(), {path}));
    takeSteps();

    // Declined: nothing closes and the layout is not written.
    user.answers = {gidCancel};
    EXPECT_FALSE(app->mainFrame()->close());
    EXPECT_TRUE(app->stationIsOpen());
    EXPECT_EQ(gregistryKey("General", gregistryKey::currentUser).hasValue("PosX"), 0);
    ASSERT_EQ(user.boxes.size(), 1u);
    EXPECT_EQ(user.boxes[0], "Are you sure you want to stop monitoring site.stn and exit ORVANT?");
    EXPECT_TRUE(takeSteps().empty());

    // Accepted: the station's close in its order, then the window's shut-down.
    EXPECT_TRUE(app->mainFrame()->close());
    EXPECT_FALSE(app->stationIsOpen());
    EXPECT_EQ(takeSteps(),
              (std::vector<std::string>{"tellRemotesClosing", "stopControls", "stopUplinkPorts", "stopServer",
                                        "stopNetworkPolling", "stopScheduler", "detachRemoteReferences",
                                        "endServerConnections", "resetStationCounts", "stopDataLinks",
                                        "refreshNetworkWindow", "stopUplinkReaders", "saveNetworkWindow",
                                        "closeRemoteStations"}));
    EXPECT_EQ(gsecurityServices::installed().mainFrame, nullptr);
    EXPECT_EQ(gsecurityServices::installed().askEmergencyPassword, nullptr);
    EXPECT_NE(gregistryKey("General", gregistryKey::currentUser).hasValue("PosX"), 0);
    EXPECT_EQ(user.countLines(stoppingLine), 1);

    // The application's exit finds no station and closes the log file.
    EXPECT_EQ(app->exitInstance(), 0);
    gstr open;
    plog::getFileName(open);
    EXPECT_TRUE(open.isNull() || open.length() == 0);
    EXPECT_TRUE(takeSteps().empty());
}

TEST_F(stationApp, TheExitClosesAStationStillOpenWithoutAsking) {
    const std::string path = writeStation("SCREEN Main\nBOUNDS 0,0,10,10\nEND\n");
    ASSERT_TRUE(start(recordingHooks(), {path}));
    takeSteps();
    app->exitInstance();
    EXPECT_FALSE(app->stationIsOpen());
    EXPECT_TRUE(user.boxes.empty());
    const std::vector<std::string> done = takeSteps();
    EXPECT_EQ(std::count(done.begin(), done.end(), "tellRemotesClosing"), 0);
    EXPECT_EQ(std::count(done.begin(), done.end(), "stopServer"), 1);
    std::ifstream log(home.at("events.log"));
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(stoppingLine), std::string::npos);
}

// Once the display has gone, the toolkit would end the process from any event loop that
// runs: the exit closes the station in its order with none running (a timer due at once
// never fires), a call to the GUI thread from the close's helpers is answered as cancelled,
// no window changes, what a close saves is saved, and the log has the loss, then the close.
TEST_F(stationApp, AfterTheDisplayIsLostTheExitClosesTheStationWithoutAnEventLoop) {
    const std::string path = writeStation("SCREEN Main\nBOUNDS 0,0,10,10\nEND\n");
    gshellHooks hooks = recordingHooks();
    constexpr int cancelled = 9;
    std::atomic<int> answered{0};
    // A call that the loss leaves waiting for the GUI thread, which waits for the call's
    // helper, fails the test in its bound.
    const apptest::ownerCancellingAfter unanswered{std::chrono::milliseconds(apptest::patienceMs)};
    hooks.stopControls = [this, &answered, owner = unanswered.owner()] {
        record("stopControls");
        answered = gguiThread::call([](gguiCall&) { return 1; }, owner, cancelled);
        return true;
    };
    ASSERT_TRUE(start(std::move(hooks), {path}));
    takeSteps();
    const QString title = app->mainFrame()->windowTitle();
    bool loopRan = false;
    // The timer is the test's own: it goes with the test, never due in a later one's loop.
    QTimer dueAtOnce;
    dueAtOnce.setSingleShot(true);
    QObject::connect(&dueAtOnce, &QTimer::timeout, [&loopRan] { loopRan = true; });
    dueAtOnce.start(0);

    app->loseDisplay();
    EXPECT_EQ(app->exitInstance(), 0);
    EXPECT_FALSE(unanswered.fired()) << "the close's call to the window was left waiting";
    EXPECT_FALSE(loopRan);
    EXPECT_FALSE(app->stationIsOpen());
    EXPECT_EQ(answered.load(), cancelled);
    EXPECT_TRUE(user.boxes.empty());
    EXPECT_EQ(takeSteps(),
              (std::vector<std::string>{"stopUplinkReaders", "saveNetworkWindow", "closeRemoteStations",
                                        "stopControls", "stopUplinkPorts", "stopServer", "stopNetworkPolling",
                                        "stopScheduler", "detachRemoteReferences", "endServerConnections",
                                        "resetStationCounts", "stopDataLinks"}));
    EXPECT_TRUE(app->mainFrame()->isVisible());
    EXPECT_EQ(app->mainFrame()->windowTitle(), title);
    EXPECT_NE(gregistryKey("General", gregistryKey::currentUser).hasValue("PosX"), 0);
    std::ifstream log(home.at("events.log"));
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    const size_t lost = text.find(gui::tableText(stringDisplayLost).c_str());
    ASSERT_NE(lost, std::string::npos);
    EXPECT_NE(text.find(stoppingLine, lost), std::string::npos);
}

// The display goes during the start, once the window shows and before the log file opens:
// the loss is still said in the file that the settings name, which opens without a question
// (none could be answered any more); without a file that opens, nothing is asked either.
TEST_F(stationApp, ALossBeforeTheStartOpenedItsLogFileIsSaidInTheFileTheSettingsName) {
    const struct {
        const char* name;
        std::optional<std::string> named;  // the settings' log file, if any
        bool said;                         // whether that file then holds the loss
    } cases[] = {
        {"a file that opens", home.at("named.log"), true},
        {"a file in a folder that is not there", home.at("missing/named.log"), false},
        {"no file named", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gregistryKey settings("Settings");
        if (c.named) settings.writeString("LogFile", c.named->c_str());
        else settings.deleteValue("LogFile");
        // A box would reach the scripted user, who counts it.
        gfoundationServices foundation = gfoundationServices::installed();
        foundation.gui = &user;
        gfoundationServices::install(foundation);
        user.boxes.clear();
        // The start has gone as far as its window: the log file is not open yet.
        app = std::make_unique<CStationApp>(recordingHooks(), &user);
        app->loseDisplay();
        EXPECT_EQ(app->exitInstance(), 0);
        app.reset();
        EXPECT_TRUE(user.boxes.empty()) << user.boxes.front();
        gstr open;
        plog::getFileName(open);
        EXPECT_EQ(open.length(), 0) << "the end left the log file open";
        if (!c.named) continue;
        std::ifstream log(*c.named);
        const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find(gui::tableText(stringDisplayLost).c_str()) != std::string::npos, c.said) << text;
    }
}

// How long the rest of a controls' stop takes where the loss is to wait for it: long beside
// a loss that returns without waiting, well within the loss's limit.
constexpr std::chrono::milliseconds restOfTheStop{1000};
static_assert(restOfTheStop * 3 < CStationApp::workAwayAfterLossLimit);

// The work that the interrupted wait had started ends before the loss goes on: the end that
// follows frees what that work uses.
TEST_F(stationApp, TheLossWaitsForTheWorkThatAnInterruptedWaitHadStarted) {
    std::atomic<bool> lossReturned{false};
    std::atomic<bool> stopEnded{false};
    bool stopEndedBeforeTheLossReturned = false;
    loseTheDisplayWhileTheControlsStopAsks(
        [&] {
            // Until the loss has returned, or for as long as such a return could take.
            platform::eventually([&] { return lossReturned.load(); }, restOfTheStop);
            stopEnded = true;
        },
        [&] {
            stopEndedBeforeTheLossReturned = stopEnded.load();
            lossReturned = true;
        });
    EXPECT_TRUE(stopEndedBeforeTheLossReturned) << "the loss went on while the stop's helper still ran";
    app->exitInstance();
    const std::string text = logText();
    const size_t lost = text.find(gui::tableText(stringDisplayLost).c_str());
    ASSERT_NE(lost, std::string::npos);
    EXPECT_NE(text.find(stoppingLine, lost), std::string::npos);
    EXPECT_EQ(text.find("stop controls"), std::string::npos);
}

// Work that does not end within the loss's limit is waited for no longer: the log names its
// thread, and the end goes on.
TEST_F(stationApp, WorkThatOutlastsTheLossesLimitIsNamedInTheLogAndNotWaitedFor) {
    std::mutex m;
    std::condition_variable returned;
    bool lossReturned = false;
    bool stopSawTheLossReturn = false;
    loseTheDisplayWhileTheControlsStopAsks(
        [&] {
            // A stop that ends only once the loss has returned (a loss that waits for ever fails here).
            std::unique_lock<std::mutex> hold(m);
            stopSawTheLossReturn = returned.wait_for(hold, platform::conditionWait, [&] { return lossReturned; });
        },
        [&] {
            {
                std::lock_guard<std::mutex> hold(m);
                lossReturned = true;
            }
            returned.notify_all();
        });
    EXPECT_TRUE(stopSawTheLossReturn) << "the loss waited for the stop's helper past its limit";
    app->exitInstance();
    const std::string text = logText();
    const size_t lost = text.find(gui::tableText(stringDisplayLost).c_str());
    ASSERT_NE(lost, std::string::npos);
    gstr said;
    said.substitute(gui::tableText(stringDisplayLostWorkNotEnded),
                    gstr(std::to_string(CStationApp::workAwayAfterLossLimit.count()).c_str()), gstr("stop controls"));
    const size_t named = text.find(said.c_str(), lost);
    EXPECT_NE(named, std::string::npos) << text;
    EXPECT_NE(text.find(stoppingLine, named), std::string::npos);
}

TEST_F(stationApp, ABusyPortOpensClosesAndUnloadsThreeTimesInARow) {
    porttest::SimDevice device;
    device.answer("T?", "T=21\r");
    const std::string path = writeStation(polledStation(device.path));
    ASSERT_TRUE(start({}));
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        const size_t before = device.count();
        ASSERT_EQ(app->openStation(fileAt(path)), gopenOk);
        EXPECT_TRUE(app->stationIsOpen());
        ASSERT_TRUE(platform::eventually([&] { return device.count() >= before + 3; }));
        EXPECT_EQ(app->closeStation(0), 1);
        EXPECT_FALSE(app->stationIsOpen());
        EXPECT_FALSE(app->unloadPending());
        EXPECT_EQ(static_cast<int>(gportThreadCount()), 0);
        EXPECT_EQ(gobjectKind::port().table.count(), 0);
        EXPECT_EQ(user.countLines(stoppingLine), round);
    }
    EXPECT_EQ(user.boxes.size(), 3u);
    EXPECT_EQ(user.boxes.back(), "Are you sure you want to stop monitoring site.stn?");
}

// The Port Diagnostics dialog and its capture window show the station's ports: a reopen of
// the station while they are open closes them first, and the dialog lets go of its port (a
// close it asked for included) before the port goes. Its status check and its own end then
// touch nothing of the old station.
TEST_F(stationApp, PortDiagnosticsClosesWithItsStationAndLetsGoOfItsPort) {
    porttest::SimDevice device;
    device.answer("T?", "T=21\r");
    const std::string path = writeStation(polledStation(device.path));
    ASSERT_TRUE(start({}));
    ASSERT_EQ(app->openStation(fileAt(path)), gopenOk);

    CPortDiagnosticsDialog dialog(app->mainFrame());
    ASSERT_NE(dialog.selectedPort(), nullptr);
    bool closedByReopen = false;
    int reopened = -1;
    QPointer<CPortDiagnosticsFrame> captureWindow;
    bool captureOpened = false;
    QTimer::singleShot(0, &dialog, [&] {
        // The data capture window opened from it goes with its port's thread.
        dialog.capture->click();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* frame = dynamic_cast<CPortDiagnosticsFrame*>(w)) captureWindow = frame;
        captureOpened = !captureWindow.isNull();
        dialog.closePort->click();
        app->closeStationWithoutAsking();
        reopened = app->openStation(fileAt(path));
        closedByReopen = !dialog.isVisible();
        dialog.poll();
        if (dialog.isVisible()) dialog.reject();
    });
    dialog.exec();
    EXPECT_EQ(reopened, gopenOk);
    EXPECT_TRUE(closedByReopen);
    EXPECT_TRUE(captureOpened);
    EXPECT_TRUE(captureWindow.isNull() || !captureWindow->isVisible());
    EXPECT_EQ(dialog.selectedPort(), nullptr);
    EXPECT_EQ(dialog.ports->count(), 0);
    // The new station's port polls: nothing of the old dialog's close reached it.
    const size_t before = device.count();
    EXPECT_TRUE(platform::eventually([&] { return device.count() >= before + 2; }));
}

// A station command from another start that comes while the stop-monitoring question is
// open waits for the answer: the close that was asked about goes on, then the command opens
// its station. Nothing closes that nobody was asked about.
TEST_F(stationApp, ACommandFromAnotherStartWaitsForTheOpenQuestion) {
    const std::string screen = "SCREEN Main\nBOUNDS 0,0,10,10\nEND\n";
    const std::string first = writeStation(screen, "a.stn");
    const std::string second = writeStation(screen, "b.stn");
    ASSERT_TRUE(start({}, {first}));
    platform::TempFolder runtime{"orvant-run"};
    ginstanceChannel channel(runtime.path());
    ASSERT_EQ(channel.claim(), ginstanceChannel::claimResult::first);
    channel.setTarget(app.get());

    bool handedOver = false;
    user.whileAsking = [&] {
        QDialog question(app->mainFrame());
        question.setModal(true);
        // Answered once the command has arrived (or, had it run at once, has asked again).
        QTimer watch;
        watch.setInterval(5);
        QObject::connect(&watch, &QTimer::timeout, &question, [&] {
            if (channel.waitingTexts() == 0 && user.boxCount() < 2) return;
            watch.stop();
            QTimer::singleShot(0, &question, &QDialog::accept);
        });
        QTimer::singleShot(0, &question, [&] {
            handedOver = apptest::handOverServed(runtime.path(), {stationOpenCommand(second)});
            watch.start();
        });
        question.exec();
    };
    EXPECT_TRUE(app->mainFrame()->routeCommand(commandCloseStation));
    ASSERT_TRUE(handedOver);
    EXPECT_TRUE(platform::eventually([&] {
        QCoreApplication::processEvents();
        return app->stationIsOpen();
    }));
    EXPECT_EQ(std::string(app->stationPath().view()), second);
    EXPECT_EQ(user.boxes, std::vector<std::string>{"Are you sure you want to stop monitoring a.stn?"});
    EXPECT_EQ(channel.waitingTexts(), 0u);
    channel.setTarget(nullptr);
}

namespace {

// A control deaf to the stop; once killed, it asks the GUI thread for one more call, and
// gives up on it after the tests' patience.
class lastWordTask : public sclEventTask {
public:
    using sclEventTask::sclEventTask;
    void doPrint(int32_t, const gstr&) override {
        printing = true;
        constexpr int32_t pollMs = 10;
        while (checkAbort(pollMs) == 0) {
        }
        auto patience = gguiOwner::make();
        std::promise<void> called;
        std::thread giveUp([patience, done = called.get_future()] {
            if (done.wait_for(std::chrono::milliseconds(apptest::patienceMs)) == std::future_status::timeout)
                patience->cancel();
        });
        servedByGui = gguiThread::call([](gguiCall&) { return 1; }, patience, 0);
        called.set_value();
        giveUp.join();
    }
    // Whether a control has reached its PRINT, and what the GUI thread answered it after the
    // kill (-1: nothing yet); the test that starts one resets both.
    static inline std::atomic<bool> printing{false};
    static inline std::atomic<int> servedByGui{-1};
};

// An input of a remote station's control, asked here from a thread of its own as the
// connection's thread asks it: the connection owns the prompt. However the test ends, the
// prompt goes and the thread is joined (its wait ends at the owner's cancel, without the
// GUI thread).
class remoteControlsInput {
public:
    remoteControlsInput()
        : m_thread([owner = m_owner] {
              gstr value("x");
              gsclInputDialog(gstr("far - RUN"), gstr("Name?"), value, owner);
          }) {}
    ~remoteControlsInput() {
        cancel();
        m_thread.join();
    }
    remoteControlsInput(const remoteControlsInput&) = delete;
    remoteControlsInput& operator=(const remoteControlsInput&) = delete;
    void cancel() { m_owner->cancel(); }

private:
    std::shared_ptr<gguiOwner> m_owner = gguiOwner::make();
    std::thread m_thread;
};

}  // namespace

// A command from another start that comes while a modal window is open. A prompt of this
// station's controls (an input, a question, a dialog) does not hold it: the close that it
// brings takes the prompt away, answered as cancelled, and the other station opens, all
// while the prompt's own loop still runs (the fault, a prompt not marked with the
// controls' owner: the command waits until somebody answers it, here the watchdog). A
// prompt of a remote station's control and a modal dialog of the program's own hold it
// until they go (the fault: it runs under them, and the close leaves the remote prompt
// open over the next station).
TEST_F(stationApp, ACommandFromAnotherStartTakesAControlsPromptAway) {
    const std::string screen = "SCREEN Main\nBOUNDS 0,0,10,10\nEND\n";
    std::string current = writeStation(screen, "a.stn");
    std::string other = writeStation(screen, "b.stn");
    gshellHooks hooks;
    gaddProgramHooks(hooks);
    ASSERT_TRUE(start(hooks, {current}));
    apptest::measureDialogUnits();
    platform::TempFolder runtime{"orvant-run"};
    ginstanceChannel channel(runtime.path());
    ASSERT_EQ(channel.claim(), ginstanceChannel::claimResult::first);
    channel.setTarget(app.get());

    enum class shown { controlsProgram, remotePrompt, plainDialog };
    const struct {
        const char* name;
        shown what;
        const char* program;  // a control's, for controlsProgram
        bool held;
    } rows[] = {
        {"a control's input", shown::controlsProgram, "PROMPT \"Name?\"\nINPUT N$\n", false},
        {"a control's question", shown::controlsProgram, "PROMPT \"Sure?\"\nASK A%\n", false},
        {"a control's dialog", shown::controlsProgram,
         "CHKBOX A%, \"a\"\nBUTTON \"Go\"\nDIALOG R, 100\nEND\n100 R = 0\nRETURN\n", false},
        {"a remote station's prompt", shown::remotePrompt, nullptr, true},
        {"a modal dialog", shown::plainDialog, nullptr, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        apptest::dialogWatchdog watchdog;
        const size_t boxesBefore = user.boxCount();
        auto stationIs = [&](const std::string& path) { return std::string(app->stationPath().view()) == path; };

        std::optional<remoteControlsInput> remote;
        QDialog plain(app->mainFrame());
        if (r.what == shown::controlsProgram) {
            gprogramReference reference(&program("ASKER", r.program));
            ASSERT_TRUE(sclThreadTask::start(new sclEventTask(reference, 0)));
        } else if (r.what == shown::remotePrompt) {
            remote.emplace();
        } else {
            plain.setModal(true);
            plain.show();
        }
        auto release = [&] {
            if (remote) remote->cancel();
            plain.hide();
        };

        bool handedOver = false, heldUntilReleased = false, released = false, busy = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (busy) return;
            busy = true;
            if (!handedOver) {
                if (QApplication::activeModalWidget() != nullptr)
                    handedOver = apptest::handOverServed(runtime.path(), {stationOpenCommand(other)});
            } else if (r.held && !released) {
                if (stationIs(other) || user.boxCount() > boxesBefore) {
                    // It ran under the window.
                    release();
                    released = true;
                } else if (channel.waitingTexts() > 0) {
                    // It has arrived; the pass that its arrival asked for runs now.
                    QCoreApplication::processEvents();
                    if (channel.waitingTexts() > 0 && stationIs(current)) {
                        heldUntilReleased = true;
                        release();
                        released = true;
                    }
                }
            }
            busy = false;
        });
        watch.start(5);
        const bool opened = apptest::spinUntil([&] { return stationIs(other); });
        watch.stop();
        release();
        remote.reset();
        EXPECT_TRUE(opened);
        EXPECT_TRUE(handedOver);
        if (r.held) {
            EXPECT_TRUE(heldUntilReleased) << "it ran under the window";
        }
        EXPECT_FALSE(watchdog.fired()) << "the window held the command";
        EXPECT_EQ(user.boxCount(), boxesBefore + 1) << "the close's question only";
        if (opened) {
            EXPECT_TRUE(apptest::spinUntil([] { return sclThreadTask::runningCount() == 0; }));
            EXPECT_TRUE(apptest::spinUntil([] { return QApplication::activeModalWidget() == nullptr; }));
        }
        // The next row would begin at the wrong station, or with this row's windows open:
        // one failed row is the failure, and the exit ends what it left.
        if (HasFailure()) break;
        std::swap(current, other);
    }
    channel.setTarget(nullptr);
}

// The kill that the user agrees to waits for its controls with the window serving: a
// control that needs the GUI thread on its way out ends (the fault: the window waits for
// the control, which waits for the window, until a watchdog gives up).
TEST_F(stationApp, KillingControlsLeavesTheWindowServing) {
    const std::string path = writeStation("SCREEN Main\nBOUNDS 0,0,10,10\nEND\n");
    gshellHooks hooks;
    gaddProgramHooks(hooks);
    // The stop need not wait long: the control is deaf to it.
    constexpr uint32_t briefStopMs = 50;
    hooks.stopControls = [] { return sclThreadTask::stopAll(briefStopMs); };
    ASSERT_TRUE(start(hooks, {path}));

    lastWordTask::printing = false;
    lastWordTask::servedByGui = -1;
    gprogramReference reference(&program("DEAF", "PRINT \"x\"\n"));
    ASSERT_TRUE(sclThreadTask::start(new lastWordTask(reference, 0)));
    // The close comes once the control is inside its PRINT: one not yet begun would end
    // unrun at the stop, and nothing would be asked.
    ASSERT_TRUE(platform::eventually([] { return lastWordTask::printing.load(); }));
    user.answers = {gidOk, gidYes};
    EXPECT_EQ(app->closeStation(0), 1);
    EXPECT_EQ(lastWordTask::servedByGui.load(), 1);
    ASSERT_EQ(user.boxes.size(), 2u);
    EXPECT_NE(user.boxes[1].find("Do you want to kill it?"), std::string::npos);
    EXPECT_EQ(sclThreadTask::runningCount(), 0);
}

TEST_F(stationApp, ControlsThatDoNotEndKeepTheStationUnlessTheUserKillsThem) {
    const std::string path = writeStation("SCREEN Main\nBOUNDS 0,0,10,10\nEND\n");
    controlsEnd = false;
    killControls = false;
    ASSERT_TRUE(start(recordingHooks(), {path}));
    takeSteps();

    // The user lets them go on: the station stays, although the others were told.
    EXPECT_EQ(app->closeStation(0), 0);
    EXPECT_TRUE(app->stationIsOpen());
    EXPECT_EQ(takeSteps(), (std::vector<std::string>{"tellRemotesClosing", "stopControls", "askKillControls"}));
    // Opening another station is then abandoned.
    EXPECT_EQ(app->openStation(fileAt(path)), gopenNothing);
    takeSteps();

    // Killed: the close goes on.
    killControls = true;
    EXPECT_EQ(app->closeStation(0), 1);
    EXPECT_FALSE(app->stationIsOpen());
    const std::vector<std::string> done = takeSteps();
    ASSERT_GE(done.size(), 5u);
    EXPECT_EQ(done[2], "askKillControls");
    EXPECT_EQ(done[3], "killControls");
    EXPECT_EQ(done[4], "stopUplinkPorts");

    // Asked by another program: no question, and the controls are killed.
    ASSERT_EQ(app->openStation(fileAt(path)), gopenOk);
    takeSteps();
    user.boxes.clear();
    app->closeStationWithoutAsking();
    EXPECT_FALSE(app->stationIsOpen());
    EXPECT_TRUE(user.boxes.empty());
    const std::vector<std::string> killed = takeSteps();
    ASSERT_GE(killed.size(), 4u);
    EXPECT_EQ(killed[2], "killControls");
    EXPECT_EQ(killed[3], "stopUplinkPorts");
}

TEST_F(stationApp, OpeningResults) {
    ASSERT_TRUE(start({}));
    struct row {
        const char* name;
        std::string text;  // empty: no file at all
        int result;
        bool blamed;  // the invalid-file message names the path as given
    };
    const row rows[] = {
        {"good", "SCREEN Main\nBOUNDS 0,0,10,10\nEND\n", gopenOk, false},
        {"bad last object", "SCREEN Main\nBOUNDS 0,0,10,10\nEND\nSCREEN Bad\nBOUNDS 0,0,1\nEND\n",
         gopenUnusable, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        user.boxes.clear();
        if (app->stationIsOpen()) {
            ASSERT_EQ(app->closeStation(0), 1);
        }
        user.boxes.clear();
        const std::string path = writeStation(r.text, std::string(r.name) + ".stn");
        EXPECT_EQ(app->openStation(fileAt(path)), r.result);
        EXPECT_EQ(app->stationIsOpen(), r.result == gopenOk);
        if (r.blamed) {
            ASSERT_EQ(user.boxes.size(), 1u);
            EXPECT_EQ(user.boxes[0], "The file " + path + " is not a valid ORVANT station file.");
            EXPECT_EQ(gobjectKind::screen().table.count(), 0);
        } else {
            EXPECT_TRUE(user.boxes.empty());
        }
    }
    // With a station open, opening another asks first; Cancel keeps it.
    ASSERT_TRUE(app->stationIsOpen() || app->openStation(fileAt(home.at("good.stn"))) == gopenOk);
    user.answers = {gidCancel};
    EXPECT_EQ(app->openStation(fileAt(home.at("good.stn"))), gopenNothing);
    EXPECT_TRUE(app->stationIsOpen());
}

namespace {

// Opens the pipe for writing, and closes it again, whenever a reader holds it open: a read
// that waits on it (as an open that does not refuse a pipe would) ends, so that such a
// fault fails the test instead of holding it. Nothing while nobody reads it.
class pipeReleaser {
public:
    explicit pipeReleaser(std::string path) : m_path(std::move(path)), m_thread([this] { run(); }) {}
    ~pipeReleaser() {
        m_stop = true;
        m_thread.join();
    }
    int released() const { return m_released; }

private:
    void run() {
        while (!m_stop) {
            const int fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
                ++m_released;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::string m_path;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_released{0};
    std::thread m_thread;
};

}  // namespace

TEST_F(stationApp, WhatIsNoRegularFileIsRefusedWithItsReasonBeforeAnyQuestionEveryWayItIsOpened) {
    const std::string good = writeStation("SCREEN Main\nBOUNDS 0,0,10,10\nEND\n");
    const std::string pipe = home.at("pipe.stn");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string folder = home.at("folder.stn");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string socketPath = home.at("socket.stn");
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const pipeReleaser releaser(pipe);

    ASSERT_TRUE(start({}));
    ASSERT_EQ(app->openStation(fileAt(good)), gopenOk);
    struct kind {
        const char* name;
        std::string path;
        std::string reason;
    };
    const kind kinds[] = {
        {"pipe", pipe, "it is a pipe (FIFO)"},
        {"folder", folder, "it is a folder."},
        {"device", "/dev/null", "it is a device."},
        {"socket", socketPath, "it is a socket."},
    };
    struct way {
        const char* name;
        std::function<void(const std::string&)> open;
    };
    const way ways[] = {
        {"drop", [&](const std::string& path) { app->mainFrame()->openDroppedFiles({path}); }},
        {"hand-over", [&](const std::string& path) { runStationCommand(*app, stationOpenCommand(path)); }},
        {"hand-over, test form", [&](const std::string& path) { runStationCommand(*app, "[test(\"" + path + "\")]"); }},
        {"Open Station", [&](const std::string& path) {
             user.choice = path;
             app->mainFrame()->routeCommand(commandOpenStation);
         }},
    };
    for (const way& w : ways) {
        for (const kind& k : kinds) {
            SCOPED_TRACE(std::string(w.name) + ", " + k.name);
            user.boxes.clear();
            w.open(k.path);
            ASSERT_EQ(user.boxes.size(), 1u);
            EXPECT_EQ(user.boxes[0].rfind("The file " + k.path + " cannot be opened: " + k.reason, 0), 0u) << user.boxes[0];
            EXPECT_TRUE(app->stationIsOpen());
            EXPECT_EQ(std::string(app->stationPath().view()), good);
        }
    }
    EXPECT_EQ(releaser.released(), 0);
    ::close(listening);
}

namespace {

// An image library of one picture, its default: 3 by 2 pixels of one colour.
std::string oneColourLibrary() {
    const std::string header("\0\0\0\0\0\x03\0\x02\0\0\0\x04", 12);
    return header + std::string("\x05\x02\x05\x02", 4);
}

// The station's library shows its file's pictures, not only the built-in one.
bool libraryPicturesShown() {
    gmutexLock lock(gstationMutex, gtimeout::infinite);
    const gbitmapEntry* shown = glocalImageLibrary().defaultEntry();
    return shown != nullptr && shown->state == gbitmapEntry::decoded;
}

// An image library's read on a file system that does not answer: each read waits until the
// test lets the file answer, with the bytes it gives then. Whatever a read left waiting
// answers as not found once the test ends.
class heldLibraryFile {
public:
    ~heldLibraryFile() { answer(std::nullopt); }
    CStationApp::stationFileReader reader() {
        return [state = m_state](const std::string& path, gfileBytes& out) {
            std::unique_lock<std::mutex> hold(state->mutex);
            ++state->asked;
            if (state->whenAsked) state->whenAsked();
            state->changed.notify_all();
            state->changed.wait(hold, [&state] { return state->answered; });
            gwholeRead why;
            if (!state->bytes) {
                why.result = gwholeRead::outcome::notOpened;
                why.cause = platform::FileOpenError::notFound;
                return why;
            }
            out.bytes = *state->bytes;
            out.path = path;
            why.result = gwholeRead::outcome::read;
            return why;
        };
    }
    // Runs on the reading thread as a read begins, before it waits.
    void whenAsked(std::function<void()> step) {
        std::lock_guard<std::mutex> hold(m_state->mutex);
        m_state->whenAsked = std::move(step);
    }
    void answer(std::optional<std::string> bytes) {
        std::lock_guard<std::mutex> hold(m_state->mutex);
        m_state->answered = true;
        m_state->bytes = std::move(bytes);
        m_state->changed.notify_all();
    }
    int asked() {
        std::lock_guard<std::mutex> hold(m_state->mutex);
        return m_state->asked;
    }

private:
    struct state {
        std::mutex mutex;
        std::condition_variable changed;
        std::function<void()> whenAsked;
        int asked = 0;
        bool answered = false;
        std::optional<std::string> bytes;
    };
    std::shared_ptr<state> m_state = std::make_shared<state>();
};

// The image library named for the test, none again after it.
class namedLibrary {
public:
    explicit namedLibrary(const std::string& path) {
        gfileName library;
        library.path = gstr(path.c_str());
        gimageLibrary::setFileName(library);
    }
    ~namedLibrary() { gimageLibrary::clearFileName(); }
    namedLibrary(const namedLibrary&) = delete;
    namedLibrary& operator=(const namedLibrary&) = delete;
};

const std::string bitmapScreen = "SCREEN Pictures\nBOUNDS 0, 0, 99, 99\nBITMAP\nIMAGE \"Pic\"\nPOSITION 10, 20\nEND\nEND\n";

}  // namespace

// A station whose image library does not answer opens with the built-in pictures and polls
// within the library's bound, before anyone answers the box that says so; the library's
// pictures come to the running station once its file answers.
TEST_F(stationApp, AStationOpensAndPollsBeforeTheBoxOfALibraryThatDoesNotAnswer) {
    porttest::SimDevice device;
    device.answer("T?", "T=21\r");
    const std::string station = writeStation(polledStation(device.path) + bitmapScreen);
    const std::string path = home.at("pictures.uil");
    const namedLibrary library(path);
    heldLibraryFile file;
    ASSERT_TRUE(start({}));
    app->setImageLibraryReader(file.reader());
    app->setImageLibraryWait(std::chrono::milliseconds(100));
    user.boxes.clear();
    bool opened = false;
    bool logged = false;
    bool polled = false;
    user.whileAsking = [&] {
        opened = app->stationIsOpen();
        logged = user.countLines("Opening station file " + station) == 1;
        const size_t before = device.count();
        polled = platform::eventually([&] { return device.count() >= before + 2; });
    };
    EXPECT_EQ(app->openStation(fileAt(station)), gopenOk);
    ASSERT_TRUE(apptest::spinUntil([&] { return user.boxCount() > 0; }));
    EXPECT_TRUE(opened) << "the station was not open while the box stood";
    EXPECT_TRUE(logged) << "the station's opening line was not there while the box stood";
    EXPECT_TRUE(polled) << "the station did not poll while the box stood";
    EXPECT_EQ(user.boxes, std::vector<std::string>{"The file " + path +
                                                   " does not answer: its file system may have stopped answering. "
                                                   "ORVANT goes on without it; the screens show the built-in "
                                                   "pictures until it answers, then the library's."});
    EXPECT_FALSE(libraryPicturesShown());

    // An open meanwhile waits for the same read, and says nothing again.
    ASSERT_EQ(app->closeStation(0), 1);
    user.boxes.clear();
    EXPECT_EQ(app->openStation(fileAt(station)), gopenOk);
    QCoreApplication::processEvents();
    EXPECT_EQ(file.asked(), 1);
    EXPECT_TRUE(user.boxes.empty()) << user.boxes.front();

    file.answer(oneColourLibrary());
    EXPECT_TRUE(apptest::spinUntil([] { return libraryPicturesShown(); }));
    EXPECT_TRUE(app->stationIsOpen());
    EXPECT_TRUE(user.boxes.empty()) << user.boxes.front();
}

// A switch awaits the new station's library while the running station still watches, and
// asks about it only once the new station runs.
TEST_F(stationApp, ASwitchAwaitsTheNewStationsLibraryWhileTheRunningOneWatches) {
    porttest::SimDevice device;
    device.answer("T?", "T=21\r");
    const std::string running = writeStation(polledStation(device.path), "running.stn");
    const std::string next = writeStation("SCREEN Main\nBOUNDS 0,0,10,10\nEND\n" + bitmapScreen, "next.stn");
    ASSERT_TRUE(start({}));
    ASSERT_EQ(app->openStation(fileAt(running)), gopenOk);
    const std::string path = home.at("pictures.uil");
    const namedLibrary library(path);
    heldLibraryFile file;
    std::atomic<bool> openWhileAwaited{false};
    std::atomic<bool> polledWhileAwaited{false};
    file.whenAsked([&] {
        openWhileAwaited = gstationLoaded.load() != 0;
        const size_t before = device.count();
        polledWhileAwaited = platform::eventually([&] { return device.count() >= before + 2; });
    });
    app->setImageLibraryReader(file.reader());
    app->setImageLibraryWait(std::chrono::milliseconds(100));
    user.boxes.clear();
    // The first box asks to stop the running station; the next one is the library's.
    std::string openAtTheBox;
    user.whileAsking = [&] {
        user.whileAsking = [&] { openAtTheBox = app->stationIsOpen() ? std::string(app->stationPath().view()) : "none"; };
    };
    EXPECT_EQ(app->openStation(fileAt(next)), gopenOk);
    ASSERT_TRUE(apptest::spinUntil([&] { return user.boxCount() > 1; }));
    EXPECT_TRUE(openWhileAwaited) << "the running station was closed before the new one's library was read";
    EXPECT_TRUE(polledWhileAwaited) << "the running station did not poll while the new one's library was awaited";
    ASSERT_EQ(user.boxes.size(), 2u);
    EXPECT_EQ(user.boxes[0], "Are you sure you want to stop monitoring running.stn?");
    EXPECT_EQ(user.boxes[1].rfind("The file " + path + " does not answer", 0), 0u) << user.boxes[1];
    EXPECT_EQ(openAtTheBox, next);
    file.answer(oneColourLibrary());
    EXPECT_TRUE(apptest::spinUntil([] { return libraryPicturesShown(); }));
}

// Every box about the library that an open can show comes once the station runs: a pipe named
// as the library (whose open for reading would wait for ever: it holds neither the open nor
// the window), a library that is missing (whose Retry, once it is there, gives its pictures to
// the running station), and a library that is no library.
TEST_F(stationApp, EveryBoxAboutTheLibraryOfAnOpenComesOnceTheStationRuns) {
    enum class kind { pipe, missing, bad };
    struct row {
        const char* name;
        kind what;
        std::string box;
        bool picturesAfter;
    };
    const row rows[] = {
        {"pipe", kind::pipe, "The file %s cannot be opened: it is a pipe (FIFO)", false},
        {"missing, then there at Retry", kind::missing, "Could not find the file %s.", true},
        {"no library", kind::bad, "The file %s is not a valid ORVANT image library", false},
    };
    const std::string station = writeStation("SCREEN Main\nBOUNDS 0,0,10,10\nEND\n" + bitmapScreen);
    ASSERT_TRUE(start({}));
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = home.at("library" + std::to_string(++n) + ".uil");
        std::optional<unreadPipe> pipe;
        if (r.what == kind::pipe) pipe.emplace(path, apptest::patienceMs, unreadPipe::windowOpens::forReading);
        if (r.what == kind::bad) std::ofstream(path, std::ios::binary) << "no pictures here";
        const namedLibrary library(path);
        if (app->stationIsOpen()) {
            ASSERT_EQ(app->closeStation(0), 1);
        }
        user.boxes.clear();
        bool runningAtTheBox = false;
        user.whileAsking = [&] {
            runningAtTheBox = app->stationIsOpen() && user.countLines("Opening station file " + station) == n;
            if (r.what != kind::missing) return;
            std::ofstream(path, std::ios::binary) << oneColourLibrary();
            user.answers.push_back(gidRetry);
        };
        EXPECT_EQ(app->openStation(fileAt(station)), gopenOk);
        if (pipe) pipe->windowGoesOn();
        ASSERT_TRUE(apptest::spinUntil([&] { return user.boxCount() > 0; }));
        if (pipe) {
            EXPECT_FALSE(pipe->heldTheWindow()) << "the window's thread waited in the image library's open";
        }
        EXPECT_TRUE(runningAtTheBox) << "the station was not running while the box stood";
        std::string box = r.box;
        box.replace(box.find("%s"), 2, path);
        EXPECT_EQ(user.boxes[0].rfind(box, 0), 0u) << user.boxes[0];
        if (r.picturesAfter) {
            EXPECT_TRUE(apptest::spinUntil([] { return libraryPicturesShown(); }));
        } else {
            EXPECT_FALSE(libraryPicturesShown());
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(user.boxes.size(), 1u);
        EXPECT_TRUE(app->stationIsOpen());
    }
}

TEST_F(stationApp, AStationFileReadLateOrNeverKeepsTheWindowServingAndTheRunningStation) {
    const std::string screen = "SCREEN Main\nBOUNDS 0,0,10,10\nEND\n";
    const std::string good = writeStation(screen);
    ASSERT_TRUE(start({}));
    ASSERT_EQ(app->openStation(fileAt(good)), gopenOk);
    // The file system that does not answer: a reader that waits on a pipe until someone
    // writes to it. The reader keeps its own copy of what it uses.
    app->setStationFileReader(pipeStationReader(true));
    enum class answer { writeLate, cancel };
    struct row {
        const char* name;
        answer act;
        int result;
        std::vector<std::string> boxes;
    };
    const row rows[] = {
        {"late", answer::writeLate, gopenOk, {"Are you sure you want to stop monitoring site.stn?"}},
        {"never, cancelled", answer::cancel, gopenNothing, {}},
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        if (!app->stationIsOpen()) {
            ASSERT_EQ(app->openStation(fileAt(good)), gopenOk);
        }
        const std::string running(app->stationPath().view());
        const std::string pipe = home.at("slow" + std::to_string(++n) + ".stn");
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        user.boxes.clear();
        int ticks = 0;
        QTimer ticker;
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start();
        int ticksWhenShown = -1;
        bool acted = false;
        fileWaitDriver driver(*app, [&](CLoadingStationDialog& dialog, QLabel& waiting) {
            if (ticksWhenShown < 0) {
                ticksWhenShown = ticks;
                EXPECT_NE(waiting.text().toStdString().find(pipe), std::string::npos);
                EXPECT_TRUE(app->stationIsOpen());
            }
            // The window's timers go on while the file is awaited.
            if (ticks < ticksWhenShown + 3 || acted) return;
            acted = true;
            if (r.act == answer::cancel) {
                dialog.findChild<QPushButton*>(QStringLiteral("cancel"))->click();
                return;
            }
            std::thread([pipe, screen] {
                const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
                if (fd < 0) return;
                EXPECT_EQ(::write(fd, screen.data(), screen.size()), ssize_t(screen.size()));
                ::close(fd);
            }).detach();
        });
        // A Cancel that does nothing would leave the wait to the read, which never ends: past
        // the test's bound the file answers, so that the test fails instead of waiting for ever.
        std::optional<platform::boundWatch> cancelWatch;
        if (r.act == answer::cancel) {
            cancelWatch.emplace(platform::conditionWait, [pipe, screen] {
                const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0) return;
                if (::write(fd, screen.data(), screen.size()) < 0) std::perror("write");
                ::close(fd);
            });
        }
        EXPECT_EQ(app->openStation(fileAt(pipe)), r.result);
        const bool answeredByTheWatch = cancelWatch && cancelWatch->standDown();
        EXPECT_FALSE(answeredByTheWatch) << "Cancel did not end the wait for the station file";
        driver.stop();
        EXPECT_TRUE(acted);
        EXPECT_EQ(user.boxes, r.boxes);
        EXPECT_TRUE(app->stationIsOpen());
        EXPECT_EQ(std::string(app->stationPath().view()), r.result == gopenOk ? pipe : running);
        if (r.act == answer::cancel && !answeredByTheWatch) {
            EXPECT_TRUE(platform::eventually([&] {
                return logText().find("The station file " + pipe + " was not opened") != std::string::npos;
            }));
            // The reader that was given up ends whenever its file answers, and frees nothing
            // that the window still uses.
            const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
    }
}

TEST_F(stationApp, DroppingSeveralFilesOpensNoneAndOneFileOpensIt) {
    const std::string path = writeStation("SCREEN Main\nBOUNDS 0,0,10,10\nEND\n");
    ASSERT_TRUE(start({}));
    app->mainFrame()->openDroppedFiles({path, path});
    EXPECT_EQ(user.boxes, std::vector<std::string>{"ORVANT can only open one station file at a time."});
    EXPECT_FALSE(app->stationIsOpen());
    app->mainFrame()->openDroppedFiles({path});
    EXPECT_TRUE(app->stationIsOpen());
}

TEST_F(stationApp, AnOpenedStationJoinsTheRecentListWhoseCommandOpensItAgain) {
    const std::string path = writeStation("SCREEN Main\nBOUNDS 0,0,10,10\nEND\n");
    ASSERT_TRUE(start({}));
    EXPECT_FALSE(app->mainFrame()->commandState(grecentStationList::firstCommand).enabled);
    ASSERT_EQ(app->openStation(fileAt(path)), gopenOk);
    ASSERT_EQ(app->closeStation(0), 1);
    ASSERT_EQ(app->recentStations().count(), 1u);
    EXPECT_EQ(app->recentStations().entry(0), path);
    EXPECT_TRUE(app->mainFrame()->routeCommand(grecentStationList::firstCommand));
    EXPECT_TRUE(app->stationIsOpen());
}

TEST_F(stationApp, TheShownScreensOpenAsTabsFollowedByTheChooserAndCloseWithTheStation) {
    const std::string path = writeStation("SCREEN Main\nTITLE \"Main floor\"\nBOUNDS 0,0,99,49\nSHOW YES\nEND\n"
                                          "SCREEN Other\nBOUNDS 0,0,9,9\nEND\n");
    ASSERT_TRUE(start({}));
    ASSERT_EQ(app->openStation(fileAt(path)), gopenOk);
    CMainFrame& frame = *app->mainFrame();
    QCoreApplication::processEvents();
    ASSERT_EQ(frame.mdiArea()->subWindowList().size(), 1);
    CScreenView* view = frame.activeScreenView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->document().title(), QStringLiteral("Main floor"));
    EXPECT_EQ(frame.screenBar()->screenCount(), 2);
    EXPECT_TRUE(frame.commandState(commandNextScreen).enabled);

    // Next Screen switches the window to the other screen through the chooser.
    EXPECT_TRUE(frame.routeCommand(commandNextScreen));
    QCoreApplication::processEvents();
    EXPECT_EQ(view->screen(), static_cast<gscreen*>(gobjectKind::screen().table.find(gstr("Other"))));

    // Closed from a command, as the program's event loop runs it: the windows go before the
    // station's screens do.
    QEventLoop loop;
    int closed = -1;
    QTimer::singleShot(0, &loop, [&] {
        closed = app->closeStation(0);
        loop.quit();
    });
    loop.exec();
    ASSERT_EQ(closed, 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(frame.mdiArea()->subWindowList().isEmpty());
    EXPECT_EQ(frame.screenBar()->screenCount(), 0);
}

TEST_F(stationApp, AButtonThatNeedsALevelComesWithTheSignOnAndGoesWithTheSignOff) {
    const std::string path = writeStation("SCREEN Main\nBOUNDS 0,0,99,49\nSHOW YES\n"
                                          "CONTROL SCREEN\nSCREEN Other\nBOUNDS 10,10,40,20\nUSER_LEVEL OPERATOR\nEND\n"
                                          "END\nSCREEN Other\nBOUNDS 0,0,9,9\nEND\n");
    ASSERT_TRUE(start({}));
    ASSERT_EQ(app->openStation(fileAt(path)), gopenOk);
    QCoreApplication::processEvents();
    CScreenView* view = app->mainFrame()->activeScreenView();
    ASSERT_NE(view, nullptr);
    gindControl* control = view->screen()->controls;
    ASSERT_NE(control, nullptr);
    auto* button = dynamic_cast<QWidget*>(control->button.get());
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isHidden());

    // The window stays open: the button follows the signed-on user.
    ASSERT_EQ(signOnLocal(gsecuritySession(), gstr("System administrator"), guserDatabase::initialPassword()),
              gsignOnOutcome::signedOn);
    EXPECT_TRUE(apptest::spinUntil([&] { return !button->isHidden(); }));
    ASSERT_EQ(signOff(gsecuritySession(), nullptr), 1);
    EXPECT_TRUE(apptest::spinUntil([&] { return button->isHidden(); }));
}

TEST_F(stationApp, WithTheProgramsOwnServicesLogLinesOfOtherThreadsReachTheLogWindow) {
    app = std::make_unique<CStationApp>(gshellHooks{});
    ASSERT_TRUE(app->initInstance({"-nologo"}));
    CLogWindow& log = app->mainFrame()->logBar()->logWindow();
    const int before = log.lineCount();
    std::thread([] {
        plog::write(gstr("A line from a port thread"), plog::kindFailure, plog::window::shown, plog::reach::local);
    }).join();
    const QString portLine = QStringLiteral("A line from a port thread");
    ASSERT_TRUE(apptest::spinUntil([&] { return logLineFrom(log, before, portLine) >= 0; }));
    EXPECT_EQ(log.lineKind(logLineFrom(log, before, portLine)), plog::kindFailure);
    // After the shut-down the window is not reached any more.
    app->mainFrame()->shutDown();
    const int shut = log.lineCount();
    std::thread([] { plog::write(gstr("Too late"), plog::kindPlain, plog::window::shown, plog::reach::local); }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(logLineFrom(log, shut, QStringLiteral("Too late")), -1);
}

// A station file under a folder whose name has letters outside ASCII, ISO 8859-1's or not, is
// named in the log window and in the window's title as the file system spells it; the log
// file keeps the name's bytes.
TEST_F(stationApp, AStationUnderAFolderNamedOutsideAsciiIsNamedAsItIsSpelt) {
    struct row {
        const char* folder;
        const char* file;
    };
    const row rows[] = {
        {"d\xc3\xa9mo", "demo.stn"},
        {"\xd1\x81\xd1\x82\xd0\xb0\xd0\xbd\xd1\x86\xd0\xb8\xd1\x8f", "\xd0\xbd\xd0\xb0\xd1\x81\xd0\xbe\xd1\x81.stn"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.folder);
        const std::string folder = home.at(r.folder) + "/stations";
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/" + r.file;
        std::ofstream(path) << "SCREEN Main\nBOUNDS 0,0,10,10\nEND\n";
        // The program's own services, through which log lines reach the window.
        app = std::make_unique<CStationApp>(gshellHooks{});
        ASSERT_TRUE(app->initInstance({"-nologo"}));
        ASSERT_EQ(app->openStation(fileAt(path)), gopenOk);
        CLogWindow& log = app->mainFrame()->logBar()->logWindow();
        const QString shown = QFile::decodeName(path.c_str());
        const QString line = QStringLiteral("Opening station file ") + shown;
        EXPECT_TRUE(apptest::spinUntil([&] {
            for (int i = 0; i < log.lineCount(); ++i) {
                if (log.lineText(i) == line) return true;
            }
            return false;
        })) << log.lineText(log.lineCount() - 1).toStdString();
        EXPECT_TRUE(app->mainFrame()->windowTitle().startsWith(QFileInfo(shown).fileName() + QStringLiteral(" - ")))
            << app->mainFrame()->windowTitle().toStdString();
        app->mainFrame()->shutDown();
        app->exitInstance();
        app.reset();
        std::ifstream file(home.at("events.log"));
        const std::string logged((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_NE(logged.find("Opening station file " + path), std::string::npos);
    }
}

// A station file named outside ASCII and outside ISO 8859-1 is the same file every way the
// user reaches it: named on the command line, in the close question, in File's list of
// recent stations and by that entry's command, and dropped on the window as a file manager
// drops it (a URL).
TEST_F(stationApp, AStationFileNamedOutsideLatin1IsOpenedAndNamedAsItIsSpeltEveryWay) {
    const std::string name = "\xd0\xbd\xd0\xb0\xd1\x81\xd0\xbe\xd1\x81.stn";  // насос.stn
    const std::string path = writeStation("SCREEN Main\nBOUNDS 0,0,10,10\nEND\n", name);
    const QString shown = QFile::decodeName(path.c_str());
    ASSERT_TRUE(start({}, {"-nologo", path}));
    ASSERT_TRUE(app->stationIsOpen()) << "named on the command line";
    EXPECT_EQ(app->stationPath().view(), path);

    const auto closeIt = [&] {
        user.boxes.clear();
        user.answers = {gidOk};
        ASSERT_EQ(app->closeStation(0), 1);
        ASSERT_EQ(user.boxes.size(), 1u);
        // The box's bytes without their marks: the name in the system's spelling.
        EXPECT_EQ(user.boxes[0], "Are you sure you want to stop monitoring " + name + "?");
    };
    ASSERT_NO_FATAL_FAILURE(closeIt());

    // File as the user opens it, which lists the recent stations.
    CMainFrame& frame = *app->mainFrame();
    QMenu* file = frame.menuBar()->actions().front()->menu();
    ASSERT_NE(file, nullptr);
    file->popup(frame.mapToGlobal(QPoint(0, 0)));
    ASSERT_TRUE(apptest::spinUntil([&] { return file->isVisible(); }));
    EXPECT_TRUE(file->actions().contains(frame.action(grecentStationList::firstCommand)));
    EXPECT_EQ(frame.action(grecentStationList::firstCommand)->text(), QStringLiteral("&1 ") + shown);
    file->hide();
    ASSERT_TRUE(frame.routeCommand(grecentStationList::firstCommand));
    ASSERT_TRUE(app->stationIsOpen()) << "from the recent list";
    EXPECT_EQ(app->stationPath().view(), path);
    ASSERT_NO_FATAL_FAILURE(closeIt());

    QMimeData dragged;
    dragged.setUrls({QUrl::fromLocalFile(shown)});
    const QPoint at = frame.rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&frame, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&frame, &drop);
    ASSERT_TRUE(apptest::spinUntil([&] { return app->stationIsOpen(); })) << "dropped on the window";
    EXPECT_EQ(app->stationPath().view(), path);
}

namespace {

// The C library's texts in Russian, read in UTF-8, for the life of the scope: a reason it
// gives is then a system text outside ASCII, where its translations are installed.
class russianLibraryTexts {
public:
    russianLibraryTexts() : m_locale(std::setlocale(LC_ALL, nullptr)) {
        const char* language = std::getenv("LANGUAGE");
        m_hadLanguage = language != nullptr;
        if (m_hadLanguage) m_language = language;
        std::setlocale(LC_ALL, "C.UTF-8");
        ::setenv("LANGUAGE", "ru", 1);
    }
    ~russianLibraryTexts() {
        if (m_hadLanguage) ::setenv("LANGUAGE", m_language.c_str(), 1);
        else ::unsetenv("LANGUAGE");
        std::setlocale(LC_ALL, m_locale.c_str());
    }
    russianLibraryTexts(const russianLibraryTexts&) = delete;
    russianLibraryTexts& operator=(const russianLibraryTexts&) = delete;

    // The C library's text of the error, as the program takes it.
    static std::string reason(int error) { return std::error_code(error, std::generic_category()).message(); }

private:
    std::string m_locale;
    std::string m_language;
    bool m_hadLanguage = false;
};

bool holdsBytesPastAscii(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; });
}

}  // namespace

// A name the system gave (a file's, a computer's, the C library's reason) reads in the
// system's spelling in every box and log line that the program puts it in, read as the
// window and the log file read the text, its marks and all: a name put in unmarked reads as
// ISO 8859-1 there, "насос" as "Ð½Ð°Ñ\u0081Ð¾Ñ\u0081". The names are UTF-8 outside ISO
// 8859-1, as the test's locale spells them.
TEST_F(stationApp, ASystemNameReadsAsItIsSpeltInEveryBoxAndLogLineThatNamesIt) {
    gfoundationServices withUser = gfoundationServices::installed();
    withUser.gui = &user;
    gfoundationServices::install(withUser);
    const std::string station = "\xd0\xbd\xd0\xb0\xd1\x81\xd0\xbe\xd1\x81.stn";   // насос.stn
    constexpr int32_t listenRetryMs = 60000;
    enum class shown { inABox, inTheLog };
    struct row {
        const char* place;
        shown where;
        // Does what puts the name in and gives the text that must read so; nothing when the
        // row cannot be run here.
        std::function<std::string()> run;
    };
    const row rows[] = {
        {"the box of a user file that cannot be read", shown::inABox,
         [&] {
             platform::TestHome named("\xd0\xb4\xd0\xbe\xd0\xbc");   // дом
             // A file in the system folder's place: the user file below it cannot be opened.
             std::ofstream(named.at("system")) << "";
             const russianLibraryTexts russian;
             gsignOnSession session;
             guserDatabase::load(session);
             return "The user database " + guserDatabase::filePath() + " could not be opened (" +
                    russian.reason(ENOTDIR) +
                    "). It was left unchanged, and changes to the users cannot be saved until it can be read.";
         }},
        {"the box of a file that cannot be opened", shown::inABox,
         [&] {
             gfileName missing;
             missing.path.assign(home.at("\xd0\xbd\xd0\xb5\xd1\x82.stn").c_str());   // нет.stn
             gfile file;
             EXPECT_EQ(file.openRetry(missing, gfile::openMode::read, gfile::content::text, gfile::onFailure::askUser), 0);
             return "Could not find the file " + std::string(missing.path.view()) + ".";
         }},
        {"the log line of a connection to a computer named outside ASCII", shown::inTheLog,
         [&] {
             apptest::remoteStationServer server;
             const uint16_t savedPort = gremoteClient::instance().port.load();
             gremoteClient::instance().port = server.port();
             std::vector<gstr> computers;
             computers.emplace_back("\xd0\x94\xd0\xbe\xd0\xbc-\xd0\x9f\xd0\x9a");   // Дом-ПК
             std::shared_ptr<gremoteConnection> north = gremoteClient::instance().addStation(
                 gstr("\xC5sa Nord"), {server.address()}, computers, {.useLocalImages = 1}, false);
             EXPECT_TRUE(north && apptest::spinUntil([&] { return north->state() == gremoteConnection::connected; }));
             north.reset();
             gremoteClient::instance().removeStation(gstr("\xC5sa Nord"));
             EXPECT_TRUE(apptest::spinUntil([] {
                 gremoteClient::instance().purgeStations();
                 return gremoteClient::instance().closedStationCount() == 0;
             }));
             gremoteClient::instance().port = savedPort;
             return std::string("\xC3\x85sa Nord: Connecting to remote computer ") + std::string(computers[0].view());
         }},
        {"the log line of a station server that cannot listen, with the C library's reason", shown::inTheLog,
         [&] {
             const russianLibraryTexts russian;
             const std::string reason = russian.reason(EADDRINUSE);
             if (!holdsBytesPastAscii(reason)) return std::string();
             // A server that an earlier station left listening is put back as it was.
             gremoteServer& server = gremoteServer::instance();
             const gremoteServer::settings before = server.current();
             const bool wasRunning = server.isRunning() != 0;
             server.stop();
             _fsocket taken;
             taken.bind(0, 1);
             taken.listen();
             gremoteServer::settings s = before;
             s.port = taken.localPort();
             s.listenRetryMs = listenRetryMs;
             server.configure(s);
             server.start();
             server.stop();
             server.configure(before);
             if (wasRunning) server.start();
             return "The station server cannot listen on port " + std::to_string(s.port) + " (" + reason +
                    "); it tries again every " + std::to_string(listenRetryMs / 1000) +
                    " s until it can or the station closes";
         }},
        // Last: the program runs from here on.
        {"the close question", shown::inABox,
         [&] {
             const std::string path = writeStation("SCREEN Main\nBOUNDS 0,0,10,10\nEND\n", station);
             EXPECT_TRUE(start({}, {"-nologo"}));
             EXPECT_EQ(app->openStation(fileAt(path)), gopenOk);
             user.answers = {gidCancel};
             EXPECT_EQ(app->closeStation(0), 0);
             return "Are you sure you want to stop monitoring " + station + "?";
         }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.place);
        {
            std::lock_guard<std::mutex> lock(user.m);
            user.markedBoxes.clear();
            user.markedLines.clear();
        }
        const std::string expected = r.run();
        if (expected.empty()) {
            std::printf("[   NOTE   ] not run: %s; the C library here has no Russian texts (libc-l10n)\n", r.place);
            continue;
        }
        // Each text the row made, read as the window or the log file reads it.
        std::string read;
        const auto shows = [&] {
            std::lock_guard<std::mutex> lock(user.m);
            read.clear();
            bool found = false;
            for (const std::string& marked : r.where == shown::inABox ? user.markedBoxes : user.markedLines) {
                std::string text;
                if (r.where == shown::inABox) text = gui::withFileNames(gstr(std::string_view(marked))).toStdString();
                else gnamedText::appendUtf8(gstr(std::string_view(marked)), text);
                found = found || (r.where == shown::inABox ? text == expected : text.find(expected) != std::string::npos);
                read += text + "\n";
            }
            return found;
        };
        // A box has been asked by the time the row ends; a log line may come from another thread.
        EXPECT_TRUE(r.where == shown::inABox ? shows() : platform::eventually(shows))
            << "expected: " << expected << "\nread:\n" << read;
    }
}

// The CPU time the calling thread has used, in milliseconds.
static double appTestThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

TEST_F(stationApp, TheLogPrintersTimeStampsNeedTheLineEnabledAndNoIntervalKeepsTheProgramBusy) {
    const gregistryKey port("Settings\\LogPort");
    // The line names no device that opens: the time stamps do not depend on it.
    port.writeString("DevicePath", home.at("no-printer").c_str());
    port.writeInt("Enable", 0);
    port.writeInt("DummyInterval", 1000);
    ASSERT_TRUE(start({}));
    EXPECT_EQ(app->logPortTimer(), nullptr);

    // Enabled, with no time stamps (-1) and then with an interval of 0, the GUI thread
    // handles its events for the same time; the second must cost about what the first did
    // (a timer re-armed at once after every firing took a whole core).
    port.writeInt("Enable", 1);
    constexpr int watchMs = 1500;
    constexpr double allowedExtraMs = 300;
    const auto cpuWhileRunning = [&](int interval) {
        port.writeInt("DummyInterval", interval);
        app->openLogPort();
        const double before = appTestThreadCpuMs();
        QEventLoop loop;
        QTimer::singleShot(watchMs, &loop, &QEventLoop::quit);
        loop.exec();
        return appTestThreadCpuMs() - before;
    };
    const double withoutStamps = cpuWhileRunning(-1);
    EXPECT_EQ(app->logPortTimer(), nullptr);
    const double everyZeroMs = cpuWhileRunning(0);
    ASSERT_NE(app->logPortTimer(), nullptr);
    EXPECT_TRUE(app->logPortTimer()->isActive());
    EXPECT_LT(everyZeroMs, withoutStamps + allowedExtraMs) << "without stamps " << withoutStamps << " ms";
}

// An empty file of the process's own that takes no byte (sealed against growing), named by
// its path under /proc/self/fd while the object lives. Unlike the system's full device, which
// is one file for every process, no other program holds its lock, which the log takes.
class fileThatTakesNoBytes {
public:
    fileThatTakesNoBytes() : m_fd(memfd_create("takes-no-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING)) {
        if (m_fd >= 0 && fcntl(m_fd, F_ADD_SEALS, F_SEAL_GROW) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~fileThatTakesNoBytes() {
        if (m_fd >= 0) ::close(m_fd);
    }
    fileThatTakesNoBytes(const fileThatTakesNoBytes&) = delete;
    fileThatTakesNoBytes& operator=(const fileThatTakesNoBytes&) = delete;
    bool made() const { return m_fd >= 0; }
    std::string path() const { return "/proc/self/fd/" + std::to_string(m_fd); }

private:
    int m_fd;
};

TEST_F(stationApp, ALogFileThatTakesNoLinesIsToldOnceInTheLogWindowAndInTheStatusBar) {
    const fileThatTakesNoBytes full;
    if (!full.made()) GTEST_SKIP() << "no sealed memory file on this system";
    gregistryKey("Settings").writeString("LogFile", full.path().c_str());
    // The window's own status bar and log window; a box would stop the start-up.
    app = std::make_unique<CStationApp>(gshellHooks{}, &windowGui);
    ASSERT_TRUE(app->initInstance({"-nologo"}));
    CLogWindow& log = app->mainFrame()->logBar()->logWindow();
    const auto* pane = app->mainFrame()->findChild<QLabel*>(QStringLiteral("statusTextPane"));
    ASSERT_NE(pane, nullptr);
    const QString told = QStringLiteral("The log file %1 cannot be written (").arg(QString::fromStdString(full.path()));
    const auto toldLines = [&] {
        int n = 0;
        for (int i = 0; i < log.lineCount(); ++i) n += log.lineText(i).contains(told) ? 1 : 0;
        return n;
    };
    const int before = log.lineCount();
    for (const char* text : {"One event", "Another event"})
        plog::write(gstr(text), plog::kindPlain, plog::window::shown, plog::reach::local);
    ASSERT_TRUE(apptest::spinUntil(
        [&] { return !pane->isHidden() && logLineFrom(log, before, QStringLiteral("Another event")) >= 0; }));
    EXPECT_TRUE(pane->text().startsWith(told)) << pane->text().toStdString();
    EXPECT_EQ(pane->textFormat(), Qt::PlainText);  // a path may hold "<b>"
    EXPECT_EQ(toldLines(), 1);
    EXPECT_EQ(windowGui.asked.load(), 0) << "a box or a file dialog was asked";
}

TEST_F(stationApp, TypingACharacterSilencesTheAlarmAndAModifierAloneDoesNot) {
    ASSERT_TRUE(start({}));
    QWidget* target = app->mainFrame();
    struct row {
        const char* name;
        int key;
        QString text;
        int flagAfter;
    };
    const row rows[] = {
        {"shift alone", Qt::Key_Shift, QString(), 1},
        {"function key", Qt::Key_F5, QString(), 1},
        {"a letter", Qt::Key_A, QStringLiteral("a"), 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        galarmSoundFlag = 1;
        QKeyEvent press(QEvent::KeyPress, r.key, Qt::NoModifier, r.text);
        QCoreApplication::sendEvent(target, &press);
        EXPECT_EQ(galarmSoundFlag.load(), r.flagAfter);
    }
    galarmSoundFlag = 0;
}

TEST_F(stationApp, AnotherThreadBringsTheWindowForwardOnlyWhileItIsRegistered) {
    ASSERT_TRUE(start({}));
    ASSERT_TRUE(gregisterServices::installed().activateMainWindow != nullptr);
    app->mainFrame()->showMinimized();
    std::thread([] { gregisterServices::installed().activateMainWindow(); }).join();
    QCoreApplication::processEvents();
    EXPECT_FALSE(app->mainFrame()->isMinimized());
    // After the shut-down nothing reaches the window.
    app->mainFrame()->shutDown();
    app->mainFrame()->showMinimized();
    std::thread([] { gregisterServices::installed().activateMainWindow(); }).join();
    QCoreApplication::processEvents();
    EXPECT_TRUE(app->mainFrame()->isMinimized());
}

}  // namespace

namespace {

std::optional<platform::RegistryValue> fileClass(const char* extension) {
    return platform::RegistryStore::instance().getValue(platform::RegistryRoot::localMachine,
                                                        CStationApp::fileClassKey(extension), "");
}

void setFileClass(const char* extension, platform::RegistryType type, const std::string& bytes) {
    platform::RegistryStore::instance().setValue(platform::RegistryRoot::localMachine,
                                                 CStationApp::fileClassKey(extension), "", type, bytes.data(),
                                                 bytes.size());
}

}  // namespace

TEST(fileAlias, TheAliasTakesTheExtensionsTypeOnlyWhenItHasNoneAndTheExtensionHasOne) {
    using platform::RegistryType;
    const std::string station("Orvant.Station\0", 15);
    const std::string other("Other.Type\0", 11);
    struct {
        const char* name;
        bool extensionKey;                       // the extension's key exists
        std::optional<std::string> extensionType;  // with this default value
        std::optional<std::string> aliasType;    // the alias's default value beforehand
        bool aliasKeyOnly;                       // the alias's key exists without a value
        std::optional<std::string> expected;     // the alias's default value afterwards
    } cases[] = {
        {"copied", true, station, std::nullopt, false, station},
        {"an existing alias keeps its type", true, station, other, false, other},
        {"an alias key without a type is still left alone", true, station, std::nullopt, true, std::nullopt},
        {"no extension key", false, std::nullopt, std::nullopt, false, std::nullopt},
        {"an extension without a type", true, std::nullopt, std::nullopt, false, std::nullopt},
        {"an empty type", true, std::string(), std::nullopt, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::TestHome home{"orvant-alias"};
        auto& store = platform::RegistryStore::instance();
        if (c.extensionKey) store.createKey(platform::RegistryRoot::localMachine, CStationApp::fileClassKey(".stn"));
        if (c.extensionType) setFileClass(".stn", RegistryType::string, *c.extensionType);
        if (c.aliasType) setFileClass(".orvant-station", RegistryType::string, *c.aliasType);
        if (c.aliasKeyOnly)
            store.createKey(platform::RegistryRoot::localMachine, CStationApp::fileClassKey(".orvant-station"));

        CStationApp::registerFileAlias(".stn", ".orvant-station");

        const auto alias = fileClass(".orvant-station");
        ASSERT_EQ(alias.has_value(), c.expected.has_value());
        if (alias) {
            EXPECT_EQ(std::string(alias->data.begin(), alias->data.end()), *c.expected);
            EXPECT_EQ(alias->type, RegistryType::string);
        }
        if (!c.extensionKey || !c.extensionType || c.extensionType->empty()) {
            EXPECT_EQ(store.keyExists(platform::RegistryRoot::localMachine,
                                      CStationApp::fileClassKey(".orvant-station")),
                      c.aliasKeyOnly);
        }
    }
}

TEST(fileAlias, KeepsTheTypesKindOfValue) {
    platform::TestHome home{"orvant-alias"};
    const std::string bytes("\x01\x02\x03", 3);
    setFileClass(".uil", platform::RegistryType::binary, bytes);
    CStationApp::registerFileAlias(".uil", ".orvant-images");
    const auto alias = fileClass(".orvant-images");
    ASSERT_TRUE(alias);
    EXPECT_EQ(alias->type, platform::RegistryType::binary);
    EXPECT_EQ(std::string(alias->data.begin(), alias->data.end()), bytes);
}

TEST_F(stationApp, StartUpGivesBothAliasesTheirTypesAndMeasuresTheFont) {
    setFileClass(".stn", platform::RegistryType::string, std::string("Station\0", 8));
    setFileClass(".uil", platform::RegistryType::string, std::string("Images\0", 7));
    guiCharWidth = 0;
    guiCharHeight = 0;
    ASSERT_TRUE(start(recordingHooks()));
    ASSERT_TRUE(fileClass(".orvant-station"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fileClass(".orvant-station")->data.data())), "Station");
    ASSERT_TRUE(fileClass(".orvant-images"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fileClass(".orvant-images")->data.data())), "Images");

    const QFontMetrics metrics(QApplication::font());
    EXPECT_EQ(guiCharWidth.load(), metrics.averageCharWidth() + 1);
    EXPECT_EQ(guiCharHeight.load(), metrics.height());
    EXPECT_GT(guiCharWidth.load(), 1);
}

// The toolkit's pixmap cache counts what it holds in whole MiB, rounded up: filled with
// pieces of 1 KiB to a whole MiB exactly, its count shows the next KiB it takes. Returns
// that count (the pieces stay in the cache).
int pixmapCacheFilledToAWholeMiB() {
    QImage piece(16, 16, QImage::Format_ARGB32_Premultiplied);  // the cache's cost of 1 KiB
    piece.fill(Qt::transparent);
    const int before = QPixmapCache::totalUsed();
    constexpr int piecesPerMiB = 1024;
    for (int i = 0; i <= piecesPerMiB; ++i) {
        const QString key = QStringLiteral("test-piece-%1").arg(i);
        EXPECT_TRUE(QPixmapCache::insert(key, QPixmap::fromImage(piece)));
        if (QPixmapCache::totalUsed() > before) {
            QPixmapCache::remove(key);
            break;
        }
    }
    EXPECT_EQ(QPixmapCache::totalUsed(), before);
    return before;
}

// A dialog opened again after the start-up draws the style's standard icons (the file box's
// Up, folder and file icons) from the pixmaps the toolkit cached the first time: the
// toolkit's cache, which never forgets all it was given, does not grow with every dialog
// opened and closed.
TEST_F(stationApp, DialogsOpenedAgainDrawTheirStandardIconsFromWhatTheToolkitCachedBefore) {
    ASSERT_TRUE(start(recordingHooks()));
    // Without an event loop between: the cache's own trims, on its timer, do not run.
    const auto openAndClose = [this] {
        std::unique_ptr<gfileBox> box = makeFileDialog(gfileDialogMode::openExisting, gfileKind::station,
                                                       QStringLiteral("Open Station"), {}, app->mainFrame());
        box->show();
        box->grab();  // drawn whole, its icons with it
        box->reject();
    };
    openAndClose();
    const int used = pixmapCacheFilledToAWholeMiB();
    constexpr int rounds = 4;
    for (int round = 0; round < rounds; ++round) openAndClose();
    EXPECT_EQ(QPixmapCache::totalUsed(), used) << "the pixmap cache took more after " << rounds << " rounds";
}

// The end of the user's session (SIGTERM) ends the program without a question, whether it
// comes during the start-up (while a start-up box runs its loop, say) or afterwards; the
// window then shuts down as its close does: its place and the remote stations are saved.
TEST_F(stationApp, ASessionEndSignalEndsTheProgramAndSavesWhatAWindowCloseSaves) {
    for (const bool duringStartUp : {true, false}) {
        SCOPED_TRACE(duringStartUp ? "during the start-up" : "after the start-up");
        const gregistryKey general("General", gregistryKey::currentUser);
        general.deleteValue("PosX");
        app = std::make_unique<CStationApp>(recordingHooks(), &user);
        app->endSessionOnSignals();
        if (duringStartUp) {
            ASSERT_EQ(raise(SIGTERM), 0);
            ASSERT_TRUE(apptest::spinUntil([&] { return app->sessionEnded(); }));
        }
        ASSERT_TRUE(app->initInstance({}));
        takeSteps();
        if (!duringStartUp) QTimer::singleShot(0, [] { raise(SIGTERM); });
        // Nothing else would end a loop that missed the signal.
        bool hung = false;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&hung] {
            hung = true;
            QCoreApplication::exit(1);
        });
        guard.start(std::chrono::milliseconds(platform::conditionWait));
        EXPECT_EQ(app->run(), 0);
        guard.stop();
        EXPECT_FALSE(hung);
        EXPECT_TRUE(app->sessionEnded());

        EXPECT_EQ(app->exitInstance(), 0);
        EXPECT_TRUE(app->mainFrame()->hasShutDown());
        EXPECT_EQ(general.hasValue("PosX"), 1);
        const std::vector<std::string> steps = takeSteps();
        for (const char* saved : {"saveNetworkWindow", "closeRemoteStations"})
            EXPECT_NE(std::find(steps.begin(), steps.end(), saved), steps.end()) << saved;
        app.reset();
    }
}

// A signal while the window's thread is held in a call that does not come back (the display's,
// the toolkit's, a library's): the end's keeper closes the station without that thread once the
// thread has not taken the end within its bound, and hands the status to the program's finish.
// The window's own part of the end (its place) is not run, and a box asked for from then on is
// not shown.
TEST_F(stationApp, ASignalWhileTheWindowsThreadIsHeldClosesTheStationWithoutIt) {
    const std::string path = writeStation("SCREEN Main\nBOUNDS 0,0,10,10\nEND\n");
    ASSERT_TRUE(start(recordingHooks(), {path}));
    ASSERT_TRUE(app->stationIsOpen());
    takeSteps();
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<int> status;
    bool onWindowsThread = true;
    app->endSessionOnSignals([&](int code) {
        std::lock_guard<std::mutex> lock(mutex);
        status = code;
        onWindowsThread = gguiThread::isGuiThread();
        finished.notify_all();
    });
    ASSERT_EQ(raise(SIGTERM), 0);
    // This thread, the window's, takes no event meanwhile: it is held.
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(finished.wait_for(lock, platform::conditionWait, [&] { return status.has_value(); }))
            << "the end did not come without the window's thread";
    }
    EXPECT_EQ(*status, 0);
    EXPECT_FALSE(onWindowsThread);
    EXPECT_EQ(gprogramEnd::takenBy(), gprogramEnd::owner::keeper);
    EXPECT_FALSE(app->stationIsOpen());
    const std::vector<std::string> done = takeSteps();
    for (const char* step : {"stopControls", "stopUplinkPorts", "stopServer", "endServerConnections"})
        EXPECT_NE(std::find(done.begin(), done.end(), step), done.end()) << step;
    EXPECT_FALSE(app->mainFrame()->hasShutDown());
    EXPECT_EQ(runMessageBox(nullptr, nullptr, QStringLiteral("not to be shown"), QString(), gmbOkCancel), gidCancel);
    // The test takes the window's thread back for its own end; the objects the keeper's end
    // left for that thread go now.
    gprogramEnd::reset();
    ::unloadStation();
    const std::string text = logText();
    EXPECT_NE(text.find(stoppingLine), std::string::npos) << text;
    EXPECT_NE(text.find("ends without it"), std::string::npos) << text;
}

// The display's server closes the connection while the window's thread is held in a call that
// is not the display's (the printing system's, a read of a silent home folder): the end's keeper
// ends the station without that thread, says the display was lost, and the status says so.
TEST_F(stationApp, TheDisplaysCloseWhileTheWindowsThreadIsHeldClosesTheStationWithoutIt) {
    const std::string path = writeStation("SCREEN Main\nBOUNDS 0,0,10,10\nEND\n");
    ASSERT_TRUE(start(recordingHooks(), {path}));
    takeSteps();
    int display[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, display), 0);
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<int> status;
    app->endSessionOnSignals(
        [&](int code) {
            std::lock_guard<std::mutex> lock(mutex);
            status = code;
            finished.notify_all();
        },
        display[0]);
    ::close(display[1]);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(finished.wait_for(lock, platform::conditionWait, [&] { return status.has_value(); }))
            << "the display's close did not end the station without the window's thread";
    }
    EXPECT_EQ(*status, CStationApp::displayLostStatus);
    EXPECT_FALSE(app->stationIsOpen());
    gprogramEnd::reset();
    ::unloadStation();
    // The watcher goes before the descriptor it polls.
    app->endSessionOnSignals();
    ::close(display[0]);
    const std::string text = logText();
    EXPECT_NE(text.find("The display was lost"), std::string::npos) << text;
    EXPECT_NE(text.find(stoppingLine), std::string::npos) << text;
}

// A box that the window's own end would meet (a file's bound that runs out while the end waits
// for the controls) is not shown once the end has begun: nobody is there to answer it, and the
// end would wait in its loop.
TEST_F(stationApp, NoBoxOpensOnceTheEndHasBegun) {
    ASSERT_TRUE(start(recordingHooks()));
    ASSERT_TRUE(gprogramEnd::takeOnWindow());
    apptest::dialogWatchdog watchdog;
    EXPECT_EQ(runMessageBox(nullptr, app->mainFrame(), QStringLiteral("a file does not answer"), QString(),
                            gmbOk | gmbIconExclamation),
              gidOk);
    EXPECT_EQ(runMessageBox(nullptr, app->mainFrame(), QStringLiteral("?"), QString(), gmbYesNo), gidNo);
    EXPECT_FALSE(watchdog.fired()) << "a box was shown during the end";
}

// The end waits for the controls with the window's loop running: a file saved just before it
// (a capture's Save As onto a share that stopped answering) runs out of its bound meanwhile.
// Its box is not shown, so the end never waits for somebody to answer it.
TEST_F(stationApp, AFileThatRunsOutOfItsBoundDuringTheEndBringsNoBox) {
    constexpr std::chrono::milliseconds fileBound{50};
    const std::string path = writeStation("SCREEN Main\nBOUNDS 0,0,10,10\nEND\n");
    gshellHooks hooks = recordingHooks();
    // The controls stop only once the file's bound has run out in the end's wait: a timer of the
    // window's thread due after it says so.
    auto boundPassed = std::make_shared<std::atomic<bool>>(false);
    hooks.stopControls = [boundPassed] { return platform::eventually([&] { return boundPassed->load(); }); };
    // The program's own boxes, not the test's double.
    app = std::make_unique<CStationApp>(std::move(hooks), nullptr);
    ASSERT_TRUE(app->initInstance({path}));
    unreadPipe pipe(home.at("capture"), apptest::patienceMs);
    auto away = std::make_unique<gfileAway>();
    away->limit = fileBound;
    gfileName file;
    file.path = gstr(pipe.path.c_str());
    ASSERT_TRUE(away->write(file, std::string(size_t{1} << 20, 'x'), stringFileWorkWrittenIfAnswers, [](bool) {}));
    pipe.windowGoesOn();
    QTimer::singleShot(2 * fileBound, [boundPassed] { boundPassed->store(true); });
    ASSERT_TRUE(gprogramEnd::takeOnWindow());
    {
        apptest::dialogWatchdog watchdog;
        EXPECT_EQ(app->exitInstance(), 0);
        EXPECT_FALSE(watchdog.fired()) << "a box stood in the end's wait";
    }
    pipe.readAll();
    away.reset();
    EXPECT_TRUE(gawayAsker::waitUntilNoneRuns(platform::conditionWait));
}

// A station that follows its own register through a data link (to 127.0.0.1) ends at a
// SIGTERM although its executor is held while the close stops the server: the link loses
// its connection and waits in a post for its lost item, still queued when the close stops
// the work queue and joins the links, before the unload's drain.
TEST_F(stationApp, TheEndOfAStationThatFollowsItsOwnRegisterDoesNotWaitForItsDataLink) {
    constexpr int followers = 100;
    std::string text = "BISTATE_REG PUMP\nEND\n";
    for (int i = 1; i <= followers; ++i) {
        text += "BISTATE_REG F" + std::to_string(i) +
                "\nSOURCE NETWORK2\nADDRESS 127.0.0.1\nREGISTER PUMP\nEND\nEND\n";
    }
    const std::string path = writeStation(text);
    // A port of the test's own, which the links are told once the server listens.
    gremoteServer::settings server;
    server.port = 0;
    gremoteServer::instance().configure(server);
    struct restore {
        ~restore() {
            gworkQueue::instance().waitingPostProbe = nullptr;
            gremoteServer::instance().configure(testServerSettings());
            gremoteClient::instance().port = gpeer::serverPort;
        }
    } restoreNet;

    gshellHooks hooks = recordingHooks();
    gnetFillShellHooks(hooks);
    hooks.releaseDiscovery = [] { ghostDiscovery::start(0); };
    // The executor is held from the server's stop until the queue's stop, as a busy machine
    // may hold it; the data link's lost item waits behind it.
    std::atomic<bool> linkWaits{false};
    hooks.stopServer = [stopServer = hooks.stopServer, &linkWaits] {
        struct holdUntilTheQueueStops : grequest {
            void execute() override {
                const auto limit = std::chrono::steady_clock::now() + platform::conditionWait;
                while (gworkQueue::instance().isStopping() == 0 && std::chrono::steady_clock::now() < limit)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        };
        gworkQueue::instance().post(new holdUntilTheQueueStops);
        stopServer();
        EXPECT_TRUE(platform::eventually([&] { return linkWaits.load(); })) << "the link did not lose its connection";
    };
    app = std::make_unique<CStationApp>(std::move(hooks), &user);
    app->endSessionOnSignals();
    ASSERT_TRUE(app->initInstance({}));
    gstationHooks stationHooks = gstationHooks::installed();
    static void (*startServer)() = nullptr;
    startServer = stationHooks.startServer;
    ASSERT_NE(startServer, nullptr);
    stationHooks.startServer = [] {
        startServer();
        gremoteClient::instance().port = gremoteServer::instance().listeningPort();
    };
    gservicesScope<gstationHooks> linksFindTheServer{stationHooks};
    // Set before the links' threads exist: it only notes that one of them waits in a post.
    const std::thread::id guiThread = std::this_thread::get_id();
    gworkQueue::instance().waitingPostProbe = [&linkWaits, guiThread](gworkQueue::waitingPoint point) {
        if (point == gworkQueue::waitingPoint::waiting && std::this_thread::get_id() != guiThread) linkWaits = true;
    };
    ASSERT_EQ(app->openStation(fileAt(path)), gopenOk);
    auto* pump = static_cast<gregister*>(localRegisterTable().find(gstr("PUMP")));
    auto* last = static_cast<gregister*>(localRegisterTable().find(gstr(("F" + std::to_string(followers)).c_str())));
    ASSERT_TRUE(pump && last);
    struct setPump : grequest {
        explicit setPump(gregister& reg) : reg(reg) {}
        void execute() override { static_cast<gbistateSupplement*>(reg.getSupplement())->setState(1, 1, 0); }
        gregister& reg;
    };
    ASSERT_EQ(gworkQueue::instance().post(new setPump(*pump), gworkQueue::posting::waitUntilRun), 1);
    ASSERT_TRUE(platform::eventually([&] { return last->invalid() == 0; })) << "the data link never followed";
    linkWaits = false;

    // A close that waits for ever is let go by a drain, so that the failure stays one.
    std::atomic<bool> closed{false}, letGo{false};
    std::thread watchdog([&closed, &letGo] {
        if (platform::eventually([&] { return closed.load(); })) return;
        letGo = true;
        gworkQueue::instance().drain();
    });
    QTimer::singleShot(0, [] { raise(SIGTERM); });
    EXPECT_EQ(app->run(), 0);
    EXPECT_EQ(app->exitInstance(), 0);
    closed = true;
    watchdog.join();
    EXPECT_FALSE(letGo.load()) << "the close waited for the data link until the queue was drained";
    EXPECT_FALSE(app->stationIsOpen());
    EXPECT_TRUE(linkWaits.load());
}

// A start-up that ends early (no log file chosen, or the session's end at the log file's
// question, which then asks nothing more) ends through the same exit: what the start-up
// started stops there. The discovery responder's thread would otherwise outlive the
// program's objects and read its socket after the process's exit had freed it.
TEST_F(stationApp, AStartUpThatEndsEarlyStopsWhatItStartedAtTheExit) {
    for (const bool sessionEnds : {false, true}) {
        SCOPED_TRACE(sessionEnds ? "the session ends at the log file's question" : "no log file chosen");
        gregistryKey("Settings").deleteValue("LogFile");
        user.choice.clear();
        user.fileDialogs.clear();
        gshellHooks hooks = recordingHooks();
        gnetFillShellHooks(hooks);
        // A port of the test's own: the program's fixed one may be taken on this machine.
        hooks.releaseDiscovery = [] { ghostDiscovery::start(0); };
        app = std::make_unique<CStationApp>(std::move(hooks), &user);
        app->endSessionOnSignals();
        if (sessionEnds) {
            user.whileAsking = [this] {
                ASSERT_EQ(raise(SIGTERM), 0);
                ASSERT_TRUE(apptest::spinUntil([&] { return app->sessionEnded(); }));
            };
        }
        EXPECT_FALSE(app->initInstance({}));
        EXPECT_EQ(user.fileDialogs.size(), sessionEnds ? 0u : 1u);
        EXPECT_NE(ghostDiscovery::responderPort(), 0);

        EXPECT_EQ(app->exitInstance(), 0);
        EXPECT_EQ(ghostDiscovery::responderPort(), 0);
        app.reset();
        ghostDiscovery::stop();
    }
    // The session's end, with no loop running, leaves the application's thread quitting: the
    // fixture's end takes that back.
}

// A settings store that cannot be read is said at start, before the log file is asked for
// (the store would have named it), and in the event log once that is open; a damaged file
// is left as it is. The box says that stored passwords do not sign on in this run and how
// to get back, and the log file's question does not promise to remember the answer.
TEST_F(stationApp, AnUnreadableSettingsStoreIsReportedAndKeptAsItIs) {
    const std::string store = home.at("registry.db");
    const std::string junk = "no settings store";
    const struct {
        const char* name;
        bool damaged;         // junk in the file's place, else a folder (it cannot be opened)
        const char* box;      // how the box begins after the path
        const char* way;      // the way back it names
        const char* logLine;  // the event log's line after the path
    } cases[] = {
        {"damaged", true, " is damaged and cannot be read.", "restore the file from a backup. Or move the file aside: "
         "ORVANT then starts a new settings store, in which the users must be set up again.", " is damaged: it was left unchanged"},
        // The reason is the system's own.
        {"not opened", false, " cannot be opened (Is a directory).",
         "make sure that its folder exists, that its disk has room and that you may read and write the file",
         " cannot be opened (Is a directory): no settings are read from it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::RegistryStore::resetInstance();
        std::filesystem::remove_all(store);
        if (c.damaged)
            std::ofstream(store, std::ios::binary | std::ios::trunc) << junk;
        else
            std::filesystem::create_directory(store);
        std::filesystem::remove(home.at("events.log"));
        user.boxes.clear();
        user.fileDialogs.clear();
        user.choice = home.at("events.log");
        ASSERT_TRUE(start(recordingHooks()));
        ASSERT_EQ(user.boxes.size(), 2u);
        EXPECT_EQ(user.boxes[0].rfind("The settings store " + store + c.box, 0), 0u) << user.boxes[0];
        EXPECT_NE(user.boxes[0].find("nobody can sign on with a stored password in this run"), std::string::npos);
        EXPECT_NE(user.boxes[0].find(c.way), std::string::npos) << user.boxes[0];
        EXPECT_EQ(user.boxes[1].rfind("No log file was specified", 0), 0u) << user.boxes[1];
        EXPECT_NE(user.boxes[1].find("used for this run only"), std::string::npos) << user.boxes[1];
        EXPECT_EQ(user.boxes[1].find("from now on"), std::string::npos) << user.boxes[1];
        EXPECT_EQ(user.fileDialogs.size(), 1u);

        app->mainFrame()->shutDown();
        app->exitInstance();
        app.reset();
        std::ifstream log(home.at("events.log"));
        const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("The settings store " + store + c.logLine), std::string::npos) << text;
        if (c.damaged) {
            std::ifstream kept(store, std::ios::binary);
            EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), junk);
        }
    }
    std::filesystem::remove_all(store);
    platform::RegistryStore::resetInstance();
}

namespace {

class stationAppEndingOnPipes : public stationApp, public ::testing::WithParamInterface<pipeControl> {};

// Controls deaf to the stop whose call nothing but the kill's interrupt ends.
gshellHooks endOnPipeHooks() {
    gshellHooks hooks;
    gaddProgramHooks(hooks);
    constexpr uint32_t briefStopMs = 50;
    hooks.stopControls = [] { return sclThreadTask::stopAll(briefStopMs); };
    return hooks;
}

}  // namespace

// The kill interrupts the control's call: the end completes, every thread ended, with the
// station's close in the log.
TEST_P(stationAppEndingOnPipes, TheEndClosesTheStationWhileAControlWaitsOnAPipe) {
    const pipeControl& c = GetParam();
    const std::string path = writeStation("SCREEN Main\nBOUNDS 0,0,10,10\nEND\n");
    ASSERT_TRUE(start(endOnPipeHooks(), {path}));
    const std::string pipe = home.at("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const int peer = openPipePeer(pipe, c.peer);
    gprogramReference reference(&program("PIPE", c.program));
    ASSERT_TRUE(sclThreadTask::start(new sclEventTask(reference, 0)));
    ASSERT_TRUE(platform::eventually([&c] { return platform::threadWaitsInCall("control", c.call); })) << c.what;
    app->exitInstance();
    EXPECT_EQ(sclThreadTask::runningCount(), 0) << c.what;
    EXPECT_FALSE(app->endLeftThreads());
    EXPECT_FALSE(app->stationIsOpen());
    app.reset();
    if (peer >= 0) ::close(peer);
    const std::string text = logText();
    EXPECT_NE(text.find(stoppingLine), std::string::npos) << text;
    EXPECT_EQ(text.find("did not end"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(pipes, stationAppEndingOnPipes, ::testing::ValuesIn(pipeControls));

// A control that the kill cannot end is named in the log and left; the end goes on to the
// station's close, keeps the station's objects for it, and says that a thread was left (the
// program then ends without freeing anything).
TEST_F(stationApp, AControlThatTheKillCannotEndIsLeftAndTheEndStillCloses) {
    const std::string path = writeStation("SCREEN Main\nBOUNDS 0,0,10,10\nEND\n");
    ASSERT_TRUE(start(endOnPipeHooks(), {path}));
    deafControl::reset();
    gprogramReference reference(&program("STUCK", "PRINT \"x\"\n"));
    ASSERT_TRUE(sclThreadTask::start(new deafControl(reference, 0)));
    ASSERT_TRUE(platform::eventually([] { return deafControl::waiting.load(); }));
    app->exitInstance();
    EXPECT_TRUE(app->endLeftThreads());
    EXPECT_EQ(sclThreadTask::runningCount(), 1);
    EXPECT_NE(gobjectKind::screen().table.find(gstr("Main")), nullptr) << "the station's objects went under the control";
    deafControl::release();
    EXPECT_TRUE(sclThreadTask::waitForNoneRunning(gtimeout(60000)));
    EXPECT_TRUE(app->workAwayEndsWithin(platform::conditionWait));
    ::unloadStation();
    app.reset();
    const std::string text = logText();
    const size_t left = text.find("The control STUCK did not end");
    EXPECT_NE(left, std::string::npos) << text;
    EXPECT_NE(text.find(stoppingLine, left), std::string::npos) << text;
}

namespace {

// A step of the end that waits until the test lets it go; it holds nothing of the test's.
struct heldEndStep {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool passed = false;
    void hold() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return open; });
        passed = true;
    }
    void let() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
    bool hasPassed() {
        std::lock_guard<std::mutex> lock(mutex);
        return passed;
    }
};

// The times the calling thread gave up the processor of its own accord (to wait).
long voluntaryWaits() {
    rusage use{};
    ::getrusage(RUSAGE_THREAD, &use);
    return use.ru_nvcsw;
}

}  // namespace

// A step of the close that does not end within its bound (here the stop of the scheduler) is
// named in the log and left; the end goes on to the station's close without freeing what the
// step may still use. Meanwhile the window's thread sleeps until the bound (it does not look
// every few milliseconds whether the step has ended).
TEST_F(stationApp, AStepOfTheEndPastItsBoundIsNamedAndLeft) {
    const std::string path = writeStation("SCREEN Main\nBOUNDS 0,0,10,10\nEND\n");
    gshellHooks hooks = recordingHooks();
    auto step = std::make_shared<heldEndStep>();
    // Held before the step's last hooks, which it still runs once the application has gone.
    hooks.stopServer = [step] { step->hold(); };
    ASSERT_TRUE(start(std::move(hooks), {path}));
    const long waitsBefore = voluntaryWaits();
    {
        platform::boundWatch watch(platform::conditionWait, [step] { step->let(); });
        app->exitInstance();
        ASSERT_FALSE(watch.standDown()) << "the end waited for the step past its bound";
    }
    // The end's wakings, against what a look every 25 ms through the step's bound would take.
    constexpr std::chrono::milliseconds sparsestLook{25};
    EXPECT_LT(voluntaryWaits() - waitsBefore, CStationApp::endStepLimit / sparsestLook)
        << "the window's thread kept waking while the end waited for its step";
    EXPECT_FALSE(step->hasPassed());
    EXPECT_TRUE(app->endLeftThreads());
    EXPECT_NE(gobjectKind::screen().table.find(gstr("Main")), nullptr) << "the station's objects went under the step";
    // The application goes first, as the program's end lets it: the step left running holds
    // its own hooks (the fault: it read them from the freed application).
    app.reset();
    takeSteps();
    step->let();
    EXPECT_TRUE(platform::eventually([this] {
        std::lock_guard<std::mutex> lock(stepsMutex);
        return std::find(steps.begin(), steps.end(), "stopScheduler") != steps.end();
    })) << "the step left did not go on with its hooks";
    EXPECT_TRUE(step->hasPassed());
    ::unloadStation();
    const std::string text = logText();
    const size_t left = text.find("The step \"stop producers\" of ORVANT's end");
    EXPECT_NE(left, std::string::npos) << text;
    EXPECT_NE(text.find(stoppingLine, left), std::string::npos) << text;
}

namespace {

// A station whose screen shows a register of the alarm level.
const char* const alarmStation =
    "BISTATE_REG B\nLEVEL ALARM\nEND\n"
    "SCREEN Main\nBOUNDS 0,0,99,99\n"
    "BISTATE_IND RECTANGLE\nREGISTER B\nBOUNDS 1,1,5,5\n"
    "OFF_STATE\nLINE_STYLE SOLID, 1, 00-00-00\nFILL_STYLE EMPTY\nEND\n"
    "ON_STATE\nLINE_STYLE SOLID, 1, FF-00-00\nFILL_STYLE COLOR, FF-00-00\nEND\nEND\nEND\n";

// Lets the test's deaf control go however the test ends: its thread must not outlive it.
struct deafControlReleaser {
    ~deafControlReleaser() {
        deafControl::release();
        sclThreadTask::waitForNoneRunning(gtimeout(static_cast<uint32_t>(platform::conditionWait.count())));
    }
};

}  // namespace

// The user kills a control that no interrupt ends: the kill leaves it, and the station closes
// with its objects kept for it. The closed station's alarm leaves the status bar and the alarm
// list at once. A station asked for then, in every way a user or another program asks for one,
// is refused in words (a box and a log line that name the control and say when the file
// opens); the file asked for last opens by itself once the control has ended. The faults: each
// open dropped without a word, the file never opened, and "ALARM" standing for a closed station.
TEST_F(stationApp, AStationAskedForWhileAKilledControlHoldsTheLastOneOpensOnceItEnds) {
    const std::string first = writeStation(alarmStation, "first.stn");
    const std::string screen = "SCREEN Main\nBOUNDS 0,0,10,10\nEND\n";
    gshellHooks hooks = endOnPipeHooks();
    // The kill's bound, short: the control does not end within any.
    constexpr std::chrono::milliseconds briefKill{1000};
    hooks.killControls = [briefKill] { sclThreadTask::kill(briefKill); };
    ASSERT_TRUE(start(hooks, {first}));
    ASSERT_TRUE(app->stationIsOpen());

    gscreen* shown = static_cast<gscreen*>(gobjectKind::screen().table.find(gstr("Main")));
    ASSERT_NE(shown, nullptr);
    ASSERT_NE(shown->indicators, nullptr);
    gblink::setBlinking(*shown->indicators, 1);
    shown->setAlarmPending(1);
    app->mainFrame()->updatePanes();
    ASSERT_EQ(app->mainFrame()->paneText(CMainFrame::pane::alarm), gui::stringText(stringPaneAlarm));

    deafControlReleaser releaser;
    deafControl::reset();
    gprogramReference reference(&program("STUCK", "PRINT \"x\"\n"));
    ASSERT_TRUE(sclThreadTask::start(new deafControl(reference, 0)));
    ASSERT_TRUE(platform::eventually([] { return deafControl::waiting.load(); }));
    user.answers = {gidOk, gidYes};
    ASSERT_EQ(app->closeStation(0), 1);
    EXPECT_FALSE(app->stationIsOpen());
    ASSERT_TRUE(app->unloadPending());
    ASSERT_EQ(sclThreadTask::runningCount(), 1);
    EXPECT_EQ(gobjectKind::screen().table.find(gstr("Main")), shown) << "the station's objects went under the control";
    app->mainFrame()->updatePanes();
    EXPECT_EQ(app->mainFrame()->paneText(CMainFrame::pane::alarm), QString()) << "a closed station's alarm shows";
    EXPECT_EQ(gblink::isAnyBlinking(), 0);
    EXPECT_EQ(gscreen::hasNextAlarm(), 0);
    // The kill's line says what follows, not that ORVANT goes on.
    EXPECT_EQ(user.countLines("The control STUCK did not end within 1 s of its kill"), 1);
    EXPECT_EQ(user.countLines("no station opens before it ends"), 1);

    enum class way { fileOpen, recentList, stationCommand, testCommand };
    const struct {
        const char* name;
        way asked;
    } ways[] = {
        {"File > Open", way::fileOpen},
        {"the recent list", way::recentList},
        {"a station command", way::stationCommand},
        {"another program's test command", way::testCommand},
    };
    std::string last;
    int n = 0;
    for (const auto& w : ways) {
        SCOPED_TRACE(w.name);
        last = writeStation(screen, "next" + std::to_string(++n) + ".stn");
        user.boxes.clear();
        const int linesBefore = user.countLines("is not opened yet");
        switch (w.asked) {
        case way::fileOpen:
            user.choice = last;
            app->onOpenStation();
            break;
        case way::recentList:
            app->recentStations().add(last);
            EXPECT_TRUE(app->onCommand(grecentStationList::firstCommand));
            break;
        case way::stationCommand:
            EXPECT_TRUE(runStationCommand(*app, stationOpenCommand(last)));
            break;
        case way::testCommand:
            EXPECT_TRUE(runStationCommand(*app, "[test(\"" + last + "\")]"));
            break;
        }
        const std::string said = "The station file " + last +
                                 " is not opened yet: the control STUCK of the last station was killed but still "
                                 "waits in a call to the system that does not answer";
        ASSERT_EQ(user.boxes.size(), 1u) << "the open was dropped without a word";
        EXPECT_EQ(user.boxes[0].rfind(said, 0), 0u) << user.boxes[0];
        EXPECT_NE(user.boxes[0].find("ORVANT opens the file as soon as the control has ended."), std::string::npos);
        EXPECT_EQ(user.countLines(said), 1);
        EXPECT_EQ(user.countLines("is not opened yet"), linesBefore + 1);
        EXPECT_FALSE(app->stationIsOpen());
        EXPECT_EQ(std::string(app->openWhenFreed().view()), last);
        if (w.asked == way::recentList) {
            EXPECT_EQ(app->recentStations().count(), 2u) << "a file that waits is not unusable";
        }
    }

    // The control's call returns at last: it ends, the last station's objects go, and the file
    // asked for last opens, with no one asking again.
    user.boxes.clear();
    deafControl::release();
    EXPECT_TRUE(apptest::spinUntil([&] { return app->stationIsOpen(); })) << "the file asked for never opened";
    EXPECT_EQ(std::string(app->stationPath().view()), last);
    EXPECT_FALSE(app->unloadPending());
    EXPECT_EQ(app->openWhenFreed().length(), 0);
    EXPECT_TRUE(user.boxes.empty());
    EXPECT_EQ(gobjectKind::screen().table.count(), 1);
}

// A station closed with its control STUCK killed but left in a call that does not answer: the
// station's objects stay for it until the test lets it go.
class stationAppWithAControlLeft : public stationApp {
protected:
    void leaveAControlHoldingTheStation() {
        const std::string first = writeStation(oneScreen, "first.stn");
        gshellHooks hooks = endOnPipeHooks();
        hooks.killControls = [] { sclThreadTask::kill(std::chrono::milliseconds(1000)); };
        ASSERT_TRUE(start(hooks, {first}));
        deafControl::reset();
        ASSERT_TRUE(sclThreadTask::start(new deafControl(m_stuck, 0)));
        ASSERT_TRUE(platform::eventually([] { return deafControl::waiting.load(); }));
        user.answers = {gidOk, gidYes};
        ASSERT_EQ(app->closeStation(0), 1);
        ASSERT_TRUE(app->unloadPending());
    }
    // The program's end while the control still holds the station; the log it leaves.
    std::string endBeforeTheControl() {
        app->exitInstance();
        // The control's call returns only now: its objects go before the application does.
        deafControl::release();
        EXPECT_TRUE(sclThreadTask::waitForNoneRunning(gtimeout(static_cast<uint32_t>(platform::conditionWait.count()))));
        ::unloadStation();
        app.reset();
        return logText();
    }

    static constexpr const char* oneScreen = "SCREEN Main\nBOUNDS 0,0,10,10\nEND\n";
    deafControlReleaser m_releaser;
    gprogramReference m_stuck{&program("STUCK", "PRINT \"x\"\n")};
};

// The program ends while a file waits for a killed control that never ends: the file never
// opens, and the log says so, as it says every station file not opened (the fault: nothing).
TEST_F(stationAppWithAControlLeft, AnEndBeforeAKilledControlEndsSaysThatTheFileItsOpenWaitedForWasNotOpened) {
    leaveAControlHoldingTheStation();
    const std::string next = writeStation(oneScreen, "next.stn");
    EXPECT_TRUE(runStationCommand(*app, stationOpenCommand(next)));
    ASSERT_EQ(std::string(app->openWhenFreed().view()), next);
    const std::string text = endBeforeTheControl();
    EXPECT_NE(text.find("The station file " + next + " was not opened: ORVANT ended while the last station's objects"),
              std::string::npos)
        << text;
}

// A file handed over by another start while the box of a file that waits for a killed control
// shows: it waits too, in words of its own (a box and a log line that name it), and it is the
// one that opens once the control ends; an end before that names it as not opened, for the
// control it waited for. The fault: no word of the later file, which opened all the same, and
// an end that named the earlier one.
TEST_F(stationAppWithAControlLeft, AFileHandedOverWhileAnotherWaitsForAKilledControlSaysItWaitsToo) {
    leaveAControlHoldingTheStation();
    platform::TempFolder runtime{"orvant-run"};
    ginstanceChannel channel(runtime.path());
    ASSERT_EQ(channel.claim(), ginstanceChannel::claimResult::first);
    channel.setTarget(app.get());
    const std::string earlier = writeStation(oneScreen, "earlier.stn");
    const std::string later = writeStation(oneScreen, "later.stn");
    user.boxes.clear();
    bool handedOver = false;
    // The earlier file's box stays on screen (a real modal dialog in its place) until the
    // later file has arrived.
    user.whileAsking = [&] {
        QDialog box(app->mainFrame());
        box.setModal(true);
        QTimer watch;
        watch.setInterval(5);
        QObject::connect(&watch, &QTimer::timeout, &box, [&] {
            if (!handedOver || channel.waitingTexts() == 0) return;
            watch.stop();
            QTimer::singleShot(0, &box, &QDialog::accept);
        });
        QTimer::singleShot(0, &box, [&] {
            handedOver = apptest::handOverServed(runtime.path(), {stationOpenCommand(later)});
            watch.start();
        });
        box.exec();
    };
    EXPECT_TRUE(runStationCommand(*app, stationOpenCommand(earlier)));
    ASSERT_TRUE(handedOver);
    EXPECT_TRUE(apptest::spinUntil([&] { return channel.waitingTexts() == 0; })) << "the handed-over file never ran";
    const std::string waits = " is not opened yet: the control STUCK of the last station was killed";
    ASSERT_EQ(user.boxes.size(), 2u) << "the handed-over file was taken without a word";
    EXPECT_EQ(user.boxes[0].rfind("The station file " + earlier + waits, 0), 0u) << user.boxes[0];
    EXPECT_EQ(user.boxes[1].rfind("The station file " + later + waits, 0), 0u) << user.boxes[1];
    EXPECT_EQ(user.countLines("The station file " + later + waits), 1);
    EXPECT_EQ(std::string(app->openWhenFreed().view()), later);
    channel.setTarget(nullptr);

    const std::string text = endBeforeTheControl();
    EXPECT_NE(text.find("The station file " + later + " was not opened: ORVANT ended while the last station's objects"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("its read had not ended"), std::string::npos) << text;
}

// A file handed over by another start while a station file's read is awaited (the Loading
// Station window up): it waits, said in its own words in that window and in the log, naming
// the file it waits for. Once the wait is given up (Cancel) it is the file that opens; at the
// session's end (SIGTERM) it opens nothing and the log says it was not opened for the file it
// waited for. The first file may have come from the window (a drop, File > Open) or from
// another start. The fault: not a word of the later file while it waited, and at the end a
// line that blamed its own read, which never began.
TEST_F(stationApp, AFileHandedOverWhileAnotherFilesReadIsAwaitedSaysItWaitsAndTheEndNamesWhatHeldIt) {
    enum class from { window, handOver };
    enum class ending { cancel, session };
    struct waitCase {
        const char* name;
        from first;
        ending end;
    };
    // The session's end leaves the thread's loops quitting: each such case takes them back.
    const waitCase cases[] = {{"handed over, then Cancel", from::handOver, ending::cancel},
                              {"from the window, then SIGTERM", from::window, ending::session},
                              {"handed over, then SIGTERM", from::handOver, ending::session}};
    int number = 0;
    for (const waitCase& c : cases) {
        SCOPED_TRACE(c.name);
        ++number;
        ASSERT_TRUE(start({}));
        // A file system that does not answer: the reader waits on a pipe until the test writes.
        app->setStationFileReader(pipeStationReader(true));
        const std::string pipe = home.at("never-" + std::to_string(number) + ".stn");
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        const std::string later = writeStation("SCREEN Main\nBOUNDS 0,0,10,10\nEND\n",
                                               "later-" + std::to_string(number) + ".stn");
        platform::TempFolder runtime{"orvant-run"};
        ginstanceChannel channel(runtime.path());
        ASSERT_EQ(channel.claim(), ginstanceChannel::claimResult::first);
        channel.setTarget(app.get());

        bool handedOver = false, acted = false;
        std::string shown;
        fileWaitDriver driver(*app, [&](CLoadingStationDialog& dialog, QLabel& waiting) {
            driver.stop();
            handedOver = apptest::handOverServed(runtime.path(), {stationOpenCommand(later)});
            apptest::spinUntil([&] { return waiting.text().contains(QString::fromStdString(later)); });
            shown = waiting.text().toStdString();
            acted = true;
            if (c.end == ending::session) app->endSession();
            else dialog.findChild<QPushButton*>(QStringLiteral("cancel"))->click();
        });
        if (c.first == from::window) {
            EXPECT_EQ(app->openStation(fileAt(pipe)), gopenNothing);
        } else {
            ASSERT_TRUE(apptest::handOverServed(runtime.path(), {stationOpenCommand(pipe)}));
            EXPECT_TRUE(apptest::spinUntil([&] { return acted; })) << "the wait for the station file showed nothing";
        }
        driver.stop();
        ASSERT_TRUE(acted) << "the wait for the station file showed nothing";
        ASSERT_TRUE(handedOver);
        EXPECT_TRUE(apptest::spinUntil([&] { return channel.waitingTexts() == 0; })) << "the handed-over file never ran";
        const std::string waits = "The station file " + later +
                                  " is not opened yet: ORVANT is still waiting for the station file " + pipe + " to be read";
        EXPECT_NE(shown.find(waits), std::string::npos) << "the window did not name the later file:\n" << shown;
        EXPECT_EQ(app->stationIsOpen(), c.end == ending::cancel);
        if (c.end == ending::cancel) {
            EXPECT_EQ(std::string(app->stationPath().view()), later);
        }
        channel.setTarget(nullptr);
        app->exitInstance();
        app.reset();
        if (c.end == ending::session) takeBackTheLoops();
        // The reader that was left ends once its file answers.
        const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ::close(fd);
        EXPECT_TRUE(platform::eventually([] { return !stationFileReadRuns(); }));

        const std::string text = logText();
        auto count = [&text](const std::string& what) {
            int found = 0;
            for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
            return found;
        };
        EXPECT_EQ(count(waits), 1) << text;
        EXPECT_EQ(count("The station file " + pipe + " was not opened: its read had not ended"), 1) << text;
        EXPECT_EQ(count("The station file " + later + " was not opened: its read"), 0) << text;
        EXPECT_EQ(count("The station file " + later + " was not opened: ORVANT ended while it waited for the open of "
                        "the station file " + pipe),
                  c.end == ending::session ? 1 : 0)
            << text;
        EXPECT_EQ(count("Opening station file " + later), c.end == ending::cancel ? 1 : 0) << text;
    }
}

// The display goes while a station file's bytes are awaited: that wait never returns (the
// program ends from the loss), so the loss itself says in the log that the file was not
// opened, as a wait given up by Cancel, File > Exit or SIGTERM says (the fault: nothing).
TEST_F(stationApp, TheDisplaysLossDuringAStationFilesWaitSaysThatTheFileWasNotOpened) {
    ASSERT_TRUE(start({}));
    // A file system that does not answer: the reader waits on a pipe until the test writes.
    app->setStationFileReader(pipeStationReader(false));
    const std::string pipe = home.at("never.stn");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    bool lost = false;
    fileWaitDriver driver(*app, [&](CLoadingStationDialog& dialog, QLabel&) {
        driver.stop();
        // As the program's own end after the loss: the loss, then the exit. The program then
        // ends where it is; here the wait is left by its Cancel, which the ended log no longer
        // takes a line from.
        app->loseDisplay();
        app->exitInstance();
        lost = true;
        dialog.findChild<QPushButton*>(QStringLiteral("cancel"))->click();
    });
    EXPECT_EQ(app->openStation(fileAt(pipe)), gopenNothing);
    driver.stop();
    EXPECT_FALSE(driver.showedNothing()) << "the wait for the station file showed nothing";
    // The reader that was left ends once its file answers.
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(platform::eventually([] { return !stationFileReadRuns(); }));
    ASSERT_TRUE(lost);
    const std::string text = logText();
    const size_t at = text.find(gui::tableText(stringDisplayLost).c_str());
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NE(text.find("The station file " + pipe + " was not opened", at), std::string::npos) << text;
}

// A station file's read that does not answer is an away call: given up, it runs on under
// its name, which the program's end says among the calls it leaves (the fault: a reader of
// its own, which the end does not name).
TEST_F(stationApp, TheEndNamesAStationFileReadThatDoesNotAnswer) {
    ASSERT_TRUE(start({}));
    // A file system that does not answer: the reader waits on a pipe until the test writes.
    app->setStationFileReader(pipeStationReader(false));
    const std::string pipe = home.at("silent.stn");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fileWaitDriver driver(*app, [&driver](CLoadingStationDialog& dialog, QLabel&) {
        driver.stop();
        dialog.findChild<QPushButton*>(QStringLiteral("cancel"))->click();
    });
    EXPECT_EQ(app->openStation(fileAt(pipe)), gopenNothing);
    driver.stop();
    EXPECT_FALSE(driver.showedNothing()) << "the wait for the station file showed nothing";
    app->exitInstance();
    const std::string left = CStationApp::awayCallsLeftText();
    EXPECT_NE(left.find("(their threads: "), std::string::npos) << left;
    EXPECT_NE(left.find(CStationApp::stationFileReadName), std::string::npos) << left;
    // The reader that was left ends once its file answers, and is named no more.
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(platform::eventually([] { return !stationFileReadRuns(); }));
    EXPECT_EQ(CStationApp::awayCallsLeftText().find(CStationApp::stationFileReadName), std::string::npos);
}

// A station named through a folder's ".." on a share that stops answering once the file has
// been read: the read made the path whole, and the window's thread asks the share nothing
// more; the station opens under that whole path (the fault: the window's thread makes the
// path whole again and waits in the look at the folder until the share answers).
TEST_F(stationApp, AStationNamedThroughAFolderThatStopsAnsweringOpensWithoutTheWindowLookingAtIt) {
    ASSERT_TRUE(start({}));
    writeStation("SCREEN Main\nBOUNDS 0,0,10,10\nEND\n", "through.stn");
    const std::string share = home.at("share");
    ASSERT_TRUE(std::filesystem::create_directory(share));
    const std::string named = share + "/../through.stn";
    const std::string whole = platform::absolutePath(named);
    ASSERT_EQ(whole.find(".."), std::string::npos) << whole;
    const auto gate = std::make_shared<platform::heldGate>();
    app->setStationFileReader([gate, share](const std::string& path, gfileBytes& out) {
        const gwholeRead why = gfile::readWhole(platform::absolutePath(path), gstationFileSizeLimit, out);
        holdLooksUnder(share, gate);
        return why;
    });
    int opened = gopenNothing;
    {
        platform::boundWatch watch(platform::conditionWait, [gate] { gate->release(); });
        opened = app->openStation(fileAt(named));
        EXPECT_FALSE(watch.standDown()) << "the window's thread waited on the look at the share";
    }
    holdNoLook();
    gate->release();
    EXPECT_EQ(opened, gopenOk);
    EXPECT_TRUE(app->stationIsOpen());
    EXPECT_EQ(std::string(app->stationPath().view()), whole);
}

// A step of the end left past its bound may end after the application has gone, as nothing
// waits for it any more: it then touches only what it holds, never the application (the
// sanitizer build stops at a use of freed memory).
TEST_F(stationApp, AStepLeftPastItsBoundEndsSafelyAfterTheApplicationHasGone) {
    const std::string path = writeStation("SCREEN Main\nBOUNDS 0,0,10,10\nEND\n");
    gshellHooks hooks = recordingHooks();
    auto step = std::make_shared<heldEndStep>();
    hooks.stopControls = [step] {
        step->hold();
        return true;
    };
    ASSERT_TRUE(start(std::move(hooks), {path}));
    {
        platform::boundWatch watch(platform::conditionWait, [step] { step->let(); });
        app->exitInstance();
        ASSERT_FALSE(watch.standDown()) << "the end waited for the controls' stop past its bound";
    }
    EXPECT_TRUE(app->endLeftThreads());
    app.reset();
    step->let();
    EXPECT_TRUE(platform::eventually([] { return !platform::threadNamed("stop controls"); }))
        << "the controls' stop never ended once let go";
    EXPECT_TRUE(step->hasPassed());
    ::unloadStation();
    const std::string text = logText();
    const size_t left = text.find("The step \"stop controls\" of ORVANT's end");
    EXPECT_NE(left, std::string::npos) << text;
    EXPECT_NE(text.find(stoppingLine, left), std::string::npos) << text;
}
