/*
 * Shows a document's screen in a scrollable window by way of a back buffer. Changed rectangles
 * arrive as posted events, are redrawn in the buffer and then copied to the viewport by the paint
 * event. Three coordinate systems meet here: the screen's own bounds, points relative to the
 * screen's origin, which the buffer uses, and client points, which are those less the scroll
 * position. The screen is told the scroll position whenever it changes, and its control buttons
 * are child widgets that are moved along. A view must be in its frame before the first update,
 * which attaches the screen and fits the frame. Printing and the clipboard use a separately drawn
 * image, not the buffer.
 */
#include "app/screenwindows/cscreenview.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMimeData>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QPrinter>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cstdlib>

#include "app/controls/gprintbox.h"
#include "app/screenwindows/ccustomcontrol.h"
#include "app/screenwindows/cscreendoc.h"
#include "app/screenwindows/gscreenbackbuffer.h"
#include "app/screenwindows/gscreenviewhost.h"
#include "app/screenwindows/screencontextmenu.h"
#include "platform/qt/qtdrawdevice.h"
#include "resources/stringids.h"
#include "screens/gdc.h"
#include "screens/gpalette.h"
#include "screens/gscreen.h"

namespace {

using platform::DrawColor;

// The keyboard's context menu opens this far inside the client area's top-left corner.
constexpr int keyboardMenuOffset = 5;
// A scroll bar's line is a tenth of its page.
constexpr int linesPerPage = 10;

QColor toQColor(DrawColor c) { return QColor(c.red, c.green, c.blue); }

DrawColor fromQColor(const QColor& c) { return DrawColor{uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())}; }

// Reads the application's palette on each call, so a changed palette counts from the next drawing
// on.
DrawColor paletteColour(QPalette::ColorRole role) { return fromQColor(QGuiApplication::palette().color(role)); }

}  // namespace

CScreenView::CScreenView(std::unique_ptr<CScreenDoc> document, QWidget* parent)
    : QAbstractScrollArea(parent), m_document(std::move(document)) {
    // The screen is not attached yet: that waits for initialUpdate(), when the view sits in its
    // frame.
    m_document->setView(this);
    setWindowTitle(m_document->title());
    setFocusPolicy(Qt::StrongFocus);
}

CScreenView::~CScreenView() {
    // The control buttons are children of the viewport and belong to the screen's controls:
    // they go with the detach, before the widgets do.
    gscreen* s = screen();
    // A screen that is attached to another window by now is left alone.
    if (s && s->windowRef().window() == this) s->detachWindow();
    // The document forgets the view before it closes, so that it holds no pointer to a
    // half-destroyed one.
    m_document->setView(nullptr);
    m_document->closeDocument();
}

gscreen* CScreenView::screen() const { return m_document->getScreen(); }

QSize CScreenView::screenSize() const {
    const gscreen* s = screen();
    return s ? gscreenPixelSize(*s) : QSize(0, 0);
}

QPoint CScreenView::scrollPosition() const {
    return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

// Finds the nearest MDI sub-window above the view, or the view itself when there is none, so
// callers need no null check.
QWidget* CScreenView::frame() const {
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (qobject_cast<QMdiSubWindow*>(w)) return w;
    }
    return const_cast<CScreenView*>(this);
}

// --- the screen

void CScreenView::attachScreen() {
    setWindowTitle(m_document->title());
    // Comes before the scroll position is read: setRange() pulls a value that is too large for the
    // new screen back into its range. A position of 300 becomes 120 when the new range is 0 to
    // 120.
    updateScrollBars();
    renderAll();
    gscreen* s = screen();
    if (!s) return;
    const QPoint origin = scrollPosition();
    s->attachWindow(this, origin.x(), origin.y());
}

void CScreenView::initialUpdate() {
    attachScreen();
    // A maximised frame keeps its size; the screen then scrolls or leaves a margin.
    if (!frame()->isMaximized()) resizeParentToFit();
}

void CScreenView::onUpdate() {
    attachScreen();
    if (!frame()->isMaximized() && m_document->host().resizeWindowOnSwitch()) resizeParentToFit();
    viewport()->update();
}

void CScreenView::activateView(bool active) {
    gscreen* s = screen();
    // Becoming active without a screen leaves the screen bar as it is; becoming inactive clears it
    // in either case.
    if (active && s) {
        m_document->host().showScreen(*s);
    } else if (!active) {
        m_document->host().clearScreenBar();
    }
}

void CScreenView::stationClosing() { m_document->closeDocument(); }

void CScreenView::paletteChanged() { renderAll(); }

void CScreenView::closeFrame() {
    QWidget* f = frame();
    f->hide();
    // Deleted once control is back in the event loop, because the caller may still be running in a
    // method of this view.
    f->deleteLater();
}

// --- painting

DrawColor CScreenView::backgroundColor() const {
    const gscreen* s = screen();
    // The screen's own colour goes before the palette's.
    if (s && s->background.set) return gpaletteRelativeColor(s->background.paletteRgb());
    return paletteColour(QPalette::Base);
}

void CScreenView::renderAll() {
    // The buffer is rendered even without a screen, so that nothing of the former one stays
    // visible.
    m_back.render(screen(), backgroundColor());
    viewport()->update();
}

void CScreenView::repaintDirtyRects(const gdirtyRectList& list) {
    gscreen* s = screen();
    // The rectangles come through the event queue, so the screen may be gone when they arrive.
    if (!s) return;
    const QPoint scroll = scrollPosition();
    for (const QRect& changed : m_back.repaint(*s, list, backgroundColor())) {
        // From the screen's origin to the client area: with a scroll position of (30, 20), a
        // change at (100, 50) is shown at (70, 30).
        const QRect client = changed.translated(-scroll);
        viewport()->update(client);
        gupdateControlButtons(*viewport(), client);
    }
}

void CScreenView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const QPoint scroll = scrollPosition();
    // Where the whole screen lies in client coordinates; scrolled by (30, 20), its corner is at
    // (-30, -20).
    const QRect area(QPoint(-scroll.x(), -scroll.y()), screenSize());
    // Only the rectangles asked for: a repaint of a few indicators copies just their pixels.
    for (const QRect& r : event->region()) {
        const QRect inside = r & area;
        // Part of the rectangle lies outside the screen. It is painted in layers: the
        // surroundings, then the line, then the screen's pixels on top. An unscrolled screen 100
        // pixels wide covers x from 0 to 99 and has its line at x = 100.
        if (inside != r) {
            painter.fillRect(r, toQColor(paletteColour(QPalette::Button)));
            // A one-pixel line around the screen (its inside is the screen's, drawn below).
            const QRect frame = r & area.adjusted(-1, -1, 1, 1);
            if (!frame.isEmpty()) painter.fillRect(frame, toQColor(paletteColour(QPalette::WindowText)));
        }
        if (!inside.isEmpty()) painter.drawImage(inside.topLeft(), m_back.image(), inside.translated(scroll));
    }
}

// --- scrolling and sizing

void CScreenView::updateScrollBars() {
    const QSize total = screenSize();
    // A screen that fits the client area without scroll bars needs none, whatever the
    // viewport measures while they are still shown.
    const QSize full = contentsRect().size();
    // With a client area of 400 by 300 and a screen of 395 by 290, visible scroll bars could leave
    // a viewport of 385 by 285. Measured by that, the bars would keep themselves alive.
    const bool fits = total.width() <= full.width() && total.height() <= full.height();
    const QSize page = fits ? full : viewport()->size();
    // A screen 1000 pixels wide on a page of 400 scrolls from 0 to 600; one that fits gets the
    // range 0 to 0.
    horizontalScrollBar()->setRange(0, std::max(0, total.width() - page.width()));
    horizontalScrollBar()->setPageStep(std::max(1, page.width()));
    // A page of 400 gives steps of 40; a page under 10 pixels would give 0, so at least 1 is used.
    horizontalScrollBar()->setSingleStep(std::max(1, page.width() / linesPerPage));
    verticalScrollBar()->setRange(0, std::max(0, total.height() - page.height()));
    verticalScrollBar()->setPageStep(std::max(1, page.height()));
    verticalScrollBar()->setSingleStep(std::max(1, page.height() / linesPerPage));
}

void CScreenView::recordScrollPosition() {
    gscreen* s = screen();
    // Resize events can come before the screen is attached, or after another window took it; that
    // window's position must not be overwritten.
    if (!s || s->windowRef().window() != this) return;
    const QPoint scroll = scrollPosition();
    s->windowRef().set(this, scroll.x(), scroll.y());
}

void CScreenView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    // A larger window can shorten the range and pull the scroll position back. Qt then calls
    // scrollContentsBy(), which moves the buttons along.
    updateScrollBars();
    recordScrollPosition();
}

void CScreenView::scrollContentsBy(int dx, int dy) {
    // Scrolling right from 0 to 40 arrives as dx = -40, which moves the buttons 40 pixels left
    // with the picture. Direct children are enough, since a button's own children move with it.
    for (CCustomControl* button : viewport()->findChildren<CCustomControl*>(Qt::FindDirectChildrenOnly)) {
        button->move(button->pos() + QPoint(dx, dy));
    }
    viewport()->update();
    recordScrollPosition();
}

void CScreenView::resizeParentToFit() {
    // The client area without scroll bars becomes the screen's size.
    const QSize change = screenSize() - contentsRect().size();
    QWidget* f = frame();
    // Only the difference is applied, so the frame's borders and title keep their size: a screen
    // of 500 by 300 in a client area of 420 by 310 changes the frame by +80 and -10.
    f->resize(f->size() + change);
}

void CScreenView::onAutoSize() { resizeParentToFit(); }

bool CScreenView::autoSizeEnabled() const {
    const QWidget* f = frame();
    if (f->isMaximized()) return false;
    if (f->isMinimized()) return true;
    // Compared with the viewport, so visible scroll bars also count as a size that does not fit.
    return viewport()->size() != screenSize();
}

// --- commands

void CScreenView::onCloseOthers() {
    // A copy is walked, so the loop does not depend on the list staying unchanged while documents
    // close.
    const std::vector<CScreenDoc*> open = CScreenDoc::openDocuments();
    for (CScreenDoc* doc : open) {
        if (doc != m_document.get()) doc->closeDocument();
    }
}

bool CScreenView::closeOthersEnabled() const {
    const std::vector<CScreenDoc*>& open = CScreenDoc::openDocuments();
    // A document that is closed but still in the list does not count.
    return std::any_of(open.begin(), open.end(),
                       [this](const CScreenDoc* doc) { return doc != m_document.get() && !doc->isClosed(); });
}

QImage CScreenView::captureBitmap() const {
    const gscreen* s = screen();
    if (!s) return QImage();
    // An image of no width or height would be null, so an empty screen still gives one pixel.
    QImage image(screenSize().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    if (image.isNull()) return image;
    DrawColor background = paletteColour(s->inMenu != 0 ? QPalette::Base : QPalette::Button);
    if (s->background.set) background = gpaletteRelativeColor(s->background.paletteRgb());
    image.fill(toQColor(background));
    QPainter painter(&image);
    platform::QtDrawDevice device(painter);
    // Objects draw at their own coordinates, so the bounds' corner is moved to the image's: with
    // bounds starting at (20, 10), an object there lands on (0, 0).
    painter.translate(-s->bounds.x1, -s->bounds.y1);
    gdc dc(device);
    // The real buttons are child windows, which an image does not hold: they are drawn.
    gscreen* drawn = const_cast<gscreen*>(s);
    // The backgrounds go first, as the buttons are drawn over them.
    drawn->renderControlBackgrounds(dc);
    drawn->renderControlButtons(dc);
    return image;
}

void CScreenView::onCapture() {
    const QImage image = captureBitmap();
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!image.isNull() && clipboard) {
        clipboard->setImage(image);
        // setImage() reports no failure, so the clipboard is read back; the beep follows unless it
        // really holds an image.
        const QMimeData* held = clipboard->mimeData();
        if (held && held->hasImage()) return;
    }
    QApplication::beep();
}

int32_t CScreenView::preparePrinting() {
    m_pageSetup = m_document->host().pageSetup();
    return m_pageSetup.fitToPage != 0 ? 1 : 0;
}

gprintLayout CScreenView::print(QPrinter& printer) {
    m_pageSetup = m_document->host().pageSetup();
    return printImage(printer, captureBitmap(), m_pageSetup, logicalDpiX(), logicalDpiY());
}

gprintLayout CScreenView::printImage(QPrinter& printer, const QImage& image, const gpageSetup& setup, int screenDpiX,
                                     int screenDpiY, bool* began) {
    // Margins are measured from the paper's edges.
    printer.setFullPage(true);
    const gprintMetrics metrics{printer.widthMM(), printer.heightMM(), printer.logicalDpiX(),
                                printer.logicalDpiY(), screenDpiX,         screenDpiY};
    const gprintLayout layout = gcomputePrintLayout(image.width(), image.height(), setup, metrics);
    // A layout that cannot be printed counts as one page, which stays blank.
    const int32_t count = layout.printable() ? layout.pageCount() : 1;
    // Zero means that no range was chosen. With 4 pages, a range of 6 to 9 becomes page 4 alone,
    // and 3 to 2 becomes page 3 alone.
    const int32_t first = printer.fromPage() > 0 ? std::min(printer.fromPage(), count) : 1;
    const int32_t last = printer.toPage() > 0 ? std::clamp(printer.toPage(), first, count) : count;

    QPainter painter;
    const bool painting = painter.begin(&printer);
    // Set before the early return, so the caller also learns of a failure.
    if (began != nullptr) *began = painting;
    if (!painting) return layout;
    const QSize size(layout.image.right - layout.image.left, layout.image.bottom - layout.image.top);
    for (int32_t page = first; page <= last; ++page) {
        // Beginning the painter already opened the first page.
        if (page > first) printer.newPage();
        if (!layout.printable() || image.isNull()) continue;
        // Not clipped to the printable area: the neighbouring tiles' edges may show in the margins.
        const platform::DrawPoint origin = layout.imageOriginOnPage(page);
        // The whole image is drawn on each page; the page's origin decides which tile falls on the
        // paper.
        painter.drawImage(QRect(QPoint(origin.x, origin.y), size), image);
    }
    painter.end();
    return layout;
}

void CScreenView::onPrint() {
    const bool onePage = preparePrinting() != 0;
    // The printing system answers first, away from this thread; the box then shows.
    m_printAsker.askPrinter(QString(), stringPrintBoxNotShown, [this, onePage](std::shared_ptr<QPrinter> printer, const gprinterList&) {
        // Out of the answer's delivery, whose receiver goes with this window.
        const QPointer<CScreenView> self(this);
        // The timer is bound to the application, not the view, so the view may be destroyed before
        // it fires; the pointer is then null and nothing happens.
        QTimer::singleShot(0, QCoreApplication::instance(), [self, onePage, printer] {
            if (self) self->printAsked(printer, onePage);
        });
    });
}

void CScreenView::printAsked(const std::shared_ptr<QPrinter>& printer, bool onePage) {
    printer->setDocName(frame()->windowTitle());
    const QPointer<gprintBox> dialog = new gprintBox(printer.get(), this);
    // The page count of a tiled print depends on the paper chosen in this very dialog.
    if (onePage) dialog->setMinMax(1, 1);
    // The box runs its own event loop, in which this view can be destroyed. No member may be used
    // afterwards until the box is known to exist.
    const int result = dialog->exec();
    // The window closed meanwhile, and the box with it.
    if (!dialog) return;
    delete dialog.data();
    if (result != QDialog::Accepted) return;
    if (gprintsToPdfFile(*printer)) {
        m_fileAway.print(*printer, [this](QPrinter& pages) { print(pages); }, [](bool) {});
        return;
    }
    // The screen is taken here; its pages are painted and handed over away from here.
    m_pageSetup = m_document->host().pageSetup();
    // The job gets copies of the image, the setup and the resolution, and printImage() is static,
    // so painting the pages needs nothing from the view.
    gprintJob(printer, [image = captureBitmap(), setup = m_pageSetup, dpiX = logicalDpiX(), dpiY = logicalDpiY()](QPrinter& pages) {
        bool began = false;
        printImage(pages, image, setup, dpiX, dpiY, &began);
        return began;
    });
}

bool CScreenView::onCommand(uint32_t id) {
    switch (id) {
    case commandPrint: onPrint(); return true;
    case commandAutoSize: onAutoSize(); return true;
    case commandCloseAll: m_document->host().closeAllDocuments(); return true;
    case commandCloseOthers: onCloseOthers(); return true;
    case commandCapture: onCapture(); return true;
    default: return false;
    }
}

bool CScreenView::onUpdateCommand(uint32_t id, platform::CommandState& state) {
    switch (id) {
    case commandAutoSize: state.enabled = autoSizeEnabled(); return true;
    case commandPrint:
    // Enabled without asking for a screen; a capture that has none ends in a beep.
    case commandCapture: state.enabled = true; return true;
    case commandCloseOthers: state.enabled = closeOthersEnabled(); return true;
    default: return false;
    }
}

// --- the screen's window

void CScreenView::postDirtyRects(std::unique_ptr<gdirtyRectList> list) {
    // Nothing is painted here: event() does that on the view's own thread. The queue owns the
    // event, and the list with it.
    QCoreApplication::postEvent(this, new gdirtyRectsEvent(std::move(list)));
}

void CScreenView::redrawArea(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    const QPoint scroll = scrollPosition();
    auto list = std::make_unique<gdirtyRectList>();
    // Turns a client rectangle with exclusive right and bottom into an inclusive one from the
    // screen's origin: scrolled by 30, left 10 and right 20 become 40 and 49.
    list->rects.push_back(grect(left + scroll.x(), top + scroll.y(), right - 1 + scroll.x(), bottom - 1 + scroll.y()));
    postDirtyRects(std::move(list));
}

void CScreenView::redrawWhole() { renderAll(); }

// Overrides both QWidget's and gscreenWindow's method; the base is named because a plain call
// would call itself.
void CScreenView::setVisible(bool visible) { QAbstractScrollArea::setVisible(visible); }

// Stops the painting of the viewport; the back buffer is still kept up to date.
void CScreenView::setRedraw(bool on) { viewport()->setUpdatesEnabled(on); }

void CScreenView::activate() {
    QWidget* f = frame();
    if (f->isMinimized()) f->showNormal();
    // A sub-window is activated through its MDI area, whereas raise() and activateWindow() serve a
    // view that stands alone.
    if (auto* sub = qobject_cast<QMdiSubWindow*>(f); sub && sub->mdiArea()) {
        sub->mdiArea()->setActiveSubWindow(sub);
    } else {
        f->raise();
        f->activateWindow();
    }
}

std::unique_ptr<gcontrolButton> CScreenView::createButton(gindControl& control, int32_t left, int32_t top,
                                                          int32_t right, int32_t bottom, bool visible) {
    // As a child of the viewport the button is clipped by it and found by scrollContentsBy(), yet
    // the caller owns it. That is why the destructor detaches the screen before Qt deletes the
    // children.
    auto button = std::make_unique<CCustomControl>(viewport());
    button->setControl(&control);
    button->setGeometry(left, top, std::max(0, right - left), std::max(0, bottom - top));
    button->setVisible(visible);
    return button;
}

// --- events

bool CScreenView::event(QEvent* e) {
    if (e->type() == gdirtyRectsEvent::eventType()) {
        // The type check above makes the cast valid; an event without a list is taken and ignored.
        if (auto* posted = static_cast<gdirtyRectsEvent*>(e); posted->list) repaintDirtyRects(*posted->list);
        return true;
    }
    return QAbstractScrollArea::event(e);
}

void CScreenView::openContextMenu(QPoint client, QPoint global) {
    gscreen* s = screen();
    if (!s) return;
    gscreenViewHost& host = m_document->host();
    // The menu opens at the global point but is given the point on the screen: client (15, 25)
    // scrolled by (100, 0) is (115, 25).
    showScreenContextMenu(gscreenMenu::view, host.menuOwner(), global, *s, client + scrollPosition(), host);
}

void CScreenView::contextMenuEvent(QContextMenuEvent* e) {
    // A menu asked for by key has no mouse point to go by, so it opens at a fixed corner.
    if (e->reason() == QContextMenuEvent::Keyboard) {
        const QPoint corner(keyboardMenuOffset, keyboardMenuOffset);
        openContextMenu(corner, viewport()->mapToGlobal(corner));
    } else {
        openContextMenu(e->pos(), e->globalPos());
    }
    e->accept();
}

void CScreenView::keyPressEvent(QKeyEvent* e) {
    // F10 without Shift goes on to the base class, as do the arrow and page keys that scroll.
    if ((e->key() == Qt::Key_F10 && (e->modifiers() & Qt::ShiftModifier)) || e->key() == Qt::Key_Menu) {
        const QPoint corner(keyboardMenuOffset, keyboardMenuOffset);
        openContextMenu(corner, viewport()->mapToGlobal(corner));
        e->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(e);
}

void CScreenView::changeEvent(QEvent* e) {
    QAbstractScrollArea::changeEvent(e);
    // The buffer holds pixels in the old colours, so a plain repaint would not be enough.
    if (e->type() == QEvent::PaletteChange) paletteChanged();
}

CScreenView* gopenScreenWindow(gscreenViewHost& host, gscreen& screen, const std::function<void(CScreenView&)>& place) {
    auto document = std::make_unique<CScreenDoc>(host);
    // Set before the view is made, whose constructor already takes the title from the document.
    document->setPathName(screen);
    auto* view = new CScreenView(std::move(document));
    // Must come before the first update, which looks for the frame among the view's parents;
    // without place, the view is its own frame.
    if (place) place(*view);
    view->initialUpdate();
    return view;
}
