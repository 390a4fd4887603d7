#include "foundation/plogprinter.h"

int plogPrinter::open(const gstr& device, int baud, int dataBits, int parity, int stopBits, int flowControl,
                      int lineTerm, uint32_t loadDelay) {
    close();
    switch (lineTerm) {
    case 1: m_terminator.assign("\r"); break;
    case 2: m_terminator.assign("\n"); break;
    case 3: m_terminator.assign("\r\n"); break;
    default: break;  // keeps the terminator it had (none at first)
    }
    if (!m_line.open(device.view(), baud, dataBits, parity, stopBits, flowControl)) return 0;
    m_failedWrites = 0;
    m_loadDelay = loadDelay;
    // Until a station has been loaded through this port's life, lines print at once.
    m_printFrom = gdateTime::unset;
    m_enabled = 1;
    return 1;
}

void plogPrinter::close() {
    m_enabled = 0;
    m_line.close();
}

void plogPrinter::startDelay() {
    if (!m_enabled.load()) return;
    gdateTime now;
    now.setNowUtc();
    m_printFrom = now.plusMilliseconds(m_loadDelay);
}

bool plogPrinter::isPrinting(const gdateTime& utc) const {
    if (!m_enabled.load()) return false;
    const gdateTime& f = m_printFrom;
    return utc.isAtOrAfter(f.month, f.day, f.year, f.hour, f.minute, f.second) != 0;
}

void plogPrinter::printLine(const char* text, int32_t length) {
    if (!m_enabled.load()) return;
    m_buffer.assign(text, static_cast<size_t>(length < 0 ? 0 : length));
    m_buffer.append(m_terminator.data(), static_cast<size_t>(m_terminator.length()));
    // A printer that is off line or out of paper must not be waited for without end, and
    // nobody is told at once; the count lets the failure be seen.
    if (!m_line.write(m_buffer.data(), m_buffer.size())) ++m_failedWrites;
}
