#include "screens/gpatternbrushes.h"

#include <array>
#include <cstring>

namespace {

// Rows top to bottom, the most significant bit the leftmost pixel.
constexpr uint8_t kMonoPatterns[gpatternBrushTable::size][8] = {
    {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55}, {0xEE, 0xDD, 0xBB, 0x77, 0xEE, 0xDD, 0xBB, 0x77},
    {0x77, 0xBB, 0xDD, 0xEE, 0x77, 0xBB, 0xDD, 0xEE}, {0xFE, 0xFD, 0xFB, 0xF7, 0xEF, 0xDF, 0xBF, 0x7F},
    {0x7F, 0xBF, 0xDF, 0xEF, 0xF7, 0xFB, 0xFD, 0xFE}, {0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF},
    {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}, {0x00, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF},
    {0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77}, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F}, {0xEE, 0xEE, 0xDD, 0xDD, 0xBB, 0xBB, 0x77, 0x77},
    {0x77, 0x77, 0xBB, 0xBB, 0xDD, 0xDD, 0xEE, 0xEE}, {0x3F, 0xCF, 0xF3, 0xFC, 0x3F, 0xCF, 0xF3, 0xFC},
    {0xFC, 0xF3, 0xCF, 0x3F, 0xFC, 0xF3, 0xCF, 0x3F}, {0x55, 0xBB, 0x55, 0xEE, 0x55, 0xBB, 0x55, 0xEE},
    {0xFE, 0x7D, 0xBB, 0xD7, 0xEF, 0xD7, 0xBB, 0x7D}, {0x00, 0xAA, 0x00, 0xAA, 0x00, 0xAA, 0x00, 0xAA},
    {0x00, 0xEE, 0xEE, 0xEE, 0x00, 0xEE, 0xEE, 0xEE}, {0x00, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
    {0x2E, 0xCE, 0xD1, 0xDC, 0x3B, 0x8B, 0x73, 0x74}, {0x74, 0x73, 0x8B, 0x3B, 0xDC, 0xD1, 0xCE, 0x2E},
};

// Letters: K black, G grey, S silver, W white, R red, M maroon; rows top to bottom.
struct ColorPattern {
    int32_t size;
    const char* pixels;
};
constexpr ColorPattern kColorPatterns[gcolorPatternBrushTable::size] = {
    {8, "SRRRRRRM" "SRRRRRRM" "SMMMMMMM" "SSSSSSSS" "RRRMSRRR" "RRRMSRRR" "MMMMSMMM" "SSSSSSSS"},
    {8, "GSSSSSSG" "SGGGGGGK" "SGGGGGGK" "SGGGGGGK" "SGGGGGGK" "SGGGGGGK" "SGGGGGGK" "GKKKKKKG"},
    {10, "WRWRWRRRRR" "RWRWRRRRRR" "WRWRWRRRRR" "RWRWRRRRRR" "WRWRWRRRRR"
         "WWWWWWRWRW" "WWWWWRWRWR" "WWWWWWRWRW" "WWWWWRWRWR" "WWWWWWRWRW"},
    {8, "WWWGSSSG" "SSSWGGGW" "SSSGWWWG" "GGGWSSSW" "WWWGSSSG" "SSSWGGGW" "SSSGWWWG" "GGGWSSSW"},
    {8, "KKKWSGKK" "KKKWSGKK" "WWWWSGWW" "SSSSSSSS" "GGGWSGGG" "KKKWSGKK" "KKKWSGKK" "KKKWSGKK"},
};

platform::DrawColor letterColor(char letter) {
    switch (letter) {
    case 'G': return {128, 128, 128};
    case 'S': return {192, 192, 192};
    case 'W': return {255, 255, 255};
    case 'R': return {255, 0, 0};
    case 'M': return {128, 0, 0};
    default: return {0, 0, 0};
    }
}

const std::array<platform::DrawBrush, gpatternBrushTable::size>& monoBrushes() {
    static const std::array<platform::DrawBrush, gpatternBrushTable::size> brushes = [] {
        std::array<platform::DrawBrush, gpatternBrushTable::size> made{};
        for (int32_t i = 0; i < gpatternBrushTable::size; ++i) {
            made[i].kind = platform::DrawBrush::Kind::monoPattern;
            std::memcpy(made[i].rows, kMonoPatterns[i], 8);
        }
        return made;
    }();
    return brushes;
}

const std::array<platform::DrawBrush, gcolorPatternBrushTable::size>& colorBrushes() {
    static const std::array<platform::DrawBrush, gcolorPatternBrushTable::size> brushes = [] {
        std::array<platform::DrawBrush, gcolorPatternBrushTable::size> made{};
        for (int32_t i = 0; i < gcolorPatternBrushTable::size; ++i) {
            const ColorPattern& pattern = kColorPatterns[i];
            made[i].kind = platform::DrawBrush::Kind::colorPattern;
            made[i].patternWidth = pattern.size;
            made[i].patternHeight = pattern.size;
            for (int32_t p = 0; p < pattern.size * pattern.size; ++p) {
                made[i].patternPixels.push_back(letterColor(pattern.pixels[p]));
            }
        }
        return made;
    }();
    return brushes;
}

}  // namespace

const platform::DrawBrush* gpatternBrushTable::brush(int32_t index) noexcept {
    if (index < 0 || index >= size) return nullptr;
    return &monoBrushes()[size_t(index)];
}

const platform::DrawBrush* gcolorPatternBrushTable::brush(int32_t index) noexcept {
    if (index < 0 || index >= size) return nullptr;
    return &colorBrushes()[size_t(index)];
}
