/*
 * Grabs the widget's pixels to check that the preview centres its first image, swaps to the second
 * and back on toggle, and clips evenly when it is too narrow.
 */
#include "app/controls/cblinkpreview.h"

#include <QImage>
#include <gtest/gtest.h>

namespace {

QPixmap filled(QColor colour) {
    QPixmap image(25, 14);
    image.fill(colour);
    return image;
}

QImage grab(CBlinkPreview& preview) { return preview.grab().toImage().convertToFormat(QImage::Format_RGB32); }

TEST(BlinkPreview, ShowsTheImagesCentredAndToggles) {
    const std::vector<QPixmap> images = {filled(Qt::darkRed), filled(Qt::red)};
    CBlinkPreview preview;
    preview.resize(45, 30);
    preview.setAutoFillBackground(true);
    const QRgb background = grab(preview).pixel(22, 15);  // nothing but the background yet

    preview.setImageList(&images);
    // Left is (0 + 44 + 1 - 25) / 2 = 10 and top (0 + 29 + 1 - 14) / 2 = 8, so the image covers
    // columns 10 to 34 and rows 8 to 21.
    EXPECT_EQ(preview.imageRect(), QRect(10, 8, 25, 14));
    QImage shown = grab(preview);
    EXPECT_EQ(shown.pixel(10, 8), QColor(Qt::darkRed).rgb());
    EXPECT_EQ(shown.pixel(34, 21), QColor(Qt::darkRed).rgb());
    EXPECT_EQ(shown.pixel(9, 8), background);
    EXPECT_EQ(shown.pixel(35, 21), background);

    preview.toggle();
    EXPECT_EQ(grab(preview).pixel(20, 12), QColor(Qt::red).rgb());
    preview.toggle();
    EXPECT_EQ(preview.imageIndex(), 0);
    EXPECT_EQ(grab(preview).pixel(20, 12), QColor(Qt::darkRed).rgb());
}

TEST(BlinkPreview, ANarrowControlClipsTheImageOnBothSides) {
    const std::vector<QPixmap> images = {filled(Qt::darkRed), filled(Qt::red)};
    CBlinkPreview preview;
    preview.resize(15, 14);
    preview.setImageList(&images);
    // (0 + 14 + 1 - 25) / 2 = -5, so five columns are cut off on either side.
    EXPECT_EQ(preview.imageRect().left(), -5);
}

}  // namespace
