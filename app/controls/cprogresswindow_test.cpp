/*
 * Checks the progress control by its pixels as well as its accessors. The first tests call the
 * colour conversions and makeShades directly. The others share a fixture that sets known palette
 * colours and a small size, drive the control through its setters and then read single pixels from
 * a grabbed image. The widget is never shown, so the setters only update its state and each grab
 * does the painting.
 */
#include "app/controls/cprogresswindow.h"

#include <QApplication>
#include <QImage>
#include <thread>

#include <gtest/gtest.h>

#include "platform/testwait.h"
#include "resources/stringids.h"

namespace {

TEST(ProgressShades, ColoursConvertToHueLightnessAndSaturationAndBack) {
    struct convertCase {
        QColor rgb;
        ghlsColor hls;
    };
    // The expected values follow the integer rounding of rgbToHls. For (255, 0, 128) the distances
    // of green and blue are 5000 and 2490, so the hue is 2490 - 5000 = -2510, which wraps to
    // 27490.
    const convertCase cases[] = {
        {QColor(255, 0, 0), {0, 15000, 30000}},
        {QColor(0, 255, 0), {10000, 15000, 30000}},
        {QColor(0, 0, 255), {20000, 15000, 30000}},
        {QColor(255, 128, 0), {2510, 15000, 30000}},
        // Red as the largest with blue above green: the hue wraps below 0.
        {QColor(255, 0, 128), {27490, 15000, 30000}},
        // A grey has no hue of its own.
        {QColor(128, 128, 128), {hlsUndefinedHue, 15059, 0}},
        {QColor(0, 0, 0), {hlsUndefinedHue, 0, 0}},
        {QColor(255, 255, 255), {hlsUndefinedHue, 30000, 0}},
    };
    for (const convertCase& c : cases) {
        SCOPED_TRACE(c.rgb.name().toStdString());
        const ghlsColor hls = rgbToHls(c.rgb);
        EXPECT_EQ(hls.hue, c.hls.hue);
        EXPECT_EQ(hls.lightness, c.hls.lightness);
        EXPECT_EQ(hls.saturation, c.hls.saturation);
        // Only colours with saturation are converted back here. Greys take a separate branch of
        // hlsToRgb, which the white shades of the next test go through.
        if (c.hls.saturation != 0) {
            EXPECT_EQ(hlsToRgb(hls), c.rgb);
        }
    }
}

TEST(ProgressShades, EightShadesAroundTheHighlightLightness) {
    const auto red = CProgressWindow::makeShades(QColor(255, 0, 0));
    EXPECT_EQ(red[0], QColor(255, 77, 77));
    EXPECT_EQ(red[1], QColor(255, 162, 162));
    EXPECT_EQ(red[4], QColor(255, 0, 0));
    EXPECT_EQ(red[7], QColor(179, 0, 0));
    // Lightness is limited to its scale: white stays white in the lighter shades.
    const auto white = CProgressWindow::makeShades(QColor(255, 255, 255));
    EXPECT_EQ(white[1], QColor(255, 255, 255));
    // White drops from 30000 to 25500 in shade 7. The grey branch cuts 216.75 down to 216, where
    // rounding would give 217.
    EXPECT_EQ(white[7], QColor(216, 216, 216));
}

// Holds a control of fixed size whose palette gives each painted element its own colour, so that
// one pixel tells which element was drawn there.
class ProgressWindow : public ::testing::Test {
protected:
    static constexpr int clientWidth = 102;  // a bar of 100 pixels
    static constexpr int clientHeight = 12;  // 10 rows inside the edge

    ProgressWindow() {
        QPalette colours = window.palette();
        colours.setColor(QPalette::Highlight, QColor(255, 0, 0));
        colours.setColor(QPalette::Button, QColor(192, 192, 192));
        colours.setColor(QPalette::Shadow, QColor(0, 0, 0));
        colours.setColor(QPalette::Dark, QColor(128, 128, 128));
        colours.setColor(QPalette::Light, QColor(255, 255, 255));
        colours.setColor(QPalette::WindowText, QColor(0, 0, 96));
        window.setPalette(colours);
        window.resize(clientWidth, clientHeight);
    }

    // Renders the control as it stands now, so an image taken before a setter call does not show
    // its effect. The format has no alpha, which leaves plain colours to compare.
    QImage painted() { return window.grab().toImage().convertToFormat(QImage::Format_RGB32); }
    static QColor at(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

    CProgressWindow window;
    // These repeat the Button and Shadow colours set in the constructor and must change with them.
    const QColor face{192, 192, 192};
    const QColor frame{0, 0, 0};
};

TEST_F(ProgressWindow, ABarIsALitCylinderInTheHighlightShades) {
    // Half of the 100 pixel bar is filled, so the bar takes columns 1 to 50, and its inner area
    // columns 2 to 49.
    window.setPositionAndRange(50, 100);
    EXPECT_EQ(window.filledWidth(), 50);
    const QImage image = painted();
    const auto shades = CProgressWindow::makeShades(QColor(255, 0, 0));

    // The sunken edge.
    EXPECT_EQ(at(image, 0, 0), QColor(128, 128, 128));
    EXPECT_EQ(at(image, 0, 6), QColor(128, 128, 128));
    EXPECT_EQ(at(image, clientWidth - 1, clientHeight - 1), QColor(255, 255, 255));
    EXPECT_EQ(at(image, 40, clientHeight - 1), QColor(255, 255, 255));
    // The bar's frame: columns 1 and 50, rows 1 and 10.
    for (int y = 1; y <= 10; ++y) {
        EXPECT_EQ(at(image, 1, y), frame) << y;
        EXPECT_EQ(at(image, 50, y), frame) << y;
    }
    EXPECT_EQ(at(image, 25, 1), frame);
    EXPECT_EQ(at(image, 25, 10), frame);
    // Inside the frame (rows 2 to 9): shade 0 on the left, 7 on the right, and rows in
    // shades 0, 1, 2, 3, 4, 5, 6, 7 between them.
    for (int y = 2; y <= 9; ++y) {
        EXPECT_EQ(at(image, 2, y), shades[0]) << y;
        EXPECT_EQ(at(image, 49, y), shades[7]) << y;
        // Eight inner rows are just enough for each shade to appear once; the middle shade gets 8
        // - 4 - 3 = 1 row.
        EXPECT_EQ(at(image, 3, y), shades[size_t(y - 2)]) << y;
        EXPECT_EQ(at(image, 48, y), shades[size_t(y - 2)]) << y;
    }
    // Right of the bar the face colour.
    for (int y = 1; y <= 10; ++y) EXPECT_EQ(at(image, 51, y), face) << y;
    EXPECT_EQ(at(image, 100, 5), face);
}

TEST_F(ProgressWindow, TallBarsRepeatTheMiddleShade) {
    window.resize(clientWidth, 20);  // 16 rows inside the frame
    window.setPositionAndRange(100, 100);
    const QImage image = painted();
    const auto shades = CProgressWindow::makeShades(QColor(255, 0, 0));
    // The 16 rows leave 16 - 4 - 3 = 9 for shade 4. Row 0 of this table is image row 2, below the
    // edge and the frame.
    const size_t expected[16] = {0, 1, 2, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 6, 7};
    for (int row = 0; row < 16; ++row) EXPECT_EQ(at(image, 20, row + 2), shades[expected[row]]) << row;
    EXPECT_EQ(at(image, 100, 10), frame);
}

TEST_F(ProgressWindow, PositionsBeyondTheRangeFillTheWholeBarAndNarrowBarsAreOnlyAFrame) {
    // The position is clamped to the new range of 10, not to the earlier 100, and 10 of 10 fills
    // all 100 pixels.
    window.setPositionAndRange(99, 10);
    EXPECT_EQ(window.position(), 10u);
    EXPECT_EQ(window.filledWidth(), 100);
    EXPECT_EQ(at(painted(), 100, 5), frame);

    struct narrowCase {
        unsigned position;
        int frameColumns;
    };
    // With a range of 100 on 100 pixels the position equals the filled width, so these are the two
    // widths that hold only a frame.
    for (const narrowCase c : {narrowCase{1, 1}, narrowCase{2, 2}}) {
        window.setPositionAndRange(c.position, 100);
        ASSERT_EQ(window.filledWidth(), c.frameColumns);
        const QImage image = painted();
        for (int x = 1; x <= c.frameColumns; ++x) EXPECT_EQ(at(image, x, 5), frame) << x;
        EXPECT_EQ(at(image, c.frameColumns + 1, 5), face);
    }
    // At position 0 not even the frame is drawn, and the first inside column has the face colour.
    window.setPositionAndRange(0, 100);
    EXPECT_EQ(at(painted(), 1, 5), face);
}

TEST_F(ProgressWindow, WithoutARangeThePositionIsShownAsANumberAndAText) {
    window.resize(160, 24);
    window.setPositionAndRange(42, 100);
    window.setText(QStringLiteral("objects received"));
    // Switching to text mode comes last, to show that the position and a text set during bar mode
    // are kept.
    window.setRange(0);
    EXPECT_EQ(window.position(), 42u);
    EXPECT_EQ(window.filledWidth(), -1);

    // Returns the first column inside the edge holding a pixel that is not the face colour, or -1,
    // and the number of such columns. The one-pixel edge is skipped because it would count as ink.
    auto inked = [](const QImage& image) {
        int columns = 0;
        int first = -1;
        for (int x = 1; x < image.width() - 1; ++x) {
            bool ink = false;
            for (int y = 1; y < image.height() - 1; ++y) ink = ink || image.pixelColor(x, y) != QColor(192, 192, 192);
            if (ink && first < 0) first = x;
            columns += ink;
        }
        return std::pair{first, columns};
    };
    const QImage withText = painted();
    const auto [first, columns] = inked(withText);
    // The text starts two pixels into the inside and runs over much of it; no bar is drawn.
    EXPECT_GE(first, 3);
    EXPECT_LE(first, 6);
    EXPECT_GT(columns, 60);
    bool textColour = false;
    for (int x = 1; x < withText.width() - 1; ++x) {
        for (int y = 1; y < withText.height() - 1; ++y) {
            // Pure red is the highlight, so finding it would mean that part of a bar was painted.
            EXPECT_NE(withText.pixelColor(x, y), QColor(255, 0, 0));
            const QColor pixel = withText.pixelColor(x, y);
            // Smoothed glyph edges mix the text colour with the face, so the test accepts dark
            // pixels that are bluer than red instead of asking for exactly (0, 0, 96).
            textColour = textColour || (pixel.red() < 100 && pixel.blue() > pixel.red());
        }
    }
    EXPECT_TRUE(textColour);

    window.setPosition(7);
    EXPECT_LT(inked(painted()).second, columns);  // "7 objects received" is shorter
    window.setText(QString());
    // Only "7 " is left, far narrower than before.
    EXPECT_LT(inked(painted()).second, 20);

    // A text of the string table.
    window.setText(stringFileNotStation);
    EXPECT_EQ(window.text(), QStringLiteral("The file %1 is not a valid ORVANT station file."));
}

TEST_F(ProgressWindow, AChangedHighlightColourRecoloursTheNextPainting) {
    window.setPositionAndRange(100, 100);
    // Image row 6 is inner row 4, painted in the middle shade, which adds no lightness and so
    // equals the highlight. Painting once before the change fills the stored shades that the new
    // highlight must replace.
    EXPECT_EQ(at(painted(), 20, 6), QColor(255, 0, 0));
    QPalette colours = window.palette();
    colours.setColor(QPalette::Highlight, QColor(0, 0, 255));
    window.setPalette(colours);
    EXPECT_EQ(at(painted(), 20, 6), QColor(0, 0, 255));
    EXPECT_EQ(at(painted(), 20, 2), CProgressWindow::makeShades(QColor(0, 0, 255))[0]);
}

TEST_F(ProgressWindow, TheLoaderMayReportFromItsOwnThread) {
    gloadingProgress& progress = window;
    std::thread loader([&] {
        progress.setRange(400);
        progress.setPosition(100);
    });
    // After the join both calls are already queued, but neither has run: they take effect only
    // when processEvents delivers them on this thread.
    loader.join();
    EXPECT_TRUE(platform::eventually([&] {
        QApplication::processEvents();
        return window.range() == 400 && window.position() == 100;
    }));
    // 100 of 400 on the 100 pixel bar.
    EXPECT_EQ(window.filledWidth(), 25);
}

}  // namespace
