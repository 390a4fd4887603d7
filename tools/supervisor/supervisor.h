// A supervising system behind a pseudo-terminal: the station opens path() as an uplink
// port, and the supervisor writes request frames on the master side and reads the replies,
// checking each reply's check byte. Tests only; it shares no code with the station so that
// a fault in the station's framing cannot hide itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace supervisor {

struct Reply {
    bool positive = false;   // ACK, else NAK
    uint8_t address = 0;
    char type = 0;
    std::string text;
    bool checkOk = false;    // the check byte is the XOR of every byte before it
    std::string raw;         // the whole frame as received
};

class PtySupervisor {
public:
    PtySupervisor();
    ~PtySupervisor();
    PtySupervisor(const PtySupervisor&) = delete;
    PtySupervisor& operator=(const PtySupervisor&) = delete;

    // The slave's path (e.g. /dev/pts/4); empty when the pseudo-terminal could not be made.
    const std::string& path() const { return m_path; }

    // A request frame: STX, address, text, ETX, check.
    static std::string frame(uint8_t address, const std::string& text);
    // Writes bytes as they stand (a frame, or noise).
    bool send(const std::string& bytes);
    bool sendFrame(uint8_t address, const std::string& text) { return send(frame(address, text)); }
    // The next reply frame (ACK or NAK through ETX and the check byte) within timeoutMs;
    // bytes before it that cannot begin a reply are skipped. Nothing when none came.
    std::optional<Reply> readReply(int timeoutMs = 5000);
    // Whether any byte arrives within timeoutMs (for a frame that must go unanswered).
    bool anyByteWithin(int timeoutMs);
    // Whether a byte waits to be read now; it stays unread.
    bool byteWaiting() const;
    // The supervisor goes away: the master side closes and the line hangs up.
    void disconnect();

private:
    // One byte within the time-out; -1 when none.
    int readByte(int timeoutMs);

    int m_master = -1;
    int m_slave = -1;   // kept open so that the line does not hang up between the station's opens
    std::string m_path;
};

}  // namespace supervisor
