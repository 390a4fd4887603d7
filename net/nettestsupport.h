// What the networking tests share: a station of registers built from station-file lines
// (the register tests' fixture), the server on a free loopback port with its connections
// as the registers' and the sign-on's clients, users, and byte fixtures of the wire.
#pragma once

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/gnamedtext.h"
#include "foundation/gregistrykey.h"
#include "net/gnetservices.h"
#include "net/gremoteserver.h"
#include "net/serverporttestsupport.h"
#include "programs/gprogramobject.h"
#include "registers/registertestsupport.h"
#include "resources/stringids.h"
#include "security/gsecurityservices.h"
#include "security/securitytestsupport.h"
#include "security/gsignon.h"
#include "security/gsignonsession.h"
#include "security/gsignonthrottle.h"
#include "security/guserrecord.h"
#include "station/gstationloader.h"
#include "tools/peer/gpeerclient.h"
#include "platform/testthreads.h"
#include "platform/testwait.h"

namespace nettest {

// The wire bytes of a message, field by field.
class wire {
public:
    wire& b(uint8_t v) {
        bytes.push_back(v);
        return *this;
    }
    wire& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    wire& u32(uint32_t v) {
        for (int i = 3; i >= 0; --i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    wire& str(const std::string& s) {
        const uint32_t n = static_cast<uint32_t>(s.size());
        u32(((n ^ 0x5555u) << 16) | n);
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    wire& nullStr() { return u32(0xFFFFFFFFu); }
    wire& raw(const void* p, size_t n) {
        const auto* c = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), c, c + n);
        return *this;
    }
    wire& text(const std::string& s) { return raw(s.data(), s.size()); }
    std::vector<uint8_t> bytes;
};

inline void send(gpeerClient& peer, const wire& w) {
    peer.stream().write(w.bytes.data(), static_cast<int32_t>(w.bytes.size()));
    peer.stream().flush();
}

// The same on a stream of a scripted server or peer.
inline void send(gstream& stream, const wire& w) {
    stream.write(w.bytes.data(), static_cast<int32_t>(w.bytes.size()));
    stream.flush();
}

inline std::vector<uint8_t> take(gstream& stream, size_t n) {
    std::vector<uint8_t> out(n);
    if (n) stream.readRaw(out.data(), static_cast<int32_t>(n));
    return out;
}

inline std::vector<uint8_t> receive(gpeerClient& peer, size_t n) {
    std::vector<uint8_t> out(n);
    if (n) peer.stream().readRaw(out.data(), static_cast<int32_t>(n));
    return out;
}

// Expects exactly the bytes next.
inline void expectNext(gpeerClient& peer, const wire& w, const char* what) {
    EXPECT_EQ(receive(peer, w.bytes.size()), w.bytes) << what;
}

// The code of the fsocketError that the next read meets (0: a byte arrived).
// The server's answer to a remote request that the AllowRtsRequests switch refuses.
inline wire requestDenied(int32_t id, const char* control) {
    gstr format, denied;
    format.loadString(stringRequestDenied);
    denied.substitute(format, gstr(control));
    return wire().b(3).i32(id).b(3).str(std::string(denied.view())).b(0);
}

inline int32_t readFailure(gpeerClient& peer) {
    try {
        uint8_t b;
        peer.stream().readByte(b);
    } catch (const fsocketError& e) {
        return e.code();
    }
    return 0;
}

// The stalls under way: each listed connection whose socket the sender found full and that
// it has not failed (its socket still open), with its stall's deadline.
inline std::vector<std::pair<const gremoteServerConnection*, int64_t>> stallsUnderWay() {
    std::vector<std::pair<const gremoteServerConnection*, int64_t>> stalls;
    gmutexLock hold(gremoteServer::instance().listMutex(), gtimeout::infinite);
    for (int32_t i = 0; i < gremoteServer::instance().connectionCount(); ++i) {
        const auto* c = dynamic_cast<const gremoteServerConnection*>(gremoteServer::instance().connectionAt(i));
        if (c == nullptr || c->stream == nullptr) continue;
        const int64_t deadline = c->stream->stallDeadline();
        if (deadline != 0 && c->stream->socket().isOpen()) stalls.emplace_back(c, deadline);
    }
    return stalls;
}

// An opening time longer than any run of a test: a busy machine never cuts a peer's opening
// short by it.
inline constexpr int32_t openingLongerThanAnyTestMs = 600000;

// Polls until the condition holds, up to platform::conditionWait.
template <class Condition>
bool waitFor(Condition condition) {
    auto limit = std::chrono::steady_clock::now() + platform::conditionWait;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A legacy request for the control with its argument strings.
inline gpeer::legacyRequest legacyCall(int32_t id, const char* control, std::initializer_list<const char*> arguments) {
    gpeer::legacyRequest request;
    request.id = id;
    request.name = gstr(control);
    for (const char* a : arguments) request.arguments.emplace_back(a);
    return request;
}

// A station PROGRAM of that name whose text is the code.
inline gprogramObject* defineProgram(const char* name, const char* code = "X = 1") {
    gprogramInstallKind();
    auto* program = static_cast<gprogramObject*>(gobjectKind::program().defineObject(gstr(name)));
    EXPECT_NE(program, nullptr) << name;
    if (!program) return nullptr;
    program->body.setText(code);
    program->end();
    return program;
}

// The threads that a test's own control runner starts for its tasks. Their bodies use the
// test's locals: each test ends them before those go (taskScope), so that a failing test
// fails alone instead of taking the program with it.
using taskThreads = platform::testThreads;

// Made where a test sets its tasks' body, after the locals that the body uses, and gone
// before them: ends the tasks' waits (endWaits) and then the tasks.
class [[nodiscard]] taskScope {
public:
    taskScope(taskThreads& threads, std::function<void()> endWaits)
        : m_threads(threads), m_endWaits(std::move(endWaits)) {}
    taskScope(const taskScope&) = delete;
    taskScope& operator=(const taskScope&) = delete;
    ~taskScope() {
        m_endWaits();
        m_threads.end();
    }

private:
    taskThreads& m_threads;
    std::function<void()> m_endWaits;
};

// A control runner that records what it was asked to start and starts nothing.
class recordingRunner : public gnetControlRunner {
public:
    int canStart() override { return allowed.load(); }
    void startRemoteTask(const gprogramReference&, gremoteServerConnection& c, int32_t id, const gstr&, int) override {
        std::lock_guard<std::mutex> hold(lock);
        started.push_back(id);
        c.releaseUse();
    }
    void startLegacyTask(const gprogramReference&, gremoteServerConnection& c, int32_t id, std::vector<gstr> args) override {
        std::lock_guard<std::mutex> hold(lock);
        started.push_back(id);
        legacyArguments = static_cast<int32_t>(args.size());
        c.releaseUse();
    }
    std::atomic<int> allowed{1};
    std::mutex lock;
    std::vector<int32_t> started;
    int32_t legacyArguments = -1;
};

// The log window's lines, from any thread.
class logWindow : public securitytest::recordingGui {
public:
    void postLogLine(const gstr& line, int) override {
        std::lock_guard<std::mutex> hold(lock);
        logLines.emplace_back(gnamedText::withoutMarks(line).view());
    }
    bool contains(const std::string& text) {
        std::lock_guard<std::mutex> hold(lock);
        return logCount(text) > 0;
    }
    std::string all() {
        std::lock_guard<std::mutex> hold(lock);
        return allLog();
    }
    int count(const std::string& text) {
        std::lock_guard<std::mutex> hold(lock);
        return logCount(text);
    }
    std::mutex lock;
};

inline const uint8_t testDigest[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

class serverTest : public regtest::RegisterTest {
protected:
    void SetUp() override {
        regtest::RegisterTest::SetUp();
        {
            gmutexLock lock(gsecuritySession().mutex(), gtimeout::infinite);
            gsecuritySession().signedOnUser = nullptr;
            gsecuritySession().signedOnConnection = nullptr;
            gsecuritySession().current.reset();
            gsecuritySession().users.clear();
            gsecuritySession().salt = 0x5A17C0DE;
            gsecuritySession().allowSignOn = 1;
        }
        signOnThrottle().clear();
        signOnThrottle().setClock([] { return uint64_t{0}; }, [](uint32_t, gsignOnPeer&) {});
        {
            gmutexLock hold(gstationMutex, gtimeout::infinite);
            std::memcpy(gstationDigest, testDigest, sizeof testDigest);
        }
        gremoteServer::settings s;
        s.port = 0;
        s.sendTimeoutMs = 300;
        s.legacyLingerMs = 0;
        gremoteServer::instance().configure(s);
        gremoteServer::instance().start();
        ASSERT_TRUE(gremoteServer::instance().isRunning());
    }
    void TearDown() override {
        endServer();
        gobjectKind::program().table.clear();
        gremoteServer::instance().configure(testServerSettings());
        signOnThrottle().clear();
        signOnThrottle().setClock(nullptr, nullptr);
        {
            gmutexLock lock(gsecuritySession().mutex(), gtimeout::infinite);
            gsecuritySession().signedOnUser = nullptr;
            gsecuritySession().signedOnConnection = nullptr;
            gsecuritySession().current.reset();
            gsecuritySession().users.clear();
        }
        regtest::RegisterTest::TearDown();
    }

    uint16_t port() { return gremoteServer::instance().listeningPort(); }

    // The server stops and every connection ends, within a limit: a connection that a failed
    // test left held (a use of it not given back, a request its peer never answers) would
    // hold the program for ever. The program then ends, saying so, rather than hang.
    static void endServer() {
        gremoteServer& server = gremoteServer::instance();
        server.stop();
        server.closeAllConnections(0);
        constexpr auto limit = static_cast<int32_t>(platform::conditionWait.count());
        if (server.endEveryConnection(limit) == 1) return;
        std::fprintf(stderr, "%d connection threads of the server did not end within %d ms of their test's end\n",
                     static_cast<int>(server.threadCount()), static_cast<int>(limit));
        std::abort();
    }

    // The server started again with settings of the test's own.
    template <class Change>
    static void restartWith(Change change) {
        gremoteServer::instance().stop();
        gremoteServer::settings s = gremoteServer::instance().current();
        change(s);
        gremoteServer::instance().configure(s);
        gremoteServer::instance().start();
        ASSERT_TRUE(gremoteServer::instance().isRunning());
    }
    // The server with another send time-out, restarted so that new connections take it.
    static void restartWithSendTimeout(int32_t milliseconds) {
        restartWith([milliseconds](gremoteServer::settings& s) { s.sendTimeoutMs = milliseconds; });
    }

    std::unique_ptr<gpeerClient> connect(uint32_t version) {
        auto peer = std::make_unique<gpeerClient>(version);
        // A server that fails to answer fails the test instead of holding it.
        peer->setReceiveTimeout(20000);
        EXPECT_EQ(peer->connectLoopback(port()), 1);
        return peer;
    }

    // A peer through its transfer and into the main exchange.
    // Returns once the server counts it among its connected main connections.
    std::unique_ptr<gpeerClient> station(uint32_t version) {
        const int32_t before = running();
        auto peer = connect(version);
        peer->openStation();
        peer->receiveStation();
        if (version >= gpeer::since::logOnlyAlarms) peer->sendLogOnlyAlarms(false);
        EXPECT_TRUE(waitFor([before] { return running() > before; }));
        return peer;
    }

    // Whether the server has closed the peer's connection: the end waits at its socket.
    static bool closedByTheServer(gpeerClient& peer) {
        char byte = 0;
        const ssize_t n = ::recv(peer.stream().socket().descriptor(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }

    // A peer through its transfer and into the main exchange, as station() makes one, or null
    // when the server closed it first: a time-out of the test's, shortened, ran out before a
    // busy machine had served the peer.
    std::unique_ptr<gpeerClient> stationWithinTheTimeOuts(uint32_t version, gpeerClient::station* received = nullptr) {
        const int32_t before = running();
        auto peer = connect(version);
        try {
            peer->openStation();
            const gpeerClient::station got = peer->receiveStation();
            if (received) *received = got;
            if (version >= gpeer::since::logOnlyAlarms) peer->sendLogOnlyAlarms(false);
        } catch (const fsocketError& e) {
            EXPECT_EQ(e.code(), fsocketError::closedOrReset);
            return nullptr;
        }
        EXPECT_TRUE(waitFor([&] { return running() > before || closedByTheServer(*peer); }));
        return closedByTheServer(*peer) ? nullptr : std::move(peer);
    }

    // The longest a test's shortened time-out grows to: the peers' reads wait longer.
    static constexpr int32_t mostShortenedTimeOutMs = 8000;

    // Runs attempt(ms) with the server's time-out under test shortened to ms, from firstMs,
    // doubled while attempt answers false: a well-behaved peer was closed by the time-out
    // before it was through, which shows only that the machine was too busy for so short a
    // time. What the test checks is decided by what it waits for, whatever the time.
    template <class Attempt>
    static void withShortenedTimeOut(int32_t firstMs, Attempt attempt) {
        for (int32_t ms = firstMs; ms <= mostShortenedTimeOutMs; ms *= 2)
            if (attempt(ms)) return;
        ADD_FAILURE() << "no well-behaved peer was through within " << mostShortenedTimeOutMs << " ms";
    }

    // The main connections in state 1.
    static int32_t running() {
        gmutexLock hold(gremoteServer::instance().listMutex(), gtimeout::infinite);
        int32_t n = 0;
        for (int32_t i = 0; i < gremoteServer::instance().connectionCount(); ++i)
            if (gremoteServer::instance().connectionAt(i)->connectionState() == 1) ++n;
        return n;
    }

    // The data links whose subscriptions are complete.
    static int32_t dataLinks() {
        gmutexLock hold(gremoteServer::instance().listMutex(), gtimeout::infinite);
        int32_t n = 0;
        for (int32_t i = 0; i < gremoteServer::instance().connectionCount(); ++i)
            if (gremoteServer::instance().connectionAt(i)->connectionState() == gregisterClientConnection::dataLink) ++n;
        return n;
    }

    static guserEntry& addUser(const char* name, int level, const char* password) {
        auto* user = new guserEntry(false);
        user->name.assign(name);
        user->level = level;
        passwordDigest(gsecuritySession().salt, user->userId, gstr(password), user->digest);
        gmutexLock lock(gsecuritySession().mutex(), gtimeout::infinite);
        EXPECT_EQ(gsecuritySession().users.insert(user), 1);
        return *user;
    }

    static void setSecurity(const char* name, int value) { gregistryKey("Security").writeInt(name, value); }

    int32_t listed() {
        gmutexLock hold(gremoteServer::instance().listMutex(), gtimeout::infinite);
        return gremoteServer::instance().connectionCount();
    }

    recordingRunner runner;
    logWindow window;
    gservicesScope<gfoundationServices> netGui{{.gui = &window}};
    gservicesScope<gregisterServices> netRegisters{{.programs = &programs, .clients = &gremoteServer::instance()}};
    gservicesScope<gsecurityServices> netSecurity{{.peers = &gremoteServer::instance()}};
    gservicesScope<gnetServices> netServices{{.controls = &runner}};
};

}  // namespace nettest
