/*
 * Draws a progress control and keeps the numbers it is drawn from. The setters lead to updateFill,
 * which turns position, range and width into a filled width in pixels, with -1 standing for text
 * mode, and repaints a visible control only when that result or the shown text changed. paintEvent
 * works from the stored width, or from the position and text. The bar's colours come from one
 * highlight colour, converted to hue, lightness and saturation, shifted in lightness and converted
 * back.
 */
#include "app/controls/cprogresswindow.h"

#include <QMetaObject>
#include <QPainter>
#include <QThread>
#include <algorithm>

#include "app/controls/guitext.h"
#include "foundation/gstr.h"

const char CProgressWindow::windowClass[] = "ORVANT_Progress";

namespace {

constexpr int channelMax = 255;
constexpr int sixthOfHue = hlsScale / 6;
constexpr int thirdOfHue = hlsScale / 3;
constexpr int halfScale = hlsScale / 2;
// Lightness added to the highlight colour for each shade, top to bottom of the cylinder.
constexpr std::array<int, CProgressWindow::shadeCount> shadeLightness = {4500, 9500, 3000, 2000, 0, -2000, -3000, -4500};

// Rows of the bar's inside: the first four in shades 0 to 3, the last three in 5 to 7, the
// rest in shade 4.
constexpr int topShadedRows = 4;
constexpr int bottomShadedRows = 3;
constexpr int middleShade = 4;

// Corrects a hue by one full turn at most, enough after a third of a turn is added or taken away.
// A hue of exactly hlsScale stays as it is; hueToChannel gives m1 for it, as it does for 0.
int wrapHue(int hue) {
    if (hue < 0) hue += hlsScale;
    if (hue > hlsScale) hue -= hlsScale;
    return hue;
}

// m1 is the channel's lowest level and m2 its highest. Over the hue circle the level climbs for a
// sixth, holds m2 up to the half, falls for a sixth and then rests at m1. Adding half the divisor
// rounds to nearest: m1 0, m2 30000 and hue 2510 give 15060, which toChannel makes 128.
int hueToChannel(int m1, int m2, int hue) {
    hue = wrapHue(hue);
    if (hue < sixthOfHue) return m1 + ((m2 - m1) * hue + sixthOfHue / 2) / sixthOfHue;
    if (hue < halfScale) return m2;
    if (hue < 2 * thirdOfHue) return m1 + ((m2 - m1) * (2 * thirdOfHue - hue) + sixthOfHue / 2) / sixthOfHue;
    return m1;
}

int toChannel(int level) { return (level * channelMax + halfScale) / hlsScale; }

}  // namespace

ghlsColor rgbToHls(QColor color) {
    const int r = color.red();
    const int g = color.green();
    const int b = color.blue();
    const int high = std::max({r, g, b});
    const int low = std::min({r, g, b});
    const int sum = high + low;
    const int spread = high - low;
    ghlsColor hls;
    hls.lightness = (sum * hlsScale + channelMax) / (2 * channelMax);
    if (spread == 0) {
        hls.hue = hlsUndefinedHue;
        return hls;
    }
    // Neither divisor can be 0 here: black and white have no spread and have already returned.
    if (hls.lightness <= halfScale) hls.saturation = (spread * hlsScale + sum / 2) / sum;
    else hls.saturation = (spread * hlsScale + (2 * channelMax - sum) / 2) / (2 * channelMax - sum);
    // How far each channel lies below the highest, scaled so that the full spread is a sixth of
    // the circle. For (255, 128, 0) these are 0, 2490 and 5000, so the hue is 5000 - 2490 = 2510.
    const int dr = ((high - r) * sixthOfHue + spread / 2) / spread;
    const int dg = ((high - g) * sixthOfHue + spread / 2) / spread;
    const int db = ((high - b) * sixthOfHue + spread / 2) / spread;
    if (r == high) hls.hue = db - dg;
    else if (g == high) hls.hue = thirdOfHue + dr - db;
    else hls.hue = 2 * thirdOfHue + dg - dr;
    hls.hue = wrapHue(hls.hue);
    return hls;
}

QColor hlsToRgb(ghlsColor hls) {
    const int l = hls.lightness;
    const int s = hls.saturation;
    if (s == 0) {
        const int grey = l * channelMax / hlsScale;
        return QColor(grey, grey, grey);
    }
    // The largest products, 15000 * 60000 and 30000 * 30000, are 900 million and fit a 32-bit int;
    // a larger hlsScale could overflow here.
    const int m2 = l <= halfScale ? (l * (hlsScale + s) + halfScale) / hlsScale : l + s - (l * s + halfScale) / hlsScale;
    const int m1 = 2 * l - m2;
    return QColor(toChannel(hueToChannel(m1, m2, hls.hue + thirdOfHue)), toChannel(hueToChannel(m1, m2, hls.hue)),
                  toChannel(hueToChannel(m1, m2, hls.hue - thirdOfHue)));
}

CProgressWindow::shades_t CProgressWindow::makeShades(QColor highlight) {
    const ghlsColor base = rgbToHls(highlight);
    shades_t shades;
    for (int i = 0; i < shadeCount; ++i) {
        ghlsColor shade = base;
        // Without the limit a light highlight would leave the scale: white would reach 39500 in
        // shade 1. Red, at 15000, goes to 19500 in shade 0, which converts back to (255, 77, 77).
        shade.lightness = std::clamp(base.lightness + shadeLightness[size_t(i)], 0, hlsScale);
        shades[size_t(i)] = hlsToRgb(shade);
    }
    return shades;
}

CProgressWindow::CProgressWindow(QWidget* parent) : QWidget(parent) {
    setObjectName(windowClass);
    // The control paints every pixel itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The height of a line of text in the control's font, as a measured word gives it.
    m_textHeight = fontMetrics().size(Qt::TextSingleLine, QStringLiteral("Bogus")).height();
    updateFill(false);
}

bool CProgressWindow::onOwnThread() const { return QThread::currentThread() == thread(); }

void CProgressWindow::setRange(uint32_t range) {
    if (!onOwnThread()) {
        // The call is repeated by the widget's event loop, where the thread check passes. Calls
        // queued by one thread run in the order made, so a range sent before a position is in
        // place when that position is clamped.
        QMetaObject::invokeMethod(this, [this, range] { setRange(range); }, Qt::QueuedConnection);
        return;
    }
    m_range = range;
    updateFill(false);
}

void CProgressWindow::setPosition(uint32_t position) {
    if (!onOwnThread()) {
        QMetaObject::invokeMethod(this, [this, position] { setPosition(position); }, Qt::QueuedConnection);
        return;
    }
    const unsigned clamped = m_range != 0 ? std::min(position, m_range) : position;
    const bool changed = clamped != m_position;
    m_position = clamped;
    updateFill(changed);
}

void CProgressWindow::setPositionAndRange(unsigned position, unsigned range) {
    // The range must be stored first, because setPosition clamps against it; its updateFill then
    // covers both changes.
    m_range = range;
    setPosition(position);
}

void CProgressWindow::setText(const QString& text) {
    // In bar mode a new text is only stored, and it appears once the range becomes 0.
    const bool changed = text != m_text;
    m_text = text;
    updateFill(changed);
}

void CProgressWindow::setText(uint32_t stringId) {
    gstr text;
    text.loadString(stringId);
    setText(gui::latin1(text));
}

void CProgressWindow::updateFill(bool shownTextChanged) {
    // A hidden window learns of its new size only when it is shown: take it from here.
    m_barWidth = width() - 2;
    int filled = -1;
    if (m_range != 0) {
        // The fraction is cut to whole pixels: 100 of 400 on a 100 pixel bar gives 25. The limit
        // below matters when setRange has lowered the range under the stored position, which it
        // does not clamp again.
        filled = int(double(m_position) / double(m_range) * double(std::max(m_barWidth, 0)));
        filled = std::min(filled, std::max(m_barWidth, 0));
    }
    // Steps too small to move the bar by a pixel cause no painting. In text mode the width stays
    // -1, so the caller has to say whether the position or text changed.
    const bool changed = filled != m_filledWidth || (filled < 0 && shownTextChanged);
    m_filledWidth = filled;
    // repaint() paints before it returns, so progress shows even while the GUI thread is too busy
    // to reach its event loop.
    if (changed && isVisible()) repaint();
}

void CProgressWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateFill(false);
}

void CProgressWindow::updatePalette() {
    const QColor highlight = palette().color(QPalette::Highlight);
    // This comparison is what notices a palette change, at the next painting of a bar.
    if (highlight == m_shadesMadeFrom) return;
    m_shades = makeShades(highlight);
    m_shadesMadeFrom = highlight;
}

void CProgressWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette& colours = palette();
    const QRect client = rect();
    // A sunken outer edge: shadow along the top and left, light along the bottom and right.
    painter.fillRect(QRect(client.left(), client.top(), client.width(), 1), colours.color(QPalette::Dark));
    painter.fillRect(QRect(client.left(), client.top(), 1, client.height()), colours.color(QPalette::Dark));
    // Drawn after the dark lines, the light ones take the bottom left and top right corners.
    painter.fillRect(QRect(client.left(), client.bottom(), client.width(), 1), colours.color(QPalette::Light));
    painter.fillRect(QRect(client.right(), client.top(), 1, client.height()), colours.color(QPalette::Light));
    const QRect inside = client.adjusted(1, 1, -1, -1);
    if (inside.isEmpty()) return;
    const QColor face = colours.color(QPalette::Button);

    if (m_filledWidth < 0) {
        painter.fillRect(inside, face);
        // Keeps a long or tall text off the edge lines just drawn.
        painter.setClipRect(inside);
        painter.setPen(colours.color(QPalette::WindowText));
        const int x = inside.left() + 2;
        // The inside's bottom edge is the first row below it.
        const int y = (inside.top() + inside.bottom() + 1 - m_textHeight + 1) / 2;
        painter.drawText(QRect(x, y, std::max(inside.right() + 1 - x, 0), m_textHeight), Qt::AlignLeft | Qt::AlignTop,
                         QString::number(m_position) + QLatin1Char(' ') + m_text);
        return;
    }

    const int filled = m_filledWidth;
    if (filled > 0) {
        const QRect bar(inside.left(), inside.top(), filled, inside.height());
        const QColor frame = colours.color(QPalette::Shadow);
        painter.fillRect(QRect(bar.left(), bar.top(), bar.width(), 1), frame);
        painter.fillRect(QRect(bar.left(), bar.bottom(), bar.width(), 1), frame);
        painter.fillRect(QRect(bar.left(), bar.top(), 1, bar.height()), frame);
        painter.fillRect(QRect(bar.right(), bar.top(), 1, bar.height()), frame);
        const QRect inner = bar.adjusted(1, 1, -1, -1);
        // A fill of 1 or 2 pixels is all frame and has no room for shades.
        if (filled > 2 && !inner.isEmpty()) {
            updatePalette();
            painter.fillRect(QRect(inner.left(), inner.top(), 1, inner.height()), m_shades[0]);
            if (inner.width() > 1) {
                painter.fillRect(QRect(inner.right(), inner.top(), 1, inner.height()), m_shades[shadeCount - 1]);
            }
            if (inner.width() > 2) {
                const int left = inner.left() + 1;
                const int width = inner.width() - 2;
                const int height = inner.height();
                // Fills rows counted from the top of the inner area, cut to its height; a negative
                // start or count draws only what falls inside, or nothing.
                auto row = [&](int y, int count, const QColor& colour) {
                    const int top = std::max(y, 0);
                    const int bottom = std::min(y + count, height);
                    if (bottom > top) painter.fillRect(QRect(left, inner.top() + top, width, bottom - top), colour);
                };
                // Top to bottom; on a low bar the later rows win.
                for (int i = 0; i < topShadedRows; ++i) row(i, 1, m_shades[size_t(i)]);
                // With 16 inner rows this covers 9, rows 4 to 12. With 5 the count is -2 and
                // nothing is drawn, and the loop below then repaints rows 2 and 3.
                row(topShadedRows, height - topShadedRows - bottomShadedRows, m_shades[middleShade]);
                for (int i = 0; i < bottomShadedRows; ++i) {
                    row(height - bottomShadedRows + i, 1, m_shades[size_t(shadeCount - bottomShadedRows + i)]);
                }
            }
        }
    }
    // Since the control is opaque, whatever the bar leaves of the inside must be painted here, all
    // of it when nothing is filled.
    const QRect rest(inside.left() + filled, inside.top(), inside.width() - filled, inside.height());
    if (!rest.isEmpty()) painter.fillRect(rest, face);
}
