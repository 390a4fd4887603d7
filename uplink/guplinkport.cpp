#include "uplink/guplinkport.h"

#include <strings.h>

#include <chrono>
#include <string>

#include "devices/jserialport.h"
#include "foundation/gnamedtext.h"
#include "foundation/gworkqueue.h"
#include "foundation/plog.h"
#include "resources/stringids.h"
#include "platform/serial.h"
#include "security/gclearancelevels.h"
#include "security/gsignon.h"
#include "security/gsignonsession.h"
#include "security/guserrecord.h"
#include "station/gobjectkind.h"
#include "uplink/guplinkframe.h"
#include "platform/awaycall.h"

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

// Opens of lines still under way, in the whole program: each holds a thread that may never
// come back from its device; and the readers that run.
std::atomic<int> opensUnderWay{0};
std::atomic<int> readersRunning{0};

// The sign-on lock as the reader takes it: in slices, so that it gives up as soon as the port
// stops, and at most for the limit; held() says whether it was had.
class readerSignOnHold {
public:
    readerSignOnHold(gmutexHandle& mutex, const std::atomic<bool>& stop) : m_mutex(mutex) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(guplinkPort::signOnLockLimitMs);
        while (!stop.load() && std::chrono::steady_clock::now() < until) {
            if (m_mutex.lock(gtimeout(uplinkWaitSliceMs)) == 1) {
                m_held = true;
                return;
            }
        }
    }
    ~readerSignOnHold() {
        if (m_held) m_mutex.release();
    }
    readerSignOnHold(const readerSignOnHold&) = delete;
    readerSignOnHold& operator=(const readerSignOnHold&) = delete;
    bool held() const { return m_held; }

private:
    gmutexHandle& m_mutex;
    bool m_held = false;
};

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

// What an open under way shares with its thread: the port, while it still wants the line.
struct guplinkPort::opening {
    std::mutex lock;
    guplinkPort* port = nullptr;  // null once a later open, a close or a stop gave it up

    bool wanted() {
        std::lock_guard<std::mutex> hold(lock);
        return port != nullptr;
    }
};

guplinkPort::lineOpener guplinkPort::systemLineOpener() {
    return [](const std::string& portName, const guplinkSettings& s) {
        return jserialHandle::openLine(portName.c_str(), static_cast<int>(s.baud), s.dataBits, s.parity, s.stopBits,
                                       s.flowControl);
    };
}

guplinkPort::guplinkPort(const gstr& portName, lineOpener opener)
    : m_name(portName.view()), m_opener(std::move(opener)), m_user(*this) {}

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

void guplinkPort::open(const guplinkSettings& settings, int save, std::function<void(int)> opened) {
    std::lock_guard<std::mutex> lock(m_lifecycle);
    stopReader();
    m_settings = settings;
    {
        gmutexLock userLock(gsecuritySession().mutex(), gtimeout::infinite);
        m_user.level = settings.userLevel;
    }
    auto ticket = std::make_shared<opening>();
    ticket->port = this;
    m_opening = ticket;
    // The thread holds only what it shares: a port that gives the open up, or goes, leaves
    // it with nothing of the port's to use; the line it opens then closes with it.
    auto body = [ticket, opener = m_opener, name = std::string(m_name.view()), settings, save, storing = m_storing,
                 opened = std::move(opened)] {
        platform::SerialLine::Descriptors line = opener(name, settings);
        int outcome = 0;
        bool wanted = false;
        {
            std::lock_guard<std::mutex> hold(ticket->lock);
            if (ticket->port != nullptr) {
                wanted = true;
                outcome = ticket->port->startReading(std::move(line));
            }
        }
        if (wanted && save) {
            std::lock_guard<std::mutex> order(*storing);
            if (ticket->wanted()) gsabusPortSettings::write(gstr(name.c_str()), settings, outcome);
        }
        if (wanted && opened && ticket->wanted()) opened(outcome);
        --opensUnderWay;
    };
    ++opensUnderWay;
    // An away call: one whose device never answers is named by the end that leaves it.
    if (!platform::AwayCall::start("uplink open", std::move(body))) {
        --opensUnderWay;
        m_opening.reset();
        if (save) gsabusPortSettings::write(m_name, settings, 0);
        if (opened) opened(0);
    }
}

int guplinkPort::startReading(platform::SerialLine::Descriptors line) {
    // A reader that still runs (one a stop left) keeps the port's state: no second one. One
    // that has ended is joined at once: no join here waits for a reader.
    if (readerLeft() || (m_reader.joinable() && m_readerEnded.wait(gtimeout(0)) == 0)) {
        jserialDetachedLine(std::move(line)).close();
        return 0;
    }
    if (m_reader.joinable()) m_reader.join();
    m_readerLeft.store(false);
    if (m_handle.adopt(std::move(line)) != 1) return 0;
    m_stop.store(false);
    m_stopped.reset();
    m_readerEnded.reset();
    ++readersRunning;
    if (!m_reader.start("uplink reader", platform::ThreadPriority::normal, [this] {
            readerBody();
            --readersRunning;
            m_readerEnded.set();
        })) {
        --readersRunning;
        m_handle.close();
        return 0;
    }
    return 1;
}

void guplinkPort::stopReader() {
    // An open under way is given up: its thread, whenever its device answers, finds nobody
    // to hand the line to, and is never waited for.
    if (m_opening) {
        std::lock_guard<std::mutex> hold(m_opening->lock);
        m_opening->port = nullptr;
    }
    m_opening.reset();
    // A reader left by an earlier stop that has ended since is joined now.
    if (m_readerLeft.load() && m_readerEnded.wait(gtimeout(0)) == 1) {
        m_reader.join();
        m_readerLeft.store(false);
    }
    m_stop.store(true);
    m_stopped.set();
    m_handle.abortReceive();
    // The reader answers the request the stop cuts short. A line held by its flow control
    // (a supervisor that stopped reading) never takes that answer, nor any other thread's:
    // past the grace every write on the line ends at once, and neither the wait for the
    // reader nor the write lock waits any more. The line is closed after the write lock,
    // within its own bound (what it still holds to send goes for a second at most).
    const bool waitForReader = m_reader.joinable() && !m_readerLeft.load();
    if (waitForReader) m_readerEnded.wait(gtimeout(stopWriteGraceMs));
    m_handle.abortWrites();
    if (waitForReader) {
        // Every wait of the reader ends with the stop or a bound: one that has not come back
        // by now is in a call that may not, and the reader is left to it.
        if (m_readerEnded.wait(gtimeout(readerEndLimitMs)) == 1) {
            m_reader.join();
        } else {
            m_readerLeft.store(true);
            const gstr seconds(std::to_string((stopWriteGraceMs + readerEndLimitMs) / 1000).c_str());
            plog::write(gnamedText::format(stringUplinkReaderLeft, {gsystemName(m_name), seconds}), plog::kindFailure,
                        plog::window::shown, plog::reach::local);
        }
    }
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
    // After the outcome of an open given up just now, if it was being stored.
    std::lock_guard<std::mutex> order(*m_storing);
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
    // The reader holds the sign-on lock already.
    gsignOnSession& session = gsecuritySession();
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
    // The sign-on state is asked and changed under its lock, which another thread may hold
    // for long: the reader waits for it only while the port runs, and a bound.
    const readerSignOnHold signOnLock(gsecuritySession().mutex(), m_stop);
    if (!signOnLock.held()) {
        sendResponse(false, userLetter, gstr(guplinkRefusal::operation));
        return;
    }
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
    bool may = false;
    {
        const readerSignOnHold signOnLock(gsecuritySession().mutex(), m_stop);
        may = signOnLock.held() && gmayFromUplink(gsecuritySession(), m_user, gclearanceLevels::acknowledge);
    }
    if (!may) {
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
    // A reader left running keeps its port, which it uses, until the program's end.
    for (auto& port : ports())
        if (port->readerLeft()) static_cast<void>(port.release());
    ports().clear();
}

int uplinkThreadsLeft() { return opensUnderWay.load() + readersRunning.load(); }
