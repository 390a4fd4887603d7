// The client side: a station connection to a real server of this process (the two
// stations of one test program), a scripted server per way a connection ends, the address
// rotation, the station cache file, authentication and sign-on, and data links.
#include <arpa/inet.h>

#include <fstream>

#include "foundation/gguiowner.h"
#include "foundation/gnamedtext.h"
#include "foundation/gregistrykey.h"
#include "net/gnetsources.h"
#include "net/gremoteclient.h"
#include "net/gremoteconnection.h"
#include "net/gremoterequests.h"
#include "net/gremotetasks.h"
#include "foundation/gmemorystream.h"
#include "scl/scldialog.h"
#include "scl/sclthreadtask.h"
#include "net/gstationcache.h"
#include "net/nettestsupport.h"
#include "platform/testthreads.h"
#include "registers/ganalogsupplement.h"
#include "registers/gbistatesupplement.h"
#include "registers/gdigitalsupplement.h"
#include "resources/stringids.h"

using namespace nettest;
using namespace gpeer;

namespace {

uint32_t loopback(int last = 1) { return htonl(0x7F000000u | static_cast<uint32_t>(last)); }

std::string textOf(uint32_t id, const char* a1 = "", const char* a2 = "", const char* a3 = "") {
    gstr format, text;
    format.loadString(id);
    text.substitute(format, gstr(a1), gstr(a2), gstr(a3));
    return std::string(text.view());
}

// The user interface of the client, from any thread.
class testShell : public gremoteClientShell, public gguiServices {
public:
    void playSound(sound which, bool) override {
        // A call that does not come back until the test lets it, as one to a file system
        // that stopped answering.
        if (platform::heldGate* gate = soundsHeld.load()) gate->pass();
        std::lock_guard<std::mutex> hold(lock);
        sounds.push_back(which);
    }
    int askCredentials(gremoteConnection& c, int32_t) override {
        std::lock_guard<std::mutex> hold(credentialsLock);
        ++dialogs;
        for (const auto& [name, password] : entries)
            if (c.signOnAtConnect(gstr(name.c_str()), gstr(password.c_str()))) return 1;
        return 0;
    }
    void showStation(const std::shared_ptr<gremoteConnection>&) override { ++shown; }
    // Whether the user interface takes the screens' windows away (false: it cannot now).
    bool closeScreenWindows(gremoteConnection&) override {
        ++windowCloses;
        return windowsGo.load();
    }
    void postSignOnResult(int accepted) override {
        std::lock_guard<std::mutex> hold(lock);
        signOnResults.push_back(accepted);
    }
    void messageBox(const gstr& caption, int kind, const gstr& text, const std::shared_ptr<gguiOwner>&) override {
        std::lock_guard<std::mutex> hold(lock);
        prompts.push_back(std::string(caption.view()) + "|" + std::to_string(kind) + "|" + std::string(text.view()));
    }
    int confirmBox(const gstr& caption, bool yesNo, const gstr&, const std::shared_ptr<gguiOwner>& owner) override {
        std::lock_guard<std::mutex> hold(lock);
        prompts.push_back(std::string(caption.view()) + (yesNo ? "|yes/no" : "|ok/cancel"));
        lastOwner = owner;
        return confirmAnswer;
    }
    // The operator types into the box, then answers with OK (1) or Cancel (0).
    int inputBox(const gstr&, const gstr&, gstr& value, const std::shared_ptr<gguiOwner>&) override {
        value.assign("typed");
        return inputAnswer.load();
    }
    void showDialog(const std::shared_ptr<gremoteConnection>& connection, int32_t generation, int32_t handle, const gstr& caption,
                    std::vector<uint8_t> dialog) override {
        std::lock_guard<std::mutex> hold(lock);
        dialogEvents.push_back("show " + std::string(caption.view()));
        dialogConnection = connection;
        dialogGeneration = generation;
        dialogHandle = handle;
        dialogBytes = std::move(dialog);
    }
    void updateDialog(gremoteConnection&, int32_t handle, std::vector<uint8_t> update) override {
        std::lock_guard<std::mutex> hold(lock);
        dialogEvents.push_back("update " + std::to_string(handle));
        dialogBytes = std::move(update);
    }
    void endDialog(gremoteConnection&, int32_t handle) override {
        std::lock_guard<std::mutex> hold(lock);
        dialogEvents.push_back("end " + std::to_string(handle));
    }
    size_t dialogEventCount() {
        std::lock_guard<std::mutex> hold(lock);
        return dialogEvents.size();
    }

    // gguiServices: boxes, log lines, and requests run at once in the calling thread.
    int messageBox(const gstr& text, uint32_t) override {
        std::lock_guard<std::mutex> hold(lock);
        boxes.emplace_back(gnamedText::withoutMarks(text).view());
        return boxAnswer;
    }
    void postMessageBox(const gstr& text, uint32_t) override {
        std::lock_guard<std::mutex> hold(lock);
        boxes.emplace_back(gnamedText::withoutMarks(text).view());
    }
    void postLogLine(const gstr& line, int) override {
        std::lock_guard<std::mutex> hold(lock);
        logLines.emplace_back(gnamedText::withoutMarks(line).view());
    }
    void postRequest(std::unique_ptr<gguiRequest> request) override { request->runInGuiThread(); }

    int count(const std::vector<std::string>& lines, const std::string& text) {
        std::lock_guard<std::mutex> hold(lock);
        return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                              [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
    int boxCount(const std::string& text) { return count(boxes, text); }
    int logCount(const std::string& text) { return count(logLines, text); }

    std::mutex lock;
    std::mutex credentialsLock;
    std::vector<sound> sounds;
    std::vector<int> signOnResults;
    std::vector<std::string> prompts;
    std::vector<std::string> boxes;
    std::vector<std::string> logLines;
    std::vector<std::pair<std::string, std::string>> entries;
    std::shared_ptr<gguiOwner> lastOwner;
    std::vector<std::string> dialogEvents;
    std::vector<uint8_t> dialogBytes;
    std::shared_ptr<gremoteConnection> dialogConnection;
    int32_t dialogGeneration = 0;
    int32_t dialogHandle = 0;
    std::atomic<int> dialogs{0};
    std::atomic<int> shown{0};
    std::atomic<platform::heldGate*> soundsHeld{nullptr};
    std::atomic<bool> windowsGo{true};
    std::atomic<int> windowCloses{0};
    int confirmAnswer = 1;
    std::atomic<int> inputAnswer{1};
    int boxAnswer = gidCancel;
};

// A scripted server on a free loopback port.
class scriptedServer {
public:
    scriptedServer() {
        listener.bind(0, 1);
        listener.listen();
    }
    uint16_t port() const { return listener.localPort(); }
    std::unique_ptr<gsocketStream> accept() {
        auto s = listener.accept();
        if (s) s->socket().setReceiveTimeout(10000);
        return s;
    }
    _fsocket listener;
};

// Brings a scripted connection up at 600 with an empty station and nobody signed on.
void upWithEmptyStation(gstream& peer) {
    take(peer, 5);
    send(peer, wire().b(37).u32(600));
    take(peer, 1);
    send(peer, wire().b(0).b(0).b(2).b(26));
}

class remoteClient : public serverTest {
protected:
    void SetUp() override {
        serverTest::SetUp();
        gremoteClient::instance().port = port();
        gremoteClient::instance().enableAll();
        gnetInstallSources();
    }
    void TearDown() override {
        gremoteClient::instance().closeAll();
        gremoteClient::instance().stopDataLinks();
        gremoteClient::instance().closeAllSockets();
        EXPECT_TRUE(waitFor([] {
            gremoteClient::instance().purgeRemoteControls();
            return gremoteClient::instance().remoteControlCount() == 0;
        }));
        gremoteClient::instance().port = gpeer::serverPort;
        drain();
        serverTest::TearDown();
    }

    std::shared_ptr<gremoteConnection> station(const char* name, gremoteConnection::settings s = {},
                                               std::vector<uint32_t> addresses = {loopback()}) {
        std::vector<gstr> names;
        for (size_t i = 0; i < addresses.size(); ++i) names.emplace_back(("computer" + std::to_string(i)).c_str());
        return gremoteClient::instance().addStation(gstr(name), addresses, names, s, false);
    }

    // A station whose rotation pauses only briefly: it starts idle, takes the hook, and is
    // then asked to connect.
    std::shared_ptr<gremoteConnection> quickStation(const char* name, gremoteConnection::settings s = {}) {
        std::vector<gstr> names;
        names.emplace_back("computer0");
        auto c = gremoteClient::instance().addStation(gstr(name), {loopback()}, names, s, true);
        c->pauseHook = [](int32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(quickPauseMs)); };
        c->requestConnect(1);
        return c;
    }
    static constexpr int quickPauseMs = 10;

    static bool up(gremoteConnection& c) {
        return waitFor([&] { return c.state() == gremoteConnection::connected; });
    }

    // The station PLANT up on the scripted server with an empty station (local images);
    // null when it did not come up.
    std::shared_ptr<gremoteConnection> upOnScriptedServer(scriptedServer& server, std::unique_ptr<gsocketStream>& peer) {
        gremoteClient::instance().port = server.port();
        gremoteConnection::settings s;
        s.useLocalImages = 1;
        auto plant = station("PLANT", s);
        peer = server.accept();
        if (!peer) return nullptr;
        upWithEmptyStation(*peer);
        return up(*plant) ? plant : nullptr;
    }

    // PUMP (an alarm, OFF) and ONE, whose NETWORK source follows PUMP as a register of the
    // station PLANT (this station, through a station connection of its own).
    std::pair<gregister*, gregister*> referencedPump() {
        gregister* pump = bistate("PUMP", {"LEVEL ALARM"});
        if (pump) setOnExecutor(*pump, 0);
        return {pump, bistate("ONE", {"SOURCE NETWORK", "STATION PLANT", "REGISTER PUMP", "END"})};
    }

    // PUMP (an alarm) in that state, and the station PLANT up, mirroring it; a null station
    // when either failed.
    std::pair<gregister*, std::shared_ptr<gremoteConnection>> plantMirroringPump(int state) {
        gregister* pump = bistate("PUMP", {"LEVEL ALARM"});
        if (!pump) return {nullptr, nullptr};
        setOnExecutor(*pump, state);
        auto plant = quickStation("PLANT");
        return {pump, up(*plant) ? plant : nullptr};
    }

    static gbistateSupplement& bistateOf(gregister& reg) { return *static_cast<gbistateSupplement*>(reg.getSupplement()); }

    static void setOnExecutor(gregister& reg, int state) {
        gworkQueue::instance().post(new regtest::RunOnExecutor([&reg, state] { bistateOf(reg).setState(state, 1, 0); }),
                                    gworkQueue::posting::waitUntilRun);
    }

    testShell shell;
    gservicesScope<gfoundationServices> clientGui{{.gui = &shell}};
    gservicesScope<gnetServices> clientServices{{.controls = &runner, .client = &shell}};
};

// The station arrives with its registers, follows their changes, and the loss of the
// server is logged and sounded; when the server comes back the mirror is received anew
// with the values of now.
TEST_F(remoteClient, MirrorsTheStationAndReconnectsAfterALoss) {
    const auto [pump, plant] = plantMirroringPump(0);
    ASSERT_TRUE(plant);
    // Logged just after the connection counts as up.
    EXPECT_TRUE(waitFor([&] { return shell.logCount(textOf(stringRemoteConnecting, "PLANT", "computer0")) == 1; }));
    gregister* mirror = plant->mirror(gstr("PUMP"));
    ASSERT_TRUE(mirror);
    EXPECT_FALSE(mirror->isLocal());

    setOnExecutor(*pump, 1);
    EXPECT_TRUE(waitFor([&] { return plant->mirror(gstr("PUMP"))->condition() == 1; }));
    EXPECT_TRUE(waitFor([&] { return plant->alarmCount.load() == 1 && plant->unacknowledgedCount.load() == 1; }));

    // The server stops (81): an orderly end, logged as closed by the other computer.
    gremoteServer::instance().shutdown();
    EXPECT_TRUE(waitFor([&] { return plant->state() == gremoteConnection::notConnected; }));
    EXPECT_TRUE(waitFor([&] { return shell.logCount(textOf(stringRemoteClosedByPeer, "PLANT", "computer0")) == 1; }));
    EXPECT_EQ(plant->mirror(gstr("PUMP")), nullptr);
    EXPECT_EQ(plant->alarmCount.load(), 0);

    setOnExecutor(*pump, 0);
    gremoteServer::instance().start();
    gremoteClient::instance().port = port();
    ASSERT_TRUE(up(*plant));
    ASSERT_TRUE(plant->mirror(gstr("PUMP")));
    EXPECT_EQ(plant->mirror(gstr("PUMP"))->condition(), 0);
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> hold(shell.lock);
        return shell.sounds.size() == 3;
    }));
    std::lock_guard<std::mutex> hold(shell.lock);
    EXPECT_EQ(shell.sounds, (std::vector<gremoteClientShell::sound>{gremoteClientShell::sound::connect,
                                                                    gremoteClientShell::sound::disconnect,
                                                                    gremoteClientShell::sound::connect}));
}

// The end waits for a station connection's thread only a bound: one still in a call that
// does not come back (its sound, here) is named in the log and left, with its connection,
// and the close goes on; once the call returns, the thread ends and the connection goes. A
// close that joined the thread would wait for the call, and fails here by name.
TEST_F(remoteClient, TheEndLeavesAConnectionsThreadThatDoesNotComeBack) {
    platform::heldGate call;
    shell.soundsHeld = &call;
    auto plant = quickStation("PLANT");
    ASSERT_TRUE(call.waitArrived()) << "the connection never made its sound";
    std::weak_ptr<gremoteConnection> kept = plant;
    plant.reset();

    constexpr std::chrono::milliseconds bound{100};
    std::atomic<bool> closed{false};
    std::thread closing([&] {
        gremoteClient::instance().closeAll(bound);
        closed.store(true);
    });
    EXPECT_TRUE(waitFor([&] { return closed.load(); })) << "the close waits for the thread in its call";
    EXPECT_EQ(shell.logCount(textOf(stringRemoteThreadLeft, "PLANT", "0")), 1);
    EXPECT_GE(gremoteClient::instance().threadsLeft(), 1);
    EXPECT_FALSE(kept.expired()) << "the connection went under its thread";

    call.release();
    closing.join();
    shell.soundsHeld = nullptr;
    // Its thread lets the connection go as it ends, a moment after it is counted out.
    EXPECT_TRUE(waitFor([&] {
        gremoteClient::instance().purgeStations();
        return gremoteClient::instance().threadsLeft() == 0 && kept.expired();
    })) << "the connection left to its thread is not freed once the thread has ended";
}

// A loss whose windows the user interface could not take away keeps the mirror as it was (a
// window may still show its screens); the station is received again only once they have gone.
TEST_F(remoteClient, ALossKeepsTheMirrorUntilItsWindowsHaveGone) {
    const auto [pump, plant] = plantMirroringPump(1);
    ASSERT_TRUE(plant);
    gregister* mirror = plant->mirror(gstr("PUMP"));
    ASSERT_TRUE(mirror);
    EXPECT_TRUE(waitFor([&] { return mirror->condition() == 1; }));

    shell.windowsGo = false;
    gremoteServer::instance().shutdown();
    EXPECT_TRUE(waitFor([&] { return plant->state() == gremoteConnection::notConnected; }));
    EXPECT_EQ(plant->mirror(gstr("PUMP")), mirror);
    EXPECT_EQ(mirror->condition(), 1);

    // The server is back, but every attempt still finds a window: none connects.
    setOnExecutor(*pump, 0);
    gremoteServer::instance().start();
    gremoteClient::instance().port = port();
    const int asked = shell.windowCloses.load();
    constexpr int furtherAttempts = 3;
    EXPECT_TRUE(waitFor([&] { return shell.windowCloses.load() >= asked + furtherAttempts; }));
    EXPECT_NE(plant->state(), gremoteConnection::connected);
    EXPECT_EQ(plant->mirror(gstr("PUMP")), mirror);

    shell.windowsGo = true;
    ASSERT_TRUE(up(*plant));
    ASSERT_TRUE(plant->mirror(gstr("PUMP")));
    EXPECT_EQ(plant->mirror(gstr("PUMP"))->condition(), 0);
}

// Failed connects rotate over the addresses at once and pause after the last; nothing is
// logged or sounded for them.
TEST_F(remoteClient, FailedConnectsRotateOverTheAddresses) {
    scriptedServer closed;
    gremoteClient::instance().port = closed.port();
    closed.listener.close();
    std::mutex lock;
    std::vector<int32_t> events;  // attempts as their index, pauses as -ms
    auto plant = std::make_shared<gremoteConnection>(gremoteConnection::role::station, gremoteConnection::settings{});
    plant->stationName.assign("PLANT");
    plant->setAddressCount(3);
    for (int i = 0; i < 3; ++i) plant->addresses[static_cast<size_t>(i)] = loopback(i + 1);
    plant->attemptHook = [&](int32_t index) {
        std::lock_guard<std::mutex> hold(lock);
        events.push_back(index);
    };
    plant->pauseHook = [&](int32_t ms) {
        std::lock_guard<std::mutex> hold(lock);
        events.push_back(-ms);
    };
    plant->start();
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> hold(lock);
        return events.size() >= 6;
    }));
    plant->stop();
    std::vector<int32_t> first(events.begin(), events.begin() + 6);
    EXPECT_EQ(first, (std::vector<int32_t>{0, 1, 2, -1000, 0, 1}));
    std::lock_guard<std::mutex> hold(shell.lock);
    EXPECT_TRUE(shell.sounds.empty());
    EXPECT_TRUE(shell.logLines.empty());
}

// Each way a scripted server ends the connection: during the transfer (a lost connection,
// tried again; a protocol error, shown and left idle) and after it (logged as lost, or as
// closed for 81).
TEST_F(remoteClient, EachKindOfLossIsHandledAsItsKind) {
    struct lossCase {
        const char* name;
        wire afterHeader;       // after 37 and the server's version
        bool completes;         // the transfer ends and the connection comes up
        wire afterUp;
        bool idleAfter;         // no further attempt
        uint32_t shownId;       // 0: nothing shown
        uint32_t loggedId;      // 0: nothing logged
    };
    const lossCase cases[] = {
        {"lost during transfer", wire().b(0).b(3), false, wire(), false, 0, 0},
        {"protocol error in transfer", wire().b(0).b(9), false, wire(), true, stringRemoteReceiveError, 0},
        {"lost after transfer", wire().b(0).b(2).b(26), true, wire(), false, 0, stringRemoteLost},
        {"closed after transfer", wire().b(0).b(2).b(26), true, wire().b(81), false, 0, stringRemoteClosedByPeer},
        {"protocol error after transfer", wire().b(0).b(2).b(26), true, wire().b(200), false, 0, stringRemoteLost},
        // The payload of a register this station does not have cannot be skipped.
        {"unknown register", wire().b(0).b(2).b(26), true, wire().b(6).str("NOPE").b(0).b(0).b(0).b(0), false, 0,
         stringRemoteLost},
    };
    for (const lossCase& c : cases) {
        SCOPED_TRACE(c.name);
        scriptedServer server;
        gremoteClient::instance().port = server.port();
        gremoteConnection::settings s;
        s.useLocalImages = 1;
        auto plant = quickStation(c.name, s);
        auto peer = server.accept();
        ASSERT_TRUE(peer);
        EXPECT_EQ(take(*peer, 5), wire().b(2).u32(600).bytes);
        send(*peer, wire().b(37).u32(600));
        EXPECT_EQ(take(*peer, 1), wire().b(0).bytes);  // no images wanted
        send(*peer, wire().b(0));  // the reserved byte
        send(*peer, c.afterHeader);
        if (c.completes) {
            ASSERT_TRUE(up(*plant));
            send(*peer, c.afterUp);
        }
        peer->socket().close();
        EXPECT_TRUE(waitFor([&] { return plant->state() == gremoteConnection::notConnected; }));
        if (c.idleAfter) {
            EXPECT_TRUE(waitFor([&] { return plant->tryingIndex.load() == -1; }));
        } else {
            // Tried again: the next connection arrives.
            auto again = server.accept();
            EXPECT_TRUE(again);
        }
        if (c.shownId) {
            EXPECT_TRUE(waitFor([&] { return shell.boxCount(textOf(c.shownId, c.name, "computer0")) == 1; }));
        }
        if (c.loggedId) {
            EXPECT_TRUE(waitFor([&] { return shell.logCount(textOf(c.loggedId, c.name, "computer0")) == 1; }));
        }
        gremoteClient::instance().removeStation(gstr(c.name));
    }
    EXPECT_EQ(shell.boxCount(textOf(stringRemoteReceiveError, "lost during transfer", "computer0")), 0);
}

// A server that stops while this computer connects says [81] where its next message would
// begin: in place of its header, of its answer to the authentication, or of the current user
// after the station. That is its stop, as after the transfer: nothing is shown, and the next
// attempt comes at once, without the pause of a lost connection.
TEST_F(remoteClient, AStopDuringTheOpeningIsTheServersStop) {
    shell.entries = {{"ann", "secret"}};
    const size_t nameBytes = wire().b(codeAuthenticationName).str("ann").bytes.size();
    const struct {
        const char* name;
        std::vector<std::pair<size_t, wire>> server;  // the bytes it takes, then what it answers
    } cases[] = {
        {"in place of the header", {{5, wire().b(81)}}},
        {"in place of the answer to the authentication",
         {{5, wire().b(codeAuthenticate)}, {nameBytes, wire().u32(1).u32(2)}, {digestSize, wire().b(81)}}},
        {"in place of the current user", {{5, wire().b(37).u32(600)}, {1, wire().b(0).b(0).b(2).b(81)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scriptedServer server;
        // A station left idle makes the second accept fail, not hang.
        server.listener.setReceiveTimeout(static_cast<int32_t>(platform::conditionWait.count()));
        gremoteClient::instance().port = server.port();
        std::atomic<int> pauses{0};
        std::vector<gstr> names;
        names.emplace_back("computer0");
        auto plant = gremoteClient::instance().addStation(gstr(c.name), {loopback()}, names,
                                                          gremoteConnection::settings{.useLocalImages = 1}, true);
        plant->pauseHook = [&pauses](int32_t) { ++pauses; };
        plant->requestConnect(1);
        auto peer = server.accept();
        ASSERT_TRUE(peer);
        for (const auto& [taken, answer] : c.server) {
            take(*peer, taken);
            send(*peer, answer);
        }
        std::unique_ptr<gsocketStream> again;
        try {
            again = server.accept();
        } catch (const fsocketError&) {
            // The listener's time-out: no attempt came.
        }
        EXPECT_TRUE(again) << "no further attempt";
        EXPECT_EQ(pauses.load(), 0);
        EXPECT_EQ(shell.boxCount(textOf(stringRemoteReceiveError, c.name, "computer0")), 0);
        gremoteClient::instance().removeStation(gstr(c.name));
    }
}

// The bytes whose presence depends on a version go by the version this computer announced,
// whatever the server announces: the reserved byte after header 37 from a server of 511,
// and the LogOnlyAlarms byte after the transfer from a server of 514.
TEST_F(remoteClient, VersionGatedBytesFollowTheAnnouncedVersion) {
    scriptedServer server;
    gremoteClient::instance().port = server.port();
    gremoteConnection::settings s;
    s.useLocalImages = 1;
    s.logOnlyAlarms = 1;
    {
        auto plant = station("OLD37", s);
        auto peer = server.accept();
        ASSERT_TRUE(peer);
        EXPECT_EQ(take(*peer, 5), wire().b(2).u32(600).bytes);
        send(*peer, wire().b(37).u32(511));
        EXPECT_EQ(take(*peer, 1), wire().b(0).bytes);
        send(*peer, wire().b(0).b(0).b(2).b(26));
        EXPECT_TRUE(up(*plant));
        gremoteClient::instance().removeStation(gstr("OLD37"));
    }
    {
        auto plant = station("OLD56", s);
        auto peer = server.accept();
        ASSERT_TRUE(peer);
        take(*peer, 5);
        send(*peer, wire().b(56).u32(514).b(0).raw(testDigest, 20));
        EXPECT_EQ(take(*peer, 2), wire().b(1).b(0).bytes) << "fetch, without images";
        send(*peer, wire().u32(0).b(0).b(2).b(26));
        EXPECT_EQ(take(*peer, 1), wire().b(1).bytes) << "alarms only";
        EXPECT_TRUE(up(*plant));
    }
}

// The cache file: written at the first connect; at the next one the digest matches and
// the station comes from the file (the server is asked for nothing); a damaged or cut
// file is refused and the station fetched again.
TEST_F(remoteClient, CacheFileIsUsedWhenItsDigestMatchesAndRefusedWhenDamaged) {
    ASSERT_TRUE(bistate("PUMP"));
    gremoteConnection::settings s;
    s.useCachedStation = 1;
    {
        auto plant = station("PLANT", s);
        ASSERT_TRUE(up(*plant));
        ASSERT_TRUE(plant->mirror(gstr("PUMP")));
    }
    gremoteClient::instance().closeAll();
    const std::string path = gstationCache::fileName(loopback());
    std::vector<uint8_t> good;
    {
        std::ifstream in(path, std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(good.size(), static_cast<size_t>(gstationCache::headerSize + gstationCache::checkSize));
    EXPECT_TRUE(std::equal(testDigest, testDigest + 20, good.begin()));

    struct cacheCase {
        const char* name;
        std::vector<uint8_t> file;
        uint8_t wantStation;
    };
    std::vector<uint8_t> flipped = good, cut = good;
    // A changed name still reads as a station: only the check digest tells.
    const std::string name = "PUMP";
    auto at = std::search(flipped.begin() + gstationCache::headerSize, flipped.end(), name.begin(), name.end());
    ASSERT_NE(at, flipped.end());
    at[3] = 'Q';
    cut.resize(good.size() - 30);
    const cacheCase cases[] = {{"matching", good, 0}, {"damaged", flipped, 1}, {"cut", cut, 1}};
    for (const cacheCase& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(c.file.data()), static_cast<std::streamsize>(c.file.size()));
        }
        scriptedServer server;
        gremoteClient::instance().port = server.port();
        auto plant = station(c.name, s);
        auto peer = server.accept();
        ASSERT_TRUE(peer);
        take(*peer, 5);
        send(*peer, wire().b(56).u32(600).b(0).raw(testDigest, 20));
        EXPECT_EQ(take(*peer, 1), std::vector<uint8_t>{c.wantStation});
        if (c.wantStation == 0) {
            send(*peer, wire().b(26));
            EXPECT_EQ(take(*peer, 1), wire().b(0).bytes);  // LogOnlyAlarms off
            ASSERT_TRUE(up(*plant));
            EXPECT_TRUE(plant->mirror(gstr("PUMP")));
        } else {
            EXPECT_EQ(take(*peer, 1), wire().b(1).bytes);  // the pictures, for the cache
        }
        gremoteClient::instance().removeStation(gstr(c.name));
    }
}

// A server that asks for authentication: the operator's entries are tried until one is
// accepted (each refusal warned of), and a reconnect uses the accepted ones silently.
TEST_F(remoteClient, AuthenticationAsksOnceAndReusesTheCredentials) {
    setSecurity("ConnectAuthentication", 1);
    addUser("ann", guserLevelOperator, "secret");
    shell.entries = {{"ann", "wrong"}, {"ann", "guess"}, {"ann", "secret"}};
    auto plant = station("PLANT");
    ASSERT_TRUE(up(*plant));
    EXPECT_EQ(shell.dialogs.load(), 1);
    EXPECT_EQ(shell.boxCount(textOf(stringRemoteSignOnIncorrect, "PLANT")), 2);
    plant->requestConnect(1);  // restarts at once
    EXPECT_TRUE(waitFor([&] { return plant->connectionGeneration.load() >= 3; }));
    ASSERT_TRUE(up(*plant));
    EXPECT_EQ(shell.dialogs.load(), 1);
}

// Cancelling the credentials leaves the station idle: no further attempt.
TEST_F(remoteClient, CancelledAuthenticationLeavesTheStationIdle) {
    setSecurity("ConnectAuthentication", 1);
    auto plant = station("PLANT");
    EXPECT_TRUE(waitFor([&] { return shell.dialogs.load() == 1 && plant->tryingIndex.load() == -1; }));
    EXPECT_EQ(plant->state(), gremoteConnection::notConnected);
    EXPECT_EQ(shell.dialogs.load(), 1);
}

// Sign-on at the remote station: the name first, the digest after the server's salt, and
// the verdict reaches the Sign On dialog.
TEST_F(remoteClient, SignOnAtTheRemoteStation) {
    addUser("ann", guserLevelOperator, "secret");
    auto plant = station("PLANT");
    ASSERT_TRUE(up(*plant));
    EXPECT_EQ(plant->sendSignOn(gstr("ann"), gstr("secret")), 1);
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> hold(shell.lock);
        return shell.signOnResults == std::vector<int>{1};
    }));
    EXPECT_TRUE(waitFor([&] {
        gmutexLock hold(plant->record.mutex, gtimeout::infinite);
        return plant->record.name.compare(gstr("ann")) == 0;
    }));
    EXPECT_EQ(plant->sendSignOn(gstr("ann"), gstr("nope")), 1);
    EXPECT_TRUE(waitFor([&] { return shell.boxCount(textOf(stringRemoteSignOnIncorrect, "PLANT")) == 1; }));
}

// The prompts of a control run there on the operator's behalf: each shown as its kind and
// answered; a control's error with a code past the table shows "Unlisted error"; a sign-on
// that needs the operator's confirmation is sent again as 20 after OK.
TEST_F(remoteClient, PromptsOfRemoteControlsAreShownAndAnswered) {
    scriptedServer server;
    std::unique_ptr<gsocketStream> peer;
    auto plant = upOnScriptedServer(server, peer);
    ASSERT_TRUE(plant);

    struct promptCase {
        const char* name;
        wire request;
        wire reply;
        const char* shown;
        int inputAnswer = 1;
    };
    const uint8_t digest[20] = {9, 8, 7};
    const promptCase cases[] = {
        {"old print", wire().b(13).i32(5).str("T").str("hello"), wire().b(42).i32(5), "PLANT - T|1|hello"},
        {"error print", wire().b(43).i32(6).nullStr().str("bad"), wire().b(43).i32(6), "PLANT - |2|bad"},
        {"yes/no", wire().b(14).i32(7).str("Q").str("sure?"), wire().b(14).i32(7).b(0), "PLANT - Q|yes/no"},
        {"input", wire().b(16).i32(8).str("I").str("name?").str("x"), wire().b(16).i32(8).b(0).str("typed"), nullptr},
        // Cancelled: the refusal alone; the next reply shows that no text followed it.
        {"cancelled input", wire().b(16).i32(10).str("I").str("name?").str("x"), wire().b(16).i32(10).b(1), nullptr, 0},
        {"sign-on confirmed", wire().b(28).str("ann").raw(digest, 20), wire().b(20).str("ann").raw(digest, 20), nullptr},
    };
    shell.boxAnswer = gidOk;
    for (const promptCase& c : cases) {
        SCOPED_TRACE(c.name);
        shell.inputAnswer.store(c.inputAnswer);
        send(*peer, c.request);
        EXPECT_EQ(take(*peer, c.reply.bytes.size()), c.reply.bytes);
        if (c.shown) {
            std::lock_guard<std::mutex> hold(shell.lock);
            ASSERT_FALSE(shell.prompts.empty());
            EXPECT_EQ(shell.prompts.back(), c.shown);
        }
    }
    // A stale request (the connection came up anew meanwhile) is not answered.
    gremoteRequest stale(plant, codeConfirm);
    ++plant->connectionGeneration;
    stale.runInGuiThread();
    send(*peer, wire().b(32).i32(9).u32(12).str("CTRL").b(200));
    EXPECT_TRUE(waitFor([&] { return shell.boxCount("Unlisted error") == 1; }));
    EXPECT_EQ(shell.boxCount("line 12 of the control CTRL on PLANT"), 1);
    // Nothing was written for the stale request: the next bytes are the keepalive's.
    EXPECT_EQ(take(*peer, 1), wire().b(5).bytes);
}

// A sign-on that would sign off a user of lower clearance comes back for the operator's
// word. Cancel sends nothing, and tells the waiting Sign On dialog of the refusal, since
// the server answers only what it is sent. Each prompt is a fence: its reply shows that
// nothing went out before it.
TEST_F(remoteClient, ACancelledSignOnConfirmationSendsNothing) {
    scriptedServer server;
    std::unique_ptr<gsocketStream> peer;
    auto plant = upOnScriptedServer(server, peer);
    ASSERT_TRUE(plant);
    const uint8_t digest[20] = {9, 8, 7};
    const wire fence = wire().b(14).i32(7).str("Q").str("sure?");
    const wire fenceReply = wire().b(14).i32(7).b(0);
    shell.boxAnswer = gidCancel;
    send(*peer, wire().b(28).str("ann").raw(digest, 20));
    send(*peer, fence);
    EXPECT_EQ(take(*peer, fenceReply.bytes.size()), fenceReply.bytes);
    EXPECT_EQ(shell.boxCount(textOf(stringRemoteLowerSignedOn, "PLANT")), 1);
    std::lock_guard<std::mutex> hold(shell.lock);
    EXPECT_EQ(shell.signOnResults, std::vector<int>{0});
}

// A server below 511 knows no salted sign-on: the name and the password travel as text, in
// the sign-on (19) and in its confirmation (20). A cancelled confirmation sends nothing and,
// as such a server answers no sign-on, tells the Sign On dialog nothing either.
TEST_F(remoteClient, SignOnAtAServerBelow511SendsThePasswordAsText) {
    scriptedServer server;
    gremoteClient::instance().port = server.port();
    gremoteConnection::settings s;
    s.useLocalImages = 1;
    auto plant = station("OLD", s);
    auto peer = server.accept();
    ASSERT_TRUE(peer);
    take(*peer, 5);
    send(*peer, wire().b(37).u32(510));
    take(*peer, 1);
    send(*peer, wire().b(0).b(0).b(2).b(26));
    ASSERT_TRUE(up(*plant));

    EXPECT_EQ(plant->sendSignOn(gstr("ann"), gstr("secret")), 1);
    const wire signOn = wire().b(19).str("ann").str("secret");
    EXPECT_EQ(take(*peer, signOn.bytes.size()), signOn.bytes);

    shell.boxAnswer = gidOk;
    send(*peer, wire().b(28).str("ann").str("secret"));
    const wire confirmed = wire().b(20).str("ann").str("secret");
    EXPECT_EQ(take(*peer, confirmed.bytes.size()), confirmed.bytes);

    shell.boxAnswer = gidCancel;
    send(*peer, wire().b(28).str("bob").str("pw"));
    const wire fenceReply = wire().b(14).i32(7).b(0);
    send(*peer, wire().b(14).i32(7).str("Q").str("sure?"));
    EXPECT_EQ(take(*peer, fenceReply.bytes.size()), fenceReply.bytes);
    EXPECT_EQ(shell.boxCount(textOf(stringRemoteLowerSignedOn, "OLD")), 2);
    std::lock_guard<std::mutex> hold(shell.lock);
    EXPECT_TRUE(shell.signOnResults.empty());
}

// The dialog of a control that runs at the remote station: the client checks it against its
// own copy, shows it titled with the station, answers its buttons and its cancel with 51 in
// the server's form, follows its updates and its end. A radio choice beyond its group and
// an update of a dialog it does not have break the protocol.
TEST_F(remoteClient, DialogsOfRemoteControlsAreShownAndAnswered) {
    scriptedServer server;
    std::unique_ptr<gsocketStream> peer;
    auto plant = upOnScriptedServer(server, peer);
    ASSERT_TRUE(plant);
    // The values, newest object first: the radio group's choice, then the check box.
    auto values = [](double choice, bool on) {
        gmemoryStream out;
        gvalue radio;
        radio.setReal(choice);
        radio.write(out);
        gvalue box;
        box.setBoolean(on ? 1 : 0);
        box.write(out);
        sclWriteStateEnd(out);
        out.flush();
        return out.bytes();
    };
    auto dialog = [&](int32_t request, double choice) {
        wire w = wire().b(50).i32(request).str("T").b(4).str("a").b(5).str("x").str("y").nullStr().b(0).b(0);
        w.str("Go").b(0).nullStr();
        const std::vector<uint8_t> v = values(choice, true);
        return w.raw(v.data(), v.size());
    };
    send(*peer, dialog(5, 0));
    ASSERT_TRUE(waitFor([&] { return shell.dialogEventCount() == 1; }));
    EXPECT_EQ(shell.dialogEvents[0], "show PLANT - T");
    const int32_t handle = shell.dialogHandle;
    // The window answers button 1 with its values.
    const std::vector<uint8_t> entered = values(2, false);
    ASSERT_EQ(gremoteDialog::answer(*plant, shell.dialogGeneration, handle, 1, entered, 2), 1);
    EXPECT_EQ(take(*peer, 13), wire().b(51).i32(5).i32(handle).u32(1).bytes);
    EXPECT_EQ(take(*peer, entered.size()), entered);
    // An update (values, focus on object 1, no entry changes) goes to the window; the end too.
    const std::vector<uint8_t> now = values(1, true);
    send(*peer, wire().b(51).i32(5).i32(handle).b(0).raw(now.data(), now.size()).i32(1).b(0));
    ASSERT_TRUE(waitFor([&] { return shell.dialogEventCount() == 2; }));
    EXPECT_EQ(shell.dialogEvents[1], "update " + std::to_string(handle));
    send(*peer, wire().b(51).i32(5).i32(handle).b(1));
    ASSERT_TRUE(waitFor([&] { return shell.dialogEventCount() == 3; }));
    EXPECT_EQ(shell.dialogEvents[2], "end " + std::to_string(handle));
    // A second dialog cancelled by the operator: only the head goes back.
    send(*peer, dialog(6, 1));
    ASSERT_TRUE(waitFor([&] { return shell.dialogEventCount() == 4; }));
    ASSERT_EQ(gremoteDialog::answer(*plant, shell.dialogGeneration, shell.dialogHandle, 0, {}, 0), 1);
    EXPECT_EQ(take(*peer, 13), wire().b(51).i32(6).i32(shell.dialogHandle).u32(0).bytes);
    // A radio choice of 3 in a group of 2 is refused: the connection is lost.
    send(*peer, dialog(7, 3));
    EXPECT_TRUE(waitFor([&] { return plant->state() != gremoteConnection::connected; }));
    EXPECT_EQ(shell.dialogEventCount(), 4u);
}

// A local program named CALLER that waits for a control it runs on another computer.
struct waitingTask : gremoteWaitingTask {
    void complete(int r) override { result = r; }
    void serveVariable(uint8_t, gstream&) override {}
    void post(std::function<void()>) override {}
    gstr programName() override { return gstr("CALLER"); }
    std::atomic<int> result{-1};
};

// Both ends in one process: a program that this computer runs at the station shows its
// dialog here; the operator's first press is kept open by the button subroutine there, the
// second ends the dialog and the program.
TEST_F(remoteClient, DialogRunsBetweenServerAndClient) {
    gservicesScope<gnetServices> withTasks{{.controls = &gremoteTaskRunner::instance(), .client = &shell}};
    sclThreadTask::resetRunState();
    ASSERT_NE(defineProgram("REMOTE", "S$ = \"a\"\nSTREDIT \"s\", S$\nBUTTON \"Go\"\nDIALOG R, 100\nEND\n"
                                      "100 N = N + 1\nIF N = 1 THEN R = 0\nRETURN\n"),
              nullptr);
    setSecurity("AllowRtsRequests", 1);
    auto task = std::make_shared<waitingTask>();
    ASSERT_EQ(gremoteConnection::runRemoteControl(loopback(), gstr("REMOTE"), {}, 1, task), 0);
    ASSERT_TRUE(waitFor([&] { return shell.dialogEventCount() == 1; }));
    auto press = [&] {
        gmemoryStream typed;
        gvalue text;
        text.setString(gstr("typed"));
        text.write(typed);
        sclWriteStateEnd(typed);
        typed.flush();
        std::lock_guard<std::mutex> hold(shell.lock);
        return gremoteDialog::answer(*shell.dialogConnection, shell.dialogGeneration, shell.dialogHandle, 1,
                                      typed.bytes(), 1);
    };
    ASSERT_EQ(press(), 1);
    ASSERT_TRUE(waitFor([&] { return shell.dialogEventCount() == 2; }));
    EXPECT_EQ(shell.dialogEvents[1].rfind("update", 0), 0u);
    ASSERT_EQ(press(), 1);
    EXPECT_TRUE(waitFor([&] { return task->result.load() == 1; }));
    EXPECT_TRUE(waitFor([&] { return shell.dialogEventCount() == 3; }));
    EXPECT_EQ(shell.dialogEvents[2].rfind("end", 0), 0u);
    {
        std::lock_guard<std::mutex> hold(shell.lock);
        shell.dialogConnection.reset();
    }
    sclThreadTask::stopAll(0);
    EXPECT_TRUE(waitFor([&] {
        gremoteClient::instance().purgeRemoteControls();
        return gremoteClient::instance().remoteControlCount() == 0;
    }));
    gobjectKind::program().table.clear();
}

// A control run on another computer for a local program: an unknown control and an
// unreachable computer are told apart; an accepted one completes the program's wait when
// the server reports its end; with remote runs off nothing is sent and the wait fails.
TEST_F(remoteClient, ControlsRunOnAnotherComputer) {
    struct endingRunner : recordingRunner {
        void startRemoteTask(const gprogramReference&, gremoteServerConnection& c, int32_t id, const gstr& parent, int) override {
            std::lock_guard<std::mutex> hold(lock);
            started.push_back(id);
            parentName = std::string(parent.view());
            connection = &c;
        }
        // The control's end gives the connection's use back, as a task's end does.
        void endControl() {
            std::lock_guard<std::mutex> hold(lock);
            connection->releaseUse();
            ended = true;
        }
        // A test that failed before the control's end ends it here: the connection, held
        // by its use, would never end.
        ~endingRunner() override {
            std::lock_guard<std::mutex> hold(lock);
            if (connection != nullptr && !ended) connection->releaseUse();
        }
        std::string parentName;
        gremoteServerConnection* connection = nullptr;
        bool ended = false;
    } ending;
    gservicesScope<gnetServices> withRunner{{.controls = &ending, .client = &shell}};
    ASSERT_NE(defineProgram("REMOTE"), nullptr);
    setSecurity("AllowRtsRequests", 1);

    std::vector<std::pair<gstr, gstr>> arguments;
    arguments.emplace_back(gstr("A$"), gstr("text"));
    EXPECT_EQ(gremoteConnection::runRemoteControl(loopback(), gstr("NONE"), arguments, 1, nullptr), 2);
    auto task = std::make_shared<waitingTask>();
    EXPECT_EQ(gremoteConnection::runRemoteControl(loopback(), gstr("REMOTE"), arguments, 1, task), 0);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> hold(ending.lock);
        return ending.connection != nullptr;
    }));
    EXPECT_EQ(ending.parentName, "CALLER");
    EXPECT_EQ(task->result.load(), -1);
    {
        gmutexLock hold(ending.connection->writeMutex, gtimeout::infinite);
        ending.connection->stream->writeByte(codeControlEnded);
        ending.connection->stream->writeInt32(0);
        ending.connection->stream->flush();
    }
    EXPECT_TRUE(waitFor([&] { return task->result.load() == 1; }));
    ending.endControl();
    EXPECT_TRUE(waitFor([&] {
        gremoteClient::instance().purgeRemoteControls();
        return gremoteClient::instance().remoteControlCount() == 0;
    }));

    gremoteClient::instance().closeAllSockets();
    auto refused = std::make_shared<waitingTask>();
    EXPECT_EQ(gremoteConnection::runRemoteControl(loopback(), gstr("REMOTE"), arguments, 1, refused), 0);
    EXPECT_EQ(refused->result.load(), 0);
    gremoteClient::instance().enableAll();

    scriptedServer closed;
    const uint16_t nobody = closed.port();
    closed.listener.close();
    gremoteClient::instance().port = nobody;
    EXPECT_EQ(gremoteConnection::runRemoteControl(loopback(), gstr("REMOTE"), arguments, 1, nullptr), 1);
    gobjectKind::program().table.clear();
}

// A data link follows a register of the other computer: its value, masked and invalid
// reports; the loss of the link makes the register invalid, and the reconnect restores it.
TEST_F(remoteClient, DataLinkFollowsAndInvalidatesOnLoss) {
    gregister* pump = bistate("PUMP");
    ASSERT_TRUE(pump);
    setOnExecutor(*pump, 1);
    gregister* follower = bistate("FOLLOW", {"SOURCE NETWORK2", "ADDRESS 127.0.0.1", "REGISTER PUMP", "END"});
    ASSERT_TRUE(follower);
    // A second follower of the same register gets every update as well; one of another
    // class, whose subscription the server would refuse, gets none and disturbs nothing.
    gregister* twin = bistate("TWIN", {"SOURCE NETWORK2", "ADDRESS 127.0.0.1", "REGISTER PUMP", "END"});
    ASSERT_TRUE(twin);
    gregister* other = define("DIGITAL_REG", "OTHER", {"SOURCE NETWORK2", "ADDRESS 127.0.0.1", "REGISTER PUMP", "END"});
    ASSERT_TRUE(other);
    EXPECT_EQ(gremoteClient::instance().dataLinkCount(), 1);
    const std::vector<gregister*> followers = {follower, twin};
    auto every = [&](auto condition) {
        return waitFor([&] { return std::all_of(followers.begin(), followers.end(), condition); });
    };
    auto valid = [](int condition) { return [condition](gregister* r) { return r->invalid() == 0 && r->condition() == condition; }; };
    gremoteClient::instance().startDataLinks();

    EXPECT_TRUE(every(valid(1)));
    setOnExecutor(*pump, 0);
    EXPECT_TRUE(every(valid(0)));
    gworkQueue::instance().post(new regtest::RunOnExecutor([pump] { pump->setMaskedByUser(true, gregister::tell::quietly); }),
                                gworkQueue::posting::waitUntilRun);
    EXPECT_TRUE(every([](gregister* r) { return r->autoMasked() == 1; }));
    gworkQueue::instance().post(new regtest::RunOnExecutor([pump] { pump->setMaskedByUser(false, gregister::tell::quietly); }),
                                gworkQueue::posting::waitUntilRun);
    EXPECT_TRUE(every([](gregister* r) { return r->autoMasked() == 0; }));
    EXPECT_EQ(other->invalid(), 1);

    gremoteServer::instance().shutdown();
    EXPECT_TRUE(every([](gregister* r) { return r->invalid() == 1; }));
    setOnExecutor(*pump, 1);
    gremoteServer::instance().start();
    gremoteClient::instance().port = port();
    EXPECT_TRUE(every(valid(1)));
    EXPECT_EQ(other->invalid(), 1);
}
// Followers of one remote register in different forms, in either order: each form is
// subscribed on a connection of its own, so the follower of the register's own class follows
// it whatever was defined before it; a follower of another class gets no values, which the
// log says once, however often the link connects again.
TEST_F(remoteClient, FollowersOfOneRemoteRegisterInDifferentForms) {
    struct order {
        const char* what;
        bool wrongClassFirst;
    };
    int n = 0;
    for (const order& o : {order{"wrong class first", true}, order{"right class first", false}}) {
        SCOPED_TRACE(o.what);
        const std::string remote = "PUMP" + std::to_string(++n);
        const std::string right = "FOLLOW" + std::to_string(n), wrong = "OTHER" + std::to_string(n);
        gregister* pump = bistate(remote.c_str());
        ASSERT_TRUE(pump);
        setOnExecutor(*pump, 1);
        const std::vector<std::string> source = {"SOURCE NETWORK2", "ADDRESS 127.0.0.1", "REGISTER " + remote, "END"};
        gregister* other = nullptr;
        if (o.wrongClassFirst) other = define("DIGITAL_REG", wrong.c_str(), source);
        gregister* follower = bistate(right.c_str(), source);
        if (!o.wrongClassFirst) other = define("DIGITAL_REG", wrong.c_str(), source);
        ASSERT_TRUE(follower && other);
        const std::string refusal = textOf(stringDataLinkFormRefused, wrong.c_str(), "127.0.0.1", remote.c_str());
        auto follows = [follower](int condition) {
            return waitFor([=] { return follower->invalid() == 0 && follower->condition() == condition; });
        };
        gremoteClient::instance().startDataLinks();

        EXPECT_TRUE(follows(1));
        setOnExecutor(*pump, 0);
        EXPECT_TRUE(follows(0));
        EXPECT_TRUE(waitFor([&] { return shell.logCount(refusal) == 1; }));
        EXPECT_EQ(other->invalid(), 1);

        gremoteServer::instance().shutdown();
        EXPECT_TRUE(waitFor([&] { return follower->invalid() == 1; }));
        gremoteServer::instance().start();
        gremoteClient::instance().port = port();
        EXPECT_TRUE(follows(0));
        EXPECT_EQ(shell.logCount(refusal), 1);
        EXPECT_EQ(other->invalid(), 1);
        gremoteClient::instance().stopDataLinks();
    }
}

// Two analog followers of one remote register that differ only in their element count are
// two forms, each subscribed on a connection of its own, in either order: the follower of
// the register's count takes its values, the other is refused (logged once) and gets none.
// Sharing one subscription would give the other's values, or none, to one of them.
TEST_F(remoteClient, AnalogFollowersOfOneRemoteRegisterWithDifferentCountsAreTwoForms) {
    constexpr double flowValue = 42.5;
    int n = 0;
    for (const bool wrongCountFirst : {true, false}) {
        SCOPED_TRACE(wrongCountFirst ? "other count first" : "register's count first");
        const std::string remote = "FLOW" + std::to_string(++n);
        const std::string right = "COPY" + std::to_string(n), wrong = "OTHER" + std::to_string(n);
        gregister* flow = define("ANALOG_REG", remote.c_str(), {"ELEMENTS 2"});
        ASSERT_TRUE(flow);
        gworkQueue::instance().post(new regtest::RunOnExecutor([flow] {
            static_cast<ganalogSupplement*>(flow->getSupplement())->setAllValues(flowValue, 0, 0);
            setAlarmField(*flow, &galarmState::invalid, 0);
        }),
                                    gworkQueue::posting::waitUntilRun);
        const auto follower = [&](const std::string& name, const char* elements) {
            return define("ANALOG_REG", name.c_str(),
                          {elements, "SOURCE NETWORK2", "ADDRESS 127.0.0.1", "REGISTER " + remote, "END"});
        };
        gregister* other = wrongCountFirst ? follower(wrong, "ELEMENTS 3") : nullptr;
        gregister* copy = follower(right, "ELEMENTS 2");
        if (!wrongCountFirst) other = follower(wrong, "ELEMENTS 3");
        ASSERT_TRUE(copy && other);
        const std::string refusal = textOf(stringDataLinkFormRefused, wrong.c_str(), "127.0.0.1", remote.c_str());
        gremoteClient::instance().startDataLinks();

        auto* values = static_cast<ganalogSupplement*>(copy->getSupplement());
        EXPECT_TRUE(waitFor([&] {
            std::vector<double> got;
            std::vector<int8_t> marks;
            values->getValues(got, marks);
            return copy->invalid() == 0 && got == std::vector<double>{flowValue, flowValue};
        }));
        EXPECT_TRUE(waitFor([&] { return shell.logCount(refusal) == 1; }));
        EXPECT_EQ(other->invalid(), 1);
        gremoteClient::instance().stopDataLinks();
    }
}

// A data link to a server that asks for authentication answers with the credentials its
// station connection to that computer had accepted. Started before there are any, it
// learns of the request from what comes in place of an update and is refused (logged
// once); once the station is up it follows; credentials the server no longer accepts
// refuse it with a log line of their own.
TEST_F(remoteClient, DataLinkAuthenticatesWithTheStationConnectionsCredentials) {
    setSecurity("ConnectAuthentication", 1);
    guserEntry& ann = addUser("ann", guserLevelOperator, "secret");
    shell.entries = {{"ann", "secret"}};
    gregister* pump = bistate("PUMP");
    ASSERT_TRUE(pump);
    setOnExecutor(*pump, 1);
    gregister* follower = bistate("FOLLOW", {"SOURCE NETWORK2", "ADDRESS 127.0.0.1", "REGISTER PUMP", "END"});
    ASSERT_TRUE(follower);
    const std::string noCredentials = textOf(stringDataLinkNoCredentials, "127.0.0.1");
    const std::string refused = textOf(stringDataLinkRefused, "127.0.0.1");

    gremoteClient::instance().startDataLinks();
    EXPECT_TRUE(waitFor([&] { return shell.logCount(noCredentials) == 1; }));
    auto plant = station("PLANT");
    ASSERT_TRUE(up(*plant));
    EXPECT_TRUE(waitFor([&] { return follower->invalid() == 0 && follower->condition() == 1; }));
    EXPECT_EQ(shell.logCount(noCredentials), 1);

    gremoteServer::instance().shutdown();
    EXPECT_TRUE(waitFor([&] { return follower->invalid() == 1; }));
    {
        gmutexLock lock(gsecuritySession().mutex(), gtimeout::infinite);
        passwordDigest(gsecuritySession().salt, ann.userId, gstr("changed"), ann.digest);
    }
    gremoteServer::instance().start();
    gremoteClient::instance().port = port();
    EXPECT_TRUE(waitFor([&] { return shell.logCount(refused) == 1; }));
    EXPECT_EQ(follower->invalid(), 1);
}

// A server whose main connections authenticate but whose data links do not (a program
// of ours from before links were asked) never sends the request the link expects: the
// link stops waiting and sends its list on its next attempt.
TEST_F(remoteClient, DataLinkSendsItsListWhenTheExpectedRequestDoesNotCome) {
    scriptedServer server;
    gremoteClient::instance().port = server.port();
    shell.entries = {{"ann", "secret"}};
    gremoteConnection::settings s;
    s.useLocalImages = 1;
    auto plant = station("PLANT", s);
    auto main = server.accept();
    ASSERT_TRUE(main);
    take(*main, 5);
    send(*main, wire().b(codeAuthenticate));
    EXPECT_EQ(take(*main, 1 + wire().str("ann").bytes.size()), wire().b(codeAuthenticationName).str("ann").bytes);
    send(*main, wire().u32(1).u32(2));
    take(*main, digestSize);
    send(*main, wire().b(codeAccepted).b(37).u32(600));
    take(*main, 1);
    send(*main, wire().b(0).b(0).b(2).b(26));
    ASSERT_TRUE(up(*plant));
    ASSERT_TRUE(plant->askedToAuthenticate());

    ASSERT_TRUE(bistate("FOLLOW", {"SOURCE NETWORK2", "ADDRESS 127.0.0.1", "REGISTER PUMP", "END"}));
    // A link that waits for ever makes the second accept fail, not hang.
    server.listener.setReceiveTimeout(static_cast<int32_t>(platform::conditionWait.count()));
    gremoteClient::instance().startDataLinks();
    const wire subscription = wire().b(0).str("PUMP").b(codeListEnd);
    auto waiting = server.accept();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(take(*waiting, 5), wire().b(6).u32(600).bytes);
    send(*waiting, wire().u32(600));
    auto listed = server.accept();
    ASSERT_TRUE(listed);
    EXPECT_EQ(take(*listed, 5), wire().b(6).u32(600).bytes);
    send(*listed, wire().u32(600));
    EXPECT_EQ(take(*listed, subscription.bytes.size()), subscription.bytes);
}

// A data link that waits for the server's request and finds its stop there takes it as the
// stop: it tries again at once and waits for the request again, rather than learn that the
// server does not ask.
TEST_F(remoteClient, ADataLinkFindsTheStopWhereTheRequestWasDue) {
    scriptedServer server;
    gremoteClient::instance().port = server.port();
    shell.entries = {{"ann", "secret"}};
    auto plant = station("PLANT", gremoteConnection::settings{.useLocalImages = 1});
    auto main = server.accept();
    ASSERT_TRUE(main);
    take(*main, 5);
    send(*main, wire().b(codeAuthenticate));
    take(*main, 1 + wire().str("ann").bytes.size());
    send(*main, wire().u32(1).u32(2));
    take(*main, digestSize);
    send(*main, wire().b(codeAccepted).b(37).u32(600));
    take(*main, 1);
    send(*main, wire().b(0).b(0).b(2).b(26));
    ASSERT_TRUE(up(*plant));

    ASSERT_TRUE(bistate("FOLLOW", {"SOURCE NETWORK2", "ADDRESS 127.0.0.1", "REGISTER PUMP", "END"}));
    server.listener.setReceiveTimeout(static_cast<int32_t>(platform::conditionWait.count()));
    gremoteClient::instance().startDataLinks();
    auto stopped = server.accept();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(take(*stopped, 5), wire().b(6).u32(600).bytes);
    send(*stopped, wire().u32(600).b(81));
    auto again = server.accept();
    ASSERT_TRUE(again);
    EXPECT_EQ(take(*again, 5), wire().b(6).u32(600).bytes);
    send(*again, wire().u32(600).b(codeAuthenticate));
    EXPECT_EQ(take(*again, 1 + wire().str("ann").bytes.size()), wire().b(codeAuthenticationName).str("ann").bytes);
}

// An analog follower subscribes with the element count it expects, and takes the values.
TEST_F(remoteClient, AnalogFollowerTakesTheValues) {
    gregister* flow = define("ANALOG_REG", "FLOW", {});
    gregister* follower = define("ANALOG_REG", "COPY", {"SOURCE NETWORK2", "ADDRESS 127.0.0.1", "REGISTER FLOW", "END"});
    ASSERT_TRUE(flow && follower);
    auto* analog = static_cast<ganalogSupplement*>(flow->getSupplement());
    gworkQueue::instance().post(new regtest::RunOnExecutor([analog, flow] {
        analog->setAllValues(42.5, 0, 0);
        setAlarmField(*flow, &galarmState::invalid, 0);
    }),
                                gworkQueue::posting::waitUntilRun);
    gremoteClient::instance().startDataLinks();
    auto* copy = static_cast<ganalogSupplement*>(follower->getSupplement());
    EXPECT_TRUE(waitFor([&] {
        std::vector<double> values;
        std::vector<int8_t> marks;
        copy->getValues(values, marks);
        return follower->invalid() == 0 && values == std::vector<double>{42.5};
    }));
}

// A data link that is up sends keepalives, so that a link whose other end vanished fails
// a write instead of showing stale values as valid.
TEST_F(remoteClient, DataLinkSendsKeepalives) {
    scriptedServer server;
    gremoteClient::instance().port = server.port();
    ASSERT_TRUE(bistate("FOLLOW", {"SOURCE NETWORK2", "ADDRESS 127.0.0.1", "REGISTER PUMP", "END"}));
    gremoteClient::instance().startDataLinks();
    auto peer = server.accept();
    ASSERT_TRUE(peer);
    EXPECT_EQ(take(*peer, 5), wire().b(6).u32(600).bytes);
    send(*peer, wire().u32(600));
    const wire subscription = wire().b(0).str("PUMP").b(4);
    EXPECT_EQ(take(*peer, subscription.bytes.size()), subscription.bytes);
    EXPECT_EQ(take(*peer, 1), wire().b(5).bytes);
}

// Followers of the same addresses in the same order share a data link; another order is
// another link.
TEST_F(remoteClient, DataLinksAreSharedByTheirAddressLists) {
    struct follower : gremoteSubscription {
        const gstr& remoteName() const override { return name; }
        const gstr& localName() const override { return name; }
        void writeSubscription(gstream&) override {}
        void receiveUpdate(uint8_t, gstream&) override {}
        void linkDown() override {}
        gstr name{"X"};
    } a, b, c;
    gremoteClient::instance().subscribe({loopback(), htonl(0x0A000001)}, &a);
    gremoteClient::instance().subscribe({loopback(), htonl(0x0A000001)}, &b);
    EXPECT_EQ(gremoteClient::instance().dataLinkCount(), 1);
    gremoteClient::instance().subscribe({htonl(0x0A000001), loopback()}, &c);
    EXPECT_EQ(gremoteClient::instance().dataLinkCount(), 2);
    gremoteClient::instance().stopDataLinks();
}

// A close stops the work queue, then joins the data links' threads, and only then drains:
// a link's thread that waits in a post for its item (the lost link's, or an analog value's)
// when the queue stops must be let go, or the close never ends. The executor is held from
// the moment the link posts, so that the item is still queued when the queue stops.
TEST_F(remoteClient, DataLinksWaitingInAPostEndAfterTheQueueStops) {
    struct trigger {
        const char* what;
        bool linkLost;
    };
    gworkQueue& queue = gworkQueue::instance();
    const std::thread::id testThread = std::this_thread::get_id();
    std::atomic<bool> armed{false}, linkWaits{false}, release{false};
    // Set before any link's thread exists and cleared once they are joined: it reads only
    // the flags.
    queue.waitingPostProbe = [&](gworkQueue::waitingPoint point) {
        if (std::this_thread::get_id() == testThread) return;
        if (point == gworkQueue::waitingPoint::handingOver && armed.exchange(false)) {
            queue.post(new regtest::RunOnExecutor([&] {
                while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }));
        } else if (point == gworkQueue::waitingPoint::waiting) {
            linkWaits = true;
        }
    };
    // A test that fails midway may leave the executor held and the links' threads at the
    // probe: the executor is let go and the links stopped before the probe and its flags go.
    struct probeReset {
        gworkQueue& queue;
        std::atomic<bool>& release;
        ~probeReset() {
            release = true;
            gremoteClient::instance().stopDataLinks();
            queue.waitingPostProbe = nullptr;
        }
    } resetProbe{queue, release};

    int n = 0;
    for (const trigger t : {trigger{"an analog value arrives", false}, trigger{"the link is lost", true}}) {
        SCOPED_TRACE(t.what);
        const std::string remote = "FLOW" + std::to_string(++n);
        gregister* flow = define("ANALOG_REG", remote.c_str(), {});
        gregister* follower = define("ANALOG_REG", ("COPY" + std::to_string(n)).c_str(),
                                     {"SOURCE NETWORK2", "ADDRESS 127.0.0.1", "REGISTER " + remote, "END"});
        ASSERT_TRUE(flow && follower);
        auto* analog = static_cast<ganalogSupplement*>(flow->getSupplement());
        auto* copy = static_cast<ganalogSupplement*>(follower->getSupplement());
        auto setFlow = [analog, flow](double value) {
            return new regtest::RunOnExecutor([analog, flow, value] {
                analog->setAllValues(value, 0, 0);
                setAlarmField(*flow, &galarmState::invalid, 0);
            });
        };
        queue.post(setFlow(1.5), gworkQueue::posting::waitUntilRun);
        gremoteClient::instance().startDataLinks();
        ASSERT_TRUE(waitFor([&] {
            std::vector<double> values;
            std::vector<int8_t> marks;
            copy->getValues(values, marks);
            return follower->invalid() == 0 && values == std::vector<double>{1.5};
        }));

        linkWaits = false;
        release = false;
        armed = true;
        if (t.linkLost) {
            gremoteServer::instance().shutdown();
        } else {
            queue.post(setFlow(2.5));
        }
        ASSERT_TRUE(waitFor([&] { return linkWaits.load(); }));
        std::atomic<bool> linksStopped{false};
        platform::testThreads threads([&] { release = true; });
        std::thread& stopper = threads.start([&] { queue.stop(); });
        ASSERT_TRUE(waitFor([&] { return queue.isStopping() == 1; }));
        release = true;
        stopper.join();

        std::thread& closer = threads.start([&] {
            gremoteClient::instance().stopDataLinks();
            linksStopped = true;
        });
        const bool ended = waitFor([&] { return linksStopped.load(); });
        if (!ended) queue.drain();  // lets a link that waits for the drain go
        closer.join();
        EXPECT_TRUE(ended) << "the close waits for a link that waits for the stopped queue";
        queue.drain();
        queue.start();
    }
}

// The Remote Stations key: written lines read back; each malformed line makes the whole
// entry invalid.
TEST_F(remoteClient, RemoteStationsKeyIsReadAsWritten) {
    gremoteConnection::settings s;
    s.disconnectLevel = 3;
    s.useCachedStation = 1;
    auto written = std::make_shared<gremoteConnection>(gremoteConnection::role::station, s);
    written->stationName.assign("PLANT");
    written->setAddressCount(2);
    written->addresses = {htonl(0xC0A8010A), loopback()};
    written->computerNames[0].assign("north");
    gremoteClient::writeRegistry(*written);
    gregistryKey key("Remote Stations\\PLANT", gregistryKey::currentUser);
    EXPECT_STREQ(key.readString("0", "").c_str(), "0A01A8C0: north");

    auto read = std::make_shared<gremoteConnection>(gremoteConnection::role::station, gremoteConnection::settings{});
    read->stationName.assign("PLANT");
    gremoteConnection::settings got;
    int connectNow = 0;
    ASSERT_EQ(gremoteClient::readRegistry(*read, got, connectNow), 1);
    EXPECT_EQ(read->addresses, written->addresses);
    EXPECT_STREQ(read->computerNames[0].c_str(), "north");
    EXPECT_EQ(read->computerNames[1].length(), 0);
    EXPECT_EQ(got.disconnectLevel, 3);
    EXPECT_EQ(got.useCachedStation, 1);
    EXPECT_EQ(connectNow, 1);  // never written: connect at start-up

    struct lineCase {
        const char* line;
        int valid;
    };
    for (const lineCase& c : {lineCase{"0a01a8c0: lower", 1}, lineCase{"0A01A8C0:name", 0}, lineCase{"0A01A8C0: ", 1},
                              lineCase{"0A01A8G0: x", 0}, lineCase{"0A01A8C0", 0}}) {
        SCOPED_TRACE(c.line);
        key.writeString("1", c.line);
        EXPECT_EQ(gremoteClient::readRegistry(*read, got, connectNow), c.valid);
    }
    key.writeInt("n", 0);
    EXPECT_EQ(gremoteClient::readRegistry(*read, got, connectNow), 0);

    // At start-up a valid entry becomes a registered station; ConnectNow 0 leaves it idle
    // until the operator connects it, which is stored.
    written->stationName.assign("LOOP");
    written->addresses = {loopback()};
    written->setAddressCount(1);
    written->addresses[0] = loopback();
    gremoteClient::writeRegistry(*written);
    gremoteClient::writeConnectNow(*written, 0);
    gremoteClient::instance().startRegisteredStations();
    auto loop = gremoteClient::instance().findStation(gstr("LOOP"));
    ASSERT_TRUE(loop);
    EXPECT_EQ(gremoteClient::instance().findStation(gstr("PLANT")), nullptr);  // invalid entry
    EXPECT_EQ(loop->registered.load(), 1);
    EXPECT_EQ(loop->tryingIndex.load(), -1);
    loop->requestConnect(1);
    EXPECT_TRUE(up(*loop));
    EXPECT_EQ(gregistryKey("Remote Stations\\LOOP", gregistryKey::currentUser).readInt("ConnectNow", -1), 1);
}

// NETWORK sources: a station reference is ON while the remote station has an alarm; a register reference follows its mirror.
// Both turn invalid when the connection is lost, and follow the station (the register reference its new mirror) after the
// reconnect.
TEST_F(remoteClient, NetworkReferencesFollowTheRemoteStation) {
    gregister* pump = bistate("PUMP", {"LEVEL ALARM"});
    ASSERT_TRUE(pump);
    setOnExecutor(*pump, 0);
    // Below alarm level: this station is its own remote station here, and a local register in
    // alarm would count among the remote alarms it follows.
    gregister* any = bistate("ANY", {"SOURCE NETWORK", "STATION PLANT", "END"});
    gregister* one = bistate("ONE", {"SOURCE NETWORK", "STATION PLANT", "REGISTER PUMP", "END"});
    gregister* missing = bistate("MISSING", {"SOURCE NETWORK", "STATION ELSEWHERE", "END"});
    ASSERT_TRUE(any && one && missing);
    gremoteClient::instance().attachAll();
    EXPECT_TRUE(waitFor([&] { return missing->autoMasked() == 1; }));

    auto plant = quickStation("PLANT");
    ASSERT_TRUE(up(*plant));
    EXPECT_TRUE(waitFor([&] { return any->invalid() == 0 && any->condition() == 0 && one->invalid() == 0 && one->condition() == 0; }));

    setOnExecutor(*pump, 1);
    EXPECT_TRUE(waitFor([&] { return any->condition() == 1 && one->condition() == 1; }));
    // A remote alarm that clears: no alarm is left, the station reference goes OFF.
    setOnExecutor(*pump, 0);
    EXPECT_TRUE(waitFor([&] { return any->condition() == 0 && one->condition() == 0; }));
    setOnExecutor(*pump, 1);
    EXPECT_TRUE(waitFor([&] { return any->condition() == 1 && one->condition() == 1; }));

    // Lost (the server's listener and its connections end without a word to a data link;
    // the station connection gets 81 and reconnects at once).
    gremoteServer::instance().shutdown();
    EXPECT_TRUE(waitFor([&] { return one->invalid() == 1 && any->invalid() == 1; }));
    setOnExecutor(*pump, 0);
    gremoteServer::instance().start();
    gremoteClient::instance().port = port();
    ASSERT_TRUE(up(*plant));
    EXPECT_TRUE(waitFor([&] { return one->invalid() == 0 && one->condition() == 0 && any->invalid() == 0 && any->condition() == 0; }));
    setOnExecutor(*pump, 1);
    EXPECT_TRUE(waitFor([&] { return one->condition() == 1; }));
    gremoteClient::instance().detachAll();
}

// A NETWORK source with REGISTER through its remote register's masks and validity: a masked
// report masks the local register automatically whatever else it says; the next unmasked
// report ends that mask, with the local register invalid when the remote one is, and with the
// remote state, valid, when the remote one has a state.
TEST_F(remoteClient, NetworkRegisterReferenceTakesTheRemoteMaskAndValidity) {
    auto [pump, one] = referencedPump();
    ASSERT_TRUE(pump && one);
    gremoteClient::instance().attachAll();
    auto plant = quickStation("PLANT");
    ASSERT_TRUE(up(*plant));
    ASSERT_TRUE(waitFor([&] { return one->invalid() == 0 && one->condition() == 0; }));

    auto masked = [pump](bool on) { return [pump, on] { pump->setMaskedByUser(on, gregister::tell::quietly); }; };
    auto state = [pump](int on) { return [pump, on] { bistateOf(*pump).setState(on, 1, 0); }; };
    const std::function<void()> invalid = [pump] { pump->markInvalid(); };
    constexpr int any = -1;
    struct step {
        const char* report;
        std::function<void()> change;
        int mirrorMasked, mirrorInvalid;  // the report, as the mirror holds it
        int autoMasked, invalid, condition;  // the local register after it
    };
    const step steps[] = {
        {"masked, valid", masked(true), 1, 0, 1, any, any},
        {"masked, invalid", invalid, 1, 1, 1, any, any},
        {"unmasked, invalid", masked(false), 0, 1, 0, 1, any},
        {"unmasked, valid", state(1), 0, 0, 0, 0, 1},
        {"masked again, valid", masked(true), 1, 0, 1, any, any},
        {"unmasked, valid, unchanged", masked(false), 0, 0, 0, 0, 1},
    };
    auto holds = [](int expected, int actual) { return expected == any || expected == actual; };
    for (const step& s : steps) {
        SCOPED_TRACE(s.report);
        gworkQueue::instance().post(new regtest::RunOnExecutor(s.change), gworkQueue::posting::waitUntilRun);
        // The report reached the mirror; the work it posted for the source has run.
        ASSERT_TRUE(waitFor([&] {
            gregister* mirror = plant->mirror(gstr("PUMP"));
            return mirror && (mirror->isMasked() ? 1 : 0) == s.mirrorMasked && mirror->invalid() == s.mirrorInvalid;
        }));
        EXPECT_TRUE(waitFor([&] {
            drain();
            return holds(s.autoMasked, one->autoMasked()) && holds(s.invalid, one->invalid()) &&
                   holds(s.condition, one->condition());
        })) << "automatically masked " << one->autoMasked() << ", invalid " << one->invalid() << ", condition "
            << one->condition();
    }
    gremoteClient::instance().detachAll();
}

// A station added after the references were attached is found by name without letter case,
// as every other station lookup finds it: its references stop being masked and follow it.
TEST_F(remoteClient, LateAddedStationTakesReferencesOfAnotherCase) {
    gregister* pump = bistate("PUMP", {"LEVEL ALARM"});
    ASSERT_TRUE(pump);
    setOnExecutor(*pump, 1);
    gregister* any = bistate("ANY", {"SOURCE NETWORK", "STATION plant", "END"});
    gregister* one = bistate("ONE", {"SOURCE NETWORK", "STATION Plant", "REGISTER PUMP", "END"});
    ASSERT_TRUE(any && one);
    gremoteClient::instance().attachAll();
    EXPECT_TRUE(waitFor([&] { return any->autoMasked() == 1 && one->autoMasked() == 1; }));

    auto plant = quickStation("PLANT");
    ASSERT_TRUE(up(*plant));
    EXPECT_TRUE(waitFor([&] {
        return any->autoMasked() == 0 && one->autoMasked() == 0 && any->condition() == 1 && one->condition() == 1;
    }));
    gremoteClient::instance().detachAll();
}

// The local station's references attach to the mirrors of a station that is up, and
// detach, in another thread than the connection's, which meanwhile applies the server's
// changes to those mirrors and tells their followers.
TEST_F(remoteClient, ReferencesAttachWhileTheConnectionAppliesChanges) {
    auto [pump, one] = referencedPump();
    ASSERT_TRUE(pump && one);
    auto plant = quickStation("PLANT");
    ASSERT_TRUE(up(*plant));
    std::atomic<bool> done{false};
    std::thread changes([&] {
        for (int state = 1; !done.load(); state ^= 1) setOnExecutor(*pump, state);
    });
    for (int i = 0; i < 100; ++i) {
        gremoteClient::instance().attachAll();
        gremoteClient::instance().detachAll();
    }
    done = true;
    changes.join();
    gremoteClient::instance().attachAll();
    setOnExecutor(*pump, 1);
    EXPECT_TRUE(waitFor([&] { return one->invalid() == 0 && one->condition() == 1; }));
    gremoteClient::instance().detachAll();
}

}  // namespace
