/*
 * Reads line and fill styles from definition text or from a stream and turns them into the pen and
 * brush used for drawing. Both ways in check their ranges and end in createPen or createBrush, so
 * the drawing resource follows the stored values. A keyword's value is parsed into a temporary
 * that replaces the style only when accepted, and notGiven marks a style still open, which is how
 * repeats and omissions are noticed. The info and dial classes combine a line and a fill style,
 * require both in validate, and stream the line before the fill.
 */
#include "screens/gindstyles.h"

#include "foundation/fsocketerror.h"
#include "foundation/gstr.h"
#include "foundation/gstream.h"
#include "screens/gbrushcache.h"
#include "screens/gpatternbrushes.h"
#include "screens/gpencache.h"
#include "station/gkeyword.h"

namespace {

// There is one static brush because createBrush stores its address in fill styles, so it has to
// outlive them.
const platform::DrawBrush& hollowBrush() {
    static const platform::DrawBrush brush = [] {
        platform::DrawBrush b;
        b.kind = platform::DrawBrush::Kind::hollow;
        return b;
    }();
    return brush;
}

// The style codes in keyword order; the pen cache numbers them from 0.
constexpr int lineStyleWords[] = {keywordSolid, keywordDashed, keywordDotted, keywordCenterLine, keywordBreakLine};

// The result of a member's whole value as a keyword's result.
int asKeywordResult(int parsed) { return parsed == 1 ? gstationObject::accepted : gstationObject::badValue; }

[[noreturn]] void protocolError() { throw fsocketError(fsocketError::protocolError); }

}  // namespace

// --- line style

int gindLineStyle::parse(const char* text, const char** end) {
    // The prefix parsers return 0 for a failure, 1 when the text ends after the item and 2 when
    // more follows, so the word and the width must both give 2. Members are assigned only after
    // the colour has been read, which leaves the style untouched on failure.
    const char* p = nullptr;
    int id = -1;
    if (gparseKeywordIdPrefix(text, &p, id) != 2) return 0;
    int32_t code = notGiven;
    for (int i = 0; i < 5; ++i) {
        // Codes start at 1, so the second word, dashed, gets code 2; createPen takes the 1 off
        // again for the cache.
        if (lineStyleWords[i] == id) code = i + 1;
    }
    if (code == notGiven) return 0;
    int32_t w = 0;
    if (gparseInt32Prefix(p, &p, w) != 2 || w <= 0 || w > maxWidth) return 0;
    gcolor c;
    const int result = c.parse(p, end);
    if (result == 0) return 0;
    style = code;
    width = w;
    colour = c;
    createPen();
    return result;
}

int gindLineStyle::parseKeyword(const gstr& value) {
    // Tested before parsing, so a repeat is reported as givenTwice even if its value is malformed,
    // and the first style stays.
    if (style != notGiven) return gstationObject::givenTwice;
    // Only a value that ends after its colour is taken.
    gindLineStyle parsed;
    const int result = asKeywordResult(parsed.parse(value.c_str()));
    if (result == gstationObject::accepted) *this = parsed;
    return result;
}

// Needs a style that has been given, since the cache index is derived from its code.
void gindLineStyle::createPen() { pen = gpenCache::get(style - 1, width, colour.paletteRgb()); }

grect gindLineStyle::extent(const grect& r) const {
    grect out;
    // Half the pen's width, rounded up so that an odd width is fully covered: width 3 gives 2,
    // width 4 also gives 2, and width 1 gives 1.
    const int32_t grow = (width + 1) / 2;
    r.inflate(out, -grow, -grow);
    return out;
}

void gindLineStyle::transmit(gstream& stream) const {
    stream.writeByte(static_cast<uint8_t>(style));
    if (style == notGiven) return;
    stream.writeInt32(width);
    colour.write(stream);
}

void gindLineStyle::receive(gstream& stream) {
    uint8_t byte = 0;
    // The byte is read as signed, so 255 becomes -1, before it is compared with the range of
    // codes.
    const int32_t code = static_cast<int8_t>(stream.readByte(byte));
    if (code < notGiven || code > breakLine) protocolError();
    style = code;
    // Dropped before the early return, so a style received as not given does not keep the pen of
    // an earlier one.
    pen = nullptr;
    if (style == notGiven) return;
    stream.readInt32(width);
    // The same range as parse accepts, applied before a pen is made from the width.
    if (width < 1 || width > maxWidth) protocolError();
    colour.read(stream);
    createPen();
}

// --- fill style

int gindFillStyle::parse(const char* text, const char** end) {
    const char* p = nullptr;
    int id = -1;
    const int afterKind = gparseKeywordIdPrefix(text, &p, id);
    if (afterKind == 0) return 0;
    int result = 0;
    int32_t index = 0;
    gcolor a, b;
    switch (id) {
    case keywordEmpty:
        // This kind takes no arguments, so it passes on the position after the word and returns
        // the word's own result; text that follows is left to the caller.
        kind = empty;
        if (end) *end = p;
        createBrush();
        return afterKind;
    case keywordColor:
        if (afterKind != 2 || (result = a.parse(p, end)) == 0) return 0;
        kind = color;
        break;
    case keywordPattern:
        // The index and the first colour must each be followed by more text; only the second
        // colour may end it. The index has to lie from 0 to size - 1, because createBrush uses it
        // to pick the pattern.
        if (afterKind != 2 || gparseInt32Prefix(p, &p, index) != 2 || index < 0 ||
            index >= gpatternBrushTable::size) {
            return 0;
        }
        if (a.parse(p, &p) != 2 || (result = b.parse(p, end)) == 0) return 0;
        kind = pattern;
        break;
    case keywordColorPattern:
        // The index is the last item here, so its end position goes to the caller, or into p when
        // the caller did not ask for it.
        if (afterKind != 2 || (result = gparseInt32Prefix(p, end ? end : &p, index)) == 0 || index < 0 ||
            index >= gcolorPatternBrushTable::size) {
            return 0;
        }
        kind = colorPattern;
        break;
    default:
        return 0;
    }
    // Values that the kind does not use are reset as well: a plain colour leaves index 0 and a
    // default second colour.
    patternIndex = index;
    first = a;
    second = b;
    createBrush();
    return result;
}

int gindFillStyle::parseKeyword(const gstr& value) {
    if (kind != notGiven) return gstationObject::givenTwice;
    gindFillStyle parsed;
    const int result = asKeywordResult(parsed.parse(value.c_str()));
    if (result == gstationObject::accepted) *this = parsed;
    return result;
}

void gindFillStyle::createBrush() {
    // Cleared first, so a kind of notGiven leaves no brush from an earlier style.
    brush = gbrushSpec{};
    switch (kind) {
    case empty: brush.brush = &hollowBrush(); break;
    case color: brush.brush = gbrushCache::get(first.paletteRgb()); break;
    case pattern: brush.init(patternIndex, first, second); break;
    case colorPattern: brush.brush = gcolorPatternBrushTable::brush(patternIndex); break;
    default: break;
    }
}

void gindFillStyle::transmit(gstream& stream) const {
    // The kind tells the reader which fields follow, so the cases here and in receive must keep
    // the same fields in the same order.
    stream.writeByte(static_cast<uint8_t>(kind));
    switch (kind) {
    case color: first.write(stream); break;
    case pattern:
        stream.writeInt32(patternIndex);
        first.write(stream);
        second.write(stream);
        break;
    case colorPattern: stream.writeInt32(patternIndex); break;
    default: break;
    }
}

void gindFillStyle::receive(gstream& stream) {
    uint8_t byte = 0;
    const int32_t code = static_cast<int8_t>(stream.readByte(byte));
    if (code < notGiven || code > colorPattern) protocolError();
    // The fields are read into locals and assigned after the checks, so a protocol error leaves
    // the previous style and brush whole.
    int32_t index = 0;
    gcolor a, b;
    switch (code) {
    case color: a.read(stream); break;
    case pattern:
        stream.readInt32(index);
        if (index < 0 || index >= gpatternBrushTable::size) protocolError();
        a.read(stream);
        b.read(stream);
        break;
    case colorPattern:
        stream.readInt32(index);
        if (index < 0 || index >= gcolorPatternBrushTable::size) protocolError();
        break;
    default: break;
    }
    kind = code;
    patternIndex = index;
    first = a;
    second = b;
    createBrush();
}

// --- the infos

int gindLineInfo::parseKeyword(int id, const gstr& value) {
    if (id == keywordLineStyle) return lineStyle.parseKeyword(value);
    return gindObjectInfo::parseKeyword(id, value);
}

namespace {

int parseStyles(int id, const gstr& value, gindLineStyle& line, gindFillStyle& fill, bool& mine) {
    // The flag separates a style keyword that was refused, whose result must be returned, from a
    // keyword that belongs to the base class. In the second case both callers ignore the result.
    mine = true;
    if (id == keywordLineStyle) return line.parseKeyword(value);
    if (id == keywordFillStyle) return fill.parseKeyword(value);
    mine = false;
    return gstationObject::unknownKeyword;
}

bool bothGiven(const gindLineStyle& line, const gindFillStyle& fill) {
    return line.style != gindLineStyle::notGiven && fill.kind != gindFillStyle::notGiven;
}

}  // namespace

int gindStyleInfo::parseKeyword(int id, const gstr& value) {
    bool mine = false;
    const int result = parseStyles(id, value, lineStyle, fillStyle, mine);
    return mine ? result : gindObjectInfo::parseKeyword(id, value);
}

// A missing line or fill style gives 0 without asking the base class.
int gindStyleInfo::validate() { return bothGiven(lineStyle, fillStyle) ? gindObjectInfo::validate() : 0; }

void gindStyleInfo::transmit(gstream& stream) {
    lineStyle.transmit(stream);
    fillStyle.transmit(stream);
}

void gindStyleInfo::receive(gstream& stream, gscreenConnection*) {
    lineStyle.receive(stream);
    fillStyle.receive(stream);
}

int gindDialStyle::parseKeyword(int id, const gstr& value) {
    bool mine = false;
    const int result = parseStyles(id, value, lineStyle, fillStyle, mine);
    return mine ? result : gstationObject::parseKeyword(id, value);
}

int gindDialStyle::validate() { return bothGiven(lineStyle, fillStyle) ? gstationObject::validate() : 0; }

void gindDialStyle::draw(gdc& dc, const grect& r) const {
    // Pen and brush are selected before the rectangle is drawn, since the device outlines and
    // fills with the current ones.
    lineStyle.select(dc);
    fillStyle.select(dc);
    dc.device().rectangle(gdc::exclusive(r));
}

void gindDialStyle::transmit(gstream& stream) const {
    lineStyle.transmit(stream);
    fillStyle.transmit(stream);
}

void gindDialStyle::receive(gstream& stream) {
    lineStyle.receive(stream);
    fillStyle.receive(stream);
}
