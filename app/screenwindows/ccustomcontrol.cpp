/*
 * Draws the push button of a screen control and turns a completed press into calls on that
 * control. drawItem renders frame, face and caption into an offscreen image at the widget's
 * present size, and paintEvent copies the result to the window. The mouse and key handlers ask
 * mayFire while the button is still down, then call press before and activate after the base class
 * releases it. setControl has to come first: it supplies the control and settles
 * m_keyboardEnabled, which gates the space bar, the focus drawing and the report to the popup.
 */
#include "app/screenwindows/ccustomcontrol.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "platform/qt/offscreenimage.h"
#include "screens/gdc.h"
#include "screens/gindobject.h"
#include "screens/gpalette.h"
#include "screens/gscreen.h"

namespace {

using platform::DrawColor;
using platform::DrawRect;
using platform::SystemColor;

// The SUNKEN2 frame of 3-D rectangles: a sunken edge around the button face.
constexpr int32_t sunkenFrame = 6;

platform::DrawBrush solid(DrawColor colour) {
    platform::DrawBrush brush;
    brush.color = colour;
    return brush;
}

// A one-pixel frame just inside the rectangle.
void frameRect(platform::DrawDevice& device, const DrawRect& r, DrawColor colour) {
    // An empty rectangle has no inside, yet the one-pixel strips below could still paint beyond
    // it.
    if (r.isEmpty()) return;
    const platform::DrawBrush brush = solid(colour);
    device.fillRect(DrawRect{r.left, r.top, r.right, r.top + 1}, brush);
    device.fillRect(DrawRect{r.left, r.bottom - 1, r.right, r.bottom}, brush);
    device.fillRect(DrawRect{r.left, r.top, r.left + 1, r.bottom}, brush);
    device.fillRect(DrawRect{r.right - 1, r.top, r.right, r.bottom}, brush);
}

// The edges cross when a side is shorter than twice the amount, so drawItem tests the interior for
// emptiness before it draws the face or the caption there.
DrawRect shrunk(const DrawRect& r, int32_t by) { return DrawRect{r.left + by, r.top + by, r.right - by, r.bottom - by}; }

// A DrawRect leaves out its right and bottom edges while a grect includes them, so 0 to 120
// becomes 0 to 119.
grect inclusive(const DrawRect& r) { return grect(r.left, r.top, r.right - 1, r.bottom - 1); }

// The focus mark: every other pixel of the rectangle's edge inverted, starting at its corner.
void invertDottedFrame(QImage& image, const DrawRect& r) {
    if (r.isEmpty()) return;
    auto invert = [&image](int32_t x, int32_t y) {
        if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) return;
        // The mask flips red, green and blue and leaves alpha alone; inverting the same pixel
        // twice would restore it.
        image.setPixel(x, y, image.pixel(x, y) ^ 0x00FFFFFFu);
    };
    // The count runs on round all four sides, so the dots keep their rhythm at the corners. For a
    // 4 by 3 rectangle the top takes steps 0 to 3, the right side 4 and 5, the bottom 6 to 8 and
    // the left side 9.
    int32_t step = 0;
    for (int32_t x = r.left; x < r.right; ++x, ++step) {
        if (step % 2 == 0) invert(x, r.top);
    }
    for (int32_t y = r.top + 1; y < r.bottom; ++y, ++step) {
        if (step % 2 == 0) invert(r.right - 1, y);
    }
    for (int32_t x = r.right - 2; x >= r.left; --x, ++step) {
        // In a rectangle one pixel high the bottom row is the top row, and a second pass would
        // undo its dots. The left side has the same guard for a width of one.
        if (r.bottom - 1 > r.top && step % 2 == 0) invert(x, r.bottom - 1);
    }
    for (int32_t y = r.bottom - 2; y > r.top; --y, ++step) {
        if (r.right - 1 > r.left && step % 2 == 0) invert(r.left, y);
    }
}

}  // namespace

QSize gdialogBaseUnits() {
    const QFontMetrics metrics(QApplication::font());
    // The average width of the letters, rounded as dialog units always were.
    const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Halves letters / 26, since the string holds 52 letters, and rounds up: a width of 340 gives
    // 13, then 14 / 2 = 7.
    return QSize((letters / 26 + 1) / 2, metrics.height());
}

CCustomControl::CCustomControl(QWidget* parent) : CKeyForwardingButton(parent) {}

void CCustomControl::setControl(gindControl* control) {
    m_control = control;
    // Read once here, so a later change of inMenu takes effect only when setControl is called
    // again. Without a control or a screen the keyboard stays off.
    m_keyboardEnabled = control && control->screen && control->screen->inMenu == 0;
}

void CCustomControl::setVisible(bool visible) { CKeyForwardingButton::setVisible(visible); }

QImage CCustomControl::drawItem(bool selected, bool focused) const {
    const int32_t w = width();
    const int32_t h = height();
    platform::OffscreenImage work(w, h);
    platform::DrawDevice& device = work.device();
    gscreen* screen = m_control ? m_control->screen : nullptr;

    // A running control looks pushed even when nothing holds the button down.
    const bool pressed = selected || (m_control && m_control->isRunning());
    focused = focused && m_keyboardEnabled;

    // This colour remains for a popup screen that sets no background of its own.
    DrawColor background = device.systemColor(SystemColor::buttonFace);
    bool fill = m_control && m_control->screenColor != 0;
    if (fill && screen) {
        if (screen->background.set) {
            background = gpaletteRelativeColor(screen->background.paletteRgb());
        } else if (screen->inMenu != 0) {
            background = device.systemColor(SystemColor::window);
        }
    }
    const QSize units = gdialogBaseUnits();
    // Too small for the focus mark, which lies four pixels in. With units of 7 by 16 that means
    // narrower than 32 or lower than 20 pixels.
    const bool small = w < 4 * units.width() + 4 || h < units.height() + 4;

    // The frame, leaving r as the button's interior.
    DrawRect r{0, 0, w, h};
    {
        gdc dc(device);
        if (!focused) {
            if (pressed) {
                dc.drawFrame(inclusive(r), sunkenFrame);
            } else {
                dc.drawButton(inclusive(r), gstr());
            }
            r = shrunk(r, 2);
        } else {
            // Focus adds a one-pixel outline, so the raised frame moves inward and the interior
            // starts 3 pixels in rather than 2, or 2 on a small button.
            frameRect(device, r, device.systemColor(SystemColor::windowText));
            r = shrunk(r, 1);
            if (!pressed) {
                dc.drawButton(inclusive(r), gstr());
                r = shrunk(r, small ? 1 : 2);
            } else {
                frameRect(device, r, device.systemColor(SystemColor::shadow3d));
                r = shrunk(r, 1);
                // frameRect paints edges only, so in this state the interior has to be filled
                // below even when the control asks for no screen colour.
                fill = true;
            }
        }
    }

    // The face: the control's bounds mapped onto the button, one pixel further when pushed.
    if (m_control && screen && !r.isEmpty()) {
        const grect bounds = gnormalisedRect(m_control->bounds);
        const int32_t d = pressed ? 1 : 0;
        QPainter& painter = work.painter();
        painter.save();
        // Moves the control's top left corner in the screen to pixel (d, d). With bounds starting
        // at (20, 10), an object at (30, 20) appears at (10, 10), or at (11, 11) when pushed.
        painter.translate(d - bounds.x1, d - bounds.y1);
        // The interior r in screen coordinates: the translation brings k back exactly onto r, so
        // the clip stays in place while the face shifts.
        const DrawRect k{r.left + bounds.x1 - d, r.top + bounds.y1 - d, r.right + bounds.x1 - d,
                         r.bottom + bounds.y1 - d};
        if (fill) device.fillRect(k, solid(background));
        platform::DrawRegion region;
        region.rects.push_back(k);
        device.intersectClipRect(k);
        {
            gdc dc(device, &region);
            screen->drawObjects(dc, m_control->faceObject);
        }
        painter.restore();
        device.setClipRegion(nullptr);
    }

    // The caption, centred in the interior.
    if (m_control && !m_control->caption.isNull() && !r.isEmpty()) {
        // The clip is the unshifted interior, which keeps pushed text off the frame although its
        // rectangle moves by one pixel.
        device.intersectClipRect(r);
        DrawRect t = r;
        if (pressed) t = DrawRect{t.left + 1, t.top + 1, t.right + 1, t.bottom + 1};
        const platform::DrawFont* previous = device.selectFont(nullptr);
        device.setTextColor(device.systemColor(SystemColor::buttonText));
        device.setTransparentBackground(true);
        using namespace platform::textFormat;
        const uint32_t format = noPrefix | expandTabs | wordBreak | center;
        const std::string_view text = m_control->caption.view();
        const DrawRect m = device.measureText(t, text, format);
        // The wrapped text is measured first because its height depends on the line breaks. A
        // rectangle from 2 to 48 and text 16 high give a top of (2 + 48 - 16) / 2 = 17.
        t.top = (t.top + t.bottom - m.bottom + m.top) / 2;
        device.drawText(t, text, format);
        device.selectFont(previous);
        device.setClipRegion(nullptr);
    }

    // A deep copy that outlives the offscreen image and can take the focus mark on top of the
    // finished drawing.
    QImage out = work.image().copy();
    if (focused && !small) invertDottedFrame(out, shrunk(DrawRect{0, 0, w, h}, 4));
    return out;
}

void CCustomControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(0, 0, drawItem(isDown(), hasFocus()));
}

// Has to be asked before the base class handles the release, because that clears isDown. A control
// that is already running is refused, and otherwise the levels of the screen's user record decide.
bool CCustomControl::mayFire() const {
    if (!m_control || !isDown() || m_control->isRunning()) return false;
    return m_control->canOperate(guserLevels::of(m_control->screen->userRecord())) != 0;
}

void CCustomControl::mouseReleaseEvent(QMouseEvent* e) {
    // The position is tested as well as isDown, since a release outside may arrive without a move
    // event that would have raised the button.
    const bool fire = e->button() == Qt::LeftButton && mayFire() && rect().contains(e->position().toPoint());
    if (fire) m_control->press();
    CKeyForwardingButton::mouseReleaseEvent(e);
    if (fire) m_control->activate();
}

void CCustomControl::keyPressEvent(QKeyEvent* e) {
    if (!m_keyboardEnabled && e->key() == Qt::Key_Space) {
        e->accept();  // in a screen view the keyboard does not push the button
        return;
    }
    CKeyForwardingButton::keyPressEvent(e);
}

void CCustomControl::keyReleaseEvent(QKeyEvent* e) {
    // A held key also sends releases marked as auto-repeat; these must not operate the control.
    const bool fire = m_keyboardEnabled && e->key() == Qt::Key_Space && !e->isAutoRepeat() && mayFire();
    if (fire) m_control->press();
    CKeyForwardingButton::keyReleaseEvent(e);
    if (fire) m_control->activate();
}

void CCustomControl::focusInEvent(QFocusEvent* e) {
    CKeyForwardingButton::focusInEvent(e);
    if (!m_keyboardEnabled || !m_control) return;
    // A parent that is not a gdefaultControlHost is simply not told.
    if (auto* host = dynamic_cast<gdefaultControlHost*>(parentWidget())) host->setDefaultControl(*m_control);
}
