/*
 * Reads, checks, draws and streams the screen objects that depend on no register. Keywords fill an
 * object's geometry and styles, end() derives the base's bounds from them where they differ, and
 * validate() refuses an object that lacks a part by returning 0 before the base is asked.
 * transmit() writes a type byte, the base state and then the fields; receive() reads the same
 * fields in the same order but not the type byte, which the caller has used to choose the class.
 * The two must therefore be changed together.
 */
#include "screens/ginddrawn.h"

#include <algorithm>

#include "foundation/fsocketerror.h"
#include "foundation/gstream.h"
#include "screens/gdc.h"
#include "station/gkeyword.h"

namespace {

// The frame types in their numbering.
constexpr int frameWords[] = {keywordHline,  keywordVline,   keywordRectangle, keywordRaised, keywordSunken,
                              keywordSunken2, keywordSunken3, keywordWindow,    keywordDialog};

}  // namespace

// --- LINE

int gindLine::parseKeyword(int id, const gstr& value) {
    // The two points keep the order given, so 50, 40, 10, 10 stays a line from (50, 40) to (10,
    // 10); end() normalises a copy.
    if (id == keywordPoints) return gparseRect(value, points);
    if (id == keywordLineStyle) return lineStyle.parseKeyword(value);
    return gindObject::parseKeyword(id, value);
}

void gindLine::end() {
    // isEmpty() means that no points were given, not that the area is zero: a horizontal line such
    // as 10, 10, 50, 10 is accepted.
    if (points.isEmpty() || lineStyle.style == gindLineStyle::notGiven) return;
    // The bounds must hold the thickness of the stroke too. Points 50, 40, 10, 10 with width 3
    // give 8, 8, 52, 42.
    bounds = lineStyle.extent(gnormalisedRect(points));
}

int gindLine::validate() {
    return !points.isEmpty() && lineStyle.style != gindLineStyle::notGiven ? gindObject::validate() : 0;
}

void gindLine::draw(gdc& dc) {
    lineStyle.select(dc);
    dc.drawLine(points);
}

void gindLine::transmit(gstream& stream) {
    stream.writeByte(gscreenObjectType::line);
    transmitState(stream);
    points.write(stream);
    lineStyle.transmit(stream);
}

void gindLine::receive(gstream& stream) {
    receiveState(stream);
    points.read(stream);
    lineStyle.receive(stream);
}

// --- SPLINE

int gindSpline::parseKeyword(int id, const gstr& value) {
    if (id == keywordPoints) {
        // Testing first is enough, as both halves are set together once the whole value has been
        // read.
        if (!first.isEmpty()) return givenTwice;
        grect a, b;
        const char* rest = nullptr;
        // A result of 2 means that a comma and more text follow, 1 that the text has ended. Eight
        // numbers separated by commas are therefore needed; a missing comma after the fourth, or a
        // ninth number, is a bad value and leaves both members untouched.
        if (parseFourInts(a, value.c_str(), &rest) != 2) return badValue;
        if (parseFourInts(b, rest) != 1) return badValue;
        first = a;
        second = b;
        return accepted;
    }
    if (id == keywordLineStyle) return lineStyle.parseKeyword(value);
    return gindObject::parseKeyword(id, value);
}

void gindSpline::end() {
    if (first.isEmpty() || lineStyle.style == gindLineStyle::notGiven) return;
    grect curve;
    // Takes the box of the curve rather than of its control points, which may lie well outside it;
    // extent() then adds the stroke.
    curve.bezierBounds(first, second);
    bounds = lineStyle.extent(curve);
}

int gindSpline::validate() {
    return !first.isEmpty() && lineStyle.style != gindLineStyle::notGiven ? gindObject::validate() : 0;
}

void gindSpline::draw(gdc& dc) {
    lineStyle.select(dc);
    // second holds the end point before its control point, so its two halves are not in the order
    // P2, P3.
    dc.drawBezier(first, second);
}

void gindSpline::transmit(gstream& stream) {
    stream.writeByte(gscreenObjectType::spline);
    transmitState(stream);
    first.write(stream);
    second.write(stream);
    lineStyle.transmit(stream);
}

void gindSpline::receive(gstream& stream) {
    receiveState(stream);
    first.read(stream);
    second.read(stream);
    lineStyle.receive(stream);
}

// --- RECTANGLE and ELLIPSE

int gindShape::parseKeyword(int id, const gstr& value) {
    switch (id) {
    // BOUNDS goes to shapeBounds, not to the base's bounds, because the outline reaches beyond it:
    // 20, 10, 100, 80 with width 1 makes bounds of 19, 9, 101, 81 in end().
    case keywordBounds: return gparseBounds(value, shapeBounds);
    case keywordLineStyle: return lineStyle.parseKeyword(value);
    case keywordFillStyle: return fillStyle.parseKeyword(value);
    default: return gindObject::parseKeyword(id, value);
    }
}

void gindShape::end() {
    if (shapeBounds.isEmpty() || lineStyle.style == gindLineStyle::notGiven) return;
    bounds = lineStyle.extent(shapeBounds);
}

int gindShape::validate() {
    // A fill has to be stated even when none is wanted: FILL_STYLE EMPTY counts as given, a
    // missing line does not.
    const bool complete = !shapeBounds.isEmpty() && lineStyle.style != gindLineStyle::notGiven &&
                          fillStyle.kind != gindFillStyle::notGiven;
    return complete ? gindObject::validate() : 0;
}

// Rectangle and ellipse differ on the wire in the type byte alone, which is why one receive()
// serves both.
void gindShape::transmitShape(gstream& stream, uint8_t type) {
    stream.writeByte(type);
    transmitState(stream);
    shapeBounds.write(stream);
    lineStyle.transmit(stream);
    fillStyle.transmit(stream);
}

void gindShape::receive(gstream& stream) {
    receiveState(stream);
    shapeBounds.read(stream);
    lineStyle.receive(stream);
    fillStyle.receive(stream);
}

void gindRectangle::draw(gdc& dc) {
    lineStyle.select(dc);
    fillStyle.select(dc);
    // shapeBounds includes its last column and row, while the device expects an end one past them.
    // Without the conversion a shape from 10 to 19 would miss its outline at 19.
    dc.device().rectangle(gdc::exclusive(shapeBounds));
}

void gindEllipse::draw(gdc& dc) {
    lineStyle.select(dc);
    fillStyle.select(dc);
    dc.device().ellipse(gdc::exclusive(shapeBounds));
}

// --- TEXT

int gindText::parseKeyword(int id, const gstr& value) {
    switch (id) {
    // Text has no outline, so BOUNDS is stored directly as the base's bounds and no end() is
    // needed.
    case keywordBounds: return gparseBounds(value, bounds);
    case keywordText: return readTextItem(text, value);
    case keywordStyle: return font.parseKeyword(value);
    default: return gindObject::parseKeyword(id, value);
    }
}

int gindText::validate() {
    // A null text means that TEXT was never given. The keyword without a value gives an empty
    // text, which is accepted.
    return !bounds.isEmpty() && !text.isNull() && font.isGiven() ? gindObject::validate() : 0;
}

void gindText::draw(gdc& dc) {
    dc.selectTextStyle(font.textStyle);
    dc.device().drawText(gdc::exclusive(bounds), text.view(), dc.textFormat());
}

void gindText::transmit(gstream& stream) {
    stream.writeByte(gscreenObjectType::text);
    transmitState(stream);
    text.writeTo(stream);
    font.transmit(stream);
}

void gindText::receive(gstream& stream) {
    receiveState(stream);
    text.readFrom(stream);
    font.receive(stream);
}

// --- 3D_RECT

int gind3dRect::parseKeyword(int id, const gstr& value) {
    if (id == keywordBounds) return gparseBounds(value, frameBounds);
    if (id == keywordType) {
        if (frameType != notGiven) return givenTwice;
        int word = -1;
        if (gparseKeywordId(value.c_str(), word) != 1) return badValue;
        const int* found = std::find(std::begin(frameWords), std::end(frameWords), word);
        if (found == std::end(frameWords)) return badValue;
        // The position in frameWords plus one is the number that is drawn and sent: VLINE, at
        // index 1, becomes 2. Zero stays free for notGiven, so reordering the table would change
        // what peers display.
        frameType = static_cast<int32_t>(found - std::begin(frameWords)) + 1;
        return accepted;
    }
    return gindObject::parseKeyword(id, value);
}

int gind3dRect::validate() {
    return !frameBounds.isEmpty() && frameType != notGiven ? gindObject::validate() : 0;
}

void gind3dRect::draw(gdc& dc) { dc.drawFrame(frameBounds, frameType); }

void gind3dRect::transmit(gstream& stream) {
    // Returns before the type byte, so that nothing of an unknown object gets into an older peer's
    // stream.
    if (stream.peerVersion() < gpeerSince::newerScreenObjects) return;
    stream.writeByte(gscreenObjectType::rect3d);
    transmitState(stream);
    frameBounds.write(stream);
    stream.writeByte(static_cast<uint8_t>(frameType));
}

void gind3dRect::receive(gstream& stream) {
    receiveState(stream);
    frameBounds.read(stream);
    uint8_t byte = 0;
    // The byte is read as signed, so 0xFF becomes -1. The test below refuses it, as it does 0 and
    // anything above 9, before frameType is changed.
    const int32_t type = static_cast<int8_t>(stream.readByte(byte));
    if (type < 1 || type > lastType) throw fsocketError(fsocketError::protocolError);
    frameType = type;
}
