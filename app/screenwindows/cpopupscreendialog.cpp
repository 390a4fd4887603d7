/*
 * Runs one screen in a modal window. initDialog computes the size, makes the buttons, renders the
 * screen into a back buffer and attaches the screen; DoModal then runs the event loop and
 * detaches. Changed rectangles arrive as posted events, are redrawn in the buffer and copied to
 * the window by paintEvent, shifted by the margin. Commands from buttons, keys and menu meet in
 * onCommand, which passes on what it does not handle to the host. Once m_screenGone is set, the
 * screen must not be touched, so the methods test it first.
 */
#include "app/screenwindows/cpopupscreendialog.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <algorithm>
#include <cstdlib>

#include "app/controls/ckeyforwardingbutton.h"
#include "app/controls/guitext.h"
#include "app/screenwindows/gscreenviewhost.h"
#include "app/screenwindows/screencontextmenu.h"
#include "platform/muldiv.h"
#include "resources/stringids.h"
#include "screens/gindobject.h"
#include "screens/gpalette.h"
#include "screens/gscreen.h"
#include "security/guserrecord.h"

namespace {

using platform::DrawColor;

// The Ok button's command.
constexpr uint32_t commandPopupOk = 1158;

// Sizes in dialog units.
constexpr int marginUnits = 7;
constexpr int buttonMinWidthUnits = 50;
constexpr int buttonHeightUnits = 14;
constexpr int captionInsetUnits = 5;
constexpr int buttonGapUnits = 5;
constexpr int buttonRowGapUnits = 3;
// The keyboard's context menu opens this far inside the client area's top-left corner.
constexpr int keyboardMenuOffset = 5;
// Dialog units: a quarter of the average character width, an eighth of the line height.
constexpr int horizontalUnitsPerChar = 4;
constexpr int verticalUnitsPerLine = 8;

QColor toQColor(DrawColor c) { return QColor(c.red, c.green, c.blue); }

// Converts dialog units to pixels: with a base width of 8, the 7 units of the margin are 7 * 8 / 4
// = 14 pixels.
int unitsX(int units) { return platform::mulDiv(units, gdialogBaseUnits().width(), horizontalUnitsPerChar); }
int unitsY(int units) { return platform::mulDiv(units, gdialogBaseUnits().height(), verticalUnitsPerLine); }

// The list is built on first use and holds plain pointers. The constructor appends and the
// destructor removes, so the order is that of creation.
std::vector<CPopupScreenDialog*>& popups() {
    static std::vector<CPopupScreenDialog*> list;
    return list;
}

// Alt is left out on purpose of the test, so Alt+F4 still gets through to onChildKey.
bool shiftOrControl(Qt::KeyboardModifiers m) { return (m & (Qt::ShiftModifier | Qt::ControlModifier)) != 0; }

}  // namespace

CPopupScreenDialog::CPopupScreenDialog(gscreen& screen, gscreenViewHost& host, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_screen(screen), m_host(host) {
    setModal(true);
    // The window is listed from construction on, thus before initDialog has attached its screen.
    popups().push_back(this);
}

CPopupScreenDialog::~CPopupScreenDialog() {
    auto& open = popups();
    open.erase(std::remove(open.begin(), open.end(), this), open.end());
    // The control buttons are children of this window and belong to the screen's controls:
    // they go with the detach, before the widgets do.
    if (!m_screenGone && m_screen.windowRef().window() == this) m_screen.detachWindow();
}

// The screen's own colour when it sets one; otherwise, or when the screen is gone, the palette's
// button colour.
platform::DrawColor CPopupScreenDialog::backgroundColor() const {
    if (!m_screenGone && m_screen.background.set) return gpaletteRelativeColor(m_screen.background.paletteRgb());
    const QColor c = QGuiApplication::palette().color(QPalette::Button);
    return DrawColor{uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())};
}

// Works once; later calls return at once, so a caller may prepare the window itself before
// DoModal.
void CPopupScreenDialog::initDialog() {
    if (m_initialised) return;
    m_initialised = true;
    m_next = nullptr;
    const QSize area = gscreenPixelSize(m_screen);
    // Read once, here. An alarm that turns up later adds no button, since size and button row are
    // fixed from this answer.
    m_hasAcknowledge = m_screen.hasAlarm() != 0;

    const QString okText = gui::stringText(stringOk);
    const QString acknowledgeText = gui::stringText(stringAcknowledge);
    m_margin = QPoint(unitsX(marginUnits), unitsY(marginUnits));
    const int minWidth = unitsX(buttonMinWidthUnits);
    const int buttonHeight = unitsY(buttonHeightUnits);
    const int inset = unitsX(captionInsetUnits);
    const int gap = unitsX(buttonGapUnits);
    const int rowGap = unitsY(buttonRowGapUnits);

    const QFontMetrics metrics(QApplication::font());
    // Both buttons get the same width, that of the wider caption plus its insets, but no less than
    // the minimum.
    int bw = std::max(minWidth, metrics.horizontalAdvance(okText) + 2 * inset);
    if (m_hasAcknowledge) bw = std::max(bw, metrics.horizontalAdvance(acknowledgeText) + 2 * inset);
    const int row = m_hasAcknowledge ? 2 * bw + gap : bw;

    // With a base width of 8, a screen 10 pixels wide and two buttons of 100, the row is 2 * 100 +
    // 10 = 210 and the window 210 + 2 * 14 = 238 wide. Ok then stands at 238 - 210 - 14 = 14 and
    // Acknowledge at 238 - 100 - 14 = 124.
    const int w = std::max(area.width(), row) + 2 * m_margin.x();
    const int h = area.height() + 2 * m_margin.y() + buttonHeight + rowGap;
    setFixedSize(w, h);

    // Measured from the bottom, which leaves the row gap between the lower margin edge of the
    // screen's area and the buttons' own margin.
    const int y = h - buttonHeight - m_margin.y();
    m_ok = new CKeyForwardingButton(this);
    m_ok->setText(okText);
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, [this] { onCommand(commandPopupOk); });
    if (m_hasAcknowledge) {
        m_ok->setGeometry(w - row - m_margin.x(), y, bw, buttonHeight);
        m_acknowledge = new CKeyForwardingButton(this);
        m_acknowledge->setText(acknowledgeText);
        m_acknowledge->setGeometry(w - bw - m_margin.x(), y, bw, buttonHeight);
        connect(m_acknowledge, &QPushButton::clicked, this, [this] { onCommand(commandAcknowledgeAlarms); });
    } else {
        m_ok->setGeometry((w - bw) / 2, y, bw, buttonHeight);
    }

    // The negative offsets passed to attachWindow next move the controls right and down by the
    // margin, to match where paintEvent puts the picture.
    m_back.render(&m_screen, backgroundColor());
    m_screen.attachWindow(this, -m_margin.x(), -m_margin.y());
    setWindowTitle(gui::latin1(m_screen.title.isNull() ? m_screen.name : m_screen.title));
    updateAcknowledgeButton();
}

int CPopupScreenDialog::DoModal() {
    initDialog();
    // The station may close while this loop runs, so m_screenGone has to be tested afresh before
    // the screen is touched below.
    const int result = exec();
    if (!m_screenGone && m_screen.windowRef().window() == this) m_screen.detachWindow();
    return result;
}

const std::vector<CPopupScreenDialog*>& CPopupScreenDialog::openPopups() { return popups(); }

// Does nothing unless the screen is still attached to this very window.
void CPopupScreenDialog::refreshControls() {
    if (!m_screenGone && m_screen.windowRef().window() == this) m_screen.updateControlsForUser();
}

void CPopupScreenDialog::stationClosing() {
    if (m_screenGone) return;
    // The buttons go with the detach, now, while the screen and its controls still exist.
    if (m_screen.windowRef().window() == this) m_screen.detachWindow();
    // Set after the detach, which still needs the screen, and before done(), so that whatever
    // follows leaves the screen alone. The default control and the next screen are forgotten too,
    // as they may go as well.
    m_screenGone = true;
    m_default = nullptr;
    m_next = nullptr;
    done(QDialog::Accepted);
}

// Does nothing without a default control, without its screen, or when that screen's user may not
// operate it. The right is asked at each press, so a change of user counts at once.
void CPopupScreenDialog::onOK() {
    if (!m_default || !m_default->screen) return;
    if (m_default->canOperate(guserLevels::of(m_default->screen->userRecord())) == 0) return;
    m_default->press();
    m_default->activate();
}

// Keeps a pointer it does not own; stationClosing clears it. m_ok is still null before initDialog
// has made the buttons.
void CPopupScreenDialog::setDefaultControl(gindControl& control) {
    m_default = &control;
    // From now on Enter operates the control rather than the Ok button.
    if (m_ok) m_ok->setDefault(false);
}

void CPopupScreenDialog::updateAcknowledgeButton() {
    if (m_acknowledge && !m_screenGone) m_acknowledge->setEnabled(gmayAcknowledge(m_screen));
}

void CPopupScreenDialog::onNextAlarm() {
    // The window stays open when no screen has an alarm or the next one is the screen shown here.
    gscreen* next = gscreen::nextAlarmScreen();
    if (!next || next == &m_screen) return;
    // Set before done(), because the caller reads nextScreen() as soon as the loop has ended.
    m_next = next;
    done(QDialog::Accepted);
}

// --- commands

bool CPopupScreenDialog::onCommand(uint32_t id) {
    // Without its screen the window handles no command itself; all go to the host.
    if (m_screenGone) return m_host.onCommand(id);
    switch (id) {
    case commandPopupOk: done(QDialog::Accepted); return true;
    case commandAcknowledgeAlarms: m_screen.acknowledge(); return true;
    case commandNextAlarm: onNextAlarm(); return true;
    default: break;
    }
    if (grunRegisterCommand(id, &m_screen, m_host)) return true;
    // What this window does not handle goes where the main window's commands go.
    return m_host.onCommand(id);
}

bool CPopupScreenDialog::onUpdateCommand(uint32_t id, platform::CommandState& state) {
    if (m_screenGone) return m_host.onUpdateCommand(id, state);
    switch (id) {
    // Stays disabled in a window opened without the button, even if an alarm comes later.
    // onCommand does not ask this state, so F4 acknowledges regardless.
    case commandAcknowledgeAlarms: state.enabled = m_hasAcknowledge && gmayAcknowledge(m_screen); return true;
    case commandNextAlarm: state.enabled = gscreen::hasNextAlarm() != 0; return true;
    default: break;
    }
    if (gregisterCommandState(id, state, m_host)) return true;
    return m_host.onUpdateCommand(id, state);
}

// --- context menu and keys

void CPopupScreenDialog::openContextMenu(QPoint client) {
    // The menu call below takes the point twice: in global coordinates for placing the menu and
    // relative to the drawing area for finding what lies under it. With a margin of 14, client
    // (17, 17) is (3, 3) on the screen.
    if (m_screenGone) return;
    // The screen's whole menu, as in a screen view: the window is modal, so Sign On here is
    // the operator's only way to a command that the present user may not give.
    showScreenContextMenu(gscreenMenu::view, this, mapToGlobal(client), m_screen, client - m_margin, *this);
}

void CPopupScreenDialog::openKeyboardContextMenu() {
    openContextMenu(QPoint(keyboardMenuOffset, keyboardMenuOffset));
}

// The result tells the child whether the key is used up; on false it is the child's to handle.
bool CPopupScreenDialog::onChildKey(const gforwardedKeyEvent& key) {
    if (key.from == gforwardedKeyEvent::origin::contextMenu ||
        (key.key == Qt::Key_F10 && (key.modifiers & Qt::ShiftModifier))) {
        openKeyboardContextMenu();
        return true;
    }
    if (key.key == Qt::Key_F4 && !shiftOrControl(key.modifiers)) {
        // Alt+F4 closes the window, as it closes every other window here.
        if (key.from == gforwardedKeyEvent::origin::systemKeyDown) {
            // Ends with Rejected and no next screen, whereas F4 alone acknowledges and leaves the
            // window open.
            reject();
        } else {
            onCommand(commandAcknowledgeAlarms);
        }
        return true;
    }
    if (key.key == Qt::Key_F2 && !shiftOrControl(key.modifiers)) {
        onCommand(commandNextAlarm);
        return true;
    }
    return false;
}

// Handles keys that reach the window itself. F2 and F4 are not among them: they act when forwarded
// by a child. Escape falls through to QDialog, which rejects.
void CPopupScreenDialog::keyPressEvent(QKeyEvent* e) {
    const int key = e->key();
    if ((key == Qt::Key_F10 && (e->modifiers() & Qt::ShiftModifier)) || key == Qt::Key_Menu) {
        openKeyboardContextMenu();
        e->accept();
        return;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        e->accept();
        QWidget* focused = focusWidget();
        // A focused Ok or Acknowledge button wins over the default control. The null test keeps a
        // missing Acknowledge button from matching when nothing has the focus.
        if (focused && (focused == m_ok || focused == m_acknowledge)) {
            static_cast<QPushButton*>(focused)->click();
        } else if (m_default) {
            onOK();
        } else if (m_ok) {
            m_ok->click();
        }
        return;
    }
    QDialog::keyPressEvent(e);
}

void CPopupScreenDialog::contextMenuEvent(QContextMenuEvent* e) {
    // A keyboard request carries a position of its own, which is replaced by the fixed corner.
    if (e->reason() == QContextMenuEvent::Keyboard) {
        openKeyboardContextMenu();
    } else {
        openContextMenu(e->pos());
    }
    e->accept();
}

// --- painting

void CPopupScreenDialog::paintEvent(QPaintEvent* e) {
    // Done at each paint, so a change in what may be acknowledged shows with the next repaint.
    updateAcknowledgeButton();
    QPainter painter(this);
    const QColor background = toQColor(backgroundColor());
    const QRect area(m_margin, m_back.image().size());
    // Fills each exposed rectangle, then copies the buffer's share over it. With a margin of 14,
    // the rectangle (0, 0) sized 30 by 30 takes 16 by 16 pixels from the buffer's (0, 0) and draws
    // them at (14, 14).
    for (const QRect& r : e->region()) {
        painter.fillRect(r, background);
        const QRect inside = r & area;
        if (!inside.isEmpty()) painter.drawImage(inside.topLeft(), m_back.image(), inside.translated(-m_margin));
    }
}

void CPopupScreenDialog::repaintDirtyRects(const gdirtyRectList& list) {
    if (m_screenGone) return;
    // The buffer is redrawn first and answers rectangles in its own coordinates; the margin turns
    // them into client ones.
    for (const QRect& changed : m_back.repaint(m_screen, list, backgroundColor())) {
        const QRect client = changed.translated(m_margin);
        update(client);
        gupdateControlButtons(*this, client);
    }
}

void CPopupScreenDialog::changeEvent(QEvent* e) {
    QDialog::changeEvent(e);
    // The buffer may hold the old palette colour as background, so a plain update() would not be
    // enough.
    if (e->type() == QEvent::PaletteChange) redrawWhole();
}

bool CPopupScreenDialog::event(QEvent* e) {
    if (e->type() == gdirtyRectsEvent::eventType()) {
        if (auto* posted = static_cast<gdirtyRectsEvent*>(e); posted->list) repaintDirtyRects(*posted->list);
        return true;
    }
    if (e->type() == gforwardedKeyEvent::eventType()) {
        // The accepted flag carries the answer back to the child that offered the key.
        e->setAccepted(onChildKey(*static_cast<gforwardedKeyEvent*>(e)));
        return true;
    }
    return QDialog::event(e);
}

// --- the screen's window

void CPopupScreenDialog::postDirtyRects(std::unique_ptr<gdirtyRectList> list) {
    // postEvent takes ownership of the event and may be called from any thread; the painting then
    // happens in the window's own. Qt drops the event if the window is destroyed first.
    QCoreApplication::postEvent(this, new gdirtyRectsEvent(std::move(list)));
}

// Turns client coordinates with exclusive right and bottom into inclusive buffer ones: with a
// margin of 14, left 24 and right 74 become 10 and 59.
void CPopupScreenDialog::redrawArea(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    auto list = std::make_unique<gdirtyRectList>();
    list->rects.push_back(
        grect(left - m_margin.x(), top - m_margin.y(), right - 1 - m_margin.x(), bottom - 1 - m_margin.y()));
    postDirtyRects(std::move(list));
}

void CPopupScreenDialog::redrawWhole() {
    if (m_screenGone) return;
    m_back.render(&m_screen, backgroundColor());
    update();
}

// Both bases know a setVisible; this one override serves calls through either.
void CPopupScreenDialog::setVisible(bool visible) { QDialog::setVisible(visible); }

// Switching updates on again makes Qt repaint the window.
void CPopupScreenDialog::setRedraw(bool on) { setUpdatesEnabled(on); }

void CPopupScreenDialog::activate() {
    raise();
    activateWindow();
}

std::unique_ptr<gcontrolButton> CPopupScreenDialog::createButton(gindControl& control, int32_t left, int32_t top,
                                                                 int32_t right, int32_t bottom, bool visible) {
    // The caller owns the button although this window is its Qt parent, so it has to be deleted
    // before the window; the detach in the destructor sees to that.
    auto button = std::make_unique<CCustomControl>(this);
    button->setControl(&control);
    // Enter reaches the window, which operates the control that has the focus.
    button->setAutoDefault(false);
    button->setGeometry(left, top, std::max(0, right - left), std::max(0, bottom - top));
    button->setVisible(visible);
    return button;
}

gscreen* grunPopupScreen(gscreen& screen, gscreenViewHost& host) {
    if (screen.windowRef().window()) return nullptr;
    // Owned by the active window: the main window, or the popup that opened this one.
    CPopupScreenDialog dialog(screen, host, QApplication::activeWindow());
    // The screen is detached by the time this returns; the answer is read while the dialog still
    // exists.
    dialog.DoModal();
    return dialog.nextScreen();
}
