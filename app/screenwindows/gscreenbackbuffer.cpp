/*
 * Keeps a picture of a screen in a QImage whose pixel (0, 0) is the corner (x1, y1) of the
 * screen's bounds. render() makes the image anew and draws everything; repaint() then patches it
 * and returns the changed parts, which a window can use to limit its own painting. Both run the
 * screen's full drawObjects(), with the painter shifted from screen to image coordinates. The
 * control buttons are widgets of their own, so they are asked separately to paint again.
 */
#include "app/screenwindows/gscreenbackbuffer.h"

#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <cstdlib>

#include "app/screenwindows/ccustomcontrol.h"
#include "platform/qt/offscreenimage.h"
#include "platform/qt/qtdrawdevice.h"
#include "screens/gdc.h"
#include "screens/gscreen.h"

namespace {

// The back buffer keeps to a size that can be allocated; what lies beyond it shows the
// background.
constexpr int32_t maxBufferSide = 8192;

int32_t clampSide(int64_t v) { return int32_t(std::clamp<int64_t>(v, 0, maxBufferSide)); }

QColor toQColor(platform::DrawColor c) { return QColor(c.red, c.green, c.blue); }

}  // namespace

gdirtyRectsEvent::gdirtyRectsEvent(std::unique_ptr<gdirtyRectList> rects)
    : QEvent(eventType()), list(std::move(rects)) {}

QEvent::Type gdirtyRectsEvent::eventType() {
    // Each registration yields a new number, so it is made once and kept; the sender and the
    // receiver must see the same type.
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

QSize gscreenPixelSize(const gscreen& s) {
    // Widened to 64 bits before subtracting, so that extreme corners cannot overflow. Bounds
    // 10..409 give 400.
    return QSize(clampSide(std::llabs(int64_t(s.bounds.x2) - s.bounds.x1) + 1),
                 clampSide(std::llabs(int64_t(s.bounds.y2) - s.bounds.y1) + 1));
}

void gscreenBackBuffer::render(gscreen* s, platform::DrawColor background) {
    const QSize size = s ? gscreenPixelSize(*s) : QSize(0, 0);
    // At least 1 x 1, because a QPainter cannot draw on a null image.
    m_image = QImage(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    m_image.fill(toQColor(background));
    if (!s) return;
    QPainter painter(&m_image);
    platform::QtDrawDevice device(painter);
    painter.translate(-s->bounds.x1, -s->bounds.y1);
    gdc dc(device);
    s->drawObjects(dc);
}

std::vector<QRect> gscreenBackBuffer::repaint(gscreen& s, const gdirtyRectList& list,
                                              platform::DrawColor background) {
    std::vector<QRect> changed;
    const QRect buffer(QPoint(0, 0), gscreenPixelSize(s));
    for (const grect& d : list.rects) {
        if (d.isEmpty()) continue;
        const int64_t left = std::min(d.x1, d.x2), top = std::min(d.y1, d.y2);
        // Inclusive edges become exclusive ones: 100..109 turns into 100 to 110, a width of 10.
        const int64_t right = int64_t(std::max(d.x1, d.x2)) + 1, bottom = int64_t(std::max(d.y1, d.y2)) + 1;
        // Only the part on the screen is ever shown.
        const int32_t l = int32_t(std::max<int64_t>(left, 0)), t = int32_t(std::max<int64_t>(top, 0));
        const int32_t r = int32_t(std::min<int64_t>(right, buffer.width()));
        const int32_t b = int32_t(std::min<int64_t>(bottom, buffer.height()));
        if (r <= l || b <= t) continue;
        const int32_t width = r - l, height = b - t;

        // Drawn from the background up: objects in display order over the background
        // colour, never over the old pixels.
        platform::OffscreenImage work(width, height, background);
        // Back to the screen's own coordinates, in which the objects draw and the clip region is
        // given.
        const int32_t ox = s.bounds.x1 + l, oy = s.bounds.y1 + t;
        work.painter().translate(-ox, -oy);
        platform::DrawRegion region;
        region.rects.push_back(platform::DrawRect{ox, oy, ox + width, oy + height});
        {
            // The block ends the drawing context before the finished image is copied.
            gdc dc(work.device(), &region);
            s.drawObjects(dc);
        }
        {
            QPainter into(&m_image);
            // Replaces the old pixels outright instead of blending with them.
            into.setCompositionMode(QPainter::CompositionMode_Source);
            into.drawImage(l, t, work.image());
        }
        changed.emplace_back(l, t, width, height);
    }
    return changed;
}

void gupdateControlButtons(QWidget& parent, const QRect& area) {
    // The buttons are told by their class, not by the meta-object, which they do not extend.
    for (QWidget* child : parent.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        auto* button = dynamic_cast<CCustomControl*>(child);
        if (!button) continue;
        const QRect touched = button->geometry().intersected(area);
        // update() expects the button's own coordinates: for a button at (20, 10), an overlap
        // starting at (25, 12) becomes (5, 2).
        if (!touched.isEmpty()) button->update(touched.translated(-button->pos()));
    }
}
