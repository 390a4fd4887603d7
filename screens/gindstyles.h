// Line and fill styles of screen objects: the LINE_STYLE and FILL_STYLE values, the pens
// and brushes they select, their stream forms, and the drawing infos that hold them (the
// line info of line shapes, the style info of rectangle-shaped states, the DIAL style).
#pragma once

#include <cstdint>

#include "foundation/gcolor.h"
#include "foundation/grect.h"
#include "screens/gdc.h"
#include "screens/gindobject.h"

class gstream;

class gindLineStyle {
public:
    enum : int32_t { notGiven = 0, solid = 1, dashed = 2, dotted = 3, centerLine = 4, breakLine = 5 };
    // Wider than any screen: a width past it comes from a broken file or peer, and would
    // overflow the arithmetic of the bounds grown by half of it.
    static constexpr int32_t maxWidth = 32767;

    // "style, width, colour": 0 bad, 1 the value ended, 2 a comma follows.
    int parse(const char* text, const char** end = nullptr);
    // The parse of a keyword's whole value: 0, 3 or 4 (a style was given before).
    int parseKeyword(const gstr& value);
    void createPen();
    void select(gdc& dc) const { dc.selectPen(pen); }
    // A rectangle grown on each side by half the width, rounded up.
    grect extent(const grect& r) const;
    void transmit(gstream& stream) const;
    // A style code past the known ones, or a width outside 1 to maxWidth, is the stream's
    // protocol error.
    void receive(gstream& stream);

    const platform::DrawPen* pen = nullptr;
    int32_t style = notGiven;
    int32_t width = 0;
    gcolor colour;
};

class gindFillStyle {
public:
    enum : int32_t { notGiven = 0, empty = 1, color = 2, pattern = 3, colorPattern = 4 };

    int parse(const char* text, const char** end = nullptr);
    int parseKeyword(const gstr& value);
    void select(gdc& dc) const { dc.selectFill(brush); }
    void transmit(gstream& stream) const;
    // A kind or pattern index past the tables is the stream's protocol error.
    void receive(gstream& stream);

    gbrushSpec brush;
    int32_t kind = notGiven;
    int32_t patternIndex = 0;
    gcolor first;
    gcolor second;

private:
    void createBrush();
};

// The state info of LINE and SPLINE shapes: one LINE_STYLE.
class gindLineInfo : public gindObjectInfo {
public:
    int parseKeyword(int id, const gstr& value) override;
    int validate() override { return lineStyle.style != gindLineStyle::notGiven ? 1 : 0; }
    const gindLineStyle& getLineInfo() override { return lineStyle; }
    void transmit(gstream& stream) override { lineStyle.transmit(stream); }
    void receive(gstream& stream, gscreenConnection*) override { lineStyle.receive(stream); }

    gindLineStyle lineStyle;
};

// The state info of RECTANGLE and ELLIPSE shapes: a LINE_STYLE and a FILL_STYLE.
class gindStyleInfo : public gindObjectInfo {
public:
    int parseKeyword(int id, const gstr& value) override;
    int validate() override;
    const gindLineStyle& getLineInfo() override { return lineStyle; }
    const gindStyleInfo& getFillInfo() override { return *this; }
    void transmit(gstream& stream) override;
    void receive(gstream& stream, gscreenConnection*) override;

    gindLineStyle lineStyle;
    gindFillStyle fillStyle;
};

// The look of a DIAL bar's state.
class gindDialStyle : public gstationObject {
public:
    int parseKeyword(int id, const gstr& value) override;
    int validate() override;
    grect extent(const grect& r) const { return lineStyle.extent(r); }
    void draw(gdc& dc, const grect& r) const;
    void transmit(gstream& stream) const;
    void receive(gstream& stream);

    gindLineStyle lineStyle;
    gindFillStyle fillStyle;
};
