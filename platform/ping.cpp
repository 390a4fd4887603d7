/*
 * Sends one ICMP echo request and waits for its answer or for an ICMP error that concerns it.
 * gping opens a socket, a datagram one if the system allows it and else a raw one, sends what
 * buildEchoRequest made and polls until the deadline. Packets go to judge, which compares them
 * with the request; errors on a datagram socket come through its error queue and readQueuedError
 * instead. The kind of socket decides whether an IP header comes first and whether the identifier
 * can be compared. Calls share nothing but the sequence counter.
 */
#include "platform/ping.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/clock.h"

namespace platform {

namespace {

constexpr unsigned char echoReply = 0;
constexpr unsigned char echoRequest = 8;
constexpr unsigned char unreachable = 3;
constexpr unsigned char sourceQuench = 4;
constexpr unsigned char redirect = 5;
constexpr unsigned char timeExceeded = 11;
constexpr unsigned char parameterProblem = 12;
// The 8 bytes of ICMP header and the 8 of echoText; judge relies on this exact length.
constexpr int requestLength = 16;
constexpr int icmpHeaderLength = 8;
constexpr int minimumIpHeader = 20;
constexpr unsigned char protocolIcmp = 1;
// Seven characters and the closing zero fill the eight bytes, and the zero is sent too.
constexpr char echoText[8] = "Orvant!";

// Atomic, so that pings running at the same time in several threads carry different sequence
// numbers. It wraps to 0 after 65535.
std::atomic<uint16_t> g_sequence{0};

// The result an ICMP error of that type gives for a request it quotes; noAnswer for the
// types that only say the request got lost on its way.
pingResult errorResult(unsigned char type) {
    // Types 4 and 11 give noAnswer; the other error types, 3, 5 and 12, give failed.
    return type == sourceQuench || type == timeExceeded ? pingResult::noAnswer : pingResult::failed;
}

bool isErrorType(unsigned char type) {
    return type == unreachable || type == sourceQuench || type == redirect || type == timeExceeded ||
           type == parameterProblem;
}

// Closes the socket on each of the many ways out of gping. It cannot be copied, so a descriptor is
// not closed twice.
class socketHolder {
public:
    explicit socketHolder(int fd) : fd(fd) {}
    ~socketHolder() {
        if (fd >= 0) ::close(fd);
    }
    socketHolder(const socketHolder&) = delete;
    socketHolder& operator=(const socketHolder&) = delete;
    const int fd;
};

int openSocket(bool& datagram) {
    // Linux grants ICMP datagram sockets to the groups in its ping_group_range setting, while a
    // raw socket needs a privilege; hence this one is tried first.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd >= 0) {
        datagram = true;
        // ICMP errors for the request arrive on the error queue.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
        return fd;
    }
    datagram = false;
    return ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
}

// Milliseconds left to the deadline, 0 when it has passed.
int timeLeft(uint32_t deadline) {
    // The signed difference survives the wrap of the 32-bit counter: with a deadline of 5 and a
    // count of 0xFFFFFFFB, 10 ms are left.
    const auto left = static_cast<int32_t>(deadline - tickCount());
    return left > 0 ? left : 0;
}

// An ICMP error on a datagram socket's error queue, for the request just sent.
bool readQueuedError(int fd, pingResult& result) {
    unsigned char payload[64];
    char control[512];
    sockaddr_in from{};
    iovec io{payload, sizeof payload};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // Does not wait: with an empty queue the call fails and the caller goes on. Here result is
    // written only when true is returned.
    if (::recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
        sock_extended_err error{};
        std::memcpy(&error, CMSG_DATA(c), sizeof error);
        // The queue can also hold errors that the local system raised itself; they are no ICMP
        // message and are skipped.
        if (error.ee_origin != SO_EE_ORIGIN_ICMP) continue;
        if (!isErrorType(error.ee_type)) return false;
        result = errorResult(error.ee_type);
        return true;
    }
    return false;
}

// Judges one packet that arrived. icmp points at its ICMP header; a datagram socket's
// kernel has put in an identifier of its own, so only the raw socket compares it.
bool judge(const unsigned char* icmp, int length, const unsigned char* request, uint32_t address, bool datagram,
           pingResult& result) {
    if (length < icmpHeaderLength) return false;
    const unsigned char type = icmp[0];
    if (type == echoReply) {
        if (length != icmpHeaderLength + 8) return false;
        // Bytes 4 and 5 hold the identifier, 6 and 7 the sequence number. On a raw socket the
        // identifier tells this process's replies from those to other programs.
        if (!datagram && std::memcmp(icmp + 4, request + 4, 2) != 0) return false;
        if (std::memcmp(icmp + 6, request + 6, 2) != 0) return false;
        if (std::memcmp(icmp + icmpHeaderLength, request + icmpHeaderLength, 8) != 0) return false;
        result = pingResult::answered;
        return true;
    }
    if (!isErrorType(type)) return false;
    // An ICMP error carries, after its own 8 bytes, the IP header and the start of the packet that
    // caused it, here the request.
    const unsigned char* quoted = icmp + icmpHeaderLength;
    const int quotedLength = length - icmpHeaderLength;
    if (quotedLength < minimumIpHeader) return false;
    // The low four bits count the header in 32-bit words: 5 means 20 bytes, the least allowed, and
    // more means options.
    const int ipLength = (quoted[0] & 0x0F) * 4;
    if (ipLength < minimumIpHeader || quoted[9] != protocolIcmp) return false;
    uint32_t destination = 0;
    std::memcpy(&destination, quoted + 16, 4);
    // The quoted address is in network order and address in the host's, so it is converted before
    // comparing.
    if (ntohl(destination) != address) return false;
    // The error must quote the whole 16-byte request; a shorter or longer quotation is not taken
    // as ours.
    if (quotedLength - ipLength != requestLength) return false;
    if (std::memcmp(quoted + ipLength, request, icmpHeaderLength) != 0) return false;
    result = errorResult(type);
    return true;
}

}  // namespace

// Adds the bytes as big-endian 16-bit words, folds the carries back in and inverts the result. FF
// FF 00 02 adds up to 0x10001, folds to 0x0002 and gives 0xFFFD. An odd last byte counts as the
// high half of a word.
uint16_t internetChecksum(const unsigned char* bytes, int length) {
    uint32_t sum = 0;
    for (int i = 0; i + 1 < length; i += 2) sum += static_cast<uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    if (length % 2 != 0) sum += static_cast<uint32_t>(bytes[length - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

void buildEchoRequest(unsigned char out[16], uint16_t identifier, uint16_t sequence) {
    out[0] = echoRequest;
    out[1] = 0;
    // The checksum covers its own field, which must be zero while the sum is taken; the result
    // goes in afterwards, high byte first.
    out[2] = out[3] = 0;
    out[4] = static_cast<unsigned char>(identifier & 0xFF);
    out[5] = static_cast<unsigned char>(identifier >> 8);
    out[6] = static_cast<unsigned char>(sequence & 0xFF);
    out[7] = static_cast<unsigned char>(sequence >> 8);
    std::memcpy(out + icmpHeaderLength, echoText, 8);
    const uint16_t sum = internetChecksum(out, requestLength);
    out[2] = static_cast<unsigned char>(sum >> 8);
    out[3] = static_cast<unsigned char>(sum & 0xFF);
}

// Opens a socket just to see which kind is granted, and closes it on return: 2 for datagram, 1 for
// raw, 0 for neither.
int pingSocketKind() {
    bool datagram = false;
    socketHolder s(openSocket(datagram));
    if (s.fd < 0) return 0;
    return datagram ? 2 : 1;
}

// Takes the address in host byte order. Without a socket the answer is noAnswer, while a request
// that could not be sent gives failed.
pingResult gping(uint32_t address, uint32_t timeoutMs) {
    bool datagram = false;
    socketHolder s(openSocket(datagram));
    if (s.fd < 0) return pingResult::noAnswer;

    unsigned char request[requestLength];
    buildEchoRequest(request, static_cast<uint16_t>(::getpid() & 0xFFFF), g_sequence.fetch_add(1));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address);
    const ssize_t sent = ::sendto(s.fd, request, requestLength, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (sent != requestLength) return pingResult::failed;

    // Fixed once, so foreign packets and interrupted polls do not lengthen the wait. A timeout of
    // 0 ends in noAnswer before the first poll.
    const uint32_t deadline = tickCount() + timeoutMs;
    unsigned char packet[1024];
    for (;;) {
        const int left = timeLeft(deadline);
        if (left == 0) return pingResult::noAnswer;
        pollfd p{s.fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, left);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return pingResult::failed;
        }
        if (ready == 0) return pingResult::noAnswer;
        // poll reports POLLERR without being asked. If the queued error does not settle the
        // matter, an ordinary packet may still be waiting.
        if (datagram && (p.revents & POLLERR) != 0) {
            pingResult result = pingResult::failed;
            if (readQueuedError(s.fd, result)) return result;
        }
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n =
            ::recvfrom(s.fd, packet, sizeof packet, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            // Nothing to read after all, for instance when the wake-up was for a queued error;
            // wait for the rest of the time.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            if (datagram) {
                // An ICMP error can also surface as a failed receive, with its details on the
                // error queue.
                pingResult result = pingResult::failed;
                if (readQueuedError(s.fd, result)) return result;
            }
            return pingResult::failed;
        }
        pingResult result = pingResult::noAnswer;
        if (datagram) {
            // A datagram socket delivers the message from the ICMP header on, without the IP
            // header.
            if (judge(packet, static_cast<int>(n), request, address, true, result)) return result;
            continue;
        }
        // A raw socket hands over the whole IP packet.
        if (n < minimumIpHeader || packet[9] != protocolIcmp) continue;
        const int ipLength = (packet[0] & 0x0F) * 4;
        // The header length comes from the packet, so it is checked against the bytes received
        // before judge is pointed past it.
        if (ipLength < minimumIpHeader || n < ipLength + icmpHeaderLength) continue;
        if (judge(packet + ipLength, static_cast<int>(n) - ipLength, request, address, false, result)) return result;
    }
}

}  // namespace platform
