/*
 * Draws lines, shapes, text and images through a QPainter it does not own. Pen and brush are kept
 * as selected pointers and turned into Qt objects at each drawing call, so a change of selection
 * or colour takes effect at the next one; font, background colour and background mode go to the
 * painter when they are set. moveTo, lineTo and bezierTo share a current position. Rectangles
 * exclude their right and bottom edges, and integer points are moved to pixel centres for lines.
 */
#include "platform/qt/qtdrawdevice.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPolygonF>
#include <QRegion>
#include <algorithm>

namespace platform {

namespace {

// Bounds that keep values from files and peers from making the painter build enormous
// outlines or glyphs.
constexpr int32_t maxPenWidth = 4096;
constexpr int32_t maxFontPixels = 2048;

QColor toQColor(DrawColor c) { return QColor(c.red, c.green, c.blue); }

DrawColor fromQColor(const QColor& c) {
    return DrawColor{uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())};
}

// The 64-bit subtraction cannot overflow, and reversed edges give an empty rectangle instead of a
// negative size. Left 10 and right 13 make a width of 3, covering pixels 10 to 12.
QRect toQRect(const DrawRect& r) {
    return QRect(QPoint(r.left, r.top), QSize(int(std::max<int64_t>(0, int64_t(r.right) - r.left)),
                                               int(std::max<int64_t>(0, int64_t(r.bottom) - r.top))));
}

// Lines run through pixel centres, so that a 1-pixel line covers exactly the pixels of its
// integer coordinates when drawn without anti-aliasing.
QPointF centre(int32_t x, int32_t y) { return QPointF(x + 0.5, y + 0.5); }

// Runs through the centres of the outermost pixels: left 0 and right 4 give a line from 0.5 to
// 3.5, so a 1-pixel pen marks columns 0 to 3, inside the rectangle.
QRectF outline(const DrawRect& r) {
    return QRectF(r.left + 0.5, r.top + 0.5, double(r.right) - r.left - 1.0, double(r.bottom) - r.top - 1.0);
}

QString latin1(std::string_view text) { return QString::fromLatin1(text.data(), qsizetype(text.size())); }

// Centre wins over right. Vertical placement counts only for a single line, and word breaking only
// without it; a text of several lines starts at the top.
int qtTextFlags(uint32_t format) {
    int flags = 0;
    if (format & textFormat::center) {
        flags |= Qt::AlignHCenter;
    } else if (format & textFormat::right) {
        flags |= Qt::AlignRight;
    } else {
        flags |= Qt::AlignLeft;
    }
    if (format & textFormat::singleLine) {
        flags |= Qt::TextSingleLine;
        if (format & textFormat::vcenter) {
            flags |= Qt::AlignVCenter;
        } else if (format & textFormat::bottom) {
            flags |= Qt::AlignBottom;
        } else {
            flags |= Qt::AlignTop;
        }
    } else {
        flags |= Qt::AlignTop;
        if (format & textFormat::wordBreak) flags |= Qt::TextWordWrap;
    }
    if (format & textFormat::expandTabs) flags |= Qt::TextExpandTabs;
    if (!(format & textFormat::noPrefix)) flags |= Qt::TextShowMnemonic;
    return flags;
}

QPainter::CompositionMode compositionOf(RasterOp op) {
    switch (op) {
    case RasterOp::and_: return QPainter::RasterOp_SourceAndDestination;
    case RasterOp::xor_: return QPainter::RasterOp_SourceXorDestination;
    case RasterOp::copy: break;
    }
    return QPainter::CompositionMode_Source;
}

}  // namespace

QtDrawDevice::QtDrawDevice(QPainter& painter) : m_painter(painter) {
    m_painter.setRenderHint(QPainter::Antialiasing, false);
    m_painter.setBackgroundMode(Qt::OpaqueMode);
    m_painter.setBackground(QBrush(toQColor(m_backgroundColor)));
    m_painter.setFont(toQFont(nullptr));
}

// Only the pointer is kept, so the pen must live as long as it is selected.
const DrawPen* QtDrawDevice::selectPen(const DrawPen* pen) {
    const DrawPen* old = m_pen;
    m_pen = pen;
    return old;
}

const DrawBrush* QtDrawDevice::selectBrush(const DrawBrush* brush) {
    const DrawBrush* old = m_brush;
    m_brush = brush;
    return old;
}

// The font is converted here and not at drawing, so a later change to the DrawFont shows only
// after it is selected again. Measuring uses the painter's font and so follows the selection.
const DrawFont* QtDrawDevice::selectFont(const DrawFont* font) {
    const DrawFont* old = m_font;
    m_font = font;
    m_painter.setFont(toQFont(font));
    return old;
}

DrawColor QtDrawDevice::setTextColor(DrawColor color) {
    DrawColor old = m_textColor;
    m_textColor = color;
    return old;
}

DrawColor QtDrawDevice::setBackgroundColor(DrawColor color) {
    DrawColor old = m_backgroundColor;
    m_backgroundColor = color;
    m_painter.setBackground(QBrush(toQColor(color)));
    return old;
}

bool QtDrawDevice::setTransparentBackground(bool transparent) {
    bool old = m_transparent;
    m_transparent = transparent;
    // The painter fills behind text, dash gaps and patterns in opaque mode on its own.
    m_painter.setBackgroundMode(transparent ? Qt::TransparentMode : Qt::OpaqueMode);
    return old;
}

DrawColor QtDrawDevice::systemColor(SystemColor which) const {
    const QPalette palette = QGuiApplication::palette();
    switch (which) {
    case SystemColor::window: return fromQColor(palette.color(QPalette::Base));
    case SystemColor::windowText: return fromQColor(palette.color(QPalette::Text));
    case SystemColor::buttonFace: return fromQColor(palette.color(QPalette::Button));
    case SystemColor::buttonText: return fromQColor(palette.color(QPalette::ButtonText));
    case SystemColor::highlight3d: return fromQColor(palette.color(QPalette::Light));
    case SystemColor::light3d: return fromQColor(palette.color(QPalette::Midlight));
    case SystemColor::shadow3d: return fromQColor(palette.color(QPalette::Mid));
    case SystemColor::darkShadow3d: return fromQColor(palette.color(QPalette::Shadow));
    }
    return DrawColor{};
}

void QtDrawDevice::usePen() {
    // Without a pen, outlines are solid black and one pixel wide.
    if (m_pen == nullptr) {
        QPen pen(QColor(0, 0, 0), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        m_painter.setPen(pen);
        return;
    }
    const int32_t width = std::clamp(m_pen->width, 1, maxPenWidth);
    QPen pen(QBrush(toQColor(m_pen->color)), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    if (!m_pen->dashes.empty()) {
        // The painter measures dashes in pen widths; an odd list repeats to pair up.
        QList<qreal> pattern;
        // With width 2, the dashes 6, 2, 4 become the six entries 3, 1, 2, 3, 1, 2. Lengths below
        // 1 count as 1.
        size_t count = m_pen->dashes.size() % 2 ? m_pen->dashes.size() * 2 : m_pen->dashes.size();
        for (size_t i = 0; i < count; ++i) {
            pattern.append(double(std::max(1, m_pen->dashes[i % m_pen->dashes.size()])) / width);
        }
        pen.setDashPattern(pattern);
    }
    m_painter.setPen(pen);
}

namespace {

QBrush toQBrush(const DrawBrush* brush, DrawColor text, DrawColor background) {
    // No brush selected means white; hollow gives NoBrush, which fills nothing.
    if (brush == nullptr) return QBrush(QColor(255, 255, 255));
    switch (brush->kind) {
    case DrawBrush::Kind::solid: return QBrush(toQColor(brush->color));
    case DrawBrush::Kind::hollow: return QBrush(Qt::NoBrush);
    case DrawBrush::Kind::monoPattern: {
        QImage tile(8, 8, QImage::Format_RGB32);
        const QRgb zero = toQColor(text).rgb();
        const QRgb one = toQColor(background).rgb();
        for (int y = 0; y < 8; ++y) {
            // The high bit of a row is its leftmost pixel. Set bits take the background colour and
            // clear bits the text colour: a row of 0x80 has background at x 0 and the text colour
            // in the other seven pixels.
            for (int x = 0; x < 8; ++x) tile.setPixel(x, y, ((brush->rows[y] >> (7 - x)) & 1) ? one : zero);
        }
        return QBrush(tile);
    }
    case DrawBrush::Kind::colorPattern: {
        const int32_t w = brush->patternWidth;
        const int32_t h = brush->patternHeight;
        // With too few pixels for the stated size the loop would read past the vector; such a
        // pattern fills nothing.
        if (w <= 0 || h <= 0 || brush->patternPixels.size() < size_t(w) * size_t(h)) return QBrush(Qt::NoBrush);
        QImage tile(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) tile.setPixel(x, y, toQColor(brush->patternPixels[size_t(y) * w + x]).rgb());
        }
        return QBrush(tile);
    }
    }
    return QBrush(Qt::NoBrush);
}

}  // namespace

void QtDrawDevice::useBrush() { m_painter.setBrush(toQBrush(m_brush, m_textColor, m_backgroundColor)); }

void QtDrawDevice::moveTo(int32_t x, int32_t y) { m_position = centre(x, y); }

void QtDrawDevice::lineTo(int32_t x, int32_t y) {
    usePen();
    const QPointF to = centre(x, y);
    m_painter.drawLine(m_position, to);
    m_position = to;
}

void QtDrawDevice::bezierTo(DrawPoint control1, DrawPoint control2, DrawPoint end) {
    usePen();
    QPainterPath path(m_position);
    path.cubicTo(centre(control1.x, control1.y), centre(control2.x, control2.y), centre(end.x, end.y));
    // strokePath draws only the curve; drawPath would also fill it with whatever brush the painter
    // still holds.
    m_painter.strokePath(path, m_painter.pen());
    m_position = centre(end.x, end.y);
}

void QtDrawDevice::polyline(const std::vector<DrawPoint>& points) {
    if (points.size() < 2) return;
    usePen();
    QPolygonF line;
    for (const DrawPoint& p : points) line.append(centre(p.x, p.y));
    m_painter.drawPolyline(line);
}

void QtDrawDevice::rectangle(const DrawRect& r) {
    if (r.isEmpty()) return;
    const QBrush brush = toQBrush(m_brush, m_textColor, m_backgroundColor);
    // The fill covers the full rectangle and comes first, so that the outline stays visible on its
    // edge pixels.
    if (brush.style() != Qt::NoBrush) m_painter.fillRect(toQRect(r), brush);
    usePen();
    // A brush left by an earlier ellipse or polygon would make drawRect fill the area again.
    m_painter.setBrush(Qt::NoBrush);
    m_painter.drawRect(outline(r));
}

void QtDrawDevice::ellipse(const DrawRect& r) {
    if (r.isEmpty()) return;
    usePen();
    useBrush();
    m_painter.drawEllipse(outline(r));
}

void QtDrawDevice::polygon(const std::vector<DrawPoint>& points) {
    if (points.size() < 2) return;
    usePen();
    useBrush();
    QPolygonF shape;
    for (const DrawPoint& p : points) shape.append(centre(p.x, p.y));
    // The outline is closed back to the first point; areas enclosed twice stay unfilled.
    m_painter.drawPolygon(shape, Qt::OddEvenFill);
}

void QtDrawDevice::fillRect(const DrawRect& r, const DrawBrush& brush) {
    if (r.isEmpty()) return;
    const QBrush b = toQBrush(&brush, m_textColor, m_backgroundColor);
    if (b.style() != Qt::NoBrush) m_painter.fillRect(toQRect(r), b);
}

void QtDrawDevice::drawText(const DrawRect& r, std::string_view text, uint32_t format) {
    const QString s = latin1(text);
    const int flags = qtTextFlags(format);
    if (!m_transparent) {
        const QRect used = m_painter.boundingRect(toQRect(r), flags, s);
        m_painter.fillRect(used & toQRect(r), toQColor(m_backgroundColor));
    }
    m_painter.setPen(QPen(toQColor(m_textColor)));
    m_painter.drawText(toQRect(r), flags, s);
}

DrawRect QtDrawDevice::measureText(const DrawRect& r, std::string_view text, uint32_t format) {
    if (text.empty()) return DrawRect{r.left, r.top, r.left, r.top};
    const QFontMetrics metrics(m_painter.font());
    // Measured from the left: the result keeps the rectangle's left and top whatever the
    // alignment, and only breaking words limits its width.
    const int flags = qtTextFlags(format & ~(textFormat::center | textFormat::right));
    QRect room = toQRect(r);
    // Unless words are broken, the room is 1048576 pixels wide, so that the width measured is the
    // text's own. Single line overrules word breaking, as in qtTextFlags.
    if (!(format & textFormat::wordBreak) || (format & textFormat::singleLine)) room.setWidth(1 << 20);
    room.setHeight(1 << 20);
    const QRect used = metrics.boundingRect(room, flags, latin1(text));
    return DrawRect{r.left, r.top, r.left + used.width(), r.top + used.height()};
}

int32_t QtDrawDevice::textAscent() { return QFontMetrics(m_painter.font()).ascent(); }

// False means no clip at all, with out emptied; true with no rectangles means that nothing can be
// drawn.
bool QtDrawDevice::clipRegion(DrawRegion& out) const {
    out.rects.clear();
    if (!m_painter.hasClipping()) return false;
    const QRegion region = m_painter.clipRegion();
    for (const QRect& q : region) {
        // QRect::right() is left + width - 1, so the exclusive edges are computed from the size.
        out.rects.push_back(DrawRect{q.left(), q.top(), q.left() + q.width(), q.top() + q.height()});
    }
    return true;
}

void QtDrawDevice::setClipRegion(const DrawRegion* region) {
    if (region == nullptr) {
        m_painter.setClipping(false);
        return;
    }
    // A region without usable rectangles still sets a clip, an empty one that hides all drawing;
    // only null turns clipping off.
    QRegion clip;
    for (const DrawRect& r : region->rects) {
        if (!r.isEmpty()) clip += toQRect(r);
    }
    m_painter.setClipRegion(clip, Qt::ReplaceClip);
}

void QtDrawDevice::intersectClipRect(const DrawRect& r) {
    // With no clip set there is nothing to intersect, so the rectangle becomes the clip itself.
    m_painter.setClipRect(toQRect(r), m_painter.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
}

void QtDrawDevice::blit(int32_t x, int32_t y, int32_t w, int32_t h, const IndexedImage& image, ImagePlane plane,
                        RasterOp op) {
    w = std::min(w, image.width);
    h = std::min(h, image.height);
    if (w <= 0 || h <= 0) return;
    QImage source;
    if (plane == ImagePlane::colors) {
        // The QImage below wraps the caller's bytes without copying them, so the buffer must hold
        // every row before it is built.
        if (image.stride < image.width || image.pixels.size() < size_t(image.stride) * size_t(image.height)) return;
        source = QImage(image.pixels.data(), image.width, image.height, image.stride, QImage::Format_Indexed8);
        // Every index gets a colour: indexes past the image's own table draw black.
        QList<QRgb> table(256, qRgb(0, 0, 0));
        for (size_t i = 0; i < image.colors.size() && i < 256; ++i) table[qsizetype(i)] = toQColor(image.colors[i]).rgb();
        source.setColorTable(table);
    } else {
        // A mask row holds 8 pixels a byte: width 10 needs a stride of at least 2.
        if (!image.hasMask() || image.maskStride * 8 < image.width ||
            image.mask.size() < size_t(image.maskStride) * size_t(image.height)) {
            return;
        }
        source = QImage(image.mask.data(), image.width, image.height, image.maskStride, QImage::Format_Mono);
        // Clear bits are black and set bits white. Under and_, black clears the destination and
        // white keeps it.
        source.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    }
    const QPainter::CompositionMode old = m_painter.compositionMode();
    m_painter.setCompositionMode(compositionOf(op));
    m_painter.drawImage(QPoint(x, y), source, QRect(0, 0, w, h));
    // Left in place, the raster operation would apply to later drawing with this painter too.
    m_painter.setCompositionMode(old);
}

QFont QtDrawDevice::toQFont(const DrawFont* font) {
    QFont result = QGuiApplication::font();
    if (font == nullptr) return result;
    result.setFamily(QString::fromLatin1(font->family.data(), qsizetype(font->family.size())));
    result.setWeight(QFont::Weight(std::clamp(font->weight, 1, 1000)));
    result.setItalic(font->italic);
    // A negative height is the character size in pixels, -12 giving 12; 0 keeps the application
    // font's size. The negation is done in 64 bits because the lowest int32_t has no positive
    // counterpart.
    if (font->height < 0) {
        result.setPixelSize(int(std::min<int64_t>(-int64_t(font->height), maxFontPixels)));
    } else if (font->height > 0) {
        // A cell height: shrink the character size until ascent and descent fit it.
        const int cell = std::min(font->height, maxFontPixels);
        result.setPixelSize(cell);
        const int full = QFontMetrics(result).height();
        // Scales by the overshoot: for a cell of 20 and a measured height of 25, 20 * 20 / 25
        // gives 16.
        if (full > cell) result.setPixelSize(std::max(1, cell * cell / full));
    }
    return result;
}

}  // namespace platform
