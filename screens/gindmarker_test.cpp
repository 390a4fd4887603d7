/*
 * Builds markers from keyword lines on a test screen, feeds their analog registers and checks the
 * outcome as a result code, a placement, pixels, dirty rectangles or stream bytes. Most checks
 * share one mapping, 0 to 100 onto x 10 to 110 and 0 to 50 onto y 60 to 10, so expected pixels can
 * be worked out by hand. Values go into the registers first, then invalidate(1) tells the marker,
 * and only then is the placement read or the marker drawn. Stream tests send a marker at a chosen
 * peer version and receive the bytes into an empty one.
 */
#include "screens/gindmarker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/fsocketerror.h"
#include "foundation/gmemorystream.h"
#include "platform/qt/offscreenimage.h"
#include "registers/ganalogsupplement.h"
#include "registers/gstringsupplement.h"
#include "screens/gdc.h"
#include "screens/ginddrawn.h"
#include "screens/screentestsupport.h"

namespace {

using platform::DrawColor;
using screentest::RecordingWindow;
using screentest::ScreenTest;

// The parts of a drawn marker get different colours, so a single pixel shows which part painted it
// last.
constexpr DrawColor markerPaper{255, 255, 255};
constexpr DrawColor markerRed{255, 0, 0};
constexpr DrawColor markerBlue{0, 0, 255};
constexpr DrawColor markerGreen{0, 255, 0};

// Fixture with helpers that define registers, build markers from keyword lines and pass them
// through a stream. Its coordinates need registers that are not flagged invalid, since an invalid
// one leaves the marker without a point.
class MarkerTest : public ScreenTest {
protected:
    gregister* analogReg(const char* name, int elements = 1) {
        gregister* reg = define("ANALOG_REG", name, {"LEVEL NONE", "ELEMENTS " + std::to_string(elements)});
        setAlarmField(*reg, &galarmState::invalid, 0);
        return reg;
    }
    static ganalogSupplement& analogOf(gregister* reg) { return *static_cast<ganalogSupplement*>(reg->getSupplement()); }
    // Stores one value per element with its range flag: 0 in range, 1 above, -1 below. Empty flags
    // become a zero for each value, so both lists have the same length. The invalid flag is
    // cleared last, so the new values count as data.
    static void set(gregister* reg, std::vector<double> values, std::vector<int8_t> flags = {}) {
        if (flags.empty()) flags.assign(values.size(), 0);
        analogOf(reg).setValues(values, flags, 1);
        setAlarmField(*reg, &galarmState::invalid, 0);
    }
    // The cast does not check the type, so the lines must describe a MARKER. Tests that go on to
    // use the object first assert that it is not null.
    gindMarker* marker(std::vector<std::string> lines, int* result = nullptr) {
        return static_cast<gindMarker*>(objectIn("0,0,199,199", "MARKER", std::move(lines), result));
    }
    // TEMP on x from 0 to 100 across 10 .. 110, LEVEL on y from 0 to 50 across 60 .. 10.
    gindMarker* plain(const char* xMode = "VALUE", std::vector<std::string> state = {}) {
        std::vector<std::string> lines = {"BOUNDS 10, 10, 110, 60", std::string("X_COORDINATE TEMP, ") + xMode + ", 0, 100",
                                          "Y_COORDINATE LEVEL, VALUE, 0, 50", "OFF_STATE", "IMAGE Dot"};
        // The extra lines go between IMAGE and END, so they belong to the OFF_STATE block and not
        // to the marker itself.
        for (std::string& l : state) lines.push_back(std::move(l));
        lines.push_back("END");
        return marker(lines);
    }
    // Calls invalidate(1), the call a register change makes, before it reads the placement, so the
    // result belongs to the values just set.
    static gindMarker::placement placed(gindMarker& m) {
        m.invalidate(1);
        return m.currentPlacement();
    }
    // The peer version is set before transmit because it decides whether the marker is written at
    // all. The flush has to come before bytes() so that buffered output is included. An empty
    // result means nothing was sent.
    std::vector<uint8_t> sent(gindMarker& m, uint32_t version) {
        gmemoryStream out;
        out.setPeerVersion(version);
        m.transmit(out);
        out.flush();
        return out.bytes();
    }
    // Makes a marker without any keywords on a screen of its own, so that whatever it holds after
    // receive came from the stream. Callers pass a different name each time.
    gindMarker* fresh(const char* name) {
        gscreen* target = screen(name, {"BOUNDS 0,0,9,9"});
        auto* copy = new gindMarker(target);
        target->addObject(copy);
        return copy;
    }
    // Expects the bytes without the leading type byte, which the caller strips. The version
    // matches the 600 that the senders use.
    static void receiveInto(gindMarker& m, const std::vector<uint8_t>& bytes) {
        gmemoryStream in;
        in.setPeerVersion(600);
        in.setBytes(bytes);
        m.receive(in);
    }
};

TEST_F(MarkerTest, KeywordResults) {
    analogReg("TEMP");
    analogReg("LEVEL");
    // A string register: LABEL takes it and a coordinate refuses it, while the analog TEMP is
    // refused as a label.
    define("STRING_REG", "NAME", {"LEVEL NONE"});
    const std::string box = "BOUNDS 10, 10, 110, 60";
    const std::string x = "X_COORDINATE TEMP, VALUE, 0, 100";
    const std::string y = "Y_COORDINATE LEVEL, VALUE, 0, 50";
    struct row {
        std::vector<std::string> lines;
        int result;
    };
    // 1 is a complete marker, 3 a bad value, 4 a keyword given twice, and 5 a marker whose lines
    // are fine one by one but do not fit together. A faulty line decides before completeness does:
    // REGISTER given twice yields 4 although bounds and coordinates are absent too.
    const row rows[] = {
        {{box, x, y, "OFF_STATE", "IMAGE Dot", "END"}, 1},
        {{box, x, y, "REGISTER TEMP", "ON_STATE", "IMAGE Dot", "END"}, 1},
        {{box, x, y, "ON_STATE", "IMAGE Dot", "END"}, 5},  // without REGISTER only OFF_STATE counts
        {{box, x, y, "REGISTER TEMP"}, 5},                 // no state at all
        {{box, x, "OFF_STATE", "IMAGE Dot", "END"}, 5},    // no y
        {{box, x, y, "OFF_STATE", "IMAGE Dot", "TEXT %", "END"}, 5},  // TEXT without STYLE
        {{box, x, y, "OFF_STATE", "IMAGE Dot", "TEXT %", "STYLE TIMES, NORMAL, 12, LEFT, 00-00-FF", "END"}, 5},
        {{box, x, y, "LABEL_BOUNDS 0, 0, 40, 12", "OFF_STATE", "IMAGE Dot", "TEXT %",
          "STYLE TIMES, NORMAL, 12, LEFT, 00-00-FF", "END"},
         1},
        {{box, x, y, "LABEL NAME", "OFF_STATE", "IMAGE Dot", "END"}, 5},  // a label no state shows
        {{"OFF_STATE", "END"}, 5},                                         // a state without a picture
        {{"OFF_STATE x", "IMAGE Dot", "END", "OFF_STATE"}, 4},             // the value is ignored
        {{"LABEL TEMP"}, 3},
        {{"LABEL NAME, x"}, 3},
        {{"REGISTER TEMP", "REGISTER TEMP"}, 4},
        {{"X_COORDINATE TEMP, AVERAGE, 0, 100"}, 3},
        {{"X_COORDINATE TEMP, VALUE, 0"}, 3},
        {{"X_COORDINATE TEMP VALUE, 0, 100"}, 3},
        {{"X_COORDINATE TEMP, VALUE, 0, 100, 1"}, 3},
        {{"X_COORDINATE NAME, VALUE, 0, 100"}, 3},
        {{"Y_COORDINATE LEVEL, MINIMUM, 0, 1e999"}, 3},
        {{x, x}, 4},
        {{"BOUNDS 1, 2, 3"}, 3},
    };
    for (const row& r : rows) {
        // -1 is none of the expected codes, so a marker that reports no result fails the
        // comparison.
        int result = -1;
        marker(r.lines, &result);
        EXPECT_EQ(result, r.result) << r.lines.back();
    }
}

TEST_F(MarkerTest, PointFollowsTheRegisters) {
    gregister* temp = analogReg("TEMP");
    gregister* level = analogReg("LEVEL");
    gindMarker* m = plain();
    ASSERT_NE(m, nullptr);
    struct row {
        double x, y;
        int8_t xFlag, yFlag;
        int32_t px, py;
    };
    // In range, px is 10 + x and py is 60 - y, because y grows upward on the screen: 50 and 25
    // give (60, 35). A flag overrides the value, so the same 50 and 25 flagged 1 go to (110, 10).
    const row rows[] = {
        {0, 0, 0, 0, 10, 60},     {100, 50, 0, 0, 110, 10}, {50, 25, 0, 0, 60, 35},
        {500, -9, 0, 0, 110, 60},  // held at the edges
        {50, 25, 1, 1, 110, 10},   // above the range: right, top
        {50, 25, -1, -1, 10, 60},  // below it: left, bottom
    };
    for (const row& r : rows) {
        set(temp, {r.x}, {r.xFlag});
        set(level, {r.y}, {r.yFlag});
        const auto p = placed(*m);
        ASSERT_TRUE(p.hasPoint);
        EXPECT_EQ(p.x, r.px) << r.x;
        EXPECT_EQ(p.y, r.py) << r.y;
    }
    // Equal reals: the point stays at the right edge.
    setAlarmField(*(define("ANALOG_REG", "FIXED", {"LEVEL NONE"})), &galarmState::invalid, 0);
    // The range 5 to 5 has no width, so scaling by it would divide by zero.
    gindMarker* fixed = marker({"BOUNDS 10, 10, 110, 60", "X_COORDINATE FIXED, VALUE, 5, 5",
                                "Y_COORDINATE LEVEL, VALUE, 0, 50", "OFF_STATE", "IMAGE Dot", "END"});
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(placed(*fixed).x, 110);

    // A program's range on x, and its reset.
    set(temp, {100});
    // With 0 to 200 in force, 100 lies halfway, at 10 + 50 = 60; after the reset it is back at the
    // full 110. The placement is read without calling invalidate, so the range change itself has
    // to reach the marker.
    analogOf(temp).setIndicatorRange(0, 200);
    EXPECT_EQ(m->currentPlacement().x, 60);
    analogOf(temp).revertIndicatorRange();
    EXPECT_EQ(m->currentPlacement().x, 110);
}

TEST_F(MarkerTest, ChosenElementsStayOnTheTrail) {
    // An element v of TEMP lands on x = 10 + v, so 1, 5 and 3 give 11, 15 and 13. VALUE takes the
    // last element, not the first.
    gregister* temp = analogReg("TEMP", 3);
    gregister* level = analogReg("LEVEL", 3);
    gindMarker* value = plain("VALUE");
    gindMarker* minimum = plain("MINIMUM");
    gindMarker* maximum = plain("MAXIMUM");
    ASSERT_TRUE(value && minimum && maximum);
    set(temp, {1, 5, 3});
    set(level, {0, 0, 0});
    EXPECT_EQ(placed(*value).x, 13);    // element 2
    EXPECT_EQ(placed(*minimum).x, 11);  // element 0
    EXPECT_EQ(placed(*maximum).x, 15);  // element 1
    const auto trail = value->currentPlacement().trail;
    ASSERT_EQ(trail.size(), 3u);
    EXPECT_EQ(trail[0].x, 13);  // the trail runs from the last element back
    EXPECT_EQ(trail[2].x, 11);

    // A shorter y register: the trail has one point, and the chosen x element is one of the
    // x elements the trail covers (the last).
    gregister* one = analogReg("ONE");
    // The maximum of all of TEMP is 5, which would give x = 15. ONE has a single element, so only
    // TEMP's last element, 3, has a y to pair with and the point is at 13.
    gindMarker* shorter = marker({"BOUNDS 10, 10, 110, 60", "X_COORDINATE TEMP, MAXIMUM, 0, 100",
                                  "Y_COORDINATE ONE, VALUE, 0, 50", "OFF_STATE", "IMAGE Dot", "END"});
    ASSERT_NE(shorter, nullptr);
    set(one, {25});
    const auto p = placed(*shorter);
    ASSERT_TRUE(p.hasPoint);
    EXPECT_EQ(p.trail.size(), 1u);
    EXPECT_EQ(p.x, 13);
    EXPECT_EQ(p.y, 35);
}

TEST_F(MarkerTest, WithoutAPointNothingIsDrawn) {
    gregister* temp = analogReg("TEMP");
    gregister* level = analogReg("LEVEL");
    gindMarker* m = plain("VALUE", {"X_LEADER SOLID, 1, FF-00-00", "Y_LEADER SOLID, 1, 00-00-FF"});
    ASSERT_NE(m, nullptr);
    set(temp, {50});
    set(level, {25});
    EXPECT_TRUE(placed(*m).hasPoint);
    // Masking the x register is enough to take the point away, although its value is still 50.
    setAlarmField(*temp, &galarmState::maskedByUser, 1);
    EXPECT_FALSE(placed(*m).hasPoint);
    platform::OffscreenImage image(200, 100, markerPaper);
    {
        gdc dc(image.device());
        // draw is called directly, without the visibility tests of drawIfVisible, so draw itself
        // has to leave the image alone when there is no point.
        m->draw(dc);
    }
    for (int x = 0; x < 200; ++x) {
        for (int y = 0; y < 100; ++y) ASSERT_EQ(image.pixel(x, y), markerPaper) << x << ", " << y;
    }
    // TEMP is unmasked first, so the next check depends on the y register alone.
    setAlarmField(*temp, &galarmState::maskedByUser, 0);
    setAlarmField(*level, &galarmState::invalid, 1);
    EXPECT_FALSE(placed(*m).hasPoint);
}

TEST_F(MarkerTest, DrawsTrailLeadersAndLabel) {
    gregister* temp = analogReg("TEMP", 3);
    gregister* level = analogReg("LEVEL", 3);
    gregister* name = define("STRING_REG", "NAME", {"LEVEL NONE"});
    // LABEL_BOUNDS is relative to the point: with the point at (10, 60) the label covers x 15 to
    // 130 and y 40 to 58.
    gindMarker* m = marker({"BOUNDS 10, 10, 110, 60", "X_COORDINATE TEMP, VALUE, 0, 100",
                            "Y_COORDINATE LEVEL, VALUE, 0, 50", "LABEL NAME", "LABEL_BOUNDS 5, -20, 120, -2",
                            "OFF_STATE", "IMAGE Dot", "LINE SOLID, 1, 00-FF-00", "X_LEADER SOLID, 1, FF-00-00",
                            "Y_LEADER SOLID, 1, 00-00-FF", "TEXT \"Tank % level\"",
                            "STYLE SANS SERIF, NORMAL, 12, LEFT, 00-00-00", "END"});
    ASSERT_NE(m, nullptr);
    // Points (10, 60), (60, 60) and (60, 35): the last element's is the marker's.
    set(temp, {50, 50, 0});
    set(level, {25, 0, 0});
    gstr a("A");
    static_cast<gstringSupplement*>(name->getSupplement())->setValue(a, 1);
    setAlarmField(*name, &galarmState::invalid, 0);
    const auto p = placed(*m);
    ASSERT_TRUE(p.hasPoint);
    EXPECT_EQ(p.x, 10);
    EXPECT_EQ(p.y, 60);
    platform::OffscreenImage image(200, 100, markerPaper);
    {
        // The inner block ends the gdc before any pixel is read.
        gdc dc(image.device());
        m->draw(dc);
    }
    // Three pixels above the bottom edge, so the y leader at y = 60 cannot cover the trail here.
    EXPECT_EQ(image.pixel(60, 57), markerGreen);  // the trail from (60, 60) up to (60, 35)
    EXPECT_EQ(image.pixel(35, 60), markerBlue);   // the y leader along the bottom, over the trail
    EXPECT_EQ(image.pixel(10, 30), markerRed);    // the x leader
    EXPECT_EQ(image.pixel(80, 35), markerPaper);
    // Counts dark pixels instead of comparing exact ones, since glyph shapes depend on the font.
    // The limit of 100 lets in softened edges but not the pure red, green or blue of the lines.
    // The scan stops short of y = 55, clear of the bottom leader.
    auto inkOf = [](const platform::OffscreenImage& drawn) {
        int ink = 0;  // the label above the point, in black
        for (int x = 15; x < 130; ++x) {
            for (int y = 40; y < 55; ++y) {
                const DrawColor c = drawn.pixel(x, y);
                ink += c.red < 100 && c.green < 100 && c.blue < 100;
            }
        }
        return ink;
    };
    EXPECT_GT(inkOf(image), 20);
    // An invalid label register suppresses the text, not the rest.
    setAlarmField(*name, &galarmState::invalid, 1);
    platform::OffscreenImage withoutLabel(200, 100, markerPaper);
    {
        gdc dc(withoutLabel.device());
        m->draw(dc);
    }
    EXPECT_EQ(inkOf(withoutLabel), 0);
    EXPECT_EQ(withoutLabel.pixel(10, 30), markerRed);
    // Bounds take in the label and the leaders' widths wherever the point may go.
    EXPECT_EQ(m->bounds.x2, 120 + 110);
    EXPECT_EQ(m->relativeArea.y1, -20);
}

TEST_F(MarkerTest, RedrawsWhereThePointWasAndIs) {
    gregister* temp = analogReg("TEMP");
    gregister* level = analogReg("LEVEL");
    gindMarker* m = plain("VALUE", {"X_LEADER SOLID, 1, FF-00-00"});
    ASSERT_NE(m, nullptr);
    RecordingWindow window;
    m->screen->attachWindow(&window, 0, 0);
    set(temp, {0});
    set(level, {0});
    m->invalidate(1);
    m->screen->flushOwnDirtyRects();
    // Throws away the posts of the first position, so the rectangles checked below come from the
    // move alone.
    window.takePosts();
    set(temp, {100});
    m->invalidate(1);
    m->screen->flushOwnDirtyRects();
    std::vector<grect> all;
    for (auto& post : window.takePosts()) all.insert(all.end(), post.begin(), post.end());
    bool oldLeader = false, newLeader = false;
    for (const grect& r : all) {
        // The x leader is a vertical line over the full height, so a rectangle counts only if it
        // covers y 10 to 60 at that x. One large rectangle over both positions would satisfy both
        // checks.
        oldLeader = oldLeader || (r.x1 <= 10 && r.x2 >= 10 && r.y1 <= 10 && r.y2 >= 60);
        newLeader = newLeader || (r.x1 <= 110 && r.x2 >= 110 && r.y1 <= 10 && r.y2 >= 60);
    }
    EXPECT_TRUE(oldLeader);
    EXPECT_TRUE(newLeader);
    // The window is a local of this test, so the screen must let go of it before it is destroyed.
    m->screen->detachWindow();
}

// The executor moves the point while the GUI thread draws: both go through the marker's lock.
TEST_F(MarkerTest, DrawingWhileThePointMoves) {
    gregister* temp = analogReg("TEMP", 4);
    gregister* level = analogReg("LEVEL", 4);
    gindMarker* m = plain("VALUE", {"LINE SOLID, 1, 00-FF-00"});
    ASSERT_NE(m, nullptr);
    std::atomic<bool> stop{false};
    std::thread mover([&] {
        // The remainders keep TEMP within 0 to 99 and LEVEL within 0 to 49. The two registers are
        // set one after the other, so a draw may fall between them.
        for (int i = 0; i < 300; ++i) {
            set(temp, {double(i % 100), 1, 2, 3});
            set(level, {double(i % 50), 1, 2, 3});
            m->invalidate(1);
        }
        stop = true;
    });
    platform::OffscreenImage image(200, 100, markerPaper);
    while (!stop) {
        gdc dc(image.device());
        m->draw(dc);
    }
    // The thread uses locals of this test by reference, so it has to end before they go out of
    // scope.
    mover.join();
    EXPECT_TRUE(m->currentPlacement().hasPoint);
}

TEST_F(MarkerTest, StreamRoundTripAndPeerVersions) {
    gregister* temp = analogReg("TEMP");
    analogReg("LEVEL");
    define("STRING_REG", "NAME", {"LEVEL NONE"});
    // Between them the two markers cover both forms: one with REGISTER, label and ON_STATE, the
    // other with OFF_STATE and empty names for the register and the label.
    gindMarker* withRegister = marker(
        {"BOUNDS 10, 10, 110, 60", "X_COORDINATE TEMP, MAXIMUM, 0, 100", "Y_COORDINATE LEVEL, MINIMUM, 0, 50",
         "REGISTER TEMP", "LABEL NAME", "LABEL_BOUNDS 0, -12, 40, 0", "ON_STATE", "IMAGE Dot",
         "X_LEADER SOLID, 2, FF-00-00", "TEXT %", "STYLE TIMES, NORMAL, 12, LEFT, 00-00-FF", "END"});
    gindMarker* withoutRegister = plain("VALUE", {"LINE DASHED, 1, 00-00-FF"});
    ASSERT_TRUE(withRegister && withoutRegister);
    int i = 0;
    for (gindMarker* m : {withRegister, withoutRegister}) {
        // 600 is the first version that gets a marker; a peer at 599 gets no bytes, not even the
        // type byte.
        EXPECT_TRUE(sent(*m, 599).empty());
        const std::vector<uint8_t> bytes = sent(*m, 600);
        ASSERT_FALSE(bytes.empty());
        ASSERT_EQ(bytes[0], gscreenObjectType::marker);
        gindMarker* copy = fresh(("Copy" + std::to_string(i++)).c_str());
        receiveInto(*copy, std::vector<uint8_t>(bytes.begin() + 1, bytes.end()));
        EXPECT_EQ(copy->xReg, m->xReg);
        EXPECT_EQ(copy->reg, m->reg);
        EXPECT_EQ(copy->labelReg, m->labelReg);
        EXPECT_EQ(copy->xMode, m->xMode);
        EXPECT_EQ(copy->bounds, m->bounds);
        // Sending the copy again compares every transmitted field, including those not checked by
        // name above.
        EXPECT_EQ(sent(*copy, 600), bytes);
    }
    // A marker is held back while its x register is kept local. The setting is undone at once
    // because the marker is sent again below.
    temp->assumeKeptLocal(true);
    EXPECT_TRUE(sent(*withoutRegister, 600).empty());
    temp->assumeKeptLocal(false);

    // The modes follow the type byte, the base state, four names and two rectangles.
    gmemoryStream head;
    // Writes the same leading fields as the marker only to measure them, so the offset follows any
    // change in the length of the base state or the names.
    head.setPeerVersion(600);
    withoutRegister->transmitState(head);
    gstr().writeTo(head);
    gstr("TEMP").writeTo(head);
    gstr("LEVEL").writeTo(head);
    gstr().writeTo(head);
    head.flush();
    const std::vector<uint8_t> good = sent(*withoutRegister, 600);
    std::vector<uint8_t> bad(good.begin() + 1, good.end());
    // The two rectangles take 32 bytes, four 32-bit integers each. The type byte is already gone
    // from bad, so it is not counted.
    const size_t modeAt = head.bytes().size() + 32;
    ASSERT_EQ(bad[modeAt], 1);
    for (size_t at : {modeAt, modeAt + 1}) {
        // 0 and 4 lie just outside the three modes, and 0x80 is negative if read as a signed byte.
        for (uint8_t wrong : {0, 4, 0x80}) {
            std::vector<uint8_t> b = bad;
            b[at] = wrong;
            EXPECT_THROW(receiveInto(*fresh(("Bad" + std::to_string(i++)).c_str()), b), fsocketError) << int(wrong);
        }
    }
    // An x register of another class.
    {
        const char* xName = "NAME";
        gmemoryStream other;
        other.setPeerVersion(600);
        withoutRegister->transmitState(other);
        gstr().writeTo(other);
        gstr(xName).writeTo(other);
        other.flush();
        EXPECT_THROW(receiveInto(*fresh(("Other" + std::to_string(i++)).c_str()), other.bytes()), fsocketError);
    }
}

}  // namespace
