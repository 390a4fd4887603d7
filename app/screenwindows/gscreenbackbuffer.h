// The picture of a screen that its windows show: a back buffer of the screen's size, drawn
// whole when a window attaches and then rectangle by rectangle as the screen posts the
// rectangles that changed. Each changed rectangle is drawn from the background up in an
// off-screen image of its own size and copied in, so nothing flickers and nothing outside it
// is drawn again. Also the event that carries a posted list to its window.
#pragma once

#include <QEvent>
#include <QImage>
#include <QRect>
#include <QSize>
#include <memory>
#include <vector>

#include "platform/drawdevice.h"
#include "screens/gscreenwindow.h"

class QWidget;
class gscreen;

// A posted list of dirty rectangles on its way to a window: the event owns it, so a window
// that goes first frees it with its pending events.
class gdirtyRectsEvent : public QEvent {
public:
    explicit gdirtyRectsEvent(std::unique_ptr<gdirtyRectList> rects);
    static QEvent::Type eventType();
    std::unique_ptr<gdirtyRectList> list;
};

// The screen's size in pixels (its bounds are inclusive, corners in any order), held to a
// size that can be allocated: screens come from station files and peers.
QSize gscreenPixelSize(const gscreen& screen);

class gscreenBackBuffer {
public:
    // Draws every object of the screen (none when null) over the background.
    void render(gscreen* screen, platform::DrawColor background);
    // Redraws each rectangle of the list (origin relative, inclusive; the empty rectangle
    // skipped) from the background up; answers the parts of the buffer that changed.
    std::vector<QRect> repaint(gscreen& screen, const gdirtyRectList& list, platform::DrawColor background);
    const QImage& image() const noexcept { return m_image; }

private:
    QImage m_image;
};

// Asks the control buttons among the parent's direct children that overlap the area
// (parent coordinates) to paint it again over the new picture.
void gupdateControlButtons(QWidget& parent, const QRect& area);
