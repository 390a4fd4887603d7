/*
 * Turns run bytes into an indexed picture with padded rows and an optional mask, and back again.
 * Decoding checks the size and the byte count, fills a local image run by run, and replaces the
 * held picture only once the bytes have matched to the end. Building from plain values goes
 * through the same decoding, so the value checks live in one place. Encoding reads the held
 * picture and therefore needs an earlier successful decode.
 */
#include "screens/gimage.h"

#include <new>
#include <string>

#include "foundation/gstr.h"
#include "screens/gpalette.h"

namespace {

// Rounds up to a multiple of 4: for width 5, -5 & 3 is 3, which gives 8.
int32_t pixelStride(int32_t width) { return width + ((-width) & 3); }
// Mask rows are padded to 32 bits, the row alignment the painter wants.
int32_t maskStride(int32_t width) { return ((width + 31) / 32) * 4; }

// A size can pass on its sides and still fail on its area: 30000 by 30000 is 900 million pixels.
bool sizeInRange(int32_t width, int32_t height) {
    return width > 0 && height > 0 && width <= gimage::maxSide && height <= gimage::maxSide &&
           int64_t(width) * height <= gimage::maxPixels;
}

std::vector<platform::DrawColor> paletteTable() {
    std::vector<platform::DrawColor> colors;
    colors.reserve(gpaletteSize);
    for (int32_t i = 0; i < gpaletteSize; ++i) colors.push_back(gpaletteColor(i));
    return colors;
}

}  // namespace

int gimage::decode(int32_t width, int32_t height, const gstr& bytes) {
    return decode(width, height, reinterpret_cast<const uint8_t*>(bytes.data()), size_t(bytes.length()));
}

int gimage::decode(int32_t width, int32_t height, const uint8_t* bytes, size_t length) {
    if (!sizeInRange(width, height) || (bytes == nullptr && length != 0)) return 0;
    // Every row takes at least one run per 256 pixels: too few bytes for the size cannot
    // decode, so they are refused before the image is allocated.
    const int64_t runsPerRow = (int64_t(width) + 255) / 256;
    // For 300 by 2 pixels a row needs two runs, so fewer than 8 bytes are refused. A null pointer
    // with length 0 ends here too, since a size in range needs at least 2 bytes.
    if (int64_t(length) < runsPerRow * height * 2) return 0;

    platform::IndexedImage image;
    try {
        image.width = width;
        image.height = height;
        image.stride = pixelStride(width);
        image.maskStride = maskStride(width);
        // The zero fill is what leaves index 0 under transparent pixels and in the row padding,
        // which the loop below does not write.
        image.pixels.assign(size_t(image.stride) * size_t(height), 0);
        image.mask.assign(size_t(image.maskStride) * size_t(height), 0);
        image.colors = paletteTable();
    } catch (const std::bad_alloc&) {
        return 0;
    }

    const uint8_t* p = bytes;
    const uint8_t* const end = bytes + length;
    bool anyTransparent = false;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = image.pixels.data() + size_t(y) * size_t(image.stride);
        uint8_t* maskRow = image.mask.data() + size_t(y) * size_t(image.maskStride);
        int32_t x = 0;
        while (x < width) {
            if (end - p < 2) return 0;
            const uint8_t value = p[0];
            const int32_t count = int32_t(p[1]) + 1;
            p += 2;
            // This must come before the two loops below, which write count pixels without checking
            // the end of the row.
            if ((value >= gpaletteSize && value != transparentValue) || count > width - x) return 0;
            if (value == transparentValue) {
                anyTransparent = true;
                // The leftmost pixel is the top bit of its byte: x = 10 sets 0x20 in byte 1.
                for (int32_t i = x; i < x + count; ++i) maskRow[i / 8] |= uint8_t(0x80 >> (i & 7));
            } else {
                for (int32_t i = x; i < x + count; ++i) row[i] = value;
            }
            x += count;
        }
    }
    if (p != end) return 0;
    // Whether a mask is needed is known only after the last row, so it is allocated up front and
    // dropped here.
    if (!anyTransparent) {
        image.mask.clear();
        image.maskStride = 0;
    }
    // The held picture changes only here, so the failing returns above leave it as it was.
    m_image = std::move(image);
    return 1;
}

int gimage::fromValues(int32_t width, int32_t height, const uint8_t* values) {
    if (!sizeInRange(width, height) || values == nullptr) return 0;
    // Each row as runs of one pixel: decode then checks the values and builds the image.
    std::string runs;
    runs.reserve(size_t(width) * size_t(height) * 2);
    for (int64_t i = 0; i < int64_t(width) * height; ++i) {
        runs.push_back(char(values[i]));
        // The length byte holds the length minus 1, so zero is a run of one pixel.
        runs.push_back(0);
    }
    return decode(width, height, reinterpret_cast<const uint8_t*>(runs.data()), runs.size());
}

int gimage::encode(int32_t width, int32_t height, gstr& out) const {
    if (!isDecoded() || width != m_image.width || height != m_image.height) {
        out.assign("", 0);
        return 0;
    }
    std::string runs;
    for (int32_t y = 0; y < height; ++y) {
        int32_t value = -1;   // no run yet
        int32_t count = 0;
        for (int32_t x = 0; x < width; ++x) {
            const int32_t pixel = m_image.transparent(x, y) ? transparentValue : m_image.index(x, y);
            // A length minus 1 has to fit a byte, so 300 equal pixels become runs of 256 and 44.
            if (pixel == value && count < 256) {
                ++count;
                continue;
            }
            if (count > 0) {
                runs.push_back(char(value));
                runs.push_back(char(count - 1));
            }
            value = pixel;
            count = 1;
        }
        // The row's last run is still open here. Its count is at least 1 because a decoded picture
        // has a width above zero.
        runs.push_back(char(value));
        runs.push_back(char(count - 1));
    }
    out.assign(runs.data(), int32_t(runs.size()));
    return 1;
}
