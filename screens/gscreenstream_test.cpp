#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/fsocketerror.h"
#include "foundation/gmemorystream.h"
#include "screens/gimagecodec.h"
#include "screens/gindcontrols.h"
#include "screens/ginddial.h"
#include "screens/gindgraph.h"
#include "screens/gindmarker.h"
#include "screens/gindregistertext.h"
#include "screens/gscreen.h"
#include "registers/gregister.h"
#include "screens/screentestsupport.h"
#include "station/gstationservices.h"

namespace {

using screentest::ScreenTest;

// A remote station that already holds the pictures: they arrive before the screens.
class TestStation : public screentest::TestStation {
public:
    gbitmapHashtable& images() override { return glocalImageLibrary(); }
};

// A station whose screen Main holds one object of every kind, an indicator of a LOCAL
// register, and a SCREEN switch to a LOCAL screen, to another screen and a NETWORK control.
const char* const streamStation = R"(BISTATE_REG B
END
BISTATE_REG L
LOCAL YES
END
DIGITAL_REG D
TITLE "Dose"
LEVEL NONE
END
ANALOG_REG A
LEVEL NONE
ELEMENTS 3
END
ANALOG_REG Y
LEVEL NONE
END
STRING_REG S
LEVEL NONE
END
IMAGE Dot
BOUNDS -1, -1, 3, 1
SIZE 6
BITMAP CgP/
BITMAP AAoC
END
SCREEN Other
BOUNDS 0, 0, 9, 9
END
SCREEN Hidden
BOUNDS 0, 0, 9, 9
LOCAL YES
END
SCREEN Main
TITLE "Main view"
BOUNDS 0, 0, 399, 299
BACKGROUND 0A-14-1E
IN_MENU NO
LINE
POINTS 50, 10, 10, 10
LINE_STYLE SOLID, 1, 00-00-00
END
SPLINE
POINTS 0, 0, 10, 10, 30, 0, 20, 10
LINE_STYLE DASHED, 2, FF-00-00
USER_LEVEL MASK
END
BITMAP
IMAGE Dot
POSITION 10, 20
END
TEXT
BOUNDS 20, 30, 120, 50
TEXT "Hi 50%"
STYLE SANS SERIF, BOLD, 12, CENTER, 00-00-FF
END
RECTANGLE
BOUNDS 100, 80, 20, 10
LINE_STYLE SOLID, 1, 00-00-00
FILL_STYLE COLOR, 00-FF-00
USER_LEVEL OPERATOR
END
ELLIPSE
BOUNDS 30, 30, 60, 50
LINE_STYLE DOTTED, 1, 00-00-00
FILL_STYLE PATTERN, 3, FF-00-00, 00-00-FF
END
BISTATE_IND RECTANGLE
REGISTER B
BOUNDS 1, 1, 5, 5
OFF_STATE
LINE_STYLE SOLID, 1, 00-00-00
FILL_STYLE EMPTY
END
ON_STATE
LINE_STYLE SOLID, 1, FF-00-00
FILL_STYLE COLOR PATTERN, 2
END
END
BISTATE_IND LINE
REGISTER L
POINTS 1, 1, 5, 5
OFF_STATE
LINE_STYLE SOLID, 1, 00-00-00
END
END
MULTISTATE_IND TEXT
REGISTER D
BOUNDS 200, 10, 260, 30
ERROR_STATE
TEXT2 "% fails"
STYLE TIMES, ITALIC, 10, RIGHT, 00-00-00
END
STATE 2
TEXT "two"
STYLE TIMES, NORMAL, 10, LEFT, 00-00-00
END
END
DIGITAL_IND
REGISTER D
BOUNDS 200, 40, 260, 60
PREFIX2 "%="
BASE 16
WIDTH 4
USE_VALUE_NAMES NO
LEFT_MARGIN 3
OFF_STYLE TIMES, NORMAL, 12, LEFT, 00-00-FF
END
ANALOG_IND
REGISTER A, MAXIMUM
BOUNDS 200, 70, 260, 90
FACTOR 0.5
OFFSET -40
PRECISION 1
PLUS_SIGN YES
EXPONENT E
WIDTH 2
PLUS_SIGN NO
FONT TIMES
END
OFF_STYLE TIMES, NORMAL, 12, LEFT, 00-00-FF
END
STRING_IND
REGISTER S
BOUNDS 200, 100, 260, 120
SUFFIX "%"
ON_STYLE TIMES, BOLD, 12, LEFT, FF-00-00
END
LABEL
REGISTER B
BOUNDS 110, 120, 130, 140
TEXT "% is on"
STYLE TIMES, NORMAL, 10, LEFT, 00-00-00
END
DIAL
BOUNDS 300, 10, 320, 110
REGISTER A, VALUE, 0, 100
HORIZONTAL NO
OFF_STATE
LINE_STYLE SOLID, 1, FF-00-00
FILL_STYLE COLOR, FF-00-00
END
MARKER_OFF_STATE
LINE_STYLE SOLID, 1, 00-FF-00
END
END
GRAPH
BOUNDS 10, 150, 109, 199
REGISTER A, 0, 100
TYPE BARS
LINE_STYLE SOLID, 1, 00-00-00
FILL_STYLE COLOR, 00-00-FF
END
3D_RECT
BOUNDS 1, 1, 9, 9
TYPE SUNKEN2
END
MARKER
BOUNDS 10, 210, 110, 260
X_COORDINATE A, VALUE, 0, 100
Y_COORDINATE Y, VALUE, 0, 50
OFF_STATE
IMAGE Dot
END
END
CONTROL SCREEN
SCREEN Other
BOUNDS 10, 270, 60, 290
CAPTION Go
SCREEN_COLOR YES
USER_LEVEL CONTROL
END
CONTROL SCREEN
SCREEN Hidden
BOUNDS 70, 270, 120, 290
END
CONTROL NETWORK
STATION North
SCREEN Pumps
BOUNDS 130, 270, 180, 290
END
END
)";

// The bytes of a screen stream, put together field by field as the layout gives them.
struct fixture {
    explicit fixture(uint32_t peer) : version(peer) {}

    fixture& u8(int value) {
        bytes.push_back(static_cast<uint8_t>(value));
        return *this;
    }
    fixture& i32(int32_t value) {
        const auto u = static_cast<uint32_t>(value);
        for (int shift = 24; shift >= 0; shift -= 8) u8(static_cast<uint8_t>(u >> shift));
        return *this;
    }
    // The length in the low half of the tag, the length XOR 0x5555 in the high half.
    fixture& text(const std::string& s) {
        const auto n = static_cast<uint32_t>(s.size());
        i32(static_cast<int32_t>(((n ^ 0x5555u) << 16) | n));
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    fixture& null() { return i32(-1); }
    fixture& rect(int32_t l, int32_t t, int32_t r, int32_t b) { return i32(l).i32(t).i32(r).i32(b); }
    fixture& rect(const grect& r) { return rect(r.x1, r.y1, r.x2, r.y2); }
    fixture& real(double value) {
        char out[23];
        gstream::formatDouble(value, version, out);
        bytes.insert(bytes.end(), out, out + sizeof out);
        return *this;
    }
    fixture& colour(int r, int g, int b) { return u8(1).u8(r).u8(g).u8(b); }
    // The base object state: the extent and the level (with its privilege at level 5).
    fixture& base(const grect& extent, int level = 0, int privilege = 0) {
        rect(extent).u8(level);
        return level == 5 ? u8(privilege) : *this;
    }
    fixture& line(int code, int32_t width, int r, int g, int b) { return u8(code).i32(width).colour(r, g, b); }
    fixture& font(const char* family, int style, int32_t size, int alignment, int r, int g, int b) {
        return text(family).u8(style).i32(size).u8(alignment).colour(r, g, b);
    }
    bool atLeast(uint32_t v) const { return version >= v; }

    uint32_t version;
    std::vector<uint8_t> bytes;
};

// Where two byte strings part, for the failure message.
size_t firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return i;
}

constexpr uint32_t newestPeer = 600;
constexpr uint32_t oldestPeer = 501;

class ScreenStreamTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        int32_t line = -1;
        ASSERT_EQ(load(streamStation, &line), gloadOk) << "line " << line;
        main = static_cast<gscreen*>(localScreenTable().find(gstr("Main")));
        ASSERT_NE(main, nullptr);
        // A PROGRAM control over the other controls, numbered among the station's.
        run = new gindProgramControl(main);
        run->bounds = grect(10, 230, 60, 240);
        run->caption = gstr("Run");
        run->screenColor = 0;
        main->insertControl(run);
        for (gindObject* o = main->firstObject; o; o = o->nextObject) objects.push_back(o);
        ASSERT_EQ(objects.size(), 17u);
    }
    void TearDown() override {
        unload();
        ScreenTest::TearDown();
    }

    static std::vector<uint8_t> sent(gscreen& screen, uint32_t version) {
        gmemoryStream out;
        out.setPeerVersion(version);
        screen.transmit(out);
        out.flush();
        return out.bytes();
    }
    // Reads screen items (each after its kind byte) into the station.
    static std::vector<gscreen*> receive(TestStation& into, const std::vector<uint8_t>& bytes, uint32_t version) {
        gmemoryStream in;
        in.setPeerVersion(version);
        in.setBytes(bytes);
        std::vector<gscreen*> screens;
        uint8_t kind = 0;
        while (in.remaining() > 0) {
            EXPECT_EQ(in.readByte(kind), gstationItem::screen);
            screens.push_back(&gscreenReceiveItem(in, into));
        }
        return screens;
    }
    static int errorOf(TestStation& into, const std::vector<uint8_t>& bytes, uint32_t version = newestPeer) {
        try {
            receive(into, bytes, version);
        } catch (const fsocketError& e) {
            return e.code();
        }
        return 0;
    }

    // Main as the layout gives it for the peer.
    std::vector<uint8_t> mainFixture(uint32_t version) const {
        const bool templates = version > 510;  // older peers get texts with the name in place
        fixture f(version);
        // The text of an empty template is the null string: nothing was put into it.
        auto empty = [&]() -> fixture& { return templates ? f.text("") : f.null(); };
        f.u8(0).text("Main").text("Main view").rect(0, 0, 399, 299).colour(0x0A, 0x14, 0x1E).u8(0).u8(0);
        // LINE: the points as given, the line style.
        f.u8(1).base(grect(9, 9, 51, 11)).rect(50, 10, 10, 10).line(1, 1, 0, 0, 0);
        // SPLINE: both pairs, the line style; USER_LEVEL MASK is level 5, action 4.
        f.u8(2).base(objects[1]->bounds, 5, 4).rect(0, 0, 10, 10).rect(30, 0, 20, 10).line(2, 2, 0xFF, 0, 0);
        // BITMAP: the position and the picture's name.
        f.u8(3).base(grect(9, 19, 13, 21)).i32(10).i32(20).text("Dot");
        // TEXT: the text and its font.
        f.u8(4).base(grect(20, 30, 120, 50)).text("Hi 50%").font("SANS SERIF", 1, 12, 1, 0, 0, 0xFF);
        // RECTANGLE: the normalised bounds, the line and the fill style.
        f.u8(5).base(grect(19, 9, 101, 81), 2).rect(20, 10, 100, 80).line(1, 1, 0, 0, 0).u8(2).colour(0, 0xFF, 0);
        f.u8(6).base(grect(29, 29, 61, 51)).rect(30, 30, 60, 50).line(3, 1, 0, 0, 0);
        f.u8(3).i32(3).colour(0xFF, 0, 0).colour(0, 0, 0xFF);
        // BISTATE_IND of a RECTANGLE: shape, geometry, base, register, the five states.
        f.u8(7).u8(5).rect(1, 1, 5, 5).base(objects[6]->bounds).text("B");
        f.u8(0).u8(0).u8(1).line(1, 1, 0, 0, 0).u8(1).u8(1).line(1, 1, 0xFF, 0, 0).u8(4).i32(2).u8(0);
        // (The indicator of the LOCAL register is left out.)
        // MULTISTATE_IND of a TEXT: masked, error, blink, then each value.
        f.u8(8).u8(4).rect(200, 10, 260, 30).base(objects[8]->bounds).text("D");
        f.u8(0).u8(1).text(templates ? "% fails" : "Dose fails").font("TIMES", 2, 10, 2, 0, 0, 0).u8(0);
        f.u8(1).i32(2).text("two").font("TIMES", 0, 10, 0, 0, 0, 0).u8(0);
        // DIGITAL_IND: the register text state, the register, BASE, WIDTH, USE_VALUE_NAMES.
        f.u8(9).base(objects[9]->bounds).text(templates ? "%=" : "Dose=");
        empty();
        if (f.atLeast(512)) f.i32(3).i32(0);
        f.u8(0).u8(0).u8(1).font("TIMES", 0, 12, 0, 0, 0, 0xFF).u8(0).u8(0);
        f.text("D").i32(16).i32(4);
        if (f.atLeast(600)) f.u8(0);
        // ANALOG_IND: the state, the register, FACTOR, OFFSET, PRECISION, PLUS_SIGN, then the
        // element choice and the EXPONENT for new peers.
        f.u8(10).base(objects[10]->bounds);
        empty();
        empty();
        if (f.atLeast(512)) f.i32(0).i32(0);
        f.u8(0).u8(0).u8(1).font("TIMES", 0, 12, 0, 0, 0, 0xFF).u8(0).u8(0);
        f.text("A").real(0.5).real(-40).i32(1).u8(1);
        if (f.atLeast(600)) f.u8(3).u8(1).text("E").i32(2).u8(0).text("TIMES").i32(0).i32(0);
        // STRING_IND: SUFFIX keeps its "%" literal, so its template doubles it.
        f.u8(11).base(objects[11]->bounds);
        empty().text(templates ? "%%" : "%");
        if (f.atLeast(512)) f.i32(0).i32(0);
        f.u8(0).u8(0).u8(0).u8(1).font("TIMES", 1, 12, 0, 0xFF, 0, 0).u8(0);
        f.text("S");
        // LABEL: the template, or its two halves around the name.
        f.u8(12).base(objects[12]->bounds).text("B");
        if (templates) f.text("% is on");
        else f.text("").text(" is on");
        f.font("TIMES", 0, 10, 0, 0, 0, 0);
        if (f.atLeast(600)) {
            // DIAL: register, rectangle, choice, HORIZONTAL, reversed, span, low, 11 states.
            f.u8(13).base(objects[13]->bounds).text("A").rect(300, 10, 320, 110).u8(1).u8(0).u8(0);
            f.real(100).real(0).u8(0).u8(0);
            f.u8(0).u8(1).line(1, 1, 0xFF, 0, 0).u8(2).colour(0xFF, 0, 0).u8(1).line(1, 1, 0, 0xFF, 0);
            for (int i = 0; i < 6; ++i) f.u8(0);
            // GRAPH: register, rectangle, type, the mapping, line and fill for BARS.
            const auto& g = static_cast<gindGraph*>(objects[14])->stationMapping;
            f.u8(14).base(objects[14]->bounds).text("A").rect(10, 150, 109, 199).u8(6).real(g.scale).real(g.offset);
            f.line(1, 1, 0, 0, 0).u8(2).colour(0, 0, 0xFF);
            // 3D_RECT: bounds, frame type.
            f.u8(15).base(objects[15]->bounds).rect(1, 1, 9, 9).u8(6);
            // MARKER without REGISTER: names, rectangles, modes, mapping, the OFF_STATE alone.
            auto* m = static_cast<gindMarker*>(objects[16]);
            f.u8(16).base(m->bounds).null().text("A").text("Y").null().rect(10, 210, 110, 260).rect(m->labelBounds);
            f.u8(1).u8(1).real(m->stationMapping.xScale).real(m->stationMapping.xOffset);
            f.real(m->stationMapping.yScale).real(m->stationMapping.yOffset);
            f.text("Dot").u8(0).u8(0).u8(0).null();
        }
        f.u8(0);
        // PROGRAM first (the highest), then the SCREEN switch to Other.
        f.u8(3).rect(10, 230, 60, 240).text("Run").u8(0).u8(0);
        const int32_t id = run->controlId();
        if (f.atLeast(514)) f.i32(id);
        else f.text(std::string{char(id & 0xFF), char((id >> 8) & 0xFF), char((id >> 16) & 0xFF), char((id >> 24) & 0xFF)});
        f.u8(0);
        f.u8(1).rect(10, 270, 60, 290).text("Go").u8(1).u8(5).u8(1).text("Other");
        f.u8(0);
        return f.bytes;
    }

    gscreen* main = nullptr;
    gindProgramControl* run = nullptr;
    std::vector<gindObject*> objects;
    gimageCodec codec;
    gservicesScope<gstationServices> services{{.pictureCodec = &codec}};
};

TEST_F(ScreenStreamTest, EveryKindTravelsAsItsLayoutAndComesBackTheSame) {
    // Every object but the LOCAL register's, and every control but NETWORK, whatever the peer.
    EXPECT_EQ(main->countTransmittedItems(), 16 + 3);
    auto* other = static_cast<gscreen*>(localScreenTable().find(gstr("Other")));
    for (uint32_t version : {newestPeer, oldestPeer}) {
        SCOPED_TRACE(version);
        const std::vector<uint8_t> expected = mainFixture(version);
        const std::vector<uint8_t> bytes = sent(*main, version);
        ASSERT_EQ(bytes, expected) << "apart at " << firstDifference(bytes, expected);

        // The switch names Other before it arrives, the objects their registers (which come
        // after the screens): each is counted until its definition.
        TestStation remote;
        std::vector<gscreen*> got = receive(remote, bytes, version);
        ASSERT_EQ(got.size(), 1u);
        const int32_t registers = version >= gpeerSince::newerScreenObjects ? 5 : 4;  // B, D, A, S and, with the MARKER, Y
        EXPECT_EQ(remote.undefined, 1 + registers);
        receive(remote, sent(*other, version), version);
        EXPECT_EQ(remote.undefined, registers);

        gscreen& copy = *got[0];
        EXPECT_EQ(copy.connection(), &remote);
        EXPECT_EQ(copy.localFlag, 0);
        EXPECT_EQ(remote.itemsReceived, (version >= gpeerSince::newerScreenObjects ? 16 : 12) + 2 + 0 /* Other is empty */);
        // As after a transfer: every register refreshes its listeners' texts.
        gregister::refreshAllListeners(remote.registerTable);
        const std::vector<uint8_t> again = sent(copy, version);
        EXPECT_EQ(again, expected) << "apart at " << firstDifference(again, expected);
        // The received program control is numbered in the station's queue.
        ASSERT_NE(remote.programs.head, nullptr);
    }
}

TEST_F(ScreenStreamTest, HeaderDefaultsLocalScreensAndTheSendersControlOrder) {
    auto* other = static_cast<gscreen*>(localScreenTable().find(gstr("Other")));
    auto* hidden = static_cast<gscreen*>(localScreenTable().find(gstr("Hidden")));
    // No TITLE, no BACKGROUND, IN_MENU never given.
    fixture f(newestPeer);
    f.u8(0).text("Other").null().rect(0, 0, 9, 9).u8(0).u8(0).u8(1).u8(0).u8(0);
    EXPECT_EQ(sent(*other, newestPeer), f.bytes);
    EXPECT_TRUE(sent(*hidden, newestPeer).empty());
    EXPECT_EQ(hidden->countTransmittedItems(), 0);

    // Two switches, the lower one first: received in that order, not sorted.
    fixture two(newestPeer);
    two.u8(0).text("Two").null().rect(0, 0, 99, 99).u8(0).u8(1).u8(1).u8(0);
    two.u8(1).rect(0, 50, 9, 59).text("low").u8(0).u8(0).text("Two");
    two.u8(1).rect(0, 10, 9, 19).text("high").u8(0).u8(0).text("Two");
    two.u8(0);
    TestStation remote;
    gscreen& copy = *receive(remote, two.bytes, newestPeer).at(0);
    EXPECT_EQ(copy.showFlag, 1);
    EXPECT_EQ(copy.inMenu, 1);
    ASSERT_NE(copy.controls, nullptr);
    EXPECT_EQ(copy.controls->caption, gstr("low"));
    ASSERT_NE(copy.controls->nextControl, nullptr);
    EXPECT_EQ(copy.controls->nextControl->caption, gstr("high"));
    EXPECT_EQ(static_cast<gindScreenControl*>(copy.controls)->target, &copy);
    EXPECT_EQ(remote.undefined, 0);
}

TEST_F(ScreenStreamTest, BrokenStreamsAreTheProtocolErrorAndKeepWhatArrived) {
    const std::vector<uint8_t> good = mainFixture(newestPeer);
    const size_t headerSize = 1 + (4 + 4) + (4 + 9) + 16 + 4 + 2;
    ASSERT_EQ(good[headerSize], 1);  // the LINE's type byte
    // The offset of each object's type byte, found by writing the objects one by one.
    std::vector<size_t> at;
    size_t offset = headerSize;
    for (gindObject* o : objects) {
        if (!o->isTransmitted()) continue;
        at.push_back(offset);
        gmemoryStream out;
        out.setPeerVersion(newestPeer);
        o->transmit(out);
        out.flush();
        offset += out.bytes().size();
    }
    const size_t controlsAt = offset + 1;
    ASSERT_EQ(good[at[6]], 7);
    ASSERT_EQ(good[at[9]], 10);

    struct change {
        const char* what;
        size_t where;
        uint8_t value;
        size_t objectsKept;
    };
    // The ANALOG_IND's element choice follows its text state, name and the four numbers.
    gmemoryStream analogHead;
    analogHead.setPeerVersion(newestPeer);
    static_cast<gindRegisterText*>(objects[10])->transmitTextState(analogHead);
    gstr("A").writeTo(analogHead);
    analogHead.flush();
    const size_t choiceAt = at[9] + 1 + analogHead.bytes().size() + 23 + 23 + 4 + 1;
    ASSERT_EQ(good[choiceAt], 3);
    const change changes[] = {
        {"object type 17", at[0], 17, 0},
        {"shape type 0", at[6] + 1, 0, 6},
        {"shape type 7", at[6] + 1, 7, 6},
        {"analog element choice 0", choiceAt, 0, 9},
        {"analog element choice 4", choiceAt, 4, 9},
        {"control type 2", controlsAt, 2, 16},
    };
    for (const change& c : changes) {
        std::vector<uint8_t> bad = good;
        bad[c.where] = c.value;
        TestStation remote;
        EXPECT_EQ(errorOf(remote, bad), fsocketError::protocolError) << c.what;
        auto* partial = static_cast<gscreen*>(remote.screenTable.find(gstr("Main")));
        ASSERT_NE(partial, nullptr) << c.what;
        size_t kept = 0;
        for (gindObject* o = partial->firstObject; o; o = o->nextObject) ++kept;
        // The object whose state broke stays with the screen.
        EXPECT_EQ(kept, c.objectsKept + (c.where == choiceAt ? 1 : 0)) << c.what;
    }

    // A screen the station has defined already, and a string indicator whose register the
    // station holds with another class.
    {
        TestStation remote;
        std::vector<uint8_t> twice = good;
        twice.insert(twice.end(), good.begin(), good.end());
        EXPECT_EQ(errorOf(remote, twice), fsocketError::protocolError);
        TestStation classed;
        int32_t undefined = 0;
        auto* s = static_cast<gregister*>(classed.registerTable.crossReference(gstr("S"), undefined));
        ASSERT_NE(s->getBistateSupplement(), nullptr);
        EXPECT_EQ(errorOf(classed, good), fsocketError::protocolError);
    }

    // Cut anywhere: the stream's own error, never a crash.
    for (size_t n = 1; n < good.size(); ++n) {
        TestStation remote;
        const int code = errorOf(remote, std::vector<uint8_t>(good.begin(), good.begin() + n));
        EXPECT_NE(code, 0) << n;
    }
}

// The screens come before the registers in a station body: an indicator makes its register
// a placeholder of the class it shows, and the register's own record must then be of that
// class.
TEST_F(ScreenStreamTest, IndicatorsArriveBeforeTheirRegisters) {
    TestStation remote;
    receive(remote, sent(*main, newestPeer), newestPeer);
    auto* d = static_cast<gregister*>(remote.registerTable.find(gstr("D")));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->defined, 0);
    EXPECT_EQ(d->getClass(), &gobjectKind::digitalRegister());
    // A record as the body carries it, read after its format byte and name.
    auto recordOf = [](const char* name, gmemoryStream& in) {
        gmemoryStream out;
        out.setPeerVersion(newestPeer);
        static_cast<gregister*>(localRegisterTable().find(gstr(name)))->writeToStream(out);
        out.flush();
        in.setPeerVersion(newestPeer);
        in.setBytes(out.bytes());
        uint8_t format = 0;
        in.readByte(format);
        gstr skipped;
        skipped.readFrom(in);
        return format;
    };
    gmemoryStream analogRecord;
    const int analogFormat = recordOf("A", analogRecord);
    EXPECT_THROW(d->readFromStream(analogRecord, analogFormat), fsocketError);
    gmemoryStream digitalRecord;
    const int digitalFormat = recordOf("D", digitalRecord);
    d->readFromStream(digitalRecord, digitalFormat);
    EXPECT_EQ(digitalRecord.remaining(), 0u);
}

}  // namespace
