/*
 * Stores capture lines in a fixed circle of slots and applies clicks, drags and focus moves to
 * their selected flags. Line numbers count from the oldest line held, so each line dropped by
 * append shifts them down by one and the marks have to follow. A click sets the caret and
 * remembers its shift and ctrl state; dragging reuses that state until endDrag clears the caret,
 * and moveFocus does nothing meanwhile.
 */
#include "devices/gcapturering.h"

#include <algorithm>
#include <climits>

void gcaptureRing::open(int32_t ringCapacity) {
    m_lines.clear();
    m_lines.resize(static_cast<size_t>(std::max(ringCapacity, 1)));
    m_capacity = static_cast<int32_t>(m_lines.size());
    m_start = m_used = m_widest = 0;
    m_anchor = m_caret = m_focus = noLine;
}

void gcaptureRing::release() {
    m_widest = 0;
    m_lines.clear();
    m_capacity = m_used = m_start = 0;
}

void gcaptureRing::emptySlot(gcaptureLine& slot) {
    slot.segments.clear();
    slot.kinds.clear();
    slot.selected = 0;
    slot.length = 0;
}

int32_t gcaptureRing::append(std::unique_ptr<gcaptureBlock> newLines) {
    int32_t dropped = 0;
    if (m_capacity <= 0 || !newLines) return 0;
    for (gcaptureLine& incoming : *newLines) {
        // In a full ring this is the oldest line's slot: with capacity 3 and start 1, (1 + 3) % 3
        // = 1, and start then moves to 2.
        gcaptureLine& slot = m_lines[static_cast<size_t>((m_start + m_used) % m_capacity)];
        const int32_t replacedLength = slot.length;
        emptySlot(slot);
        slot.segments = std::move(incoming.segments);
        slot.kinds = std::move(incoming.kinds);
        slot.length = incoming.length;
        if (m_used < m_capacity) {
            ++m_used;
        } else {
            m_start = (m_start + 1) % m_capacity;
            ++dropped;
        }
        if (slot.length > m_widest) {
            m_widest = slot.length;
        } else if (replacedLength == m_widest) {
            // The line replaced may have been the only one this wide, so the maximum is searched
            // again: lengths 9, 5, 4 with the 9 replaced by 6 give 6. Unused slots have length 0
            // and don't count.
            m_widest = 0;
            for (const gcaptureLine& l : m_lines) m_widest = std::max(m_widest, l.length);
        }
    }
    // Marks stay on their lines; one whose line was dropped moves to the oldest line left.
    if (m_anchor != noLine) m_anchor = std::max(m_anchor - dropped, 0);
    if (m_caret != noLine) m_caret = std::max(m_caret - dropped, 0);
    // Unlike the other two, a focus of noLine becomes 0 here, which gives moveFocus a line to
    // start from.
    m_focus = std::max(m_focus - dropped, 0);
    return dropped;
}

void gcaptureRing::clear() {
    for (gcaptureLine& slot : m_lines) emptySlot(slot);
    m_used = m_widest = m_start = 0;
    m_focus = m_anchor = m_caret = noLine;
}

void gcaptureRing::selectRange(int32_t a, int32_t b) {
    // The anchor may lie below the line reached, so the ends come in either order.
    if (a > b) std::swap(a, b);
    for (int32_t n = 0; n < m_used; ++n) lineAt(n).selected = (n >= a && n <= b) ? 1 : 0;
}

void gcaptureRing::selectAll() {
    for (int32_t n = 0; n < m_used; ++n) lineAt(n).selected = 1;
    m_anchor = 0;
}

bool gcaptureRing::hasSelectedLine() const {
    for (int32_t n = 0; n < m_used; ++n)
        if (line(n).selected) return true;
    return false;
}

bool gcaptureRing::hasUnselectedLine() const {
    for (int32_t n = 0; n < m_used; ++n)
        if (!line(n).selected) return true;
    return false;
}

void gcaptureRing::toggleLine(int32_t n, bool selected) {
    if (n >= 0 && n < m_used) lineAt(n).selected = selected ? 1 : 0;
    if (selected) {
        m_anchor = n;
    } else if (m_anchor == n) {
        m_anchor = noLine;
    }
}

void gcaptureRing::clickLine(int32_t n, bool shift, bool ctrl) {
    if (n < 0 || n >= m_used) return;
    if (!ctrl) {
        if (!shift) {
            selectOnly(n);
            m_anchor = n;
        } else {
            if (m_anchor == noLine) m_anchor = n;
            selectRange(m_anchor, n);
        }
    } else {
        // Kept for the drag, which gives this same state to the lines it crosses instead of
        // flipping each one.
        m_lastToggle = !line(n).selected;
        toggleLine(n, m_lastToggle);
    }
    m_caret = m_focus = n;
    m_lastShift = shift;
    m_lastCtrl = ctrl;
}

void gcaptureRing::dragToLine(int32_t n) {
    if (m_caret == noLine || n < 0 || n >= m_used) return;
    if (m_lastCtrl) {
        // Covers every line between the last position and n, since a fast pointer can skip some.
        const int32_t a = std::min(m_caret, n), b = std::max(m_caret, n);
        for (int32_t k = a; k <= b; ++k) toggleLine(k, m_lastToggle);
    } else if (!m_lastShift) {
        selectOnly(n);
        m_anchor = n;
    } else {
        if (m_anchor == noLine) m_anchor = n;
        selectRange(m_anchor, n);
    }
    m_caret = m_focus = n;
}

int32_t gcaptureRing::moveFocus(bool shift, int32_t delta) {
    if (m_used == 0 || m_caret != noLine) return noLine;
    int32_t target;
    if (delta == INT32_MIN) {
        target = 0;
    } else if (delta == INT32_MAX) {
        target = m_used - 1;
    } else {
        // Added in 64 bits, as a large delta could overflow int32_t before the clamp.
        const int64_t wanted = static_cast<int64_t>(m_focus) + delta;
        target = static_cast<int32_t>(std::clamp<int64_t>(wanted, 0, m_used - 1));
    }
    if (!shift) {
        selectOnly(target);
        m_anchor = target;
    } else {
        // The anchor stays put, so further shifted moves grow or shrink the same range.
        selectRange(m_anchor, target);
    }
    m_focus = target;
    return target;
}

void gcaptureRing::selectedText(const gstr& separator, gstr& out) const {
    out.setLength(0);
    for (int32_t n = 0; n < m_used; ++n) {
        if (!line(n).selected) continue;
        line(n).appendTo(out);
        out.append(separator);
    }
}

void gcaptureRing::allText(const gstr& separator, gstr& out) const {
    out.setLength(0);
    for (int32_t n = 0; n < m_used; ++n) {
        line(n).appendTo(out);
        out.append(separator);
    }
}
