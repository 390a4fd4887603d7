// The program's 216-colour palette: every level of red, green and blue from 0x00 to 0xFF
// in steps of 0x33, in one fixed order. Screen colours are drawn in it and every picture
// of the image library indexes it, so the order is part of the picture format.
#pragma once

#include <cstdint>

#include "platform/drawdevice.h"

constexpr int32_t gpaletteSize = 216;

// The colour of a palette index; indexes outside 0..215 give black.
platform::DrawColor gpaletteColor(int32_t index) noexcept;

// The colour that a palette-relative colour reference (0x02000000 | red | green << 8 |
// blue << 16) draws in. The display is true-colour, so the exact colour is used.
inline platform::DrawColor gpaletteRelativeColor(uint32_t reference) noexcept {
    return platform::DrawColor{uint8_t(reference), uint8_t(reference >> 8), uint8_t(reference >> 16)};
}
