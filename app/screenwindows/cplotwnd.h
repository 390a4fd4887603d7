// CPlotWnd: the picture of an analog register's calibration: the calibrated value over the
// raw value, with axes, a decimal grid with value labels, the curve, and a cross at every
// calibration point. It draws a fixed picture of the calibration it was given, laid out once
// for its size when it is placed in its dialog.
#pragma once

#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

class gcalibration;

// One axis of the plot: its range, the distance between grid lines, and whether only every
// other grid line is labelled and whether dotted lines mark the half steps.
struct gplotAxis {
    double minimum = 0.0;
    double maximum = 100.0;
    double step = 10.0;
    bool thinLabels = true;
    bool halfSteps = false;
};

// The plotted ranges of a calibration: x the raw values, y the calibrated ones. Values drawn
// outside the extended band of y are held at its edges.
struct gplotRanges {
    gplotAxis x;
    gplotAxis y;
    double extendedMinimum = -100.0;
    double extendedMaximum = 200.0;
};

// The ranges that show every point of the calibration with a margin, on round steps; a
// calibration without points (or none) shows 0 to 100 on both axes.
gplotRanges gplotRangesOf(const gcalibration* calibration);

// Where the parts of the plot lie in the control, in pixels (right and bottom exclusive).
struct gplotLayout {
    QRect upperCaption;
    QRect lowerCaption;
    QSize xLabel;  // the widest and the highest x label
    QSize yLabel;
    int yLabelsLeft = 0;
    int xLabelsTop = 0;
    QRect upArrow;
    QRect rightArrow;
    int axisX = 0;   // the vertical axis
    int axisY = 0;   // the horizontal axis
    int rightEnd = 0;
    int top = 0;
};

class CPlotWnd : public QWidget {
public:
    explicit CPlotWnd(QWidget* parent = nullptr);

    // The calibration to draw (not owned); set before the control is laid out.
    void setCalibration(const gcalibration* calibration);
    // Lays the plot out for the control's present size; done once, when the control is
    // first shown, unless called before.
    void computeLayout();

    const gplotRanges& ranges() const noexcept { return m_ranges; }
    const gplotLayout& layout() const noexcept { return m_layout; }
    // The pixel column of a raw value and the pixel row of a calibrated one.
    int columnOf(double raw) const;
    int rowOf(double calibrated) const;

    // The arrowheads at the axes' ends: 7 by 12 pixels pointing up, 12 by 7 pointing right.
    static QImage upArrowImage();
    static QImage rightArrowImage();

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    // The label values of an axis: from its minimum, every step, every second when thinned.
    template <typename F>
    static void forEachLabel(const gplotAxis& axis, F f);

    QFont m_normal;
    QFont m_bold;
    const gcalibration* m_calibration = nullptr;
    gplotRanges m_ranges;
    QString m_upperCaption;
    QString m_lowerCaption;
    gplotLayout m_layout;
    bool m_laidOut = false;
};
