#include "screens/gdc.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "foundation/gcolor.h"
#include "foundation/gstr.h"
#include "screens/gimage.h"
#include "screens/gpalette.h"
#include "screens/gpatternbrushes.h"

namespace {

using platform::DrawRect;
using platform::SystemColor;

// Screen coordinates come from station files and peers: sums are made in 64 bits and
// brought back into range rather than allowed to overflow.
int32_t saturate(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Edge parts, as the 3-D frames combine them.
constexpr uint32_t raisedOuter = 0x1;
constexpr uint32_t sunkenOuter = 0x2;
constexpr uint32_t raisedInner = 0x4;
constexpr uint32_t sunkenInner = 0x8;
constexpr uint32_t edgeRaised = raisedOuter | raisedInner;
constexpr uint32_t edgeSunken = sunkenOuter | sunkenInner;
constexpr uint32_t edgeEtched = sunkenOuter | raisedInner;

platform::DrawBrush solidBrush(platform::DrawColor colour) {
    platform::DrawBrush brush;
    brush.kind = platform::DrawBrush::Kind::solid;
    brush.color = colour;
    return brush;
}

}  // namespace

void gbrushSpec::init(int32_t patternIndex, const gcolor& foregroundColour, const gcolor& backgroundColour) {
    brush = gpatternBrushTable::brush(patternIndex);
    foreground = foregroundColour.paletteRgb();
    background = backgroundColour.paletteRgb();
}

DrawRect gdc::exclusive(const grect& r) noexcept {
    const int32_t left = std::min(r.x1, r.x2);
    const int32_t right = std::max(r.x1, r.x2);
    const int32_t top = std::min(r.y1, r.y2);
    const int32_t bottom = std::max(r.y1, r.y2);
    return DrawRect{left, top, saturate(int64_t(right) + 1), saturate(int64_t(bottom) + 1)};
}

void gdc::restoreObjects() noexcept {
    if (m_penSaved) m_device.selectPen(m_savedPen);
    if (m_fillSaved) m_device.selectBrush(m_savedFill);
    if (m_textSaved) m_device.selectFont(m_savedFont);
    m_penSaved = m_fillSaved = m_textSaved = false;
}

int gdc::rectVisible(const grect& r) const noexcept {
    if (m_clip == nullptr) return 1;
    return m_clip->intersects(exclusive(r)) ? 1 : 0;
}

void gdc::selectPen(const platform::DrawPen* pen) {
    const platform::DrawPen* old = m_device.selectPen(pen);
    if (!m_penSaved) {
        m_savedPen = old;
        m_penSaved = true;
    }
    m_device.setTransparentBackground(true);
}

void gdc::selectFill(const gbrushSpec& fill) {
    const platform::DrawBrush* old = m_device.selectBrush(fill.brush);
    if (!m_fillSaved) {
        m_savedFill = old;
        m_fillSaved = true;
    }
    m_device.setBackgroundColor(gpaletteRelativeColor(fill.background));
    m_device.setTextColor(gpaletteRelativeColor(fill.foreground));
}

void gdc::selectTextStyle(const gtextStyle& style) {
    const platform::DrawFont* old = m_device.selectFont(style.font);
    if (!m_textSaved) {
        m_savedFont = old;
        m_textSaved = true;
    }
    m_device.setTransparentBackground(true);
    m_device.setTextColor(gpaletteRelativeColor(style.colour));
    m_textFormat = style.format;
}

void gdc::drawLine(const grect& line) {
    m_device.moveTo(line.x1, line.y1);
    m_device.lineTo(line.x2, line.y2);
}

void gdc::drawBezier(const grect& first, const grect& second) {
    m_device.moveTo(first.x1, first.y1);
    m_device.bezierTo(platform::DrawPoint{first.x2, first.y2}, platform::DrawPoint{second.x2, second.y2},
                      platform::DrawPoint{second.x1, second.y1});
}

void gdc::fillSystemColour(const DrawRect& r, SystemColor which) {
    m_device.fillRect(r, solidBrush(m_device.systemColor(which)));
}

void gdc::fillBackground(const grect& r, int useScreenColour, const gcolor& screenColour) {
    const DrawRect area = exclusive(r);
    if (useScreenColour != 0 && screenColour.set != 0) {
        m_device.fillRect(area, solidBrush(gpaletteRelativeColor(screenColour.paletteRgb())));
    } else {
        fillSystemColour(area, useScreenColour != 0 ? SystemColor::window : SystemColor::buttonFace);
    }
}

// One or two rings of 1-pixel lines, the outer on the rectangle's own edge pixels and the
// inner one pixel inside it; an inner ring drawn alone lies on the edge pixels too, as an
// outer one does. In each ring the top and left lines take one colour, the bottom and right
// ones (which own the corners they share) the other. Soft edges light a raised button a
// little more.
void gdc::drawEdge(const DrawRect& r, uint32_t edge, bool soft) {
    auto ring = [this](const DrawRect& q, SystemColor topLeft, SystemColor bottomRight) {
        if (q.isEmpty()) return;
        const platform::DrawBrush lt = solidBrush(m_device.systemColor(topLeft));
        const platform::DrawBrush rb = solidBrush(m_device.systemColor(bottomRight));
        m_device.fillRect(DrawRect{q.left, q.top, q.right - 1, q.top + 1}, lt);
        m_device.fillRect(DrawRect{q.left, q.top, q.left + 1, q.bottom - 1}, lt);
        m_device.fillRect(DrawRect{q.left, q.bottom - 1, q.right, q.bottom}, rb);
        m_device.fillRect(DrawRect{q.right - 1, q.top, q.right, q.bottom}, rb);
    };
    if (edge & raisedOuter) {
        ring(r, soft ? SystemColor::highlight3d : SystemColor::light3d, SystemColor::darkShadow3d);
    } else if (edge & sunkenOuter) {
        ring(r, SystemColor::shadow3d, SystemColor::highlight3d);
    }
    const bool hasOuter = (edge & (raisedOuter | sunkenOuter)) != 0;
    if (hasOuter && (r.right - r.left < 2 || r.bottom - r.top < 2)) return;
    const DrawRect inner = hasOuter ? DrawRect{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1} : r;
    if (edge & raisedInner) {
        ring(inner, soft ? SystemColor::light3d : SystemColor::highlight3d, SystemColor::shadow3d);
    } else if (edge & sunkenInner) {
        ring(inner, SystemColor::darkShadow3d, SystemColor::light3d);
    }
}

void gdc::drawButton(const grect& rect, const gstr& caption) {
    DrawRect r = exclusive(rect);
    // The push button: a soft raised edge, the face inside it, and r shrunk to the face.
    drawEdge(r, edgeRaised, true);
    r = DrawRect{saturate(int64_t(r.left) + 2), saturate(int64_t(r.top) + 2), saturate(int64_t(r.right) - 2),
                 saturate(int64_t(r.bottom) - 2)};
    if (!r.isEmpty()) fillSystemColour(r, SystemColor::buttonFace);
    if (caption.isNull()) return;

    // The caption is clipped to the face; the clip in force before is put back afterwards,
    // so that objects drawn after the button stay inside the region being repainted.
    platform::DrawRegion previousClip;
    const bool hadClip = m_device.clipRegion(previousClip);
    m_device.intersectClipRect(r);
    m_device.setTransparentBackground(true);
    const platform::DrawFont* previousFont = m_device.selectFont(nullptr);
    m_device.setTextColor(m_device.systemColor(SystemColor::buttonText));

    using namespace platform::textFormat;
    const uint32_t format = noPrefix | expandTabs | wordBreak | center;
    const std::string_view text = caption.view();
    const DrawRect c = m_device.measureText(r, text, format);
    r.top = saturate((int64_t(r.top) + r.bottom - c.bottom + c.top) / 2);
    m_device.drawText(r, text, format);

    m_device.selectFont(previousFont);
    m_device.setClipRegion(hadClip ? &previousClip : nullptr);
}

void gdc::drawFrame(const grect& rect, int32_t type) {
    if (type < 1 || type > 9) return;
    DrawRect r = exclusive(rect);
    if (type == 1) {
        const int32_t m = saturate((int64_t(r.top) + r.bottom) / 2);
        r.top = saturate(int64_t(m) - 1);
        r.bottom = saturate(int64_t(m) + 1);
    } else if (type == 2) {
        const int32_t m = saturate((int64_t(r.left) + r.right) / 2);
        r.left = saturate(int64_t(m) - 1);
        r.right = saturate(int64_t(m) + 1);
    }
    if (type >= 4) fillSystemColour(r, (type == 7 || type == 8) ? SystemColor::window : SystemColor::buttonFace);
    switch (type) {
    case 1:
    case 2:
    case 5: drawEdge(r, sunkenOuter, false); break;
    case 3: drawEdge(r, edgeEtched, false); break;
    case 4: drawEdge(r, raisedInner, false); break;
    case 6:
    case 7: drawEdge(r, edgeSunken, false); break;
    default: break;
    }
}

void gdc::blitImage(int32_t x, int32_t y, const gimage& image, const grect& imageRect) {
    if (!image.isDecoded()) return;
    const int32_t w = saturate(std::llabs(int64_t(imageRect.x2) - imageRect.x1));
    const int32_t h = saturate(std::llabs(int64_t(imageRect.y2) - imageRect.y1));
    const int32_t left = saturate(int64_t(x) + imageRect.x1);
    const int32_t top = saturate(int64_t(y) + imageRect.y1);
    const platform::IndexedImage& picture = image.image();
    if (!picture.hasMask()) {
        m_device.blit(left, top, w, h, picture, platform::ImagePlane::colors, platform::RasterOp::copy);
        return;
    }
    // Clear the opaque pixels to black through the mask, then let the colours in by
    // exclusive-or: transparent pixels hold black, so the background under them stays.
    // Targets are double-buffered (off-screen images, or the window system's backing
    // store), so the picture is never seen half-drawn and needs no work bitmap.
    m_device.blit(left, top, w, h, picture, platform::ImagePlane::mask, platform::RasterOp::and_);
    m_device.blit(left, top, w, h, picture, platform::ImagePlane::colors, platform::RasterOp::xor_);
}
