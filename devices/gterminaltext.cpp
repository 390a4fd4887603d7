#include "devices/gterminaltext.h"

#include <algorithm>

#include "devices/jserialport.h"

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
        if (length == 0) return 0;
        text.setLength(length - 1);
        for (gterminalPosition* p : {&m_anchor, &m_end})
            if (p->line == last && p->column == length) --p->column;
        if (m_window) m_window->redrawLine(last, length - 1);
        return 0;
    }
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
            const int byte = static_cast<unsigned char>(buffer[i]);
            switch (m_port.lineTerminator()) {
                case terminatorLf:
                    storeByte(byte == lineFeed ? lineBreak : byte, dropped);
                    break;
                case terminatorCrLf:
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

int gterminalText::typeChar(unsigned char byte, int32_t& dropped) {
    if (m_active) readInput(dropped);
    int echo = byte;
    bool sent = false;
    if (byte == enterKey) {
        switch (m_port.lineTerminator()) {
            case terminatorLf: sent = write("\n", 1); break;
            case terminatorCrLf: sent = write("\r\n", 2); break;
            case terminatorCr:
            default: sent = write("\r", 1); break;
        }
        echo = lineBreak;
    } else {
        const char c = static_cast<char>(byte);
        sent = write(&c, 1);
    }
    m_typingSent = sent;
    if (m_active && sent) storeByte(echo, dropped);
    return m_active;
}

int gterminalText::typeText(const gstr& text, int32_t& dropped) {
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
