// plogPrinter: the serial line printer of the event log. It prints the lines the log
// hands it, stays quiet for a while after each station load, and counts the lines that
// were not printed. The line is written by a thread of its own behind a bounded queue: a
// printer that is off line or out of paper (held by its flow control) holds that thread
// only, never a thread that logs, nor the log's file.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/gdatetime.h"
#include "foundation/gstr.h"

class plogPrinter {
public:
    // The most bytes of lines that wait for the printer; a line past it is counted as a
    // failed write and dropped.
    static constexpr size_t queuedBytesLimit = 65536;

    plogPrinter();
    ~plogPrinter();
    plogPrinter(const plogPrinter&) = delete;
    plogPrinter& operator=(const plogPrinter&) = delete;

    // 1 when the line opened; the printer is then enabled with that load delay. A printer
    // open before is closed first (within closeLimit).
    int open(const gstr& device, int baud, int dataBits, int parity, int stopBits, int flowControl, int lineTerm,
             uint32_t loadDelay);
    // Stops printing; waits for the line's thread at most limit for what is queued. The
    // number of lines that were not printed (given up with a thread still writing).
    uint64_t close(std::chrono::milliseconds limit);
    int isEnabled() const { return m_enabled.load(); }
    // The device of the open line, as it was named.
    gstr deviceName() const;

    // Printing waits until the load delay has passed from now.
    void startDelay();
    // Whether a line stamped with this UTC time is printed now.
    bool isPrinting(const gdateTime& utc) const;
    // Queues the text and the line terminator for the line's thread; never waits on the line.
    void printLine(const char* text, int32_t length);
    // Waits at most limit until the line's thread has written what was queued: true then.
    bool flush(std::chrono::milliseconds limit);

    uint32_t failedWrites() const { return m_failed->load(); }

private:
    struct line;  // one open line, shared with its thread

    mutable std::mutex m_mutex;
    std::shared_ptr<line> m_line;
    gstr m_terminator{""};
    gstr m_device{""};
    std::atomic<int> m_enabled{0};
    uint32_t m_loadDelay = 0xFFFFFFFFu;
    // Unset until the first station load: every real time is at or after it.
    gdateTime m_printFrom;
    // Lines not printed; shared with the lines' threads.
    std::shared_ptr<std::atomic<uint32_t>> m_failed = std::make_shared<std::atomic<uint32_t>>(0);
};
