/*
 * Parses a color written as three hexadecimal pairs, such as FF-80-00 for 255, 128, 0, and streams
 * it as a flag byte followed by the components when the flag is set. parseInvertMask fills a
 * gmaskSetting from one keyword and value per call, returning 0 on success and 2, 3 or 4
 * otherwise.
 */
#include "foundation/gcolor.h"

#include "foundation/gstr.h"
#include "foundation/gstream.h"

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two hexadecimal digits at p, or -1.
int hexPair(const char* p) {
    int hi = hexDigit(p[0]);
    if (hi < 0) return -1;
    int lo = hexDigit(p[1]);
    if (lo < 0) return -1;
    return hi * 16 + lo;
}

}  // namespace

int gcolor::parse(const char* text, const char** end) {
    if (!text) return 0;
    // Each check stops at the first character that does not fit, so a short text is never
    // read past its NUL.
    int r = hexPair(text);
    if (r < 0 || text[2] != '-') return 0;
    int g = hexPair(text + 3);
    if (g < 0 || text[5] != '-') return 0;
    int b = hexPair(text + 6);
    if (b < 0) return 0;
    const char* after = nullptr;
    int result = gparseSeparator(text + 8, &after);
    if (result == 0) return 0;
    // Assigned only after the whole text has been accepted, so a failed parse leaves the color as
    // it was.
    red = static_cast<uint8_t>(r);
    green = static_cast<uint8_t>(g);
    blue = static_cast<uint8_t>(b);
    set = 1;
    if (end) *end = after;
    return result;
}

void gcolor::write(gstream& stream) const {
    stream.writeByte(set);
    if (set) {
        uint8_t rgb[3] = {red, green, blue};
        stream.write(rgb, 3);
    }
}

void gcolor::read(gstream& stream) {
    stream.readByte(set);
    // After a zero flag write has put nothing more in the stream, so the old components stay in
    // place.
    if (set) {
        uint8_t rgb[3];
        stream.readRaw(rgb, 3);
        red = rgb[0];
        green = rgb[1];
        blue = rgb[2];
    }
}

int parseInvertMask(gmaskSetting& setting, int keywordId, const char* value) {
    if (keywordId == gmaskKeywords::invert) {
        // -1 stands for not given yet, so a second invert setting returns 4.
        if (setting.invert != -1) return 4;
        int id = -1;
        if (gparseKeywordId(value, id) != 1) return 3;
        if (id == gmaskKeywords::yes) setting.invert = 1;
        else if (id == gmaskKeywords::no) setting.invert = 0;
        else return 3;
        return 0;
    }
    if (keywordId == gmaskKeywords::mask) {
        if (setting.mask != 0) return 4;
        const char* rest = nullptr;
        uint32_t mask = 0;
        int result = gparseUInt32Prefix(value, &rest, mask);
        // Zero marks a mask not given yet, so it cannot be accepted as a value.
        if (result == 0 || mask == 0) return 3;
        uint32_t invertValue = 0;
        if (result == 2 && gparseUInt32(rest, invertValue) != 1) return 3;
        // Stored only once both numbers have parsed.
        setting.mask = mask;
        setting.invertValue = invertValue;
        return 0;
    }
    return 2;
}
