// The client's station list as station references see it.
#include "net/gremoteclient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "platform/testfolders.h"
#include "station/greference.h"

namespace {

TEST(remoteClientStations, ARemovedStationIsDeletedOnlyOnceNoReferenceHoldsIt) {
    platform::TestHome home{"orvant-client-stations"};
    gremoteClient& client = gremoteClient::instance();
    const uint16_t savedPort = client.port.load();
    client.port = 1;
    std::vector<gstr> computers;
    computers.emplace_back("computer");
    auto north = client.addStation(gstr("North"), {htonl(0x7F000001u)}, computers, {}, true);
    ASSERT_NE(north, nullptr);
    // A window that shows one of its screens.
    greference window(north.get());
    const std::weak_ptr<gremoteConnection> watch = north;
    north.reset();

    client.removeStation(gstr("North"));
    client.purgeStations();
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(client.findStation(gstr("North")), nullptr);

    window.release();
    client.purgeStations();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(client.closedStationCount(), 0u);
    client.port = savedPort;
}

}  // namespace
