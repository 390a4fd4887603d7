// The drawn objects of a screen: lines, Bezier curves, rectangles, ellipses, texts and
// three-dimensional panels, bound to no register.
#pragma once

#include <cstdint>

#include "screens/gindfont.h"
#include "screens/gindobject.h"
#include "screens/gindstyles.h"

// The type bytes of objects in the screen stream.
namespace gscreenObjectType {
constexpr uint8_t line = 1;
constexpr uint8_t spline = 2;
constexpr uint8_t bitmap = 3;
constexpr uint8_t text = 4;
constexpr uint8_t rectangle = 5;
constexpr uint8_t ellipse = 6;
constexpr uint8_t bistate = 7;
constexpr uint8_t multiState = 8;
constexpr uint8_t digital = 9;
constexpr uint8_t analog = 10;
constexpr uint8_t string = 11;
constexpr uint8_t label = 12;
constexpr uint8_t dial = 13;
constexpr uint8_t graph = 14;
constexpr uint8_t rect3d = 15;
constexpr uint8_t marker = 16;
}  // namespace gscreenObjectType

class gindLine : public gindObject {
public:
    using gindObject::gindObject;
    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override;
    void draw(gdc& dc) override;
    void transmit(gstream& stream) override;
    void receive(gstream& stream) override;

    grect points;  // the start point in (x1, y1), the end point in (x2, y2)
    gindLineStyle lineStyle;
};

class gindSpline : public gindObject {
public:
    using gindObject::gindObject;
    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override;
    void draw(gdc& dc) override;
    void transmit(gstream& stream) override;
    void receive(gstream& stream) override;

    grect first;   // P0 in (x1, y1), its control point P1 in (x2, y2)
    grect second;  // P3 in (x1, y1), its control point P2 in (x2, y2)
    gindLineStyle lineStyle;
};

// The base of rectangles and ellipses.
class gindShape : public gindObject {
public:
    using gindObject::gindObject;
    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override;
    void transmitShape(gstream& stream, uint8_t type);
    void receive(gstream& stream) override;

    grect shapeBounds;
    gindLineStyle lineStyle;
    gindFillStyle fillStyle;
};

class gindRectangle : public gindShape {
public:
    using gindShape::gindShape;
    void draw(gdc& dc) override;
    void transmit(gstream& stream) override { transmitShape(stream, gscreenObjectType::rectangle); }
};

class gindEllipse : public gindShape {
public:
    using gindShape::gindShape;
    void draw(gdc& dc) override;
    void transmit(gstream& stream) override { transmitShape(stream, gscreenObjectType::ellipse); }
};

class gindText : public gindObject {
public:
    using gindObject::gindObject;
    int parseKeyword(int id, const gstr& value) override;
    int validate() override;
    void draw(gdc& dc) override;
    void transmit(gstream& stream) override;
    void receive(gstream& stream) override;

    gstr text;
    gindFont font;
};

class gind3dRect : public gindObject {
public:
    using gindObject::gindObject;
    enum : int32_t { notGiven = 0, lastType = 9 };
    int parseKeyword(int id, const gstr& value) override;
    void end() override { bounds = frameBounds; }
    int validate() override;
    void draw(gdc& dc) override;
    // Peers before gpeerSince::newerScreenObjects get nothing at all.
    void transmit(gstream& stream) override;
    void receive(gstream& stream) override;

    grect frameBounds;
    int32_t frameType = notGiven;
};
