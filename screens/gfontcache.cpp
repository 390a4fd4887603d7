/*
 * Describes a font from height, weight, italic and family, and keeps the results in one cache for
 * the whole program. The key and the description come from the same four arguments, so equal keys
 * mean equal fonts.
 */
#include "screens/gfontcache.h"

#include <cstdint>

#include "screens/gobjectcache.h"

namespace {

struct FontKey {
    int32_t height;
    int32_t weight;
    int32_t italic;
    const gfontFace* family;
    bool operator==(const FontKey&) const = default;
};

}  // namespace

const platform::DrawFont* gfontCache::get(int32_t height, int32_t weight, int32_t italic, const gfontFace* family) {
    static gobjectCache<FontKey, platform::DrawFont> cache;
    const uintptr_t address = reinterpret_cast<uintptr_t>(family);
    const uint32_t familyWord = uint32_t(address) ^ uint32_t(uint64_t(address) >> 32);
    // Swapping height and weight gives the same word, so FontKey's comparison has to tell such
    // keys apart.
    const uint32_t words = uint32_t(height) ^ uint32_t(weight) ^ uint32_t(italic) ^ familyWord;
    return cache.get(FontKey{height, weight, italic, family}, words, [&] {
        platform::DrawFont font;
        if (family != nullptr) font.family.assign(family->faceName().data(), size_t(family->faceName().length()));
        font.height = height;
        font.weight = weight;
        font.italic = italic != 0;
        return font;
    });
}
