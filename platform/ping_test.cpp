/*
 * Checks the echo request's bytes and checksum without a network, then pings the loopback host
 * from four threads at once where a socket for it can be had.
 */
#include "platform/ping.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(Ping, RequestCarriesItsChecksumAndNumbers) {
    // The example of RFC 1071.
    const unsigned char sample[] = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
    // The 16-bit words add up to 0x2DDF0; folding the carry in gives 0xDDF2, whose complement is
    // 0x220D.
    EXPECT_EQ(platform::internetChecksum(sample, 8), 0x220D);

    unsigned char request[16];
    platform::buildEchoRequest(request, 0x1234, 0x0102);
    EXPECT_EQ(request[0], 8);
    EXPECT_EQ(request[1], 0);
    EXPECT_EQ(request[4], 0x34);  // least significant byte first
    EXPECT_EQ(request[5], 0x12);
    EXPECT_EQ(request[6], 0x02);
    EXPECT_EQ(request[7], 0x01);
    EXPECT_EQ(request[15], 0);
    EXPECT_EQ(platform::internetChecksum(request, 16), 0);  // a correct checksum sums to zero
}

TEST(Ping, TheLoopbackHostAnswersEveryConcurrentPing) {
    const int kind = platform::pingSocketKind();
    if (kind == 0)
        GTEST_SKIP() << "neither an ICMP datagram socket (net.ipv4.ping_group_range) nor a raw socket (root) here";
    // Each thread writes its own element, so no lock is needed; a slot left unwritten stays failed
    // and fails the check.
    std::vector<platform::pingResult> results(4, platform::pingResult::failed);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&results, i] { results[i] = platform::gping(0x7F000001, 2000); });
    for (auto& t : threads) t.join();
    for (auto r : results) EXPECT_EQ(r, platform::pingResult::answered) << "socket kind " << kind;
}

}  // namespace
