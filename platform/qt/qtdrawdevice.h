// The drawing device over a QPainter: widgets, printers and off-screen images all draw
// through this one class. The painter is not owned and must outlive the device.
#pragma once

#include <QPointF>

#include "platform/drawdevice.h"

class QPainter;
class QFont;

namespace platform {

class QtDrawDevice : public DrawDevice {
public:
    explicit QtDrawDevice(QPainter& painter);

    // Returns the pen selected before, null at first, so a caller can put it back when done. The
    // device keeps only the pointer: the pen must live for as long as it is selected, and null
    // deselects it. Brushes and fonts are held as pointers too.
    const DrawPen* selectPen(const DrawPen* pen) override;
    const DrawBrush* selectBrush(const DrawBrush* brush) override;
    const DrawFont* selectFont(const DrawFont* font) override;
    DrawColor setTextColor(DrawColor color) override;
    DrawColor setBackgroundColor(DrawColor color) override;
    bool setTransparentBackground(bool transparent) override;
    DrawColor systemColor(SystemColor which) const override;

    void moveTo(int32_t x, int32_t y) override;
    void lineTo(int32_t x, int32_t y) override;
    void bezierTo(DrawPoint control1, DrawPoint control2, DrawPoint end) override;
    void polyline(const std::vector<DrawPoint>& points) override;
    void rectangle(const DrawRect& r) override;
    void ellipse(const DrawRect& r) override;
    void polygon(const std::vector<DrawPoint>& points) override;
    void fillRect(const DrawRect& r, const DrawBrush& brush) override;

    void drawText(const DrawRect& r, std::string_view text, uint32_t format) override;
    // The result starts at the left and top of r even when format centres the text; an empty text
    // gives a rectangle of no width and no height there.
    DrawRect measureText(const DrawRect& r, std::string_view text, uint32_t format) override;
    int32_t textAscent() override;

    // False when no clip is set, as after setClipRegion(nullptr).
    bool clipRegion(DrawRegion& out) const override;
    void setClipRegion(const DrawRegion* region) override;
    void intersectClipRect(const DrawRect& r) override;

    // An image smaller than w by h is not stretched: what lies beyond its own pixels stays
    // untouched.
    void blit(int32_t x, int32_t y, int32_t w, int32_t h, const IndexedImage& image, ImagePlane plane,
              RasterOp op) override;

    // The QFont a font description gives (null: the user-interface font).
    static QFont toQFont(const DrawFont* font);

private:
    void usePen();
    void useBrush();

    QPainter& m_painter;
    const DrawPen* m_pen = nullptr;
    const DrawBrush* m_brush = nullptr;
    const DrawFont* m_font = nullptr;
    // Until a caller sets them, text is black on an opaque white background.
    DrawColor m_textColor{0, 0, 0};
    DrawColor m_backgroundColor{255, 255, 255};
    bool m_transparent = false;
    QPointF m_position;
};

}  // namespace platform
