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
#include <unordered_map>

#include "net/gsocket.h"

namespace ghostDiscovery {

constexpr int32_t probeSize = 22;
// 21 printable characters and a zero byte, the same in every program.
extern const char probeText[probeSize];
constexpr int32_t rememberedCount = 25;
using addressList = std::array<uint32_t, rememberedCount>;  // network order, 0 ends the list

// Which probes the responder answers. A probe from the responder's own port (another
// responder, or the responder itself by a forged sender) is never answered, so that two
// responders cannot echo each other for ever; each source address gets a few answers a
// second at most, from a table of bounded size.
class answerPolicy {
public:
    static constexpr uint32_t answersPerWindow = 4;
    static constexpr uint64_t windowMs = 1000;
    static constexpr size_t maximumSources = 256;

    explicit answerPolicy(uint16_t ownPort) : m_ownPort(ownPort) {}
    // now: monotonic milliseconds. 1 when the probe is to be answered.
    int shouldAnswer(const gudpPeer& sender, uint64_t now);
    size_t sourceCount() const { return m_sources.size(); }

private:
    struct source {
        uint64_t windowStart = 0;
        uint32_t answers = 0;
    };
    uint16_t m_ownPort;
    std::unordered_map<uint32_t, source> m_sources;
};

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
