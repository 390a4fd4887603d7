/*
 * Checks the axis ranges that gplotRangesOf derives from calibration points, and the picture
 * CPlotWnd draws from them. The range test compares numbers alone. The drawing tests go through
 * one fixture, which sets the calibration, sizes the control, lays it out and grabs an image, and
 * then probe that image at places taken from the layout, columnOf and rowOf. Labels and axes are
 * recognised by dark pixels, the curve and the crosses by their exact colours.
 */
#include "app/screenwindows/cplotwnd.h"

#include <QApplication>
#include <QPalette>
#include <gtest/gtest.h>

#include "registers/gcalibration.h"

namespace {

struct Point {
    double x, y;
};

// Builds a calibration the way the plot expects to receive it: the points are added first, then
// prepare() is called. An empty list gives a calibration without points.
std::unique_ptr<gcalibration> calibrationOf(std::initializer_list<Point> points) {
    auto cal = std::make_unique<gcalibration>();
    for (const Point& p : points) cal->addPoint(p.x, p.y);
    cal->prepare();
    return cal;
}

// Compares doubles exactly. The expected values are whole numbers on round steps, so no tolerance
// is needed.
bool sameAxis(const gplotAxis& a, const gplotAxis& b) {
    return a.minimum == b.minimum && a.maximum == b.maximum && a.step == b.step && a.thinLabels == b.thinLabels &&
           a.halfSteps == b.halfSteps;
}

TEST(PlotRangesTest, RangesStepsAndThinningFollowThePoints) {
    struct Case {
        const char* what;
        std::initializer_list<Point> points;
        gplotAxis x, y;
        double extendedMinimum, extendedMaximum;
    };
    // The number of steps decides the flags: three steps give half-step lines, five give neither
    // flag, six or more thin the labels. An odd count above that is made even: 0 to 500 with a
    // margin is -100 to 600, seven steps, so the maximum becomes 700. The extended band adds the y
    // span on either side, taken before that extra step: "flat" spans -50 to 60, so the band is
    // -50 - 110 = -160 to 60 + 110 = 170.
    const Case cases[] = {
        {"no points", {}, {0, 100, 10, true, false}, {0, 100, 10, true, false}, -100, 200},
        {"thousands", {{0, 0}, {1000, 100}}, {-1000, 2000, 1000, false, true}, {-100, 200, 100, false, true}, -400, 500},
        // One calibrated value: widened by 45, eleven steps made twelve.
        {"flat", {{0, 5}, {10, 5}}, {-10, 20, 10, false, true}, {-50, 70, 10, true, false}, -160, 170},
        {"six steps", {{0, 0}, {400, 1}}, {-100, 500, 100, true, false}, {-1, 2, 1, false, true}, -4, 5},
        {"seven steps", {{0, 0}, {500, 1}}, {-100, 700, 100, true, false}, {-1, 2, 1, false, true}, -4, 5},
        {"five steps", {{10, 0}, {40, 1}}, {0, 50, 10, false, false}, {-1, 2, 1, false, true}, -4, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto cal = calibrationOf(c.points);
        const gplotRanges r = gplotRangesOf(cal.get());
        EXPECT_TRUE(sameAxis(r.x, c.x)) << r.x.minimum << " " << r.x.maximum << " " << r.x.step << " "
                                        << r.x.thinLabels << r.x.halfSteps;
        EXPECT_TRUE(sameAxis(r.y, c.y)) << r.y.minimum << " " << r.y.maximum << " " << r.y.step << " "
                                        << r.y.thinLabels << r.y.halfSteps;
        EXPECT_EQ(r.extendedMinimum, c.extendedMinimum);
        EXPECT_EQ(r.extendedMaximum, c.extendedMaximum);
    }
    EXPECT_TRUE(sameAxis(gplotRangesOf(nullptr).x, gplotAxis{0, 100, 10, true, false}));
}

// All three channels must be below half, so the pure blue of the curve and the pure red of the
// crosses do not count as ink.
bool dark(const QImage& image, int x, int y) {
    const QColor c = image.pixelColor(x, y);
    return c.red() < 128 && c.green() < 128 && c.blue() < 128;
}

// The dark pixels of the image inside the rectangle, within the control's edge.
QRect ink(const QImage& image, const QRect& within) {
    // Three pixels are cut off at each side so that the control's edge is not taken for text.
    const QRect area = within & image.rect().adjusted(3, 3, -3, -3);
    // Starts null and grows by one pixel at a time; it stays empty when nothing dark is found,
    // which the label checks rely on.
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (dark(image, x, y)) box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

class PlotTest : public ::testing::Test {
protected:
    // The calibration has to be set before computeLayout. grab() renders the control without
    // showing it.
    QImage draw(const gcalibration* cal) {
        plot.setCalibration(cal);
        plot.resize(320, 260);
        plot.computeLayout();
        return plot.grab().toImage();
    }
    CPlotWnd plot;
};

TEST_F(PlotTest, CaptionsSitAtTheAxesAndOnlyEveryOtherLineIsLabelledWhenThinned) {
    const QImage image = draw(nullptr);
    const gplotLayout& l = plot.layout();
    ASSERT_GT(l.rightEnd, l.axisX);
    ASSERT_LT(l.top, l.axisY);

    // "Calibrated" above the vertical axis, centred on it; "Raw" below the horizontal one.
    const QRect upper = ink(image, QRect(0, 0, image.width(), l.upArrow.top()));
    ASSERT_FALSE(upper.isEmpty());
    EXPECT_NEAR(upper.center().x(), l.axisX, 3);
    const QRect lower = ink(image, QRect(0, l.lowerCaption.top(), image.width(), l.lowerCaption.height()));
    ASSERT_FALSE(lower.isEmpty());
    EXPECT_GT(lower.left(), l.axisX);
    EXPECT_GT(lower.top(), l.axisY + 8);

    // 0 to 100 every 10, labels every 20.
    const int row = l.xLabelsTop;
    // Looks at a strip seven pixels wide, from three left of the value's column to three right of
    // it, so a neighbouring label is not mistaken for this one.
    auto labelledColumn = [&](double v) {
        const int c = plot.columnOf(v);
        return !ink(image, QRect(c - 3, row, 7, l.xLabel.height())).isEmpty();
    };
    auto labelledRow = [&](double v) {
        const int r = plot.rowOf(v);
        return !ink(image, QRect(l.yLabelsLeft, r - 2, l.yLabel.width(), 5)).isEmpty();
    };
    for (double v : {0.0, 20.0, 40.0, 100.0}) {
        EXPECT_TRUE(labelledColumn(v)) << v;
        EXPECT_TRUE(labelledRow(v)) << v;
    }
    for (double v : {10.0, 30.0, 90.0}) {
        EXPECT_FALSE(labelledColumn(v)) << v;
        EXPECT_FALSE(labelledRow(v)) << v;
    }
    // The axes run from the corner to the arrows.
    EXPECT_TRUE(dark(image, l.axisX + (l.rightEnd - l.axisX) / 3 + 1, l.axisY));
    EXPECT_TRUE(dark(image, l.axisX, l.axisY - (l.axisY - l.top) / 3 - 1));
}

TEST_F(PlotTest, TheCurveRunsThroughThePointsWithinTheBandAndCrossesMarkThem) {
    // The x axis becomes -1000 to 2000 and y -100 to 200, so the origin lies a third of the way
    // along both and the curve is extrapolated on either side of the points.
    auto cal = calibrationOf({{0, 0}, {1000, 100}});
    const QImage image = draw(cal.get());
    const gplotLayout& l = plot.layout();
    const QColor blue(0, 0, 255), red(255, 0, 0);

    // Half way between the points.
    const QPoint middle(plot.columnOf(500), plot.rowOf(50));
    bool blueNear = false;
    // Rounding may put the line one pixel above or below the computed row, so three rows are
    // tried.
    for (int dy = -1; dy <= 1; ++dy) blueNear = blueNear || image.pixelColor(middle + QPoint(0, dy)) == blue;
    EXPECT_TRUE(blueNear);
    // Crosses over the curve, also where they reach past the axes' corner.
    const QPoint origin(plot.columnOf(0), plot.rowOf(0));
    EXPECT_EQ(image.pixelColor(origin + QPoint(4, 0)), red);
    EXPECT_EQ(image.pixelColor(origin + QPoint(0, -4)), red);
    // Values past the extended band are held at its edge.
    EXPECT_EQ(plot.rowOf(1e9), plot.rowOf(plot.ranges().extendedMaximum));
    EXPECT_EQ(plot.rowOf(-1e9), plot.rowOf(plot.ranges().extendedMinimum));
    EXPECT_EQ(plot.columnOf(plot.ranges().x.maximum), l.rightEnd);
    // Nothing of the curve outside the plot: the extrapolated end leaves it at the top.
    for (int x = 0; x < image.width(); ++x) {
        // Rows above l.top lie outside the plot; the clipped curve must leave no blue pixel there.
        for (int y = 0; y < l.top; ++y) ASSERT_NE(image.pixelColor(x, y), blue) << x << "," << y;
    }
}

}  // namespace
