/*
 * Looks colours up in one cache shared by all callers; the lambda builds a solid brush when a
 * colour is new.
 */
#include "screens/gbrushcache.h"

#include "screens/gobjectcache.h"
#include "screens/gpalette.h"

const platform::DrawBrush* gbrushCache::get(uint32_t colour) {
    static gobjectCache<uint32_t, platform::DrawBrush> cache;
    return cache.get(colour, colour, [&] {
        platform::DrawBrush brush;
        brush.kind = platform::DrawBrush::Kind::solid;
        brush.color = gpaletteRelativeColor(colour);
        return brush;
    });
}
