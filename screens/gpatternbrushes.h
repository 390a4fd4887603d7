// The pattern brushes of fill styles: 22 two-colour 8 × 8 patterns, painted in the fill's
// foreground colour where a bit is 0 and its background colour where it is 1, and 5
// patterns that carry their own colours. Both tables are made once, on first use, and
// never change, so any thread may read them.
#pragma once

#include <cstdint>

#include "platform/drawdevice.h"

class gpatternBrushTable {
public:
    static constexpr int32_t size = 22;
    // The brush of the pattern, or null for an index outside the table (fill styles
    // received from other computers are not range-checked; null draws nothing).
    static const platform::DrawBrush* brush(int32_t index) noexcept;
};

class gcolorPatternBrushTable {
public:
    static constexpr int32_t size = 5;
    static const platform::DrawBrush* brush(int32_t index) noexcept;
};
