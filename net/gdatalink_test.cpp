// The data link and the legacy requests, byte by byte.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "net/nettestsupport.h"
#include "platform/testwait.h"
#include "registers/ganalogsupplement.h"
#include "resources/stringids.h"
#include "tools/peer/gpeercommand.h"

using namespace nettest;
using namespace gpeer;

namespace {

class dataLink : public serverTest {
protected:

    // The bytes the register's data-link update writes for a peer of that version.
    static std::vector<uint8_t> update(gregister& reg, uint32_t version = 600) {
        regtest::TestConnection c(version, gregisterClientConnection::dataLink);
        reg.writeDataLinkUpdate(c);
        return c.take();
    }

    // The drops of the stalled links, all from one address, are said on one line while the
    // address holds connections (the reading link's).
    void expectOneNotTakingLine() {
        const std::string line = "Connections from 127.0.0.1 that stopped taking what was sent to them are closed";
        EXPECT_TRUE(waitFor([&] { return window.count(line) >= 1; })) << window.all();
        EXPECT_EQ(window.count(line), 1) << window.all();
    }

    static std::string substituted(uint32_t id, const char* argument) {
        gstr format, text;
        format.loadString(id);
        text.substitute(format, gstr(argument));
        return std::string(text.view());
    }

};

subscription sub(registerClass cls, const char* name, uint32_t count = 0) {
    subscription s;
    s.cls = cls;
    s.name = gstr(name);
    s.elementCount = count;
    return s;
}

gbistateSupplement& bistateOf(gregister& reg) { return *static_cast<gbistateSupplement*>(reg.getSupplement()); }

// Only subscriptions of an existing register of the right class (and, for analog, of the
// element count the subscriber expects) are served, newest first, each once; then every
// change follows.
TEST_F(dataLink, SubscriptionsAreCheckedThenChangesFollow) {
    gregister* pump = bistate("PUMP");
    gregister* flow = define("ANALOG_REG", "FLOW", {});
    ASSERT_TRUE(pump && flow);
    const uint32_t elements = static_cast<uint32_t>(static_cast<ganalogSupplement*>(flow->getSupplement())->getElementCount());
    auto peer = connect(600);
    EXPECT_EQ(peer->openDataLink({sub(registerClass::analog, "FLOW", elements), sub(registerClass::digital, "PUMP"),
                                  sub(registerClass::bistate, "NONE"), sub(registerClass::analog, "FLOW", elements + 1),
                                  sub(registerClass::bistate, "PUMP")}),
              600u);
    std::vector<uint8_t> expected = update(*pump);
    std::vector<uint8_t> flowBytes = update(*flow);
    expected.insert(expected.end(), flowBytes.begin(), flowBytes.end());
    EXPECT_EQ(receive(*peer, expected.size()), expected);

    send(*peer, wire().b(5).b(5));
    gworkQueue::instance().post(new regtest::RunOnExecutor([pump] { bistateOf(*pump).setState(1, 1, 0); }),
                                gworkQueue::posting::waitUntilRun);
    EXPECT_EQ(receive(*peer, update(*pump).size()), update(*pump));
}

// A subscription of a class that no register has is dropped where it stands in the list:
// the subscriptions before and after it are served.
TEST_F(dataLink, ASubscriptionOfAnUnknownClassIsDroppedAndTheRestServed) {
    gregister* pump = bistate("PUMP");
    gregister* fan = bistate("FAN");
    ASSERT_TRUE(pump && fan);
    // The first class number past the string class (past the list's end, too), and the last.
    constexpr auto firstUnknown = static_cast<registerClass>(codeListEnd + 1);
    constexpr auto lastUnknown = static_cast<registerClass>(0xFF);
    auto peer = connect(600);
    peer->openDataLink({sub(registerClass::bistate, "PUMP"), sub(firstUnknown, "PUMP"), sub(lastUnknown, "FAN"),
                        sub(registerClass::bistate, "FAN")});
    std::vector<uint8_t> expected = update(*fan);
    std::vector<uint8_t> pumpBytes = update(*pump);
    expected.insert(expected.end(), pumpBytes.begin(), pumpBytes.end());
    EXPECT_EQ(receive(*peer, expected.size()), expected);
    EXPECT_EQ(pump->subscriptionCount(), 1u);
    EXPECT_EQ(fan->subscriptionCount(), 1u);
}

// A register asked for many times is followed once: one present value, one update per
// change, and nothing left on the register once the link has gone.
TEST_F(dataLink, RepeatedSubscriptionsAreOne) {
    gregister* pump = bistate("PUMP");
    ASSERT_NE(pump, nullptr);
    auto peer = connect(600);
    peer->openDataLink(std::vector<subscription>(1000, sub(registerClass::bistate, "PUMP")));
    EXPECT_EQ(receive(*peer, update(*pump).size()), update(*pump));
    EXPECT_TRUE(waitFor([] { return dataLinks() == 1; }));
    EXPECT_EQ(pump->subscriptionCount(), 1u);
    peer.reset();
    EXPECT_TRUE(waitFor([] { return gremoteServer::instance().threadCount() == 0; }));
    EXPECT_EQ(pump->subscriptionCount(), 0u);
}

// With authentication required a link authenticates as a main connection does before its
// list is read: a peer below 511, or one that sends its list at once, is closed unserved.
TEST_F(dataLink, AuthenticationGatesTheLink) {
    setSecurity("ConnectAuthentication", 1);
    gregister* pump = bistate("PUMP");
    ASSERT_NE(pump, nullptr);
    guserEntry& ann = addUser("ann", guserLevelOperator, "secret");
    for (uint32_t version : {510u, 600u}) {
        auto peer = connect(version);
        peer->openDataLink({sub(registerClass::bistate, "PUMP")});
        if (version >= 511) expectNext(*peer, wire().b(52), "52");
        EXPECT_EQ(readFailure(*peer), fsocketError::closedOrReset) << version;
    }
    EXPECT_EQ(pump->subscriptionCount(), 0u);
    auto peer = connect(600);
    send(*peer, wire().b(6).u32(600));
    expectNext(*peer, wire().u32(600).b(52), "version and 52");
    send(*peer, wire().b(53).str("ann"));
    receive(*peer, 8);
    send(*peer, wire().raw(ann.digest, 20));
    expectNext(*peer, wire().b(54), "accepted");
    sub(registerClass::bistate, "PUMP").write(peer->stream());
    send(*peer, wire().b(codeListEnd));
    EXPECT_EQ(receive(*peer, update(*pump).size()), update(*pump));
    EXPECT_EQ(pump->subscriptionCount(), 1u);
}

// The peer reads each update by the class it subscribed the register with: the present
// values, newest subscription first, then the changes, invalid ones without a value.
TEST_F(dataLink, PeerReadsUpdatesByClass) {
    gregister* pump = bistate("PUMP");
    gregister* flow = define("ANALOG_REG", "FLOW", {});
    ASSERT_TRUE(pump && flow);
    auto* analog = static_cast<ganalogSupplement*>(flow->getSupplement());
    gworkQueue::instance().post(new regtest::RunOnExecutor([=] {
        analog->setAllValues(2.5, 0, 0);
        setAlarmField(*flow, &galarmState::invalid, 0);
        setAlarmField(*pump, &galarmState::invalid, 0);
    }),
                                gworkQueue::posting::waitUntilRun);
    const uint32_t elements = static_cast<uint32_t>(analog->getElementCount());
    std::string flowValue;
    for (uint32_t i = 0; i < elements; ++i) flowValue += i ? " 2.5" : "2.5";

    auto peer = connect(600);
    peer->openDataLink({sub(registerClass::analog, "FLOW", elements), sub(registerClass::bistate, "PUMP")});
    auto next = [&peer] {
        gpeerClient::dataLinkUpdate u = peer->readDataLinkUpdate();
        return std::to_string(u.code) + " " + u.name + " " + u.value;
    };
    EXPECT_EQ(next(), "6 PUMP 0");
    EXPECT_EQ(next(), "6 FLOW " + flowValue);
    gworkQueue::instance().post(new regtest::RunOnExecutor([pump] { bistateOf(*pump).setState(1, 1, 0); }),
                                gworkQueue::posting::waitUntilRun);
    EXPECT_EQ(next(), "6 PUMP 1");
    gworkQueue::instance().post(new regtest::RunOnExecutor([pump] { pump->markInvalid(); }),
                                gworkQueue::posting::waitUntilRun);
    EXPECT_EQ(next(), "8 PUMP ");
    gremoteServer::instance().stop();
    try {
        peer->readDataLinkUpdate();
        ADD_FAILURE() << "the stop ends the link";
    } catch (const fsocketError& e) {
        EXPECT_EQ(e.code(), fsocketError::closedByPeer);
    }
}

// orvant-peer's command line takes an analog register given without a count as one of a
// single element, as most are, and the peer prints a value as the shortest text that reads
// back as the same double.
TEST_F(dataLink, ThePeerToolFollowsAnAnalogRegisterWithoutACountByItsShortestText) {
    gregister* pump = bistate("PUMP");
    gregister* flow = define("ANALOG_REG", "FLOW", {});
    ASSERT_TRUE(pump && flow);
    auto* analog = static_cast<ganalogSupplement*>(flow->getSupplement());
    ASSERT_EQ(analog->getElementCount(), 1);
    constexpr double flowValue = 29.8;  // "29.800000000000001" at seventeen digits
    gworkQueue::instance().post(new regtest::RunOnExecutor([=] {
        analog->setAllValues(flowValue, 0, 0);
        setAlarmField(*flow, &galarmState::invalid, 0);
        setAlarmField(*pump, &galarmState::invalid, 0);
    }),
                                gworkQueue::posting::waitUntilRun);
    const gpeerCommand command = gparsePeerCommand({"datalink", "0:PUMP", "2:FLOW"});
    ASSERT_EQ(command.what, gpeerCommand::action::dataLink) << command.mistake;
    auto peer = connect(600);
    peer->openDataLink(command.subscriptions);
    gpeerClient::dataLinkUpdate u = peer->readDataLinkUpdate();
    ASSERT_EQ(std::to_string(u.code) + " " + u.name + " " + u.value, "6 FLOW 29.8");
    u = peer->readDataLinkUpdate();
    EXPECT_EQ(std::to_string(u.code) + " " + u.name + " " + u.value, "6 PUMP 0");
}

// A register masked and invalid at once goes as the mask message; invalid alone as [8].
TEST_F(dataLink, MaskedAndInvalidRegister) {
    gregister* pump = bistate("PUMP");
    gregister* fan = bistate("FAN");
    ASSERT_TRUE(pump && fan);
    setAlarmField(*pump, &galarmState::invalid, 1);
    setAlarmField(*pump, &galarmState::maskedByUser, 1);
    setAlarmField(*fan, &galarmState::invalid, 1);
    auto peer = connect(600);
    peer->openDataLink({sub(registerClass::bistate, "FAN"), sub(registerClass::bistate, "PUMP")});
    expectNext(*peer, wire().b(9).str("PUMP").b(8).str("FAN"), "mask before validity");
}

// An infinite value goes to a peer of 600 as the word, to an older one as the largest finite
// value rounded toward zero, which reads back finite.
TEST_F(dataLink, InfinityByPeerVersion) {
    gregister* flow = define("ANALOG_REG", "FLOW", {});
    ASSERT_NE(flow, nullptr);
    auto* analog = static_cast<ganalogSupplement*>(flow->getSupplement());
    gworkQueue::instance().post(new regtest::RunOnExecutor([analog, flow] {
        analog->setAllValues(HUGE_VAL, 0, 0);
        setAlarmField(*flow, &galarmState::invalid, 0);
    }),
                                gworkQueue::posting::waitUntilRun);
    const uint32_t elements = static_cast<uint32_t>(analog->getElementCount());
    for (uint32_t version : {599u, 600u}) {
        auto peer = connect(version);
        peer->openDataLink({sub(registerClass::analog, "FLOW", elements)});
        wire w = wire().b(6).str("FLOW").text(version >= 600 ? std::string("positive infinity     \0", 23)
                                                              : std::string("+1.797693134862315e+308"));
        expectNext(*peer, w, "value");
    }
}

// After the list only keepalives are accepted.
TEST_F(dataLink, AnythingButKeepAlivesEndsTheLink) {
    ASSERT_NE(bistate("PUMP"), nullptr);
    for (wire bad : {wire().b(4).b(5).b(6), wire().b(4).b(7)}) {
        auto peer = connect(600);
        send(*peer, wire().b(6).u32(600));
        expectNext(*peer, wire().u32(600), "version");
        send(*peer, bad);
        EXPECT_EQ(readFailure(*peer), fsocketError::closedOrReset);
    }
    EXPECT_TRUE(waitFor([this] { return listed() == 0; }));
}

// A peer that stops reading never holds the station: every batch of changes runs as soon as
// the executor takes it, until the stalled link is dropped after the send time-out. Were the
// station to wait for the peer, the batch that met the full socket would stay unrun: the test
// waits for each batch as for any condition, so such a station fails it (rather than holding
// it) however long it waits, while a passing batch, milliseconds of work, never comes near
// the wait on however busy a machine. No clock bounds the whole: its changes are work, which
// a busy machine stretches. They are of a register of many elements, so that the sockets are
// full after a few batches.
TEST_F(dataLink, PeerThatStopsReadingDoesNotBlockTheStation) {
    constexpr int batchSize = 100;
    // 200 batches of 100 changes of some 2 KB each: far more than the sockets between the two
    // and the stream's gathered bytes hold together.
    constexpr int maxBatches = 200;
    gregister* flow = define("ANALOG_REG", "FLOW", {"ELEMENTS 100"});
    ASSERT_NE(flow, nullptr);
    auto* analog = static_cast<ganalogSupplement*>(flow->getSupplement());
    gworkQueue::instance().post(new regtest::RunOnExecutor([flow] { setAlarmField(*flow, &galarmState::invalid, 0); }),
                                gworkQueue::posting::waitUntilRun);
    gpeerClient peer(600);
    peer.setReceiveBuffer(1024);
    ASSERT_EQ(peer.connectLoopback(port()), 1);
    peer.openDataLink({sub(registerClass::analog, "FLOW", static_cast<uint32_t>(analog->getElementCount()))});
    ASSERT_TRUE(waitFor([] { return dataLinks() == 1; }));
    // The changes come from the executor, as a source's do, in batches. The count is shared
    // with the items: a batch the station still holds when the test fails runs after it.
    const auto batchesRun = std::make_shared<std::atomic<int>>(0);
    int posted = 0;
    while (posted < maxBatches && listed() > 0) {
        const int first = posted * batchSize;
        gworkQueue::instance().post(new regtest::RunOnExecutor([analog, first, batchesRun] {
            for (int k = first; k < first + batchSize; ++k) analog->setAllValues(k, 0, 0);
            ++*batchesRun;
        }));
        ++posted;
        ASSERT_TRUE(waitFor([&] { return batchesRun->load() == posted; })) << "the station waits in batch " << posted;
    }
    EXPECT_TRUE(waitFor([this] { return listed() == 0; })) << "the stalled link is dropped";
}

// Links that stop reading (a receive buffer of a few bytes, never read) beside one that
// reads, all subscribed to one register; the reading link's bytes are counted as they come.
class stalledBesideReading {
public:
    static constexpr int stalledCount = 8;

    stalledBesideReading(uint16_t port, const subscription& s) {
        for (int i = 0; i < stalledCount; ++i) {
            auto peer = std::make_unique<gpeerClient>(600);
            peer->setReceiveBuffer(1024);
            EXPECT_EQ(peer->connectLoopback(port), 1);
            peer->openDataLink({s});
            m_stalled.push_back(std::move(peer));
        }
        EXPECT_EQ(m_reading.connectLoopback(port), 1);
        m_reading.openDataLink({s});
        m_reader = std::thread([this] {
            std::vector<uint8_t> buffer(65536);
            try {
                for (;;)
                    m_received += static_cast<size_t>(
                        m_reading.stream().socket().receiveSome(buffer.data(), static_cast<int32_t>(buffer.size())));
            } catch (const fsocketError&) {
            }
        });
    }
    ~stalledBesideReading() {
        m_reading.close();
        m_reader.join();
    }
    size_t received() const { return m_received.load(); }

private:
    std::vector<std::unique_ptr<gpeerClient>> m_stalled;
    gpeerClient m_reading{600};
    std::atomic<size_t> m_received{0};
    std::thread m_reader;
};

// A stalled peer goes at its send time-out or as soon as what is gathered for it passes the
// bound, whichever comes first. Here each link is sent half the bound in all, more than the
// sockets between hold (a few MiB at most) and short of the bound, so the stalled links go by
// the time-out: not before it, all of them at about the same time, while the reading link
// gets every change without waiting behind them. Were the sending to wait on each stalled
// peer in turn, the reading link would wait the time-out for each of them, and the last would
// go only after all those time-outs together. What the reading link waits for decides: a
// change made while a stalled link's stall was under way reaches it while that stall still
// is; behind the stalled link it would arrive only once the link had failed, however fast
// the machine.
TEST_F(dataLink, StalledLinksAreDroppedAfterTheSendTimeOutWhileAReadingLinkGoesOn) {
    constexpr int32_t sendTimeoutMs = 2000;
    constexpr int stalledCount = stalledBesideReading::stalledCount;
    constexpr size_t mostSent = gsocketStream::maxGatheredBytes / 2;
    restartWithSendTimeout(sendTimeoutMs);
    gregister* pump = bistate("PUMP");
    ASSERT_NE(pump, nullptr);
    // Valid from the start, so that every message has the size of a value's.
    gworkQueue::instance().post(new regtest::RunOnExecutor([pump] { setAlarmField(*pump, &galarmState::invalid, 0); }),
                                gworkQueue::posting::waitUntilRun);
    stalledBesideReading links(port(), sub(registerClass::bistate, "PUMP"));
    ASSERT_TRUE(waitFor([] { return dataLinks() == stalledCount + 1; }));
    const size_t messageSize = update(*pump).size();
    // The changes come in batches from the executor; each batch goes once the reading link
    // has the one before, so that what the stalled links hold grows only with what it reads.
    constexpr int batch = 100;
    const auto start = std::chrono::steady_clock::now();
    size_t made = 1;  // the present value sent when the link opened
    // Whether a batch made during a stall reached the reading link with that stall still
    // under way. Every batch made after the sockets filled is one such, and passes on a busy
    // machine too, unless it takes all the time-out; one is enough.
    bool passedAStall = false;
    // When the first stalled link was seen dropped: their drops are judged by their spread,
    // which a busy machine stretches far less than the whole run.
    std::optional<std::chrono::steady_clock::time_point> firstDropSeen;
    const auto allDropped = [&] {
        const int32_t now = listed();
        if (!firstDropSeen && now < stalledCount + 1) firstDropSeen = std::chrono::steady_clock::now();
        return now <= 1;
    };
    for (int i = 0; !allDropped() && (made + batch) * messageSize <= mostSent; ++i) {
        const auto stallsBefore = passedAStall ? decltype(stallsUnderWay()){} : stallsUnderWay();
        gworkQueue::instance().post(new regtest::RunOnExecutor([pump, i] {
            // From the present state (0) on, every one a change.
            for (int k = 1; k <= batch; ++k) bistateOf(*pump).setState((i * batch + k) & 1, 1, 0);
        }),
                                    gworkQueue::posting::waitUntilRun);
        made += batch;
        ASSERT_TRUE(waitFor([&] { return links.received() >= made * messageSize; })) << "batch " << i;
        if (!stallsBefore.empty()) {
            const auto stallsAfter = stallsUnderWay();
            passedAStall = std::any_of(stallsBefore.begin(), stallsBefore.end(), [&](const auto& stall) {
                return std::find(stallsAfter.begin(), stallsAfter.end(), stall) != stallsAfter.end();
            });
        }
    }
    // On a quiet machine all is sent before the time-out; the drops are waited for then.
    EXPECT_TRUE(platform::eventually(allDropped)) << "every stalled link is dropped";
    const auto end = std::chrono::steady_clock::now();
    EXPECT_EQ(links.received(), made * messageSize);
    // The drop is counted on this clock, at its full resolution, from the first send a stalled
    // peer refused, which came after the start: nothing but the clock's tick lies between.
    EXPECT_GE(end - start + std::chrono::steady_clock::duration(1), std::chrono::milliseconds(sendTimeoutMs))
        << "not before the send time-out";
    // One after the other, the last would go (stalledCount - 1) time-outs after the first.
    // All gone between two looks is no spread (a look that long is the reading link's wait).
    const auto spread = firstDropSeen ? end - *firstDropSeen : std::chrono::steady_clock::duration{0};
    EXPECT_LT(spread, std::chrono::milliseconds(sendTimeoutMs * (stalledCount - 1) / 2)) << "not one after the other";
    EXPECT_TRUE(passedAStall) << "the reading link waits for the stalled links";
    expectOneNotTakingLine();
}

// The other way a stalled peer goes: with a send time-out longer than any run of the test,
// links that stop reading go as soon as what is gathered for them passes the bound, not
// before, while the reading link gets every change. (Each is sent at most twice the bound,
// which leaves the sockets' few MiB and the bound's last write far behind.) The changes are
// of a register of many elements, so that the bound is reached in a few batches.
TEST_F(dataLink, StalledLinksAreDroppedAtTheBoundBeforeTheSendTimeOut) {
    constexpr int32_t sendTimeoutPastTheTestMs = 3600 * 1000;
    constexpr int stalledCount = stalledBesideReading::stalledCount;
    constexpr size_t bound = gsocketStream::maxGatheredBytes;
    restartWithSendTimeout(sendTimeoutPastTheTestMs);
    gregister* flow = define("ANALOG_REG", "FLOW", {"ELEMENTS 100"});
    ASSERT_NE(flow, nullptr);
    auto* analog = static_cast<ganalogSupplement*>(flow->getSupplement());
    gworkQueue::instance().post(new regtest::RunOnExecutor([flow] { setAlarmField(*flow, &galarmState::invalid, 0); }),
                                gworkQueue::posting::waitUntilRun);
    stalledBesideReading links(port(),
                               sub(registerClass::analog, "FLOW", static_cast<uint32_t>(analog->getElementCount())));
    ASSERT_TRUE(waitFor([] { return dataLinks() == stalledCount + 1; }));
    const size_t messageSize = update(*flow).size();
    constexpr int batch = 100;
    size_t made = 1;  // the present value sent when the link opened
    std::optional<size_t> sentAtFirstDrop;
    for (int i = 0; listed() > 1 && made * messageSize <= 2 * bound; ++i) {
        if (!sentAtFirstDrop && listed() < stalledCount + 1) sentAtFirstDrop = made * messageSize;
        const int first = i * batch;
        gworkQueue::instance().post(new regtest::RunOnExecutor([analog, first] {
            // From the present value (0) on, every one a change.
            for (int k = first + 1; k <= first + batch; ++k) analog->setAllValues(k, 0, 0);
        }),
                                    gworkQueue::posting::waitUntilRun);
        made += batch;
        ASSERT_TRUE(waitFor([&] { return links.received() >= made * messageSize; })) << "batch " << i;
    }
    EXPECT_EQ(listed(), 1) << "every stalled link is dropped by the bound";
    if (!sentAtFirstDrop) sentAtFirstDrop = made * messageSize;  // all at once, after the last batch
    EXPECT_GT(*sentAtFirstDrop, bound) << "not before what is gathered for it passes the bound";
    EXPECT_EQ(links.received(), made * messageSize);
    expectOneNotTakingLine();
}

// A series of legacy requests: a request for a missing control is read whole (its
// arguments too) before it is answered, so the next one is read from its own start.
TEST_F(dataLink, LegacySeriesReadsWholeRequests) {
    setSecurity("AllowRtsRequests", 1);
    defineProgram("RUN");
    auto peer = connect(600);
    peer->openLegacy(true);
    peer->sendLegacyRequest(legacyCall(7, "NOPE", {"a1", "a2"}), true);
    expectNext(*peer, wire().b(3).i32(7).b(2).str(substituted(stringRequestNoControl, "NOPE")).b(0).b(2).i32(7),
               "missing control");
    peer->sendLegacyRequest(legacyCall(8, "RUN", {"x"}), false);
    ASSERT_TRUE(waitFor([this] {
        std::lock_guard<std::mutex> hold(runner.lock);
        return !runner.started.empty();
    }));
    std::lock_guard<std::mutex> hold(runner.lock);
    EXPECT_EQ(runner.started, std::vector<int32_t>{8});
    EXPECT_EQ(runner.legacyArguments, 1);
}

// A single request (kind 4) gets no [2]; refused requests say so; malformed counts are
// answered as malformed and end the connection.
TEST_F(dataLink, LegacyRepliesAndMalformedRequests) {
    setSecurity("AllowRtsRequests", 1);
    {
        auto peer = connect(600);
        send(*peer, wire().b(4).i32(3).str("NOPE").i32(0));
        expectNext(*peer, wire().b(3).i32(3).b(2).str(substituted(stringRequestNoControl, "NOPE")).b(0), "reply");
        EXPECT_EQ(readFailure(*peer), fsocketError::closedOrReset);
    }
    for (int32_t count : {-1, maxLegacyArguments + 1}) {
        auto peer = connect(600);
        send(*peer, wire().b(5).i32(4).str("RUN").i32(count));
        expectNext(*peer, wire().b(3).i32(4).b(1).str(substituted(stringRequestMalformed, "RUN")).b(0).b(2).i32(4),
                   "malformed");
        EXPECT_EQ(readFailure(*peer), fsocketError::closedOrReset);
    }
    {
        auto peer = connect(600);
        send(*peer, wire().b(5).i32(5).u32(0x00010002));
        expectNext(*peer,
                   wire().b(3).i32(5).b(1).str(substituted(stringRequestMalformed, "Unknown Control")).b(0).b(2).i32(5),
                   "bad name");
    }
}

}  // namespace
