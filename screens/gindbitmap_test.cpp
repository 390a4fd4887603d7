/*
 * Checks pictures from station text to pixels, redraw requests and stream bytes. The tests load a
 * small station through the shared fixture, fetch its objects from the local screen table and
 * compare them with values worked out by hand. One of its two pictures names nothing in the
 * library, so the built-in picture is exercised beside a real one.
 */
#include "screens/gindbitmap.h"

#include <gtest/gtest.h>

#include "foundation/gmemorystream.h"
#include "platform/qt/offscreenimage.h"
#include "screens/gdc.h"
#include "screens/gimagecodec.h"
#include "screens/screentestsupport.h"
#include "station/gstationservices.h"

namespace {

using platform::DrawColor;
using screentest::RecordingWindow;
using screentest::ScreenTest;

class BitmapTest : public ScreenTest {
protected:
    void TearDown() override {
        // The station is unloaded while the codec and the services are still in place.
        unload();
        ScreenTest::TearDown();
    }
    // Declared before services, which holds its address, so it is destroyed after them.
    gimageCodec codec;
    gservicesScope<gstationServices> services{{.pictureCodec = &codec}};
};

// A 4 by 2 picture of palette index 10 with its bottom-left pixel transparent.
const char* const station = R"(IMAGE Dot
BOUNDS -1, -1, 3, 1
SIZE 6
BITMAP CgP/
BITMAP AAoC
END
SCREEN Main
BOUNDS 0, 0, 99, 99
BITMAP
IMAGE Dot
POSITION 10, 20
END
BITMAP
IMAGE "Nowhere"
POSITION 50, 50
END
END
)";

// POSITION 10, 20 added to the picture's rectangle -1, -1, 3, 1 gives the expected bounds 9, 19,
// 13, 21.
TEST_F(BitmapTest, AStationPictureIsInstalledAndDrawnWithItsMask) {
    int32_t line = -1;
    ASSERT_EQ(load(station, &line), gloadOk) << line;
    auto* screen = static_cast<gscreen*>(localScreenTable().find(gstr("Main")));
    auto* dot = static_cast<gindBitmap*>(screen->firstObject);
    ASSERT_NE(dot->picture.entry, nullptr);
    EXPECT_EQ(dot->picture.entry->name, gstr("Dot"));
    EXPECT_EQ(dot->bounds, grect(9, 19, 13, 21));  // the picture's rectangle around the hot spot
    auto* missing = static_cast<gindBitmap*>(dot->nextObject);
    EXPECT_EQ(&missing->picture.image().image(), &missing->picture.image().image());
    EXPECT_TRUE(missing->picture.image().isDecoded());  // the default picture stands in

    platform::OffscreenImage image(100, 100, DrawColor{1, 2, 3});
    {
        gdc dc(image.device());
        screen->drawObjects(dc);
    }
    const DrawColor ten = dot->picture.image().image().colors[10];
    EXPECT_EQ(image.pixel(9, 19), ten);
    EXPECT_EQ(image.pixel(12, 19), ten);
    EXPECT_EQ(image.pixel(9, 20), (DrawColor{1, 2, 3}));  // transparent
    EXPECT_EQ(image.pixel(10, 20), ten);
    // The right edge is exclusive: bounds from 9 to 13 cover columns 9 to 12, so column 13 keeps
    // the background.
    EXPECT_EQ(image.pixel(13, 19), (DrawColor{1, 2, 3}));
}

TEST_F(BitmapTest, BadPicturesAndValues) {
    struct row {
        const char* text;
        int result;
    };
    // Two stages can fail. A value refused while its keyword is read gives gloadBadValue; an
    // object whose lines all parse but which fails its validation at END gives gloadInvalidObject,
    // as the last row does for want of a position.
    const row rows[] = {
        {"IMAGE Dot\nBOUNDS -1,-1,3,1\nSIZE 0\nEND\n", gloadBadValue},
        {"IMAGE Dot\nBOUNDS -1,-1,3,1\nSIZE 7\nBITMAP CgP/AAoC\nEND\n", gloadInvalidObject},  // a byte short
        {"IMAGE Dot\nBOUNDS -1,-1,2,1\nSIZE 6\nBITMAP CgP/AAoC\nEND\n", gloadInvalidObject},  // wrong size
        {"SCREEN S\nBOUNDS 0,0,9,9\nBITMAP\nIMAGE a\nPOSITION 10\nEND\nEND\n", gloadBadValue},
        {"SCREEN S\nBOUNDS 0,0,9,9\nBITMAP\nIMAGE a\nPOSITION 10, 20, 30\nEND\nEND\n", gloadBadValue},
        {"SCREEN S\nBOUNDS 0,0,9,9\nBITMAP\nIMAGE a, b\nEND\nEND\n", gloadBadValue},
        {"SCREEN S\nBOUNDS 0,0,9,9\nBITMAP\nIMAGE a\nEND\nEND\n", gloadInvalidObject},
    };
    for (const row& r : rows) {
        EXPECT_EQ(load(r.text), r.result) << r.text;
        // The rows reuse the same names, so each must start without what the one before it loaded.
        unload();
    }
}

TEST_F(BitmapTest, LookingUpAgainRedrawsTheOldAndNewExtent) {
    ASSERT_EQ(load(station), gloadOk);
    auto* screen = static_cast<gscreen*>(localScreenTable().find(gstr("Main")));
    RecordingWindow window;
    screen->attachWindow(&window, 0, 0);
    auto* missing = static_cast<gindBitmap*>(screen->firstObject->nextObject);
    EXPECT_EQ(missing->bounds, grect(50, 50, 74, 75));  // the built-in picture is 24 by 25
    gscreenLookUpPicturesAgain();
    EXPECT_EQ(window.redraws.size(), 4u);  // two pictures, old and new extent each
    // Redraws come object by object, old extent before new, so index 2 is the old extent of the
    // second picture. The window is asked for one more column and row than bounds holds: 74, 75
    // becomes 75, 76.
    EXPECT_EQ(window.redraws[2], grect(50, 50, 75, 76));
    // The window is a local of this test, so the screen has to let go of it before it is
    // destroyed.
    screen->detachWindow();
}

TEST_F(BitmapTest, StreamStates) {
    ASSERT_EQ(load(station), gloadOk);
    auto* screen = static_cast<gscreen*>(localScreenTable().find(gstr("Main")));
    gmemoryStream out;
    screen->firstObject->transmit(out);
    out.flush();
    gmemoryStream expected;
    // The expected bytes are put together by hand in the order of the format: type, common state,
    // x, y, name.
    expected.writeByte(3);
    screen->firstObject->transmitState(expected);
    expected.writeInt32(10);
    expected.writeInt32(20);
    gstr("Dot").writeTo(expected);
    expected.flush();
    EXPECT_EQ(out.bytes(), expected.bytes());

    gindImageInfo info;
    ASSERT_EQ(info.parseKeyword(keywordImage, gstr("Nowhere")), 0);
    // A null station means the local library, which has no "Nowhere". The entry stays null, so the
    // null string is sent rather than the name that was parsed.
    info.reloadImage(nullptr);
    gmemoryStream name;
    info.transmit(name);  // the default picture goes by the null name
    name.flush();
    EXPECT_EQ(name.bytes(), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    grect rect;
    EXPECT_NE(info.getBitmap(rect), nullptr);
}

}  // namespace
