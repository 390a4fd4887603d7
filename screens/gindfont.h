// Fonts of screen texts: the eight font families a station file names, the STYLE value
// (family, style, size, alignment, colour) with the text style it builds, and the EXPONENT
// format of numbers in exponent form.
#pragma once

#include <cstdint>

#include "foundation/gcolor.h"
#include "foundation/gstr.h"
#include "foundation/jhashtable.h"
#include "screens/gfontcache.h"
#include "screens/gtextstyle.h"
#include "station/gstationobject.h"

class gstream;

// A font family: its name in station files and the typeface its fonts are made with.
class gfontFamily : public jhashNamedNode, public gfontFace {
public:
    gfontFamily(const char* familyName, const char* face);
    const gstr& faceName() const override { return m_face; }
    // The application sets the faces of the families that follow the system's fonts at
    // start-up, before any screen is drawn.
    void setFaceName(const char* face) { m_face = gstr(face); }

    // The family of that name in any letter case, or null.
    static gfontFamily* find(const gstr& name);
    static gfontFamily& defaultFamily();
    static gfontFamily& alternateFamily();
    static gfontFamily& monospaceFamily();

private:
    gstr m_face;
};

class gindFont {
public:
    enum : int32_t { minimumSize = 7 };

    // "family, style, size, alignment, colour": 0 bad, 1 the value ended, 2 a comma follows.
    int parse(const char* text, const char** end = nullptr);
    // A STYLE keyword's whole value: 0, 3 or 4 (given before).
    int parseKeyword(const gstr& value);
    bool isGiven() const { return family != nullptr; }
    // Rebuilds the text style from the fields.
    void build();
    void transmit(gstream& stream) const;
    // An unknown family name becomes DEFAULT; a style, size or alignment out of range is
    // the stream's protocol error.
    void receive(gstream& stream);

    gtextStyle textStyle;
    const gfontFamily* family = nullptr;
    int32_t style = 0;       // bit 0 bold, bit 1 italic
    int32_t size = 0;
    int32_t alignment = 0;   // 0 left, 1 centre, 2 right
    gcolor colour;
};

// EXPONENT: how the exponent of a number in exponent form is drawn.
class gindTextFormat : public gstationObject {
public:
    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    // The EXPONENT value: 1 when it is one non-empty item.
    int setText(const gstr& value);
    // Turns the value's font into the exponent's; answers the raise in pixels.
    int32_t applyTo(gindFont& font) const;
    // The exponent's digits: at least width of them, "+" before a non-negative one when
    // the plus sign is on.
    gstr formatExponent(int32_t exponent) const;
    void transmit(gstream& stream) const;
    void receive(gstream& stream);

    gstr text;
    int32_t width = 0;
    int32_t plusSign = -1;
    const gfontFamily* family = nullptr;
    int32_t sizeReduction = -1;
    int32_t raise = 0;
};
