// The client's station list as station references see it.
#include "net/gremoteclient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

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

// The entry a dialog writes for a new station is in the registry before the connection's
// threads start: its first attempt to reach the station already finds it.
TEST(remoteClientStations, WhatRunsBeforeTheStartIsDoneBeforeTheFirstAttempt) {
    platform::TestHome home{"orvant-client-entry"};
    gremoteClient& client = gremoteClient::instance();
    const uint16_t savedPort = client.port.load();
    client.port = 1;
    std::vector<gstr> computers;
    computers.emplace_back("computer");
    // Shared with the connection's thread, which may try again after the test has looked.
    auto seen = std::make_shared<std::promise<bool>>();
    auto once = std::make_shared<std::atomic<bool>>(false);
    auto south = client.addStation(gstr("South"), {htonl(0x7F000001u)}, computers, {}, false,
                                   [seen, once](gremoteConnection& c) {
                                       c.attemptHook = [seen, once, &c](int32_t) {
                                           if (once->exchange(true)) return;
                                           gremoteConnection probe(gremoteConnection::role::station, {});
                                           probe.stationName.assignFrom(c.stationName);
                                           gremoteConnection::settings s;
                                           int connectNow = 0;
                                           seen->set_value(gremoteClient::readRegistry(probe, s, connectNow) != 0 &&
                                                           c.registered.load() == 1);
                                       };
                                       gremoteClient::writeRegistry(c);
                                       c.registered = 1;
                                   });
    ASSERT_NE(south, nullptr);
    std::future<bool> first = seen->get_future();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(first.get());
    south.reset();
    client.removeStation(gstr("South"));
    client.purgeStations();
    client.port = savedPort;
}

}  // namespace
