// Where a captured screen lies on the printed pages: the printable area inside the margins,
// the printed image's size (fitted to the area or scaled from the display's resolution), and
// how many pages across and down it takes. The pages together form one sheet; each page shows
// its own part of the image. Pure arithmetic: no printer is needed.
#pragma once

#include <cstdint>

#include "app/core/gpagesetup.h"
#include "platform/drawdevice.h"

// What a print needs to know of the printer and the display.
struct gprintMetrics {
    int32_t pageWidthMm = 0;    // the page's size in millimetres
    int32_t pageHeightMm = 0;
    int32_t printerDpiX = 0;    // printer pixels per inch
    int32_t printerDpiY = 0;
    int32_t screenDpiX = 0;     // display pixels per inch, for the scaled size
    int32_t screenDpiY = 0;
};

struct gprintLayout {
    platform::DrawRect area;    // the printable area of a page, in printer pixels
    platform::DrawRect image;   // the whole image on the sheet of all pages
    int32_t pagesAcross = 1;
    int32_t pagesDown = 1;

    // Whether the margins leave any area to print in; without one every page stays empty.
    bool printable() const noexcept { return !area.isEmpty(); }
    int32_t pageCount() const noexcept { return pagesAcross * pagesDown; }
    // Where the image's top-left goes on page k (counted from 1): pages run across first,
    // then down.
    platform::DrawPoint imageOriginOnPage(int32_t page) const noexcept;
};

// The layout of a width × height image on the pages that the metrics and the page setup
// describe.
gprintLayout gcomputePrintLayout(int32_t width, int32_t height, const gpageSetup& setup, const gprintMetrics& metrics);
