// The unit in which script dialogs lay out their items: the user interface's character
// cell, measured once at start-up from its default font. n horizontal dialog units are
// guiCharWidth * n / 4 pixels and n vertical ones guiCharHeight * n / 8 pixels, the
// division last and truncating.
#pragma once

#include <atomic>
#include <cstdint>

// In pixels; 0 until the user interface has measured its font.
extern std::atomic<int32_t> guiCharWidth;
extern std::atomic<int32_t> guiCharHeight;

// A horizontal or vertical length in dialog units, in pixels.
int32_t sclDialogUnitsToPixelsX(int32_t units);
int32_t sclDialogUnitsToPixelsY(int32_t units);
