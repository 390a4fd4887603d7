/*
 * Wraps one platform serial line and keeps an open flag, the terminator and a record of writes
 * beside it. Each way of opening ends in adopt, which replaces the old line and starts a new write
 * record. Reads and writes go straight to the line once their counts are checked.
 */
#include "devices/jserialhandle.h"

int jserialHandle::open(const char* device, int baud, int dataBits, int parity, int stopBits, int flowControl) {
    // The old line is closed before the device is opened, so reopening the same device does not
    // compete with its own earlier descriptors.
    close();
    return adopt(openLine(device, baud, dataBits, parity, stopBits, flowControl));
}

platform::SerialLine::Descriptors jserialHandle::openLine(const char* device, int baud, int dataBits, int parity,
                                                          int stopBits, int flowControl) {
    // A null device goes on as an empty path, never as a null pointer.
    return platform::SerialLine::openDescriptors(device ? device : "", baud, dataBits, parity, stopBits, flowControl);
}

int jserialHandle::adopt(platform::SerialLine::Descriptors line) {
    detach().close();
    m_lastWrite = WriteResult::written;
    m_failedWrites = 0;
    m_line.adopt(std::move(line));
    // Taken from the line itself, since the descriptors may come from an open that failed.
    m_open.store(m_line.isOpen());
    return m_line.isOpen() ? 1 : 0;
}

int jserialHandle::openWithTerminator(const char* device, int baud, int dataBits, int parity, int stopBits,
                                      int flowControl, int lineTerm) {
    // The terminator is set before the open and stays set even when the open fails.
    switch (lineTerm) {
    case 1: m_terminator.assign("\r"); break;
    case 2: m_terminator.assign("\n"); break;
    case 3: m_terminator.assign("\r\n"); break;
    default: break;
    }
    return open(device, baud, dataBits, parity, stopBits, flowControl);
}

jserialDetachedLine jserialHandle::detach() {
    m_open.store(false);
    return jserialDetachedLine(m_line.detach());
}

void jserialHandle::write(const char* bytes, int count) {
    // An empty write leaves the record alone: after a failed write, lastWriteFailed stays true.
    if (count <= 0) return;
    const WriteResult result = m_line.writeAll(bytes, static_cast<size_t>(count));
    m_lastWrite = result;
    if (result == WriteResult::failed) ++m_failedWrites;
}

int jserialHandle::readByte(char* byte, uint32_t timeoutMs) {
    uint8_t b = 0;
    // On a time-out or failure the caller's byte is left unchanged.
    if (m_line.readByte(b, timeoutMs) != 1) return 0;
    *byte = static_cast<char>(b);
    return 1;
}

int jserialHandle::read(char* buffer, int count) {
    // Checked before the cast, which would turn -1 into a huge size.
    if (count <= 0) return 0;
    return static_cast<int>(m_line.read(buffer, static_cast<size_t>(count)));
}

int jserialHandle::readAvailable(char* buffer, int count) {
    if (count <= 0) return 0;
    return static_cast<int>(m_line.readAvailable(buffer, static_cast<size_t>(count)));
}

void jserialHandle::abortReceive() { m_line.abortReceive(); }

void jserialHandle::clearReceive() { m_line.clearReceive(); }
