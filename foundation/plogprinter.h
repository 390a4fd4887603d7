// plogPrinter: the serial line printer of the event log. It prints the lines the log
// hands it, stays quiet for a while after each station load, and counts the lines that
// were not printed. The line is written by a thread of its own behind a bounded queue: a
// printer that is off line or out of paper (held by its flow control) holds that thread
// only, never a thread that logs, nor the log's file.
//
// The line opens on its thread too, away from whoever opens the printer: a device whose open
// never returns holds neither that caller nor a close, and is told not to answer once past
// the bound, its lines kept meanwhile; one whose open fails is told (openFailed) and the
// printer is disabled.
//
// A printer that stops taking lines keeps them: the line under way and those queued wait
// until it takes bytes again, and a line that hung up (an adapter pulled out) is opened
// again at a serial port's pace until its device returns. A printer that has taken nothing
// for the log's bound is told once (notAnswering), and its return too (answersAgain); the
// lines refused meanwhile past the queue's bound are counted, and the count is printed in
// their place once the kept lines are out (linesLost gives its text).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/gdatetime.h"
#include "foundation/gstr.h"
#include "platform/serial.h"

// What the printer's thread tells its owner, with none of the printer's locks held.
struct plogPrinterEvents {
    // The printer has taken no byte of a waiting line for notAnsweringAfter; said once.
    std::function<void(const gstr& device)> notAnswering;
    // It took bytes again after notAnswering.
    std::function<void(const gstr& device)> answersAgain;
    // That many lines were refused past the queue's bound: the owner says so and answers
    // the text printed in their place (without the line terminator).
    std::function<std::string(const gstr& device, uint64_t lost)> linesLost;
    // The line's first open failed: the printer is disabled, its lines counted as failed.
    std::function<void(const gstr& device)> openFailed;
};

// How the printer's line is opened: SerialLine::openDescriptors, or a test's stand-in.
using plogLineOpener = std::function<platform::SerialLine::Descriptors(std::string_view name, int baud, int dataBits,
                                                                      int parity, int stopBits, int flowControl)>;

class plogPrinter {
public:
    // The most bytes of lines that wait for the printer; a line past it is counted as a
    // failed write and dropped.
    static constexpr size_t queuedBytesLimit = 65536;
    // How long a printer that takes nothing of a waiting line is waited for before it is
    // said not to answer.
    static constexpr std::chrono::milliseconds notAnsweringAfter{3000};
    // What a close keeps of its bound for the line's thread to end after its writes were
    // cut off: it closes its line at once then.
    static constexpr std::chrono::milliseconds abortShare{250};

    explicit plogPrinter(plogPrinterEvents events = {}, plogLineOpener opener = {});
    ~plogPrinter();
    plogPrinter(const plogPrinter&) = delete;
    plogPrinter& operator=(const plogPrinter&) = delete;

    // 1 when the line's thread started, which opens the line; the printer is enabled with
    // that load delay until its open fails. Never waits on the device. A printer open
    // before is closed first (within closeLimit).
    int open(const gstr& device, int baud, int dataBits, int parity, int stopBits, int flowControl, int lineTerm,
             uint32_t loadDelay);
    // Stops printing: the line's thread prints what is queued until the bound is near, then
    // its writes are cut off and it closes the line. Never waits past limit, whatever the
    // line does. The number of lines that were not printed (the line under way among them).
    uint64_t close(std::chrono::milliseconds limit);
    int isEnabled() const;
    // The device of the open line, as it was named.
    gstr deviceName() const;

    // Printing waits until the load delay has passed from now.
    void startDelay();
    // Whether a line stamped with this UTC time is printed now.
    bool isPrinting(const gdateTime& utc) const;
    // Queues the text and the line terminator for the line's thread; never waits on the line.
    void printLine(const char* text, int32_t length);
    // Waits at most limit until the line's thread has printed what was queued: true then.
    bool flush(std::chrono::milliseconds limit);

    // Lines not printed since the port was opened: refused past the queue's bound, or left
    // at a close.
    uint32_t failedWrites() const { return m_failed->load(); }

private:
    struct line;  // one open line, shared with its thread

    const plogPrinterEvents m_events;
    const plogLineOpener m_opener;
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
