// gtextStyle: how a screen object draws text — the font (owned by the font cache), the
// text colour (palette-relative) and the text format flags, whose two lowest bits are the
// alignment: 0 left, 1 centred, 2 right.
#pragma once

#include <cstdint>

#include "platform/drawdevice.h"

class gcolor;
class gfontFace;

class gtextStyle {
public:
    // Words wrap, tabs expand and "&" is shown as it is.
    static constexpr uint32_t defaultFormat =
        platform::textFormat::wordBreak | platform::textFormat::expandTabs | platform::textFormat::noPrefix;

    // The font of the family at that height, bold when style bit 0 is set and italic when
    // bit 1 is; then the alignment code and the colour.
    void set(const gfontFace* face, int32_t style, int32_t height, int32_t alignment, const gcolor& colour);
    // 1 centres, 2 aligns right, any other code aligns left; the other flags stay.
    void setAlignment(int32_t code);

    const platform::DrawFont* font = nullptr;
    uint32_t colour = 0;
    uint32_t format = defaultFormat;
};
