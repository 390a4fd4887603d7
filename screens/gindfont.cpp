/*
 * Keeps the table of font families and reads, streams and applies the font settings of texts and
 * exponents. A font is read either from a keyword value or from a peer; both ways check everything
 * first, then store the fields and call build(), which makes the text style used for drawing. A
 * text format holds changes relative to a font: applyTo() puts them into a font that the caller
 * passes. Families are held as pointers into the table and travel by name.
 */
#include "screens/gindfont.h"

#include <algorithm>
#include <cstdio>

#include "foundation/fsocketerror.h"
#include "foundation/gstream.h"
#include "station/gkeyword.h"

namespace {

// Owns the families as members and enters them in a table for finding them by name. Adding one
// means naming it in the constructor's list and in the destructor's.
struct familyTable {
    familyTable() {
        for (gfontFamily* f : {&defaultFamily, &alternate, &monospace, &serif, &sansSerif, &helvetica, &times, &courier}) {
            table.insert(f);
        }
    }
    ~familyTable() {
        // The entries are members; the table must not delete them.
        for (gfontFamily* f : {&defaultFamily, &alternate, &monospace, &serif, &sansSerif, &helvetica, &times, &courier}) {
            table.remove(f);
        }
    }
    // The faces of the first three follow the system's fonts; the application sets them.
    gfontFamily defaultFamily{"DEFAULT", ""};
    gfontFamily alternate{"ALTERNATE", ""};
    gfontFamily monospace{"MONOSPACE", "Monospace"};
    gfontFamily serif{"SERIF", "MS Serif"};
    gfontFamily sansSerif{"SANS SERIF", "MS SansSerif"};
    gfontFamily helvetica{"HELVETICA", "Arial"};
    gfontFamily times{"TIMES", "Times New Roman"};
    gfontFamily courier{"COURIER", "Courier New"};
    // Declared last, so it is destroyed first, while the families it once pointed to still exist.
    jhashNoCaseTable table{250};
};

familyTable& families() {
    // Built at the first call, so a lookup made during the start-up of another source file already
    // finds the families. They stay at the same address, which lets fonts hold plain pointers to
    // them.
    static familyTable instance;
    return instance;
}

// The codes are stored in the font and sent to peers, so they must keep their values.
struct styleWord {
    int keyword;
    int32_t code;
};
constexpr styleWord styleWords[] = {{keywordNormal, 0}, {keywordBold, 1}, {keywordItalic, 2}, {keywordBoldItalic, 3}};
constexpr styleWord alignmentWords[] = {{keywordLeft, 0}, {keywordCenter, 1}, {keywordRight, 2}};

template <size_t N>
int32_t codeOf(const styleWord (&words)[N], int id) {
    for (const styleWord& w : words) {
        if (w.keyword == id) return w.code;
    }
    // -1 marks a keyword that exists but does not belong to this list, such as LEFT where a style
    // is expected.
    return -1;
}

[[noreturn]] void protocolError() { throw fsocketError(fsocketError::protocolError); }

}  // namespace

// name belongs to the base and is set in the body; it is the key under which the table finds the
// family.
gfontFamily::gfontFamily(const char* familyName, const char* face) : m_face(face) { name = gstr(familyName); }

gfontFamily* gfontFamily::find(const gstr& name) { return static_cast<gfontFamily*>(families().table.find(name)); }
gfontFamily& gfontFamily::defaultFamily() { return families().defaultFamily; }
gfontFamily& gfontFamily::alternateFamily() { return families().alternate; }
gfontFamily& gfontFamily::monospaceFamily() { return families().monospace; }

// --- gindFont

int gindFont::parse(const char* text, const char** end) {
    gstr name;
    const char* p = nullptr;
    // A result of 2 means that another item follows, which holds for every item but the colour.
    // "TIMES, NORMAL, 10, LEFT, 00-00-00" gives style 0, size 10 and alignment 0; leaving out the
    // colour makes the alignment the last item and the parse fails.
    if (name.readToken(text, &p, 0) != 2) return 0;
    const gfontFamily* f = gfontFamily::find(name);
    if (!f) return 0;
    int id = -1;
    if (gparseKeywordIdPrefix(p, &p, id) != 2) return 0;
    const int32_t s = codeOf(styleWords, id);
    if (s < 0) return 0;
    int32_t height = 0;
    if (gparseInt32Prefix(p, &p, height) != 2 || height < minimumSize) return 0;
    if (gparseKeywordIdPrefix(p, &p, id) != 2) return 0;
    const int32_t a = codeOf(alignmentWords, id);
    if (a < 0) return 0;
    gcolor c;
    // The colour's own result is passed on, so the caller can tell whether the text ended (1) or
    // goes on at end.
    const int result = c.parse(p, end);
    if (result == 0) return 0;
    // Nothing is stored until the whole text has been accepted, so a failed parse leaves the font
    // as it was.
    family = f;
    style = s;
    size = height;
    alignment = a;
    colour = c;
    build();
    return result;
}

int gindFont::parseKeyword(const gstr& value) {
    if (isGiven()) return gstationObject::givenTwice;
    gindFont parsed;
    // Anything but 1 is refused, including a valid font followed by a further item.
    if (parsed.parse(value.c_str()) != 1) return gstationObject::badValue;
    *this = parsed;
    return gstationObject::accepted;
}

// textStyle is derived from the other fields and is what drawing uses, so a change to any of them
// has no effect until this is called.
void gindFont::build() { textStyle.set(family, style, size, alignment, colour); }

// A font without a family sends the default family's name, since a pointer means nothing to the
// peer; its size of 0 still tells the receiver that it was never given.
void gindFont::transmit(gstream& stream) const {
    (family ? *family : gfontFamily::defaultFamily()).name.writeTo(stream);
    stream.writeByte(static_cast<uint8_t>(style));
    stream.writeInt32(size);
    stream.writeByte(static_cast<uint8_t>(alignment));
    colour.write(stream);
}

void gindFont::receive(gstream& stream) {
    gstr name;
    name.readFrom(stream);
    uint8_t byte = 0;
    // Reading the byte as signed turns 0xFF into -1, which the range check refuses along with
    // codes that are too large.
    const int32_t s = static_cast<int8_t>(stream.readByte(byte));
    int32_t height = 0;
    stream.readInt32(height);
    const int32_t a = static_cast<int8_t>(stream.readByte(byte));
    gcolor c;
    c.read(stream);
    // Style and alignment choose table entries; the size sizes a font. A font
    // that was never given (a LABEL without STYLE) travels with size 0 and stays so.
    if (s < 0 || s > 3 || a < 0 || a > 2 || height < 0 || (height > 0 && height < minimumSize)) protocolError();
    if (height == 0) {
        *this = gindFont();
        return;
    }
    const gfontFamily* f = name.isNull() ? nullptr : gfontFamily::find(name);
    // A family name that this side does not know is not an error: the text is shown in the default
    // family.
    family = f ? f : &gfontFamily::defaultFamily();
    style = s;
    size = height;
    alignment = a;
    colour = c;
    build();
}

// --- gindTextFormat

int gindTextFormat::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordFont: {
        if (family) return givenTwice;
        gstr name;
        if (name.parseSingleValue(value.c_str(), 1) != 1) return badValue;
        // An unknown name leaves family null, so the keyword still counts as not given. In a
        // station file it is a bad value, whereas receive() falls back to the default family.
        family = gfontFamily::find(name);
        return family ? accepted : badValue;
    }
    case keywordSize: {
        if (sizeReduction != -1) return givenTwice;
        const char* p = nullptr;
        int32_t change = 0, up = 0;
        if (gparseInt32Prefix(value.c_str(), &p, change) != 2 || gparseInt32(p, up) != 1) return badValue;
        if (change > 0 || up < 0) return badValue;
        // The first number is a change of zero or less and is stored with its sign turned: "-2, 3"
        // gives a reduction of 2 and a raise of 3. That keeps -1 free to mean not given.
        sizeReduction = -change;
        raise = up;
        return accepted;
    }
    case keywordWidth: {
        if (width != 0) return givenTwice;
        int32_t n = 0;
        if (gparseInt32(value.c_str(), n) != 1 || n < 0) return badValue;
        width = n;
        return accepted;
    }
    case keywordPlusSign:
        return readBooleanKeyword(value, plusSign, keywordYes, keywordNo);
    default:
        return gstationObject::parseKeyword(id, value);
    }
}

// Replaces the markers for keywords that were not given by their defaults. A null family stays, as
// it means keeping the family of the font.
void gindTextFormat::end() {
    if (width == 0) width = 1;
    if (plusSign == -1) plusSign = 1;
    if (sizeReduction == -1) sizeReduction = 0;
}

// Returns 1 for a single item that is not empty and 0 otherwise, in which case the old text stays.
int gindTextFormat::setText(const gstr& value) {
    gstr item;
    if (item.parseSingleValue(value.c_str()) != 1 || item.length() == 0) return 0;
    text.take(item);
    return 1;
}

// Changes the caller's font in place, so it should be a copy if the original is still needed. A
// size of 12 with a reduction of 3 becomes 9; the lower limit stops a large reduction. The raise
// is returned because the font has no field for it.
int32_t gindTextFormat::applyTo(gindFont& font) const {
    if (family) font.family = family;
    font.size = std::max<int32_t>(font.size - sizeReduction, gindFont::minimumSize);
    font.build();
    return raise;
}

gstr gindTextFormat::formatExponent(int32_t exponent) const {
    char digits[32];
    // The limit of 16 digits, with a sign and the closing zero, fits the buffer of 32 whatever
    // width was stored.
    const int32_t w = std::clamp<int32_t>(width, 1, 16);
    if (exponent < 0) {
        // The width counts digits without the sign: -5 at width 2 gives "-05", and 5 gives "+05"
        // with the plus sign on. The exponent is widened before it is negated, because the lowest
        // 32-bit value has no positive counterpart in 32 bits.
        std::snprintf(digits, sizeof digits, "-%0*lld", static_cast<int>(w), -static_cast<long long>(exponent));
    } else {
        std::snprintf(digits, sizeof digits, "%s%0*d", plusSign == 1 ? "+" : "", static_cast<int>(w), exponent);
    }
    return gstr(digits);
}

void gindTextFormat::transmit(gstream& stream) const {
    text.writeTo(stream);
    stream.writeInt32(width);
    stream.writeByte(plusSign == 1 ? 1 : 0);
    if (family) {
        family->name.writeTo(stream);
    } else {
        gstr().writeTo(stream);
    }
    stream.writeInt32(sizeReduction);
    stream.writeInt32(raise);
}

void gindTextFormat::receive(gstream& stream) {
    gstr t, name;
    t.readFrom(stream);
    if (t.isNull()) protocolError();
    int32_t w = 0, reduction = 0, up = 0;
    stream.readInt32(w);
    uint8_t byte = 0;
    const int32_t plus = stream.readByte(byte) != 0 ? 1 : 0;
    name.readFrom(stream);
    stream.readInt32(reduction);
    stream.readInt32(up);
    // The members change only after everything has been read, so a stream that fails on the way
    // leaves the format as it was.
    text.take(t);
    width = w;
    plusSign = plus;
    const gfontFamily* f = name.isNull() ? nullptr : gfontFamily::find(name);
    // A null name means that the sender set no family and stays null; a name unknown here becomes
    // the default family.
    family = name.isNull() ? nullptr : (f ? f : &gfontFamily::defaultFamily());
    sizeReduction = reduction;
    raise = up;
}
