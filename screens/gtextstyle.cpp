/*
 * Turns numeric style and alignment codes into a cached font and draw flags.
 */
#include "screens/gtextstyle.h"

#include "foundation/gcolor.h"
#include "screens/gfontcache.h"

void gtextStyle::set(const gfontFace* face, int32_t style, int32_t height, int32_t alignment, const gcolor& colour_) {
    // Style 3 gives weight 700 and italic 1.
    font = gfontCache::get(height, (style & 1) ? 700 : 400, (style >> 1) & 1, face);
    setAlignment(alignment);
    colour = colour_.paletteRgb();
}

void gtextStyle::setAlignment(int32_t code) {
    // Without this, changing from code 2 to 1 would leave both alignment bits set.
    format &= ~uint32_t(3);
    if (code == 1) {
        format |= platform::textFormat::center;
    } else if (code == 2) {
        format |= platform::textFormat::right;
    }
}
