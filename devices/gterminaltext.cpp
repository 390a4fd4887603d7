/*
 * Keeps a terminal's text in a ring of lines and moves bytes between it and a serial port in two
 * ways. On the caller's thread, readInput and typeChar turn bytes into characters and line breaks,
 * and putChar alone applies them to the ring. gterminalTyping instead queues typed bytes for a
 * thread that writes them one by one; the outcomes come back through takeResults. Selection ends
 * are positions whose line counts from the oldest held, and they are put in order only when read.
 * gterminalText has no lock of its own, while what the two typing threads share is guarded by one
 * mutex.
 */
#include "devices/gterminaltext.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "devices/jserialport.h"
#include "platform/thread.h"

namespace {

constexpr int32_t terminatorCr = 1;
constexpr int32_t terminatorLf = 2;
constexpr int32_t terminatorCrLf = 3;
constexpr char carriageReturn = '\r';
constexpr char lineFeed = '\n';

bool before(const gterminalPosition& a, const gterminalPosition& b) {
    return a.line < b.line || (a.line == b.line && a.column < b.column);
}

}  // namespace

// A capacity below 1 is raised to 1, since slot() divides by it and putChar needs at least one
// line to write to.
gterminalText::gterminalText(gterminalWindow* window, int32_t capacity, jserialPort& port)
    : m_window(window), m_lines(static_cast<size_t>(std::max(capacity, 1))), m_capacity(std::max(capacity, 1)),
      m_port(port) {}

void gterminalText::clear() {
    for (gstr& l : m_lines) l = gstr();
    m_start = 0;
    m_count = 0;
    m_anchor = m_end = {};
    m_lineAnchor = -1;
}

void gterminalText::selectAll() {
    m_anchor = {};
    m_end = m_count > 0 ? gterminalPosition{lineLength(m_count - 1), m_count - 1} : gterminalPosition{};
}

int gterminalText::putChar(int c) {
    if (c == backspace) {
        if (m_count == 0) return 0;
        const int32_t last = m_count - 1;
        gstr& text = lineRef(last);
        const int32_t length = text.length();
        // An empty last line stays as it is: a backspace erases within the last line and never
        // joins it to the one before.
        if (length == 0) return 0;
        text.setLength(length - 1);
        // A selection end that stood just after the erased character moves back with it: for "abc"
        // an end at column 3 becomes 2, the new length.
        for (gterminalPosition* p : {&m_anchor, &m_end})
            if (p->line == last && p->column == length) --p->column;
        if (m_window) m_window->redrawLine(last, length - 1);
        return 0;
    }
    // The last line takes the byte while it is shorter than 80. A line break, the first byte of an
    // empty text or the 81st byte goes on to open a new line, so 85 bytes become lines of 80 and
    // 5.
    if (c != lineBreak && m_count > 0 && lineLength(m_count - 1) < lineWidth) {
        gstr& text = lineRef(m_count - 1);
        text.appendChar(static_cast<char>(c));
        if (m_window) m_window->redrawLine(m_count - 1, text.length() - 1);
        return 0;
    }
    int droppedOne = 0;
    if (m_count < m_capacity) {
        ++m_count;
    } else {
        m_start = (m_start + 1) % m_capacity;
        droppedOne = 1;
    }
    gstr& text = lineRef(m_count - 1);
    // A reused slot still holds the dropped line's text.
    text.assign("", 0);
    if (c != lineBreak) {
        text.appendChar(static_cast<char>(c));
        if (m_window) m_window->redrawLine(m_count - 1, 0);
    }
    return droppedOne;
}

void gterminalText::storeByte(int c, int32_t& dropped) { dropped += putChar(c); }

int gterminalText::readInput(int32_t& dropped) {
    int any = 0;
    char buffer[64];
    for (;;) {
        const int n = m_port.handle().readAvailable(buffer, static_cast<int>(sizeof buffer));
        if (n <= 0) break;
        any = 1;
        for (int i = 0; i < n; ++i) {
            // Without the unsigned step a byte 0xFF could become -1, which is lineBreak.
            const int byte = static_cast<unsigned char>(buffer[i]);
            switch (m_port.lineTerminator()) {
                case terminatorLf:
                    storeByte(byte == lineFeed ? lineBreak : byte, dropped);
                    break;
                case terminatorCrLf:
                    // A carriage return is held back until the next byte decides its meaning, in a
                    // member so that a pair split across two reads still makes one break. For
                    // "\r\r\n" the first return is stored as text, the second is held, and the
                    // line feed turns it into a break.
                    if (m_pendingCr) {
                        m_pendingCr = 0;
                        if (byte == lineFeed) {
                            storeByte(lineBreak, dropped);
                            break;
                        }
                        storeByte(carriageReturn, dropped);
                    }
                    if (byte == carriageReturn)
                        m_pendingCr = 1;
                    else
                        storeByte(byte, dropped);
                    break;
                case terminatorCr:
                // A setting other than the three known ones is read as carriage return, matching
                // lineBytes.
                default:
                    storeByte(byte == carriageReturn ? lineBreak : byte, dropped);
                    break;
            }
        }
    }
    return any;
}

bool gterminalText::write(const char* bytes, int32_t n) {
    m_port.handle().write(bytes, n);
    return !m_port.handle().lastWriteFailed();
}

gstr gterminalText::lineBytes(int32_t lineTerminator, unsigned char byte) {
    if (byte != enterKey) return gstr(reinterpret_cast<const char*>(&byte), 1);
    switch (lineTerminator) {
        case terminatorLf: return gstr("\n");
        case terminatorCrLf: return gstr("\r\n");
        case terminatorCr:
        default: return gstr("\r");
    }
}

int gterminalText::showTyped(unsigned char byte, int32_t& dropped) {
    // Enter shows as one break whatever the terminator, even when two bytes went to the line.
    if (m_active) storeByte(byte == enterKey ? lineBreak : byte, dropped);
    return m_active;
}

int gterminalText::typeChar(unsigned char byte, int32_t& dropped) {
    // What has arrived is stored first, so that the echo lands behind it: "hi" waiting and "ok"
    // typed give "hiok". Without echo there is no order to keep.
    if (m_active) readInput(dropped);
    const gstr bytes = lineBytes(m_port.lineTerminator(), byte);
    m_typingSent = write(bytes.data(), bytes.length());
    if (m_typingSent) showTyped(byte, dropped);
    return m_active;
}

int gterminalText::typeText(const gstr& text, int32_t& dropped) {
    // Set before the loop, as a refusal from an earlier call would otherwise stop this one before
    // its first byte.
    m_typingSent = true;
    for (int32_t i = 0; i < text.length() && m_typingSent; ++i) typeChar(static_cast<unsigned char>(text[i]), dropped);
    return m_active;
}

gterminalPosition gterminalText::clampPosition(gterminalPosition p) const {
    if (m_count == 0 || p.line < 0) return {};
    if (p.line >= m_count) return {lineLength(m_count - 1), m_count - 1};
    p.column = std::clamp(p.column, 0, lineLength(p.line));
    return p;
}

// Called before the ends move, for the lines leaving the selection, and again afterwards for those
// that joined it.
void gterminalText::redrawSelection() {
    if (!m_window || m_anchor == m_end) return;
    gterminalPosition from, to;
    orderedSelection(from, to);
    for (int32_t l = from.line; l <= to.line && l < m_count; ++l) m_window->redrawLine(l, 0);
}

void gterminalText::click(gterminalPosition position, bool shift) {
    redrawSelection();
    position = clampPosition(position);
    m_lineAnchor = -1;
    if (shift) {
        // With nothing selected, shift starts the selection here, and the next shift click extends
        // it from this point.
        if (m_anchor == m_end) m_anchor = position;
        m_end = position;
        redrawSelection();
    } else {
        m_anchor = m_end = position;
    }
}

void gterminalText::drag(gterminalPosition position) {
    if (m_count == 0) return;
    redrawSelection();
    if (m_lineAnchor < 0) {
        m_end = clampPosition(position);
    } else {
        const int32_t endLine = std::clamp(position.line, 0, m_count - 1);
        if (m_lineAnchor < endLine) {
            m_anchor = {0, m_lineAnchor};
            m_end = {lineLength(endLine), endLine};
        } else {
            m_anchor = {lineLength(m_lineAnchor), m_lineAnchor};
            m_end = {0, endLine};
        }
    }
    redrawSelection();
}

void gterminalText::doubleClick() {
    if (m_count == 0) return;
    redrawSelection();
    // The line comes from the anchor, so the click that placed it has to come first.
    const int32_t l = std::clamp(m_anchor.line, 0, m_count - 1);
    m_anchor = {0, l};
    m_end = {lineLength(l), l};
    m_lineAnchor = l;
    redrawSelection();
}

bool gterminalText::hasUnselected() const {
    if (m_count == 0) return false;
    gterminalPosition from, to;
    orderedSelection(from, to);
    // An empty selection is ordered as two origins, so a text of one empty line has nothing
    // unselected.
    return !(from == gterminalPosition{} && to == gterminalPosition{lineLength(m_count - 1), m_count - 1});
}

void gterminalText::orderedSelection(gterminalPosition& from, gterminalPosition& to) const {
    if (m_anchor == m_end) {
        from = to = {};
    } else if (before(m_end, m_anchor)) {
        from = m_end;
        to = m_anchor;
    } else {
        from = m_anchor;
        to = m_end;
    }
}

void gterminalText::selectedText(const char* separator, gstr& out) const {
    out.assign("", 0);
    gterminalPosition from, to;
    orderedSelection(from, to);
    if (from == to || from.line >= m_count) return;
    auto part = [&](int32_t l, int32_t a, int32_t b) {
        const gstr& text = line(l);
        b = std::min(b, text.length());
        for (int32_t i = a; i < b; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            // Bytes outside printable ASCII come out as dots: "mid" followed by byte 1 gives
            // "mid.".
            out.appendChar(c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '.');
        }
    };
    if (from.line == to.line) {
        part(from.line, from.column, to.column);
        return;
    }
    part(from.line, from.column, lineLength(from.line));
    out.append(separator);
    for (int32_t l = from.line + 1; l < to.line && l < m_count; ++l) {
        part(l, 0, lineLength(l));
        out.append(separator);
    }
    if (to.line < m_count) part(to.line, 0, to.column);
}

// --- typing on a thread of its own

// What the typist's thread and the typing thread share; the thread holds it as long as it
// runs, so that the typist may go at any time.
struct gterminalTyping::shared {
    explicit shared(jserialPort& port) : port(port) {}
    jserialPort& port;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<unsigned char> waiting;
    std::vector<typed> results;
    bool refused = false;
    // Covers the byte already taken off the queue; without it waitIdle would see an empty queue
    // during a write.
    bool writing = false;
    bool closed = false;
    bool ended = false;

    void run() {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            changed.wait(hold, [this] { return closed || !waiting.empty(); });
            // Tested before a byte is taken, so closing wins over anything still queued.
            if (closed) break;
            const unsigned char byte = waiting.front();
            waiting.pop_front();
            writing = true;
            // The lock is free during the write, so a slow line holds up neither type nor
            // takeResults nor close.
            hold.unlock();
            const gstr bytes = gterminalText::lineBytes(port.lineTerminator(), byte);
            port.handle().write(bytes.data(), bytes.length());
            const bool sent = !port.handle().lastWriteFailed();
            hold.lock();
            writing = false;
            if (sent) {
                results.push_back({byte, true});
            } else {
                // What was typed with or after the refused byte goes no further.
                waiting.clear();
                refused = true;
            }
            changed.notify_all();
        }
        ended = true;
        changed.notify_all();
    }
};

gterminalTyping::gterminalTyping(jserialPort& port) : m_shared(std::make_shared<shared>(port)) {
    // The thread owns a share of the state, not this object, which may be destroyed first. The
    // port is held by reference only and must outlive the thread, which waitEnded lets the owner
    // check.
    if (!platform::startThread("terminal typing", platform::ThreadPriority::normal,
                               [state = m_shared] { state->run(); })) {
        std::lock_guard<std::mutex> hold(m_shared->lock);
        // With no thread, closed makes type refuse and ended lets both waits return at once.
        m_shared->closed = true;
        m_shared->ended = true;
    }
}

gterminalTyping::~gterminalTyping() { close(); }

bool gterminalTyping::type(const gstr& bytes) {
    std::lock_guard<std::mutex> hold(m_shared->lock);
    // The bytes are taken whole or not at all: with 4,000 waiting, 100 more exceed 4,096 and none
    // is queued.
    if (m_shared->closed || m_shared->waiting.size() + static_cast<size_t>(bytes.length()) > waitingLimit) {
        m_shared->refused = true;
        return false;
    }
    for (int32_t i = 0; i < bytes.length(); ++i) m_shared->waiting.push_back(static_cast<unsigned char>(bytes[i]));
    m_shared->changed.notify_all();
    return true;
}

std::vector<gterminalTyping::typed> gterminalTyping::takeResults(bool& refused) {
    std::lock_guard<std::mutex> hold(m_shared->lock);
    refused = std::exchange(m_shared->refused, false);
    return std::exchange(m_shared->results, {});
}

bool gterminalTyping::waitIdle(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(m_shared->lock);
    return m_shared->changed.wait_for(hold, limit, [this] {
        // An ended thread counts as idle, since nothing more will be written.
        return m_shared->ended || (m_shared->waiting.empty() && !m_shared->writing);
    });
}

void gterminalTyping::close() {
    std::lock_guard<std::mutex> hold(m_shared->lock);
    m_shared->closed = true;
    m_shared->waiting.clear();
    m_shared->changed.notify_all();
}

bool gterminalTyping::waitEnded(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(m_shared->lock);
    return m_shared->changed.wait_for(hold, limit, [this] { return m_shared->ended; });
}
