// gsendSequence: the byte strings and pauses that one transaction step writes. Strings
// with no pause between them become one write; a pause always separates two writes.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/gstr.h"
#include "platform/serial.h"

class jserialHandle;

// A send row: parallel lists of strings and the pause after each (-1: no pause).
struct gsendRow {
    std::vector<gstr> strings;
    std::vector<int32_t> delays;
};

class gsendSequence {
public:
    static constexpr int32_t noPause = -1;

    // Appends the row: its strings join the open segment until a pause closes it.
    void build(const gsendRow& row);
    // Writes each non-empty segment on the line, then sleeps its pause: written when every
    // segment was, failed when a write failed (the rest is still sent, as a device may take
    // the later segments), else stopped (a write that the line's owner ended as it stops).
    // A failure outweighs a stop that follows it: the line still failed.
    using WriteResult = platform::SerialLine::WriteResult;
    WriteResult send(jserialHandle& line) const;

    int count() const { return static_cast<int>(m_segments.size()); }
    const gstr& segment(int i) const { return m_segments[static_cast<size_t>(i)]; }
    int32_t delay(int i) const { return m_delays[static_cast<size_t>(i)]; }

private:
    std::vector<gstr> m_segments;
    std::vector<int32_t> m_delays;
};
