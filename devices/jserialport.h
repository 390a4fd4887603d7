// jserialPort: one serial line of the station, defined by a PORT block. It owns the
// devices reached through the line, the polling sequence its thread walks, the open
// line, and the state that its thread, the Port Diagnostics windows and station programs
// share (status, request flags, send budget). Beside it the operations on all ports of
// the station (check, start, stop) and the small interfaces through which the port
// reaches neighbours that are not part of it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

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
class jserialPort;

// A register source that shows whether the port's last transaction timed out. It links
// itself into its port's list when the station starts; setTimedOut runs on the executor.
class gportStateSource {
public:
    virtual ~gportStateSource() = default;
    virtual void setTimedOut(int32_t timedOut) = 0;

    gportStateSource* nextPortSource = nullptr;
};

// A notification of a step's start (started 1; result unused) or end, for the Port
// Diagnostics dialog. The port's thread waits until the dialog has taken it (handled),
// so that the dialog marks the step while it runs; the wait also ends when the port is
// stopped, so a dialog that no longer answers cannot hold a closing station.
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

    // Opens the line (port thread, port mutex held): 1 open, 0 not.
    int open(int firstAttempt, int reportFailure);
    // Wakes the thread, freeing a read of an unsolicited message.
    void wake(int markActivity);
    // The next command may go no sooner than the larger of ms and DELAY from now.
    void setDeadline(gtimeout ms);
    // Sleeps until the next command may go (or the port is stopped).
    void waitDeadline();
    // One reply byte, waiting at most until receiveDeadline: 1 a byte, 0 none.
    int readWithDeadline(unsigned char* byte);
    // The reply must come within that time from now (readWithDeadline).
    void setReceiveDeadline(gtimeout fromNow);
    // The port's status (one of the statuses above), as its thread and the steps it runs
    // report what the port is doing.
    void setStatus(int32_t newStatus) { status.store(newStatus); }
    // Converts carriage returns of an outgoing text to the LINE_TERM.
    void applyLineTerminator(gstr& text) const;
    // Raises the wait and the buffer for unsolicited messages (devices, at the check).
    void requireMessage(gtimeout interByteMs, int32_t bufferSize);

    // The device of that name, made as a forward reference when absent (null when
    // devices of that family cannot be made, or the name is empty).
    gdriver* findDevice(const gstr& name);
    gdriver* findG2Device(const gstr& name);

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
    void addExecutorTime(uint64_t ticks) { executorTime.fetch_add(ticks); }
    // A line that hung up counts as closed until the thread has closed and reopened it.
    int isClosed() const { return handle.isOpen() && !handle.hungUp() ? 0 : 1; }
    // Marks the port stopping (quit, resume, wake): used by closeAllPorts and by tests.
    void requestQuit();

    // The program setting SlowPolling: pauses below 10 ms become 10 ms.
    static std::atomic<int32_t> slowPolling;

    jserialHandle handle;
    gstr devicePath;
    uint32_t baudRate = 0;
    int32_t dataBits = 0;
    int32_t parity = -1;
    int32_t stopBits = 0;
    int32_t flowControl = -1;  // -1 until given or defaulted
    int32_t lineTerminator = 0;
    gtimeout delay = gtimeout::infinite;
    int32_t waitForData = -1;
    std::atomic<gportStateSource*> stateSources{nullptr};
    std::unique_ptr<gstationObject> messageControl;  // the program block, when given
    std::unique_ptr<jhashDatabaseTable> deviceTable;
    std::unique_ptr<jhashDatabaseTable> g2deviceTable;
    gdriver* firstDevice = nullptr;
    gdriver* lastDevice = nullptr;
    std::unique_ptr<gcommandList> pollingSequence;
    gownedAtomic<uint32_t, jserialPort> receiveDeadline{0};   // setReceiveDeadline
    std::atomic<uint32_t> nextSendTime{0};
    gtimeout messageTimeout{0};
    gstr messageBuffer;
    int32_t messageBufferSize = 0;
    std::atomic<int32_t> lastStepValue[3] = {-1, -1, -1};
    std::atomic<int32_t> scriptSuspended{0};
    std::atomic<int32_t> closeRequest{0};
    std::atomic<int32_t> quitRequest{0};
    gevent readerIdle{0, 0};   // manual reset, set
    gevent wakeEvent{1, 1};    // auto reset, clear
    gevent stopEvent{1, 0};    // manual reset, set once the port is told to quit
    gmutex mutex;
    gownedAtomic<int32_t, jserialPort> status{statusClosed};   // setStatus
    std::atomic<int32_t> activity{1};
    jserialPort* portReference = nullptr;
    std::atomic<double> threadCpuPercent{0.0};
    std::atomic<uint64_t> executorTime{0};

    // Records how the last command's bytes went out: the first failed write after good
    // ones is logged, so that a line that takes nothing is not mistaken for a silent device.
    void noteWrite(bool written);
    // Logs that the port's thread could not be started (the port is not polled).
    void threadNotStarted();
    std::atomic<bool> writeFailing{false};

private:
    gdriver* defineDevice(int family, const gstr& value, int& result);
    void logName(uint32_t id, int kind, const gstr* second = nullptr);
    void sendNotice(std::shared_ptr<gstepNotice> notice);
};

// Device factories of the two driver families: each makes one blank device of its
// family, installed by the family's install function. Without one, DEVICE (family 1) or
// G2DEVICE (family 2) lines are refused.
using gdeviceFactory = gdriver* (*)();
void ginstallDeviceFactory(int family, gdeviceFactory make);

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
// Closes every port's diagnostics window, in the port table's order, and waits until each
// has gone (a window of the calling thread closes at once). Returns at once without a
// station or an open window. A sign-off that leaves the user below the diagnostics
// clearance calls it.
void closeAllPortDiagnostics();
void restoreDeviceStates();
// The number of port threads running.
gthreadSynchCounter& gportThreadCount();
// Set once a station with serial ports has been checked (the shell's menu follows it).
extern std::atomic<int32_t> gstationHasSerialPorts;

// Charges the CPU time the current thread spends while it lives to a port's executor time
// (a request that the executor runs for the port); a null port is charged nothing.
class gexecutorTimeCharge {
public:
    explicit gexecutorTimeCharge(jserialPort* port) : m_port(port) { gthreadCpuTime(m_before); }
    ~gexecutorTimeCharge() {
        if (m_port == nullptr) return;
        gtimeTicks after;
        gthreadCpuTime(after);
        m_port->addExecutorTime((after - m_before).value());
    }
    gexecutorTimeCharge(const gexecutorTimeCharge&) = delete;
    gexecutorTimeCharge& operator=(const gexecutorTimeCharge&) = delete;

private:
    jserialPort* m_port;
    gtimeTicks m_before;
};

// Sets every port-state source of a port on the executor.
class grequestPortState : public grequest {
public:
    grequestPortState(gportStateSource* first, jserialPort* port, int32_t timedOut)
        : first(first), port(port), timedOut(timedOut) {}
    void execute() override;

    gportStateSource* first;
    jserialPort* port;
    int32_t timedOut;
};
