// Test doubles and a fixture shared by the users and security tests: a temporary data
// folder, a user interface that records its boxes and log lines, a peer connection over
// two byte vectors, the server's connection list and the main window.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/fsocketerror.h"
#include "foundation/gnamedtext.h"
#include "foundation/gstream.h"
#include "foundation/gfoundationservices.h"
#include "foundation/guiservices.h"
#include "platform/registry.h"
#include "platform/testfolders.h"
#include "platform/testwait.h"
#include "security/gmainframe.h"
#include "security/gsecurityservices.h"
#include "security/gsignon.h"
#include "security/gsignonpeer.h"
#include "security/gsignonsession.h"
#include "security/gsignonthrottle.h"
#include "security/guserentry.h"
#include "security/guserrecord.h"

namespace securitytest {

struct shownBox {
    std::string text;
    uint32_t type;
    bool posted;
};

class recordingGui : public gguiServices {
public:
    int messageBox(const gstr& text, uint32_t type) override {
        boxes.push_back({std::string(gnamedText::withoutMarks(text).view()), type, false});
        return answer;
    }
    void postMessageBox(const gstr& text, uint32_t type) override {
        boxes.push_back({std::string(gnamedText::withoutMarks(text).view()), type, true});
    }
    void postLogLine(const gstr& line, int) override { logLines.emplace_back(gnamedText::withoutMarks(line).view()); }

    // The log lines that contain the text, in order.
    int logCount(const std::string& text) const {
        return static_cast<int>(std::count_if(logLines.begin(), logLines.end(),
                                              [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
    std::string allLog() const {
        std::string all;
        for (const auto& l : logLines) all += l + "\n";
        return all;
    }

    int answer = gidOk;
    std::vector<shownBox> boxes;
    std::vector<std::string> logLines;
};

// A user interface whose operator is away: a box waits at the gate until the test releases it.
class awayOperator : public recordingGui {
public:
    int messageBox(const gstr&, uint32_t) override {
        box.pass();
        return gidOk;
    }
    platform::heldGate box;
};

// Runs call on a thread of its own until it waits at the gate, and meanwhile takes the lock
// from here, within a bound long enough for any busy machine to take a free lock (a fault
// holds it until the gate opens): 1 taken, 0 not taken, -1 the call never reached the gate.
// The gate opens and the call ends before it returns.
inline int lockWhileHeldAt(platform::heldGate& gate, gmutexHandle& lock, const std::function<void()>& call) {
    constexpr gtimeout heldLockWait{10000};
    std::thread caller(call);
    const bool arrived = gate.waitArrived();
    const int taken = arrived ? lock.lock(heldLockWait) : 0;
    if (taken) lock.release();
    gate.release();
    caller.join();
    return arrived ? taken : -1;
}

// Reads come from input, writes go to output; writes can be made to fail.
class duplexStream : public gstream {
public:
    void writeRaw(const void* bytes, int32_t n) override {
        if (failWrites) throw fsocketError(fsocketError::closedOrReset);
        auto p = static_cast<const uint8_t*>(bytes);
        output.insert(output.end(), p, p + n);
    }
    void readRaw(void* bytes, int32_t n) override {
        if (n <= 0) return;
        if (static_cast<size_t>(n) > input.size() - readPosition) throw fsocketError(fsocketError::closedByPeer);
        std::memcpy(bytes, input.data() + readPosition, static_cast<size_t>(n));
        readPosition += static_cast<size_t>(n);
    }
    void feed(const std::vector<uint8_t>& bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }

    std::vector<uint8_t> input, output;
    size_t readPosition = 0;
    bool failWrites = false;
};

class testPeer : public gsignOnPeer {
public:
    explicit testPeer(uint32_t version = gstream::ownVersion) { stream.setPeerVersion(version); }
    gmutexHandle& peerMutex() override { return mutex; }
    gstream& peerStream() override { return stream; }
    int isOpen() override { return open; }
    void markClosed() override { open = 0; }
    gstr& signOnName() override { return name; }
    gstr peerAddress() override { return gstr(std::string_view(address)); }

    gmutex mutex;
    duplexStream stream;
    int open = 1;
    gstr name;
    std::string address = "192.0.2.7";
};

// Tells its connections through the hooks when a test sets them (the networking tests set
// the server's own writers), and otherwise tells them nothing.
class testPeerList : public gsignOnPeerList {
public:
    void forEachPeer(const std::function<void(gsignOnPeer&)>& visit) override {
        for (gsignOnPeer* p : peers) visit(*p);
    }
    void tellSignedOff(gsignOnPeer& peer, gsignOffNotice notice) override {
        if (signedOff) signedOff(peer, notice);
    }
    void tellCurrentUser(gsignOnPeer& peer, const gsignOnSession& session) override {
        if (currentUser) currentUser(peer, session);
    }
    std::vector<gsignOnPeer*> peers;
    std::function<void(gsignOnPeer&, gsignOffNotice)> signedOff;
    std::function<void(gsignOnPeer&, const gsignOnSession&)> currentUser;
};

class testFrame : public gmainFrame {
public:
    void postSignOnResult(int result) override { results.push_back(result); }
    void setShiftTimer(uint32_t milliseconds) override { period = milliseconds; }
    void killShiftTimer() override { period = 0; }

    std::vector<int> results;
    uint32_t period = 0;   // 0 while no timer runs
};

class testPort : public guserOrigin {
public:
    explicit testPort(const char* portName) : portName(portName), user(*this) {}
    const gstr& originName() const override { return portName; }
    gstr portName;
    guserEntry user;
};

// The clock and sleeper of the sign-on throttle in tests: the clock moves only when the
// throttle sleeps, and every sleep is recorded instead of slept.
struct fakeThrottleClock {
    static uint64_t now() { return milliseconds; }
    static void sleep(uint32_t ms, gsignOnPeer& connection) {
        waits.push_back(ms);
        milliseconds += ms;
        if (closeWhileWaiting) connection.markClosed();
    }
    static void install() {
        milliseconds = 1000000;
        waits.clear();
        closeWhileWaiting = false;
        signOnThrottle().clear();
        signOnThrottle().setClock(now, sleep);
    }
    static void remove() {
        signOnThrottle().clear();
        signOnThrottle().setClock(nullptr, nullptr);
    }
    static inline uint64_t milliseconds = 0;
    static inline std::vector<uint32_t> waits;
    static inline bool closeWhileWaiting = false;
};

// A fresh data folder and registry, a session of its own with nobody signed on and an empty
// user table, and the doubles
// installed; everything is put back afterwards.
class securityFixture : public ::testing::Test {
protected:
    void SetUp() override {
        fakeThrottleClock::install();
        resetSignOnState();
    }
    void TearDown() override {
        resetSignOnState();
        fakeThrottleClock::remove();
    }

    void resetSignOnState() {
        gmutexLock lock(session.mutex(), gtimeout::infinite);
        session.signedOnUser = nullptr;
        session.signedOnConnection = nullptr;
        session.current.reset();
        session.current.clearances = gclearanceLevels();
        session.shiftEnd = gdateTime::unset;
        session.users.clear();
        session.salt = 0x5A17C0DE;
        session.allowSignOn = 1;
    }

    // A user of the table with that password.
    guserEntry& addUser(const char* name, int level, const char* password, uint32_t shift = 0) {
        auto* user = new guserEntry(false);
        user->name.assign(name);
        user->level = level;
        user->shiftLength = shift;
        passwordDigest(session.salt, user->userId, gstr(password), user->digest);
        EXPECT_EQ(session.users.insert(user), 1);
        return *user;
    }

    // The state every sign-on of the test acts on, installed as the program's session.
    gsignOnSession session;
    // The sign-ons with their results as numbers (1 signed on, 0 not), on the test's session.
    int signOnLocal(const gstr& name, const gstr& password) {
        return ::signOnLocal(session, name, password) == gsignOnOutcome::signedOn ? 1 : 0;
    }
    int signOnUplink(const gstr& requesterName, guserEntry& portUser) {
        return ::signOnUplink(session, requesterName, portUser) == gsignOnOutcome::signedOn ? 1 : 0;
    }
    // A server connection's sign-on is decided and done as its server does it, without the
    // reply the server writes to it; this computer's and an uplink port's as they are.
    int signOnCheck(const gstr& name, const uint8_t digest[guserDigestSize], gsignOnPeer* connection, int confirmed) {
        if (!connection || connection == guplinkConnection)
            return ::signOnCheck(session, name, digest, connection, confirmed) == gsignOnOutcome::signedOn ? 1 : 0;
        if (!awaitSignOnTurn(*connection)) return 0;
        gmutexLock lock(session.mutex(), gtimeout::infinite);
        const gsignOnDecision decision = decideSignOn(session, name, digest, connection, confirmed);
        if (decision.outcome != gsignOnOutcome::signedOn) return 0;
        completeSignOn(session, decision, connection, gstr::nullString);
        return 1;
    }

    platform::TestHome testHome{"orvant-security"};
    const std::string& home = testHome.path();
    recordingGui gui;
    testPeerList peers;
    testFrame frame;

    // What every security test installs: the doubles above.
    gsecurityServices securityServices() { return {.mainFrame = &frame, .peers = &peers, .session = &session}; }
    gservicesScope<gfoundationServices> guiServices{{.gui = &gui}};
    gservicesScope<gsecurityServices> services{securityServices()};
};

}  // namespace securitytest
