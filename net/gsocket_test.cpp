#include "net/gsocket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/testsyscall.h"
#include "platform/testwait.h"

namespace {

uint32_t loopbackAddress() { return htonl(INADDR_LOOPBACK); }

// The name of a test's thread that blocks in a call, by which the test sees it waiting there.
constexpr char blockedThreadName[] = "blocked-socket";
void nameBlockedThread() { pthread_setname_np(pthread_self(), blockedThreadName); }
// Whether that thread comes to wait in one of the system calls.
bool blockedIn(std::initializer_list<long> calls) {
    return platform::eventually([calls] {
        return std::any_of(calls.begin(), calls.end(),
                           [](long call) { return platform::threadWaitsInCall(blockedThreadName, call); });
    });
}

struct listening {
    listening() {
        socket.bind(0, 1);
        socket.listen();
        port = socket.localPort();
    }
    _fsocket socket;
    uint16_t port = 0;
};

// A connected client and the server's end of its connection.
struct connectedPair {
    connectedPair() {
        client.socket().bind(0, 1);
        EXPECT_EQ(client.socket().connect(loopbackAddress(), l.port), 1);
        server = l.socket.accept();
    }
    listening l;
    gsocketStream client;
    std::unique_ptr<gsocketStream> server;
};

int32_t codeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const fsocketError& e) {
        return e.code();
    }
    return 0;
}

TEST(gsocket, ErrorNumbersMapToTheirCodes) {
    struct {
        int error;
        int32_t code;
    } cases[] = {
        {ECONNRESET, 2}, {EPIPE, 2},     {ECONNREFUSED, 4}, {ENETDOWN, 5}, {EADDRINUSE, 6}, {EADDRNOTAVAIL, 6},
        {ECONNABORTED, 7}, {ETIMEDOUT, 7}, {ENOBUFS, 8},    {EMFILE, 9},   {ENETUNREACH, 10}, {EHOSTUNREACH, 14},
        {EACCES, 14},
    };
    for (const auto& c : cases) EXPECT_EQ(gsocketErrorCode(c.error), c.code) << c.error;
}

TEST(gsocket, BindTwiceIsRefusedAndKeepsTheSocket) {
    listening l;
    try {
        l.socket.bind(0, 1);
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "socketDescriptor not NULL in _fsocket::bind");
    }
    EXPECT_EQ(l.socket.localPort(), l.port);
}

TEST(gsocket, ConnectWhereNothingListensAnswersZero) {
    uint16_t freePort;
    {
        listening l;
        freePort = l.port;
    }
    _fsocket s;
    s.bind(0, 1);
    EXPECT_EQ(s.connect(loopbackAddress(), freePort), 0);
}

// A close from another thread wakes a blocked accept and a blocked receive.
TEST(gsocket, CloseWakesBlockedAcceptAndReceive) {
    listening l;
    std::unique_ptr<gsocketStream> accepted = std::make_unique<gsocketStream>();
    std::thread acceptor([&] {
        nameBlockedThread();
        accepted = l.socket.accept();
    });
    EXPECT_TRUE(blockedIn({SYS_accept4}));
    l.socket.close();
    acceptor.join();
    EXPECT_EQ(accepted, nullptr);

    listening l2;
    gsocketStream client;
    client.socket().bind(0, 1);
    ASSERT_EQ(client.socket().connect(loopbackAddress(), l2.port), 1);
    std::unique_ptr<gsocketStream> server = l2.socket.accept();
    ASSERT_NE(server, nullptr);
    int32_t code = 0;
    std::thread reader([&] {
        nameBlockedThread();
        code = codeOf([&] { uint8_t b; server->readByte(b); });
    });
    EXPECT_TRUE(blockedIn({SYS_recvfrom}));
    server->socket().close();
    reader.join();
    EXPECT_EQ(code, fsocketError::closedOrReset);
}

// A peer that connects and resets at once, before it is accepted, is still known by its
// address: the server names the real origin of a refusal.
TEST(gsocket, AnAcceptedPeerThatHasGoneKeepsItsAddress) {
    listening l;
    {
        gsocketStream client;
        client.socket().bind(0, 1);
        ASSERT_EQ(client.socket().connect(loopbackAddress(), l.port), 1);
        const linger reset{1, 0};
        ASSERT_EQ(setsockopt(client.socket().descriptor(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    }
    std::unique_ptr<gsocketStream> accepted = l.socket.accept();
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(accepted->socket().peerAddress(), loopbackAddress());
}

TEST(gsocket, SendOnAClosedSocketIsSilentAndReceiveThenFails) {
    _fsocket s;
    s.send("x", 1);
    uint8_t b;
    EXPECT_EQ(codeOf([&] { s.receive(&b, 1); }), fsocketError::closedOrReset);
}

// A gathering stream's bytes arrive whole and in order through the sender; once a send
// failed (the peer went), the next write fails instead of gathering for nobody.
TEST(gsocket, GatheredWritesArriveInOrderAndAFailedSendFailsTheNextWrite) {
    connectedPair pair;
    gsocketStream& client = pair.client;
    std::unique_ptr<gsocketStream>& server = pair.server;
    ASSERT_NE(server, nullptr);
    server->gatherFor(gnetSender::instance());
    constexpr int32_t count = 20000;
    for (int32_t i = 0; i < count; ++i) {
        server->writeInt32(i);
        server->flush();
    }
    for (int32_t i = 0; i < count; ++i) {
        int32_t v = -1;
        client.readInt32(v);
        ASSERT_EQ(v, i);
    }
    client.socket().close();
    int32_t code = 0;
    for (int i = 0; i < 100000 && code == 0; ++i) {
        code = codeOf([&] {
            server->writeInt32(i);
            server->flush();
        });
        if (code == 0) std::this_thread::yield();
    }
    EXPECT_EQ(code, fsocketError::closedOrReset);
}

// A peer that takes nothing is dropped once it has taken nothing for the send time-out, and
// never before, however often the sender looks meanwhile: every write to a second stream,
// whose peer takes everything, wakes it. The socket is filled first, so the sender's first
// send is refused; the start is taken before the stream is handed its byte, so it never
// lies after that refused send however late the sender runs, and on a machine with time to
// spare it lies within a few dozen microseconds of it: a count from a start cut down to its
// millisecond shows as a drop up to a millisecond early in most rounds. A sender that never
// drops the peer (its time-out lost on the way) fails the round once the test's patience is
// spent, or where the writes reach the bound of what is gathered first, by that bound.
TEST(gsocket, AStalledPeerIsNeverDroppedBeforeItsSendTimeOut) {
    constexpr int32_t timeoutMs = 10;
    constexpr int rounds = 20;
    connectedPair awake;
    ASSERT_NE(awake.server, nullptr);
    awake.server->gatherFor(gnetSender::instance());
    std::thread drain([&] {
        std::vector<uint8_t> taken(4096);
        try {
            for (;;) awake.client.socket().receiveSome(taken.data(), static_cast<int32_t>(taken.size()));
        } catch (const fsocketError&) {
        }
    });
    // However the test ends, the drain ends with it.
    struct endDrain {
        connectedPair& pair;
        std::thread& drain;
        ~endDrain() {
            pair.client.socket().close();
            drain.join();
        }
    } drainEnds{awake, drain};
    const uint8_t one = 0;
    for (int round = 0; round < rounds; ++round) {
        listening l;
        gsocketStream client;
        client.socket().bind(0, 1);
        client.socket().setReceiveBuffer(1024);
        ASSERT_EQ(client.socket().connect(loopbackAddress(), l.port), 1);
        std::unique_ptr<gsocketStream> server = l.socket.accept();
        ASSERT_NE(server, nullptr);
        const int smallBuffer = 4096;
        ::setsockopt(server->socket().descriptor(), SOL_SOCKET, SO_SNDBUF, &smallBuffer, sizeof smallBuffer);
        server->socket().setSendTimeout(timeoutMs);
        const std::vector<uint8_t> chunk(64 * 1024, 0);
        while (::send(server->socket().descriptor(), chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
        }
        ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
        server->gatherFor(gnetSender::instance());
        const auto start = std::chrono::steady_clock::now();
        const auto patienceEnds = start + platform::conditionWait;
        server->writeRaw(&one, 1);
        size_t written = 1;
        while (codeOf([&] { server->writeRaw(&one, 1); }) == 0) {
            ASSERT_TRUE(std::chrono::steady_clock::now() < patienceEnds)
                << "round " << round << ": the stalled peer is never dropped";
            ++written;
            awake.server->writeRaw(&one, 1);
            std::this_thread::yield();
        }
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(timeoutMs)) << "round " << round;
        // On a fast machine a sender without the time-out lets the writes reach the bound first.
        EXPECT_LT(written, gsocketStream::maxGatheredBytes) << "round " << round << ": dropped by the bound, not the time-out";
    }
}

TEST(gsocket, PeerClosingInsideAFieldFailsTheReceive) {
    connectedPair pair;
    gsocketStream& client = pair.client;
    std::unique_ptr<gsocketStream>& server = pair.server;
    ASSERT_NE(server, nullptr);
    client.write("\x01\x02", 2);
    client.flush();
    client.socket().close();
    int32_t v;
    EXPECT_EQ(codeOf([&] { server->readInt32(v); }), fsocketError::closedOrReset);
}

// A message given up by its writer: while its flag is down the writes pass; once it is up,
// the next send closes the socket and fails, and the peer reads what went before and then
// the close.
TEST(gsocket, AWriteGivenUpWhenItsFlagIsUpEndsTheConnection) {
    connectedPair pair;
    std::unique_ptr<gsocketStream>& server = pair.server;
    ASSERT_NE(server, nullptr);
    pair.client.socket().setReceiveTimeout(static_cast<int32_t>(platform::conditionWait.count()));
    std::atomic<bool> givenUp{false};
    server->abandonWritesWhen(&givenUp);
    server->write("ab", 2);
    server->flush();
    givenUp.store(true);
    server->write("cd", 2);
    EXPECT_EQ(codeOf([&] { server->flush(); }), fsocketError::closedOrReset);
    EXPECT_FALSE(server->socket().isOpen());
    char got[2] = {};
    pair.client.readRaw(got, 2);
    EXPECT_EQ(std::string(got, 2), "ab");
    uint8_t b;
    EXPECT_EQ(codeOf([&] { pair.client.readByte(b); }), fsocketError::closedOrReset);
}

TEST(gsocket, UdpReceiveTakesOnlyDatagramsOfTheExactSize) {
    gudpSocket receiver(0);
    gudpSocket sender(0);
    const gudpPeer to{loopbackAddress(), receiver.localPort()};
    char bytes[23] = {};
    std::memset(bytes, 'a', sizeof bytes);
    sender.sendTo(bytes, 21, to);
    sender.sendTo(bytes, 23, to);
    bytes[0] = 'z';
    sender.sendTo(bytes, 22, to);
    char got[22];
    gudpPeer from;
    ASSERT_EQ(receiver.receiveFrom(got, 22, from), 1);
    EXPECT_EQ(got[0], 'z');
    EXPECT_EQ(from.port, sender.localPort());
}

TEST(gsocket, UdpCloseWakesABlockedReceiver) {
    gudpSocket receiver(0);
    int result = -1;
    std::thread t([&] {
        nameBlockedThread();
        char b[22];
        gudpPeer from;
        result = receiver.receiveFrom(b, 22, from);
    });
    EXPECT_TRUE(blockedIn({SYS_poll, SYS_ppoll}));
    receiver.close();
    t.join();
    EXPECT_EQ(result, 0);
}

}  // namespace
