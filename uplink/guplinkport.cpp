#include "uplink/guplinkport.h"

#include <strings.h>

#include "devices/jserialport.h"
#include "foundation/gworkqueue.h"
#include "platform/serial.h"
#include "security/gclearancelevels.h"
#include "security/gsignon.h"
#include "security/gsignonsession.h"
#include "security/guserrecord.h"
#include "station/gobjectkind.h"
#include "uplink/guplinkframe.h"

namespace {

// The built-in settings of a port that has none stored anywhere.
constexpr guplinkSettings builtInSettings{};

std::vector<std::unique_ptr<guplinkPort>>& ports() {
    static std::vector<std::unique_ptr<guplinkPort>> list;
    return list;
}

std::atomic<bool> stationOpen{false};
// Set from the moment a station begins to close: a reader waiting for a program gives up.
std::atomic<bool> stationClosing{false};
// Signalled with stationClosing, to wake a reader that waits for a program.
gevent& stationClosingEvent() {
    static gevent* event = new gevent(1, 0);
    return *event;
}

// The request letters the port answers itself.
constexpr char userLetter = 'U';
constexpr char acknowledgeLetter = 'A';
// The reply type of an empty request, which has no letter to echo.
constexpr char emptyRequestType = ' ';

bool sameDevice(const gstr& a, const gstr& b) {
    const std::string pa = platform::SerialLine::devicePath(a.view());
    const std::string pb = platform::SerialLine::devicePath(b.view());
    return strcasecmp(pa.c_str(), pb.c_str()) == 0;
}

}  // namespace

// The line as the frame reader sees it: waiting for the first byte ends when the port stops
// or the line fails; a line that has hung up (the supervisor's end went away) is waited on
// until the port stops, as no byte can come any more.
class guplinkPort::lineSource : public guplinkByteSource {
public:
    explicit lineSource(guplinkPort& port) : m_port(port) {}
    int waitByte(char& byte) override {
        while (!m_port.m_stop.load()) {
            if (m_port.m_handle.read(&byte, 1) == 1) return 1;
            if (m_port.m_handle.hungUp()) m_port.m_stopped.wait(gtimeout::infinite);
        }
        return 0;
    }
    int readByte(char& byte, uint32_t timeoutMs) override {
        return !m_port.m_stop.load() && m_port.m_handle.readByte(&byte, timeoutMs) == 1 ? 1 : 0;
    }

private:
    guplinkPort& m_port;
};

guplinkPort::guplinkPort(const gstr& portName) : m_name(portName.view()), m_user(*this) {}

guplinkPort::~guplinkPort() { stop(); }

guplinkSettings guplinkPort::settings() const {
    std::lock_guard<std::mutex> lock(m_lifecycle);
    return m_settings;
}

guplinkSettings guplinkPort::getSettings() const {
    guplinkSettings stored;
    if (gsabusPortSettings::read(m_name, stored, 1)) return stored;
    return builtInSettings;
}

int guplinkPort::open(const guplinkSettings& settings, int save) {
    std::lock_guard<std::mutex> lock(m_lifecycle);
    stopReader();
    m_settings = settings;
    {
        gmutexLock userLock(gsecuritySession().mutex(), gtimeout::infinite);
        m_user.level = settings.userLevel;
    }
    const int opened = m_handle.open(m_name.c_str(), static_cast<int>(settings.baud), settings.dataBits,
                                     settings.parity, settings.stopBits, settings.flowControl);
    if (save) gsabusPortSettings::write(m_name, settings, opened);
    if (opened != 1) return 0;
    m_stop.store(false);
    m_stopped.reset();
    m_readerEnded.reset();
    if (!m_reader.start("uplink reader", platform::ThreadPriority::normal, [this] {
            readerBody();
            m_readerEnded.set();
        })) {
        m_handle.close();
        return 0;
    }
    return 1;
}

void guplinkPort::stopReader() {
    m_stop.store(true);
    m_stopped.set();
    m_handle.abortReceive();
    // The reader answers the request the stop cuts short. A line held by its flow control
    // (a supervisor that stopped reading) never takes that answer, nor any other thread's:
    // past the grace every write on the line ends at once, and neither the join nor the
    // write lock waits any more. The line is closed after the write lock, within its own
    // bound (what it still holds to send goes for a second at most).
    if (m_reader.joinable()) m_readerEnded.wait(gtimeout(stopWriteGraceMs));
    m_handle.abortWrites();
    m_reader.join();
    jserialDetachedLine closing;
    {
        std::lock_guard<std::mutex> lock(m_write);
        closing = m_handle.detach();
    }
    closing.close();
}

void guplinkPort::close() {
    signOff(gsecuritySession(), guplinkConnection, this);
    {
        std::lock_guard<std::mutex> lock(m_lifecycle);
        stopReader();
    }
    gsabusPortSettings::writeClosed(m_name);
}

void guplinkPort::stop() {
    std::lock_guard<std::mutex> lock(m_lifecycle);
    stopReader();
}

void guplinkPort::sendResponse(bool positive, char type, const gstr& text) {
    const gstr frame = guplinkFrame::reply(positive, m_settings.address, type, text);
    std::lock_guard<std::mutex> lock(m_write);
    if (m_handle.isOpen()) m_handle.write(frame.data(), frame.length());
}

void guplinkPort::readerBody() {
    lineSource source(*this);
    gstr text;
    for (;;) {
        const guplinkFrameResult result = guplinkReadFrame(source, m_settings.address, text);
        if (result == guplinkFrameResult::ended) break;
        if (result == guplinkFrameResult::request && !m_stop.load()) handleRequest(text);
    }
}

void guplinkPort::handleRequest(const gstr& text) {
    if (text.length() == 0) {
        sendResponse(false, emptyRequestType, gstr(guplinkRefusal::operation));
        return;
    }
    switch (text[0]) {
    case userLetter: handleUser(text); return;
    case acknowledgeLetter: handleAcknowledge(text); return;
    default: handleStationRequest(text); return;
    }
}

gstr guplinkPort::statusText() const {
    gsignOnSession& session = gsecuritySession();
    gmutexLock lock(session.mutex(), gtimeout::infinite);
    if (!session.signedOnUser) return gstr("-");
    gstr text;
    if (session.signedOnConnection == nullptr) {
        text.assign("L");
    } else if (session.signedOnConnection != guplinkConnection) {
        text.assign("N");
    } else if (session.signedOnUser->origin == this) {
        text.assign("R");
    } else {
        gstr port;
        port.assignFrom(session.current.secondName);
        for (int32_t i = 0; i < port.length(); ++i)
            if (port[i] == ':') port[i] = '-';
        text.assign("U");
        text.append(port);
        text.appendChar(':');
    }
    text.append(session.current.name);
    text.toPrintableAscii();
    return text;
}

void guplinkPort::handleUser(const gstr& text) {
    constexpr char signOffLetter = '-';
    constexpr char signOnLetter = 'R';
    if (text.length() == 1) {
        sendResponse(true, userLetter, statusText());
        return;
    }
    const gstr none("");
    switch (text[1]) {
    case signOffLetter:
        if (text.length() > 2) {
            sendResponse(false, userLetter, gstr(guplinkRefusal::format));
        } else if (signOff(gsecuritySession(), guplinkConnection, this)) {
            sendResponse(true, userLetter, none);
        } else {
            sendResponse(false, userLetter, gstr(guplinkRefusal::user));
        }
        return;
    case signOnLetter:
        if (text.length() == 2) {
            sendResponse(false, userLetter, guplinkRefusal::parameter(2));
        } else if (signOnUplink(gsecuritySession(), gstr(text.data() + 2, text.length() - 2), m_user) ==
                   gsignOnOutcome::signedOn) {
            sendResponse(true, userLetter, none);
        } else {
            sendResponse(false, userLetter, gstr(guplinkRefusal::user));
        }
        return;
    default: sendResponse(false, userLetter, guplinkRefusal::parameter(1)); return;
    }
}

void guplinkPort::handleAcknowledge(const gstr& text) {
    if (text.length() != 1) {
        sendResponse(false, acknowledgeLetter, gstr(guplinkRefusal::format));
        return;
    }
    if (!gmayFromUplink(gsecuritySession(), m_user, gclearanceLevels::acknowledge)) {
        sendResponse(false, acknowledgeLetter, gstr(guplinkRefusal::user));
        return;
    }
    gworkQueue::instance().post(new grequestAcknowledgeAll, gworkQueue::posting::waitUntilRun);
    sendResponse(true, acknowledgeLetter, gstr(""));
}

void guplinkPort::handleStationRequest(const gstr& text) {
    constexpr int32_t highestParameter = 99;
    std::lock_guard<std::recursive_mutex> lock(uplinkMutex());
    const char letter = text[0];
    if (!stationOpen.load()) {
        sendResponse(false, letter, gstr(guplinkRefusal::operation));
        return;
    }
    bool anyWithLetter = false;
    int32_t failedAt = -1;
    jhashIterator it(&gobjectKind::request().table);
    guplinkRequest* request = nullptr;
    while (it.get(request)) {
        if (request->opcode != letter) continue;
        anyWithLetter = true;
        int32_t position = 1;
        if (request->match(text, position)) {
            request->action->run(*this, text, position);
            return;
        }
        if (position > failedAt) failedAt = position;
    }
    if (!anyWithLetter) {
        sendResponse(false, letter, gstr(guplinkRefusal::operation));
        return;
    }
    sendResponse(false, letter, guplinkRefusal::parameter(failedAt + 1 > highestParameter ? highestParameter : failedAt + 1));
}

// --- the ports of this computer

std::recursive_mutex& uplinkMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

const std::vector<std::unique_ptr<guplinkPort>>& uplinkPorts() { return ports(); }

void uplinkStartAll() {
    std::vector<gstr> names;
    gsabusPortSettings::listSerialPorts(names);
    uplinkStartAll(names);
}

void uplinkStartAll(const std::vector<gstr>& portNames) {
    for (const gstr& name : portNames) {
        ports().push_back(std::make_unique<guplinkPort>(name));
        guplinkSettings settings;
        if (gsabusPortSettings::read(name, settings, 0)) ports().back()->open(settings, 0);
    }
}

void uplinkStationOpened() {
    for (const auto& port : ports()) {
        bool used = false;
        jhashIterator it(&gobjectKind::port().table);
        jserialPort* stationPort = nullptr;
        jhashKeyedNode* node = nullptr;
        while (it.get(node)) {
            stationPort = dynamic_cast<jserialPort*>(node);
            if (stationPort && sameDevice(stationPort->devicePath(), port->name())) used = true;
        }
        port->setInUseByStation(used);
    }
    stationClosing.store(false);
    stationClosingEvent().reset();
    std::lock_guard<std::recursive_mutex> lock(uplinkMutex());
    stationOpen.store(true);
}

void uplinkStationClosed() {
    stationClosing.store(true);
    stationClosingEvent().set();
    {
        std::lock_guard<std::recursive_mutex> lock(uplinkMutex());
        stationOpen.store(false);
    }
    for (const auto& port : ports()) port->setInUseByStation(false);
}

bool uplinkStationIsOpen() { return stationOpen.load() && !stationClosing.load(); }

platform::Waitable& uplinkStationClosingSignal() { return stationClosingEvent().handle(); }

void uplinkStopAll() {
    for (const auto& port : ports()) port->stop();
}

void uplinkDeleteAll() {
    uplinkStopAll();
    ports().clear();
}
