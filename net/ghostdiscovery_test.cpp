/*
 * Tests the discovery responder over real loopback sockets, and the answer policy and the address
 * list by direct calls. The fixture runs a responder on a free port for each of its tests and
 * afterwards stops it and empties the address list, which is global to the process. The policy
 * test passes its own time values, so it needs neither sockets nor waiting.
 */
#include "net/ghostdiscovery.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

namespace {

// inet_addr gives network order, the order the address list uses.
uint32_t ip(const char* text) { return inet_addr(text); }

class discovery : public ::testing::Test {
protected:
    // Port 0 takes any free port, so a program already answering on 8700 does not disturb the
    // tests.
    void SetUp() override { ghostDiscovery::start(0); }
    void TearDown() override {
        ghostDiscovery::stop();
        ghostDiscovery::setRemembered({});
    }
    gudpPeer responder() { return {htonl(INADDR_LOOPBACK), ghostDiscovery::responderPort()}; }
};

// Only an exact probe is echoed: the socket that sent two near-probes and then a probe
// finds one echo, and nothing after it.
TEST_F(discovery, OnlyExactProbesAreEchoed) {
    gudpSocket asker(0);
    char wrongText[ghostDiscovery::probeSize];
    std::memcpy(wrongText, ghostDiscovery::probeText, sizeof wrongText);
    wrongText[0] = 'X';
    // The first 22 of its 23 bytes are a whole probe: only the length sets it apart.
    char longer[ghostDiscovery::probeSize + 1] = {};
    std::memcpy(longer, ghostDiscovery::probeText, ghostDiscovery::probeSize);
    asker.sendTo(wrongText, sizeof wrongText, responder());
    asker.sendTo(longer, sizeof longer, responder());
    asker.sendTo(ghostDiscovery::probeText, ghostDiscovery::probeSize, responder());
    char echo[ghostDiscovery::probeSize];
    gudpPeer from;
    ASSERT_EQ(asker.receiveFrom(echo, sizeof echo, from), 1);
    EXPECT_EQ(ghostDiscovery::isProbe(echo, sizeof echo), 1);
    // Every echo is probeText, whatever drew it, so a near-probe wrongly answered shows as an
    // extra echo and not as different bytes.
    EXPECT_EQ(asker.waitReadable(0), 0);
}

// A source that keeps probing is answered a few times, not once per probe.
TEST_F(discovery, AnswersToOneSourceAreLimited) {
    gudpSocket asker(0);
    constexpr int sent = 40;
    for (int i = 0; i < sent; ++i) asker.sendTo(ghostDiscovery::probeText, ghostDiscovery::probeSize, responder());
    // Counts until 500 ms pass without an echo, or a receive fails.
    int answers = 0;
    char echo[ghostDiscovery::probeSize];
    gudpPeer from;
    while (asker.waitReadable(500) && asker.receiveFrom(echo, sizeof echo, from)) ++answers;
    EXPECT_GE(answers, 1);
    // The bound is 20 although one window allows 4: on a slow machine the probes may spread over
    // several windows.
    EXPECT_LT(answers, sent / 2);
}

// Never an answer to our own port (another responder, or a forged sender naming us), a few
// answers per source and window, and a table that stays bounded under many senders.
TEST(discoveryPolicy, OwnPortSilentAndSourcesRateLimited) {
    using policy = ghostDiscovery::answerPolicy;
    policy p(8700);
    const uint32_t loopback = htonl(INADDR_LOOPBACK);
    uint64_t now = 1000000;
    EXPECT_EQ(p.shouldAnswer({loopback, 8700}, now), 0);
    // The port alone decides, whatever the address.
    EXPECT_EQ(p.shouldAnswer({ip("192.0.2.5"), 8700}, now), 0);
    for (uint32_t i = 0; i < policy::answersPerWindow; ++i) EXPECT_EQ(p.shouldAnswer({loopback, 40000}, now), 1);
    // Another port at the same address shares the count already used up.
    EXPECT_EQ(p.shouldAnswer({loopback, 40001}, now), 0);
    EXPECT_EQ(p.shouldAnswer({ip("192.0.2.5"), 40000}, now), 1);
    // Exactly one window later is enough, as the policy compares with >=.
    now += policy::windowMs;
    EXPECT_EQ(p.shouldAnswer({loopback, 40000}, now), 1);
    for (uint32_t i = 0; i < 2 * policy::maximumSources; ++i) p.shouldAnswer({htonl(0x0A000000 + i), 40000}, now);
    EXPECT_LE(p.sourceCount(), policy::maximumSources);
    EXPECT_EQ(p.shouldAnswer({htonl(0x0B000001), 40000}, now), 0);
    now += policy::windowMs;
    // All windows have now expired, so the sweep makes room for the address refused above.
    EXPECT_EQ(p.shouldAnswer({htonl(0x0B000001), 40000}, now), 1);
}

TEST_F(discovery, ProbeGoesToTheRememberedAddresses) {
    gudpSocket target(0);
    ghostDiscovery::setRemembered({htonl(INADDR_LOOPBACK)});
    gudpSocket asker(0);
    // Sent to target's port, so target plays the remembered station.
    ghostDiscovery::probe(asker, target.localPort());
    char got[ghostDiscovery::probeSize];
    gudpPeer from;
    ASSERT_EQ(target.receiveFrom(got, sizeof got, from), 1);
    EXPECT_EQ(ghostDiscovery::isProbe(got, sizeof got), 1);
}

TEST(discoveryList, RememberKeepsTheNewestFirstAndDropsTheOldest) {
    ghostDiscovery::setRemembered({ip("10.0.0.1"), ip("10.0.0.2"), ip("10.0.0.3")});
    ghostDiscovery::remember(ip("10.0.0.3"));
    ghostDiscovery::addressList list = ghostDiscovery::remembered();
    EXPECT_EQ(list[0], ip("10.0.0.3"));
    EXPECT_EQ(list[1], ip("10.0.0.1"));
    EXPECT_EQ(list[2], ip("10.0.0.2"));
    EXPECT_EQ(list[3], 0u);

    ghostDiscovery::addressList full{};
    for (uint32_t i = 0; i < full.size(); ++i) full[i] = htonl(0x0A000001 + i);
    ghostDiscovery::setRemembered(full);
    // The entry moved to the front leaves a gap and the 25th is not carried over, so 24 addresses
    // remain, at 0 to 23.
    ghostDiscovery::remember(full[1]);
    list = ghostDiscovery::remembered();
    EXPECT_EQ(list[0], full[1]);
    EXPECT_EQ(list[1], full[0]);
    EXPECT_EQ(list[2], full[2]);
    EXPECT_EQ(list[23], full[23]);
    EXPECT_EQ(list[24], 0u);  // the old 25th entry always goes
    ghostDiscovery::setRemembered({});
}

}  // namespace
