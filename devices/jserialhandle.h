// jserialHandle: the serial line that every serial user shares (the ports that poll
// devices, the log printer, the uplink ports, the terminal window). It opens the device
// with the station file's line settings and offers one write, three reads with their
// own time-out policies, and two purges.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <utility>

#include "foundation/gstr.h"
#include "platform/serial.h"

// A line taken out of its handle (jserialHandle::detach): closed by close(), at the latest
// by the destructor, as a stopping owner closes (platform::SerialLine::Unsent::discard).
class jserialDetachedLine {
public:
    jserialDetachedLine() = default;
    explicit jserialDetachedLine(platform::SerialLine::Descriptors line) : m_line(std::move(line)) {}
    ~jserialDetachedLine() { close(); }
    jserialDetachedLine(jserialDetachedLine&&) = default;
    jserialDetachedLine& operator=(jserialDetachedLine&& other) noexcept {
        close();
        m_line = std::move(other.m_line);
        return *this;
    }
    void close() { m_line.close(platform::SerialLine::Unsent::discard); }

private:
    platform::SerialLine::Descriptors m_line;
};

class jserialHandle {
public:
    jserialHandle() = default;
    jserialHandle(const jserialHandle&) = delete;
    jserialHandle& operator=(const jserialHandle&) = delete;

    // 1 opened, 0 failed (the line is then closed). Codes: parity 0 none, 1 even, 2 odd;
    // stop bits 1 or 2; flow control 0 none, 1 RTS/CTS, 2 XON/XOFF, 3 DTR/DSR; any other
    // value keeps the device's own setting.
    int open(const char* device, int baud, int dataBits, int parity, int stopBits, int flowControl);
    // The same, and the line terminator: 1 CR, 2 LF, 3 CR LF; any other value keeps it.
    int openWithTerminator(const char* device, int baud, int dataBits, int parity, int stopBits, int flowControl,
                           int lineTerm);
    // The open in two steps, for an owner that guards the handle with a lock: openLine may
    // wait on the device and runs before the lock is taken; adopt takes its result under it
    // (1 opened, 0 not: the line is then closed).
    static platform::SerialLine::Descriptors openLine(const char* device, int baud, int dataBits, int parity,
                                                      int stopBits, int flowControl);
    int adopt(platform::SerialLine::Descriptors line);
    // Closes the line within a bound: what it still has to send goes for a second at most
    // and the rest is dropped, as its users poll or answer, and a device held by its flow
    // control would otherwise hold the close.
    void close() { detach().close(); }
    // The line closes as every user of the handle sees it, with no system call; its close,
    // which may still wait on the line's driver, follows once the owner's lock is released.
    jserialDetachedLine detach();
    // Ends a write waiting on another thread at once and fails every later one until the
    // next open (an owner that stops).
    void abortWrites() { m_line.abortWrites(); }
    // Read by other threads (a response looking for its linked port, the diagnostics
    // windows) while the port's thread opens and closes the line.
    bool isOpen() const { return m_open.load(); }
    // The line hung up while open: it stays open until its owner closes it, but every read
    // and write fails at once (any thread).
    bool hungUp() const { return m_line.hungUp(); }

    // Writes the bytes; a write that cannot complete ends by the write time-out (100 ms
    // plus 200 ms per byte), or at once by abortWrites. Callers are not told, as before,
    // but how it ended is kept, and a failure counted, so that the port's capture and the
    // log can record it.
    using WriteResult = platform::SerialLine::WriteResult;
    void write(const char* bytes, int count);
    // 1 when exactly one byte arrived within the time-out, else 0.
    int readByte(char* byte, uint32_t timeoutMs);
    // Waits without a time-out for count bytes; fewer only when aborted or failed.
    int read(char* buffer, int count);
    // The bytes already received (at most count), without waiting.
    int readAvailable(char* buffer, int count);
    // Waits as readByte does for at least one byte and takes none: 1 when received() then
    // holds some, else 0.
    int waitReceived(uint32_t timeoutMs) { return m_line.waitReceived(timeoutMs) ? 1 : 0; }
    // The bytes an earlier read took from the line and not handed out yet, with no system
    // call; takeReceived(n) hands out the first n.
    std::span<const unsigned char> received() const { return m_line.received(); }
    void takeReceived(size_t count) { m_line.takeReceived(count); }
    // Releases a read waiting on another thread.
    void abortReceive();
    // Discards the bytes received and not yet read.
    void clearReceive();

    const gstr& lineTerminator() const { return m_terminator; }
    // How the last write ended; whether its bytes did not all go out (failed, or ended by
    // abortWrites); and how many writes have failed since the open (those that abortWrites
    // ended are no failure of the line, and not counted).
    WriteResult lastWrite() const { return m_lastWrite.load(); }
    bool lastWriteFailed() const { return lastWrite() != WriteResult::written; }
    uint32_t failedWrites() const { return m_failedWrites.load(); }

private:
    platform::SerialLine m_line;
    gstr m_terminator{""};
    std::atomic<bool> m_open{false};
    std::atomic<WriteResult> m_lastWrite{WriteResult::written};
    std::atomic<uint32_t> m_failedWrites{0};
};
