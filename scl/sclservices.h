// What the SCL side needs from the user interface: the error report of a failed program
// and the prompts of running controls. The GUI layer installs an implementation at
// start-up; without one nothing is shown, a confirmation answers No and an input Cancel.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/gservices.h"
#include "foundation/gstr.h"

class sclDialogMeasure;
class sclDialogRuntime;

// How a control's message box looks.
enum class sclMessageKind : int { information = 0, plain = 1, error = 2 };
// How an error report is shown: the caller waits until it is closed, or goes on at once.
enum class sclReportMode { wait, post };

class sclUserInterface {
public:
    virtual ~sclUserInterface() = default;
    // The error dialog: the report, the program's text and the place of the error in it
    // (an offset from the text's start).
    virtual void showError(const gstr& report, const gstr& programText, int32_t errorOffset, sclReportMode mode) = 0;
    // A message box titled with the caption; the caller waits until it is closed.
    virtual void message(const gstr& caption, sclMessageKind kind, const gstr& text) = 0;
    // An OK/Cancel box (yesNo false) or a Yes/No box; 1 for OK or Yes.
    virtual int confirm(const gstr& caption, bool yesNo, const gstr& text) = 0;
    // The one-line input dialog: 1 with the entered text in value, 0 (value unchanged)
    // when cancelled.
    virtual int input(const gstr& caption, const gstr& prompt, gstr& value) = 0;
    // Shows a program's dialog and runs it to its end (sclDialogRuntime::run): the end
    // code. Without a window system it counts as cancelled.
    virtual int32_t dialog(sclDialogRuntime& dialog) {
        (void)dialog;
        return 0;
    }
    // What dialogs measure their texts with; null: every character one cell.
    virtual sclDialogMeasure* dialogMeasure() { return nullptr; }
};

class gcodeTable;
class gdriver;
class sclTask;

// The station's programs by name, as CALL and RUN find them, the devices by their port's
// and their own name, as DRVCALL and DRVRUN find them, and the devices' own programs.
class sclProgramFinder {
public:
    virtual ~sclProgramFinder() = default;
    // The program of that name, or null.
    virtual gcodeTable* findProgram(const gstr& name) = 0;

    enum class deviceSearch { found, noPort, noDevice };
    // The device of that name on the port of that name.
    virtual deviceSearch findDevice(const gstr& port, const gstr& name, gdriver*& device) {
        (void)port, (void)name, (void)device;
        return deviceSearch::noPort;
    }
    // A program of the device's own, or null: a device without programs of its own has
    // none to run.
    virtual gcodeTable* findDeviceProgram(gdriver& device, const gstr& name) {
        (void)device, (void)name;
        return nullptr;
    }
};

// The station's network server, as STARTNET and STOPNET start and stop it and NETUP% sees it.
class sclNetworkServer {
public:
    virtual ~sclNetworkServer() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    // Whether the server that serves the station to other computers runs now.
    virtual bool isRunning() = 0;
};

// A control run on another computer that a program waits for: the connection completes it
// once, when the run ends. Meanwhile the connection hands the waiting program work to do in
// its own thread (the run's requests that go on to the computer the program serves), and
// serves the run's reads and writes of the program's variables: the program is blocked in
// its wait, so they are its own.
class sclRemoteWait {
public:
    enum : int32_t { running = -1, failed = 0, finished = 1 };

    explicit sclRemoteWait(sclTask* task = nullptr) : m_task(task) {}
    // The waiting program's task, in the program's own thread.
    sclTask* task() const noexcept { return m_task; }
    // The connection's side: serves the program's task while the program still waits for
    // the run; false once it left its wait.
    bool withTask(const std::function<void(sclTask&)>& serve) {
        std::lock_guard<std::mutex> hold(m_taskLock);
        if (!m_task) return false;
        serve(*m_task);
        return true;
    }
    // The program no longer waits (the run ended, or the program was stopped).
    void leave() {
        std::lock_guard<std::mutex> hold(m_taskLock);
        m_task = nullptr;
    }

    void complete(int32_t result) {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_state.store(result ? finished : failed);
        }
        m_changed.notify_all();
    }
    int32_t state() const { return m_state.load(); }

    // The connection's side: the work runs in the waiting program's thread, in order;
    // work posted after the end is dropped.
    void post(std::function<void()> work) {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (m_state.load() != running) return;
            m_posted.push_back(std::move(work));
        }
        m_changed.notify_all();
    }
    // The program's side: waits up to ms for posted work or the end, and runs the work
    // posted so far.
    void runPosted(int32_t ms) {
        std::deque<std::function<void()>> work;
        {
            std::unique_lock<std::mutex> hold(m_lock);
            m_changed.wait_for(hold, std::chrono::milliseconds(ms),
                               [this] { return !m_posted.empty() || m_state.load() != running; });
            work.swap(m_posted);
        }
        for (auto& w : work) w();
    }

private:
    std::mutex m_taskLock;
    sclTask* m_task;
    std::atomic<int32_t> m_state{running};
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_posted;
};

// Runs controls on other computers (CALLRMT, RUNRMT).
class sclRemoteRunner {
public:
    enum : int { started = 0, noConnection = 1, noSuchControl = 2 };
    virtual ~sclRemoteRunner() = default;
    // Starts the control at the address (network order) with its (name, value) arguments;
    // started also when remote runs are off (nothing is then sent). A given wait is
    // completed when the run ends.
    virtual int runRemote(uint32_t address, const gstr& program, std::vector<std::pair<gstr, gstr>> arguments,
                          int allowDialogs, const gstr& parentName, std::shared_ptr<sclRemoteWait> wait) = 0;
    // Every control is being stopped: the runs show no more prompts here.
    virtual void stopAll() {}
    // The controls ended, or are being killed: the runs' connections close, and no run
    // starts until enableAll.
    virtual void closeAll() {}
    // Controls may run again (a station started, or the operator kept the controls).
    virtual void enableAll() {}
};

struct gsclServices {
    // Optional: without it failed programs and prompts show nothing.
    sclUserInterface* ui = nullptr;
    // Optional: without it CALL and RUN find no program.
    sclProgramFinder* programs = nullptr;
    // Optional: without it STARTNET and STOPNET do nothing and NETUP% answers 0.
    sclNetworkServer* network = nullptr;
    // Optional: without it CALLRMT and RUNRMT reach no other computer.
    sclRemoteRunner* remote = nullptr;

    static void install(const gsclServices& services);
    static gsclServices installed();
    void listMissing(gmissingServices&) const {}
};
