/*
 * Gathers rows of strings into segments, each with one pause, and later writes them in order. The
 * segment and delay lists grow together, so one index serves both.
 */
#include "devices/gsendsequence.h"

#include <chrono>
#include <thread>

#include "devices/jserialhandle.h"
#include "platform/sync.h"

void gsendSequence::build(const gsendRow& row) {
    if (row.strings.empty()) return;
    auto openSegment = [this] {
        gstr empty;
        empty.setLength(0);
        m_segments.push_back(std::move(empty));
        m_delays.push_back(noPause);
    };
    // A last delay of noPause means the segment is still open, even across rows: a row "A" without
    // pause, then "B" with pause 50, gives one segment "AB" with delay 50.
    if (m_segments.empty() || m_delays.back() != noPause) openSegment();
    for (size_t i = 0; i < row.strings.size(); ++i) {
        m_segments.back().append(row.strings[i]);
        int32_t pause = i < row.delays.size() ? row.delays[i] : noPause;
        if (pause == noPause) continue;
        m_delays.back() = pause;
        // Nothing is opened after the last string, which avoids an empty trailing segment. A pause
        // of 0 also closes a segment, though send does not sleep for it.
        if (i + 1 < row.strings.size()) openSegment();
    }
}

gsendSequence::WriteResult gsendSequence::send(jserialHandle& line) const {
    WriteResult outcome = WriteResult::written;
    for (size_t i = 0; i < m_segments.size(); ++i) {
        const gstr& s = m_segments[i];
        if (s.length() > 0) {
            line.write(s.data(), s.length());
            if (line.lastWrite() == WriteResult::failed) {
                outcome = WriteResult::failed;
            } else if (line.lastWrite() == WriteResult::stopped && outcome == WriteResult::written) {
                outcome = WriteResult::stopped;
            }
        }
        if (m_delays[i] != noPause && m_delays[i] > 0) {
            platform::payOwedWake();  // no sleep on a wake-up owed to another thread
            std::this_thread::sleep_for(std::chrono::milliseconds(m_delays[i]));
        }
    }
    return outcome;
}
