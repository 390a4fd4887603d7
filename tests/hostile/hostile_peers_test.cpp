// A station server in this process against peers that misbehave on purpose. Every hostile
// peer speaks from an address of its own on the loopback network (127.0.0.x), as a real
// attacker's computer would, while the well-behaved peer comes from 127.0.0.1; each case is
// bounded in count, and every wait is for a condition with a limit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "foundation/plog.h"
#include "net/ghostdiscovery.h"
#include "net/gpeerprotocol.h"
#include "net/nettestsupport.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOSTILE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define HOSTILE_ASAN 1
#endif
#ifdef HOSTILE_ASAN
// The sanitizer's own count of the heap in use (its runtime has it whatever the compiler,
// though not every compiler ships the header that declares it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace nettest;
using namespace gpeer;

namespace {

// The bytes the heap holds for the program now.
size_t heapInUse() {
#ifdef HOSTILE_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// A raw TCP connection from a loopback address of its own; closed with the object.
class rawPeer {
public:
    rawPeer(uint8_t sourceHost, uint16_t port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0) return;
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + sourceHost);
        // Longer than the opening time-out, and what a busy machine takes beyond it to close.
        timeval receiveLimit{std::chrono::duration_cast<std::chrono::seconds>(platform::conditionWait).count(), 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &receiveLimit, sizeof receiveLimit);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server.sin_port = htons(port);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
            ::connect(m_fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~rawPeer() {
        if (m_fd >= 0) ::close(m_fd);
    }
    rawPeer(const rawPeer&) = delete;
    rawPeer& operator=(const rawPeer&) = delete;

    bool connected() const { return m_fd >= 0; }
    // False once the server has closed its end (a send then fails, or is simply dropped).
    bool send(const std::vector<uint8_t>& bytes) {
        return m_fd >= 0 && ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Reads and drops what the server sends until it closes (true) or goes quiet for the
    // receive limit (false).
    bool closedByServer() {
        uint8_t buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n == 0) return true;
            if (n < 0) return errno == ECONNRESET;
        }
    }
    void shrinkReceiveBuffer() {
        int bytes = 1024;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }

private:
    int m_fd = -1;
};

// The hostile computers' host numbers on the loopback network.
enum hostileHost : uint8_t {
    silentHost = 2,
    garbageHost = 3,
    floodHost = 4,
    stallingHost = 10,
    linkHost = 11,
};

// The opening time the server gives: longer than any run of a test, so that a busy machine
// never closes a well-behaved peer (a data link with thousands of subscriptions among them)
// before its opening is through. The test of silent openings shortens it.
constexpr int32_t testOpeningTimeoutMs = openingLongerThanAnyTestMs;
constexpr int32_t perAddress = 8;
constexpr size_t heapSlack = 8 * 1024 * 1024;

class hostilePeers : public serverTest {
protected:
    void SetUp() override {
        serverTest::SetUp();
        restartWith([](gremoteServer::settings& s) {
            s.openingTimeoutMs = testOpeningTimeoutMs;
            s.maxConnectionsPerAddress = perAddress;
        });
        pump = bistate("PUMP");
        ASSERT_NE(pump, nullptr);
        good = station(600);
    }
    void TearDown() override {
        good.reset();
        serverTest::TearDown();
    }

    // The well-behaved peer is still connected, and a new one is served in full.
    void expectGoodPeerServed(const char* after) {
        SCOPED_TRACE(after);
        good->stream().socket().setReceiveTimeout(1);
        EXPECT_NE(readFailure(*good), fsocketError::closedOrReset);
        auto fresh = connect(600);
        fresh->openStation();
        gpeerClient::station s = fresh->receiveStation();
        EXPECT_EQ(s.registers, 1);
    }

    // Waits until only the well-behaved peer's connection is left.
    static bool onlyTheGoodPeerLeft() {
        return waitFor([] { return gremoteServer::instance().threadCount() == 1; });
    }

    static std::vector<uint8_t> opening(uint8_t kind) {
        wire w = wire().b(kind);
        if (kind != static_cast<uint8_t>(gpeer::kind::oldStation) && kind != static_cast<uint8_t>(gpeer::kind::legacyOne) &&
            kind != static_cast<uint8_t>(gpeer::kind::legacySeries))
            w.u32(600);
        return w.bytes;
    }

    gregister* pump = nullptr;
    std::unique_ptr<gpeerClient> good;
};

// Connections that say nothing, or stop inside their opening, hold no place for long, and
// one address never holds more than its share.
TEST_F(hostilePeers, SilentAndHalfOpenings) {
    withShortenedTimeOut(1000, [this](int32_t openingMs) {
        good.reset();
        restartWith([openingMs](gremoteServer::settings& s) { s.openingTimeoutMs = openingMs; });
        // The peers of an attempt before have gone: their addresses start afresh.
        EXPECT_TRUE(waitFor([] { return gremoteServer::instance().threadCount() == 0; }));
        const std::string timedOut = "that had not finished their opening within " + std::to_string(openingMs) + " ms";
        const char* bound = "connections from that address are open";
        const int32_t boundLinesBefore = window.count(bound);
        good = stationWithinTheTimeOuts(600);
        if (!good) return false;
        std::vector<std::unique_ptr<rawPeer>> silent;
        for (int i = 0; i < 3 * perAddress; ++i) {
            silent.push_back(std::make_unique<rawPeer>(silentHost, port()));
            if (i % 2) silent.back()->send({2, 0});
        }
        // The well-behaved peer is still connected, and a new one is served in full.
        good->stream().socket().setReceiveTimeout(1);
        EXPECT_NE(readFailure(*good), fsocketError::closedOrReset);
        gpeerClient::station served;
        if (!stationWithinTheTimeOuts(600, &served)) return false;
        EXPECT_EQ(served.registers, 1);
        EXPECT_LE(gremoteServer::instance().threadCount(), perAddress + 2);
        for (auto& peer : silent) EXPECT_TRUE(peer->closedByServer());
        EXPECT_TRUE(waitFor([] { return gremoteServer::instance().threadCount() == 1; }));
        // Once while the address holds connections: a machine slow enough to let the first
        // ones time out before the last arrive may write a second line, never one a connection.
        EXPECT_GE(window.count(timedOut), 1) << window.all();
        EXPECT_LE(window.count(timedOut), 3) << window.all();
        EXPECT_GE(window.count(bound) - boundLinesBefore, 1) << window.all();
        EXPECT_LE(window.count(bound) - boundLinesBefore, 3) << window.all();
        return true;
    });
}

// Connections from several addresses that stop in the middle of a message after their
// opening hold every place only until the message time runs out; then the well-behaved
// peer gets in again. Each address's closes are logged once, or a few times on a machine
// slow enough to let the first ones time out before the last arrive.
TEST_F(hostilePeers, MessagesThatStopHalfwayFreeTheirPlaces) {
    constexpr int addresses = 4;
    constexpr int32_t testMessageTimeoutMs = 500;
    restartWith([](gremoteServer::settings& s) {
        s.maxConnections = 1 + addresses * perAddress;
        s.messageTimeoutMs = testMessageTimeoutMs;
    });
    good = station(600);
    std::vector<std::unique_ptr<rawPeer>> stalled;
    for (int host = 0; host < addresses; ++host) {
        for (int i = 0; i < perAddress; ++i) {
            stalled.push_back(std::make_unique<rawPeer>(static_cast<uint8_t>(stallingHost + host), port()));
            // Through the opening, then a sign-on whose name never comes whole.
            stalled.back()->send(wire().b(2).u32(600).b(0).b(0).b(codeSignOn).b(0).bytes);
        }
    }
    for (auto& peer : stalled) EXPECT_TRUE(peer->closedByServer());
    EXPECT_TRUE(onlyTheGoodPeerLeft());
    expectGoodPeerServed("after the stalled messages");
    const char* line = "that had not finished a message within 500 ms";
    EXPECT_GE(window.count(line), addresses) << window.all();
    EXPECT_LE(window.count(line), 3 * addresses) << window.all();
}

// A flood of refusals at the bound of all connections from many addresses: the first few
// addresses get a line each, the rest are summed up on one line (here at the stop, the
// interval being long), however many addresses they come from.
TEST_F(hostilePeers, RefusalsAtTheBoundFromManyAddressesAreSummedUp) {
    constexpr int addresses = 249;
    constexpr int attempts = 500;
    constexpr uint8_t firstHost = 2;
    static_assert(firstHost + addresses - 1 <= 255);
    // The well-behaved peer alone holds the one place.
    good.reset();
    ASSERT_TRUE(waitFor([] { return gremoteServer::instance().threadCount() == 0; }));
    restartWith([](gremoteServer::settings& s) {
        s.maxConnections = 1;
        s.refusalSummaryMs = 3600 * 1000;
    });
    good = station(600);
    for (int i = 0; i < attempts; ++i) {
        rawPeer peer(static_cast<uint8_t>(firstHost + i % addresses), port());
        ASSERT_TRUE(peer.connected());
        // Closed unserved: the listener has refused it before the next one comes.
        ASSERT_TRUE(peer.closedByServer()) << i;
    }
    EXPECT_EQ(window.count("was refused: 1 connections are open already"), gremoteServer::boundRefusalsLoggedSingly)
        << window.all();
    const std::string summary = std::to_string(attempts - gremoteServer::boundRefusalsLoggedSingly) + " more connections from " +
                                std::to_string(addresses) + " addresses were refused: 1 connections were open already";
    EXPECT_EQ(window.count(summary), 0);
    gremoteServer::instance().stop();
    EXPECT_EQ(window.count(summary), 1) << window.all();
}

// The sum of the refusals comes when its interval is over, whether or not anybody connects
// then; the next interval's first addresses get their lines again.
TEST_F(hostilePeers, RefusalsAreSummedUpWhenTheirIntervalIsOver) {
    // Far longer than the few refusals take on a busy machine.
    constexpr int32_t intervalMs = 2000;
    constexpr int addresses = gremoteServer::boundRefusalsLoggedSingly + 2;
    constexpr uint8_t firstHost = 2;
    good.reset();
    ASSERT_TRUE(waitFor([] { return gremoteServer::instance().threadCount() == 0; }));
    restartWith([](gremoteServer::settings& s) {
        s.maxConnections = 1;
        s.refusalSummaryMs = intervalMs;
    });
    good = station(600);
    auto refuse = [this](uint8_t host) {
        rawPeer peer(host, port());
        ASSERT_TRUE(peer.connected());
        ASSERT_TRUE(peer.closedByServer());
    };
    for (int i = 0; i < addresses; ++i) refuse(static_cast<uint8_t>(firstHost + i));
    const std::string summary = "2 more connections from 2 addresses were refused: 1 connections were open already";
    EXPECT_TRUE(waitFor([this, &summary] { return window.count(summary) == 1; })) << window.all();
    refuse(firstHost + addresses);
    EXPECT_EQ(window.count("127.0.0." + std::to_string(firstHost + addresses) + " was refused"), 1) << window.all();
}

// Random bytes after each opening kind, an unknown kind included: every such connection
// ends once its peer goes (a few may wait for bytes the garbage announced), and nothing
// else is disturbed.
TEST_F(hostilePeers, RandomBytesAfterEveryOpening) {
    std::mt19937 random(20261213);
    for (uint8_t kind = 0; kind <= 8; ++kind) {
        for (int round = 0; round < 4; ++round) {
            rawPeer peer(garbageHost, port());
            ASSERT_TRUE(peer.connected());
            std::vector<uint8_t> bytes = opening(kind);
            const size_t garbage = 1 + random() % 4096;
            for (size_t i = 0; i < garbage; ++i) bytes.push_back(static_cast<uint8_t>(random()));
            peer.send(bytes);
        }
    }
    EXPECT_TRUE(onlyTheGoodPeerLeft());
    expectGoodPeerServed("random bytes");
}

// Lengths announced far beyond what follows, valid and invalid in their form: nothing of
// that size is ever allocated, and each connection ends when its peer goes.
TEST_F(hostilePeers, HugeAnnouncedLengths) {
    constexpr uint32_t longestString = ((0xFFFFu ^ 0x5555u) << 16) | 0xFFFFu;
    const std::vector<std::vector<uint8_t>> frames = {
        wire().b(2).u32(600).b(0).b(0).b(codeSalt).u32(longestString).bytes,       // a sign-on name
        wire().b(2).u32(600).b(0).b(0).b(codeSalt).u32(0x7FFFFFFF).bytes,
        wire().b(3).u32(600).i32(1).u32(longestString).bytes,                    // a program name
        wire().b(4).i32(1).u32(0x7FFFFFF0).bytes,                                 // a legacy name
        wire().b(4).i32(1).str("RUN").i32(0x7FFFFFFF).bytes,                      // legacy arguments
        wire().b(6).u32(600).b(0).u32(longestString).bytes,                      // a link's register
        wire().b(6).u32(600).b(3).str("FLOW").u32(0xFFFFFFFF).bytes,             // analog elements
    };
    for (const auto& frame : frames) {
        rawPeer peer(garbageHost, port());
        ASSERT_TRUE(peer.connected());
        peer.send(frame);
        peer.send(std::vector<uint8_t>(1000, 'x'));
    }
    EXPECT_TRUE(onlyTheGoodPeerLeft());
    expectGoodPeerServed("huge lengths");
}

// Every prefix of a well-formed opening and first request, then the peer goes.
TEST_F(hostilePeers, TruncatedFrames) {
    const std::vector<std::vector<uint8_t>> whole = {
        wire().b(2).u32(600).b(0).b(0).b(codeSignOn).str("ann").str("secret").bytes,
        wire().b(6).u32(600).b(0).str("PUMP").b(codeListEnd).b(codeKeepAlive).bytes,
        wire().b(5).i32(7).str("RUN").i32(1).str("argument").bytes,
    };
    for (const auto& frame : whole) {
        for (size_t cut = 1; cut < frame.size(); ++cut) {
            auto peer = std::make_unique<rawPeer>(garbageHost, port());
            ASSERT_TRUE(peer->connected());
            peer->send(std::vector<uint8_t>(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(cut)));
        }
    }
    EXPECT_TRUE(onlyTheGoodPeerLeft());
    expectGoodPeerServed("truncated frames");
}

// A thousand connections, a flood from several threads at once among them: the server
// never holds more than its bound, and the well-behaved peer gets in while they come.
TEST_F(hostilePeers, AThousandConnectionsAndAFlood) {
    constexpr int total = 1000;
    constexpr int floodThreads = 4;
    std::atomic<int> made{0};
    std::atomic<int32_t> mostThreads{0};
    std::vector<std::thread> flood;
    for (int t = 0; t < floodThreads; ++t) {
        flood.emplace_back([&, t] {
            std::vector<std::unique_ptr<rawPeer>> held;
            while (made.fetch_add(1) < total) {
                held.push_back(std::make_unique<rawPeer>(static_cast<uint8_t>(floodHost + t), port()));
                held.back()->send({2});
                int32_t seen = gremoteServer::instance().threadCount();
                int32_t most = mostThreads.load();
                while (seen > most && !mostThreads.compare_exchange_weak(most, seen)) {
                }
                if (held.size() > 50) held.erase(held.begin());
            }
        });
    }
    expectGoodPeerServed("during the flood");
    for (auto& t : flood) t.join();
    EXPECT_LE(mostThreads.load(), gremoteServer::instance().current().maxConnections);
    EXPECT_TRUE(onlyTheGoodPeerLeft());
    expectGoodPeerServed("after the flood");
}

// Main connections that stop reading while the station talks a lot are dropped, and the
// well-behaved peer keeps being served.
TEST_F(hostilePeers, ClientsThatStopReading) {
    // The well-behaved peer here takes only alarms, so that it is not flooded as well.
    good.reset();
    EXPECT_TRUE(onlyTheGoodPeerLeft() || gremoteServer::instance().threadCount() == 0);
    EXPECT_TRUE(waitFor([] { return gremoteServer::instance().threadCount() == 0; }));
    good = connect(600);
    good->openStation();
    good->receiveStation();
    good->sendLogOnlyAlarms(true);
    EXPECT_TRUE(waitFor([] { return running() == 1; }));
    std::vector<std::unique_ptr<rawPeer>> stalled;
    for (int i = 0; i < perAddress - 1; ++i) {
        stalled.push_back(std::make_unique<rawPeer>(stallingHost, port()));
        stalled.back()->shrinkReceiveBuffer();
        stalled.back()->send(wire().b(2).u32(600).b(0).b(0).bytes);
    }
    EXPECT_TRUE(waitFor([] { return running() == perAddress; }));
    const std::string filler(1000, 'L');
    for (int i = 0; i < 20000 && running() > 1; ++i)
        plog::write(gstr(filler.c_str()), plog::kindPlain, plog::window::shown, plog::reach::distributed);
    EXPECT_TRUE(waitFor([] { return running() == 1; }));
    stalled.clear();
    EXPECT_TRUE(onlyTheGoodPeerLeft());
    expectGoodPeerServed("after the stalled peers");
}

// A guesser of passwords waits longer for each attempt however many connections it opens,
// and every failure is logged with where it came from. (The origin is the well-behaved
// peer's own address here: the throttle knows origins by address only.)
TEST_F(hostilePeers, PasswordGuessingIsSlowedAndLogged) {
    using clock = securitytest::fakeThrottleClock;
    clock::install();
    setSecurity("ConnectAuthentication", 1);
    addUser("ann", guserLevelOperator, "secret");
    constexpr int attempts = 12;
    for (int i = 0; i < attempts; ++i) {
        auto peer = connect(600);
        send(*peer, wire().b(2).u32(600));
        expectNext(*peer, wire().b(52), "52");
        send(*peer, wire().b(53).str("ann"));
        receive(*peer, 8);
        send(*peer, wire().raw(std::string(20, 'g').data(), 20));
        expectNext(*peer, wire().b(27), "27");
    }
    EXPECT_EQ(clock::waits.size(), static_cast<size_t>(attempts - gsignOnThrottle::freeFailures));
    EXPECT_EQ(clock::waits.back(), gsignOnThrottle::maximumDelay);
    EXPECT_TRUE(waitFor([this] { return window.count("Authentication from 127.0.0.1 failed") == attempts; }));
    clock::remove();
    setSecurity("ConnectAuthentication", 0);
    expectGoodPeerServed("after the guesser");
}

// A link that asks for one register a great many times costs one subscription, and the
// register holds none once the link has gone.
TEST_F(hostilePeers, RepeatedSubscriptions) {
    {
        rawPeer link(linkHost, port());
        wire list = wire().b(6).u32(600);
        // As many repeats as a busy machine reads within the opening time-out.
        for (int i = 0; i < 4000; ++i) list.b(0).str("PUMP");
        list.b(codeListEnd);
        link.send(list.bytes);
        EXPECT_TRUE(waitFor([] { return dataLinks() == 1; }));
        EXPECT_EQ(pump->subscriptionCount(), 1u);
    }
    EXPECT_TRUE(onlyTheGoodPeerLeft());
    EXPECT_EQ(pump->subscriptionCount(), 0u);
}

// Every case in turn, twice: what the server holds after the second round is within a
// bound of what it held after the first, so nothing grows with the hostile traffic.
TEST_F(hostilePeers, MemoryComesBack) {
    auto round = [this] {
        for (int i = 0; i < 60; ++i) {
            rawPeer peer(garbageHost, port());
            peer.send(wire().b(static_cast<uint8_t>(2 + i % 5)).u32(600).u32(0x7FFFFFFF).bytes);
        }
        {
            rawPeer link(linkHost, port());
            wire list = wire().b(6).u32(600);
            for (int i = 0; i < 2000; ++i) list.b(0).str("PUMP");
            link.send(list.b(codeListEnd).bytes);
            EXPECT_TRUE(waitFor([] { return dataLinks() == 1; }));
        }
        EXPECT_TRUE(onlyTheGoodPeerLeft());
        expectGoodPeerServed("memory round");
    };
    round();
    const size_t before = heapInUse();
    round();
    round();
    EXPECT_LE(heapInUse(), before + heapSlack);
}

// The discovery responder answers a prober a few times, never itself or another responder.
TEST(hostileDiscovery, ProbeFloodsAndEchoesAreBounded) {
    ghostDiscovery::start(0);
    const gudpPeer responder{htonl(INADDR_LOOPBACK), ghostDiscovery::responderPort()};
    gudpSocket prober(0);
    constexpr int probes = 500;
    for (int i = 0; i < probes; ++i) prober.sendTo(ghostDiscovery::probeText, ghostDiscovery::probeSize, responder);
    int answers = 0;
    char echo[ghostDiscovery::probeSize];
    gudpPeer from;
    while (prober.waitReadable(500) && prober.receiveFrom(echo, sizeof echo, from)) ++answers;
    EXPECT_GE(answers, 1);
    EXPECT_LT(answers, probes / 10);
    ghostDiscovery::stop();
}

}  // namespace
