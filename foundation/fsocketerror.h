// fsocketError: what streams and sockets throw when a transfer cannot complete. It carries
// one of the fixed codes below; the code picks the message that the catcher reports.
#pragma once

#include <cstdint>
#include <exception>

class fsocketError : public std::exception {
public:
    enum : int32_t {
        closedByPeer = 1,      // the other side closed the connection
        closedOrReset = 2,     // connection closed or reset
        protocolError = 3,     // the bytes received break the protocol
        refused = 4,
        networkDown = 5,
        addressInUse = 6,
        abortedOrTimedOut = 7,
        noBuffers = 8,
        tooManySockets = 9,
        unreachable = 10,
        cancelled = 11,        // the operator cancelled (an authentication)
        connectFailed = 12,
        shortFileRead = 13,    // a file held fewer bytes than were asked for
        other = 14,
    };

    explicit fsocketError(int32_t code) noexcept : m_code(code) {}

    int32_t code() const noexcept { return m_code; }
    const char* what() const noexcept override { return "fsocketError"; }

private:
    int32_t m_code;
};
