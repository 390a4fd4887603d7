// gterminalText: the text behind a terminal window on a serial port. It holds the last
// lines received from the line and echoed from the keyboard (80 characters a line, in a
// ring), the operator's selection, and reads and writes the port's line with its LINE_TERM
// setting. It runs on the terminal's own thread while the port's polling is grabbed, so it
// never shares the line with the port's thread.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/gstr.h"

class jserialPort;

// The window side: redraws one line (counted from the oldest held) from a column on.
class gterminalWindow {
public:
    virtual ~gterminalWindow() = default;
    virtual void redrawLine(int32_t line, int32_t fromColumn) = 0;
};

struct gterminalPosition {
    int32_t column = 0;
    int32_t line = 0;
    bool operator==(const gterminalPosition&) const = default;
};

class gterminalText {
public:
    static constexpr int32_t lineWidth = 80;
    static constexpr int lineBreak = -1;
    static constexpr int backspace = 8;
    static constexpr int enterKey = 13;

    gterminalText(gterminalWindow* window, int32_t capacity, jserialPort& port);
    gterminalText(const gterminalText&) = delete;
    gterminalText& operator=(const gterminalText&) = delete;

    void clear();
    void selectAll();
    // Stores a byte (0..255), a backspace or a line break; 1 when the oldest line was
    // dropped to make room.
    int putChar(int c);
    // Reads every byte waiting on the line; 1 when any was read.
    int readInput(int32_t& dropped);
    // Writes a typed byte (Enter: the line terminator) and, with local echo, shows it after
    // what has arrived; answers the local echo flag.
    // A byte the line did not take within its bound is neither shown nor followed by the
    // rest of what was typed with it: typing on a line that takes nothing (held by its flow
    // control, or a device that stopped reading) holds the window's thread for one write's
    // bound at most, and lastTypingSent() says so.
    int typeChar(unsigned char byte, int32_t& dropped);
    int typeText(const gstr& text, int32_t& dropped);
    bool lastTypingSent() const { return m_typingSent; }

    gterminalPosition clampPosition(gterminalPosition position) const;
    void click(gterminalPosition position, bool shift);
    void drag(gterminalPosition position);
    void doubleClick();
    bool hasUnselected() const;
    void orderedSelection(gterminalPosition& from, gterminalPosition& to) const;
    void selectedText(const char* separator, gstr& out) const;

    // Local echo (on from construction): while off, typed bytes are written but not
    // shown, so the text holds only what the device sends back.
    void setLocalEcho(bool on) { m_active = on ? 1 : 0; }
    bool localEcho() const { return m_active != 0; }
    int32_t count() const { return m_count; }
    // Line n counted from the oldest held.
    const gstr& line(int32_t n) const { return m_lines[slot(n)]; }
    gterminalPosition anchor() const { return m_anchor; }
    gterminalPosition end() const { return m_end; }

private:
    size_t slot(int32_t n) const { return static_cast<size_t>((m_start + n) % m_capacity); }
    gstr& lineRef(int32_t n) { return m_lines[slot(n)]; }
    int32_t lineLength(int32_t n) const { return line(n).length(); }
    void storeByte(int c, int32_t& dropped);
    void redrawSelection();
    // Whether the line took the bytes within the write's bound.
    bool write(const char* bytes, int32_t n);

    gterminalWindow* m_window;
    std::vector<gstr> m_lines;
    int32_t m_capacity;
    jserialPort& m_port;
    int32_t m_start = 0;
    int32_t m_count = 0;
    int32_t m_active = 1;  // local echo
    bool m_typingSent = true;
    gterminalPosition m_anchor;
    gterminalPosition m_end;
    int32_t m_lineAnchor = -1;
    int32_t m_pendingCr = 0;
};
