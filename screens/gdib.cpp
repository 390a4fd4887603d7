/*
 * Turns an 8-bit .bmp into an indexed picture with its top row first. File and resource loading
 * both end in load, which checks the headers and sizes, copies the rows into a local bitmap and
 * only then replaces the palette and picture held. Input refused by those checks therefore leaves
 * an earlier picture in place.
 */
#include "screens/gdib.h"

#include <cstring>
#include <new>

#include "platform/file.h"

namespace {

constexpr size_t fileHeaderSize = 14;
constexpr size_t infoHeaderSize = 40;
constexpr size_t colourTableSize = 1024;
constexpr size_t headersSize = fileHeaderSize + infoHeaderSize + colourTableSize;
// Bounds both sides, so stride times height stays below 2^30 and a negative height can be negated
// without overflow.
constexpr int32_t maxSide = 32767;

// Builds the value byte by byte, lowest first, so neither alignment nor the machine's byte order
// matters.
uint32_t u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

// The caller must supply all 1024 bytes, as only null is checked.
int gdib::createPalette(const uint8_t* colourTable) {
    if (colourTable == nullptr) return 0;
    std::vector<platform::DrawColor> palette(256);
    for (size_t i = 0; i < 256; ++i) {
        const uint8_t* q = colourTable + i * 4;
        palette[i] = platform::DrawColor{q[2], q[1], q[0]};
    }
    m_palette = std::move(palette);
    return 1;
}

int gdib::loadFile(const std::string& path) {
    platform::File file;
    if (file.open(path, platform::FileMode::read) != platform::FileOpenError::none) return 0;
    const int64_t length = file.length();
    // Tested before allocating; the least accepted is 14 + 40 + 1024 = 1078 bytes.
    if (length < int64_t(headersSize) || length > maxFileSize) return 0;
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(size_t(length));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (file.read(bytes.data(), bytes.size()) != length) return 0;
    file.close();
    return load(bytes.data(), bytes.size());
}

int gdib::loadResource(const unsigned char* bytes, size_t size) {
    if (bytes == nullptr) return 0;
    return load(bytes, size);
}

int gdib::load(const uint8_t* bytes, size_t size) {
    // Makes every fixed header and colour table offset used below readable.
    if (size < headersSize) return 0;
    const uint8_t* info = bytes + fileHeaderSize;
    // The colour table is read right after a 40-byte header; a longer header or a
    // compressed picture would be misread, so those are refused.
    if (u32(info) != infoHeaderSize || u16(info + 14) != 8 || u32(info + 16) != 0) return 0;
    const int32_t width = int32_t(u32(info + 4));
    const int32_t rawHeight = int32_t(u32(info + 8));
    if (width <= 0 || width > maxSide || rawHeight == 0 || rawHeight < -maxSide || rawHeight > maxSide) return 0;
    const int32_t height = rawHeight < 0 ? -rawHeight : rawHeight;

    // The pixels are the file's size less the pixels' offset, read from right after the
    // colour table: they must be there, and must cover every row.
    const uint32_t fileSize = u32(bytes + 2);
    const uint32_t pixelOffset = u32(bytes + 10);
    if (fileSize < pixelOffset) return 0;
    const size_t pixelBytes = fileSize - pixelOffset;
    if (pixelBytes > size - headersSize) return 0;
    // Rows are padded to 4 bytes: width 3 gives stride 4, so 8 pixel bytes hold 2 rows. Dividing
    // avoids a product that might overflow.
    const size_t stride = (size_t(width) + 3) & ~size_t(3);
    if (pixelBytes / stride < size_t(height)) return 0;

    platform::IndexedImage bitmap;
    try {
        bitmap.width = width;
        bitmap.height = height;
        bitmap.stride = int32_t(stride);
        bitmap.pixels.resize(stride * size_t(height));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    const uint8_t* pixels = bytes + headersSize;
    for (int32_t y = 0; y < height; ++y) {
        // Positive heights store the bottom row first.
        const int32_t from = rawHeight > 0 ? height - 1 - y : y;
        std::memcpy(bitmap.pixels.data() + size_t(y) * stride, pixels + size_t(from) * stride, stride);
    }
    // Kept after the last refusal, and before the colours are copied from m_palette.
    if (!createPalette(bytes + fileHeaderSize + infoHeaderSize)) return 0;
    bitmap.colors = m_palette;
    m_bitmap = std::move(bitmap);
    return 1;
}
