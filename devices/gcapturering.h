// gcaptureRing: the lines a port's capture window shows, kept as a ring of the newest
// lines together with the window's selection (anchor, caret, focus), so that the window
// only draws what the ring holds and every selection rule lives in one place. The window's
// thread alone uses it; the port holds it for the window's lifetime.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devices/gcapturechannel.h"
#include "foundation/gstr.h"

class gcaptureRing {
public:
    // No line, anchor, caret or focus: -1.
    static constexpr int32_t noLine = -1;

    // --- the lines
    // Makes room for ringCapacity lines (at least one) and forgets the old ones and the
    // selection's marks.
    void open(int32_t ringCapacity);
    // Frees the lines; the ring holds none until it is opened again.
    void release();
    // Appends the block's lines; answers how many old lines were dropped to make room.
    int32_t append(std::unique_ptr<gcaptureBlock> newLines);
    // Empties every line and forgets the marks; the capacity stays.
    void clear();
    int32_t lineCount() const { return m_used; }
    // Characters of the longest line held.
    int32_t widest() const { return m_widest; }
    // Line n counted from the oldest line held.
    const gcaptureLine& line(int32_t n) const { return m_lines[slotOf(n)]; }

    // --- the selection
    int32_t anchor() const { return m_anchor; }
    int32_t caret() const { return m_caret; }
    int32_t focus() const { return m_focus; }
    // Sets where a shift-extended range starts, the selection unchanged.
    void placeAnchor(int32_t n) { m_anchor = n; }
    void selectRange(int32_t a, int32_t b);
    void selectOnly(int32_t n) { selectRange(n, n); }
    void selectAll();
    bool hasSelectedLine() const;
    bool hasUnselectedLine() const;
    // A click on line n: alone, extended from the anchor (shift) or toggled (ctrl). The
    // caret stays on n until the drag ends.
    void clickLine(int32_t n, bool shift, bool ctrl);
    // The pointer, still pressed, is over line n: the click's rule runs from the caret.
    void dragToLine(int32_t n);
    // The button was released: no drag is in progress any more.
    void endDrag() { m_caret = noLine; }
    // Moves the focus by delta lines (INT32_MIN: the first, INT32_MAX: the last), selecting
    // the line reached or extending to it; -1 when nothing moved (no line, or a drag).
    int32_t moveFocus(bool shift, int32_t delta);
    void selectedText(const gstr& separator, gstr& out) const;
    void allText(const gstr& separator, gstr& out) const;

private:
    size_t slotOf(int32_t n) const { return static_cast<size_t>((m_start + n) % m_capacity); }
    gcaptureLine& lineAt(int32_t n) { return m_lines[slotOf(n)]; }
    static void emptySlot(gcaptureLine& slot);
    void toggleLine(int32_t n, bool selected);

    std::vector<gcaptureLine> m_lines;
    int32_t m_capacity = 0;
    int32_t m_start = 0;
    int32_t m_used = 0;
    int32_t m_widest = 0;
    int32_t m_anchor = noLine;
    int32_t m_caret = noLine;
    bool m_lastShift = false;
    bool m_lastCtrl = false;
    bool m_lastToggle = false;
    int32_t m_focus = noLine;
};
