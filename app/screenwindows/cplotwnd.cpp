/*
 * Plots a register calibration: its curve, its points and two labelled axes. setCalibration keeps
 * the calibration and derives the axis ranges through gplotRangesOf. The first paint then runs
 * computeLayout, which measures captions and labels and fixes the pixel positions. From there
 * columnOf and rowOf turn values into pixels for the grid, the curve and the crosses, so ranges
 * and layout must both be in place before either is called. paintEvent works from back to front,
 * as later strokes cover earlier ones.
 */
#include "app/screenwindows/cplotwnd.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/controls/guitext.h"
#include "app/screenwindows/ccustomcontrol.h"
#include "platform/muldiv.h"
#include "registers/gcalibration.h"
#include "resources/stringids.h"

namespace {

// Without points both axes run from 0 to 100 in steps of 10.
constexpr double defaultMaximum = 100.0;
constexpr double defaultStep = 10.0;
// The room left around the points, in steps, and how far a single value is widened.
constexpr double rawMargin = 0.1;
// Wider than the raw margin, so the curve keeps at least half a step of room above and below the
// points.
constexpr double calibratedMargin = 0.5;
// A single raw value of 50 widens to 1 to 99 and a calibrated one to 5 to 95; with their margins
// both end up on an axis from 0 to 100.
constexpr double rawWidening = 49.0;
constexpr double calibratedWidening = 45.0;
// Counts of steps a little below a whole number still count as that number.
constexpr double stepCountSlack = 0.1;

// Layout, in dialog units: the margin inside the edge and the gap between parts.
constexpr int marginUnits = 3;
constexpr int gapUnits = 1;
// The sunken edge's width.
constexpr int edgeWidth = 2;
// Ticks at the grid lines and at the half steps, and how far the axes reach past the corner.
constexpr int tickLength = 8;
constexpr int halfTickLength = 5;
// The half length of a point's cross.
constexpr int crossArm = 5;
constexpr int arrowLength = 12;
constexpr int arrowWidth = 7;

const QColor curveColour(0, 0, 255);
const QColor crossColour(255, 0, 0);

QString label(double value) {
    char text[64];
    // %G keeps six significant digits and drops trailing zeros, so a grid value such as
    // 0.30000000000000004 reads 0.3.
    std::snprintf(text, sizeof text, "%G", value);
    return QString::fromLatin1(text);
}

// Takes as step the largest power of ten that fits into the range, then moves both ends outward to
// whole steps. Values from 12 to 87 with a margin of 0.1 span 75, so the step is 10 and the axis
// runs from 10 to 90.
gplotAxis axisOver(double smallest, double largest, double margin, double widening) {
    gplotAxis axis;
    // Equal ends must be widened first: the logarithm of a zero range would give a step of zero,
    // by which the lines below divide.
    if (smallest == largest) {
        smallest -= widening;
        largest += widening;
        axis.step = defaultStep;
    } else {
        axis.step = std::pow(10.0, std::floor(std::log10(largest - smallest)));
    }
    axis.minimum = std::floor(smallest / axis.step - margin) * axis.step;
    axis.maximum = std::ceil(largest / axis.step + margin) * axis.step;
    return axis;
}

// Keeps the grid readable: a single step is cut into tenths, a few steps get half steps,
// many steps get every other label, and an odd count of many steps is made even.
void thin(gplotAxis& axis) {
    // Without the slack, a quotient like 0.3 / 0.1, which comes out just under 3, would be cut to
    // 2 and choose the wrong case.
    const int n = int(std::floor((axis.maximum - axis.minimum) / axis.step + stepCountSlack));
    axis.halfSteps = false;
    axis.thinLabels = false;
    switch (n) {
    case 1:
        // An axis from 0 to 10 with a step of 10 becomes ten steps of 1 with a label at every
        // second one.
        axis.step /= 10.0;
        axis.thinLabels = true;
        break;
    case 2:
    case 3: axis.halfSteps = true; break;
    case 6:
    case 8:
    case 10: axis.thinLabels = true; break;
    case 7:
    case 9:
    case 11:
        // Every second label starting at the minimum reaches the last line only when the count is
        // even, so 7 steps become 8 and the maximum is labelled.
        axis.maximum += axis.step;
        axis.thinLabels = true;
        break;
    default: break;
    }
}

// The grid lines of an axis after its minimum, in order; a line a hair past the maximum
// (from adding up steps) still counts.
template <typename F>
void forEachGridLine(const gplotAxis& axis, F f) {
    const double slack = axis.step * 1e-9;
    for (int i = 1;; ++i) {
        // Multiplying from the minimum keeps rounding errors from building up line by line; the
        // slack is a billionth of a step.
        const double v = axis.minimum + i * axis.step;
        if (v > axis.maximum + slack) break;
        f(v);
    }
}

// Four horizontal dialog units make one average character width and eight vertical ones a line
// height. With a character width of 7, a margin of 3 units is 21 / 4, or 5 pixels.
int unitsX(int units) { return platform::mulDiv(units, gdialogBaseUnits().width(), 4); }
int unitsY(int units) { return platform::mulDiv(units, gdialogBaseUnits().height(), 8); }

// A line from a to b without b itself, as pens always drew.
void lineTo(QPainter& p, QPoint a, QPoint b) {
    // Without its end point, a line from a point to itself has nothing to draw.
    if (a == b) return;
    QPoint end = b;
    // drawLine paints both ends, so the end is pulled back one pixel: (0, 0) to (5, 0) covers
    // columns 0 to 4. A slanted line keeps its end point.
    if (a.y() == b.y()) end.rx() += b.x() > a.x() ? -1 : 1;
    else if (a.x() == b.x()) end.ry() += b.y() > a.y() ? -1 : 1;
    p.drawLine(a, end);
}

}  // namespace

// A null calibration and one without points both get the default axes. Otherwise the smallest and
// largest values of the point list set each axis.
gplotRanges gplotRangesOf(const gcalibration* calibration) {
    gplotRanges r;
    const gregisterCalibrationPoint* first = calibration ? calibration->firstPoint() : nullptr;
    if (!first) {
        r.x = gplotAxis{0.0, defaultMaximum, defaultStep, true, false};
        r.y = r.x;
        r.extendedMinimum = -defaultMaximum;
        r.extendedMaximum = 2 * defaultMaximum;
        return r;
    }
    double xMin = first->x(), xMax = first->x(), yMin = first->y, yMax = first->y;
    for (const gregisterCalibrationPoint* p = first; p; p = p->next) {
        xMin = std::min(xMin, p->x());
        xMax = std::max(xMax, p->x());
        yMin = std::min(yMin, p->y);
        yMax = std::max(yMax, p->y);
    }
    r.x = axisOver(xMin, xMax, rawMargin, rawWidening);
    r.y = axisOver(yMin, yMax, calibratedMargin, calibratedWidening);
    // The extended limits reach one axis length beyond either end, and rowOf clamps to them. They
    // are taken before thin, which may still raise the maximum.
    const double span = r.y.maximum - r.y.minimum;
    r.extendedMinimum = r.y.minimum - span;
    r.extendedMaximum = r.y.maximum + span;
    thin(r.x);
    thin(r.y);
    return r;
}

// computeLayout measures with these two fonts and paintEvent draws with them, bold for the
// captions and normal for the labels; the two uses must agree or the text will not fit its boxes.
CPlotWnd::CPlotWnd(QWidget* parent)
    : QWidget(parent), m_normal(QApplication::font()), m_bold(QApplication::font()),
      m_upperCaption(gui::stringText(stringPlotCalibrated)), m_lowerCaption(gui::stringText(stringPlotRaw)) {
    m_normal.setWeight(QFont::Normal);
    m_bold.setWeight(QFont::Bold);
}

// Keeps the pointer, not a copy, so the calibration must outlive its use here. The ranges are
// worked out now: points changed later do not move the axes until this is called again, and
// computeLayout has to run after it because it measures labels from them.
void CPlotWnd::setCalibration(const gcalibration* calibration) {
    m_calibration = calibration;
    m_ranges = gplotRangesOf(calibration);
}

template <typename F>
void CPlotWnd::forEachLabel(const gplotAxis& axis, F f) {
    // The minimum gets a label in any case, so with thinLabels the first grid line goes without: 0
    // to 100 by 10 shows 0, 20, 40 and so on. paintEvent applies the same rule when it draws, and
    // the two must stay alike for the measured sizes to hold.
    f(axis.minimum);
    bool previousLabelled = true;  // the origin's
    forEachGridLine(axis, [&](double v) {
        const bool labelled = !(axis.thinLabels && previousLabelled);
        if (labelled) f(v);
        previousLabelled = labelled;
    });
}

QImage CPlotWnd::upArrowImage() {
    QImage image(arrowWidth, arrowLength, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    const QColor ink = QApplication::palette().color(QPalette::WindowText);
    // A head that widens by one pixel each side every second row.
    for (int y = 0; y < arrowLength; ++y) {
        // Rows 0 and 1 are one pixel wide, rows 2 and 3 three, rows 4 and 5 five; from row 6 on
        // the cap holds the width at seven.
        const int half = std::min(arrowWidth / 2, y / 2);
        for (int x = arrowWidth / 2 - half; x <= arrowWidth / 2 + half; ++x) image.setPixelColor(x, y, ink);
    }
    return image;
}

// A clockwise quarter turn points the arrow right and swaps its sides to 12 by 7, the size of the
// layout's right arrow box.
QImage CPlotWnd::rightArrowImage() { return upArrowImage().transformed(QTransform().rotate(90)); }

// Works inward from the edges: the upper caption and the label sizes come first, since the
// position of the vertical axis depends on both, and the horizontal axis is then stacked up from
// the bottom.
void CPlotWnd::computeLayout() {
    m_laidOut = true;
    gplotLayout& l = m_layout;
    const int mx = unitsX(marginUnits), my = unitsY(marginUnits), gx = unitsX(gapUnits), gy = unitsY(gapUnits);
    const QRect r = rect().adjusted(mx + edgeWidth, my + edgeWidth, -(mx + edgeWidth), -(my + edgeWidth));
    // QRect::right and bottom name the last pixel inside; adding one gives edges just past the
    // rectangle, which the sums below rely on.
    const int rLeft = r.left(), rTop = r.top(), rRight = r.right() + 1, rBottom = r.bottom() + 1;

    const QFontMetrics bold(m_bold);
    l.upperCaption = QRect(rLeft, rTop, bold.horizontalAdvance(m_upperCaption), bold.height());

    const QFontMetrics normal(m_normal);
    l.xLabel = QSize();
    l.yLabel = QSize();
    // Returns a visitor for forEachLabel that grows the given size to hold the widest label on
    // that axis.
    auto measure = [&normal](QSize& widest) {
        return [&normal, &widest](double v) {
            const QString text = label(v);
            widest = widest.expandedTo(QSize(normal.horizontalAdvance(text), normal.height()));
        };
    };
    forEachLabel(m_ranges.y, measure(l.yLabel));
    forEachLabel(m_ranges.x, measure(l.xLabel));

    const int upTop = l.upperCaption.bottom() + 1 + gy;
    // The axis ends at the last row of the arrow image, so line and arrow head join.
    l.top = upTop + arrowLength - 1;
    // Leaves room on the left for the widest label, the gap and the tick, or for half of a
    // horizontal label, as those are centred on their columns.
    l.axisX = std::max(rLeft + l.yLabel.width() + gx + tickLength, l.xLabel.width() / 2);
    const int captionCentre = l.upperCaption.left() + (l.upperCaption.width()) / 2;
    // The upper caption is to stand centred over the axis. A wide caption pushes the axis right to
    // its own centre; otherwise its box is widened: from left 8 with the axis at 50 it becomes 84
    // wide, with its centre at 50.
    if (captionCentre > l.axisX) {
        l.axisX = captionCentre;
    } else {
        l.upperCaption.setWidth(2 * (l.axisX - l.upperCaption.left()));
    }
    l.yLabelsLeft = l.axisX - tickLength - l.yLabel.width() - gx;
    l.upArrow = QRect(l.axisX - arrowWidth / 2, upTop, arrowWidth, arrowLength);
    l.rightEnd = rRight - arrowLength;
    if (rRight - l.xLabel.width() / 2 < l.axisX) l.axisX = rRight - l.xLabel.width() / 2;

    const int lowerTop = rBottom - bold.height();
    // A QRect made from two points includes both, hence the - 1 on the exclusive edges.
    l.lowerCaption = QRect(QPoint(l.axisX, lowerTop), QPoint(l.rightEnd - 1, rBottom - 1));
    // Upward from the caption come the labels, a gap and the ticks, and then the axis itself.
    l.axisY = lowerTop - l.xLabel.height() - gy - tickLength;
    l.xLabelsTop = lowerTop - l.xLabel.height();
    l.rightArrow = QRect(l.rightEnd, l.axisY - arrowWidth / 2, arrowLength, arrowWidth);
}

// Maps the axis minimum to axisX and the maximum to rightEnd. With 60 and 260 for a range of 0 to
// 100, a raw value of 25 lands on column 110. Floor after adding 0.5 rounds the same way on both
// sides of the axis, which a plain cast would not.
int CPlotWnd::columnOf(double raw) const {
    const gplotAxis& x = m_ranges.x;
    return m_layout.axisX +
           int(std::floor((m_layout.rightEnd - m_layout.axisX) * (raw - x.minimum) / (x.maximum - x.minimum) + 0.5));
}

int CPlotWnd::rowOf(double calibrated) const {
    const gplotAxis& y = m_ranges.y;
    // A steep curve can convert to huge values; the clamp keeps the row within int and still far
    // enough out for a line to leave the plot.
    const double v = std::clamp(calibrated, m_ranges.extendedMinimum, m_ranges.extendedMaximum);
    // Rows count downward, so top - axisY is negative and larger values go up: with axisY 210, top
    // 10 and a range of 0 to 100, the value 75 lands on row 60.
    return m_layout.axisY +
           int(std::floor((m_layout.top - m_layout.axisY) * (v - y.minimum) / (y.maximum - y.minimum) + 0.5));
}

void CPlotWnd::paintEvent(QPaintEvent*) {
    // Waits for the first paint because the layout depends on the widget's actual size.
    if (!m_laidOut) computeLayout();
    const gplotLayout& l = m_layout;
    const QPalette& colours = palette();
    const QColor windowText = colours.color(QPalette::WindowText);
    const QColor grey = colours.color(QPalette::Disabled, QPalette::Text);
    QPainter p(this);

    // A sunken edge, the window colour inside.
    const QRect all = rect();
    // Each fill covers the one before except for a one-pixel strip. Light stays at the right and
    // bottom and Dark at the left and top, then Midlight and Shadow do the same one pixel further
    // in.
    p.fillRect(all, colours.color(QPalette::Light));
    p.fillRect(all.adjusted(0, 0, -1, -1), colours.color(QPalette::Dark));
    p.fillRect(all.adjusted(1, 1, -1, -1), colours.color(QPalette::Midlight));
    p.fillRect(all.adjusted(1, 1, -2, -2), colours.color(QPalette::Shadow));
    p.fillRect(all.adjusted(edgeWidth, edgeWidth, -edgeWidth, -edgeWidth), colours.color(QPalette::Base));

    p.setFont(m_bold);
    p.setPen(windowText);
    p.drawText(l.upperCaption, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextDontClip, m_upperCaption);
    p.drawText(l.lowerCaption, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextDontClip, m_lowerCaption);

    p.setFont(m_normal);
    const QPen axisPen(windowText, 1, Qt::SolidLine);
    const QPen gridPen(grey, 1, Qt::SolidLine);
    const QPen halfPen(grey, 1, Qt::DotLine);

    p.setPen(axisPen);
    lineTo(p, QPoint(l.axisX - tickLength, l.axisY), QPoint(l.rightEnd, l.axisY));
    lineTo(p, QPoint(l.axisX, l.axisY + tickLength), QPoint(l.axisX, l.top));
    p.drawImage(l.upArrow.topLeft(), upArrowImage());
    p.drawImage(l.rightArrow.topLeft(), rightArrowImage());

    auto yLabel = [&](double v, int row) {
        // Set for each label because the grid lines drawn in between leave a grey pen behind.
        p.setPen(windowText);
        p.drawText(QRect(l.yLabelsLeft, row - l.yLabel.height() / 2, l.yLabel.width(), l.yLabel.height()),
                   Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip, label(v));
    };
    auto xLabel = [&](double v, int column) {
        p.setPen(windowText);
        p.drawText(QRect(column - l.xLabel.width() / 2, l.xLabelsTop, l.xLabel.width(), l.xLabel.height()),
                   Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip, label(v));
    };
    // forEachGridLine starts after the minimum, so the labels at the two axis origins are drawn
    // here.
    yLabel(m_ranges.y.minimum, l.axisY);
    xLabel(m_ranges.x.minimum, l.axisX);

    // Starts as true because the minimum has just been labelled; with thinLabels the first grid
    // line is then skipped, as in forEachLabel.
    bool previousLabelled = true;
    forEachGridLine(m_ranges.y, [&](double v) {
        const int row = rowOf(v);
        p.setPen(axisPen);
        lineTo(p, QPoint(l.axisX - tickLength, row), QPoint(l.axisX, row));
        if (m_ranges.y.halfSteps) {
            // The half step lies before its grid line, so the stretch after the minimum gets one
            // and nothing is drawn past the maximum.
            const int half = rowOf(v - m_ranges.y.step / 2);
            lineTo(p, QPoint(l.axisX - halfTickLength, half), QPoint(l.axisX, half));
            p.setPen(halfPen);
            lineTo(p, QPoint(l.rightEnd, half), QPoint(l.axisX, half));
        }
        p.setPen(gridPen);
        // Drawn towards the axis because lineTo leaves out the end point: the grey line stops one
        // pixel short and does not cut through the axis.
        lineTo(p, QPoint(l.rightEnd, row), QPoint(l.axisX, row));
        const bool labelled = !(m_ranges.y.thinLabels && previousLabelled);
        if (labelled) yLabel(v, row);
        previousLabelled = labelled;
    });
    previousLabelled = true;
    forEachGridLine(m_ranges.x, [&](double v) {
        const int column = columnOf(v);
        p.setPen(axisPen);
        lineTo(p, QPoint(column, l.axisY + tickLength), QPoint(column, l.axisY));
        if (m_ranges.x.halfSteps) {
            const int half = columnOf(v - m_ranges.x.step / 2);
            lineTo(p, QPoint(half, l.axisY + halfTickLength), QPoint(half, l.axisY));
            p.setPen(halfPen);
            lineTo(p, QPoint(half, l.top), QPoint(half, l.axisY));
        }
        p.setPen(gridPen);
        lineTo(p, QPoint(column, l.top), QPoint(column, l.axisY));
        const bool labelled = !(m_ranges.x.thinLabels && previousLabelled);
        if (labelled) xLabel(v, column);
        previousLabelled = labelled;
    });

    if (m_calibration) {
        // rowOf may return rows up to about one plot height outside, so the curve is clipped to
        // the area between the axes.
        p.setClipRect(QRect(QPoint(l.axisX, l.top), QPoint(l.rightEnd, l.axisY)));
        p.setPen(QPen(curveColour, 1, Qt::SolidLine));
        QPoint at(l.axisX, rowOf(m_calibration->convert(m_ranges.x.minimum)));
        auto to = [&](QPoint next) {
            lineTo(p, at, next);
            at = next;
        };
        // Without coefficients the curve is a chain of straight pieces through the points in list
        // order, from the converted minimum at the left to the converted maximum at the right end.
        if (m_calibration->coefficients.empty()) {
            for (const gregisterCalibrationPoint* pt = m_calibration->firstPoint(); pt; pt = pt->next) {
                to(QPoint(columnOf(pt->x()), rowOf(pt->y)));
            }
            to(QPoint(l.rightEnd, rowOf(m_calibration->convert(m_ranges.x.maximum))));
        } else {
            // With coefficients the curve is converted anew for each column. A range of 0 to 100
            // over 200 columns advances 0.5 per column.
            const double perColumn = (m_ranges.x.maximum - m_ranges.x.minimum) / double(l.rightEnd - l.axisX);
            for (int column = l.axisX + 1; column < l.rightEnd; ++column) {
                to(QPoint(column, rowOf(m_calibration->convert(m_ranges.x.minimum + (column - l.axisX) * perColumn))));
            }
        }
        // Clipping has to end here, or crosses near the border of the plot would be cut off.
        p.setClipping(false);

        // The points' crosses go over everything, axes and labels included.
        p.setPen(QPen(crossColour, 1, Qt::SolidLine));
        for (const gregisterCalibrationPoint* pt = m_calibration->firstPoint(); pt; pt = pt->next) {
            const QPoint c(columnOf(pt->x()), rowOf(pt->y));
            // The end point is left out, so each arm runs from 5 pixels before the centre to 4
            // after it.
            lineTo(p, c - QPoint(crossArm, 0), c + QPoint(crossArm, 0));
            lineTo(p, c - QPoint(0, crossArm), c + QPoint(0, crossArm));
        }
    }
}
