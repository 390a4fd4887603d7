/*
 * Checks both conversions against a table of expected pixels.
 */
#include "scl/scldialogunits.h"

#include <gtest/gtest.h>

TEST(sclDialogUnits, ConvertWithTheDivisionLastAndTruncating) {
    // The cell size is global, so it is put back for other tests.
    const int32_t savedWidth = guiCharWidth.load(), savedHeight = guiCharHeight.load();
    guiCharWidth = 7;   // 6 pixels average width, plus one
    guiCharHeight = 13;
    struct {
        int32_t units, x, y;
    } cases[] = {{0, 0, 0}, {1, 1, 1}, {3, 5, 4}, {4, 7, 6}, {7, 12, 11}, {50, 87, 81}, {-4, -7, -6}};
    // For -4 vertical units, -52 / 8 truncates towards zero to -6.
    for (const auto& c : cases) {
        EXPECT_EQ(sclDialogUnitsToPixelsX(c.units), c.x) << c.units;
        EXPECT_EQ(sclDialogUnitsToPixelsY(c.units), c.y) << c.units;
    }
    guiCharWidth = savedWidth;
    guiCharHeight = savedHeight;
}
