// State primitives: the shape an indicator is drawn as (LINE, SPLINE, BITMAP, TEXT,
// RECTANGLE or ELLIPSE), with its geometry, the kind of state info that gives each state
// its look, the area a state covers and the drawing of a state. Beside them the text info
// of TEXT shapes, whose text may name the register.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "foundation/grect.h"
#include "foundation/gstr.h"
#include "screens/gindfont.h"
#include "screens/gindobject.h"

class gdc;
class gstream;


// The text with every "%" doubled, so that it stays literal through the name substitution.
gstr gdoublePercents(const gstr& text);

class gindPrimitive {
public:
    enum : uint8_t { line = 1, spline = 2, bitmap = 3, text = 4, rectangle = 5, ellipse = 6 };

    virtual ~gindPrimitive() = default;
    // The shape of a shape keyword, or null.
    static std::unique_ptr<gindPrimitive> create(int keywordId);
    // The shape of a stream type byte, or null.
    static std::unique_ptr<gindPrimitive> createByType(uint8_t type);

    virtual gindObjectInfo* createStateInfo() = 0;
    // The area the shape covers drawn with the state; unset when nothing.
    virtual grect getBounds(gindObjectInfo& info) = 0;
    virtual void draw(gdc& dc, gindObjectInfo& info, gindObjectInfo* fallback) = 0;
    // The geometry keyword: 0, 3 or 4; 2 for any other keyword.
    virtual int parseKeyword(int id, const gstr& value) = 0;
    virtual void end() {}
    virtual int validate() = 0;
    virtual void transmit(gstream& stream) = 0;
    virtual void receive(gstream& stream) = 0;
    virtual int usesImage() { return 0; }
};

// The state info of TEXT shapes: a text whose "%" stands for the register's shown name,
// and its font.
class gindTextInfo : public gindObjectInfo {
public:
    int parseKeyword(int id, const gstr& value) override;
    int validate() override;
    gstr getText() override;
    const gindTextInfo& getTextInfo() override { return *this; }
    void transmit(gstream& stream) override;
    void receive(gstream& stream, gscreenConnection* station) override;
    // Puts the register's shown name in; answers the number of places it went.
    int updateText(gregister& reg) override;

    // The template, "%" marking the name ("%%" a percent sign).
    gstr textTemplate;
    gindFont font;

private:
    mutable std::mutex m_textLock;  // the drawn text is rewritten by the renaming thread
    gstr m_text;
};
