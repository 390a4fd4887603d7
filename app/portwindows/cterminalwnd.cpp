/*
 * Shows a serial port's terminal text and turns keys, pasted text and whole lines into Latin-1
 * bytes for the port. Bytes to send are handed to m_typing, and a repeating timer later collects
 * what was sent and what has arrived into m_text, so typed characters do not appear at the moment
 * of the key press. Painting, selecting and scrolling all read m_text, with the scroll bar's value
 * as the number of the line in the top row. Whenever the number of lines changes, the scroll range
 * must follow before a new position is set.
 */
#include "app/portwindows/cterminalwnd.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

#include "app/controls/guitext.h"
#include "app/portwindows/portwindowfont.h"
#include "devices/jserialport.h"
#include "foundation/guiservices.h"
#include "resources/stringids.h"

namespace {

// Ctrl with a letter arrives as the letter's place in the alphabet: A gives 1, C gives 3 and V,
// the 22nd letter, gives 22.
constexpr char ctrlA = 1;
constexpr char ctrlC = 3;
constexpr char ctrlV = 22;
constexpr char carriageReturn = '\r';
constexpr char escapeChar = 27;
constexpr int caretWidth = 2;
constexpr int menuOffset = 5;

}  // namespace

// Shares the caller's typing when one is passed, so that the caller can close it and wait for its
// last write; otherwise the window makes its own for the port.
CTerminalWnd::CTerminalWnd(jserialPort& port, QWidget* parent, std::shared_ptr<gterminalTyping> typing)
    : QAbstractScrollArea(parent), m_typing(typing ? std::move(typing) : std::make_shared<gterminalTyping>(port)) {
    m_text = std::make_unique<gterminalText>(static_cast<gterminalWindow*>(this), storedLines, port);
    setFont(portWindowFont());
    viewport()->setFont(font());
    const QFontMetrics metrics(font());
    m_charWidth = portWindowCharWidth(font());
    // Paint and mouse code divide by the line height, so it must not be 0.
    m_lineHeight = std::max(1, metrics.height());
    // A sunken edge of the system's edge width round the whole window, the scroll bar inside it.
    setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    // The bar is shown even when there is nothing to scroll, because requiredSize counts its width
    // and the text area must not change with the number of lines.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(1);
    verticalScrollBar()->setPageStep(rows);
    verticalScrollBar()->setRange(0, 0);
    viewport()->setCursor(Qt::IBeamCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    m_readTimer.start(readPeriodMs, this);
}

// What waits to be typed goes with the window; a write under way ends within its bound.
CTerminalWnd::~CTerminalWnd() { m_typing->close(); }

// The outer size at which exactly columns by rows characters fit, with the margin on both sides,
// the frame and the scroll bar added. The dialog sizes itself around this.
QSize CTerminalWnd::requiredSize() const {
    const int edges = 2 * frameWidth();
    return {columns * m_charWidth + 2 * leftMargin + edges + verticalScrollBar()->sizeHint().width(),
            rows * m_lineHeight + edges};
}

int CTerminalWnd::firstVisibleLine() const { return verticalScrollBar()->value(); }

// Ask this before adding text: once the range has grown, a view that stood at the end no longer
// does.
bool CTerminalWnd::atLastPage() const { return verticalScrollBar()->value() >= verticalScrollBar()->maximum(); }

// The highest position puts the last line in the bottom row: rows + 3 lines give a maximum of 3,
// and a text that fits gives 0.
void CTerminalWnd::updateRange() { verticalScrollBar()->setRange(0, std::max(0, m_text->count() - rows)); }

void CTerminalWnd::redrawLine(int32_t line, int32_t fromColumn) {
    const int row = line - firstVisibleLine();
    // One row more than rows is let through, for a line partly in view at the bottom.
    if (row < 0 || row >= rows + 1) return;
    // The rectangle runs past the right edge, so everything from the column on is repainted, the
    // caret included.
    viewport()->update(QRect(leftMargin + fromColumn * m_charWidth - caretWidth, row * m_lineHeight,
                             viewport()->width(), m_lineHeight));
}

void CTerminalWnd::afterText(bool shown, int32_t dropped, bool wasAtEnd) {
    if (!shown) return;
    // Worked out before updateRange, since a smaller range can move the scroll bar's value by
    // itself.
    const int kept = std::max(0, firstVisibleLine() - dropped);
    updateRange();
    verticalScrollBar()->setValue(wasAtEnd ? verticalScrollBar()->maximum() : kept);
    viewport()->update();
}

// Runs at each tick of the read timer. The scroll position is noted first, as the text added below
// would change the answer.
void CTerminalWnd::takeInput() {
    const bool wasAtEnd = atLastPage();
    int32_t dropped = 0;
    bool any = false;
    bool refused = false;
    // What the line took shows before what has arrived since: a device's answer to a line
    // typed follows the line.
    for (const gterminalTyping::typed& t : m_typing->takeResults(refused))
        if (t.sent) any = m_text->showTyped(t.byte, dropped) != 0 || any;
    // The read stands to the left of ||, so it is done even when any is already true.
    any = m_text->readInput(dropped) != 0 || any;
    // What the line did not take is neither shown nor sent later: a beep says so.
    if (refused) QApplication::beep();
    afterText(any, dropped, wasAtEnd);
}

// Keys, paste and sendLine all send through here. A beep here means the bytes were not accepted
// for typing; bytes accepted but not taken by the line beep later, in takeInput.
void CTerminalWnd::type(const QByteArray& bytes) {
    // The line is written by the typing's thread: a line that takes nothing never holds
    // this one. What it took is shown at the next read.
    if (!m_typing->type(gstr(bytes.constData(), static_cast<int32_t>(bytes.size())))) QApplication::beep();
}

// Sends the text with a carriage return behind it, so "abc" goes out as four bytes and an empty
// text as one. The caller must have refused characters outside Latin-1, as the dialog's sendEntry
// does; they are not checked here.
void CTerminalWnd::sendLine(const QString& text) {
    gstr line = gui::toLatin1(text);
    line.appendChar(carriageReturn);
    type(QByteArray(line.data(), line.length()));
}

void CTerminalWnd::setLineMode(bool on) {
    m_lineMode = on;
    // The caret is not drawn in line mode, so it must appear or vanish at once.
    viewport()->update();
}

void CTerminalWnd::copy() {
    gstr text;
    m_text->selectedText("\r\n", text);
    // An empty selection leaves the clipboard's present content alone.
    if (text.length() > 0) QApplication::clipboard()->setText(gui::latin1(text));
}

bool CTerminalWnd::canPaste() const { return !m_lineMode && !QApplication::clipboard()->text().isEmpty(); }

void CTerminalWnd::paste() {
    if (!canPaste()) return;
    QString text = QApplication::clipboard()->text();
    // The line takes bytes of ISO 8859-1: a text with a character past it is refused
    // whole, rather than reach the device with "?" in its place.
    if (gui::holdsOutsideLatin1(text)) {
        gui::showTableText(stringOutsideLatin1, gmbOk);
        return;
    }
    // Each line end becomes a single carriage return, as the Enter key sends. The pair has to be
    // replaced first: "a\r\nb" becomes "a\rb", while the other order would turn it into "a\r\rb".
    text.replace(QLatin1String("\r\n"), QLatin1String("\r"));
    text.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    const gstr bytes = gui::toLatin1(text);
    type(QByteArray(bytes.data(), bytes.length()));
}

void CTerminalWnd::selectAll() {
    m_text->selectAll();
    viewport()->update();
}

// Repaints only the rows that the event's rectangle touches, each as background, selection and
// then characters. Rows below the last line are filled too, so no old pixels stay behind.
void CTerminalWnd::paintEvent(QPaintEvent* e) {
    QPainter painter(viewport());
    const QPalette& pal = palette();
    const int first = firstVisibleLine();
    const int count = m_text->count();
    gterminalPosition from, to;
    m_text->orderedSelection(from, to);
    const int width = viewport()->width();
    const int firstRow = std::max(0, e->rect().top() / m_lineHeight);
    const int lastRow = e->rect().bottom() / m_lineHeight;
    for (int row = firstRow; row <= lastRow; ++row) {
        const int line = first + row;
        const QRect band(0, row * m_lineHeight, width, m_lineHeight);
        if (line >= count) {
            painter.fillRect(band, pal.color(QPalette::Base));
            continue;
        }
        const QColor background = line < count - rows ? pal.color(QPalette::Button) : pal.color(QPalette::Base);
        painter.fillRect(band, background);
        const gstr& text = m_text->line(line);
        // The selected columns of this line.
        int selStart = 0, selEnd = 0;
        if (!(from == to) && line >= from.line && line <= to.line) {
            selStart = line == from.line ? from.column : 0;
            selEnd = line == to.line ? to.column : text.length();
            if (line != to.line) selEnd = std::max(selEnd, text.length());
        }
        if (selEnd > selStart || (selStart == 0 && selEnd > 0)) {
            // A selection that starts at column 0 covers the left margin as well.
            const int left = selStart == 0 ? 0 : leftMargin + selStart * m_charWidth;
            painter.fillRect(QRect(left, band.top(), leftMargin + selEnd * m_charWidth - left, m_lineHeight),
                             pal.color(QPalette::Highlight));
        }
        // Each character is drawn in a cell of its own, which keeps the columns at multiples of
        // m_charWidth whatever the font's own spacing.
        for (int32_t c = 0; c < text.length(); ++c) {
            const bool selected = c >= selStart && c < selEnd;
            painter.setPen(pal.color(selected ? QPalette::HighlightedText : QPalette::Text));
            painter.drawText(QRect(leftMargin + c * m_charWidth, band.top(), m_charWidth, m_lineHeight),
                             Qt::AlignLeft | Qt::AlignVCenter, QString(QChar::fromLatin1(text[c])));
        }
    }
    // The caret after the last character of the last line, while it is in view.
    if (hasFocus() && !m_lineMode) {
        // An empty text has its caret in the top row. When the view is scrolled back, the row
        // comes out at rows or more and no caret is drawn.
        const int row = count == 0 ? 0 : count - 1 - first;
        if (row >= 0 && row < rows) {
            const int x = count == 0 ? leftMargin : leftMargin + m_text->line(count - 1).length() * m_charWidth;
            painter.fillRect(QRect(x, row * m_lineHeight, caretWidth, m_lineHeight), pal.color(QPalette::Text));
        }
    }
}

// Sorts a key in stages: Alt combinations go to the base class, then come scrolling and focus
// keys, then the window's own commands, and only what is left is sent as bytes.
void CTerminalWnd::keyPressEvent(QKeyEvent* e) {
    if (e->modifiers() & Qt::AltModifier) return QAbstractScrollArea::keyPressEvent(e);
    if (e->key() == Qt::Key_F10 && e->modifiers() == Qt::ShiftModifier) {
        // The keyboard's context menu, below and right of the text's top-left corner.
        showContextMenu(viewport()->mapToGlobal(QPoint(menuOffset, menuOffset)));
        return;
    }
    QScrollBar* bar = verticalScrollBar();
    switch (e->key()) {
        case Qt::Key_PageUp: bar->setValue(bar->value() - pageStep); return;
        case Qt::Key_PageDown: bar->setValue(bar->value() + pageStep); return;
        case Qt::Key_End: bar->setValue(0); return;  // the oldest line stored
        case Qt::Key_Home: bar->setValue(bar->maximum()); return;
        case Qt::Key_Up: bar->setValue(bar->value() - 1); return;
        case Qt::Key_Down: bar->setValue(bar->value() + 1); return;
        // Tab moves the focus and is not sent to the port.
        case Qt::Key_Tab: moveDialogFocus(true); return;
        case Qt::Key_Backtab: moveDialogFocus(false); return;
        default: break;
    }
    QByteArray bytes;
    switch (e->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: bytes.append(carriageReturn); break;
        // Escape is a byte for the port here. As the base class does not see it, it does not reach
        // the dialog, which would close.
        case Qt::Key_Escape: bytes.append(escapeChar); break;
        case Qt::Key_Backspace: bytes.append(static_cast<char>(gterminalText::backspace)); break;
        default:
            // A key whose character the line cannot carry sends nothing, with a beep.
            if (gui::holdsOutsideLatin1(e->text())) {
                QApplication::beep();
                return;
            }
            bytes = e->text().toLatin1();
            break;
    }
    // Select all, copy and paste are caught before the line mode test, so they are not sent as
    // bytes and the first two work in line mode too; paste refuses there by itself.
    if (bytes.size() == 1) {
        switch (bytes[0]) {
            case ctrlA: selectAll(); return;
            case ctrlC: copy(); return;
            case ctrlV: paste(); return;
            default: break;
        }
    }
    // Keys without a character, such as a lone Shift, are left to the base class.
    if (bytes.isEmpty()) return QAbstractScrollArea::keyPressEvent(e);
    // In line mode typed characters are dropped, since text then goes out through sendLine.
    if (!m_lineMode) type(bytes);
}

// Naming the base class calls its focus step directly, without virtual dispatch.
void CTerminalWnd::moveDialogFocus(bool next) { QAbstractScrollArea::focusNextPrevChild(next); }

void CTerminalWnd::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(e);
    if (!hasFocus()) setFocus(Qt::MouseFocusReason);
    const gterminalPosition cell{e->position().toPoint().x() / m_charWidth, e->position().toPoint().y() / m_lineHeight + firstVisibleLine()};
    // A press below the last line takes the focus but starts no drag and leaves the selection as
    // it is.
    if (cell.line >= m_text->count()) return;
    m_dragging = true;
    m_dragScrolling = false;
    m_byLines = false;
    m_text->click(cell, (e->modifiers() & Qt::ShiftModifier) != 0);
    viewport()->update();
}

// Qt delivers an ordinary press before the double click, so m_text already knows the place from
// click. The release in between ended the drag, which is why it is started again here.
void CTerminalWnd::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    m_text->doubleClick();
    m_dragging = true;
    m_byLines = true;
    viewport()->update();
}

// Extends the selection to the pointer, called from mouse moves and from the drag timer. A pointer
// above or below the rows scrolls the view by a line and starts the timer, which comes back here
// with the pointer's current place.
void CTerminalWnd::dragStep(const QPoint& p, bool fromTimer) {
    if (!m_dragging) {
        m_dragTimer.stop();
        m_dragScrolling = false;
        return;
    }
    // The number of the last whole row: a height of 160 with lines of 16 gives 9, so rows 0 to 9
    // count as inside.
    const int visibleRows = viewport()->height() / m_lineHeight - 1;
    // A negative y needs its own case, because integer division rounds towards zero and -5 / 16
    // would give row 0.
    int row = p.y() < 0 ? -1 : p.y() / m_lineHeight;
    const bool outside = row < 0 || row > visibleRows;
    if (outside && m_dragScrolling && !fromTimer) return;  // the timer scrolls
    if (outside) {
        QScrollBar* bar = verticalScrollBar();
        const int before = bar->value();
        bar->setValue(before + (row < 0 ? -1 : 1));
        m_dragScrolling = bar->value() != before;
        // The selection ends in the edge row, at a line that is in view after the scroll.
        row = std::clamp(row, 0, std::max(visibleRows, 0));
    }
    m_text->drag({(p.x() - leftMargin) / m_charWidth, row + firstVisibleLine()});
    viewport()->update();
    if (outside)
        m_dragTimer.start(dragPeriodMs, this);
    else
        m_dragTimer.stop();
}

void CTerminalWnd::mouseMoveEvent(QMouseEvent* e) { dragStep(e->position().toPoint(), false); }

// Releasing any button ends the drag, not only the left one.
void CTerminalWnd::mouseReleaseEvent(QMouseEvent*) {
    m_dragTimer.stop();
    m_dragging = false;
    m_dragScrolling = false;
}

void CTerminalWnd::timerEvent(QTimerEvent* e) {
    if (e->timerId() == m_readTimer.timerId()) {
        // The timer rests while input is taken, so the period counts from the end of one read to
        // the start of the next and a slow read does not pile up ticks.
        m_readTimer.stop();
        takeInput();
        m_readTimer.start(readPeriodMs, this);
    } else if (e->timerId() == m_dragTimer.timerId()) {
        // A pointer held still sends no mouse events, so its place is asked for.
        dragStep(viewport()->mapFromGlobal(QCursor::pos()), true);
    } else {
        QAbstractScrollArea::timerEvent(e);
    }
}

void CTerminalWnd::contextMenuEvent(QContextMenuEvent* e) {
    showContextMenu(e->reason() == QContextMenuEvent::Mouse ? e->globalPos()
                                                            : viewport()->mapToGlobal(QPoint(menuOffset, menuOffset)));
}

// Opens the menu and returns when it has closed. The items are enabled by the state at opening;
// the read timer goes on meanwhile, and paste checks canPaste again when it is chosen.
void CTerminalWnd::showContextMenu(const QPoint& at) {
    setFocus(Qt::OtherFocusReason);
    QMenu menu(this);
    QAction* copyAction = menu.addAction(QStringLiteral("&Copy"), this, [this] { copy(); });
    QAction* pasteAction = menu.addAction(QStringLiteral("&Paste"), this, [this] { paste(); });
    menu.addSeparator();
    QAction* allAction = menu.addAction(QStringLiteral("Select &All"), this, [this] { selectAll(); });
    gterminalPosition from, to;
    m_text->orderedSelection(from, to);
    copyAction->setEnabled(!(from == to));
    pasteAction->setEnabled(canPaste());
    allAction->setEnabled(m_text->hasUnselected());
    menu.exec(at);
}

// The caret is drawn only while the window has the focus, so gaining or losing it needs a repaint.
void CTerminalWnd::focusInEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusInEvent(e);
    viewport()->update();
}

void CTerminalWnd::focusOutEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
}
