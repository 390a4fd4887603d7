// plogPrinter: the serial line printer of the event log. It prints the lines the log
// hands it, stays quiet for a while after each station load, and counts the writes that
// did not complete (the printer is never waited on beyond the line's write time-out).
// The event log owns the one printer and calls it under its own mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "foundation/gdatetime.h"
#include "foundation/gstr.h"
#include "platform/serial.h"

class plogPrinter {
public:
    // 1 when the line opened; the printer is then enabled with that load delay.
    int open(const gstr& device, int baud, int dataBits, int parity, int stopBits, int flowControl, int lineTerm,
             uint32_t loadDelay);
    void close();
    int isEnabled() const { return m_enabled.load(); }

    // Printing waits until the load delay has passed from now.
    void startDelay();
    // Whether a line stamped with this UTC time is printed now.
    bool isPrinting(const gdateTime& utc) const;
    // Writes the text and the line terminator.
    void printLine(const char* text, int32_t length);

    const gstr& lineTerminator() const { return m_terminator; }
    uint32_t failedWrites() const { return m_failedWrites.load(); }

private:
    platform::SerialLine m_line;
    gstr m_terminator{""};
    std::atomic<int> m_enabled{0};
    uint32_t m_loadDelay = 0xFFFFFFFFu;
    // Unset until the first station load: every real time is at or after it.
    gdateTime m_printFrom;
    std::atomic<uint32_t> m_failedWrites{0};
    std::string m_buffer;  // the line and its terminator, sent in one write
};
