/*
 * Converts dialog units to pixels, multiplying before it divides: 3 units at a cell width of 7
 * give 21 / 4 = 5.
 */
#include "scl/scldialogunits.h"

std::atomic<int32_t> guiCharWidth{0};
std::atomic<int32_t> guiCharHeight{0};

namespace {
constexpr int32_t horizontalUnitsPerChar = 4;
constexpr int32_t verticalUnitsPerChar = 8;
}  // namespace

int32_t sclDialogUnitsToPixelsX(int32_t units) { return guiCharWidth.load() * units / horizontalUnitsPerChar; }

int32_t sclDialogUnitsToPixelsY(int32_t units) { return guiCharHeight.load() * units / verticalUnitsPerChar; }
