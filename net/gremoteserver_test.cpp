#include "net/gremoteserver.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>

#include <linux/sockios.h>
#include <unistd.h>

#include <gtest/gtest-spi.h>

#include "foundation/gmemorystream.h"
#include "foundation/plog.h"
#include "net/gstationtransfer.h"
#include "registers/ganalogsupplement.h"
#include "net/nettestsupport.h"
#include "platform/registry.h"
#include "platform/testsyscall.h"
#include "resources/stringids.h"
#include "screens/gindobject.h"
#include "screens/screentestsupport.h"
#include "security/gsignonsession.h"
#include "security/guserdatabase.h"
#include "station/gbitmaphashtable.h"
#include "station/gstationloader.h"

using namespace nettest;
using namespace gpeer;

namespace {

class stationServer : public serverTest {
protected:
    // How the peer's connection ends: what the server said before it is read past (a
    // bounded amount), then the failure of the next read.
    static int32_t endOf(gpeerClient& peer) {
        constexpr int mostBytesBeforeTheEnd = 100000;
        int32_t failure = 0;
        for (int i = 0; failure == 0 && i < mostBytesBeforeTheEnd; ++i) failure = readFailure(peer);
        return failure;
    }
};

// The opening and transfer of an empty station (the body is [0][2]) with nobody signed on,
// for each version the rules tell apart.
TEST_F(stationServer, TransferOfEachVersion) {
    struct {
        uint32_t version;
        wire opening;       // what the client sends first
        wire header;        // what the server answers before the client's choice
        wire choice;        // the client's answer
        wire rest;          // the server's remaining bytes of the transfer
    } cases[] = {
        {501, wire().b(1), wire(), wire(), wire().b(0).b(2).b(26)},
        {510, wire().b(2).u32(510), wire(), wire(), wire().b(0).b(2).b(26)},
        {511, wire().b(2).u32(511), wire().b(37).u32(600), wire().b(0), wire().b(0).b(2).b(26)},
        {513, wire().b(2).u32(513), wire().b(37).u32(600), wire().b(0), wire().b(0).b(0).b(2).b(26)},
        {514, wire().b(2).u32(514), wire().b(56).u32(600).b(0).raw(testDigest, 20), wire().b(1).b(0),
         wire().u32(0).b(0).b(2).b(26)},
        {516, wire().b(2).u32(516), wire().b(56).u32(600).b(0).raw(testDigest, 20), wire().b(0), wire().b(26)},
        {517, wire().b(2).u32(517), wire().b(56).u32(600).b(0).raw(testDigest, 20), wire().b(1).b(0),
         wire().u32(0).b(0).b(2).b(26)},
        {519, wire().b(2).u32(519), wire().b(56).u32(600).b(0).raw(testDigest, 20), wire().b(0), wire().b(26)},
        {520, wire().b(2).u32(520), wire().b(56).u32(600).b(0).raw(testDigest, 20), wire().b(1).b(1),
         wire().u32(1).b(38).b(40).b(0).b(2).b(26)},
        {600, wire().b(2).u32(600), wire().b(56).u32(600).b(0).raw(testDigest, 20), wire().b(1).b(0),
         wire().u32(0).b(0).b(2).b(26)},
    };
    for (const auto& c : cases) {
        auto peer = connect(c.version);
        send(*peer, c.opening);
        expectNext(*peer, c.header, "header");
        if (!c.choice.bytes.empty()) send(*peer, c.choice);
        expectNext(*peer, c.rest, "rest");
        SCOPED_TRACE(c.version);
    }
}

// The current user after the body: a second name only from 517.
TEST_F(stationServer, CurrentUserHeaderBySecondNameVersion) {
    guserEntry& ann = addUser("ann", guserLevelOperator, "pw");
    {
        gmutexLock lock(gsecuritySession().mutex(), gtimeout::infinite);
        gsecuritySession().signedOnUser = &ann;
    }
    for (uint32_t version : {516u, 517u}) {
        auto peer = connect(version);
        send(*peer, wire().b(2).u32(version));
        expectNext(*peer, wire().b(56).u32(600).b(0).raw(testDigest, 20), "header");
        send(*peer, wire().b(0));
        wire user = wire().b(24).str("ann");
        if (version >= 517) user.nullStr();
        expectNext(*peer, user, "user");
    }
    gmutexLock lock(gsecuritySession().mutex(), gtimeout::infinite);
    gsecuritySession().signedOnUser = nullptr;
}

// A register of the station: its settings in the body (by the register's own writer) and
// its flags message when the main exchange starts; the item count counts it.
TEST_F(stationServer, StationWithRegistersIsMirrored) {
    ASSERT_NE(bistate("PUMP", {"LEVEL ALARM"}), nullptr);
    ASSERT_NE(define("ANALOG_REG", "FLOW", {}), nullptr);
    auto peer = connect(600);
    peer->openStation();
    gpeerClient::station s = peer->receiveStation();
    EXPECT_EQ(s.header, 56);
    EXPECT_EQ(s.itemCount, 2u);
    EXPECT_EQ(s.registers, 2);
    peer->sendLogOnlyAlarms(false);
    gpeerClient::message first = peer->readUntil(codeRegisterFlags);
    EXPECT_TRUE(first.name == "PUMP" || first.name == "FLOW");
    EXPECT_NE(peer->mirror("PUMP"), nullptr);
}

// Authentication from 511: a wrong digest costs a 27 and the same connection may try again;
// an unknown name is given the same id each time it is asked about.
TEST_F(stationServer, AuthenticationRetriesAndStableUnknownIds) {
    setSecurity("ConnectAuthentication", 1);
    guserEntry& ann = addUser("ann", guserLevelOperator, "secret");
    auto peer = connect(511);
    send(*peer, wire().b(2).u32(511));
    expectNext(*peer, wire().b(52), "52");
    uint32_t ids[2];
    for (uint32_t& id : ids) {
        send(*peer, wire().b(53).str("nobody"));
        std::vector<uint8_t> answer = receive(*peer, 8);
        id = static_cast<uint32_t>(answer[4] << 24 | answer[5] << 16 | answer[6] << 8 | answer[7]);
        send(*peer, wire().raw(std::string(20, 'x').data(), 20));
        expectNext(*peer, wire().b(27), "27");
    }
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_NE(ids[0], gunknownUserId(gstr("somebody else")));
    send(*peer, wire().b(53).str("ann"));
    expectNext(*peer, wire().u32(gsecuritySession().salt).u32(ann.userId), "salt and id");
    uint8_t digest[20];
    passwordDigest(gsecuritySession().salt, ann.userId, gstr("secret"), digest);
    send(*peer, wire().raw(digest, 20));
    expectNext(*peer, wire().b(54).b(37).u32(600), "54 then 37");
}

// A bound no honest peer reaches: the tenth failure closes the connection, and the log
// line names neither the user nor anything typed.
TEST_F(stationServer, AuthenticationAttemptsAreBounded) {
    setSecurity("ConnectAuthentication", 1);
    auto peer = connect(600);
    send(*peer, wire().b(2).u32(600));
    expectNext(*peer, wire().b(52), "52");
    for (int i = 0; i < 10; ++i) {
        send(*peer, wire().b(53).str("mallory"));
        receive(*peer, 8);
        send(*peer, wire().raw(std::string(20, 'p').data(), 20));
        expectNext(*peer, wire().b(27), "27");
    }
    EXPECT_EQ(readFailure(*peer), fsocketError::closedOrReset);
    EXPECT_TRUE(waitFor([this] { return window.contains("after 10 failed attempts"); }));
    EXPECT_EQ(window.all().find("mallory"), std::string::npos);
}

// Authentication takes the checks of a sign-on from another computer: the built-in
// administrator's initial password is refused, each failure is logged with its origin, and
// an origin that keeps failing waits longer for each attempt.
TEST_F(stationServer, AuthenticationTakesTheSignOnChecks) {
    using clock = securitytest::fakeThrottleClock;
    clock::install();
    setSecurity("ConnectAuthentication", 1);
    auto* admin = new guserEntry(true);
    admin->name.assign("System administrator");
    admin->level = guserLevelOperator;
    passwordDigest(gsecuritySession().salt, admin->userId, guserDatabase::initialPassword(), admin->digest);
    {
        gmutexLock lock(gsecuritySession().mutex(), gtimeout::infinite);
        ASSERT_EQ(gsecuritySession().users.insert(admin), 1);
    }
    guserEntry& ann = addUser("ann", guserLevelOperator, "secret");
    auto attempt = [](gpeerClient& peer, const guserEntry& user, const uint8_t* digest) {
        send(peer, wire().b(53).str(std::string(user.name.view())));
        receive(peer, 8);
        send(peer, wire().raw(digest, 20));
    };
    auto peer = connect(600);
    send(*peer, wire().b(2).u32(600));
    expectNext(*peer, wire().b(52), "52");
    attempt(*peer, *admin, admin->digest);
    expectNext(*peer, wire().b(27), "initial password");
    EXPECT_TRUE(waitFor([this] { return window.contains("Authentication from 127.0.0.1 refused: the initial password"); }));
    const uint8_t wrong[20] = {};
    for (int i = 0; i < 5; ++i) {
        attempt(*peer, ann, wrong);
        expectNext(*peer, wire().b(27), "27");
    }
    EXPECT_EQ(clock::waits, (std::vector<uint32_t>{500, 1000}));
    EXPECT_TRUE(waitFor([this] { return window.count("Authentication from 127.0.0.1 failed") == 5; }));
    EXPECT_EQ(window.all().find("ann"), std::string::npos);
    // The right password waits its turn too, and then the origin starts afresh.
    attempt(*peer, ann, ann.digest);
    expectNext(*peer, wire().b(54).b(56), "accepted");
    EXPECT_EQ(clock::waits, (std::vector<uint32_t>{500, 1000, 2000}));
    clock::remove();
}

// A peer that cannot authenticate (below 511) is closed without a byte when authentication
// is required: it would take the register messages for a station body.
TEST_F(stationServer, OldPeerIsClosedWhenAuthenticationIsRequired) {
    setSecurity("ConnectAuthentication", 1);
    ASSERT_NE(bistate("PUMP"), nullptr);
    for (uint32_t version : {501u, 510u}) {
        auto peer = connect(version);
        peer->openStation();
        EXPECT_EQ(readFailure(*peer), fsocketError::closedOrReset) << version;
    }
}

// A settings store that cannot be read (damaged, or not opened at all) cannot say that
// authentication was turned off, nor keep the salt of the passwords: the server requires
// authentication (an old peer that cannot give it is closed), and the user database
// refuses its saves. A missing store is a new one and changes neither.
TEST_F(stationServer, AnUnreadableSettingsStoreRequiresAuthenticationAndKeepsPasswordsUnsaved) {
    const std::string store = platform::RegistryStore::defaultDatabasePath();
    enum class shape { missing, damaged, notOpened };
    const struct {
        const char* name;
        shape made;
        bool closed;  // authentication required, password saves refused
    } cases[] = {{"missing", shape::missing, false}, {"damaged", shape::damaged, true},
                 {"cannot be opened", shape::notOpened, true}};
    ASSERT_NE(bistate("PUMP"), nullptr);
    // The store goes only once the connections that read it are served: the peers of a case
    // close as it ends, and the server's threads end after them.
    const auto servedOut = [] { return gremoteServer::instance().threadCount() == 0; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(waitFor(servedOut));
        platform::RegistryStore::resetInstance();
        std::filesystem::remove_all(store);
        if (c.made == shape::damaged) std::ofstream(store) << "no settings store";
        if (c.made == shape::notOpened) std::filesystem::create_directory(store);

        auto peer = connect(600);
        send(*peer, wire().b(2).u32(600));
        if (c.closed)
            expectNext(*peer, wire().b(52), "authentication asked");
        else
            expectNext(*peer, wire().b(56).u32(600).b(0).raw(testDigest, 20), "header");
        auto old = connect(510);
        send(*old, wire().b(2).u32(510));
        if (c.closed) {
            EXPECT_EQ(readFailure(*old), fsocketError::closedOrReset);
        } else {
            expectNext(*old, wire().b(0), "the station's transfer begins");
        }

        guserDatabase::load(gsecuritySession());
        EXPECT_EQ(guserDatabase::saveBlocked(), c.closed ? 1 : 0);
    }
    ASSERT_TRUE(waitFor(servedOut));
    platform::RegistryStore::resetInstance();
    std::filesystem::remove_all(store);
}

// The gates: with AllowConnect off, kinds 1, 2, 3 and 6 are closed at once; an unknown kind
// is closed too; kinds 4 and 5 are still served (and refused per request).
TEST_F(stationServer, ClosedGatesCloseWithoutAWord) {
    setSecurity("AllowConnect", 0);
    setSecurity("AllowRtsRequests", 1);
    for (wire opening : {wire().b(1), wire().b(2).u32(600), wire().b(3).u32(600), wire().b(6).u32(600), wire().b(9)}) {
        auto peer = connect(600);
        send(*peer, opening);
        EXPECT_EQ(readFailure(*peer), fsocketError::closedOrReset) << int(opening.bytes[0]);
    }
    setSecurity("AllowRtsRequests", 0);
    auto peer = connect(600);
    send(*peer, wire().b(4).i32(7).str("RUN").i32(0));
    expectNext(*peer, requestDenied(7, "RUN"), "refused");
}

// The sign-on codes' version gate: a peer of 514 sends no LogOnlyAlarms byte, so a 55 right
// after the transfer is read as a request; a peer of 515 has its first byte taken as the flag.
TEST_F(stationServer, LogOnlyAlarmsByteByAnnouncedVersion) {
    for (uint32_t version : {514u, 515u}) {
        auto peer = connect(version);
        peer->openStation();
        peer->receiveStation();
        if (version >= 515) send(*peer, wire().b(0));
        send(*peer, wire().b(55).str("who"));
        expectNext(*peer, wire().b(55).u32(gsecuritySession().salt).u32(gunknownUserId(gstr("who"))), "55 answer");
    }
}

// Sign-on over the main exchange at 600, with the broadcast of the current user.
TEST_F(stationServer, SignOnByDigest) {
    addUser("ann", guserLevelOperator, "pw");
    auto peer = station(600);
    peer->signOn("ann", "pw");
    peer->readUntil(codeAccepted);
    EXPECT_TRUE(waitFor([] {
        gmutexLock lock(gsecuritySession().mutex(), gtimeout::infinite);
        return gsecuritySession().signedOnUser != nullptr;
    }));
    peer->close();
    // The user of a connection that ends is signed off.
    EXPECT_TRUE(waitFor([] {
        gmutexLock lock(gsecuritySession().mutex(), gtimeout::infinite);
        return gsecuritySession().signedOnUser == nullptr;
    }));
}

// The user record of code 25 goes to the connection whose user signed on: the name, the
// second name from 517, the user's level, the acknowledge and control clearances, the
// shift's end.
TEST_F(stationServer, OwnUserRecordByVersion) {
    addUser("ann", guserLevelOperator, "pw");
    for (uint32_t version : {600u, 516u}) {
        SCOPED_TRACE(version);
        auto peer = station(version);
        peer->signOn("ann", "pw");
        peer->readUntil(codeAccepted);
        // The sign-on is logged, and its log event reaches the peer before the record.
        EXPECT_EQ(peer->readMessage().code, codeLogEvent);
        gmemoryStream expected;
        expected.setPeerVersion(version);
        {
            gmutexLock lock(gsecuritySession().mutex(), gtimeout::infinite);
            ASSERT_NE(gsecuritySession().signedOnUser, nullptr);
            gsecuritySession().shiftEnd.writeTo(expected);
            expected.flush();
        }
        wire record = wire().b(25).str("ann");
        if (version >= since::secondName) record.nullStr();
        record.b(guserLevelOperator).b(gsecuritySession().current.clearances[gclearanceLevels::acknowledge]);
        record.b(gsecuritySession().current.clearances[gclearanceLevels::control]);
        record.raw(expected.bytes().data(), expected.bytes().size());
        expectNext(*peer, record, "25");
        peer->close();
        EXPECT_TRUE(waitFor([] {
            gmutexLock lock(gsecuritySession().mutex(), gtimeout::infinite);
            return gsecuritySession().signedOnUser == nullptr;
        }));
        // The next round counts its own connection among the running ones: this one must
        // have left the list first.
        EXPECT_TRUE(waitFor([] { return running() == 0; }));
    }
}

// Code 22: the handle is an int32 from 514 and a four-byte string below; a handle that names
// no control ends the connection; a string of another length does too.
TEST_F(stationServer, ControlHandleFormsAndUnknownHandles) {
    {
        auto peer = station(600);
        send(*peer, wire().b(22).i32(1).i32(12345));
        EXPECT_EQ(readFailure(*peer), fsocketError::closedOrReset);
    }
    {
        auto peer = station(513);
        send(*peer, wire().b(22).i32(1).str("abc"));
        EXPECT_EQ(readFailure(*peer), fsocketError::closedOrReset);
    }
    gmemoryStream old;
    old.setPeerVersion(513);
    writeControlHandle(old, 0x04030201);
    old.flush();
    EXPECT_EQ(old.bytes(), wire().str("\x01\x02\x03\x04").bytes);
    EXPECT_EQ(readControlHandle(old), 0x04030201);
}

// Malformed and misplaced messages end the connection: codes of the kind-3 exchange on a
// main connection, unknown codes, a string whose tag does not check out, an answer nobody
// waits for, a screen that does not exist.
TEST_F(stationServer, ProtocolErrorsEndTheConnection) {
    for (wire bad : {wire().b(83).i32(1), wire().b(99), wire().b(55).u32(0x12345678), wire().b(13).i32(42),
                     wire().b(23).str("NO SUCH SCREEN")}) {
        auto peer = station(600);
        send(*peer, bad);
        EXPECT_EQ(readFailure(*peer), fsocketError::closedOrReset) << int(bad.bytes[0]);
    }
    EXPECT_TRUE(waitFor([this] { return listed() == 0; }));
}

// A test never binds the well-known port: a server started with the program's own port, and
// a datagram socket of any family, are refused before the system sees them, and the test that
// asked fails by name (a station of this computer's own keeps the port).
TEST_F(stationServer, ATestThatBindsTheWellKnownPortFailsAndTakesNothing) {
    constexpr int32_t noRetryWithinTheTestMs = 3600 * 1000;
    gremoteServer::instance().stop();
    gremoteServer::settings s = gremoteServer::instance().current();
    s.port = gpeer::serverPort;
    s.listenRetryMs = noRetryWithinTheTestMs;
    gremoteServer::instance().configure(s);
    EXPECT_NONFATAL_FAILURE(gremoteServer::instance().start(), "well-known port 8700");
    EXPECT_FALSE(gremoteServer::instance().isRunning());
    gremoteServer::instance().stop();
    const int datagram = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(datagram, 0);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_port = htons(gpeer::serverPort);
    int bound = 0;
    EXPECT_NONFATAL_FAILURE(bound = ::bind(datagram, reinterpret_cast<sockaddr*>(&any), sizeof any),
                            "well-known port 8700");
    EXPECT_EQ(bound, -1);
    ::close(datagram);
}

// STOPNET: a peer of 516 gets [81], one of 515 its socket closed; the listener stops and a
// new start listens again.
TEST_F(stationServer, StopTellsPeersByVersionAndStartsAgain) {
    auto p516 = station(516);
    auto p515 = station(515);
    gremoteServer::instance().stop();
    EXPECT_FALSE(gremoteServer::instance().isRunning());
    expectNext(*p516, wire().b(81), "81");
    EXPECT_EQ(readFailure(*p515), fsocketError::closedOrReset);
    gremoteServer::instance().start();
    EXPECT_TRUE(gremoteServer::instance().isRunning());
    auto again = connect(600);
    send(*again, wire().b(2).u32(600));
    expectNext(*again, wire().b(56), "56");
}

// What the server sends the peer until the connection ends (a bounded amount), and how
// the next read then fails.
std::pair<std::vector<uint8_t>, int32_t> untilTheEnd(gpeerClient& peer) {
    constexpr size_t mostBytes = 100000;
    std::vector<uint8_t> bytes;
    for (;;) {
        uint8_t b = 0;
        try {
            peer.stream().readByte(b);
        } catch (const fsocketError& e) {
            return {bytes, e.code()};
        }
        bytes.push_back(b);
        if (bytes.size() >= mostBytes) return {bytes, 0};
    }
}

// STOPNET while a peer opens: at whatever step of its opening the stop finds it, the peer is
// told [81] (from 516) and closed, and once it goes on it is sent nothing more, no station
// and no register; the stop waits for no peer that says nothing.
TEST_F(stationServer, AStopReachesAPeerAtEveryStepOfItsOpening) {
    gregister* pump = bistate("PUMP");
    ASSERT_NE(pump, nullptr);
    // A change of the register, which a peer being served would be sent.
    const auto changePump = [pump] {
        for (int flag : {1, 0})
            gworkQueue::instance().post(new regtest::RunOnExecutor([pump, flag] { pump->setInternalMasked(flag); }),
                                        gworkQueue::posting::waitUntilRun);
    };
    guserEntry& ann = addUser("ann", guserLevelOperator, "secret");
    uint8_t annDigest[20];
    passwordDigest(gsecuritySession().salt, ann.userId, gstr("secret"), annDigest);
    const wire header56 = wire().b(56).u32(600).b(0).raw(testDigest, 20);
    struct exchange {
        wire said;
        wire answered;
    };
    const struct {
        const char* step;
        uint32_t version;
        bool authentication;
        std::vector<exchange> opening;  // before the stop
        int32_t listedAtTheStop;
        wire goesOn;                    // after the stop
        wire told;
    } steps[] = {
        {"connected, nothing said", 516, false, {}, 0, wire().b(2).u32(516), wire().b(81)},
        {"within its header", 516, false, {{wire().b(2).b(0).b(0), wire()}}, 0, wire().b(2).b(4), wire().b(81)},
        {"its header answered", 516, false, {{wire().b(2).u32(516), header56}}, 0, wire().b(1).b(0), wire().b(81)},
        {"asked to authenticate", 516, true, {{wire().b(2).u32(516), wire().b(52)}}, 0, wire().b(53).str("ann"),
         wire().b(81)},
        {"its salt answered",
         600,
         true,
         {{wire().b(2).u32(600), wire().b(52)},
          {wire().b(53).str("ann"), wire().u32(gsecuritySession().salt).u32(ann.userId)}},
         0,
         wire().raw(annDigest, 20),
         wire().b(81)},
        {"its station sent, its LogOnlyAlarms byte to come",
         516,
         false,
         {{wire().b(2).u32(516), header56}, {wire().b(0), wire().b(26)}},
         1,
         wire().b(0),
         wire().b(81)},
        {"a data link, its subscriptions to come", 516, false, {{wire().b(6).u32(516), wire().u32(600)}}, 1,
         wire().b(codeListEnd), wire().b(81)},
        {"a peer of 515, its header answered", 515, false, {{wire().b(2).u32(515), header56}}, 0, wire().b(1).b(0),
         wire()},
        {"a peer of kind 1, nothing said", 501, false, {}, 0, wire().b(1), wire()},
    };
    gremoteServer& server = gremoteServer::instance();
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        setSecurity("ConnectAuthentication", s.authentication ? 1 : 0);
        ASSERT_TRUE(waitFor([&] { return server.threadCount() == 0; }));
        server.start();
        auto peer = connect(s.version);
        for (const exchange& e : s.opening) {
            send(*peer, e.said);
            expectNext(*peer, e.answered, "the opening before the stop");
        }
        ASSERT_TRUE(waitFor([&] { return server.threadCount() == 1 && listed() == s.listedAtTheStop; }));
        // The stop in a thread of its own: one that waited for the peer would fail here by
        // name, and the peer's going on then lets it end.
        std::atomic<bool> stopped{false};
        std::thread stopping([&] {
            server.stop();
            stopped.store(true);
        });
        EXPECT_TRUE(waitFor([&] { return stopped.load(); })) << "the stop waits for a peer";
        send(*peer, s.goesOn);
        stopping.join();
        changePump();
        const auto [bytes, failure] = untilTheEnd(*peer);
        EXPECT_EQ(bytes, s.told.bytes);
        EXPECT_EQ(failure, fsocketError::closedOrReset);
    }
}

// A peer that the stop finds opening and that never goes on is closed when its opening
// time-out runs out, as while the server listens: the stop leaves no connection held.
TEST_F(stationServer, AStopLeavesNoSilentOpeningHeld) {
    restartWith([](gremoteServer::settings& s) { s.openingTimeoutMs = 1000; });
    auto silent = connect(600);
    auto halfway = connect(600);
    send(*halfway, wire().b(2).b(0));
    ASSERT_TRUE(waitFor([] { return gremoteServer::instance().threadCount() == 2; }));
    gremoteServer::instance().stop();
    for (auto* peer : {silent.get(), halfway.get()}) {
        const auto [bytes, failure] = untilTheEnd(*peer);
        EXPECT_TRUE(bytes.empty());
        EXPECT_EQ(failure, fsocketError::closedOrReset);
    }
    EXPECT_TRUE(waitFor([] { return gremoteServer::instance().threadCount() == 0; }));
}

// The server's end of the peer's connection, found among this process's descriptors by the
// two ports: -1 when there is none.
int serverEndOf(gpeerClient& peer, uint16_t serverPort) {
    const auto portOf = [](int fd, bool remote) {
        sockaddr_in a{};
        socklen_t n = sizeof a;
        const int got = remote ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n)
                               : ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        return got == 0 && a.sin_family == AF_INET ? ntohs(a.sin_port) : uint16_t{0};
    };
    const uint16_t peerPort = portOf(peer.stream().socket().descriptor(), false);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        if (portOf(fd, false) == serverPort && portOf(fd, true) == peerPort) return fd;
    }
    return -1;
}

// STOPNET while the station goes to a peer that asked for it and reads nothing: the server's
// send waits for room that never comes. The stop waits for no such send, and it cuts the
// station short at once: the peer's connection ends though its send and opening time-outs
// are far off. A stop that waited for the send, or one that left the station to its next
// send, holds the connection until a time-out and fails here by name; closing the peer then
// lets it go.
TEST_F(stationServer, AStopCutsShortAStationSentToAPeerThatDoesNotRead) {
    // Both far past any wait of the test: only the stop can end the send.
    restartWith([](gremoteServer::settings& s) {
        s.sendTimeoutMs = 2 * static_cast<int32_t>(platform::conditionWait.count());
        s.openingTimeoutMs = openingLongerThanAnyTestMs;
    });
    // A picture far larger than what the sockets between the two hold once they are shrunk.
    constexpr int32_t side = 512;
    {
        auto entry = std::make_unique<gbitmapEntry>();
        entry->name.assign("pump");
        const std::string plain(static_cast<size_t>(side) * side, '\x01');
        gstr bytes(plain.data(), static_cast<int32_t>(plain.size()));
        gmutexLock hold(gstationMutex, gtimeout::infinite);
        ASSERT_EQ(entry->setPicture(grect(0, 0, side, side), bytes), 1);
        ASSERT_TRUE(glocalImageLibrary().insert(entry.get()));
        entry.release();
    }
    struct emptyLibraryAtEnd {
        ~emptyLibraryAtEnd() {
            gmutexLock hold(gstationMutex, gtimeout::infinite);
            glocalImageLibrary().removeAll();
        }
    } emptying;
    constexpr int smallestBuffer = 1024;  // the system raises it to its least
    auto peer = std::make_unique<gpeerClient>(600);
    peer->setReceiveBuffer(smallestBuffer);
    ASSERT_EQ(peer->connectLoopback(port()), 1);
    send(*peer, wire().b(2).u32(600));
    expectNext(*peer, wire().b(56).u32(600).b(0).raw(testDigest, 20), "header");
    const int serverEnd = serverEndOf(*peer, port());
    ASSERT_GE(serverEnd, 0);
    ASSERT_EQ(::setsockopt(serverEnd, SOL_SOCKET, SO_SNDBUF, &smallestBuffer, sizeof smallestBuffer), 0);
    // The station with its pictures, please; then nothing more is read, and the server's send
    // waits for room, its thread in the send: the server's end holds all it can (or, where the
    // system counts its room otherwise, the bytes on their way have long stopped moving).
    send(*peer, wire().b(1).b(1));
    int room = 0;
    socklen_t roomSize = sizeof room;
    ASSERT_EQ(::getsockopt(serverEnd, SOL_SOCKET, SO_SNDBUF, &room, &roomSize), 0);
    const int peerEnd = peer->stream().socket().descriptor();
    constexpr int stillLooks = 500;
    std::pair<int, int> onTheirWay{-1, -1};
    int unchanged = 0;
    ASSERT_TRUE(waitFor([&] {
        std::pair<int, int> now{0, 0};
        if (::ioctl(serverEnd, SIOCOUTQ, &now.first) != 0 || ::ioctl(peerEnd, FIONREAD, &now.second) != 0) return false;
        unchanged = now == onTheirWay ? unchanged + 1 : 0;
        onTheirWay = now;
        const bool full = now.first >= room || unchanged >= stillLooks;
        return full && platform::threadWaitsInCall("station peer", SYS_sendto);
    })) << "the station's send never waited for the peer";

    gremoteServer& server = gremoteServer::instance();
    std::atomic<bool> stopped{false};
    std::thread stopping([&] {
        server.stop();
        stopped.store(true);
    });
    EXPECT_TRUE(waitFor([&] { return stopped.load(); })) << "the stop waits for the station's send";
    const bool ended = waitFor([&] { return server.threadCount() == 0; });
    EXPECT_TRUE(ended) << "the station's send to the peer that does not read goes on after the stop";
    if (!ended) peer.reset();
    stopping.join();
}

// The station's close: [34] to the main connections only, then the connections are closed.
TEST_F(stationServer, StationClosingGoesToMainConnections) {
    ASSERT_NE(bistate("PUMP"), nullptr);
    auto main = station(600);
    auto link = connect(600);
    link->openDataLink({});
    // The data link is served, its subscriptions complete: the close could reach it.
    ASSERT_TRUE(waitFor([this] { return listed() == 2 && dataLinks() == 1; }));
    gremoteServer::instance().broadcastStationClosed();
    main->readUntil(codeStationClosing);
    gremoteServer::instance().stop();
    expectNext(*link, wire().b(81), "the data link hears only of the stop");
    gremoteServer::instance().closeAllConnections(0);
    EXPECT_TRUE(gremoteServer::instance().waitForThreads(10000));
}

// A start that finds its port taken says so once, with the reason, tries again quietly, and
// listens as soon as the port is free; a stop ends the tries.
TEST_F(stationServer, AStartOnATakenPortSaysSoOnceAndListensOnceThePortIsFree) {
    auto taken = std::make_unique<_fsocket>();
    taken->bind(0, 1);
    taken->listen();
    const uint16_t busy = taken->localPort();
    auto isRunning = [] { return gremoteServer::instance().isRunning() != 0; };
    gremoteServer::instance().stop();
    gremoteServer::settings s = gremoteServer::instance().current();
    s.port = busy;
    s.listenRetryMs = 50;
    gremoteServer::instance().configure(s);
    gremoteServer::instance().start();
    EXPECT_FALSE(isRunning());
    const std::string line = "The station server cannot listen on port " + std::to_string(busy) + " (" +
                             std::error_code(EADDRINUSE, std::generic_category()).message() + ")";
    // Tries come and go, and a start while they do changes nothing: still one line.
    constexpr std::chrono::milliseconds severalTries{300};
    EXPECT_FALSE(platform::eventually(isRunning, severalTries));
    gremoteServer::instance().start();
    EXPECT_EQ(window.count(line), 1) << window.all();
    taken.reset();
    EXPECT_TRUE(waitFor(isRunning));
    EXPECT_EQ(gremoteServer::instance().listeningPort(), busy);
    auto peer = station(600);
    EXPECT_EQ(running(), 1);
    EXPECT_EQ(window.count("cannot listen"), 1) << window.all();

    // Stopped while it tries: once the port is free the server still does not listen.
    peer.reset();
    gremoteServer::instance().stop();
    taken = std::make_unique<_fsocket>();
    taken->bind(busy, 1);
    taken->listen();
    gremoteServer::instance().start();
    EXPECT_EQ(window.count(line), 2) << window.all();
    gremoteServer::instance().stop();
    taken.reset();
    EXPECT_FALSE(platform::eventually(isRunning, severalTries));

    // A start with other settings while the tries go on listens at once, on its own port.
    taken = std::make_unique<_fsocket>();
    taken->bind(busy, 1);
    taken->listen();
    gremoteServer::instance().start();
    EXPECT_FALSE(isRunning());
    s.port = 0;
    gremoteServer::instance().configure(s);
    gremoteServer::instance().start();
    EXPECT_TRUE(isRunning());
    EXPECT_NE(gremoteServer::instance().listeningPort(), busy);
    EXPECT_EQ(window.count(line), 3) << window.all();
    gremoteServer::instance().stop();
}

// The number of connections is bounded; the refusals are logged once for their origin while
// the bound bites, and again once it has let a connection in.
TEST_F(stationServer, ConnectionsAreBounded) {
    restartWith([](gremoteServer::settings& s) { s.maxConnections = 2; });
    auto a = station(600);
    auto b = station(600);
    const std::string refusal = "A connection from 127.0.0.1 was refused: 2 connections are open already";
    auto refuse = [this] {
        for (int i = 0; i < 3; ++i) {
            auto c = connect(600);
            send(*c, wire().b(2).u32(600));
            EXPECT_EQ(readFailure(*c), fsocketError::closedOrReset);
        }
    };
    refuse();
    EXPECT_EQ(window.count(refusal), 1) << window.all();
    b.reset();
    EXPECT_TRUE(waitFor([] { return gremoteServer::instance().threadCount() == 1; }));
    auto c = station(600);
    refuse();
    EXPECT_EQ(window.count(refusal), 2) << window.all();
    EXPECT_EQ(window.count("connections are open already"), 2);
}

// Peers that connect and then say nothing, or stop inside their opening, are closed once the
// opening time-out runs out (logged once for their address), while a peer that finished its
// opening stays served.
TEST_F(stationServer, SilentOpeningsAreClosed) {
    withShortenedTimeOut(1000, [this](int32_t openingMs) {
        restartWith([openingMs](gremoteServer::settings& s) { s.openingTimeoutMs = openingMs; });
        // The peers of an attempt before have gone: their address starts afresh.
        EXPECT_TRUE(waitFor([] { return gremoteServer::instance().threadCount() == 0; }));
        auto served = stationWithinTheTimeOuts(600);
        if (!served) return false;
        std::vector<std::unique_ptr<gpeerClient>> silent;
        for (wire opening : {wire(), wire().b(2).b(0), wire().b(6).u32(600), wire().b(2).u32(600)}) {
            silent.push_back(connect(600));
            if (!opening.bytes.empty()) send(*silent.back(), opening);
        }
        for (auto& peer : silent) EXPECT_EQ(endOf(*peer), fsocketError::closedOrReset);
        const std::string line = "had not finished their opening within " + std::to_string(openingMs) + " ms";
        EXPECT_TRUE(waitFor([] { return gremoteServer::instance().threadCount() == 1; }));
        EXPECT_EQ(window.count(line), 1) << window.all();
        EXPECT_EQ(running(), 1);
        auto again = stationWithinTheTimeOuts(600);
        if (!again) return false;
        EXPECT_EQ(running(), 2);
        return true;
    });
}

// A peer that stops in the middle of a message after its opening is closed once the message
// time runs out (logged once for its address), whatever the message; a peer that is silent
// between messages stays served.
TEST_F(stationServer, MessagesThatStopHalfwayAreClosed) {
    setSecurity("AllowRtsRequests", 1);
    withShortenedTimeOut(200, [this](int32_t messageMs) {
        restartWith([messageMs](gremoteServer::settings& s) {
            s.messageTimeoutMs = messageMs;
            // Only the message time is under test: no opening is cut short by a busy machine.
            s.openingTimeoutMs = openingLongerThanAnyTestMs;
        });
        // The peers of an attempt before have gone: their address starts afresh.
        EXPECT_TRUE(waitFor([] { return gremoteServer::instance().threadCount() == 0; }));
        auto idle = stationWithinTheTimeOuts(600);
        if (!idle) return false;
        // A salt request without its whole name, a control request without its handle, a
        // screen acknowledgement without its name: each begun once every peer is through its
        // opening, so that none is closed while the next is opened.
        const wire halves[] = {wire().b(codeSalt).b(0), wire().b(codeRunControl).i32(1).b(0), wire().b(codeAcknowledgeScreen)};
        std::vector<std::unique_ptr<gpeerClient>> stalled;
        for (size_t i = 0; i < std::size(halves); ++i) {
            stalled.push_back(stationWithinTheTimeOuts(600));
            if (!stalled.back()) return false;
        }
        for (size_t i = 0; i < std::size(halves); ++i) send(*stalled[i], halves[i]);
        // The second request of a legacy series, begun after the first was answered.
        stalled.push_back(connect(600));
        try {
            send(*stalled.back(), wire().b(5).i32(7).str("NOPE").i32(0));
            receive(*stalled.back(), 1);
        } catch (const fsocketError& e) {
            EXPECT_EQ(e.code(), fsocketError::closedOrReset);
            return false;
        }
        send(*stalled.back(), wire().b(0).i32(8).b(0));
        for (auto& peer : stalled) EXPECT_EQ(endOf(*peer), fsocketError::closedOrReset);
        EXPECT_TRUE(waitFor([] { return gremoteServer::instance().threadCount() == 1; }));
        const std::string line = "had not finished a message within " + std::to_string(messageMs) + " ms";
        EXPECT_EQ(window.count(line), 1) << window.all();
        send(*idle, wire().b(codeKeepAlive).b(codeKeepAlive));
        EXPECT_EQ(running(), 1);
        return true;
    });
}

// A peer asked to authenticate may have a person type the password: the request gives it
// the longer authentication time-out (a silent peer opened after it is closed first), and
// a peer that never answers is closed when that runs out.
TEST_F(stationServer, AuthenticationHasTimeToBeTyped) {
    setSecurity("ConnectAuthentication", 1);
    guserEntry& ann = addUser("ann", guserLevelOperator, "secret");
    // A peer through its opening to the request for its password, under a short opening
    // time-out (and as short an authentication time-out when asked) that keeps the test
    // short. A machine too busy to ask within it closes the peer before the request, which
    // shows nothing of the authentication: then the test tries again with twice the time.
    enum class authentication { byDefault, asShort };
    auto askedForPassword = [this](authentication time) -> std::unique_ptr<gpeerClient> {
        constexpr int32_t firstOpeningMs = 150;
        for (int32_t openingMs = firstOpeningMs; openingMs <= gremoteServer::defaultOpeningTimeoutMs; openingMs *= 2) {
            restartWith([openingMs, time](gremoteServer::settings& s) {
                s.openingTimeoutMs = openingMs;
                if (time == authentication::asShort) s.authenticationTimeoutMs = openingMs;
            });
            auto peer = connect(600);
            uint8_t request = 0;
            try {
                send(*peer, wire().b(2).u32(600));
                peer->stream().readByte(request);
            } catch (const fsocketError& e) {
                EXPECT_EQ(e.code(), fsocketError::closedOrReset);
                continue;
            }
            EXPECT_EQ(request, 52);
            return peer;
        }
        ADD_FAILURE() << "no opening was answered in time";
        return nullptr;
    };
    auto typing = askedForPassword(authentication::byDefault);
    ASSERT_NE(typing, nullptr);
    auto silent = connect(600);
    EXPECT_EQ(readFailure(*silent), fsocketError::closedOrReset);
    send(*typing, wire().b(53).str("ann"));
    receive(*typing, 8);
    send(*typing, wire().raw(ann.digest, 20));
    expectNext(*typing, wire().b(54).b(56), "accepted");

    auto gone = askedForPassword(authentication::asShort);
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(readFailure(*gone), fsocketError::closedOrReset);
}

// One address holds only its share of the connections: the next is refused (logged once
// while the address holds them), and a place comes free when one of them goes.
TEST_F(stationServer, ConnectionsPerAddressAreBounded) {
    restartWith([](gremoteServer::settings& s) { s.maxConnectionsPerAddress = 2; });
    auto a = station(600);
    auto b = connect(600);
    EXPECT_TRUE(waitFor([] { return gremoteServer::instance().threadCount() == 2; }));
    for (int i = 0; i < 3; ++i) {
        auto refused = connect(600);
        EXPECT_EQ(readFailure(*refused), fsocketError::closedOrReset);
    }
    EXPECT_EQ(window.count("while 2 connections from that address are open"), 1);
    b.reset();
    EXPECT_TRUE(waitFor([] { return gremoteServer::instance().threadCount() == 1; }));
    auto c = station(600);
    EXPECT_EQ(running(), 2);
}

}  // namespace

namespace {

// An operator's edit ends by sending its messages under the register's mutex, while value
// changes go to every main connection and every data link, a new connection is sent every
// register's state, and the current user is broadcast: all take their locks in one order.
TEST_F(stationServer, EditsBroadcastsAndNewConnectionsRaceWithoutDeadlock) {
    gregister* flow = define("ANALOG_REG", "FLOW", {"SET_TITLE YES", "SET_UNITS YES", "SET_DECIMALS YES"});
    ASSERT_NE(flow, nullptr);
    auto* analog = static_cast<ganalogSupplement*>(flow->getSupplement());
    auto reader = station(600);
    auto link = connect(600);
    subscription s;
    s.cls = registerClass::analog;
    s.name = gstr("FLOW");
    s.elementCount = static_cast<uint32_t>(analog->getElementCount());
    link->openDataLink({s});
    std::atomic<bool> stop{false};
    auto drain = [&stop](gpeerClient& peer) {
        try {
            while (!stop.load()) receive(peer, 1);
        } catch (const fsocketError&) {
        }
    };
    std::thread drainReader([&] { drain(*reader); });
    std::thread drainLink([&] { drain(*link); });
    regtest::runTogether("edit, values, connections, users",
                         {[&] {
                              for (int i = 0; i < 200; ++i) {
                                  flow->lock();
                                  flow->setUserName(gstr(i % 2 ? "Flow A" : "Flow B"));
                                  flow->unlock();
                              }
                          },
                          [&] {
                              // Values change on the executor, as a source's do.
                              for (int i = 0; i < 2000; i += 100)
                                  gworkQueue::instance().post(new regtest::RunOnExecutor([analog, i] {
                                      for (int k = i; k < i + 100; ++k) analog->setAllValues(k, 0, 0);
                                  }),
                                                              gworkQueue::posting::waitUntilRun);
                          },
                          [&] {
                              // New connections are sent every register's state.
                              for (int i = 0; i < 10; ++i) {
                                  gpeerClient peer(600);
                                  ASSERT_EQ(peer.connectLoopback(port()), 1);
                                  peer.openStation();
                                  peer.receiveStation();
                                  peer.sendLogOnlyAlarms(false);
                                  peer.readUntil(codeRegisterFlags);
                                  peer.close();
                              }
                          },
                          [&] {
                              for (int i = 0; i < 200; ++i) broadcastCurrentUser(gsecuritySession());
                          }});
    stop.store(true);
    reader->close();
    link->close();
    drainReader.join();
    drainLink.join();
}

}  // namespace

namespace {

// Before a station's objects go, every connection of every kind has ended: the main and
// data-link ones of the list as well as a remote control's and a legacy series'.
TEST_F(stationServer, EveryConnectionEndsBeforeTheStationGoes) {
    setSecurity("AllowRtsRequests", 1);
    auto main = station(600);
    auto legacy = connect(600);
    send(*legacy, wire().b(5));
    auto control = connect(600);
    send(*control, wire().b(3).u32(600));
    expectNext(*control, wire().u32(600), "version");
    ASSERT_TRUE(waitFor([] { return gremoteServer::instance().threadCount() == 3; }));
    gremoteServer::instance().stop();
    gremoteServer::instance().closeAllConnections(0);
    EXPECT_EQ(gremoteServer::instance().endEveryConnection(10000), 1);
    EXPECT_EQ(gremoteServer::instance().threadCount(), 0);
}

}  // namespace

namespace {

// One change goes to each connection in the form of its own version: a mask of the
// register's source lifted from a valid register is followed by [8][name][0] for peers
// below 520 only.
TEST_F(stationServer, BroadcastsTakeEachPeersForm) {
    gregister* pump = bistate("PUMP");
    ASSERT_NE(pump, nullptr);
    setAlarmField(*pump, &galarmState::invalid, 0);
    auto old = station(519);
    auto now = station(520);
    auto setMask = [pump](int flag) {
        gworkQueue::instance().post(new regtest::RunOnExecutor([pump, flag] { pump->setInternalMasked(flag); }),
                                    gworkQueue::posting::waitUntilRun);
    };
    setMask(1);
    setMask(0);
    for (auto* peer : {old.get(), now.get()}) {
        peer->readUntil(codeAutoMask);
        gpeerClient::message lifted = peer->readUntil(codeAutoMask);
        EXPECT_EQ(lifted.name, "PUMP");
    }
    gpeerClient::message follow = old->readMessage();
    EXPECT_EQ(follow.code, codeValidity);
    EXPECT_FALSE(old->mirror("PUMP")->invalid());
    EXPECT_FALSE(now->mirror("PUMP")->invalid());
}

// Distributed log events reach every main connection in state 1 as log records, whatever
// its version; a peer that asked for alarms only gets only the alarms; events kept local go
// nowhere. A server stopped and started again sends each event once.
TEST_F(stationServer, LogEventsReachFollowingPeers) {
    auto everything = station(600);
    auto old = station(514);
    auto alarmsOnly = connect(600);
    alarmsOnly->openStation();
    alarmsOnly->receiveStation();
    alarmsOnly->sendLogOnlyAlarms(true);
    ASSERT_TRUE(waitFor([] { return running() == 3; }));
    auto link = connect(600);
    link->openDataLink({});
    ASSERT_TRUE(waitFor([] { return dataLinks() == 1; }));

    plog::write(gstr("kept here"), plog::kindPlain, plog::window::shown, plog::reach::local);
    plog::write(gstr("pump stopped"), plog::kindPlain, plog::window::shown, plog::reach::distributed);
    plog::write(gstr("pump alarm"), plog::kindAlarm, plog::window::hidden, plog::reach::distributed);
    // text/kind/no-window flag of the next log record
    auto next = [](gpeerClient& peer) {
        gpeerClient::message m = peer.readUntil(codeLogEvent);
        return m.text + "/" + std::to_string(m.logKind) + "/" + std::to_string(m.logNoWindow);
    };
    for (gpeerClient* peer : {everything.get(), old.get()}) {
        EXPECT_EQ(next(*peer), "pump stopped/0/0") << peer->version();
        EXPECT_EQ(next(*peer), "pump alarm/1/1") << peer->version();
    }
    EXPECT_EQ(next(*alarmsOnly), "pump alarm/1/1");
    // The data link gets no records: its next byte is the stop.
    gremoteServer::instance().stop();
    expectNext(*link, wire().b(81), "81");

    gremoteServer::instance().start();
    auto later = station(600);
    plog::write(gstr("once"), plog::kindPlain, plog::window::shown, plog::reach::distributed);
    plog::write(gstr("then"), plog::kindPlain, plog::window::shown, plog::reach::distributed);
    EXPECT_EQ(next(*later), "once/0/0");
    EXPECT_EQ(next(*later), "then/0/0");
}

}  // namespace

namespace {

// An indicator over one register, as the real kinds are.
class registerIndicator : public gindIndicator {
public:
    registerIndicator(gscreen& owner, gregister& reg) : gindIndicator(&owner), m_reg(reg) {
        bounds = grect(1, 1, 2, 2);
        listenTo(reg);
        owner.addIndicator(this);
        owner.addObject(this);
    }
    void draw(gdc&) override {}
    void acknowledge() override { m_reg.acknowledge(); }
    int hasAlarm() override { return m_reg.isPresent() ? 1 : 0; }
    int hasUnacknowledgedAlarm() override { return m_reg.isActive() ? 1 : 0; }
    void registerDataChanged() override {}

private:
    gregister& m_reg;
};

// The screen tests' way of feeding a station object its lines.
struct screenLines : screentest::ScreenTest {
    using ScreenTest::feed;
};

// A screen of that name with an ACK_CONTROL program and one indicator over the register.
// The executor walks the screen table after every item: the table changes while it is
// stopped, as during a load.
gscreen* alarmScreen(const char* name, gregister& reg) {
    gworkQueue::instance().stop();
    gscreenInstallKinds();
    auto* screen = static_cast<gscreen*>(gobjectKind::screen().defineObject(gstr(name)));
    if (screen) {
        for (const char* line : {"BOUNDS 0,0,99,99", "ACK_CONTROL", "END", "END"}) screenLines::feed(*screen, line);
        new registerIndicator(*screen, reg);
    }
    gworkQueue::instance().drain();
    gworkQueue::instance().start();
    return screen;
}

// After the test's peers have closed: their connections' threads look screens up as they
// serve the last messages, so the table goes once they have ended.
void dropScreens() {
    EXPECT_TRUE(waitFor([] { return gremoteServer::instance().threadCount() == 0; }));
    gworkQueue::instance().stop();
    localScreenTable().clear();
    gworkQueue::instance().drain();
    gworkQueue::instance().start();
}

// A log line never waits for a peer: the records for a main connection that stopped reading
// pile up in its outgoing bytes, and the peer is dropped once they pass the bound or its send
// time-out runs out, while the writer of the lines goes on at once. Waiting on the peer
// instead would cost a single line the whole send time-out, and the stall under way would end
// with the peer's drop: so the test asks for a line written while the stall was under way,
// with the same stall still under way after it. That holds however slowly a busy machine
// runs the writer, as long as it writes a line within the time-out.
TEST_F(stationServer, LogLinesNeverWaitForAPeerThatStoppedReading) {
    // Far longer than a busy machine takes to write a line; the peer goes by it when the
    // machine is too slow to write the bound's worth of lines first.
    constexpr int32_t sendTimeoutMs = 10000;
    restartWithSendTimeout(sendTimeoutMs);
    auto stalled = std::make_unique<gpeerClient>(600);
    stalled->setReceiveBuffer(1024);
    ASSERT_EQ(stalled->connectLoopback(port()), 1);
    stalled->openStation();
    stalled->receiveStation();
    stalled->sendLogOnlyAlarms(false);
    ASSERT_TRUE(waitFor([] { return running() == 1; }));

    const gstr line(std::string(4000, 'x').c_str());
    bool passedAStall = false;
    // Bounded by count: far more than the bound of a connection's outgoing bytes.
    for (int i = 0; i < 50000 && running() > 0; ++i) {
        const auto stallsBefore = passedAStall ? decltype(stallsUnderWay()){} : stallsUnderWay();
        plog::write(line, plog::kindPlain, plog::window::hidden, plog::reach::distributed);
        if (stallsBefore.empty()) continue;
        const auto stallsAfter = stallsUnderWay();
        passedAStall = std::any_of(stallsBefore.begin(), stallsBefore.end(), [&](const auto& stall) {
            return std::find(stallsAfter.begin(), stallsAfter.end(), stall) != stallsAfter.end();
        });
    }
    EXPECT_EQ(running(), 0) << "the peer that stopped reading is dropped";
    EXPECT_TRUE(passedAStall) << "the writer of the lines waits for the peer that stopped reading";
}

// STOPNET with a main connection whose peer stopped reading (its window full, a stall under
// way): the stop's word cannot reach it, and the stop ends at the peer's send time-out at the
// latest, with the connection closed. A stop that waited for the peer to read again would
// wait for ever; the test then lets it go by closing the peer, after failing by name.
TEST_F(stationServer, AStopEndsThoughAPeerStoppedReading) {
    // Far longer than a busy machine takes from the stall it sees to the stop, and far
    // shorter than the wait for the stop.
    constexpr int32_t sendTimeoutMs = 10000;
    static_assert(2 * sendTimeoutMs < platform::conditionWait.count());
    restartWithSendTimeout(sendTimeoutMs);
    auto stalled = std::make_unique<gpeerClient>(600);
    stalled->setReceiveBuffer(1024);
    ASSERT_EQ(stalled->connectLoopback(port()), 1);
    stalled->openStation();
    stalled->receiveStation();
    stalled->sendLogOnlyAlarms(false);
    ASSERT_TRUE(waitFor([] { return running() == 1; }));
    // Lines for the peer until the sender finds its socket full, or twice what the largest
    // send buffer of the system holds, whichever comes first (a server that did not time its
    // peers' stalls would never say): half the bound of a connection's outgoing bytes.
    constexpr size_t lineBytes = 4000;
    constexpr size_t mostLines = (size_t{8} << 20) / lineBytes;
    static_assert(mostLines * lineBytes <= gsocketStream::maxGatheredBytes / 2);
    const gstr line(std::string(lineBytes, 'x').c_str());
    for (size_t i = 0; i < mostLines && stallsUnderWay().empty(); ++i)
        plog::write(line, plog::kindPlain, plog::window::hidden, plog::reach::distributed);

    gremoteServer& server = gremoteServer::instance();
    std::atomic<bool> stopped{false};
    std::thread stopping([&] {
        server.stop();
        stopped.store(true);
    });
    const bool ended = waitFor([&] { return stopped.load(); });
    EXPECT_TRUE(ended) << "the stop waits for a peer that stopped reading";
    if (!ended) stalled.reset();
    stopping.join();
    EXPECT_FALSE(server.isRunning());
    EXPECT_TRUE(waitFor([&] { return server.threadCount() == 0; })) << "the stalled peer's connection stays open";
}

// STOPNET with a peer that stays connected but reads nothing more while its window has room:
// the word goes out, and the peer neither reads it nor closes. Its connection is closed at its
// send time-out rather than left waiting for the peer, and the word still reaches the peer
// before the end.
TEST_F(stationServer, APeerToldOfTheStopThatNeverClosesIsClosedAtItsSendTimeOut) {
    auto silent = station(600);
    gremoteServer& server = gremoteServer::instance();
    server.stop();
    EXPECT_TRUE(waitFor([&] { return server.threadCount() == 0; })) << "the told peer's connection stays open";
    const auto [bytes, end] = untilTheEnd(*silent);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.back(), codeServerStops) << "the word is the last the peer reads";
    EXPECT_EQ(end, fsocketError::closedOrReset);
}

// Code 23 acknowledges the screen's alarms for the user signed on from that connection, by
// his level, even though nobody is signed on here; the screen's ACK_CONTROL program does not
// start for an acknowledgement from another computer.
TEST_F(stationServer, AcknowledgeScreenFromAPeerUsesTheLevelOfItsUser) {
    gregister* pump = bistate("PUMP", {"LEVEL ALARM"});
    ASSERT_NE(pump, nullptr);
    setAlarmField(*pump, &galarmState::invalid, 0);
    screentest::RecordingShell programs;
    gservicesScope<gscreenServices> screens{{.programs = &programs}};
    gscreen* screen = alarmScreen("PLANT", *pump);
    // The screen's indicator listens to the register: the screen goes first.
    struct dropAtEnd {
        ~dropAtEnd() { dropScreens(); }
    } dropping;
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(screen->ackControl.isBound());
    pump->setAlarmState(1, gregister::report::forced);
    ASSERT_EQ(pump->acknowledged(), 0);
    auto executorIsDone = [] {
        gworkQueue::instance().post(new regtest::RunOnExecutor([] {}), gworkQueue::posting::waitUntilRun);
    };

    addUser("ann", guserLevelSupervisor, "pw");
    auto peer = station(600);
    // Nobody is signed on from this connection: nothing happens. The answer to the 55 that
    // follows shows that the 23 has been served.
    send(*peer, wire().b(23).str("PLANT").b(55).str("who"));
    peer->readUntil(codeSalt);
    executorIsDone();
    EXPECT_EQ(pump->acknowledged(), 0);

    peer->signOn("ann", "pw");
    peer->readUntil(codeAccepted);
    send(*peer, wire().b(23).str("PLANT"));
    EXPECT_TRUE(waitFor([pump] { return pump->acknowledged() != 0; }));
    executorIsDone();
    EXPECT_TRUE(programs.started.empty()) << "no ACK_CONTROL for another computer's acknowledgement";
}

// A message's time runs from its first byte to its last. A peer that falls quiet after a
// whole message is served whenever it speaks again; a lone peer that stops inside a message
// is closed though nothing else happens at the server (the opening time, far longer, is no
// reason to look at it).
TEST_F(stationServer, AMessagesTimeRunsFromItsFirstByteToItsLast) {
    gregister* pump = bistate("PUMP", {"LEVEL ALARM"});
    ASSERT_NE(pump, nullptr);
    screentest::RecordingShell programs;
    gservicesScope<gscreenServices> screens{{.programs = &programs}};
    ASSERT_NE(alarmScreen("PLANT", *pump), nullptr);
    struct dropAtEnd {
        ~dropAtEnd() { dropScreens(); }
    } dropping;
    restartWith([](gremoteServer::settings& s) {
        s.messageTimeoutMs = 100;
        s.openingTimeoutMs = 60000;
    });
    auto quiet = station(600);
    auto lone = station(600);
    // A sign-on request, answered, and a screen acknowledgement, which does nothing with
    // nobody signed on: the next answer shows that it was served.
    auto speak = [&quiet] {
        send(*quiet, wire().b(codeSalt).str("ann").b(codeAcknowledgeScreen).str("PLANT"));
        quiet->readUntil(codeSalt);
    };
    EXPECT_NO_THROW(speak());
    // Begun after the quiet peer's messages ended, and closed only once its time ran out:
    // by then the quiet peer has been quiet for longer than a message's time.
    send(*lone, wire().b(codeSalt).b(0));
    EXPECT_EQ(endOf(*lone), fsocketError::closedOrReset);
    EXPECT_NO_THROW(speak()) << "a peer quiet between messages is served";
    EXPECT_EQ(running(), 1);
    EXPECT_EQ(window.count("had not finished a message within 100 ms"), 1) << window.all();
}

}  // namespace
