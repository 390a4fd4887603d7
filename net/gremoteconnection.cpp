#include "net/gremoteconnection.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "foundation/gguiowner.h"
#include "foundation/gmemorystream.h"
#include "foundation/guiservices.h"
#include "foundation/gworkqueue.h"
#include "foundation/gnamedtext.h"
#include "foundation/plog.h"
#include "net/gnetsources.h"
#include "net/gnetrequest.h"
#include "net/gremoteclient.h"
#include "net/gremotelibrary.h"
#include "net/gremoterequests.h"
#include "net/gremoteserver.h"
#include "net/gremotetasks.h"
#include "net/gstationcache.h"
#include "registers/galarmtotals.h"
#include "registers/gregisterrequests.h"
#include "resources/stringids.h"
#include "screens/gscreen.h"
#include "security/guserentry.h"
#include "security/gsignon.h"

using namespace gpeer;

namespace {

// The string table's text of that id with its places taken; a computer's name goes in as
// the system spells it (gsystemName).
gnamedText formatted(uint32_t id, std::initializer_list<gnamedText::part> parts) {
    return gnamedText::format(id, parts);
}

void logLine(uint32_t id, std::initializer_list<gnamedText::part> parts, int kind) {
    plog::write(formatted(id, parts), kind, plog::window::shown, plog::reach::local);
}

void play(gremoteClientShell::sound which, bool allowDefault) {
    if (gremoteClientShell* shell = gremoteShell()) shell->playSound(which, allowDefault);
}

// Reads through to the link's stream and keeps what it read: one follower reads an update
// from the wire, and the others of its register read the same bytes again from memory.
class gdataLinkUpdateCopy : public gstream {
public:
    explicit gdataLinkUpdateCopy(gstream& source) : m_source(source) { setPeerVersion(source.peerVersion()); }
    void readRaw(void* bytes, int32_t n) override {
        m_source.readRaw(bytes, n);
        const auto* p = static_cast<const uint8_t*>(bytes);
        m_read.insert(m_read.end(), p, p + n);
    }
    void writeRaw(const void*, int32_t) override { protocolError(); }
    const std::vector<uint8_t>& read() const noexcept { return m_read; }

private:
    gstream& m_source;
    std::vector<uint8_t> m_read;
};

// What a follower sends to subscribe: followers of one register that send the same read
// its updates in the same form.
std::vector<uint8_t> subscriptionBytes(gremoteSubscription& subscription) {
    gmemoryStream bytes;
    subscription.writeSubscription(bytes);
    bytes.flush();
    return bytes.bytes();
}

// A data link went down: on the executor, every register it followed becomes invalid.
class gdataLinkLostRequest : public grequest {
public:
    explicit gdataLinkLostRequest(std::vector<gremoteSubscription*> subscriptions)
        : m_subscriptions(std::move(subscriptions)) {}
    void execute() override {
        for (gremoteSubscription* s : m_subscriptions) s->linkDown();
    }

private:
    std::vector<gremoteSubscription*> m_subscriptions;
};

gstr readString(gstream& s) {
    gstr text;
    text.readFrom(s, 1);
    return text;
}

// Reads from the connection's stream and keeps what is written, so that an answer is
// composed without the connection's lock and written under it in one piece.
class gcollectingStream : public gstream {
public:
    explicit gcollectingStream(gstream& source) : m_source(source) { setPeerVersion(source.peerVersion()); }
    void writeRaw(const void* bytes, int32_t n) override {
        const auto* p = static_cast<const uint8_t*>(bytes);
        collected.insert(collected.end(), p, p + n);
    }
    void readRaw(void* bytes, int32_t n) override { m_source.readRaw(bytes, n); }
    std::vector<uint8_t> collected;

private:
    gstream& m_source;
};

// The connection back to the computer a forwarded request came for.
class gconnectionReplyChannel : public gnetReplyChannel {
public:
    explicit gconnectionReplyChannel(gremoteConnection& c) : m_connection(c) {}
    void writeReply(const std::function<void(gstream&)>& write) override { m_connection.writeIfConnected(write); }

private:
    gremoteConnection& m_connection;
};

// The address as "a.b.c.d", least significant byte first.
gstr addressText(uint32_t address) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address & 0xFF, (address >> 8) & 0xFF, (address >> 16) & 0xFF,
                  address >> 24);
    return gstr(text);
}

constexpr int32_t rotationPauseMs = 1000;
// A server that asks a data link to authenticate does so right after its version; one
// that has sent nothing within this long waits for the list (a program of ours from
// before links were asked, whose main connections were).
constexpr int32_t linkRequestWaitMs = 5000;
constexpr int32_t keepalivePeriodMs = 1000;
constexpr int32_t sendTimeoutMs = 2000;
constexpr int32_t repaintPeriodMs = 20;
constexpr uint32_t firstErrorStringId = 60000;
constexpr uint8_t listedErrorCodes = 147;

// The entry of the remote register of that name in a list of them, or the list's end.
template <class List>
auto findRemoteName(List& list, const gstr& name) {
    return std::find_if(list.begin(), list.end(), [&](const auto& entry) { return entry.name.compare(name) == 0; });
}

}  // namespace

// The forms in which the links of one address list follow the remote registers: a form is a
// subscription's bytes (class, name and element count), and the n-th distinct form of a
// register goes on the n-th link. A computer has a register in one form, so once one form
// of a register is heard of there, its other forms are refused there: that is logged once
// for each form, naming its first follower, until the form is heard of itself.
class gdataLinkForms {
public:
    // The link (0 the first) of the follower's form of the register, a new form the next.
    size_t place(const gstr& name, std::vector<uint8_t> form, const gstr& follower) {
        std::lock_guard<std::mutex> hold(m_lock);
        auto it = findRemoteName(m_registers, name);
        if (it == m_registers.end()) it = m_registers.insert(m_registers.end(), followed{gstr(name.view()), {}});
        for (size_t i = 0; i < it->forms.size(); ++i)
            if (it->forms[i].subscription == form) return i;
        it->forms.push_back(formOf{std::move(form), gstr(follower.view()), false});
        return it->forms.size() - 1;
    }
    // The first update of the register since the link of that place connected to the address.
    void heard(const gstr& name, size_t place, uint32_t address) {
        std::vector<gstr> refused;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            auto it = findRemoteName(m_registers, name);
            if (it == m_registers.end() || place >= it->forms.size()) return;
            for (size_t i = 0; i < it->forms.size(); ++i) {
                formOf& f = it->forms[i];
                if (i == place) {
                    f.refusalLogged = false;
                } else if (!f.refusalLogged) {
                    f.refusalLogged = true;
                    refused.emplace_back(f.follower.view());
                }
            }
        }
        for (const gstr& follower : refused)
            plog::write(formatted(stringDataLinkFormRefused, {follower, addressText(address), name}), plog::kindFailure,
                        plog::window::shown, plog::reach::local);
    }

private:
    struct formOf {
        std::vector<uint8_t> subscription;
        gstr follower;
        bool refusalLogged;
    };
    struct followed {
        gstr name;
        std::vector<formOf> forms;
    };
    std::mutex m_lock;
    std::vector<followed> m_registers;
};

gremoteConnection::gremoteConnection(role kind, const settings& s)
    : guiOwner(gguiOwner::make()), m_role(kind), m_settings(s) {}

gremoteConnection::~gremoteConnection() {
    stop();
    clear();
}

void gremoteConnection::setAddressCount(int32_t n) {
    addresses.assign(static_cast<size_t>(n > 0 ? n : 0), 0);
    computerNames.clear();
    computerNames.resize(addresses.size());
}

int gremoteConnection::state() {
    if (closingFlag.load()) return closing;
    return connectedIndex.load() >= 0 ? connected : notConnected;
}

void gremoteConnection::start(bool idle) {
    if (idle) {
        tryingIndex = -1;
        stayDisconnected = 1;
    }
    {
        std::lock_guard<std::mutex> hold(m_waitLock);
        m_stationThreads = true;
    }
    const auto started = [this](platform::Thread& thread, const char* name, void (gremoteConnection::*body)()) {
        {
            std::lock_guard<std::mutex> hold(m_waitLock);
            ++m_threadsRunning;
        }
        if (!thread.start(name, platform::ThreadPriority::normal, [this, body] {
                (this->*body)();
                sayThreadEnded();
            }))
            sayThreadEnded();
    };
    started(m_thread, "remote station", &gremoteConnection::connectionThread);
    started(m_keepalive, "keepalive", &gremoteConnection::keepaliveThread);
}

void gremoteConnection::sayThreadEnded() {
    std::lock_guard<std::mutex> hold(m_waitLock);
    --m_threadsRunning;
    m_threadEnded.notify_all();
}

bool gremoteConnection::closeScreenWindows() {
    gremoteClientShell* shell = gremoteShell();
    return shell == nullptr || shell->closeScreenWindows(*this);
}

void gremoteConnection::requestConnect(int connect) {
    if (registered.load()) gremoteClient::writeConnectNow(*this, connect ? 1 : 0);
    closeScreenWindows();
    {
        // The socket closes before an idle thread can wake: a close after its wake would
        // meet the connection it just made.
        std::lock_guard<std::mutex> hold(m_waitLock);
        stayDisconnected = connect ? 0 : 1;
        requestFlag = 1;
        closeSocket();
    }
    m_wake.notify_all();
}

void gremoteConnection::disconnect() {
    if (m_role == role::station && closingFlag.load() == 0) closeScreenWindows();
    {
        std::lock_guard<std::mutex> hold(m_waitLock);
        closingFlag = 1;
        requestFlag = 1;
    }
    guiOwner->cancel();
    m_wake.notify_all();
    closeSocket();
    for (const auto& link : m_formLinks) link->disconnect();
}

bool gremoteConnection::stopWithin(std::chrono::milliseconds limit) {
    disconnect();
    {
        std::unique_lock<std::mutex> hold(m_waitLock);
        if (m_stationThreads && !m_threadEnded.wait_for(hold, limit, [this] { return m_threadsRunning == 0; }))
            return false;
    }
    stop();
    return true;
}

void gremoteConnection::stop() {
    disconnect();
    if (!m_thread.isCurrent()) m_thread.join();
    m_keepalive.join();
    for (const auto& link : m_formLinks) link->stop();
}

gremoteConnection::status gremoteConnection::getStatus() {
    if (closingFlag.load()) return {-1, -1, 0, 0};
    status s{connectedIndex.load(), tryingIndex.load(), receptionRange.load(), receptionPosition.load()};
    if (s.connectedIndex >= 0) s.tryingIndex = -1;
    if (s.tryingIndex == -1) s.range = 0;
    if (s.range != -1 && s.range < s.position) s.position = s.range;
    return s;
}

uint32_t gremoteConnection::remoteAddress() {
    const int32_t index = connectedIndex.load();
    return index >= 0 && index < addressCount() ? addresses[static_cast<size_t>(index)] : 0;
}

void gremoteConnection::closeSocket() {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    if (m_stream) m_stream->socket().close();
}

void gremoteConnection::pause(int32_t ms) {
    if (pauseHook) {
        pauseHook(ms);
        return;
    }
    sleepUnlessClosing(ms);
}

void gremoteConnection::sleepUnlessClosing(int32_t ms) {
    std::unique_lock<std::mutex> hold(m_waitLock);
    m_wake.wait_for(hold, std::chrono::milliseconds(ms), [this] { return closingFlag.load() != 0; });
}

bool gremoteConnection::openSocket(uint32_t address) {
    auto fresh = std::make_unique<gsocketStream>();
    fresh->socket().bind(0, 1);
    {
        // A close from another thread meets the new socket from now on.
        std::lock_guard<std::recursive_mutex> hold(mutex);
        m_stream = std::move(fresh);
        if (closingFlag.load()) return false;
    }
    if (!m_stream->socket().connect(address, gremoteClient::instance().port.load())) return false;
    // Messages arrive many at a time: read them from one receive, not field by field.
    m_stream->bufferReads(true);
    // A link whose other end vanished without a word is found by the keepalives: the
    // system gives up an unanswered write or probe within seconds, not minutes.
    m_stream->socket().setKeepAlive();
    // A writer holds the connection mutex, which the GUI thread takes too: a server that
    // stops reading costs it at most this long.
    m_stream->socket().setSendTimeout(sendTimeoutMs);
    return true;
}

int gremoteConnection::writeIfConnected(const std::function<void(gstream&)>& write, int32_t generation) {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    if (state() != connected || !m_stream) return 0;
    if (generation != -1 && generation != connectionGeneration.load()) return 0;
    try {
        write(*m_stream);
        m_stream->flush();
        return 1;
    } catch (const fsocketError&) {
        m_stream->socket().close();
        return 0;
    }
}

// --- the station connection's threads

void gremoteConnection::connectionThread() {
    for (;;) {
        if (closingFlag.load()) return;
        if (tryingIndex.load() == -1) {
            {
                std::unique_lock<std::mutex> hold(m_waitLock);
                m_wake.wait(hold, [this] { return requestFlag.load() != 0 || closingFlag.load() != 0; });
            }
            if (closingFlag.load()) return;
            requestFlag = 0;
            if (stayDisconnected.load()) continue;
            tryingIndex = 0;
        }
        try {
            const int32_t index = tryingIndex.load();
            if (index < 0 || index >= addressCount()) throw fsocketError(fsocketError::connectFailed);
            // A station is received into an empty mirror: screens kept for a window wait
            // until it has gone.
            if (m_screensHeld) {
                if (!closeScreenWindows()) throw fsocketError(fsocketError::connectFailed);
                clear();
                m_screensHeld = false;
            }
            if (attemptHook) attemptHook(index);
            if (!openSocket(addresses[static_cast<size_t>(index)])) throw fsocketError(fsocketError::connectFailed);
            runningFlag = 1;
            stream().writeByte(static_cast<uint8_t>(kind::station));
            stream().writeUInt32(ownVersion);
            stream().flush();
            receiveStation();
            {
                std::lock_guard<std::recursive_mutex> hold(mutex);
                peerVersion = stream().peerVersion();
                ++connectionGeneration;
                ++gremoteClient::instance().connectionChangeCount;
                ++gstationStateChangeCount;
                ++stateGeneration;
                connectedIndex = tryingIndex.load();
            }
            // The library's bytes came while the station was being received: they go in now.
            bool lateLibrary = false;
            {
                std::lock_guard<std::recursive_mutex> hold(mutex);
                lateLibrary = m_lateLibrary != nullptr;
            }
            if (lateLibrary) postLateLibrary();
            play(gremoteClientShell::sound::connect, false);
            logLine(stringRemoteConnecting,
                    {stationName, gsystemName(computerNames[static_cast<size_t>(connectedIndex.load())])},
                    plog::kindStation);
            gregister::refreshAllListeners(registerTable);
            if (gremoteClientShell* shell = gremoteShell()) shell->showStation(shared_from_this());
            attachReferences();
            receiveLoop(false);
        } catch (const fsocketError& e) {
            handleLoss(e.code());
            closeSocket();
        }
    }
}

void gremoteConnection::handleLoss(int32_t code) {
    const int32_t wasConnected = connectedIndex.load();
    if (code == fsocketError::protocolError && wasConnected == -1) {
        const int32_t index = tryingIndex.load();
        gstr computer;
        if (index >= 0 && index < addressCount()) computer.assignFrom(computerNames[static_cast<size_t>(index)]);
        guiPostMessageBox(formatted(stringRemoteReceiveError, {stationName, gsystemName(computer)}), gmbOk | gmbIconError);
        tryingIndex = -1;
    }
    receptionRange = 0;
    receptionPosition = 0;
    const bool requestedByOperator = requestFlag.exchange(0) != 0;
    const bool requested = requestedByOperator || code == fsocketError::closedByPeer;
    if (stayDisconnected.load()) tryingIndex = -1;
    bool pauseAfter = false;
    const int32_t index = tryingIndex.load();
    if (index != -1) {
        if (requested) {
            tryingIndex = 0;
        } else if (index >= addressCount() - 1) {
            tryingIndex = 0;
            pauseAfter = true;
        } else {
            tryingIndex = index + 1;
        }
    }
    if (code != fsocketError::connectFailed) {
        // The windows go before the screens they show. When the user interface cannot take
        // them away now, the screens stay: a window's station reference keeps the
        // connection, and the screens with it, until the window has gone.
        const bool windowsGone = closeScreenWindows();
        std::lock_guard<std::recursive_mutex> hold(mutex);
        gremoteClient& client = gremoteClient::instance();
        {
            std::lock_guard<std::recursive_mutex> references(client.referenceMutex);
            if (requestedByOperator) gnetStatusBistate::detachStation(*this, true);
            else gnetStatusBistate::markStationLost(*this);
        }
        if (windowsGone) clear();
        m_screensHeld = !windowsGone;
        if (wasConnected != -1) {
            play(requested ? gremoteClientShell::sound::disconnect : gremoteClientShell::sound::loseConnection,
                 !requestedByOperator);
            const gstr& computer = computerNames[static_cast<size_t>(wasConnected)];
            const gsystemName computerName(computer);
            if (requestedByOperator) logLine(stringRemoteDisconnecting, {stationName, computerName}, plog::kindStation);
            else if (code == fsocketError::closedByPeer)
                logLine(stringRemoteClosedByPeer, {stationName, computerName}, plog::kindStation);
            else logLine(stringRemoteLost, {stationName, computerName}, plog::kindFailure);
            connectedIndex = -1;
            ++connectionGeneration;
            ++client.connectionChangeCount;
        }
        alarmCount = 0;
        unacknowledgedCount = 0;
        ++gstationStateChangeCount;
        ++stateGeneration;
        gmutexLock user(record.mutex, gtimeout::infinite);
        record.reset();
    }
    if (pauseAfter) pause(rotationPauseMs);
}

void gremoteConnection::keepaliveThread() {
    while (state() != closing) {
        sleepUnlessClosing(keepalivePeriodMs);
        writeIfConnected([](gstream& s) { s.writeByte(codeKeepAlive); });
    }
}

// --- the local library's pictures of a station that brings none

namespace {

// The GUI thread takes the library's bytes that came late, while the connection lives.
class lateLibraryRequest : public gguiRequest {
public:
    explicit lateLibraryRequest(std::weak_ptr<gremoteConnection> connection) : m_connection(std::move(connection)) {}
    void runInGuiThread() override {
        if (const std::shared_ptr<gremoteConnection> c = m_connection.lock()) c->takeLateLibrary();
    }

private:
    std::weak_ptr<gremoteConnection> m_connection;
};

}  // namespace

std::shared_ptr<const gfileBytes> gremoteConnection::localLibrary() {
    const int32_t reception = ++m_receptions;
    {
        std::lock_guard<std::recursive_mutex> hold(mutex);
        m_lateLibrary.reset();
    }
    std::weak_ptr<gremoteConnection> self = weak_from_this();
    return gremoteLibraryRead::instance().bytesOrLater([self, reception](const std::shared_ptr<const gfileBytes>& bytes) {
        const std::shared_ptr<gremoteConnection> c = self.lock();
        if (!c) return;
        {
            std::lock_guard<std::recursive_mutex> hold(c->mutex);
            if (c->m_receptions.load() != reception) return;
            c->m_lateLibrary = bytes;
            c->m_lateFor = reception;
        }
        c->postLateLibrary();
    });
}

void gremoteConnection::postLateLibrary() { postRequestToGui(std::make_unique<lateLibraryRequest>(weak_from_this())); }

void gremoteConnection::takeLateLibrary() {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    // Only into the station they came for, once it is up: a reception under way is not up,
    // and a later one has its own.
    if (!m_lateLibrary || state() != connected || m_lateFor != m_receptions.load() || pictures.isFileOpen()) return;
    gfileBytes bytes(*m_lateLibrary);
    m_lateLibrary.reset();
    pictures.openFileFrom(&bytes);
    pictures.takeBadLibrary();
    jhashIterator it(&screenTable);
    gscreen* screen = nullptr;
    while (it.get(screen)) screen->reloadImages();
    // Pictures not looked up by now never will be, as after a reception.
    pictures.closeFile();
}

// --- the station transfer

void gremoteConnection::receiveStation() {
    gstream& s = stream();
    uint8_t b = readByte(s);
    m_askedToAuthenticate = b == codeAuthenticate;
    if (b == codeAuthenticate) {
        authenticate();
        b = readByte(s);
    }
    // A server that stops while this computer connects says so where the transfer would
    // begin (no station body begins so): its stop, as after the transfer.
    if (b == codeServerStops) throw fsocketError(fsocketError::closedByPeer);
    if (b == codeHeader56) {
        receiveStationCached();
        return;
    }
    receptionRange = -1;
    bool images = false;
    if (b == codeHeader37) {
        s.setPeerVersion(readUInt32(s));
        images = m_settings.useLocalImages == 0;
        s.writeByte(images ? 1 : 0);
        s.flush();
        // The reserved byte travels by the version this program announced.
        if (ownVersion >= since::reservedAfter37) readByte(s);
        b = readByte(s);
    } else {
        s.setPeerVersion(assumedServerVersion);
    }
    readBody(s, images, b);
    readCurrentUser(s);
}

void gremoteConnection::receiveStationCached() {
    gstream& s = stream();
    s.setPeerVersion(readUInt32(s));
    readByte(s);
    uint8_t digest[digestSize];
    s.readRaw(digest, digestSize);
    const uint32_t address = addresses[static_cast<size_t>(tryingIndex.load())];
    bool fetch = true;
    if (m_settings.useCachedStation) {
        gstationCache::content cached;
        if (gstationCache::read(address, digest, cached) && gstationCache::loadMirror(*this, cached)) fetch = false;
    }
    s.writeByte(fetch ? 1 : 0);
    if (fetch) {
        const bool images = m_settings.useLocalImages == 0 || m_settings.useCachedStation != 0;
        s.writeByte(images ? 1 : 0);
        s.flush();
        const uint32_t count = readUInt32(s);
        receptionRange = static_cast<int32_t>(count);
        if (m_settings.useCachedStation) {
            grecordingStream recording(s);
            const uint8_t first = readByte(recording);
            readBody(recording, images, first);
            gstationCache::content fresh;
            fresh.version = s.peerVersion();
            fresh.itemCount = count;
            fresh.body = std::move(recording.recorded);
            gstationCache::write(address, digest, fresh);
        } else {
            readBody(s, images, readByte(s));
        }
    } else {
        s.flush();
    }
    readCurrentUser(s);
    // The LogOnlyAlarms byte travels by the version this program announced.
    if (ownVersion >= since::logOnlyAlarms) {
        s.writeByte(m_settings.logOnlyAlarms ? 1 : 0);
        s.flush();
    }
}

// --- authentication and sign-on

int gremoteConnection::authenticationExchange(const gstr& name, const gstr& password) {
    gstream& s = stream();
    s.writeByte(codeAuthenticationName);
    name.writeTo(s);
    s.flush();
    const uint32_t salt = readUInt32(s);
    const uint32_t userId = readUInt32(s);
    uint8_t digest[digestSize];
    passwordDigest(salt, userId, password, digest);
    s.write(digest, digestSize);
    s.flush();
    const uint8_t answer = readByte(s);
    if (answer == codeAccepted) return 1;
    if (answer == codeServerStops) throw fsocketError(fsocketError::closedByPeer);
    if (answer != codeIncorrect) protocolError();
    return 0;
}

void gremoteConnection::authenticate() {
    const credentials stored = acceptedCredentials();
    if (!stored.name.isNull() && authenticationExchange(stored.name, stored.password)) return;
    static std::mutex authenticationMutex;
    int accepted = 0;
    {
        std::lock_guard<std::mutex> hold(authenticationMutex);
        if (gremoteClientShell* shell = gremoteShell()) accepted = shell->askCredentials(*this, tryingIndex.load());
    }
    if (!accepted) {
        tryingIndex = -1;
        throw fsocketError(fsocketError::cancelled);
    }
}

int gremoteConnection::signOnAtConnect(const gstr& name, const gstr& password) {
    if (authenticationExchange(name, password)) {
        std::lock_guard<std::mutex> hold(m_authLock);
        m_authName.assignFrom(name);
        m_authPassword.assignFrom(password);
        return 1;
    }
    guiMessageBox(formatted(stringRemoteSignOnIncorrect, {stationName}), gmbOk | gmbIconExclamation);
    return 0;
}

gremoteConnection::credentials gremoteConnection::acceptedCredentials() {
    std::lock_guard<std::mutex> hold(m_authLock);
    credentials stored;
    stored.name.assignFrom(m_authName);
    stored.password.assignFrom(m_authPassword);
    return stored;
}

int gremoteConnection::sendSignOn(const gstr& name, const gstr& password) {
    if (peerVersion.load() >= since::authentication) {
        {
            std::lock_guard<std::mutex> hold(m_pendingLock);
            m_pendingPassword.assignFrom(password);
        }
        return writeIfConnected([&](gstream& s) {
            s.writeByte(codeSalt);
            name.writeTo(s);
        });
    }
    return writeIfConnected([&](gstream& s) {
        s.writeByte(codeSignOn);
        name.writeTo(s);
        password.writeTo(s);
    });
}

// --- what the mirrored screens ask

void gremoteConnection::sendAcknowledge(const gstr& screenName) {
    writeIfConnected([&](gstream& s) {
        s.writeByte(codeAcknowledgeScreen);
        screenName.writeTo(s);
    });
}

int gremoteConnection::sendRunRequest(int32_t requestId, int32_t controlId, const gstr& oldControlId) {
    return writeIfConnected([&](gstream& s) {
        s.writeByte(codeRunControl);
        s.writeInt32(requestId);
        if (s.peerVersion() >= since::header56) s.writeInt32(controlId);
        else oldControlId.writeTo(s);
    });
}

void gremoteConnection::countAlarmChange(int presentBefore, int activeBefore, int presentAfter, int activeAfter) {
    const int32_t alarmsBefore = alarmCount.load(), unacknowledgedBefore = unacknowledgedCount.load();
    const int32_t alarms = alarmCount += (presentAfter ? 1 : 0) - (presentBefore ? 1 : 0);
    const int32_t unacknowledged = unacknowledgedCount += (activeAfter ? 1 : 0) - (activeBefore ? 1 : 0);
    const bool unacknowledgedCrossed = (unacknowledgedBefore == 0) != (unacknowledged == 0);
    const bool alarmsCrossed = (alarmsBefore == 0) != (alarms == 0);
    if (unacknowledgedCrossed) {
        ++gstationStateChangeCount;
        ++stateGeneration;
    }
    if (unacknowledgedCrossed || alarmsCrossed) gnetStatusBistate::postStationState(*this, !activeBefore);
}

void gremoteConnection::statusChanged(gregister& reg, int raise) {
    std::lock_guard<std::recursive_mutex> hold(gremoteClient::instance().referenceMutex);
    gregisterRemoteStation::statusChanged(reg, raise);
}

void gremoteConnection::attachReferences() { gnetStatusBistate::attachStation(*this); }

// --- the receive loop

void gremoteConnection::warning(uint32_t stringId) {
    guiPostMessageBox(formatted(stringId, {stationName}), gmbOk | gmbIconExclamation);
}

void gremoteConnection::userChanged() {
    // The buttons are widgets: the user interface shows and hides them in its own thread,
    // with those of every other shown screen.
    refreshControls();
}

namespace {

// The error box of a control that failed on another computer; where is the station's name,
// or null for the computer's address.
void showControlError(uint32_t line, const gstr& control, const gstr* station, uint32_t address, uint8_t code) {
    // The error code is unsigned: a code past the table is "Unlisted error".
    gstr errorText;
    errorText.loadString(code < listedErrorCodes ? firstErrorStringId + code : stringSclUnlistedError);
    char number[16];
    std::snprintf(number, sizeof number, "%u", line);
    const gnamedText text =
        station ? formatted(stringRemoteControlErrorStation, {gstr(number), control, *station, errorText})
                : formatted(stringRemoteControlErrorAddress, {gstr(number), control, addressText(address), errorText});
    guiPostMessageBox(text, gmbOk | gmbIconError);
}

}  // namespace

void gremoteConnection::controlError(gstream& s, bool remoteControl) {
    const int32_t requestId = readInt32(s);
    const uint32_t line = readUInt32(s);
    const gstr control = readString(s);
    const uint8_t code = readByte(s);
    const bool named = !stationName.isNull() && stationName.length() != 0;
    showControlError(line, control, named ? &stationName : nullptr, remoteAddress(), code);
    if (remoteControl) throw fsocketError(fsocketError::closedByPeer);
    gnetControlFinished(*this, requestId);
}

// Every message code the receive loop takes, with its handler; a code that is not here is
// a protocol error, and so is one marked for station connections on a run-remote-control
// connection.
const std::array<gremoteConnection::messageRoute, gremoteConnection::messageCodes>& gremoteConnection::messageRoutes() {
    static const auto routes = [] {
        std::array<messageRoute, messageCodes> table{};
        auto route = [&table](std::initializer_list<uint8_t> codes, messageHandler handler, bool stationOnly) {
            for (uint8_t code : codes) table[code] = {handler, stationOnly};
        };
        constexpr bool station = true, any = false;
        route({codeFullState, codeAcknowledged, codeValidity, codeUserMask, codeAutoMask, codeOperatorSettings, codeUnits,
               codeDecimals, codeHidden, codeSetting86, codeSetting87, codeRegisterFlags},
              &gremoteConnection::onRegisterMessage, station);
        route({codeLogEvent}, &gremoteConnection::onLogEvent, station);
        route({codeMessage, codePrint, codePrint + 1, codePrint + 2, codeConfirm, codeConfirmOther, codeInput},
              &gremoteConnection::onRemoteRequest, any);
        route({codeDialog}, &gremoteConnection::onDialog, any);
        route({codeDialogUpdate}, &gremoteConnection::onDialogUpdate, any);
        route({codeSignedOffHigher, codeShiftEnded, codeSignedOffLocal}, &gremoteConnection::onSignedOff, station);
        route({codeOtherUser, codeYourRecord, codeNobody}, &gremoteConnection::onUserRecord, station);
        route({codeIncorrect, codeHigherSignedOn, codeSignOnNotAllowed}, &gremoteConnection::onSignOnRefused, station);
        route({codeLowerSignedOn}, &gremoteConnection::onLowerSignedOn, station);
        route({codeAccepted}, &gremoteConnection::onSignOnAccepted, station);
        route({codeSalt}, &gremoteConnection::onSalt, station);
        route({codeControlRefused, codeControlEnded}, &gremoteConnection::onControlEnded, any);
        route({codeControlError}, &gremoteConnection::onControlError, any);
        route({codeThirdComputerError}, &gremoteConnection::onThirdComputerError, any);
        route({codeStationClosing}, &gremoteConnection::onStationClosing, any);
        route({codeControlStopped}, &gremoteConnection::onControlStopped, any);
        route({codeReadVariable, codeWriteVariable}, &gremoteConnection::onVariable, any);
        route({codeServerStops}, &gremoteConnection::onServerStops, any);
        return table;
    }();
    return routes;
}

void gremoteConnection::receiveLoop(bool remoteControl) {
    gstream& s = stream();
    for (;;) {
        repaintIfDue();
        const uint8_t code = readByte(s);
        if (remoteControl && forwardToRequester(code, s)) continue;
        const messageRoute& route = messageRoutes()[code];
        if (route.handler == nullptr || (remoteControl && route.stationOnly)) protocolError();
        (this->*route.handler)(code, s, remoteControl);
    }
}

void gremoteConnection::onRegisterMessage(uint8_t code, gstream& s, bool) {
    const gstr name = readString(s);
    gregister* reg = mirror(name);
    // Only the register's reader knows the message's length: the stream cannot be read on
    // past a name this station does not have.
    if (!reg) protocolError();
    if (code == codeFullState) reg->readValueMessage(s);
    else if (code == codeRegisterFlags) reg->readFlagsMessage(s);
    else reg->receiveMessage(s, code);
    m_repaintDue = true;
}

void gremoteConnection::onLogEvent(uint8_t, gstream& s, bool) { plog::writeRemoteRecord(s, stationName); }

void gremoteConnection::onRemoteRequest(uint8_t code, gstream& s, bool) { gremoteRequest::receive(*this, code, s); }

void gremoteConnection::onDialog(uint8_t, gstream& s, bool) { gremoteDialog::read(*this, s); }

void gremoteConnection::onDialogUpdate(uint8_t, gstream& s, bool) { gremoteDialog::update(*this, s); }

void gremoteConnection::onSignedOff(uint8_t code, gstream&, bool) {
    warning(code == codeSignedOffHigher ? stringRemoteSignedOffHigher
            : code == codeShiftEnded    ? stringRemoteShiftRunOut
                                        : stringRemoteSignedOffLocal);
}

void gremoteConnection::onUserRecord(uint8_t code, gstream& s, bool) {
    {
        gmutexLock hold(record.mutex, gtimeout::infinite);
        if (code == codeOtherUser) record.readOther(s);
        else if (code == codeYourRecord) record.read(s);
        else record.reset();
    }
    userChanged();
}

void gremoteConnection::onSignOnRefused(uint8_t code, gstream&, bool) {
    warning(code == codeIncorrect      ? stringRemoteSignOnIncorrect
            : code == codeHigherSignedOn ? stringRemoteSameOrHigher
                                         : stringRemoteNoSignOns);
    if (peerVersion.load() >= since::authentication)
        if (gremoteClientShell* shell = gremoteShell()) shell->postSignOnResult(0);
}

void gremoteConnection::onLowerSignedOn(uint8_t, gstream& s, bool) { gremoteSignOnPrompt::receive(*this, s); }

void gremoteConnection::onSignOnAccepted(uint8_t, gstream&, bool) {
    if (gremoteClientShell* shell = gremoteShell()) shell->postSignOnResult(1);
}

void gremoteConnection::onSalt(uint8_t, gstream& s, bool) {
    const uint32_t salt = readUInt32(s);
    const uint32_t userId = readUInt32(s);
    uint8_t digest[digestSize];
    {
        std::lock_guard<std::mutex> hold(m_pendingLock);
        passwordDigest(salt, userId, m_pendingPassword, digest);
    }
    std::lock_guard<std::recursive_mutex> hold(mutex);
    s.writeByte(codeSignOn);
    s.write(digest, digestSize);
    s.flush();
}

void gremoteConnection::onControlEnded(uint8_t code, gstream& s, bool remoteControl) {
    if (code == codeControlRefused) warning(stringRemoteNoPermission);
    const int32_t requestId = readInt32(s);
    if (remoteControl) {
        if (m_task) {
            m_task->complete(1);
            m_task.reset();
        }
        throw fsocketError(fsocketError::closedByPeer);
    }
    gnetControlFinished(*this, requestId);
}

void gremoteConnection::onControlError(uint8_t, gstream& s, bool remoteControl) { controlError(s, remoteControl); }

void gremoteConnection::onThirdComputerError(uint8_t, gstream& s, bool) {
    readInt32(s);
    const uint32_t line = readUInt32(s);
    const gstr control = readString(s);
    const uint32_t address = readUInt32(s);
    const uint8_t error = readByte(s);
    showControlError(line, control, nullptr, address, error);
}

void gremoteConnection::onStationClosing(uint8_t, gstream&, bool) { runningFlag = 0; }

void gremoteConnection::onControlStopped(uint8_t, gstream& s, bool remoteControl) {
    readInt32(s);
    if (remoteControl) throw fsocketError(fsocketError::closedByPeer);
}

void gremoteConnection::onVariable(uint8_t code, gstream& s, bool remoteControl) {
    if (!remoteControl || !m_task) protocolError();
    gcollectingStream answer(s);
    m_task->serveVariable(code, answer);
    answer.flush();
    writeIfConnected([&](gstream& out) { out.write(answer.collected.data(), static_cast<int32_t>(answer.collected.size())); });
}

void gremoteConnection::onServerStops(uint8_t, gstream&, bool) { throw fsocketError(fsocketError::closedByPeer); }

void gremoteConnection::repaintIfDue() {
    if (!m_repaintDue) return;
    // The windows repaint once for a burst of changes: when everything that has arrived is
    // read (the next read may wait), and at least every repaintPeriodMs while the changes
    // keep coming.
    const auto now = std::chrono::steady_clock::now();
    if (m_stream->pendingReads() != 0 && now - m_lastRepaint < std::chrono::milliseconds(repaintPeriodMs)) return;
    m_repaintDue = false;
    m_lastRepaint = now;
    postScreenUpdates();
}

void gremoteConnection::postScreenUpdates() {
    jhashIterator it(&screenTable);
    gscreen* screen = nullptr;
    while (it.get(screen)) screen->flushOwnDirtyRects();
}

bool gremoteConnection::forwardToRequester(uint8_t code, gstream& s) {
    if (!m_requester || !m_task) return false;
    gremoteServerConnection* requester = m_requester;
    if (code == codeControlError || code == codeThirdComputerError) {
        // The error of the control, or of one it ran in turn, is reported to the requester
        // as one on a third computer, with the address of the computer it happened on.
        const int32_t requestId = readInt32(s);
        const uint32_t line = readUInt32(s);
        const gstr control = readString(s);
        const uint32_t address = code == codeThirdComputerError ? readUInt32(s) : remoteAddress();
        const uint8_t error = readByte(s);
        m_task->post([requester, requestId, line, name = std::string(control.view()), address, error] {
            gmutexLock hold(requester->writeMutex, gtimeout::infinite);
            if (requester->state.load() != gregisterClientConnection::running) return;
            try {
                gstream& out = *requester->stream;
                out.writeByte(codeThirdComputerError);
                out.writeInt32(requestId);
                out.writeUInt32(line);
                gstr(name.c_str()).writeTo(out);
                out.writeUInt32(address);
                out.writeByte(error);
                out.flush();
            } catch (const fsocketError&) {
                requester->closeConnection();
            }
        });
        if (code == codeControlError) throw fsocketError(fsocketError::closedByPeer);
        return true;
    }
    std::shared_ptr<gforwardRequest> request = gforwardRequest::read(code, s, m_requesterId, m_forwardedDialogs);
    if (!request) return false;
    // The program's thread waits for the requester's answer and writes it back here.
    m_task->post([request, self = shared_from_this(), requester] {
        gconnectionReplyChannel back(*self);
        request->forward(*requester, back);
    });
    return true;
}

// --- data links

std::shared_ptr<gremoteConnection> gremoteConnection::newDataLink(const std::vector<uint32_t>& addresses) {
    auto link = std::make_shared<gremoteConnection>(role::dataLink, settings{});
    link->addresses = addresses;
    link->computerNames.resize(addresses.size());
    return link;
}

void gremoteConnection::addSubscription(gremoteSubscription* subscription) {
    std::lock_guard<std::mutex> hold(m_subscriptionLock);
    m_subscriptions.push_back(subscription);
}

bool gremoteConnection::removeSubscription(gremoteSubscription* subscription) {
    {
        std::lock_guard<std::mutex> hold(m_subscriptionLock);
        auto it = std::find(m_subscriptions.begin(), m_subscriptions.end(), subscription);
        if (it != m_subscriptions.end()) {
            m_subscriptions.erase(it);
            return true;
        }
        for (auto f = m_followed.begin(); f != m_followed.end(); ++f) {
            auto follower = std::find(f->followers.begin(), f->followers.end(), subscription);
            if (follower == f->followers.end()) continue;
            f->followers.erase(follower);
            // A register nobody follows is left out of the next list; its updates until then
            // end the connection as any unasked-for update does.
            if (f->followers.empty()) m_followed.erase(f);
            return true;
        }
    }
    return std::any_of(m_formLinks.begin(), m_formLinks.end(),
                       [&](const std::shared_ptr<gremoteConnection>& link) { return link->removeSubscription(subscription); });
}

int32_t gremoteConnection::subscriptionCount() {
    size_t n = 0;
    {
        std::lock_guard<std::mutex> hold(m_subscriptionLock);
        n = m_subscriptions.size();
        for (const followedForm& f : m_followed) n += f.followers.size();
    }
    for (const auto& link : m_formLinks) n += static_cast<size_t>(link->subscriptionCount());
    return static_cast<int32_t>(n);
}

void gremoteConnection::separateForms() {
    auto forms = std::make_shared<gdataLinkForms>();
    std::vector<std::vector<followedForm>> places(1);
    {
        std::lock_guard<std::mutex> hold(m_subscriptionLock);
        for (gremoteSubscription* subscription : m_subscriptions) {
            std::vector<uint8_t> form = subscriptionBytes(*subscription);
            const gstr& name = subscription->remoteName();
            const size_t place = forms->place(name, form, subscription->localName());
            if (place >= places.size()) places.resize(place + 1);
            std::vector<followedForm>& list = places[place];
            auto it = findRemoteName(list, name);
            if (it == list.end()) it = list.insert(list.end(), followedForm{gstr(name.view()), std::move(form), {}, false});
            it->followers.push_back(subscription);
        }
        m_subscriptions.clear();
        m_followed = std::move(places[0]);
        m_forms = forms;
    }
    for (size_t place = 1; place < places.size(); ++place) {
        auto link = newDataLink(addresses);
        link->m_followed = std::move(places[place]);
        link->m_forms = forms;
        link->m_formLayer = place;
        m_formLinks.push_back(std::move(link));
    }
}

void gremoteConnection::startDataLink() {
    // The links of the further forms come with their forms worked out.
    if (!m_forms) separateForms();
    m_thread.start("data link", platform::ThreadPriority::normal, [this] { dataLinkThread(); });
    m_keepalive.start("keepalive", platform::ThreadPriority::normal, [this] { keepaliveThread(); });
    for (const auto& link : m_formLinks) link->startDataLink();
}

void gremoteConnection::dataLinkThread() {
    m_linkAuthentication.assign(addresses.size(), linkAuthentication::unknown);
    while (!closingFlag.load()) {
        int32_t code = fsocketError::other;
        m_linkRetryAtOnce = false;
        try {
            const int32_t index = tryingIndex.load();
            bool unasked = !openDataLink(index);
            gstream& s = stream();
            for (;;) {
                const uint8_t c = readByte(s);
                // The stop, even where the request or the first update was due.
                if (c == codeServerStops) throw fsocketError(fsocketError::closedByPeer);
                if (unasked) {
                    noteFirstMessage(index, c);
                    unasked = false;
                }
                if (c != gregister::messageValue && c != gregister::messageInvalid && c != gregister::messageMaskedByUser)
                    protocolError();
                const gstr name = readString(s);
                std::lock_guard<std::mutex> hold(m_subscriptionLock);
                receiveUpdate(c, name, s);
            }
        } catch (const fsocketError& e) {
            code = e.code();
        }
        {
            std::lock_guard<std::recursive_mutex> hold(mutex);
            if (connectedIndex.load() != -1) ++connectionGeneration;
            connectedIndex = -1;
        }
        closeSocket();
        if (!closingFlag.load()) {
            std::vector<gremoteSubscription*> followers;
            {
                std::lock_guard<std::mutex> hold(m_subscriptionLock);
                for (const followedForm& f : m_followed) followers.insert(followers.end(), f.followers.begin(), f.followers.end());
            }
            gworkQueue::instance().post(new gdataLinkLostRequest(std::move(followers)), gworkQueue::posting::waitUntilRun);
        }
        const int32_t index = tryingIndex.load();
        if (m_linkRetryAtOnce) {
            // The same address again, now that the link knows how its server opens.
        } else if (code == fsocketError::closedByPeer) {
            tryingIndex = 0;
        } else if (index >= addressCount() - 1) {
            tryingIndex = 0;
            pause(rotationPauseMs);
        } else {
            tryingIndex = index + 1;
        }
    }
}

void gremoteConnection::receiveUpdate(uint8_t code, const gstr& name, gstream& s) {
    auto it = findRemoteName(m_followed, name);
    if (it == m_followed.end()) protocolError();
    if (!it->heard) {
        it->heard = true;
        m_forms->heard(name, m_formLayer, remoteAddress());
    }
    const std::vector<gremoteSubscription*>& followers = it->followers;
    if (followers.size() == 1) {
        followers.front()->receiveUpdate(code, s);
        return;
    }
    // Every follower of the register here reads it in the same form: the first from the
    // link, the others a copy.
    gdataLinkUpdateCopy copy(s);
    followers.front()->receiveUpdate(code, copy);
    for (size_t i = 1; i < followers.size(); ++i) {
        gmemoryStream again(copy.read());
        again.setPeerVersion(s.peerVersion());
        followers[i]->receiveUpdate(code, again);
    }
}

bool gremoteConnection::openDataLink(int32_t index) {
    if (attemptHook) attemptHook(index);
    const uint32_t address = addresses[static_cast<size_t>(index)];
    if (!openSocket(address)) throw fsocketError(fsocketError::connectFailed);
    gstream& s = stream();
    s.writeByte(static_cast<uint8_t>(kind::dataLink));
    s.writeUInt32(ownVersion);
    s.flush();
    s.setPeerVersion(readUInt32(s));
    // A server that asks sends its request right after its version and reads no list
    // before the answer; one that does not ask waits for the list. Nothing on the wire
    // tells the two apart in advance, so the link goes by what it saw last at that
    // address, or else by what the station connection to that computer was asked.
    linkAuthentication& seen = m_linkAuthentication[static_cast<size_t>(index)];
    bool expectRequest = false;
    if (s.peerVersion() >= since::authentication) {
        expectRequest = seen == linkAuthentication::asked ||
                        (seen == linkAuthentication::unknown && gremoteClient::instance().credentialsFor(address).asked);
    }
    if (expectRequest) {
        uint8_t first = 0;
        m_stream->socket().setReceiveTimeout(linkRequestWaitMs);
        try {
            first = readByte(s);
        } catch (const fsocketError&) {
            // The server waits for the list: it does not ask. The next attempt sends it.
            seen = linkAuthentication::notAsked;
            m_linkRetryAtOnce = true;
            throw;
        }
        m_stream->socket().setReceiveTimeout(0);
        // The server stopped before it asked: nothing learnt of its asking.
        if (first == codeServerStops) throw fsocketError(fsocketError::closedByPeer);
        if (first != codeAuthenticate) {
            seen = linkAuthentication::notAsked;
            protocolError();
        }
        seen = linkAuthentication::asked;
        authenticateDataLink(address);
    }
    {
        // One subscription a register, in the one form of it this link carries: the server
        // keeps one a register on a link anyway.
        std::lock_guard<std::mutex> hold(m_subscriptionLock);
        for (followedForm& f : m_followed) {
            s.write(f.subscription.data(), static_cast<int32_t>(f.subscription.size()));
            f.heard = false;
        }
    }
    s.writeByte(codeListEnd);
    s.flush();
    m_linkRefusalLogged = 0;
    // Up from here: the keepalives go out, so a half-open link is noticed.
    std::lock_guard<std::recursive_mutex> hold(mutex);
    connectedIndex = index;
    ++connectionGeneration;
    return expectRequest;
}

void gremoteConnection::noteFirstMessage(int32_t index, uint8_t code) {
    linkAuthentication& seen = m_linkAuthentication[static_cast<size_t>(index)];
    if (code != codeAuthenticate) {
        seen = linkAuthentication::notAsked;
        return;
    }
    // The request where an update was due: the server took the list for a wrong answer
    // and closes. The next attempt, at once, waits for the request.
    seen = linkAuthentication::asked;
    m_linkRetryAtOnce = true;
    protocolError();
}

void gremoteConnection::authenticateDataLink(uint32_t address) {
    const gremoteClient::linkCredentials known = gremoteClient::instance().credentialsFor(address);
    const gremoteConnection::credentials& offered = known.accepted;
    if (offered.name.isNull()) refuseDataLink(stringDataLinkNoCredentials, address);
    // Credentials the server refused once are not tried again, so that a link does not
    // spend the server's failures and its throttle on a name it knows to be refused.
    if (m_linkCredentialsRefused && offered.name == m_linkRefused.name && offered.password == m_linkRefused.password)
        refuseDataLink(stringDataLinkRefused, address);
    if (!authenticationExchange(offered.name, offered.password)) {
        m_linkCredentialsRefused = true;
        m_linkRefused.name.assignFrom(offered.name);
        m_linkRefused.password.assignFrom(offered.password);
        refuseDataLink(stringDataLinkRefused, address);
    }
    m_linkCredentialsRefused = false;
}

void gremoteConnection::refuseDataLink(uint32_t stringId, uint32_t address) {
    if (m_linkRefusalLogged != stringId) {
        m_linkRefusalLogged = stringId;
        logLine(stringId, {addressText(address)}, plog::kindFailure);
    }
    throw fsocketError(fsocketError::refused);
}

// --- run-remote-control connections

int gremoteConnection::runRemoteControl(uint32_t address, const gstr& control,
                                        const std::vector<std::pair<gstr, gstr>>& arguments, int allowDialogs,
                                        std::shared_ptr<gremoteWaitingTask> task) {
    gremoteClient& client = gremoteClient::instance();
    auto c = std::make_shared<gremoteConnection>(role::remoteControl, settings{});
    c->setAddressCount(1);
    c->addresses[0] = address;
    try {
        if (!c->openSocket(address)) return 1;
        c->connectedIndex = 0;
        if (!client.remoteControlsEnabled.load()) {
            // Nothing is sent; a program waiting for the run learns that it did not end.
            if (task) task->complete(0);
            return 0;
        }
        gstream& s = c->stream();
        s.writeByte(static_cast<uint8_t>(kind::remoteControl));
        s.writeUInt32(ownVersion);
        s.flush();
        s.setPeerVersion(readUInt32(s));
        c->peerVersion = s.peerVersion();
        s.writeInt32(0);
        control.writeTo(s);
        s.flush();
        if (readByte(s) == 0) return 2;
        for (const auto& [name, value] : arguments) {
            s.writeByte(1);
            name.writeTo(s);
            value.writeTo(s);
        }
        s.writeByte(0);
        if (task) task->programName().writeTo(s);
        else gstr::nullString.writeTo(s);
        s.writeByte(allowDialogs ? 1 : 0);
        s.flush();
    } catch (const fsocketError&) {
        return 1;
    }
    if (task && (c->m_requester = task->requester())) c->m_requesterId = gnetNewRequestTag();
    c->m_task = std::move(task);
    if (!client.queueRemoteControl(c) && c->m_task) {
        c->m_task->complete(0);
        c->m_task.reset();
    }
    return 0;
}

void gremoteConnection::remoteControlThread() {
    try {
        receiveLoop(true);
    } catch (const fsocketError&) {
    }
    closeSocket();
    if (m_task) {
        m_task->complete(0);
        m_task.reset();
    }
    closingFlag = 1;
}
