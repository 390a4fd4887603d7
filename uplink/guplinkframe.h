// The frames of the uplink protocol. A supervisor sends STX, the slave's address, a
// printable text, ETX and a check byte (the XOR of every byte before it); the slave
// answers ACK or NAK, its address, a type byte, a text, ETX and the check byte.
// guplinkReadFrame takes one request frame from a byte source; it never collects more
// than a frame's bound, so a sender that never sends ETX cannot grow it.
#pragma once

#include <cstdint>

#include "foundation/gstr.h"

namespace guplinkFrame {
constexpr char stx = 0x02;
constexpr char etx = 0x03;
constexpr char ack = 0x06;
constexpr char nak = 0x15;
// How long the bytes after STX may keep the reader waiting, each.
constexpr uint32_t byteTimeoutMs = 1000;
// The longest frame read, STX to check byte: a longer one is dropped.
constexpr int32_t maxFrameBytes = 256;
// STX, address, ETX and check.
constexpr int32_t framingBytes = 4;
constexpr int32_t maxTextBytes = maxFrameBytes - framingBytes;

// A byte of a request's text: a letter, digit, punctuation or blank.
constexpr bool isPrintable(char c) { return c >= 0x20 && c <= 0x7E; }
// The XOR of the bytes.
uint8_t check(const char* bytes, int32_t count);
// A whole reply frame.
gstr reply(bool positive, uint8_t address, char type, const gstr& text);
// A whole request frame (what a supervisor sends).
gstr request(uint8_t address, const gstr& text);
}  // namespace guplinkFrame

// Where the frame reader takes its bytes from.
class guplinkByteSource {
public:
    virtual ~guplinkByteSource() = default;
    // One byte, waiting as long as it takes; 0 when the source has ended or was stopped.
    virtual int waitByte(char& byte) = 0;
    // One byte within the time-out; 0 when none came.
    virtual int readByte(char& byte, uint32_t timeoutMs) = 0;
};

enum class guplinkFrameResult {
    request,   // a valid frame for this address: text holds its text
    dropped,   // a frame to ignore (another address, a time-out, a bad byte or check, too long)
    ended,     // the source ended before a frame began
};

// Skips to the next STX and reads one frame for address.
guplinkFrameResult guplinkReadFrame(guplinkByteSource& source, uint8_t address, gstr& text);
