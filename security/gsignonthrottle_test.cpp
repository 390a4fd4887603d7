#include "security/gsignonthrottle.h"

#include <string>
#include <vector>

#include "security/securitytestsupport.h"

namespace {

using securitytest::fakeThrottleClock;
using securitytest::testPeer;

class SignOnThrottle : public ::testing::Test {
protected:
    void SetUp() override {
        fakeThrottleClock::install();
        throttle.setClock(fakeThrottleClock::now, fakeThrottleClock::sleep);
    }
    void TearDown() override { fakeThrottleClock::remove(); }

    // One failing attempt of the origin: what it had to wait first.
    uint32_t failOnce(const char* origin) {
        const size_t before = fakeThrottleClock::waits.size();
        throttle.waitTurn(gstr(origin), peer);
        throttle.failed(gstr(origin));
        return fakeThrottleClock::waits.size() > before ? fakeThrottleClock::waits.back() : 0;
    }

    gsignOnThrottle throttle;
    testPeer peer;
};

TEST_F(SignOnThrottle, FreeFailuresThenDoublingWaitsUpToTheCeiling) {
    const uint32_t expected[] = {0, 0, 0, 500, 1000, 2000, 4000, 8000, 16000, 16000, 16000};
    for (uint32_t n = 0; n < std::size(expected); ++n) EXPECT_EQ(gsignOnThrottle::delayAfter(n), expected[n]) << n;
    EXPECT_EQ(gsignOnThrottle::delayAfter(UINT32_MAX), 16000u);

    for (uint32_t wait : expected) EXPECT_EQ(failOnce("192.0.2.7"), wait);
    // Another computer is not held up by the guesser.
    EXPECT_EQ(failOnce("192.0.2.8"), 0u);
    // A right password forgets the failures.
    throttle.succeeded(gstr("192.0.2.7"));
    EXPECT_EQ(failOnce("192.0.2.7"), 0u);
}

TEST_F(SignOnThrottle, AQuietSpellForgetsTheFailures) {
    for (int i = 0; i < 5; ++i) failOnce("192.0.2.7");
    // The wait runs out long before the failures are forgotten.
    fakeThrottleClock::milliseconds += gsignOnThrottle::forgetAfter - 1;
    EXPECT_EQ(failOnce("192.0.2.7"), 0u);
    EXPECT_EQ(failOnce("192.0.2.7"), 4000u);   // the sixth failure in a row
    fakeThrottleClock::milliseconds += gsignOnThrottle::forgetAfter;
    EXPECT_EQ(failOnce("192.0.2.7"), 0u);
    EXPECT_EQ(failOnce("192.0.2.7"), 0u);
}

// Attempts sent together over several connections from one computer wait one after the
// other, as if they had come one by one.
TEST_F(SignOnThrottle, AttemptsArrivingTogetherTakeTurns) {
    for (int i = 0; i < 4; ++i) failOnce("192.0.2.7");   // the next attempt waits 1000
    fakeThrottleClock::waits.clear();
    const uint64_t start = fakeThrottleClock::milliseconds;
    // Three attempts take their turns before any of them fails; the fake sleep moves the
    // clock, so undo it to make them arrive at the same moment.
    std::vector<uint32_t> waits;
    for (int i = 0; i < 3; ++i) {
        fakeThrottleClock::milliseconds = start;
        throttle.waitTurn(gstr("192.0.2.7"), peer);
    }
    EXPECT_EQ(fakeThrottleClock::waits, (std::vector<uint32_t>{1000, 2000, 3000}));
}

TEST_F(SignOnThrottle, RemembersABoundedNumberOfOrigins) {
    // Two guessers whose next attempt would wait, then enough others to fill the memory.
    for (const char* origin : {"oldest", "1"})
        for (int i = 0; i < 6; ++i) failOnce(origin);
    for (size_t i = 2; i < gsignOnThrottle::maximumOrigins; ++i) {
        fakeThrottleClock::milliseconds += 1;
        throttle.failed(gstr(std::to_string(i).c_str()));
    }
    // One more forgets the origin that failed longest ago, and only that one.
    throttle.failed(gstr("newcomer"));
    EXPECT_GT(failOnce("1"), 0u);
    EXPECT_EQ(failOnce("oldest"), 0u);
}

}  // namespace
