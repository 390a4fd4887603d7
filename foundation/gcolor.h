// gcolor: a colour of the station file, written "RR-GG-BB" in hexadecimal, with a flag that
// tells whether it was given. gmaskSetting: the MASK and INVERT pair by which an object
// selects a bit of a value.
#pragma once

#include <cstdint>

class gstream;

class gcolor {
public:
    // 0, 1 or 2 like the prefix parsers: 1 the text ended after the colour, 2 a comma
    // followed (end is after it), 0 anything else.
    int parse(const char* text, const char** end);

    void write(gstream& stream) const;
    void read(gstream& stream);

    // The value used for drawing: palette-relative RGB, so that it maps to the nearest
    // entry of the screen palette.
    uint32_t paletteRgb() const noexcept {
        return red + green * 256u + blue * 65536u + 0x02000000u;
    }

    uint8_t set = 0;   // 1 when the colour was given
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
};

struct gmaskSetting {
    uint32_t mask = 0;          // 0 while not given
    uint32_t invertValue = 0;   // XORed into a value before the mask is applied
    int32_t invert = -1;        // 1 YES, 0 NO, -1 while not given
};

// The station-object keyword ids this setting answers to.
namespace gmaskKeywords {
constexpr int invert = 192;   // INVERT
constexpr int mask = 227;     // MASK
constexpr int no = 257;       // NO
constexpr int yes = 478;      // YES
}  // namespace gmaskKeywords

// Parses the value of a MASK or INVERT line into the setting. The result is a station-object
// parse result: 0 accepted, 2 not this setting's keyword, 3 bad value, 4 keyword given twice.
// A refused value leaves the setting as it was.
int parseInvertMask(gmaskSetting& setting, int keywordId, const char* value);
