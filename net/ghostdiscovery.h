// How running programs find each other: every program answers a fixed 22-byte probe on UDP
// port 8700 with the same probe, and a program that looks for stations sends the probe to
// the addresses it connected to before and to the broadcast address. The remembered
// addresses (25, newest first) are kept in the registry.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "net/gsocket.h"

namespace ghostDiscovery {

constexpr int32_t probeSize = 22;
// 21 printable characters and a zero byte, the same in every program.
extern const char probeText[probeSize];
constexpr int32_t rememberedCount = 25;
using addressList = std::array<uint32_t, rememberedCount>;  // network order, 0 ends the list

// 1 when the datagram is exactly a probe.
int isProbe(const void* bytes, int32_t size);

// The responder: answers every probe on the port until stopped. Starting a running
// responder does nothing; a port that cannot be bound leaves it silent.
void start(uint16_t port = 8700);
void stop();
// The port the responder listens on, 0 when none (tests start it on port 0).
uint16_t responderPort();

// Receives datagrams until a probe: 1 with the sender, 0 when receiving fails.
int receiveProbe(gudpSocket& socket, gudpPeer& sender);
void answerProbe(gudpSocket& socket, const gudpPeer& sender);
// Sends the probe to each remembered address (unless only the local network is wanted) and
// then to the broadcast address, all on the port.
void probe(gudpSocket& socket, uint16_t port = 8700);

// The remembered addresses.
addressList remembered();
void remember(uint32_t addressNetworkOrder);
void readRemembered();
void saveRemembered();
// Sets the list as a whole (tests).
void setRemembered(const addressList& list);

}  // namespace ghostDiscovery
