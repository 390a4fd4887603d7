// One ICMP echo to an IPv4 host: the reachability test of network-polled devices. It uses
// an unprivileged ICMP datagram socket where the system allows one, else a raw socket
// (which needs root or CAP_NET_RAW).
#pragma once

#include <cstdint>

namespace platform {

enum class pingResult : int {
    failed = -1,    // an ICMP error came back for the request (unreachable, redirect, parameter
                    // problem), or the request could not be sent or received
    noAnswer = 0,   // no reply in time, a quench or time-exceeded message, or no socket at all
    answered = 1,   // the matching echo reply came back
};

// address: the IPv4 address in host byte order (127.0.0.1 is 0x7F000001).
pingResult gping(uint32_t address, uint32_t timeoutMs);

// Which kind of socket ping can have here: 2 a datagram socket, 1 a raw socket, 0 none.
int pingSocketKind();

// The echo request as it goes out on a raw socket (16 bytes): type 8, code 0, the Internet
// checksum, the identifier and sequence number least significant byte first, then eight
// fixed bytes. Exposed for tests.
void buildEchoRequest(unsigned char out[16], uint16_t identifier, uint16_t sequence);
// The Internet checksum (RFC 1071) of the bytes, in network byte order.
uint16_t internetChecksum(const unsigned char* bytes, int length);

}  // namespace platform
