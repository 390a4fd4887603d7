// gpageSetup: the print layout of the whole program — scaling, fitting to one page and
// centring, the margins the Page Setup dialog returned and those printing uses. The
// application holds one record; each screen view copies it when it starts to print. The
// record is not stored: every run starts with the defaults.
#pragma once

#include <cstdint>

struct gpageSetup {
    // The page-setup dialog's flags kept from one run to the next: margins, and the
    // dialog's own template, set-up hook and page-paint hook.
    static constexpr uint32_t flagMargins = 0x00000002;
    static constexpr uint32_t flagInThousandthsOfInches = 0x00000004;
    static constexpr uint32_t flagInHundredthsOfMillimetres = 0x00000008;
    static constexpr uint32_t flagSetupHook = 0x00002000;
    static constexpr uint32_t flagSetupTemplate = 0x00008000;
    static constexpr uint32_t flagPaintHook = 0x00040000;
    static constexpr uint32_t defaultFlags = flagMargins | flagSetupHook | flagSetupTemplate | flagPaintHook;

    static constexpr int32_t defaultScale = 100;
    static constexpr int32_t minimumScale = 10;
    static constexpr int32_t maximumScale = 800;
    // Thousandths of an inch from each edge of the paper.
    static constexpr int32_t defaultPrintMargin = 200;

    struct margins {
        int32_t left = 0;
        int32_t top = 0;
        int32_t right = 0;
        int32_t bottom = 0;
        bool operator==(const margins&) const = default;
    };

    int32_t centreHorizontally = 0;
    int32_t centreVertically = 0;
    int32_t fitToPage = 1;
    // Percent of the screen's size on the display, when not fitting to the page.
    int32_t scale = defaultScale;
    // As the dialog last returned them, in its units (thousandths of an inch, or
    // hundredths of a millimetre when the flags say so).
    margins dialogMargins{};
    // Thousandths of an inch.
    margins printMargins{defaultPrintMargin, defaultPrintMargin, defaultPrintMargin, defaultPrintMargin};
    uint32_t flags = defaultFlags;

    bool operator==(const gpageSetup&) const = default;
};
