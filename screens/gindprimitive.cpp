/*
 * Turns a shape keyword or a peer's type byte into one of four shape classes, each with its own
 * parsing, bounds, drawing and stream form. A shape holds geometry only; the look comes from the
 * state info passed to getBounds and draw, which must be of the kind createStateInfo makes.
 * Geometry arrives either through parseKeyword and then end, or through receive once the type byte
 * has been read. The text info keeps a template beside the finished text and rebuilds that text in
 * updateText.
 */
#include "screens/gindprimitive.h"

#include <algorithm>

#include "foundation/gstream.h"
#include "registers/gregister.h"
#include "screens/gdc.h"
#include "screens/gindbitmap.h"
#include "screens/ginddrawn.h"
#include "screens/gindstyles.h"
#include "station/gkeyword.h"

// Works byte by byte: "50%" becomes "50%%" and "%%" becomes four signs, so a text must pass
// through here only once.
gstr gdoublePercents(const gstr& text) {
    std::string out;
    for (char c : text.view()) {
        out.push_back(c);
        if (c == '%') out.push_back('%');
    }
    return gstr(out.data(), static_cast<int32_t>(out.size()));
}

namespace {

class lineShape : public gindPrimitive {
public:
    gindObjectInfo* createStateInfo() override { return new gindLineInfo; }
    grect getBounds(gindObjectInfo& info) override {
        if (points.isEmpty()) return grect();
        // Normalised for the area only. Drawing keeps the ends as given, since a line from 0,10 to
        // 10,0 would otherwise turn into the other diagonal.
        return info.getLineInfo().extent(gnormalisedRect(points));
    }
    void draw(gdc& dc, gindObjectInfo& info, gindObjectInfo*) override {
        info.getLineInfo().select(dc);
        dc.drawLine(points);
    }
    int parseKeyword(int id, const gstr& value) override {
        return id == keywordPoints ? gparseRect(value, points) : gstationObject::unknownKeyword;
    }
    int validate() override { return points.isEmpty() ? 0 : 1; }
    void transmit(gstream& stream) override {
        // The type byte lets the receiving side pick the class with createByType, so receive
        // starts after it and reads only the geometry.
        stream.writeByte(line);
        points.write(stream);
    }
    void receive(gstream& stream) override { points.read(stream); }

    grect points;
};

class splineShape : public gindPrimitive {
public:
    gindObjectInfo* createStateInfo() override { return new gindLineInfo; }
    grect getBounds(gindObjectInfo& info) override {
        return curve.isEmpty() ? grect() : info.getLineInfo().extent(curve);
    }
    void draw(gdc& dc, gindObjectInfo& info, gindObjectInfo*) override {
        info.getLineInfo().select(dc);
        dc.drawBezier(first, second);
    }
    int parseKeyword(int id, const gstr& value) override {
        if (id != keywordPoints) return gstationObject::unknownKeyword;
        if (!first.isEmpty()) return gstationObject::givenTwice;
        grect a, b;
        const char* rest = nullptr;
        // Eight integers: the first four must be followed by a comma (2) and the last four must
        // end the value (1). Both groups go to locals first, so a bad list leaves the shape
        // without points.
        if (parseFourInts(a, value.c_str(), &rest) != 2 || parseFourInts(b, rest) != 1) return gstationObject::badValue;
        first = a;
        second = b;
        return gstationObject::accepted;
    }
    void end() override {
        if (!first.isEmpty()) curve.bezierBounds(first, second);
    }
    int validate() override { return first.isEmpty() ? 0 : 1; }
    void transmit(gstream& stream) override {
        stream.writeByte(spline);
        first.write(stream);
        second.write(stream);
        if (stream.peerVersion() >= gpeerSince::curvesAndMargins) curve.write(stream);
    }
    void receive(gstream& stream) override {
        first.read(stream);
        second.read(stream);
        if (stream.peerVersion() >= gpeerSince::curvesAndMargins) {
            curve.read(stream);
        } else {
            // An older peer sends no bounds, so they are computed here from the points just read.
            end();
        }
    }

    grect first;   // P0, P1
    grect second;  // P3, P2
    grect curve;
};

class bitmapShape : public gindPrimitive {
public:
    gindObjectInfo* createStateInfo() override { return new gindImageInfo; }
    grect getBounds(gindObjectInfo& info) override {
        grect imageRect;
        // x and y are set together, so testing x covers both. The image's own rectangle is moved
        // to the position: 0,0 to 15,15 placed at 100,50 covers 100,50 to 115,65.
        if (x == grect::unset || !info.getBitmap(imageRect)) return grect();
        grect out;
        imageRect.offset(out, x, y);
        return out;
    }
    void draw(gdc& dc, gindObjectInfo& info, gindObjectInfo*) override {
        grect imageRect;
        if (const gimage* image = info.getBitmap(imageRect)) dc.blitImage(x, y, *image, imageRect);
    }
    int parseKeyword(int id, const gstr& value) override {
        if (id != keywordPosition) return gstationObject::unknownKeyword;
        if (x != grect::unset) return gstationObject::givenTwice;
        const char* rest = nullptr;
        int32_t px = 0, py = 0;
        if (gparseInt32Prefix(value.c_str(), &rest, px) != 2 || gparseInt32(rest, py) != 1) {
            return gstationObject::badValue;
        }
        x = px;
        y = py;
        return gstationObject::accepted;
    }
    int validate() override { return x == grect::unset ? 0 : 1; }
    void transmit(gstream& stream) override {
        stream.writeByte(bitmap);
        stream.writeInt32(x);
        stream.writeInt32(y);
    }
    void receive(gstream& stream) override {
        stream.readInt32(x);
        stream.readInt32(y);
    }
    int usesImage() override { return 1; }

    int32_t x = grect::unset;
    int32_t y = grect::unset;
};

// TEXT, RECTANGLE and ELLIPSE: one normalised rectangle.
class boxShape : public gindPrimitive {
public:
    explicit boxShape(uint8_t type) : type(type) {}
    gindObjectInfo* createStateInfo() override {
        if (type == text) return new gindTextInfo;
        return new gindStyleInfo;
    }
    grect getBounds(gindObjectInfo& info) override {
        if (box.isEmpty()) return grect();
        return type == text ? box : info.getLineInfo().extent(box);
    }
    void draw(gdc& dc, gindObjectInfo& info, gindObjectInfo* fallback) override {
        if (type == text) {
            gstr shown = info.getText();
            // A state whose text is empty borrows the fallback's text but keeps its own font. The
            // fallback may be null.
            if (shown.length() == 0 && fallback) shown = fallback->getText();
            dc.selectTextStyle(info.getTextInfo().font.textStyle);
            dc.device().drawText(gdc::exclusive(box), shown.view(), dc.textFormat());
            return;
        }
        info.getLineInfo().select(dc);
        info.getFillInfo().fillStyle.select(dc);
        if (type == rectangle) {
            dc.device().rectangle(gdc::exclusive(box));
        } else {
            dc.device().ellipse(gdc::exclusive(box));
        }
    }
    int parseKeyword(int id, const gstr& value) override {
        return id == keywordBounds ? gparseBounds(value, box) : gstationObject::unknownKeyword;
    }
    int validate() override { return box.isEmpty() ? 0 : 1; }
    void transmit(gstream& stream) override {
        stream.writeByte(type);
        box.write(stream);
    }
    void receive(gstream& stream) override { box.read(stream); }

    uint8_t type;
    grect box;
};

}  // namespace

std::unique_ptr<gindPrimitive> gindPrimitive::create(int keywordId) {
    switch (keywordId) {
    case keywordLine: return createByType(line);
    case keywordSpline: return createByType(spline);
    case keywordBitmap: return createByType(bitmap);
    case keywordText: return createByType(text);
    case keywordRectangle: return createByType(rectangle);
    case keywordEllipse: return createByType(ellipse);
    default: return nullptr;
    }
}

// The byte may come from a peer, so a value outside the six answers null, which the caller has to
// test.
std::unique_ptr<gindPrimitive> gindPrimitive::createByType(uint8_t type) {
    switch (type) {
    case line: return std::make_unique<lineShape>();
    case spline: return std::make_unique<splineShape>();
    case bitmap: return std::make_unique<bitmapShape>();
    case text:
    case rectangle:
    case ellipse: return std::make_unique<boxShape>(type);
    default: return nullptr;
    }
}

// --- text info

int gindTextInfo::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordText:
    case keywordText2: {
        if (!textTemplate.isNull()) return givenTwice;
        gstr item;
        const int result = readTextItem(item, value);
        if (result != accepted) return result;
        // The first keyword's text is literal: "50%" is kept as "50%%" and shows as "50%" again.
        // The second keeps its "%" as the place of the name.
        textTemplate = id == keywordText ? gdoublePercents(item) : std::move(item);
        std::lock_guard<std::mutex> hold(m_textLock);
        // No register is known here, so the places of the name stay empty until updateText fills
        // them.
        m_text.substitutePercent(textTemplate, gstr(""));
        return accepted;
    }
    case keywordStyle:
        return font.parseKeyword(value);
    default:
        return gindObjectInfo::parseKeyword(id, value);
    }
}

int gindTextInfo::validate() { return !textTemplate.isNull() && font.isGiven() ? 1 : 0; }

gstr gindTextInfo::getText() {
    // The caller works on a copy, because updateText may replace the text as soon as the lock is
    // released.
    std::lock_guard<std::mutex> hold(m_textLock);
    gstr copy;
    copy.assignFrom(m_text);
    return copy;
}

// The new text is built under the register's data lock and put in place under the text lock, never
// with both held, so the two need no order between them. A result of 0 tells the caller that the
// name appears nowhere.
int gindTextInfo::updateText(gregister& reg) {
    gstr text;
    int count = 0;
    {
        gmutexLock hold(reg.dataMutex(), gtimeout::infinite);
        count = text.substitutePercent(textTemplate, reg.shownName());
    }
    std::lock_guard<std::mutex> hold(m_textLock);
    m_text.take(text);
    return count;
}

void gindTextInfo::transmit(gstream& stream) {
    // An older peer takes "%" as plain text, so it gets the finished text with the name already in
    // it; a newer one gets the template.
    if (stream.peerVersion() < gpeerSince::textTemplates) {
        getText().writeTo(stream);
    } else {
        textTemplate.writeTo(stream);
    }
    font.transmit(stream);
}

void gindTextInfo::receive(gstream& stream, gscreenConnection*) {
    gstr read;
    read.readFrom(stream);
    // Text from an older peer is literal, so its signs are doubled before it serves as a template.
    textTemplate = stream.peerVersion() < gpeerSince::textTemplates ? gdoublePercents(read) : std::move(read);
    {
        std::lock_guard<std::mutex> hold(m_textLock);
        m_text.substitutePercent(textTemplate, gstr(""));
    }
    font.receive(stream);
}
