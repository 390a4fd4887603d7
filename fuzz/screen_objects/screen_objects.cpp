// One object or control of a remote station's screen as its peer sends it: a version byte
// (picking one of the versions at which the screen stream changes), a class byte, for the
// shape indicators the shape's type byte, then what the class's receive reads after its
// type bytes. The screen is bound to a station with two registers of each class and an
// image library holding one picture. An accepted object is written back at the same
// version, received into a fresh object and written again as the same bytes. Whatever was
// received, once its screen goes no register lists it, the placeholders of names the peer
// made up go with their station, and the defined registers and pictures stay as they were.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/gstream.h"
#include "foundation/gworkqueue.h"
#include "fuzz/fuzzsupport.h"
#include "screens/greceivedscreens.h"
#include "platform/testfolders.h"
#include "registers/gregister.h"
#include "registers/gregisterhooks.h"
#include "registers/gregisterservices.h"
#include "screens/gimagecodec.h"
#include "screens/gindbistate.h"
#include "screens/gindbitmap.h"
#include "screens/gindcontrols.h"
#include "screens/ginddial.h"
#include "screens/gindgraph.h"
#include "screens/ginddrawn.h"
#include "screens/gindlabel.h"
#include "screens/gindmarker.h"
#include "screens/gindregistertext.h"
#include "screens/gscreen.h"
#include "security/guserrecord.h"
#include "station/gbitmaphashtable.h"
#include "station/gkeyword.h"
#include "station/gobjectkind.h"
#include "station/gstationservices.h"

namespace {

// The versions at which the screen stream's encodings change, newest first.
constexpr uint32_t screenVersions[] = {gpeerSince::newerScreenObjects, gpeerSince::integerControlIds,
                                       gpeerSince::curvesAndMargins, gpeerSince::textTemplates,
                                       gpeerSince::textTemplates - 1};
constexpr size_t screenVersionCount = sizeof screenVersions / sizeof screenVersions[0];

// The classes a peer sends: the type byte, and the keyword that makes the object (0 for
// the controls, which are made by their own class).
enum class made { object, shapeIndicator, screenControl, programControl };
struct screenClass {
    uint8_t type;
    int keyword;
    made how;
};
constexpr screenClass classes[] = {
    {gscreenObjectType::line, keywordLine, made::object},
    {gscreenObjectType::spline, keywordSpline, made::object},
    {gscreenObjectType::bitmap, keywordBitmap, made::object},
    {gscreenObjectType::text, keywordText, made::object},
    {gscreenObjectType::rectangle, keywordRectangle, made::object},
    {gscreenObjectType::ellipse, keywordEllipse, made::object},
    {gscreenObjectType::bistate, keywordBistateInd, made::shapeIndicator},
    {gscreenObjectType::multiState, keywordMultistateInd, made::shapeIndicator},
    {gscreenObjectType::digital, keywordDigitalInd, made::object},
    {gscreenObjectType::analog, keywordAnalogInd, made::object},
    {gscreenObjectType::string, keywordStringInd, made::object},
    {gscreenObjectType::label, keywordLabel, made::object},
    {gscreenObjectType::rect3d, keyword3dRect, made::object},
    {gscreenControlType::screen, 0, made::screenControl},
    {gscreenControlType::program, 0, made::programControl},
    {gscreenObjectType::dial, keywordDial, made::object},
    {gscreenObjectType::graph, keywordGraph, made::object},
    {gscreenObjectType::marker, keywordMarker, made::object},
};
constexpr size_t classCount = sizeof classes / sizeof classes[0];

// The kinds a peer older than the 600 stream never receives.
bool newerKind(uint8_t type) {
    return type == gscreenObjectType::rect3d || type == gscreenObjectType::dial || type == gscreenObjectType::graph ||
           type == gscreenObjectType::marker;
}

// The remote station: the local tables stand for its registers and pictures.
class station : public greceivedScreens {
public:
    station() : greceivedScreens(localRegisterTable(), glocalImageLibrary()) {}

    gscreen* sentScreen = nullptr;  // a screen the peer has sent, which controls may name
};

station* remote = nullptr;
int32_t definedRegisters = 0;
int32_t pictures = 0;

// A station object from "KEYWORD value" lines (END added); every line must be taken.
void define(gobjectKind& kind, const char* name, std::vector<std::string> lines) {
    gdatabaseObject* object = kind.defineObject(gstr(name));
    FUZZ_CHECK(object != nullptr);
    lines.push_back("END");
    for (const std::string& line : lines) {
        const size_t cut = line.find(' ');
        const gkeyword* keyword = gfindStationKeyword(gstr(line.substr(0, cut).c_str()));
        FUZZ_CHECK(keyword != nullptr);
        const std::string value = cut == std::string::npos ? "" : line.substr(cut + 1);
        const int result = object->dispatchKeyword(keyword->id, gstr(value.c_str()));
        FUZZ_CHECK(result == gstationObject::accepted || result == gstationObject::finished);
    }
}

// The object of the class on the screen (null for a shape byte that names no shape).
struct received {
    gindObject* object = nullptr;
    gindControl* control = nullptr;

    void receive(gstream& stream) const {
        if (object) object->receive(stream);
        else control->receive(stream);
    }
    void transmit(gstream& stream) const {
        if (object) object->transmit(stream);
        else control->transmit(stream);
    }
};

received make(gscreen& screen, const screenClass& c, uint8_t shapeType) {
    received r;
    switch (c.how) {
    case made::object: {
        int result = 0;
        r.object = gscreenMakeObject(screen, c.keyword, gstr(""), result);
        FUZZ_CHECK(r.object != nullptr);
        break;
    }
    case made::shapeIndicator: {
        std::unique_ptr<gindPrimitive> shape = gindPrimitive::createByType(shapeType);
        if (!shape) return r;
        if (c.keyword == keywordMultistateInd) r.object = new gindMultiState(&screen, std::move(shape));
        else r.object = new gindBistate(&screen, std::move(shape));
        break;
    }
    case made::screenControl: r.control = new gindScreenControl(&screen); break;
    case made::programControl: r.control = new gindRemoteProgramControl(&screen); break;
    }
    if (r.object) screen.addObject(r.object);
    else screen.insertControl(r.control);
    return r;
}

std::unique_ptr<gscreen> remoteScreen() {
    auto screen = std::make_unique<gscreen>();
    screen->bounds = grect(0, 0, 99, 99);
    screen->setConnection(remote);
    return screen;
}

// Takes out the objects the peer only named: they go with the station's tables.
template <class Object>
void removePlaceholders(gobjectTable& table) {
    std::vector<Object*> named;
    jhashIterator walk(&table);
    Object* object = nullptr;
    while (walk.get(object)) {
        if (!object->defined) named.push_back(object);
    }
    for (Object* placeholder : named) {
        table.remove(placeholder);
        delete placeholder;
    }
}

// What a received object may leave behind once its screen is gone: nothing on the defined
// registers, the pictures and the sent screen as they were.
void checkNothingLeft() {
    gregister::refreshAllListeners(localRegisterTable());
    jhashIterator walk(&localRegisterTable());
    gregister* reg = nullptr;
    while (walk.get(reg)) {
        FUZZ_CHECK(!reg->hasListeners());
        FUZZ_CHECK(reg->firstTextIndicator() == nullptr);
    }
    removePlaceholders<gregister>(localRegisterTable());
    removePlaceholders<gscreen>(remote->screenTable);
    FUZZ_CHECK(localRegisterTable().count() == definedRegisters);
    FUZZ_CHECK(glocalImageLibrary().count() == pictures);
    FUZZ_CHECK(remote->screenTable.count() == 1);
    FUZZ_CHECK(remote->programs.head == nullptr);
    remote->undefined = 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static platform::TestHome home("orvant-fuzz-screens");
    static gimageCodec codec;
    static station connection;
    remote = &connection;
    int32_t undefined = 0;
    connection.sentScreen = static_cast<gscreen*>(connection.screenTable.crossReference(gstr("Other"), undefined));
    connection.sentScreen->defined = 1;
    connection.sentScreen->localFlag = 0;
    // In the core start-up's order: the station's services, the kinds, the screens last.
    gstationServices::install({.pictureCodec = &codec});
    stationKeywordTable();
    gregisterInstallKinds();
    gscreenInstallKinds();
    for (const char* name : {"B1", "B2"}) define(gobjectKind::bistateRegister(), name, {});
    for (const char* name : {"D1", "D2"}) define(gobjectKind::digitalRegister(), name, {"LEVEL NONE"});
    for (const char* name : {"A1", "A2"}) define(gobjectKind::analogRegister(), name, {"LEVEL NONE"});
    for (const char* name : {"S1", "S2"}) define(gobjectKind::stringRegister(), name, {"LEVEL NONE"});
    // A 4 by 2 picture with a transparent pixel.
    define(gobjectKind::image(), "Dot", {"BOUNDS -1, -1, 3, 1", "SIZE 6", "BITMAP CgP/", "BITMAP AAoC"});
    // As after a load: the station brought a picture, so the library file is never read.
    glocalImageLibrary().createDefaultBitmap();
    definedRegisters = localRegisterTable().count();
    pictures = glocalImageLibrary().count();
    FUZZ_CHECK(definedRegisters == 8 && pictures == 1);
    gworkQueue::instance().start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint32_t version = screenVersions[data[0] % screenVersionCount];
    const screenClass& c = classes[data[1] % classCount];
    data += 2;
    size -= 2;
    uint8_t shapeType = 0;
    if (c.how == made::shapeIndicator) {
        if (size == 0) return 0;
        shapeType = *data++;
        --size;
    }
    {
        std::unique_ptr<gscreen> screen = remoteScreen();
        const received first = make(*screen, c, shapeType);
        if (!first.object && !first.control) return 0;
        if (fuzz::readAccepted(data, size, version, [&](gmemoryStream& s) { first.receive(s); })) {
            const fuzz::bytes once = fuzz::written(version, [&](gstream& s) { first.transmit(s); });
            // A control naming a screen the peer has not sent, and a panel, dial, graph or
            // marker for a peer that knows none, write nothing.
            if (c.how == made::screenControl) {
                auto* control = static_cast<gindScreenControl*>(first.control);
                FUZZ_CHECK(once.empty() == (control->target != remote->sentScreen));
            }
            if (once.empty()) {
                FUZZ_CHECK(c.how == made::screenControl || (newerKind(c.type) && version < gpeerSince::newerScreenObjects));
            } else {
                const size_t head = c.how == made::shapeIndicator ? 2 : 1;
                FUZZ_CHECK(once.size() >= head && once[0] == c.type);
                if (head == 2) FUZZ_CHECK(once[1] == shapeType);
                std::unique_ptr<gscreen> again = remoteScreen();
                const received copy = make(*again, c, shapeType);
                FUZZ_CHECK(fuzz::readAccepted(once.data() + head, once.size() - head, version,
                                              [&](gmemoryStream& s) { copy.receive(s); }));
                FUZZ_CHECK(fuzz::written(version, [&](gstream& s) { copy.transmit(s); }) == once);
            }
        }
    }
    checkNothingLeft();
    return 0;
}
