/*
 * Works out where a screen's image lands on paper and how many pages it takes. gcomputePrintLayout
 * turns page size and margins into a printable area in printer dots, sizes the image by fitting or
 * by scale, counts the pages and places the image as if they formed one large sheet.
 * imageOriginOnPage then shifts that placement for a single page.
 */
#include "screens/view/gprintlayout.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace {

constexpr int32_t thousandthsPerInch = 1000;
// Millimetres to thousandths of an inch: × 10000 / 254.
constexpr int32_t tenthsOfMillimetrePerInch = 254;
constexpr int32_t tenThousand = 10000;
constexpr int32_t percent = 100;

// The fewest pages of that size that hold the length (at least one).
int32_t pagesFor(int32_t length, int32_t page) {
    if (page <= 0 || length <= page) return 1;
    // Rounds up: 2500 dots on pages of 1000 give 3499 / 1000 = 3. The sum is 64-bit so that it
    // cannot overflow.
    return int32_t((int64_t(length) + page - 1) / page);
}

}  // namespace

int32_t gmulDiv(int32_t a, int32_t b, int32_t c) noexcept {
    if (c == 0) return -1;
    const int64_t product = int64_t(a) * int64_t(b);
    // Adding half the divisor rounds halves away from zero: 7 × 1 / 2 gives 4, and -7 × 1 / 2
    // gives -4.
    const int64_t magnitude = (std::llabs(product) + std::llabs(int64_t(c)) / 2) / std::llabs(int64_t(c));
    const int64_t result = (product < 0) != (c < 0) ? -magnitude : magnitude;
    if (result > std::numeric_limits<int32_t>::max() || result < std::numeric_limits<int32_t>::min()) return -1;
    return int32_t(result);
}

platform::DrawPoint gprintLayout::imageOriginOnPage(int32_t page) const noexcept {
    const int32_t across = std::max(1, pagesAcross);
    // Pages count from 1, left to right and then down: with two across, page 3 is column 0, row 1.
    const int32_t column = (page - 1) % across;
    const int32_t row = (page - 1) / across;
    const int32_t w = area.right - area.left;
    const int32_t h = area.bottom - area.top;
    return platform::DrawPoint{image.left - column * w, image.top - row * h};
}

gprintLayout gcomputePrintLayout(int32_t width, int32_t height, const gpageSetup& setup, const gprintMetrics& m) {
    gprintLayout layout;
    // A 210 mm page becomes 8268 thousandths of an inch.
    const int32_t pageWidth = gmulDiv(m.pageWidthMm, tenThousand, tenthsOfMillimetrePerInch);
    const int32_t pageHeight = gmulDiv(m.pageHeightMm, tenThousand, tenthsOfMillimetrePerInch);
    const gpageSetup::margins& margin = setup.printMargins;
    layout.area = platform::DrawRect{gmulDiv(margin.left, m.printerDpiX, thousandthsPerInch),
                                     gmulDiv(margin.top, m.printerDpiY, thousandthsPerInch),
                                     gmulDiv(pageWidth - margin.right, m.printerDpiX, thousandthsPerInch),
                                     gmulDiv(pageHeight - margin.bottom, m.printerDpiY, thousandthsPerInch)};
    const int32_t areaWidth = layout.area.right - layout.area.left;
    const int32_t areaHeight = layout.area.bottom - layout.area.top;
    // Only the area is filled in here; going on would divide by zero for an empty screen or area.
    if (areaWidth <= 0 || areaHeight <= 0 || width <= 0 || height <= 0) return layout;

    int32_t imageWidth = 0;
    int32_t imageHeight = 0;
    if (setup.fitToPage != 0) {
        // The largest size with the screen's proportions that fits the area.
        imageWidth = std::min(gmulDiv(width, areaHeight, height), areaWidth);
        // An 800 × 600 screen in a 1880 × 2800 area becomes 1880 × 1410.
        imageHeight = std::min(gmulDiv(height, areaWidth, width), areaHeight);
    } else {
        // 800 pixels at 96 dpi, printed at 300 dpi and 100 percent, give 2500 dots.
        imageWidth = gmulDiv(width, m.printerDpiX * setup.scale, m.screenDpiX * percent);
        imageHeight = gmulDiv(height, m.printerDpiY * setup.scale, m.screenDpiY * percent);
    }
    layout.pagesAcross = pagesFor(imageWidth, areaWidth);
    layout.pagesDown = pagesFor(imageHeight, areaHeight);

    int32_t x = layout.area.left;
    int32_t y = layout.area.top;
    // Centred over all the pages together: 2500 dots on two pages of 1880 start (3760 - 2500) / 2
    // = 630 in.
    if (setup.centreHorizontally != 0) x += (layout.pagesAcross * areaWidth - imageWidth) / 2;
    if (setup.centreVertically != 0) y += (layout.pagesDown * areaHeight - imageHeight) / 2;
    layout.image = platform::DrawRect{x, y, x + imageWidth, y + imageHeight};
    return layout;
}
