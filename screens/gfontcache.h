// gfontCache: one font per distinct height, weight, italic flag and font family, shared
// by every text that uses it. Families are told apart by identity, not by name, so two
// families with the same face name still get fonts of their own.
#pragma once

#include <cstdint>

#include "foundation/gstr.h"
#include "platform/drawdevice.h"

// What the font cache needs of a font family: its identity (the object itself) and the
// typeface name its fonts are made with. Families live as long as the program.
class gfontFace {
public:
    virtual ~gfontFace() = default;
    virtual const gstr& faceName() const = 0;
};

class gfontCache {
public:
    // The font; it stays valid until the program ends. Height as fonts take it (negative
    // a character height, positive a cell height), weight 400 normal or 700 bold, italic
    // 0 or 1. A null family gives the device's default typeface.
    static const platform::DrawFont* get(int32_t height, int32_t weight, int32_t italic, const gfontFace* family);
};
