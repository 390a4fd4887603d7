#include "devices/jserialport.h"

#include <stdexcept>

#include "devices/gcommandlist.h"
#include "devices/gdeviceservices.h"
#include "devices/gdriver.h"
#include "devices/gdrivergrab.h"
#include "devices/gporttransaction.h"
#include "foundation/gdatetime.h"
#include "foundation/gthread.h"
#include "foundation/gworkqueue.h"
#include "foundation/gnamedtext.h"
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

// What is chosen per driver family: the station-file line that defines a device of the
// family, and the factory of its blank devices (installed with the family's kinds).
struct gdriverFamilyOps {
    int keyword;
    std::atomic<gdeviceFactory> make{nullptr};
};

gdriverFamilyOps s_familyOps[gdriverFamilyCount] = {{keywordDevice}, {keywordG2device}};

gdriverFamilyOps& familyOps(gdriverFamily family) { return s_familyOps[static_cast<size_t>(family)]; }

// The family whose devices the PORT block's line of that keyword defines.
gdriverFamily familyOfKeyword(int keyword) {
    for (gdriverFamily family : {gdriverFamily::first, gdriverFamily::second})
        if (familyOps(family).keyword == keyword) return family;
    throw std::logic_error("no driver family of the keyword in familyOfKeyword()");
}

// A port's table of the devices of one family, made through the family's operations.
class jdeviceTable : public jhashDatabaseTable {
public:
    static constexpr int32_t buckets = 10;
    explicit jdeviceTable(const gdriverFamilyOps& ops) : jhashDatabaseTable(buckets), m_ops(ops) {}
    jhashDatabaseNode* createNode() override {
        gdeviceFactory make = m_ops.make.load();
        if (make == nullptr) throw std::logic_error("no device factory in jdeviceTable::createNode()");
        return make();
    }
    bool canCreate() const { return m_ops.make.load() != nullptr; }

private:
    const gdriverFamilyOps& m_ops;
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

std::atomic<int32_t> jserialPort::s_slowPolling{0};
std::atomic<int32_t> gstationHasSerialPorts{0};

gthreadSynchCounter& gportThreadCount() {
    static gthreadSynchCounter counter;
    return counter;
}

void ginstallDeviceFactory(gdriverFamily family, gdeviceFactory make) { familyOps(family).make.store(make); }

jserialPort::jserialPort() {
    for (size_t i = 0; i < gdriverFamilyCount; ++i) m_devices[i] = std::make_unique<jdeviceTable>(s_familyOps[i]);
}

jhashDatabaseTable& jserialPort::devices(gdriverFamily family) { return *m_devices[static_cast<size_t>(family)]; }

void jserialPort::setLine(uint32_t baudRate, int32_t dataBits, int32_t parity, int32_t stopBits, int32_t flowControl) {
    m_baudRate = baudRate;
    m_dataBits = dataBits;
    m_parity = parity;
    m_stopBits = stopBits;
    m_flowControl = flowControl;
}

jserialPort::~jserialPort() {
    // The steps refer to the devices: the lists go first.
    m_pollingSequence.reset();
    m_handle.close();
}

void jserialPort::logName(uint32_t id, int kind, const gstr* second) {
    gstr name;
    displayName(name);
    // The second name, where a text has one, is the line's device: the system's name.
    plog::write(gnamedText::format(id, {name, gsystemName(second != nullptr ? *second : gstr::emptyString)}), kind,
                plog::window::shown, plog::reach::distributed);
}

void jserialPort::threadNotStarted() { logName(stringPortThreadNotStarted, plog::kindFailure); }

void jserialPort::noteWrite(platform::SerialLine::WriteResult result) {
    using WriteResult = platform::SerialLine::WriteResult;
    if (result == WriteResult::written) {
        m_writeFailing.store(false);
    } else if (result == WriteResult::failed && !m_handle.hungUp() && !m_writeFailing.exchange(true)) {
        // A line that hung up is reported once as such by the port's thread.
        logName(stringPortWriteFailed, plog::kindFailure);
    }
}

// --- the PORT block

int jserialPort::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordSettings: {
        if (m_baudRate != 0) return givenTwice;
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
        m_baudRate = baud;
        m_dataBits = bits;
        m_parity = parityCode;
        m_stopBits = stop;
        return accepted;
    }
    case keywordDevicePath: {
        if (!m_devicePath.isNull()) return givenTwice;
        gstr path;
        if (!readOneToken(value, path)) return badValue;
        m_devicePath.take(path);
        return accepted;
    }
    case keywordFlowControl: {
        if (m_flowControl != -1) return givenTwice;
        int word = -1;
        if (gparseKeywordId(value.c_str(), word) != 1) return badValue;
        switch (word) {
        case keywordRtsCts: m_flowControl = 1; return accepted;
        case keywordXonXoff: m_flowControl = 2; return accepted;
        case keywordDtrDsr: m_flowControl = 3; return accepted;
        default: return badValue;
        }
    }
    case keywordLineTerm: {
        if (m_lineTerminator != 0) return givenTwice;
        int word = -1;
        if (gparseKeywordId(value.c_str(), word) != 1) return badValue;
        switch (word) {
        case keywordCr: m_lineTerminator = 1; return accepted;
        case keywordLf: m_lineTerminator = 2; return accepted;
        case keywordCrLf: m_lineTerminator = 3; return accepted;
        default: return badValue;
        }
    }
    case keywordDelay: return readTimeoutItem(m_delay, value);
    case keywordWaitForData: return readBooleanKeyword(value, m_waitForData, keywordYes, keywordNo);
    case keywordPort: {
        if (m_portReference != nullptr) return givenTwice;
        gstr other;
        if (!readOneToken(value, other)) return badValue;
        m_portReference = static_cast<jserialPort*>(gobjectKind::port().table.crossReference(other, gundefinedObjects));
        return accepted;
    }
    case keywordMessageControl: {
        if (m_messageControl) return givenTwice;
        if (value.length() > 0) return badValue;
        gdeviceProgramServices* services = gdeviceProgramServicesInstalled();
        if (services == nullptr) return badValue;  // this program cannot run station programs
        m_messageControl = services->makeProgramBlock();
        if (!m_messageControl) return badValue;
        child = m_messageControl.get();
        return accepted;
    }
    case keywordPollingSequence: {
        if (m_pollingSequence) return givenTwice;
        if (value.length() > 0) return badValue;
        m_pollingSequence = std::make_unique<gcommandList>(gcommandList::pollingSequence, this);
        child = m_pollingSequence.get();
        return accepted;
    }
    case keywordDevice:
    case keywordG2device: {
        int result = badValue;
        defineDevice(familyOfKeyword(id), value, result);
        return result;
    }
    default: return jportBase::parseKeyword(id, value);
    }
}

gdriver* jserialPort::defineDevice(gdriverFamily family, const gstr& value, int& result) {
    result = badValue;
    gstr deviceName;
    if (!readOneToken(value, deviceName)) return nullptr;
    auto& table = static_cast<jdeviceTable&>(devices(family));
    if (!table.canCreate()) return nullptr;
    jhashDatabaseNode* existing = table.find(deviceName);
    if (existing != nullptr && existing->defined) return nullptr;
    // The definition takes its own count off the undefined names before the lookup, so
    // that a new entry (counted by the lookup) is not left counted as undefined.
    --gundefinedObjects;
    auto* device = static_cast<gdriver*>(table.crossReference(deviceName, gundefinedObjects));
    device->setPort(this);
    device->nextDevice = nullptr;
    if (m_lastDevice == nullptr) {
        m_firstDevice = device;
    } else {
        m_lastDevice->nextDevice = device;
    }
    m_lastDevice = device;
    child = device;
    result = accepted;
    return device;
}

gdriver* jserialPort::findDevice(gdriverFamily family, const gstr& deviceName) {
    auto& table = static_cast<jdeviceTable&>(devices(family));
    if (deviceName.length() == 0 || !table.canCreate()) return nullptr;
    auto* device = static_cast<gdriver*>(table.crossReference(deviceName, gundefinedObjects));
    device->setPort(this);
    return device;
}

void jserialPort::end() {
    if (m_delay == gtimeout::infinite) m_delay = gtimeout(0);
    if (m_waitForData == -1) m_waitForData = 0;
    if (m_flowControl == -1) m_flowControl = 0;
    jportBase::end();
}

int jserialPort::validate() {
    if (m_devicePath.isNull() || m_baudRate == 0 || m_lineTerminator == 0) return 0;
    if (m_waitForData == 1) return m_pollingSequence ? 0 : 1;
    if (m_messageControl) return 0;
    for (gdriver* device = m_firstDevice; device != nullptr; device = device->nextDevice)
        if (device->hasMessageProgram()) return 0;
    return 1;
}

// --- the line and its timing

int jserialPort::open(int firstAttempt, int reportFailure) {
    if (m_handle.isOpen()) throw std::logic_error("port already open in jserialPort::open()");
    // A device may be slow to answer its open: it opens before the port's lock is taken,
    // and the line is handed over under it.
    platform::SerialLine::Descriptors line = jserialHandle::openLine(
        m_devicePath.c_str(), static_cast<int>(m_baudRate), m_dataBits, m_parity, m_stopBits, m_flowControl);
    int opened = 0;
    {
        gmutexLock lock(m_mutex, gtimeout::infinite);
        opened = m_handle.adopt(std::move(line));
    }
    if (!opened) {
        if (reportFailure) logName(stringPortCannotOpen, plog::kindFailure, &m_devicePath);
        return 0;
    }
    if (!reportFailure || !firstAttempt)
        logName(stringPortOpened, reportFailure ? plog::kindPlain : plog::kindRecovery);
    m_nextSendTime.store(platform::tickCount());
    return 1;
}

void jserialPort::wake(int markActivity) {
    gmutexLock lock(m_mutex, gtimeout::infinite);
    m_wakeEvent.set();
    while (!m_readerIdle.handle().isSignalled()) {
        m_handle.abortReceive();
        m_readerIdle.wait(gtimeout(10));
    }
    if (markActivity) m_activity.store(1);
}

void jserialPort::setDeadline(gtimeout ms) {
    auto pause = static_cast<int32_t>(ms.milliseconds());
    const auto minimum = static_cast<int32_t>(m_delay.milliseconds());
    if (s_slowPolling.load() && pause < 10) pause = 10;
    const int32_t wait = pause > minimum ? pause : minimum;
    m_nextSendTime.store(platform::tickCount() + static_cast<uint32_t>(wait));
}

void jserialPort::waitDeadline() {
    const auto left = static_cast<int32_t>(m_nextSendTime.load() - platform::tickCount());
    if (left > 0) m_stopEvent.wait(gtimeout(static_cast<uint32_t>(left)));
}

void jserialPort::setReceiveDeadline(gtimeout fromNow) {
    m_receiveDeadline.store(platform::tickCount() + fromNow.milliseconds());
}

int jserialPort::readWithDeadline(unsigned char* byte) {
    const std::span<const unsigned char> bytes = receiveWithDeadline();
    if (bytes.empty()) return 0;
    *byte = bytes.front();
    takeReceived(1);
    return 1;
}

std::span<const unsigned char> jserialPort::receiveWithDeadline() {
    // A port told to stop waits for no reply. Its quit request wakes a read already
    // waiting (requestQuit); a read that starts later may find that wake-up purged with
    // the stale input before the send, and ends here instead.
    if (m_quitRequest.load()) return {};
    // The bytes that came with an earlier one arrived in time with it: they are taken
    // without a look at the clock.
    if (const auto ahead = m_handle.received(); !ahead.empty()) return ahead;
    const auto left = static_cast<int32_t>(m_receiveDeadline.load() - platform::tickCount());
    if (left <= 0 || !m_handle.waitReceived(static_cast<uint32_t>(left))) return {};
    return m_handle.received();
}

void jserialPort::applyLineTerminator(gstr& text) const {
    if (m_lineTerminator == 2) {
        for (int32_t i = 0; i < text.length(); ++i)
            if (text[i] == '\r') text[i] = '\n';
    } else if (m_lineTerminator == 3) {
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
    if (static_cast<int32_t>(interByteMs.milliseconds() - m_messageTimeout.milliseconds()) > 0)
        m_messageTimeout = interByteMs;
    if (bufferSize > m_messageBufferSize) m_messageBufferSize = bufferSize;
}

// --- reports of the steps

void jserialPort::sendNotice(std::shared_ptr<gstepNotice> notice) {
    gportDiagnosticsSink* sink = gportDiagnosticsSinkInstalled();
    if (sink == nullptr) return;
    bool behind = false;
    {
        std::lock_guard<std::mutex> hold(m_noticesLock);
        while (!m_untakenNotices.empty() && m_untakenNotices.front()->m_done.handle().isSignalled())
            m_untakenNotices.pop_front();
        // A dialog that is far behind loses this notice rather than hold the step.
        if (m_untakenNotices.size() >= noticesUntaken) return;
        behind = !m_untakenNotices.empty();
        m_untakenNotices.push_back(notice);
    }
    sink->postStepNotice(notice);
    // A dialog still behind on an earlier notice is not waited for again.
    if (behind) return;
    platform::Waitable* objects[] = {&notice->m_done.handle(), &m_stopEvent.handle()};
    platform::waitForAny(objects, 2, noticeWaitMs);
}

void jserialPort::notifyCommand(gportTransactionStep& step, int index) {
    for (auto& value : m_lastStepValue) value.store(-1);
    if (index >= 0 && index < stepLists) m_lastStepValue[index].store(step.row(index));
    if (getDiagnosticsPort() == this)
        sendNotice(std::make_shared<gstepNotice>(this, 1, index == -1 ? -1 : step.row(index), index, 0));
}

void jserialPort::notifyDiagnostics(gportTransactionStep& step, int index) {
    for (auto& value : m_lastStepValue) value.store(-1);
    switch (step.result.load()) {
    case gportTransactionStep::resultSent:
    case gportTransactionStep::resultTimedOut:
    case gportTransactionStep::resultTolerated:
    case gportTransactionStep::resultValid:
    case gportTransactionStep::resultError: m_activity.store(1); break;
    default: break;
    }
    if (index != -1 && getDiagnosticsPort() == this)
        sendNotice(std::make_shared<gstepNotice>(this, 0, step.row(index), index, step.result.load()));
}

void jserialPort::postTimeoutState(int32_t timedOut) {
    if (gportStateSource* first = m_stateSources.load())
        gworkQueue::instance().post(new grequestPortState(first, this, timedOut), gportHandOver());
}

void jserialPort::loseDeviceReadings() {
    // Queued behind the deliveries of the exchanges that came before, which would
    // otherwise make a reading valid again.
    for (gdriver* device = m_firstDevice; device != nullptr; device = device->nextDevice)
        gworkQueue::instance().post(new grequestLoseReadings(*device), gportHandOver());
}

void jserialPort::addStateSource(gportStateSource& source) {
    gmutexLock lock(m_mutex, gtimeout::infinite);
    source.nextPortSource = m_stateSources.load();
    m_stateSources.store(&source);
}

void grequestPortState::execute() {
    for (gportStateSource* source = first; source != nullptr; source = source->nextPortSource)
        source->setTimedOut(timedOut);
}

// --- the thread

void jserialPort::waitWhileGrabbed() { gdriverGrab::waitWhileGrabbed(*this); }

void jserialPort::runPendingInitialisation() {
    for (gdriver* device = m_firstDevice; device != nullptr; device = device->nextDevice) device->runInitSequence();
}

void jserialPort::threadMain() {
    const gportThreadMark mark;
    gportTransactionStep* chain = nullptr;
    int reportOpenFailure = 1, firstAttempt = 1;
    while (!m_quitRequest.load()) {
        setThreadCpuPercent(gthreadCpuPercent());
        bool openFailed = false;
        // The line closes and opens outside the port's lock, which the others take to wake
        // the port: a driver's close may wait on what the flow control holds, an open on a
        // device slow to answer. The handle counts as closed from the detach on.
        jserialDetachedLine closing;
        bool opening = false;
        {
            gmutexLock lock(m_mutex, gtimeout::infinite);
            if (m_closeRequest.load()) {
                if (m_handle.isOpen()) {
                    closing = m_handle.detach();
                    setStatus(statusClosed);
                    logName(stringPortClosedLog, plog::kindPlain);
                    loseDeviceReadings();
                    reportOpenFailure = 1;
                }
            } else if (m_handle.isOpen() && m_handle.hungUp()) {
                // The device end went away. The line is closed as if by hand, said once,
                // and opened again at the pace of a failed open until the device returns
                // at its path; the failed attempts in between are not logged again.
                closing = m_handle.detach();
                setStatus(statusClosed);
                logName(stringLineHungUp, plog::kindFailure, &m_devicePath);
                loseDeviceReadings();
                reportOpenFailure = 0;
                openFailed = true;
            } else if (!m_handle.isOpen()) {
                opening = true;
            }
        }
        closing.close();
        if (opening) {
            open(firstAttempt, reportOpenFailure);
            firstAttempt = reportOpenFailure = 0;
            if (!m_handle.isOpen()) {
                openFailed = true;
            } else {
                setStatus(statusIdle);
            }
        }
        {
            gmutexLock lock(m_mutex, gtimeout::infinite);
            if (!m_handle.isOpen() || m_scriptSuspended.load() || chain == nullptr) m_activity.store(0);
        }
        if (m_handle.isOpen() && !m_scriptSuspended.load() && chain == nullptr) {
            runPendingInitialisation();
            chain = m_pollingSequence ? m_pollingSequence->first : nullptr;
        }
        if (m_quitRequest.load()) break;
        waitWhileGrabbed();
        if (m_quitRequest.load()) break;
        if (m_waitForData != 1) {
            int carryOn = m_activity.load();
            if (m_handle.isOpen() && !m_scriptSuspended.load() && chain != nullptr) {
                gportTransaction::run(*chain, 0, chain, nullptr);
                carryOn = chain != nullptr ? 1 : m_activity.load();
            }
            // A line that hung up during the pass is closed at once, not after a wake-up;
            // so is one to be closed whose wake-up a suspended command took.
            if (m_handle.hungUp() || (m_closeRequest.load() && m_handle.isOpen())) carryOn = 1;
            m_wakeEvent.wait(carryOn      ? gtimeout(0)
                             : openFailed ? gtimeout(platform::SerialLine::reopenIntervalMs)
                                          : gtimeout::infinite);
        } else if (m_handle.isOpen() && !m_scriptSuspended.load()) {
            receiveMessage();
        } else {
            m_wakeEvent.wait(openFailed ? gtimeout(platform::SerialLine::reopenIntervalMs) : gtimeout::infinite);
        }
    }
    // The window goes before the line closes, unless its thread does not come to it within
    // the bound: then it goes in that thread's next turn, and the port's end (which frees
    // what the window shows) waits for it there.
    captureChannel().closeWindow();
    jserialDetachedLine closing;
    {
        gmutexLock lock(m_mutex, gtimeout::infinite);
        closing = m_handle.detach();
    }
    closing.close();
    setStatus(statusClosed);
    // The last reply's wake-up goes before a close that waits for this thread returns.
    platform::payOwedWake();
    --gportThreadCount();
}

void jserialPort::receiveMessage() {
    {
        gmutexLock lock(m_mutex, gtimeout::infinite);
        if (m_wakeEvent.wait(gtimeout(0))) return;
        m_readerIdle.reset();
    }
    char byte = 0;
    const int got = m_handle.read(&byte, 1);
    m_readerIdle.set();
    {
        gmutexLock lock(m_mutex, gtimeout::infinite);
        if (got != 1) {
            m_wakeEvent.reset();
            return;
        }
    }
    setStatus(statusReceivingMessage);
    m_messageBuffer.setLength(0);
    const int32_t window = m_messageBufferSize > 0 ? m_messageBufferSize : 1;
    for (;;) {
        if (m_messageBuffer.length() >= window) {
            gstr kept(m_messageBuffer.data() + m_messageBuffer.length() - window + 1, window - 1);
            m_messageBuffer.take(kept);
        }
        m_messageBuffer.appendChar(byte);
        for (gdriver* device = m_firstDevice; device != nullptr; device = device->nextDevice) {
            if (device->matchMessages(m_messageBuffer)) {
                setStatus(statusIdle);
                return;
            }
        }
        // A device that never pauses would keep the loop going for ever: a port told to
        // stop or to close leaves the message unfinished.
        if (m_quitRequest.load() || m_closeRequest.load()) break;
        if (!m_handle.readByte(&byte, m_messageTimeout.milliseconds())) break;
    }
    setStatus(statusIdle);
    if (isCapturing()) {
        gstr title;
        title.loadString(stringReceivedUnrecognizedData);
        captureData(m_messageBuffer, title);
    }
}

void jserialPort::requestQuit() {
    markStopping();
    m_quitRequest.store(1);
    m_stopEvent.set();
    {
        // Ends a reply wait or a write in progress at once (a line held by its flow control
        // never holds a stopping port). Under the m_mutex: the port's thread hands the line
        // over and takes it out under it, and holds it across no call on the line.
        gmutexLock lock(m_mutex, gtimeout::infinite);
        m_handle.abortReceive();
        m_handle.abortWrites();
    }
    resumePolling(1);
    wake(0);
}

// --- after the load

int jserialPort::checkAfterLoad() {
    for (gdriver* device = m_firstDevice; device != nullptr; device = device->nextDevice)
        if (!device->bind()) return 0;
    int32_t firstCounter = 0, reinitCounter = 0;
    for (gdriver* device = m_firstDevice; device != nullptr; device = device->nextDevice)
        if (!device->prepare(&firstCounter, &reinitCounter)) return 0;
    if (m_waitForData != 1) {
        if (m_pollingSequence) m_pollingSequence->prepareSteps();
    } else {
        m_messageBuffer.setLength(0);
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
    starter.name = "serial port";
    return starter.start(function, data);
}

void startAllPorts() {
    forEachPort([](jserialPort& port) { startPortThread(port); });
}

void closeAllPortDiagnostics() {
    // A sign-on asks this holding the user lock, which the windows' thread takes: it does
    // not wait for them to go.
    forEachPort([](jserialPort& port) { port.captureChannel().askClose(); });
}

int closeAllPorts(gtimeout timeoutMs) {
    forEachPort([](jserialPort& port) { port.requestQuit(); });
    return gportThreadCount().waitForZero(timeoutMs);
}

void restoreDeviceStates() {
    forEachPort([](jserialPort& port) {
        for (gdriverFamily family : {gdriverFamily::second, gdriverFamily::first})
            forEachDevice(port.devices(family), [](gdriver& device) { device.restoreEnabled(); });
    });
}

void sendDisabledDevices(gstream& stream) {
    gdateTime now;
    now.setNowUtc();
    gstr format;
    format.loadString(stringDeviceDisabled);
    forEachPort([&](jserialPort& port) {
        for (gdriverFamily family : {gdriverFamily::second, gdriverFamily::first})
            forEachDevice(port.devices(family), [&](gdriver& device) {
                if (device.enabled.load()) return;
                gstr name, text;
                device.displayName(name);
                text.substitute(format, name);
                plog::sendRecord(stream, now, text, plog::kindPlain, 0);
            });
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
