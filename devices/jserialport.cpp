#include "devices/jserialport.h"

#include <stdexcept>

#include "devices/gcommandlist.h"
#include "devices/gdeviceservices.h"
#include "devices/gdriver.h"
#include "devices/gdrivergrab.h"
#include "devices/gporttransaction.h"
#include "foundation/gthread.h"
#include "foundation/gworkqueue.h"
#include "foundation/plog.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "resources/stringids.h"
#include "station/gkeyword.h"
#include "station/gstationstartup.h"

// Each status is shown with the text stringPortClosed + status.
static_assert(stringPortClosed + jserialPort::statusIdle == stringPortIdle &&
              stringPortClosed + jserialPort::statusSentDisabled == stringPortSentDisabledCommand &&
              stringPortClosed + jserialPort::statusWaitingDelay == stringPortWaitingCommandDelay &&
              stringPortClosed + jserialPort::statusWaitingResponse == stringPortWaitingForResponse &&
              stringPortClosed + jserialPort::statusWaitingToSend == stringPortWaitingToSend &&
              stringPortClosed + jserialPort::statusWaitingForControl == stringPortWaitingForControl &&
              stringPortClosed + jserialPort::statusWaitingForBuffer == stringPortWaitingForBuffer &&
              stringPortClosed + jserialPort::statusReceivingMessage == stringPortReceivingMessage &&
              stringPortClosed + jserialPort::statusSendingCommand == stringPortSendingCommand &&
              stringPortClosed + jserialPort::statusSendingReply == stringPortSendingReply);

namespace {

std::atomic<gdeviceFactory> s_deviceFactories[3] = {nullptr, nullptr, nullptr};

// A port's table of the devices of one family.
class jdeviceTable : public jhashDatabaseTable {
public:
    explicit jdeviceTable(int family) : jhashDatabaseTable(10), m_family(family) {}
    jhashDatabaseNode* createNode() override {
        gdeviceFactory make = s_deviceFactories[m_family].load();
        if (make == nullptr) throw std::logic_error("no device factory in jdeviceTable::createNode()");
        return make();
    }
    bool canCreate() const { return s_deviceFactories[m_family].load() != nullptr; }

private:
    int m_family;
};

// Runs f for every device of a table.
template <class F>
void forEachDevice(jhashDatabaseTable& table, F f) {
    jhashIterator it(&table);
    gdriver* device = nullptr;
    while (it.get(device)) f(*device);
}

void portThreadEntry(void* data) { static_cast<jserialPort*>(data)->threadMain(); }

gdatabaseObject* makePort() { return new jserialPort; }

bool isBaudRate(uint32_t baud) {
    switch (baud) {
    case 300: case 1200: case 2400: case 4800: case 9600: case 19200: case 38400:
    case 57600: case 115200: case 230400: case 460800: case 921600: return true;
    default: return false;
    }
}

int readOneToken(const gstr& value, gstr& out) {
    const char* after = nullptr;
    return out.readToken(value.c_str(), &after, 0) == 1 && out.length() > 0 ? 1 : 0;
}

}  // namespace

std::atomic<int32_t> jserialPort::slowPolling{0};
std::atomic<int32_t> gstationHasSerialPorts{0};

gthreadSynchCounter& gportThreadCount() {
    static gthreadSynchCounter counter;
    return counter;
}

void ginstallDeviceFactory(int family, gdeviceFactory make) {
    if (family == 1 || family == 2) s_deviceFactories[family].store(make);
}

jserialPort::jserialPort()
    : deviceTable(std::make_unique<jdeviceTable>(1)), g2deviceTable(std::make_unique<jdeviceTable>(2)) {}

jserialPort::~jserialPort() {
    // The steps refer to the devices: the lists go first.
    pollingSequence.reset();
    handle.close();
}

void jserialPort::logName(uint32_t id, int kind, const gstr* second) {
    gstr format, name, text;
    format.loadString(id);
    displayName(name);
    text.substitute(format, name, second != nullptr ? *second : gstr::emptyString);
    plog::write(text, kind, plog::window::shown, plog::reach::distributed);
}

void jserialPort::threadNotStarted() { logName(stringPortThreadNotStarted, plog::kindFailure); }

void jserialPort::noteWrite(bool written) {
    if (written) {
        writeFailing.store(false);
    } else if (!handle.hungUp() && !writeFailing.exchange(true)) {
        // A line that hung up is reported once as such by the port's thread.
        logName(stringPortWriteFailed, plog::kindFailure);
    }
}

// --- the PORT block

int jserialPort::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordSettings: {
        if (baudRate != 0) return givenTwice;
        const char* p = value.c_str();
        uint32_t baud = 0;
        int32_t bits = 0, stop = 0;
        int parityWord = -1;
        if (gparseUInt32Prefix(p, &p, baud) != 2 || !isBaudRate(baud)) return badValue;
        if (gparseInt32Prefix(p, &p, bits) != 2 || (bits != 7 && bits != 8)) return badValue;
        if (gparseKeywordIdPrefix(p, &p, parityWord) != 2) return badValue;
        int32_t parityCode;
        switch (parityWord) {
        case keywordNone: parityCode = 0; break;
        case keywordEven: parityCode = 1; break;
        case keywordOdd: parityCode = 2; break;
        default: return badValue;
        }
        if (gparseInt32(p, stop) != 1 || (stop != 1 && stop != 2)) return badValue;
        baudRate = baud;
        dataBits = bits;
        parity = parityCode;
        stopBits = stop;
        return accepted;
    }
    case keywordDevicePath: {
        if (!devicePath.isNull()) return givenTwice;
        gstr path;
        if (!readOneToken(value, path)) return badValue;
        devicePath.take(path);
        return accepted;
    }
    case keywordFlowControl: {
        if (flowControl != -1) return givenTwice;
        int word = -1;
        if (gparseKeywordId(value.c_str(), word) != 1) return badValue;
        switch (word) {
        case keywordRtsCts: flowControl = 1; return accepted;
        case keywordXonXoff: flowControl = 2; return accepted;
        case keywordDtrDsr: flowControl = 3; return accepted;
        default: return badValue;
        }
    }
    case keywordLineTerm: {
        if (lineTerminator != 0) return givenTwice;
        int word = -1;
        if (gparseKeywordId(value.c_str(), word) != 1) return badValue;
        switch (word) {
        case keywordCr: lineTerminator = 1; return accepted;
        case keywordLf: lineTerminator = 2; return accepted;
        case keywordCrLf: lineTerminator = 3; return accepted;
        default: return badValue;
        }
    }
    case keywordDelay: return readTimeoutItem(delay, value);
    case keywordWaitForData: return readBooleanKeyword(value, waitForData, keywordYes, keywordNo);
    case keywordPort: {
        if (portReference != nullptr) return givenTwice;
        gstr other;
        if (!readOneToken(value, other)) return badValue;
        portReference = static_cast<jserialPort*>(gobjectKind::port().table.crossReference(other, gundefinedObjects));
        return accepted;
    }
    case keywordMessageControl: {
        if (messageControl) return givenTwice;
        if (value.length() > 0) return badValue;
        gdeviceProgramServices* services = gdeviceProgramServicesInstalled();
        if (services == nullptr) return badValue;  // this program cannot run station programs
        messageControl = services->makeProgramBlock();
        if (!messageControl) return badValue;
        child = messageControl.get();
        return accepted;
    }
    case keywordPollingSequence: {
        if (pollingSequence) return givenTwice;
        if (value.length() > 0) return badValue;
        pollingSequence = std::make_unique<gcommandList>(gcommandList::pollingSequence, this);
        child = pollingSequence.get();
        return accepted;
    }
    case keywordDevice:
    case keywordG2device: {
        int result = badValue;
        defineDevice(id == keywordDevice ? 1 : 2, value, result);
        return result;
    }
    default: return jportBase::parseKeyword(id, value);
    }
}

gdriver* jserialPort::defineDevice(int family, const gstr& value, int& result) {
    result = badValue;
    gstr deviceName;
    if (!readOneToken(value, deviceName)) return nullptr;
    auto& table = static_cast<jdeviceTable&>(family == 1 ? *deviceTable : *g2deviceTable);
    if (!table.canCreate()) return nullptr;
    jhashDatabaseNode* existing = table.find(deviceName);
    if (existing != nullptr && existing->defined) return nullptr;
    // The definition takes its own count off the undefined names before the lookup, so
    // that a new entry (counted by the lookup) is not left counted as undefined.
    --gundefinedObjects;
    auto* device = static_cast<gdriver*>(table.crossReference(deviceName, gundefinedObjects));
    device->setPort(this);
    device->nextDevice = nullptr;
    if (lastDevice == nullptr) {
        firstDevice = device;
    } else {
        lastDevice->nextDevice = device;
    }
    lastDevice = device;
    child = device;
    result = accepted;
    return device;
}

gdriver* jserialPort::findDevice(const gstr& deviceName) {
    auto& table = static_cast<jdeviceTable&>(*deviceTable);
    if (deviceName.length() == 0 || !table.canCreate()) return nullptr;
    auto* device = static_cast<gdriver*>(table.crossReference(deviceName, gundefinedObjects));
    device->setPort(this);
    return device;
}

gdriver* jserialPort::findG2Device(const gstr& deviceName) {
    auto& table = static_cast<jdeviceTable&>(*g2deviceTable);
    if (deviceName.length() == 0 || !table.canCreate()) return nullptr;
    auto* device = static_cast<gdriver*>(table.crossReference(deviceName, gundefinedObjects));
    device->setPort(this);
    return device;
}

void jserialPort::end() {
    if (delay == gtimeout::infinite) delay = gtimeout(0);
    if (waitForData == -1) waitForData = 0;
    if (flowControl == -1) flowControl = 0;
    jportBase::end();
}

int jserialPort::validate() {
    if (devicePath.isNull() || baudRate == 0 || lineTerminator == 0) return 0;
    if (waitForData == 1) return pollingSequence ? 0 : 1;
    if (messageControl) return 0;
    for (gdriver* device = firstDevice; device != nullptr; device = device->nextDevice)
        if (device->hasMessageProgram()) return 0;
    return 1;
}

// --- the line and its timing

int jserialPort::open(int firstAttempt, int reportFailure) {
    if (handle.isOpen()) throw std::logic_error("port already open in jserialPort::open()");
    if (!handle.open(devicePath.c_str(), static_cast<int>(baudRate), dataBits, parity, stopBits, flowControl)) {
        if (reportFailure) logName(stringPortCannotOpen, plog::kindFailure, &devicePath);
        return 0;
    }
    if (!reportFailure || !firstAttempt)
        logName(stringPortOpened, reportFailure ? plog::kindPlain : plog::kindRecovery);
    nextSendTime.store(platform::tickCount());
    return 1;
}

void jserialPort::wake(int markActivity) {
    gmutexLock lock(mutex, gtimeout::infinite);
    wakeEvent.set();
    while (!readerIdle.handle().isSignalled()) {
        handle.abortReceive();
        readerIdle.wait(gtimeout(10));
    }
    if (markActivity) activity.store(1);
}

void jserialPort::setDeadline(gtimeout ms) {
    auto pause = static_cast<int32_t>(ms.milliseconds());
    const auto minimum = static_cast<int32_t>(delay.milliseconds());
    if (slowPolling.load() && pause < 10) pause = 10;
    const int32_t wait = pause > minimum ? pause : minimum;
    nextSendTime.store(platform::tickCount() + static_cast<uint32_t>(wait));
}

void jserialPort::waitDeadline() {
    const auto left = static_cast<int32_t>(nextSendTime.load() - platform::tickCount());
    if (left > 0) stopEvent.wait(gtimeout(static_cast<uint32_t>(left)));
}

void jserialPort::setReceiveDeadline(gtimeout fromNow) {
    receiveDeadline.store(platform::tickCount() + fromNow.milliseconds());
}

int jserialPort::readWithDeadline(unsigned char* byte) {
    // A port told to stop waits for no reply. Its quit request wakes a read already
    // waiting (requestQuit); a read that starts later may find that wake-up purged with
    // the stale input before the send, and ends here instead.
    if (quitRequest.load()) return 0;
    // The bytes that came with an earlier one arrived in time with it: they are taken
    // without a look at the clock.
    if (handle.takeReadAhead(reinterpret_cast<char*>(byte))) return 1;
    const auto left = static_cast<int32_t>(receiveDeadline.load() - platform::tickCount());
    if (left <= 0) return 0;
    return handle.readByte(reinterpret_cast<char*>(byte), static_cast<uint32_t>(left));
}

void jserialPort::applyLineTerminator(gstr& text) const {
    if (lineTerminator == 2) {
        for (int32_t i = 0; i < text.length(); ++i)
            if (text[i] == '\r') text[i] = '\n';
    } else if (lineTerminator == 3) {
        gstr rebuilt;
        rebuilt.setLength(0);
        for (int32_t i = 0; i < text.length(); ++i) {
            if (text[i] == '\r') {
                rebuilt.append("\r\n", 2);
            } else {
                rebuilt.appendChar(text[i]);
            }
        }
        text.take(rebuilt);
    }
}

void jserialPort::requireMessage(gtimeout interByteMs, int32_t bufferSize) {
    if (static_cast<int32_t>(interByteMs.milliseconds() - messageTimeout.milliseconds()) > 0)
        messageTimeout = interByteMs;
    if (bufferSize > messageBufferSize) messageBufferSize = bufferSize;
}

// --- reports of the steps

void jserialPort::sendNotice(std::shared_ptr<gstepNotice> notice) {
    gportDiagnosticsSink* sink = gportDiagnosticsSinkInstalled();
    if (sink == nullptr) return;
    sink->postStepNotice(notice);
    platform::Waitable* objects[] = {&notice->m_done.handle(), &stopEvent.handle()};
    platform::waitForAny(objects, 2, platform::infiniteWait);
}

void jserialPort::notifyCommand(gportTransactionStep& step, int index) {
    for (auto& value : lastStepValue) value.store(-1);
    if (index >= 0 && index < 3) lastStepValue[index].store(step.row(index));
    if (getDiagnosticsPort() == this)
        sendNotice(std::make_shared<gstepNotice>(this, 1, index == -1 ? -1 : step.row(index), index, 0));
}

void jserialPort::notifyDiagnostics(gportTransactionStep& step, int index) {
    for (auto& value : lastStepValue) value.store(-1);
    switch (step.result.load()) {
    case gportTransactionStep::resultSent:
    case gportTransactionStep::resultTimedOut:
    case gportTransactionStep::resultTolerated:
    case gportTransactionStep::resultValid:
    case gportTransactionStep::resultError: activity.store(1); break;
    default: break;
    }
    if (index != -1 && getDiagnosticsPort() == this)
        sendNotice(std::make_shared<gstepNotice>(this, 0, step.row(index), index, step.result.load()));
}

void jserialPort::postTimeoutState(int32_t timedOut) {
    if (gportStateSource* first = stateSources.load())
        gworkQueue::instance().post(new grequestPortState(first, this, timedOut), gportHandOver());
}

void jserialPort::loseDeviceReadings() {
    // Queued behind the deliveries of the exchanges that came before, which would
    // otherwise make a reading valid again.
    for (gdriver* device = firstDevice; device != nullptr; device = device->nextDevice)
        gworkQueue::instance().post(new grequestLoseReadings(*device), gportHandOver());
}

void jserialPort::addStateSource(gportStateSource& source) {
    gmutexLock lock(mutex, gtimeout::infinite);
    source.nextPortSource = stateSources.load();
    stateSources.store(&source);
}

void grequestPortState::execute() {
    gexecutorTimeCharge charge(port);
    for (gportStateSource* source = first; source != nullptr; source = source->nextPortSource)
        source->setTimedOut(timedOut);
}

// --- the thread

void jserialPort::waitWhileGrabbed() { gdriverGrab::waitWhileGrabbed(*this); }

void jserialPort::runPendingInitialisation() {
    for (gdriver* device = firstDevice; device != nullptr; device = device->nextDevice) device->runInitSequence();
}

void jserialPort::threadMain() {
    const gportThreadMark mark;
    gportTransactionStep* chain = nullptr;
    int reportOpenFailure = 1, firstAttempt = 1;
    while (!quitRequest.load()) {
        threadCpuPercent.store(gthreadCpuPercent());
        bool openFailed = false;
        {
            gmutexLock lock(mutex, gtimeout::infinite);
            if (closeRequest.load()) {
                if (handle.isOpen()) {
                    handle.close();
                    setStatus(statusClosed);
                    logName(stringPortClosedLog, plog::kindPlain);
                    loseDeviceReadings();
                    reportOpenFailure = 1;
                }
            } else if (handle.isOpen() && handle.hungUp()) {
                // The device end went away. The line is closed as if by hand, said once,
                // and opened again at the pace of a failed open until the device returns
                // at its path; the failed attempts in between are not logged again.
                handle.close();
                setStatus(statusClosed);
                logName(stringLineHungUp, plog::kindFailure, &devicePath);
                loseDeviceReadings();
                reportOpenFailure = 0;
                openFailed = true;
            } else if (!handle.isOpen()) {
                open(firstAttempt, reportOpenFailure);
                firstAttempt = reportOpenFailure = 0;
                if (!handle.isOpen()) {
                    openFailed = true;
                } else {
                    setStatus(statusIdle);
                }
            }
            if (!handle.isOpen() || scriptSuspended.load() || chain == nullptr) activity.store(0);
        }
        if (handle.isOpen() && !scriptSuspended.load() && chain == nullptr) {
            runPendingInitialisation();
            chain = pollingSequence ? pollingSequence->first : nullptr;
        }
        if (quitRequest.load()) break;
        waitWhileGrabbed();
        if (quitRequest.load()) break;
        if (waitForData != 1) {
            int carryOn = activity.load();
            if (handle.isOpen() && !scriptSuspended.load() && chain != nullptr) {
                gportTransaction::run(*chain, 0, chain, nullptr);
                carryOn = chain != nullptr ? 1 : activity.load();
            }
            // A line that hung up during the pass is closed at once, not after a wake-up;
            // so is one to be closed whose wake-up a suspended command took.
            if (handle.hungUp() || (closeRequest.load() && handle.isOpen())) carryOn = 1;
            wakeEvent.wait(carryOn ? gtimeout(0) : openFailed ? gtimeout(250) : gtimeout::infinite);
        } else if (handle.isOpen() && !scriptSuspended.load()) {
            receiveMessage();
        } else {
            wakeEvent.wait(openFailed ? gtimeout(250) : gtimeout::infinite);
        }
    }
    captureChannel.closeWindow();
    {
        gmutexLock lock(mutex, gtimeout::infinite);
        if (handle.isOpen()) handle.close();
    }
    setStatus(statusClosed);
    // The last reply's wake-up goes before a close that waits for this thread returns.
    platform::payOwedWake();
    --gportThreadCount();
}

void jserialPort::receiveMessage() {
    {
        gmutexLock lock(mutex, gtimeout::infinite);
        if (wakeEvent.wait(gtimeout(0))) return;
        readerIdle.reset();
    }
    char byte = 0;
    const int got = handle.read(&byte, 1);
    readerIdle.set();
    {
        gmutexLock lock(mutex, gtimeout::infinite);
        if (got != 1) {
            wakeEvent.reset();
            return;
        }
    }
    setStatus(statusReceivingMessage);
    messageBuffer.setLength(0);
    const int32_t window = messageBufferSize > 0 ? messageBufferSize : 1;
    for (;;) {
        if (messageBuffer.length() >= window) {
            gstr kept(messageBuffer.data() + messageBuffer.length() - window + 1, window - 1);
            messageBuffer.take(kept);
        }
        messageBuffer.appendChar(byte);
        for (gdriver* device = firstDevice; device != nullptr; device = device->nextDevice) {
            if (device->matchMessages(messageBuffer)) {
                setStatus(statusIdle);
                return;
            }
        }
        // A device that never pauses would keep the loop going for ever: a port told to
        // stop or to close leaves the message unfinished.
        if (quitRequest.load() || closeRequest.load()) break;
        if (!handle.readByte(&byte, messageTimeout.milliseconds())) break;
    }
    setStatus(statusIdle);
    if (captureOn.load()) {
        gstr title;
        title.loadString(stringReceivedUnrecognizedData);
        captureData(messageBuffer, title);
    }
}

void jserialPort::requestQuit() {
    stopping.store(1);
    quitRequest.store(1);
    stopEvent.set();
    {
        // Ends a reply wait in progress at once. Under the mutex: the port's thread opens
        // and closes the line under it.
        gmutexLock lock(mutex, gtimeout::infinite);
        handle.abortReceive();
    }
    resumePolling(1);
    wake(0);
}

// --- after the load

int jserialPort::checkAfterLoad() {
    for (gdriver* device = firstDevice; device != nullptr; device = device->nextDevice)
        if (!device->bind()) return 0;
    int32_t firstCounter = 0, reinitCounter = 0;
    for (gdriver* device = firstDevice; device != nullptr; device = device->nextDevice)
        if (!device->prepare(&firstCounter, &reinitCounter)) return 0;
    if (waitForData != 1) {
        if (pollingSequence) pollingSequence->prepareSteps();
    } else {
        messageBuffer.setLength(0);
    }
    gstationHasSerialPorts.store(1);
    return 1;
}

// --- all ports

int checkAllPorts() {
    int ok = 1;
    forEachPort([&](jserialPort& port) {
        if (ok && !port.checkAfterLoad()) ok = 0;
    });
    return ok;
}

int startPortThread(jserialPort& port, int (*start)(void (*)(void*), void*)) {
    // Counted before the thread exists, so that a close that comes at once still waits
    // for it.
    ++gportThreadCount();
    if (start(&portThreadEntry, &port)) return 1;
    // No thread will count itself out: a close must not wait for it.
    --gportThreadCount();
    port.setStatus(jserialPort::statusClosed);
    port.threadNotStarted();
    return 0;
}

int gstartPortThreadNormally(void (*function)(void*), void* data) {
    gthread starter;
    return starter.start(function, data);
}

void startAllPorts() {
    forEachPort([](jserialPort& port) { startPortThread(port); });
}

void closeAllPortDiagnostics() {
    forEachPort([](jserialPort& port) { port.captureChannel.closeWindow(); });
}

int closeAllPorts(gtimeout timeoutMs) {
    forEachPort([](jserialPort& port) { port.requestQuit(); });
    return gportThreadCount().waitForZero(timeoutMs);
}

void restoreDeviceStates() {
    forEachPort([](jserialPort& port) {
        forEachDevice(*port.g2deviceTable, [](gdriver& device) { device.restoreEnabled(); });
        forEachDevice(*port.deviceTable, [](gdriver& device) { device.restoreEnabled(); });
    });
}

void ginstallSerialPorts() {
    gobjectKind::port().setFactory(&makePort);
    gstationHooks hooks = gstationHooks::installed();
    hooks.checkPorts = &checkAllPorts;
    hooks.initDevices = &restoreDeviceStates;
    hooks.startPorts = &startAllPorts;
    hooks.threadsStillRunning = [] { return static_cast<int>(gportThreadCount()) != 0 ? 1 : 0; };
    gstationHooks::install(hooks);
}
