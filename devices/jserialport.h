// jserialPort: one serial line of the station, defined by a PORT block. It owns the
// devices reached through the line, the polling sequence its thread walks, the open
// line, and the state that its thread, the Port Diagnostics windows and station programs
// share (status, request flags, send budget). Beside it the operations on all ports of
// the station (check, start, stop) and the small interfaces through which the port
// reaches neighbours that are not part of it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>

#include "devices/jportbase.h"
#include "devices/jserialhandle.h"
#include "foundation/gevent.h"
#include "foundation/gmutex.h"
#include "foundation/gownedatomic.h"
#include "foundation/grequest.h"
#include "foundation/gstr.h"
#include "foundation/gthread.h"
#include "foundation/gthreadsynchcounter.h"
#include "foundation/gtimeout.h"
#include "foundation/jhashtable.h"
#include "station/gobjectkind.h"

class gcommandList;
class gdriver;
class gportTransactionStep;
class gstream;
class jserialPort;

// The driver families of a port's devices: DEVICE lines define devices of the first,
// G2DEVICE lines devices of the second. What differs between them is chosen through the
// family's operations (jserialport.cpp), which each of a port's device tables holds.
enum class gdriverFamily : uint8_t { first, second };
inline constexpr size_t gdriverFamilyCount = 2;
// Makes one blank device of its family.
using gdeviceFactory = gdriver* (*)();

// A register source that shows whether the port's last transaction timed out. It links
// itself into its port's list when the station starts; setTimedOut runs on the executor.
class gportStateSource {
public:
    virtual ~gportStateSource() = default;
    virtual void setTimedOut(int32_t timedOut) = 0;

    gportStateSource* nextPortSource = nullptr;
};

// A notification of a step's start (started 1; result unused) or end, for the Port
// Diagnostics dialog. The port's thread waits a short bound for the dialog to take it
// (handled), so that the dialog marks the step while it runs; the wait also ends when the
// port is stopped. A dialog that is behind (its thread busy or gone) is not waited for
// again until it has taken what it was handed, and is handed at most a few notices more:
// it never holds the port's polling nor a closing station.
class gstepNotice {
public:
    gstepNotice(jportBase* port, int32_t started, int32_t value, int32_t index, int32_t result)
        : port(port), started(started), value(value), index(index), result(result) {}
    void handled() { m_done.set(); }

    jportBase* const port;
    const int32_t started;
    const int32_t value;   // the step's row in the list, -1 for a control's own command
    const int32_t index;   // the list: 0 polling sequence, 1 first initialisation, 2 re-initialisation
    const int32_t result;  // the step's result (end notices)

private:
    friend class jserialPort;
    gevent m_done{1, 0};
};

// The user interface's receiver of the notices: it queues the notice for its own thread
// and returns at once; it calls handled() when the dialog has taken it. Installed through
// gdeviceServices.
class gportDiagnosticsSink {
public:
    virtual ~gportDiagnosticsSink() = default;
    virtual void postStepNotice(std::shared_ptr<gstepNotice> notice) = 0;
};

class jserialPort : public jportBase {
public:
    // How long a step waits for the dialog to take its notice, and how many notices the
    // dialog may leave untaken before more are dropped.
    static constexpr uint32_t noticeWaitMs = 250;
    static constexpr size_t noticesUntaken = 10;
    // Port statuses, shown with the string-table texts stringPortClosed + status.
    enum : int32_t {
        statusClosed = 0,
        statusIdle = 1,
        statusSentDisabled = 2,
        statusWaitingDelay = 3,
        statusWaitingResponse = 4,
        statusWaitingToSend = 5,
        statusWaitingForControl = 6,
        statusWaitingForBuffer = 7,
        statusReceivingMessage = 8,
        statusSendingCommand = 9,
        statusSendingReply = 10,
    };

    jserialPort();
    ~jserialPort() override;

    gobjectKind* getKind() const override { return &gobjectKind::port(); }
    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override;

    // Opens the line (port thread; the port mutex is taken only to hand the opened line
    // over, never across the open): 1 open, 0 not.
    int open(int firstAttempt, int reportFailure);
    // Wakes the thread, freeing a read of an unsolicited message.
    void wake(int markActivity);
    // The next command may go no sooner than the larger of ms and DELAY from now.
    void setDeadline(gtimeout ms);
    // Sleeps until the next command may go (or the port is stopped).
    void waitDeadline();
    // One reply byte, waiting at most until receiveDeadline: 1 a byte, 0 none.
    int readWithDeadline(unsigned char* byte);
    // The reply bytes received and not taken yet, waiting at most until receiveDeadline
    // for the first: none when it passed (or the port is told to stop). The view is valid
    // until takeReceived(n), which takes its first n bytes.
    std::span<const unsigned char> receiveWithDeadline();
    void takeReceived(size_t count) { m_handle.takeReceived(count); }
    // The reply must come within that time from now (readWithDeadline).
    void setReceiveDeadline(gtimeout fromNow);
    // The port's status (one of the statuses above), as its thread and the steps it runs
    // report what the port is doing.
    void setStatus(int32_t newStatus) { m_status.store(newStatus); }
    // Converts carriage returns of an outgoing text to the LINE_TERM.
    void applyLineTerminator(gstr& text) const;
    // Raises the wait and the buffer for unsolicited messages (devices, at the check).
    void requireMessage(gtimeout interByteMs, int32_t bufferSize);

    // The device of that name in the family's table, made as a forward reference when
    // absent (null when devices of that family cannot be made, or the name is empty).
    gdriver* findDevice(gdriverFamily family, const gstr& name);
    gdriver* findDevice(const gstr& name) { return findDevice(gdriverFamily::first, name); }
    gdriver* findG2Device(const gstr& name) { return findDevice(gdriverFamily::second, name); }
    // The port's devices of one family, by name.
    jhashDatabaseTable& devices(gdriverFamily family);

    // Step reports (the thread that runs the step).
    void notifyCommand(gportTransactionStep& step, int index);
    void notifyDiagnostics(gportTransactionStep& step, int index);
    void postTimeoutState(int32_t timedOut);
    // The port's thread closed the line (by request, or because it hung up): what its
    // devices gave is no longer current, and their readings become invalid on the
    // executor until each device answers again.
    void loseDeviceReadings();
    // Links a port-state source (at station start).
    void addStateSource(gportStateSource& source);

    // The port's thread.
    void threadMain();
    void receiveMessage();
    void runPendingInitialisation();
    // Parks the thread while a grab set holds the port (gdriverGrab).
    void waitWhileGrabbed();

    // After the load: the devices' checks and list links, the polling sequence's steps.
    int checkAfterLoad();
    // Adds executor CPU time spent on this port (100 ns ticks).
    void addExecutorTime(uint64_t ticks) { m_executorTime->fetch_add(ticks); }
    // What the executor adds the time of the port's work items to (grequest::tally).
    const gexecutorTally& executorTally() const { return m_executorTime; }
    // A line that hung up counts as closed until the thread has closed and reopened it.
    int isClosed() const { return m_handle.isOpen() && !m_handle.hungUp() ? 0 : 1; }
    // Marks the port stopping (quit, resume, wake): used by closeAllPorts and by tests.
    void requestQuit();

    // The program setting SlowPolling: pauses below 10 ms become 10 ms.
    static int32_t slowPolling() { return s_slowPolling.load(); }
    static void setSlowPolling(int32_t on) { s_slowPolling.store(on); }

    // --- the PORT block's settings (as read, defaulted at the block's end)
    const gstr& devicePath() const { return m_devicePath; }
    uint32_t baudRate() const { return m_baudRate; }
    int32_t dataBits() const { return m_dataBits; }
    int32_t parity() const { return m_parity; }         // 0 none, 1 even, 2 odd
    int32_t stopBits() const { return m_stopBits; }
    int32_t flowControl() const { return m_flowControl; }  // 0 none, 1 RTS/CTS, 2 XON/XOFF, 3 DTR/DSR
    int32_t lineTerminator() const { return m_lineTerminator; }  // 1 CR, 2 LF, 3 CR LF
    gtimeout delay() const { return m_delay; }
    int32_t waitForData() const { return m_waitForData; }
    // The settings given in place of a PORT block (tests, tools).
    void setDevicePath(const char* path) { m_devicePath.assign(path); }
    void setLine(uint32_t baudRate, int32_t dataBits, int32_t parity, int32_t stopBits, int32_t flowControl);
    void setLineTerminator(int32_t code) { m_lineTerminator = code; }
    void setDelay(gtimeout delay) { m_delay = delay; }
    // A device whose driver needs a longer pause between commands lengthens the port's.
    void lengthenDelay(gtimeout atLeast) {
        if (atLeast.milliseconds() > m_delay.milliseconds()) m_delay = atLeast;
    }
    void setWaitForData(int32_t wait) { m_waitForData = wait; }

    // --- what the block holds
    gstationObject* messageControl() const { return m_messageControl.get(); }
    // The devices in the order of their definitions (gdriver::nextDevice).
    gdriver* firstDevice() const { return m_firstDevice; }
    gdriver* lastDevice() const { return m_lastDevice; }
    gcommandList* pollingSequence() const { return m_pollingSequence.get(); }
    // The PORT line: the port whose devices this port's commands may name.
    jserialPort* portReference() const { return m_portReference; }

    // --- the line and its state, shared by the port's thread and the others
    jserialHandle& handle() { return m_handle; }
    // Held while the line is handed over to the handle or taken out of it, never across a
    // call on the line: a wake-up or a stop that takes it never waits on the device.
    gmutex& mutex() { return m_mutex; }
    // Set once the port is told to quit (manual reset): waits of the port's work end on it.
    gevent& stopEvent() { return m_stopEvent; }
    // Wakes the port's thread (auto reset).
    gevent& wakeEvent() { return m_wakeEvent; }
    int32_t status() const { return m_status.load(); }
    int32_t quitRequested() const { return m_quitRequest.load(); }
    // The operator's Close (the thread closes the line and keeps it closed) or Open.
    void setCloseRequest(int32_t close) { m_closeRequest.store(close); }
    int32_t closeRequested() const { return m_closeRequest.load(); }
    // A station program's SUSPEND of the port's own polling.
    void setScriptSuspended(int32_t suspended) { m_scriptSuspended.store(suspended); }
    int32_t scriptSuspended() const { return m_scriptSuspended.load(); }
    // The row of the step last sent from each list (-1 none): 0 the polling sequence,
    // 1 the first initialisation, 2 the re-initialisation.
    int32_t lastStepValue(int list) const { return m_lastStepValue[list].load(); }
    static constexpr int stepLists = 3;
    // When the next command may go (tick count), and when a reply must have come.
    uint32_t nextSendTime() const { return m_nextSendTime.load(); }
    void setNextSendTime(uint32_t tick) { m_nextSendTime.store(tick); }
    uint32_t receiveDeadline() const { return m_receiveDeadline.load(); }
    // The pause that ends an unsolicited message (requireMessage).
    gtimeout messageTimeout() const { return m_messageTimeout; }
    // The CPU the port's thread used in its last second (percent), and the executor's time
    // spent on the port (100 ns ticks).
    double threadCpuPercent() const { return m_threadCpuPercent.load(); }
    void setThreadCpuPercent(double percent) { m_threadCpuPercent.store(percent); }
    uint64_t executorTime() const { return m_executorTime->load(); }

    // Records how the last command's bytes went out: the first failed write after good
    // ones is logged, so that a line that takes nothing is not mistaken for a silent device.
    // A write that the port's own stop ended says nothing of the line: it is not logged.
    void noteWrite(platform::SerialLine::WriteResult result);
    // Logs that the port's thread could not be started (the port is not polled).
    void threadNotStarted();

private:
    gdriver* defineDevice(gdriverFamily family, const gstr& value, int& result);
    void logName(uint32_t id, int kind, const gstr* second = nullptr);
    void sendNotice(std::shared_ptr<gstepNotice> notice);

    static std::atomic<int32_t> s_slowPolling;

    jserialHandle m_handle;
    gstr m_devicePath;
    uint32_t m_baudRate = 0;
    int32_t m_dataBits = 0;
    int32_t m_parity = -1;
    int32_t m_stopBits = 0;
    int32_t m_flowControl = -1;  // -1 until given or defaulted
    int32_t m_lineTerminator = 0;
    gtimeout m_delay = gtimeout::infinite;
    int32_t m_waitForData = -1;
    std::atomic<gportStateSource*> m_stateSources{nullptr};
    std::unique_ptr<gstationObject> m_messageControl;  // the program block, when given
    // The port's device table of each family, each reaching its family's operations.
    std::array<std::unique_ptr<jhashDatabaseTable>, gdriverFamilyCount> m_devices;
    gdriver* m_firstDevice = nullptr;
    gdriver* m_lastDevice = nullptr;
    std::unique_ptr<gcommandList> m_pollingSequence;
    gownedAtomic<uint32_t, jserialPort> m_receiveDeadline{0};   // setReceiveDeadline
    std::atomic<uint32_t> m_nextSendTime{0};
    gtimeout m_messageTimeout{0};
    gstr m_messageBuffer;
    int32_t m_messageBufferSize = 0;
    std::atomic<int32_t> m_lastStepValue[stepLists] = {-1, -1, -1};
    std::atomic<int32_t> m_scriptSuspended{0};
    std::atomic<int32_t> m_closeRequest{0};
    std::atomic<int32_t> m_quitRequest{0};
    gevent m_readerIdle{0, 0};   // manual reset, set
    gevent m_wakeEvent{1, 1};    // auto reset, clear
    gevent m_stopEvent{1, 0};    // manual reset, set once the port is told to quit
    gmutex m_mutex;
    gownedAtomic<int32_t, jserialPort> m_status{statusClosed};   // setStatus
    std::atomic<int32_t> m_activity{1};
    jserialPort* m_portReference = nullptr;
    std::atomic<double> m_threadCpuPercent{0.0};
    const gexecutorTally m_executorTime = std::make_shared<std::atomic<uint64_t>>(0);
    std::atomic<bool> m_writeFailing{false};
    // The notices handed to the dialog and not yet known taken, oldest first; the lock is
    // held across the list's own changes only.
    std::mutex m_noticesLock;
    std::deque<std::shared_ptr<gstepNotice>> m_untakenNotices;
};

// The device factory of a driver family, installed by the family's install function.
// Without one, the family's lines (DEVICE, G2DEVICE) are refused.
void ginstallDeviceFactory(gdriverFamily family, gdeviceFactory make);

// Makes the PORT kind available and plugs the ports into the station start-up (the
// check after the load, the devices' restored states, the port threads). Part of
// gdevicesInstallKinds.
void ginstallSerialPorts();

// Operations on all ports of the station.
// Runs f for every defined port of the station.
template <class F>
void forEachPort(F f) {
    jhashIterator it(&gobjectKind::port().table);
    jserialPort* port = nullptr;
    while (it.get(port))
        if (port->defined) f(*port);
}
int checkAllPorts();
void startAllPorts();
// Starts one port's thread through start (1 started); a thread that cannot be started is
// logged at once and not counted as running.
int gstartPortThreadNormally(void (*function)(void*), void* data);
int startPortThread(jserialPort& port, int (*start)(void (*)(void*), void*) = &gstartPortThreadNormally);
// Tells every port thread to end and waits for them, at most timeoutMs: 1 when all
// have ended. While any still runs the ports must not be unloaded.
int closeAllPorts(gtimeout timeoutMs = gtimeout(300000));
// Asks every port's diagnostics window to close, in the port table's order: a window of the
// calling thread closes at once, any other in its own thread's next turn; it never waits
// for them, as its callers (a sign-on, a sign-off that leaves the user below the diagnostics
// clearance) hold the user lock, which the windows' thread takes.
void closeAllPortDiagnostics();
void restoreDeviceStates();
// For a computer that has just connected: a log record "^1 disabled" (kind 0, now) for each
// disabled device of every port. The caller holds the connection's write lock and sends
// only while the connection serves.
void sendDisabledDevices(gstream& stream);
// The number of port threads running.
gthreadSynchCounter& gportThreadCount();
// Set once a station with serial ports has been checked (the shell's menu follows it).
extern std::atomic<int32_t> gstationHasSerialPorts;

// The tally of a port's executor time, for a work item that the executor runs for the
// port (grequest::tally); a null port is charged nothing.
inline const gexecutorTally* gexecutorTallyOf(const jserialPort* port) {
    return port != nullptr ? &port->executorTally() : nullptr;
}

// Sets every port-state source of a port on the executor.
class grequestPortState : public grequest {
public:
    grequestPortState(gportStateSource* first, jserialPort* port, int32_t timedOut)
        : first(first), port(port), timedOut(timedOut) {}
    void execute() override;
    const gexecutorTally* tally() const override { return gexecutorTallyOf(port); }

    gportStateSource* first;
    jserialPort* port;
    int32_t timedOut;
};
