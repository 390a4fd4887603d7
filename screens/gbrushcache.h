// gbrushCache: one solid brush per palette-relative colour, made on first use and kept
// until the program ends. Fill styles of a single colour take their brushes from it.
#pragma once

#include <cstdint>

#include "platform/drawdevice.h"

class gbrushCache {
public:
    static const platform::DrawBrush* get(uint32_t colour);
};
