/*
 * Shows a port's capture ring as scrolling text that can be selected, copied, saved and printed.
 * Blocks of lines arrive through postCapture(), wait in a queue guarded by m_queueMutex, and are
 * moved into the ring by takeBlock() on the window's thread. Menus, tool bar, shortcuts and the
 * pop-up all end in runCommand(), which obeys the enabled state that updateCommands() derives from
 * the ring and the port. After a change in the ring's lines or the view's size, updateRanges()
 * must run, because painting, key moves and mouse hits rely on its row count and scroll ranges.
 */
#include "app/portwindows/cportdiagnosticsview.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QMenu>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyleOption>
#include <QPrinter>
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QScrollBar>
#include <QThread>

#include <algorithm>
#include <climits>

#include "app/controls/gprintbox.h"
#include "app/controls/guitext.h"
#include "app/portwindows/portwindowfont.h"
#include "devices/jserialport.h"
#include "foundation/gfile.h"
#include "resources/stringids.h"
#include "foundation/guiservices.h"

namespace {

constexpr int askToSave = 2;
constexpr int textFileKind = 4;
constexpr double printerPointSize = 10.0;

QString lineText(const gcaptureLine& line) {
    gstr text;
    line.appendTo(text);
    return gui::latin1(text);
}

}  // namespace

CPortDiagnosticsView::CPortDiagnosticsView(jserialPort& port, QWidget* parent)
    : QAbstractScrollArea(parent), m_port(port), m_ring(port.captureRing()) {
    setFont(portWindowFont());
    viewport()->setFont(font());
    const QFontMetrics metrics(font());
    m_charWidth = portWindowCharWidth(font());
    // Pixel positions are divided by the line height in updateRanges(), paintEvent() and the mouse
    // code, so it must not be zero.
    m_lineHeight = std::max(1, metrics.height());
    setFocusPolicy(Qt::StrongFocus);
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setSingleStep(1);

    addAction(commandClearData, "&Clear Data", {});
    addAction(commandCopy, "&Copy", QKeySequence(Qt::CTRL | Qt::Key_C));
    addAction(commandSelectAll, "Select &All", QKeySequence(Qt::CTRL | Qt::Key_A));
    addAction(commandShowHex, "Show As &Hex", QKeySequence(Qt::CTRL | Qt::Key_H));
    addAction(commandShowText, "Show As &Text", QKeySequence(Qt::CTRL | Qt::Key_T));
    addAction(commandStartCapture, "&Start Capture", QKeySequence(Qt::Key_F5));
    addAction(commandStopCapture, "Sto&p Capture", QKeySequence(Qt::Key_F6));
    addAction(commandSuspend, "S&uspend", QKeySequence(Qt::Key_F7));
    addAction(commandResume, "&Resume", QKeySequence(Qt::Key_F8));
    addAction(commandSendOne, "S&end One Command", QKeySequence(Qt::Key_F9));
    addAction(commandSaveAs, "&Save As...", QKeySequence(Qt::CTRL | Qt::Key_S));
    addAction(commandSaveSelection, "Save Se&lection...", {});
    addAction(commandPrint, "&Print...", QKeySequence(Qt::CTRL | Qt::Key_P));
    // Triggering a checkable action flips its tick before runCommand() runs. Choosing Show As Hex
    // while hex is already shown would clear the tick, and the updateCommands() call in
    // runCommand() sets it again from the port.
    m_actions[commandShowHex]->setCheckable(true);
    m_actions[commandShowText]->setCheckable(true);
    // The pop-up's items carry captions of their own: two of them take other letters than
    // the frame's menu does.
    addPopupAction(commandClearData, "C&lear Data");
    addPopupAction(commandCopy, "&Copy");
    addPopupAction(commandSelectAll, "Select &All");
    addPopupAction(commandStartCapture, "&Start Capture");
    addPopupAction(commandStopCapture, "Sto&p Capture");
    addPopupAction(commandSuspend, "S&uspend");
    addPopupAction(commandResume, "&Resume");
    addPopupAction(commandSendOne, "Send &One Command");

    // From here on the port may call postCapture(). What it queues waits for the event loop, so
    // takeBlock() does not run inside this constructor.
    m_port.attachCapture(this, ringLines);
    updateRanges();
    updateCommands();
}

CPortDiagnosticsView::~CPortDiagnosticsView() {
    m_dragTimer.stop();
    // The channel forgets this window first, so no port thread posts to it any more; then
    // the lines go and polling resumes, and the blocks still queued are freed.
    m_port.captureChannel().detach([this] {
        m_port.detachCapture();
        std::lock_guard<std::mutex> lock(m_queueMutex);
        // The takeBlock() calls still pending need no handling here: Qt discards queued calls
        // whose receiver is destroyed.
        m_queue.clear();
    });
}

void CPortDiagnosticsView::addAction(uint32_t id, const char* text, QKeySequence key) {
    auto* a = new QAction(QString::fromLatin1(text), this);
    a->setShortcut(key);
    // The keys work wherever the focus is in the window, not just in the view.
    a->setShortcutContext(Qt::WindowShortcut);
    gui::setCommandPrompt(*a, id);
    connect(a, &QAction::triggered, this, [this, id] { runCommand(id); });
    // Adding the action to the view itself keeps its shortcut alive even when no menu or tool bar
    // holds it. The QWidget:: prefix is needed because this class's addAction() hides the
    // inherited one.
    QWidget::addAction(a);
    m_actions[id] = a;
}

void CPortDiagnosticsView::addPopupAction(uint32_t id, const char* caption) {
    // Owned by the view rather than the menu: a prompt shown while the pop-up is open goes
    // up from the action's parent to the frame's status bar, which the pop-up, a window of
    // its own, would stop.
    auto* a = new QAction(QString::fromLatin1(caption), this);
    // No shortcut is set on the pop-up's action. Two enabled actions with the same keys in one
    // window are ambiguous to Qt, and then neither is triggered.
    gui::setCommandPrompt(*a, id);
    connect(a, &QAction::triggered, this, [this, id] { runCommand(id); });
    m_popupActions[id] = a;
}

QAction* CPortDiagnosticsView::action(uint32_t id) const {
    // Uses find() because operator[] would leave a null entry behind for an unknown id.
    auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

QAction* CPortDiagnosticsView::popupAction(uint32_t id) const {
    auto it = m_popupActions.find(id);
    return it == m_popupActions.end() ? nullptr : it->second;
}

// Reads the ring and the port afresh, so it can be called at any time on the window's thread once
// the actions exist. Saving and printing need the capture stopped as well as lines to work on,
// while Copy, Select All and Clear Data stay available during a capture.
void CPortDiagnosticsView::updateCommands() {
    const bool held = m_ring.lineCount() > 0;
    const bool selected = m_ring.hasSelectedLine();
    const bool capturing = m_port.isCapturing();
    const bool suspended = m_port.isSuspended();
    m_actions[commandClearData]->setEnabled(held);
    m_actions[commandCopy]->setEnabled(selected);
    m_actions[commandSelectAll]->setEnabled(m_ring.hasUnselectedLine());
    m_actions[commandShowHex]->setChecked(m_port.showsHex());
    m_actions[commandShowText]->setChecked(!m_port.showsHex());
    m_actions[commandStartCapture]->setEnabled(!capturing);
    m_actions[commandStopCapture]->setEnabled(capturing);
    m_actions[commandSuspend]->setEnabled(!suspended);
    m_actions[commandResume]->setEnabled(suspended);
    m_actions[commandSendOne]->setEnabled(m_port.commandsWaitingToSend() != 0);
    m_actions[commandSaveAs]->setEnabled(!capturing && held);
    m_actions[commandSaveSelection]->setEnabled(!capturing && selected);
    m_actions[commandPrint]->setEnabled(!capturing && held);
    // The pop-up's actions copy their state from the main ones, so an id given to addPopupAction()
    // must also have been given to addAction(); otherwise a null pointer would be followed here.
    for (auto& [id, popup] : m_popupActions) popup->setEnabled(m_actions[id]->isEnabled());
}

bool CPortDiagnosticsView::runCommand(uint32_t id) {
    // The state may have changed since the last refresh, so it is renewed before it is used to
    // refuse a command. The result tells whether the command was carried out or started: a Save
    // that the user cancels still returns true.
    updateCommands();
    QAction* a = action(id);
    if (a == nullptr || !a->isEnabled()) return false;
    switch (id) {
        case commandClearData:
            m_ring.clear();
            // repaint() below paints at once, so the scroll ranges must already fit the emptied
            // ring.
            updateRanges();
            viewport()->repaint();
            break;
        case commandCopy: copySelection(); break;
        case commandSelectAll:
            m_ring.selectAll();
            viewport()->update();
            break;
        case commandShowHex: m_port.showHex(true); break;
        case commandShowText: m_port.showHex(false); break;
        case commandStartCapture: m_port.startCapture(); break;
        case commandStopCapture: m_port.stopCapture(); break;
        case commandSuspend: m_port.suspendPolling(); break;
        case commandResume: m_port.resumePolling(0); break;
        case commandSendOne: m_port.sendOneCommand(); break;
        case commandSaveAs: saveLines(false); break;
        case commandSaveSelection: saveLines(true); break;
        case commandPrint: {
            // The printing system answers first, away from this thread; the box then shows.
            m_printAsker.askPrinter(QString(), stringPrintBoxNotShown, [this](std::shared_ptr<QPrinter> printer, const gprinterList&) {
                // Out of the answer's delivery, whose receiver goes with this window.
                const QPointer<CPortDiagnosticsView> self(this);
                // The captured printer keeps the shared object alive until the event loop gets
                // here, and self has turned null if the view was deleted in the meantime.
                QTimer::singleShot(0, QCoreApplication::instance(), [self, printer] {
                    if (self) self->printAsked(printer);
                });
            });
            break;
        }
        default: return false;
    }
    updateCommands();
    return true;
}

void CPortDiagnosticsView::copySelection() {
    gstr text;
    m_ring.selectedText(gstr("\r\n"), text);
    QApplication::clipboard()->setText(gui::latin1(text));
}

bool CPortDiagnosticsView::saveLines(bool selectionOnly) {
    // The text is collected before the name is asked, so the file gets the lines as they stood
    // then, whatever happens to the ring while the dialog is up.
    gstr text;
    if (selectionOnly)
        m_ring.selectedText(gstr("\r\n"), text);
    else
        m_ring.allText(gstr("\r\n"), text);
    gfileName file;
    if (!guiAskFileName(askToSave, textFileKind, gstr(), file)) return false;
    // Written away from this thread, which goes on serving the window (and the port's
    // notices) however long the file takes; a file that did not open, the user not
    // retrying, asks for another name.
    m_fileAway.write(file, std::string(text.view()), stringFileWorkWrittenIfAnswers, [this, selectionOnly](bool written) {
        // Starting over collects the text again and asks for a name again; it ends when a write
        // succeeds or the user cancels the dialog.
        if (!written) saveLines(selectionOnly);
    });
    // True means that the write was started, not that it has finished.
    return true;
}

void CPortDiagnosticsView::printAsked(const std::shared_ptr<QPrinter>& printer) {
    const QPointer<gprintBox> dialog = new gprintBox(printer.get(), this);
    QAbstractPrintDialog::PrintDialogOptions options = QAbstractPrintDialog::PrintToFile;
    // The choice to print the selection is offered just when there is one.
    if (m_ring.hasSelectedLine()) options |= QAbstractPrintDialog::PrintSelection;
    dialog->setOptions(options);
    // exec() runs an event loop of its own in which this view may be deleted, so no member may be
    // touched between its return and the check of dialog below.
    const int result = dialog->exec();
    // The window closed meanwhile, and the box with it.
    if (!dialog) return;
    // The range has to be read before the dialog is deleted.
    const bool selectionOnly = dialog->printRange() == QAbstractPrintDialog::Selection;
    delete dialog.data();
    if (result != QDialog::Accepted) return;
    // The two ways differ in when the lines are read: for a PDF file printTo() collects them from
    // the ring when the job calls it, while the other way has collected them before the job is
    // handed over.
    if (gprintsToPdfFile(*printer)) {
        // A PDF file is written away from this thread.
        m_fileAway.print(*printer, [this, selectionOnly](QPrinter& pages) { printTo(pages, selectionOnly); },
                         [](bool) {});
        return;
    }
    // The lines are taken here; their pages are painted and handed over away from here.
    gprintJob(printer, [lines = printedLines(selectionOnly), font = printerFont()](QPrinter& pages) {
        // The lines and the font were captured by value and printLines() uses nothing but its
        // arguments, so this job does not depend on the view still existing.
        return printLines(pages, lines, font);
    });
}

QStringList CPortDiagnosticsView::printedLines(bool selectionOnly) const {
    QStringList lines;
    for (int32_t n = 0; n < m_ring.lineCount(); ++n) {
        const gcaptureLine& line = m_ring.line(n);
        if (!selectionOnly || line.selected) lines << lineText(line);
    }
    return lines;
}

QFont CPortDiagnosticsView::printerFont() {
    QFont font = portWindowFont();
    font.setPointSizeF(printerPointSize);
    return font;
}

void CPortDiagnosticsView::printTo(QPrinter& printer, bool selectionOnly) {
    printLines(printer, printedLines(selectionOnly), printerFont());
}

// Flows the lines down the page, wrapping each to the page's width and starting a new page when
// the next one would not fit. Returns false if painting on the printer cannot begin.
bool CPortDiagnosticsView::printLines(QPrinter& printer, const QStringList& lines, const QFont& font) {
    QPainter painter;
    if (!painter.begin(&printer)) return false;
    painter.setFont(font);
    const QRect page = painter.viewport();
    int y = 0;
    bool first = true;
    for (const QString& text : lines) {
        // Measured with an all but unlimited height, so the result is the full height of the
        // wrapped text.
        const QRect need = painter.boundingRect(QRect(0, 0, page.width(), INT_MAX), Qt::TextWordWrap, text);
        // With a page 1000 high, y at 960 and a text needing 50, the end would be at 1010, so the
        // text moves to the top of a new page. The test of first keeps a very tall opening text
        // from leaving an empty page before it.
        if (!first && y + need.height() > page.height()) {
            printer.newPage();
            y = 0;
        }
        painter.drawText(QRect(0, y, page.width(), need.height()), Qt::TextWordWrap, text);
        y += need.height();
        first = false;
    }
    return true;
}

QColor CPortDiagnosticsView::segmentColour(int32_t kind, const QPalette& palette) {
    // Kinds 0 and 4, and any number not listed, take the palette's normal text colour. Kind 2
    // follows the palette too, while the others are fixed colours that stay the same under a dark
    // or light scheme.
    switch (kind) {
        case 1:
        case 6: return QColor(255, 0, 0);
        case 2: return palette.color(QPalette::Disabled, QPalette::Text);
        case 3: return QColor(0, 0, 255);
        case 5: return QColor(0, 153, 0);
        default: return palette.color(QPalette::Text);
    }
}

QColor CPortDiagnosticsView::lineBackground(int32_t firstKind, const QPalette& palette) {
    // The kind of the first segment alone sets the background of the whole row; paintEvent()
    // passes 0 for a line that has no kinds.
    return firstKind == 0 || firstKind == 1 ? palette.color(QPalette::Button) : palette.color(QPalette::Base);
}

QSize CPortDiagnosticsView::sizeHint() const {
    const int frame = 2 * frameWidth();
    // Room for both scroll bars is included, so the intended columns and lines still fit when both
    // are showing.
    return {shownColumns * m_charWidth + contentMargin + frame + verticalScrollBar()->sizeHint().width(),
            shownLines * m_lineHeight + frame + horizontalScrollBar()->sizeHint().height()};
}

int CPortDiagnosticsView::firstVisibleLine() const { return verticalScrollBar()->value(); }

int CPortDiagnosticsView::visibleLines() const { return m_visibleRows; }

void CPortDiagnosticsView::updateRanges() {
    // Both bars are decided here, on the area they share: the toolkit shows a bar only some
    // time after its range changed, and a vertical page measured before a new horizontal bar
    // took its height would leave a view at the newest line one line short of the bottom,
    // and it would stop following the new lines.
    const QSize full = maximumViewportSize();
    const int barWidth = verticalScrollBar()->sizeHint().width();
    const int barHeight = horizontalScrollBar()->sizeHint().height();
    // Computed in 64 bits because a long line or a full ring, multiplied by pixels, could exceed
    // an int.
    const int64_t contentWidth = int64_t{m_ring.widest()} * m_charWidth + contentMargin;
    const int64_t contentHeight = int64_t{m_ring.lineCount()} * m_lineHeight;
    bool horizontal = full.width() < contentWidth;
    int height = full.height() - (horizontal ? barHeight : 0);
    const bool vertical = height < contentHeight;
    const int width = full.width() - (vertical ? barWidth : 0);
    // The vertical bar takes width and may thereby make the horizontal one necessary. With 800
    // pixels, a content of 790 and a bar of 16, the content fits at first, but the remaining 784
    // are too few. The vertical bar is already on at this point, so the lost height needs no
    // second look.
    if (vertical && !horizontal && width < contentWidth) {
        horizontal = true;
        height -= barHeight;
    }
    const int columns = std::max(1, width / m_charWidth);
    // Counts whole rows, but at least one even in a view lower than a line, so that callers can
    // subtract from it or clamp to it.
    m_visibleRows = std::max(1, height / m_lineHeight);
    // Rounds up so that a partly filled last column can be reached: 805 pixels at 8 per column
    // give 101 columns.
    const auto contentColumns = static_cast<int>((contentWidth + m_charWidth - 1) / m_charWidth);
    // The horizontal bar counts columns and the vertical one counts ring lines, not pixels. A bar
    // that is needed gets a range of at least 1, since Qt hides one with an empty range. One line
    // of 16 pixels in a view 10 high gives 1 - 1 = 0, which is raised to 1.
    horizontalScrollBar()->setRange(0, horizontal ? std::max(1, contentColumns - columns) : 0);
    horizontalScrollBar()->setPageStep(std::max(1, columns / 2));
    verticalScrollBar()->setRange(0, vertical ? std::max(1, m_ring.lineCount() - m_visibleRows) : 0);
    verticalScrollBar()->setPageStep(std::max(1, m_visibleRows - 1));
}

void CPortDiagnosticsView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    updateRanges();
}

void CPortDiagnosticsView::paintEvent(QPaintEvent* e) {
    QPainter painter(viewport());
    const QPalette& pal = palette();
    const int width = viewport()->width();
    const int left = -horizontalScrollBar()->value() * m_charWidth;
    const int first = firstVisibleLine();
    // Paints just the rows that the update rectangle touches: with rows of 16 pixels, a rectangle
    // from 35 to 80 covers rows 2 to 5.
    const int firstRow = std::max(0, e->rect().top() / m_lineHeight);
    const int lastRow = e->rect().bottom() / m_lineHeight;
    for (int row = firstRow; row <= lastRow; ++row) {
        const int n = first + row;
        const QRect band(0, row * m_lineHeight, width, m_lineHeight);
        // Rows below the last line are filled as well, so nothing stale remains after the ring
        // shrinks.
        if (n >= m_ring.lineCount()) {
            painter.fillRect(band, pal.color(QPalette::Button));
            continue;
        }
        const gcaptureLine& line = m_ring.line(n);
        const bool selected = line.selected != 0;
        const int32_t firstKind = line.kinds.empty() ? 0 : line.kinds[0];
        painter.fillRect(band, selected ? pal.color(QPalette::Highlight) : lineBackground(firstKind, pal));
        // Each segment starts where the text before it ended, so a line of many segments
        // reads as one text: a character's place may be a fraction of a pixel narrower than
        // the whole pixels of m_charWidth.
        const QFontMetricsF textMetrics(painter.font());
        qreal x = left;
        for (size_t s = 0; s < line.segments.size(); ++s) {
            const gstr& segment = line.segments[s];
            // A null segment takes no space, but s still advances, which keeps segments and kinds
            // in step; kinds must have an entry for each segment that is drawn.
            if (segment.isNull()) continue;
            painter.setPen(selected ? pal.color(QPalette::HighlightedText) : segmentColour(line.kinds[s], pal));
            const QString text = gui::latin1(segment);
            painter.drawText(QRectF(x, band.top(), segment.length() * m_charWidth, m_lineHeight),
                             Qt::AlignLeft | Qt::AlignVCenter, text);
            x += textMetrics.horizontalAdvance(text);
        }
        if (n == m_ring.focus() && hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.rect = band;
            focus.backgroundColor = pal.color(QPalette::Base);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
        }
    }
}

// Called from port threads, so it touches neither the ring nor any widget. It posts one
// takeBlock() call per block, and the blocks leave the queue in the order they came.
void CPortDiagnosticsView::postCapture(std::unique_ptr<gcaptureBlock> lines, int32_t) {
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_queue.push_back(std::move(lines));
    }
    QMetaObject::invokeMethod(this, [this] { takeBlock(); }, Qt::QueuedConnection);
}

void CPortDiagnosticsView::postClose() {
    // Queued, so the caller returns before the window closes, and the close runs on the window's
    // thread through the frame's closeEvent().
    QMetaObject::invokeMethod(this, [this] { window()->close(); }, Qt::QueuedConnection);
}

bool CPortDiagnosticsView::onWindowThread() const { return QThread::currentThread() == thread(); }

// Deletes the window at once and so must run on its own thread. Deleting the frame deletes this
// view as its child, so the caller must not use the view afterwards. No close event is sent on
// this path.
void CPortDiagnosticsView::closeNow() {
    QWidget* frame = window();
    if (frame != this)
        delete frame;
    else
        delete this;
}

void CPortDiagnosticsView::takeBlock() {
    std::unique_ptr<gcaptureBlock> block;
    {
        // The lock covers just the removal from the queue, so port threads do not wait while the
        // block is added to the ring and the view is updated.
        std::lock_guard<std::mutex> lock(m_queueMutex);
        if (m_queue.empty()) return;
        block = std::move(m_queue.front());
        m_queue.pop_front();
    }
    m_port.captureChannel().messageTaken();
    QScrollBar* bar = verticalScrollBar();
    // Must be read before the append: the new lines raise the maximum, and a view at the bottom
    // would no longer look as if it were there.
    const bool follow = bar->value() >= bar->maximum();
    const int noted = bar->value();
    const int32_t dropped = m_ring.append(std::move(block));
    // The ranges come before the values, because setValue() limits its argument to the current
    // range.
    updateRanges();
    horizontalScrollBar()->setValue(0);
    // A view scrolled away from the end stays on the same lines although the old ones ahead of
    // them are gone: at 40 with 10 dropped it moves to 30. If its own first line was dropped, it
    // stops at 0.
    bar->setValue(follow ? bar->maximum() : std::max(0, noted - dropped));
    viewport()->update();
    updateCommands();
}

void CPortDiagnosticsView::moveFocusBy(bool shift, int32_t delta) {
    const int32_t focus = m_ring.moveFocus(shift, delta);
    // A negative result means there is no line to bring into view.
    if (focus >= 0) {
        QScrollBar* bar = verticalScrollBar();
        if (focus < bar->value())
            bar->setValue(focus);
        else if (focus >= bar->value() + visibleLines())
            bar->setValue(focus - visibleLines() + 1);
    }
    viewport()->update();
    updateCommands();
}

void CPortDiagnosticsView::keyPressEvent(QKeyEvent* e) {
    // Alt combinations are left to the base class instead of being taken as moves.
    if (e->modifiers() & Qt::AltModifier) return QAbstractScrollArea::keyPressEvent(e);
    const bool ctrl = (e->modifiers() & Qt::ControlModifier) != 0;
    const bool shift = (e->modifiers() & Qt::ShiftModifier) != 0;
    QScrollBar* bar = verticalScrollBar();
    const int page = std::max(1, visibleLines() - 1);
    switch (e->key()) {
        // Ctrl scrolls by the page step, as the bar's own page does: the last line of the
        // old page stays in view.
        case Qt::Key_PageUp: ctrl ? bar->setValue(bar->value() - page) : moveFocusBy(shift, -page); return;
        case Qt::Key_PageDown: ctrl ? bar->setValue(bar->value() + page) : moveFocusBy(shift, page); return;
        // Without Ctrl, End and Home are consumed and do nothing. With it, an extreme distance is
        // passed, and the ring's moveFocus() settles where the focus ends up.
        case Qt::Key_End:
            if (ctrl) moveFocusBy(shift, INT32_MAX);
            return;
        case Qt::Key_Home:
            if (ctrl) moveFocusBy(shift, INT32_MIN);
            return;
        case Qt::Key_Up: ctrl ? bar->setValue(bar->value() - 1) : moveFocusBy(shift, -1); return;
        case Qt::Key_Down: ctrl ? bar->setValue(bar->value() + 1) : moveFocusBy(shift, 1); return;
        case Qt::Key_F10:
            if (shift) {
                // The Keyboard reason makes contextMenuEvent() place the menu at the fixed offset
                // in the view rather than at the pointer.
                QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(menuOffset, menuOffset),
                                       viewport()->mapToGlobal(QPoint(menuOffset, menuOffset)));
                contextMenuEvent(&menu);
                return;
            }
            break;
        default: break;
    }
    QAbstractScrollArea::keyPressEvent(e);
}

void CPortDiagnosticsView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(e);
    const int n = static_cast<int>(e->position().y()) / m_lineHeight + firstVisibleLine();
    if (n < 0 || n >= m_ring.lineCount()) return;
    m_dragging = true;
    m_dragScrolling = false;
    m_ring.clickLine(n, (e->modifiers() & Qt::ShiftModifier) != 0, (e->modifiers() & Qt::ControlModifier) != 0);
    viewport()->update();
    updateCommands();
}

// Serves both the mouse moves and the timer. It scrolls one step towards a pointer outside the
// view, then extends the drag to the line nearest the pointer.
void CPortDiagnosticsView::dragStep(const QPoint& p, bool fromTimer) {
    if (!m_dragging) {
        m_dragTimer.stop();
        m_ring.endDrag();
        m_dragScrolling = false;
        return;
    }
    const int rows = visibleLines();
    // The lower edge is that of the last whole row, so a pointer on a partly visible row at the
    // bottom already scrolls down.
    const bool outside = p.x() < 0 || p.x() >= viewport()->width() || p.y() < 0 || p.y() >= rows * m_lineHeight;
    // Once scrolling has begun, moves outside the view are ignored; otherwise shaking the mouse
    // would scroll faster than the timer's pace.
    if (outside && m_dragScrolling && !fromTimer) return;  // the timer scrolls
    bool moved = false;
    auto step = [&](QScrollBar* bar, int direction) {
        const int before = bar->value();
        bar->setValue(before + direction);
        // At the end of its range a bar does not move, and that does not count as scrolling.
        moved = moved || bar->value() != before;
    };
    if (p.x() < 0) step(horizontalScrollBar(), -1);
    if (p.x() >= viewport()->width()) step(horizontalScrollBar(), 1);
    if (p.y() < 0) step(verticalScrollBar(), -1);
    if (p.y() >= rows * m_lineHeight) step(verticalScrollBar(), 1);
    if (moved) m_dragScrolling = true;
    // With 20 rows of 16 pixels, a pointer at y = 700 gives row 43, limited to 19; one above the
    // view gives row 0.
    const int row = std::clamp(p.y() / m_lineHeight, 0, rows - 1);
    // The inner max() keeps the upper limit from falling below the lower one when the ring is
    // empty, as std::clamp requires.
    const int n = std::clamp(row + firstVisibleLine(), 0, std::max(0, m_ring.lineCount() - 1));
    m_ring.dragToLine(n);
    viewport()->update();
    if (outside)
        m_dragTimer.start(dragPeriodMs, this);
    else
        m_dragTimer.stop();
}

void CPortDiagnosticsView::mouseMoveEvent(QMouseEvent* e) { dragStep(e->position().toPoint(), false); }

void CPortDiagnosticsView::mouseReleaseEvent(QMouseEvent*) {
    m_dragTimer.stop();
    m_ring.endDrag();
    m_dragging = false;
    m_dragScrolling = false;
    // dragStep() changes the selection without refreshing the commands, so Copy and the others
    // catch up here.
    updateCommands();
}

void CPortDiagnosticsView::timerEvent(QTimerEvent* e) {
    if (e->timerId() == m_dragTimer.timerId())
        dragStep(viewport()->mapFromGlobal(QCursor::pos()), true);
    else
        QAbstractScrollArea::timerEvent(e);
}

std::unique_ptr<QMenu> CPortDiagnosticsView::contextMenu() {
    updateCommands();
    // The actions belong to the view, so destroying the menu leaves them for the next one.
    auto menu = std::make_unique<QMenu>(this);
    constexpr uint32_t separator = 0;
    const uint32_t items[] = {commandClearData,    separator,          commandCopy,    commandSelectAll, separator,
                              commandStartCapture, commandStopCapture, separator,      commandSuspend,   commandResume,
                              commandSendOne};
    // The ids listed here must have been registered with addPopupAction(), as the lookup below
    // does not check for a missing one.
    for (uint32_t id : items) {
        if (id == separator)
            menu->addSeparator();
        else
            menu->addAction(m_popupActions[id]);
    }
    return menu;
}

void CPortDiagnosticsView::contextMenuEvent(QContextMenuEvent* e) {
    const std::unique_ptr<QMenu> menu = contextMenu();
    const QPoint at = e->reason() == QContextMenuEvent::Mouse ? e->globalPos()
                                                              : viewport()->mapToGlobal(QPoint(menuOffset, menuOffset));
    // exec() blocks until the menu closes; a chosen item reaches runCommand() through its
    // triggered signal.
    menu->exec(at);
}
