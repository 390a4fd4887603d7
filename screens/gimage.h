// gimage: a picture of the image library in drawable form — 8-bit pixels indexing the
// 216-colour palette, top row first, and a 1-bit transparency mask when at least one
// pixel is transparent. Pictures are stored, and sent to other computers, as runs of two
// bytes: a value (0..215 a palette index, 255 transparent) and the run length minus 1.
// Runs never cross rows and the bytes end exactly after the last row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/drawdevice.h"

class gstr;

class gimage {
public:
    // Sizes beyond these are refused before anything is allocated: picture headers hold
    // 16-bit sizes, and no screen picture comes near 64 million pixels.
    static constexpr int32_t maxSide = 32767;
    static constexpr int64_t maxPixels = int64_t(1) << 26;
    static constexpr uint8_t transparentValue = 255;

    // 1 when the bytes are exactly a picture of that size; 0 (the image unchanged) for a
    // size out of range, a value 216..254, a run longer than what is left of its row,
    // bytes that end inside a run or before the last row, or bytes left over.
    int decode(int32_t width, int32_t height, const uint8_t* bytes, size_t length);
    int decode(int32_t width, int32_t height, const gstr& bytes);

    // The shortest run encoding of the picture into out. 0 (out emptied) when nothing is
    // decoded or the size asked for is not the picture's.
    int encode(int32_t width, int32_t height, gstr& out) const;

    bool isDecoded() const noexcept { return m_image.width > 0; }
    bool hasMask() const noexcept { return m_image.hasMask(); }
    int32_t width() const noexcept { return m_image.width; }
    int32_t height() const noexcept { return m_image.height; }
    // The pixels (a transparent pixel holds index 0), the palette and the mask.
    const platform::IndexedImage& image() const noexcept { return m_image; }

    // Builds a picture from one value per pixel, row by row (values as in the runs);
    // 0 for a size out of range or a value 216..254.
    int fromValues(int32_t width, int32_t height, const uint8_t* values);

private:
    platform::IndexedImage m_image;
};
