// gterminalText: the text behind a terminal window on a serial port. It holds the last
// lines received from the line and echoed from the keyboard (80 characters a line, in a
// ring), the operator's selection, and reads and writes the port's line with its LINE_TERM
// setting. It runs on the terminal's own thread while the port's polling is grabbed, so it
// never shares the line with the port's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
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
    // Shows a typed byte that the line took (by another thread: gterminalTyping), with local
    // echo; answers the local echo flag.
    int showTyped(unsigned char byte, int32_t& dropped);
    // The bytes the line gets for a typed byte: Enter is the line terminator.
    static gstr lineBytes(int32_t lineTerminator, unsigned char byte);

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

// What is typed into a terminal goes to the line on a thread of its own ("terminal typing"), in
// order, so that a line that takes nothing (held by its flow control, or a device that stopped
// reading) holds that thread only, for one write's bound, never the typist's: the bytes typed
// meanwhile are dropped with the first byte the line does not take, and said so. The
// typist's thread hands bytes over and takes back what became of them.
class gterminalTyping {
public:
    // The typed bytes that may wait for the line; more are refused at once.
    static constexpr size_t waitingLimit = 4096;

    // What became of one typed byte.
    struct typed {
        unsigned char byte;
        bool sent;
    };

    explicit gterminalTyping(jserialPort& port);
    // Closes: what waits is dropped, and the thread ends after the write under way, within
    // that write's bound; nothing waits for it here.
    ~gterminalTyping();
    gterminalTyping(const gterminalTyping&) = delete;
    gterminalTyping& operator=(const gterminalTyping&) = delete;

    // Hands the typed bytes over; false when they were refused at once (too many wait, or
    // no thread could be had).
    bool type(const gstr& bytes);
    // What became of the bytes handed over since the last call, in order; the bytes dropped
    // with a refused one are not listed, but refused() says so once.
    std::vector<typed> takeResults(bool& refused);
    // Waits, at most the limit, until no byte waits and no write is under way: whether so.
    bool waitIdle(std::chrono::milliseconds limit);
    // Drops what waits; the thread ends after the write under way. waitEnded waits for that
    // end, at most the limit (the owner of the line, before it hands the line back).
    void close();
    bool waitEnded(std::chrono::milliseconds limit);

private:
    struct shared;
    std::shared_ptr<shared> m_shared;
};
