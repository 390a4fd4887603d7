// gpenCache: one pen per distinct line style, width and colour, shared by every object
// that draws with it. The line styles are indexed 0 SOLID, 1 DASHED, 2 DOTTED,
// 3 CENTER LINE, 4 BREAK LINE.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/drawdevice.h"

class gpenCache {
public:
    // The pen of that style, width and palette-relative colour; it stays valid until the
    // program ends. A style index outside 0..4 gives a solid pen.
    static const platform::DrawPen* get(int32_t styleIndex, int32_t width, uint32_t colour);
};

// The dash and gap lengths in pixels of a style at a width: each entry of the style's
// table times the width, plus 1 (a 0 entry becomes a dot that the round cap widens).
// Empty for a solid line.
std::vector<int32_t> gpenDashes(int32_t styleIndex, int32_t width);
