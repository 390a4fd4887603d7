/*
 * Turns page size, margins and resolutions into a printable area in printer pixels, then sizes the
 * image, counts the pages it needs and places it on the sheet they form. An unusable area or image
 * size ends the calculation early with an empty image. imageOriginOnPage() later moves the image
 * back by whole areas, so that each page shows its own tile.
 */
#include "app/screenwindows/gprintlayout.h"

#include <algorithm>

#include "platform/muldiv.h"

namespace {

constexpr int32_t thousandthsPerInch = 1000;
// Millimetres to thousandths of an inch: × 10000 / 254.
constexpr int32_t tenthsOfMillimetrePerInch = 254;
constexpr int32_t tenThousand = 10000;
constexpr int32_t percent = 100;

// The fewest pages of that size that hold the length (at least one).
int32_t pagesFor(int32_t length, int32_t page) {
    // A page size of zero or less would break the division below, so it counts as one page.
    if (page <= 0 || length <= page) return 1;
    // Rounds up: (5000 + 4800 - 1) / 4800 = 2. The sum is made in 64 bits so that it cannot
    // overflow.
    return int32_t((int64_t(length) + page - 1) / page);
}

}  // namespace

platform::DrawPoint gprintLayout::imageOriginOnPage(int32_t page) const noexcept {
    // Keeps the division below valid even if the field was set to zero.
    const int32_t across = std::max(1, pagesAcross);
    const int32_t column = (page - 1) % across;
    const int32_t row = (page - 1) / across;
    const int32_t w = area.right - area.left;
    const int32_t h = area.bottom - area.top;
    return platform::DrawPoint{image.left - column * w, image.top - row * h};
}

gprintLayout gcomputePrintLayout(int32_t width, int32_t height, const gpageSetup& setup, const gprintMetrics& m) {
    gprintLayout layout;
    // A width of 210 mm becomes 8268 thousandths of an inch, the unit of the margins.
    const int32_t pageWidth = platform::mulDiv(m.pageWidthMm, tenThousand, tenthsOfMillimetrePerInch);
    const int32_t pageHeight = platform::mulDiv(m.pageHeightMm, tenThousand, tenthsOfMillimetrePerInch);
    const gpageSetup::margins& margin = setup.printMargins;
    layout.area = platform::DrawRect{platform::mulDiv(margin.left, m.printerDpiX, thousandthsPerInch),
                                     platform::mulDiv(margin.top, m.printerDpiY, thousandthsPerInch),
                                     platform::mulDiv(pageWidth - margin.right, m.printerDpiX, thousandthsPerInch),
                                     platform::mulDiv(pageHeight - margin.bottom, m.printerDpiY, thousandthsPerInch)};
    const int32_t areaWidth = layout.area.right - layout.area.left;
    const int32_t areaHeight = layout.area.bottom - layout.area.top;
    if (areaWidth <= 0 || areaHeight <= 0 || width <= 0 || height <= 0) return layout;

    int32_t imageWidth = 0;
    int32_t imageHeight = 0;
    if (setup.fitToPage != 0) {
        // The largest size with the screen's proportions that fits the area.
        imageWidth = std::min(platform::mulDiv(width, areaHeight, height), areaWidth);
        imageHeight = std::min(platform::mulDiv(height, areaWidth, width), areaHeight);
    } else {
        // 800 pixels at 96 dpi, printed at 600 dpi and 100 %, become 800 x 60000 / 9600 = 5000.
        imageWidth = platform::mulDiv(width, m.printerDpiX * setup.scale, m.screenDpiX * percent);
        imageHeight = platform::mulDiv(height, m.printerDpiY * setup.scale, m.screenDpiY * percent);
    }
    layout.pagesAcross = pagesFor(imageWidth, areaWidth);
    layout.pagesDown = pagesFor(imageHeight, areaHeight);

    int32_t x = layout.area.left;
    int32_t y = layout.area.top;
    // Centred across all the pages together: two areas of 4800 and an image of 5000 leave 4600, so
    // x moves by 2300.
    if (setup.centreHorizontally != 0) x += (layout.pagesAcross * areaWidth - imageWidth) / 2;
    if (setup.centreVertically != 0) y += (layout.pagesDown * areaHeight - imageHeight) / 2;
    layout.image = platform::DrawRect{x, y, x + imageWidth, y + imageHeight};
    return layout;
}
