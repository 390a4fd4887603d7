// The factories of a screen's keywords: which class each object and control keyword
// makes.
#include "screens/gindbistate.h"
#include "screens/gindbitmap.h"
#include "screens/gindcontrols.h"
#include "screens/ginddial.h"
#include "screens/gindgraph.h"
#include "screens/gindlabel.h"
#include "screens/gindmarker.h"
#include "screens/gindregistertext.h"
#include "screens/ginddrawn.h"
#include "screens/gscreen.h"
#include "foundation/gstream.h"
#include "station/gkeyword.h"

namespace {

// The objects whose header line carries no value.
gindObject* makePlain(gscreen& screen, int keywordId) {
    // These cases must match isPlainKind: a keyword listed there but not here would be reported as
    // accepted with a null object.
    switch (keywordId) {
    case keyword3dRect: return new gind3dRect(&screen);
    case keywordBitmap: return new gindBitmap(&screen);
    case keywordLabel: return new gindLabel(&screen);
    case keywordAnalogInd: return new gindAnalog(&screen);
    case keywordDigitalInd: return new gindDigital(&screen);
    case keywordDial: return new gindDial(&screen);
    case keywordGraph: return new gindGraph(&screen);
    case keywordMarker: return new gindMarker(&screen);
    case keywordStringInd: return new gindString(&screen);
    case keywordEllipse: return new gindEllipse(&screen);
    case keywordLine: return new gindLine(&screen);
    case keywordRectangle: return new gindRectangle(&screen);
    case keywordSpline: return new gindSpline(&screen);
    case keywordText: return new gindText(&screen);
    default: return nullptr;
    }
}

bool isPlainKind(int keywordId) {
    // Decides whether gscreenMakeObject may call makePlain, so that a value on the header line is
    // rejected before anything is allocated.
    switch (keywordId) {
    case keyword3dRect:
    case keywordAnalogInd:
    case keywordDigitalInd:
    case keywordStringInd:
    case keywordDial:
    case keywordGraph:
    case keywordMarker:
    case keywordBitmap:
    case keywordLabel:
    case keywordEllipse:
    case keywordLine:
    case keywordRectangle:
    case keywordSpline:
    case keywordText:
        return true;
    default:
        return false;
    }
}

}  // namespace

// The caller learns the outcome from result: badValue for a known keyword with a wrong value,
// unknownKeyword for one that makes no object here. Both return null, and accepted comes with a
// new object.
gindObject* gscreenMakeObject(gscreen& screen, int keywordId, const gstr& value, int& result) {
    if (isPlainKind(keywordId)) {
        // A plain object takes nothing after its keyword, so any text there is an error rather
        // than being ignored.
        if (value.length() != 0) {
            result = gstationObject::badValue;
            return nullptr;
        }
        result = gstationObject::accepted;
        return makePlain(screen, keywordId);
    }
    // The indicators of a shape: the value names the shape.
    if (keywordId == keywordBistateInd || keywordId == keywordMultistateInd) {
        int shapeWord = -1;
        std::unique_ptr<gindPrimitive> shape;
        // The value is itself looked up as a keyword: in BISTATE_IND RECTANGLE the word RECTANGLE
        // gives the id from which the shape is made. A word that does not parse and a keyword that
        // yields no shape both leave the pointer null and share the error below.
        if (gparseKeywordId(value.c_str(), shapeWord) == 1) shape = gindPrimitive::create(shapeWord);
        if (!shape) {
            result = gstationObject::badValue;
            return nullptr;
        }
        result = gstationObject::accepted;
        // The shape is moved into the indicator, which needs it at construction; both kinds accept
        // the same shapes.
        if (keywordId == keywordMultistateInd) return new gindMultiState(&screen, std::move(shape));
        return new gindBistate(&screen, std::move(shape));
    }
    result = gstationObject::unknownKeyword;
    return nullptr;
}

// Serves the keyword form, where all three kinds can be made. gscreenMakeControlByType has no
// network case, and a null return means the keyword is no control kind.
gindControl* gscreenMakeControl(gscreen& screen, int kindKeywordId) {
    switch (kindKeywordId) {
    case keywordNetwork: return new gindNetworkControl(&screen);
    case keywordProgram: return new gindProgramControl(&screen);
    case keywordScreen: return new gindScreenControl(&screen);
    default: return nullptr;
    }
}

// Makes the object for a type byte that gscreen::receive has already read. Apart from the two
// shape indicators nothing is taken from the stream here; the object's own receive reads the rest.
// A null return makes the caller raise the protocol error.
gindObject* gscreenMakeObjectByType(gscreen& screen, uint8_t type, gstream& stream) {
    switch (type) {
    case gscreenObjectType::line: return new gindLine(&screen);
    case gscreenObjectType::spline: return new gindSpline(&screen);
    case gscreenObjectType::bitmap: return new gindBitmap(&screen);
    case gscreenObjectType::text: return new gindText(&screen);
    case gscreenObjectType::rectangle: return new gindRectangle(&screen);
    case gscreenObjectType::ellipse: return new gindEllipse(&screen);
    case gscreenObjectType::bistate:
    case gscreenObjectType::multiState: {
        uint8_t shapeType = 0;
        // The shape byte follows the type byte directly and has to be read now, since the
        // constructor needs the shape. A bistate rectangle starts with 7, then 5; the 5 is
        // consumed here and the geometry is left for receive.
        std::unique_ptr<gindPrimitive> shape = gindPrimitive::createByType(stream.readByte(shapeType));
        // An unknown shape type ends like an unknown object type, before any indicator exists, so
        // the screen keeps only the objects that came earlier.
        if (!shape) return nullptr;
        if (type == gscreenObjectType::multiState) return new gindMultiState(&screen, std::move(shape));
        return new gindBistate(&screen, std::move(shape));
    }
    case gscreenObjectType::digital: return new gindDigital(&screen);
    case gscreenObjectType::analog: return new gindAnalog(&screen);
    case gscreenObjectType::string: return new gindString(&screen);
    case gscreenObjectType::label: return new gindLabel(&screen);
    case gscreenObjectType::dial: return new gindDial(&screen);
    case gscreenObjectType::graph: return new gindGraph(&screen);
    case gscreenObjectType::rect3d: return new gind3dRect(&screen);
    case gscreenObjectType::marker: return new gindMarker(&screen);
    default: return nullptr;
    }
}

gindControl* gscreenMakeControlByType(gscreen& screen, uint8_t type) {
    switch (type) {
    case gscreenControlType::screen: return new gindScreenControl(&screen);
    // A program control that arrives by stream is a different class from the gindProgramControl
    // made for the keyword.
    case gscreenControlType::program: return new gindRemoteProgramControl(&screen);
    // Any other type byte, such as 2, gives null, which gscreen::receive turns into the protocol
    // error.
    default: return nullptr;
    }
}
