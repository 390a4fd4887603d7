// gdib: an ordinary 8-bit .bmp picture with its own 256-colour table, as the splash
// window shows it: the pixels (top row first) and the palette made from the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/drawdevice.h"

class gdib {
public:
    // Files larger than this are refused before they are read.
    static constexpr int64_t maxFileSize = int64_t(256) << 20;

    // 1 when the file is an uncompressed 8-bit bitmap with a full 256-entry colour table
    // right after its 40-byte information header and enough pixel bytes for its size;
    // 0 otherwise, the picture unchanged.
    int loadFile(const std::string& path);
    // The same from the bytes of a .bmp file compiled into the program.
    int loadResource(const unsigned char* bytes, size_t size);
    // Makes the 256-entry palette from a colour table of 256 {blue, green, red, 0}
    // entries (1024 bytes) and attaches it; 1 on success.
    int createPalette(const uint8_t* colourTable);

    bool isLoaded() const noexcept { return m_bitmap.width > 0; }
    const platform::IndexedImage& bitmap() const noexcept { return m_bitmap; }
    const std::vector<platform::DrawColor>& palette() const noexcept { return m_palette; }

private:
    int load(const uint8_t* bytes, size_t size);

    platform::IndexedImage m_bitmap;
    std::vector<platform::DrawColor> m_palette;
};
