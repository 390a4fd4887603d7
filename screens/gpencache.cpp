#include "screens/gpencache.h"

#include <algorithm>
#include <limits>

#include "screens/gobjectcache.h"
#include "screens/gpalette.h"

namespace {

struct PenKey {
    int32_t styleIndex;
    int32_t width;
    uint32_t colour;
    bool operator==(const PenKey&) const = default;
};

std::vector<int32_t> styleEntries(int32_t styleIndex) {
    switch (styleIndex) {
    case 1: return {4, 4};
    case 2: return {0, 2};
    case 3: return {6, 2, 0, 2};
    case 4: return {6, 2, 0, 2, 0, 2};
    default: return {};
    }
}

}  // namespace

std::vector<int32_t> gpenDashes(int32_t styleIndex, int32_t width) {
    std::vector<int32_t> dashes = styleEntries(styleIndex);
    for (int32_t& d : dashes) {
        // Widths from other computers are not checked: keep the product in range.
        const int64_t length = int64_t(d) * width + 1;
        d = int32_t(std::clamp<int64_t>(length, 1, std::numeric_limits<int32_t>::max()));
    }
    return dashes;
}

const platform::DrawPen* gpenCache::get(int32_t styleIndex, int32_t width, uint32_t colour) {
    static gobjectCache<PenKey, platform::DrawPen> cache;
    const uint32_t words = uint32_t(styleIndex) ^ uint32_t(width) ^ colour;
    return cache.get(PenKey{styleIndex, width, colour}, words, [&] {
        return platform::DrawPen{gpaletteRelativeColor(colour), width, gpenDashes(styleIndex, width)};
    });
}
