/*
 * Checks both indicators by building them from definition lines, setting register fields and the
 * blink phase by hand, and reading the pixels they draw. Colours differ per look, so a pixel tells
 * which look was chosen. Keyword tables compare the result of a whole definition, and the stream
 * tests rebuild an indicator on a second station and send it again, expecting identical bytes. The
 * blink phase is shared state, so tests that change it set it back to 0.
 */
#include "screens/gindbistate.h"

#include <gtest/gtest.h>

#include "foundation/gmemorystream.h"
#include "platform/qt/offscreenimage.h"
#include "screens/gdc.h"
#include "screens/ginddrawn.h"
#include "registers/gdigitalsupplement.h"
#include "screens/screentestsupport.h"

namespace {

using platform::DrawColor;
using screentest::RecordingWindow;
using screentest::ScreenTest;

// A background that no tested look uses, so an untouched pixel can be told from a drawn one.
constexpr DrawColor paper{1, 2, 3};

class BistateTest : public ScreenTest {
protected:
    // The cast is unchecked and fits because the definition names BISTATE_IND. A refused
    // definition is reported through result.
    gindBistate* indicator(std::vector<std::string> lines, const char* shape = "RECTANGLE", int* result = nullptr) {
        return static_cast<gindBistate*>(objectIn("0,0,99,99", std::string("BISTATE_IND ") + shape, std::move(lines), result));
    }
    // One complete look for a filled shape: its word, a thin black line, the fill colour to look
    // for, and END.
    static std::vector<std::string> state(const char* word, const char* colour) {
        return {word, "LINE_STYLE SOLID, 1, 00-00-00", std::string("FILL_STYLE COLOR, ") + colour, "END"};
    }
    // Numbers the copied screens so that each gets a name of its own within a test.
    int copies = 0;
    static DrawColor centre(gindBistate& b) {
        platform::OffscreenImage image(30, 30, paper);
        {
            // The drawing context is gone before the pixel is read.
            gdc dc(image.device());
            b.draw(dc);
        }
        // The pixel (15, 15) lies in the middle of the 10 to 20 square that the tests use, away
        // from its border line.
        return image.pixel(15, 15);
    }
    // The indicator a remote station's screen builds from the bytes that were sent (its
    // type byte and its shape's type byte first).
    template <class Indicator>
    Indicator* receivedCopy(screentest::TestStation& remote, const std::vector<uint8_t>& bytes) {
        gscreen* copy = screen(("Copy" + std::to_string(++copies)).c_str(), {"BOUNDS 0,0,9,9"});
        // The connection is set before receive, which passes it on to the state infos it reads.
        copy->setConnection(&remote);
        // The shape's type must be known before the indicator exists, so byte 1 is used here and
        // both type bytes are left out of the stream below.
        auto* received = new Indicator(copy, gindPrimitive::createByType(bytes[1]));
        copy->addObject(received);
        gmemoryStream in;
        // The same peer version as on the sending side, so that both ends agree on the format.
        in.setPeerVersion(600);
        in.setBytes(std::vector<uint8_t>(bytes.begin() + 2, bytes.end()));
        received->receive(in);
        return received;
    }
    // Takes the copy's screen out before its station goes.
    void dropCopy(gindObject* received) {
        gscreen* copy = received->screen;
        // The screen leaves the table before it is deleted, so the table does not keep a pointer
        // to a dead screen.
        withExecutorStopped([&] { localScreenTable().remove(copy); });
        delete copy;
    }
};

TEST_F(BistateTest, EachStateDrawsItsLook) {
    std::vector<std::string> lines = {"REGISTER R", "BOUNDS 10, 10, 20, 20"};
    for (auto [word, colour] : std::vector<std::pair<const char*, const char*>>{{"MASKED_STATE", "00-00-10"},
                                                                             {"ERROR_STATE", "00-00-20"},
                                                                             {"OFF_STATE", "00-00-30"},
                                                                             {"ON_STATE", "00-00-40"},
                                                                             {"BLINK_STATE", "00-00-50"}}) {
        // The five looks differ only in the blue part of their fill colour.
        auto s = state(word, colour);
        lines.insert(lines.end(), s.begin(), s.end());
    }
    // Latching and masking are both enabled, so one register can be led through the five looks.
    gregister* reg = bistate("R", {"LEVEL LATCHING ALARM", "MASK YES"});
    gindBistate* b = indicator(lines);
    ASSERT_NE(b, nullptr);
    // The line is 1 wide and the area grows by 1 on each side, from 10..20 to 9..21.
    EXPECT_EQ(b->bounds, grect(9, 9, 21, 21));
    const DrawColor masked{0, 0, 0x10}, error{0, 0, 0x20}, off{0, 0, 0x30}, on{0, 0, 0x40}, blink{0, 0, 0x50};

    EXPECT_EQ(centre(*b), error);  // a new register is invalid
    setAlarmField(*reg, &galarmState::invalid, 0);
    // With the invalid flag cleared and the condition at 0, nothing is masked, wrong or in alarm.
    reg->setAlarmState(0, gregister::report::forced);
    EXPECT_EQ(centre(*b), off);
    reg->setAlarmState(1, gregister::report::forced);  // active, unacknowledged
    setPhase(1);
    EXPECT_EQ(centre(*b), blink);
    setPhase(0);
    // The alarm is still unacknowledged; only the phase has changed, and the on look fills the
    // gaps between blinks.
    EXPECT_EQ(centre(*b), on);
    reg->setAlarmState(0);  // latched: still on, still blinking
    setPhase(1);
    EXPECT_EQ(centre(*b), blink);
    reg->acknowledge();           // acknowledging unlatches
    EXPECT_EQ(centre(*b), off);
    // A new alarm is raised and acknowledged while its condition stays 1, unlike the latched case
    // above, where the condition had already gone.
    reg->setAlarmState(1, gregister::report::forced);
    reg->acknowledge();
    EXPECT_EQ(centre(*b), on);    // acknowledged, condition still true: steady
    // Both phases must now give the same look, as an acknowledged alarm does not blink.
    setPhase(0);
    EXPECT_EQ(centre(*b), on);
    setAlarmField(*reg, &galarmState::invalid, 1);             // invalid in alarm: error, never blink
    EXPECT_EQ(centre(*b), error);
    setAlarmField(*reg, &galarmState::maskedByUser, 1);        // masked wins over invalid
    EXPECT_EQ(centre(*b), masked);
    // The register is put back to valid and unmasked, and the phase to 0.
    setAlarmField(*reg, &galarmState::maskedByUser, 0);
    setAlarmField(*reg, &galarmState::invalid, 0);
    reg->acknowledge();
    setPhase(0);
}

// Only an ON look is defined, so the off state has none. The background must stay untouched, while
// the change of state still asks for a redraw of the indicator's area.
TEST_F(BistateTest, AnAbsentStateDrawsNothingAndAChangeDirtiesExactlyTheIndicator) {
    gregister* reg = bistate("R", {"LEVEL ALARM"});
    std::vector<std::string> lines = {"REGISTER R", "BOUNDS 10, 10, 20, 20"};
    auto on = state("ON_STATE", "00-00-40");
    lines.insert(lines.end(), on.begin(), on.end());
    gindBistate* b = indicator(lines);
    ASSERT_NE(b, nullptr);
    RecordingWindow window;
    // The window is attached at 0, 0, which keeps the expected rectangle easy to compare with the
    // indicator's bounds.
    b->screen->attachWindow(&window, 0, 0);
    setAlarmField(*reg, &galarmState::invalid, 0);
    reg->setAlarmState(0, gregister::report::forced);
    EXPECT_EQ(centre(*b), paper);
    // Dirty areas are collected first and posted by the flush, so the posts are taken after it.
    gscreen::flushDirtyRects();
    auto posts = window.takePosts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0], (std::vector<grect>{grect(9, 9, 21, 21)}));
    // The window is a local variable, so the screen must let go of it before the test ends.
    b->screen->detachWindow();
}

// Across the rows, 1 is a complete indicator, 3 a refused word or value, 4 something given twice
// and 5 an indicator or state closed while incomplete. The test defines no register itself, yet
// the complete spline naming R is accepted.
TEST_F(BistateTest, KeywordResults) {
    struct row {
        const char* shape;
        std::vector<std::string> lines;
        int result;
    };
    // The spline rows show that two points are refused and four are accepted. In the LINE row, the
    // first ON_STATE has already ended, and its word still counts as given.
    const row rows[] = {
        {"", {}, 3},
        {"PUMP", {}, 3},
        {"RECTANGLE", {"REGISTER R", "BOUNDS 1,1,2,2"}, 5},  // no state
        {"RECTANGLE", {"REGISTER R", "REGISTER R"}, 4},
        {"RECTANGLE", {"REGISTER R, S"}, 3},
        {"LINE", {"ON_STATE", "LINE_STYLE SOLID, 1, 00-00-00", "END", "ON_STATE"}, 4},
        {"SPLINE", {"POINTS 1, 2, 3, 4"}, 3},
        {"SPLINE", {"REGISTER R", "POINTS 1, 2, 3, 4, 5, 6, 7, 8", "ON_STATE", "LINE_STYLE SOLID, 1, 00-00-00", "END"}, 1},
        {"BITMAP", {"REGISTER R", "POSITION 1", "ON_STATE", "IMAGE x", "END"}, 3},
        {"TEXT", {"REGISTER R", "BOUNDS 1,1,9,9", "ON_STATE", "TEXT a", "END"}, 5},  // the text state needs STYLE
    };
    for (const row& r : rows) {
        // Starts at a value that no row expects, so a result that was not written shows up as a
        // failure.
        int result = -1;
        indicator(r.lines, r.shape, &result);
        EXPECT_EQ(result, r.result) << r.shape << " " << (r.lines.empty() ? "" : r.lines[0]);
    }
}

TEST_F(BistateTest, ShapeAreas) {
    gregister* reg = bistate("R");
    (void)reg;
    gindBistate* line = indicator({"REGISTER R", "POINTS 10, 50, 2, 8", "ON_STATE", "LINE_STYLE SOLID, 3, 00-00-00", "END"},
                                  "LINE");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->bounds, grect(0, 6, 12, 52));
    gindBistate* text = indicator({"REGISTER R", "BOUNDS 9, 9, 1, 1", "OFF_STATE", "TEXT %", "STYLE TIMES, NORMAL, 10, LEFT, 00-00-00",
                                   "END"},
                                  "TEXT");
    ASSERT_NE(text, nullptr);
    // The corners are given in reverse and come back in order. A text takes exactly its bounds,
    // without a margin for a line.
    EXPECT_EQ(text->bounds, grect(1, 1, 9, 9));
}

TEST_F(BistateTest, TextStatesNameTheRegister) {
    gregister* reg = bistate("R", {"TITLE Pump"});
    gindBistate* b = indicator({"REGISTER R", "BOUNDS 0, 0, 29, 29", "OFF_STATE", "TEXT2 \"% is off, 100%%\"",
                                "STYLE TIMES, NORMAL, 10, LEFT, 00-00-00", "END", "ON_STATE", "TEXT \"100%\"",
                                "STYLE TIMES, NORMAL, 10, LEFT, 00-00-00", "END"},
                               "TEXT");
    ASSERT_NE(b, nullptr);
    RecordingWindow window;
    b->screen->attachWindow(&window, 0, 0);
    b->registerDataChanged();
    // In TEXT2 a single % becomes the register's title and %% becomes one percent sign.
    EXPECT_EQ(b->states[gindBistate::off]->getText(), gstr("Pump is off, 100%"));
    EXPECT_EQ(b->states[gindBistate::on]->getText(), gstr("100%"));  // TEXT keeps "%" literal
    gscreen::flushDirtyRects();
    // The two looks share one area and one update, so a single post is expected.
    EXPECT_EQ(window.takePosts().size(), 1u);
    (void)reg;
    b->screen->detachWindow();
}

TEST_F(BistateTest, StreamStateAndLocalRegisters) {
    // MASK and SET_TITLE are the two commands that the context bits must show below.
    gregister* reg = bistate("R", {"MASK YES", "SET_TITLE YES"});
    bistate("L", {"LOCAL YES"});
    std::vector<std::string> lines = {"REGISTER R", "BOUNDS 10, 10, 20, 20", "USER_LEVEL OPERATOR"};
    auto on = state("ON_STATE", "00-00-40");
    lines.insert(lines.end(), on.begin(), on.end());
    gindBistate* b = indicator(lines);
    ASSERT_NE(b, nullptr);
    uint32_t bits = 0;
    EXPECT_EQ(b->getContextRegister(bits), reg);
    // The last term is zero, so the expected bits are mask and set title; the delay command must
    // be absent for this register.
    EXPECT_EQ(bits, gcontextCommand::mask | gcontextCommand::setTitle | gcontextCommand::setDelay * 0);

    gmemoryStream out;
    out.setPeerVersion(600);
    b->transmit(out);
    out.flush();
    // Checked with an assert because the next lines, and the copy, read the first two bytes.
    ASSERT_GT(out.bytes().size(), 2u);
    EXPECT_EQ(out.bytes()[0], gscreenObjectType::bistate);
    EXPECT_EQ(out.bytes()[1], gindPrimitive::rectangle);

    // A remote screen rebuilds it against the remote station's registers.
    screentest::TestStation remote;
    auto* received = receivedCopy<gindBistate>(remote, out.bytes());
    EXPECT_EQ(received->bounds, b->bounds);
    ASSERT_NE(received->reg, nullptr);
    // The copy must be bound to the remote station's own R and not to the local register of that
    // name.
    EXPECT_EQ(remote.registerTable.find(gstr("R")), received->reg);
    gmemoryStream again;
    again.setPeerVersion(600);
    received->transmit(again);
    again.flush();
    // Equal bytes after a second trip show that receive kept what transmit wrote, including fields
    // this test does not look at one by one.
    EXPECT_EQ(again.bytes(), out.bytes());
    // The remote station is a local variable, so the screen connected to it goes first.
    dropCopy(received);

    // L is a local register, so the indicator counts as not transmitted and writes no bytes.
    gindBistate* local = indicator({"REGISTER L", "BOUNDS 1,1,2,2", "ON_STATE", "LINE_STYLE SOLID, 1, 00-00-00",
                                    "FILL_STYLE EMPTY", "END"});
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->isTransmitted(), 0);
    gmemoryStream none;
    local->transmit(none);
    none.flush();
    EXPECT_TRUE(none.bytes().empty());
}

// --- MULTISTATE_IND

class MultiStateTest : public BistateTest {
protected:
    gindMultiState* multi(std::vector<std::string> lines, const char* shape = "RECTANGLE", int* result = nullptr) {
        // As with the two-state helper, the unchecked cast fits because the definition names
        // MULTISTATE_IND.
        return static_cast<gindMultiState*>(
            objectIn("0,0,99,99", std::string("MULTISTATE_IND ") + shape, std::move(lines), result));
    }
    // One text look. The style has the same bold face for each, so looks differ in their words and
    // in the colour that inkOf counts.
    static std::vector<std::string> text(const char* word, const char* shown, const char* colour) {
        return {word, std::string("TEXT \"") + shown + "\"", std::string("STYLE SANS SERIF, BOLD, 20, LEFT, ") + colour,
                "END"};
    }
    // A TEXT indicator of register D over (0, 0, 99, 39) with the given states.
    gindMultiState* textIndicator(std::initializer_list<std::vector<std::string>> states) {
        std::vector<std::string> lines = {"REGISTER D", "BOUNDS 0, 0, 99, 39"};
        for (const auto& part : states) lines.insert(lines.end(), part.begin(), part.end());
        // The looks' lines follow the register and the bounds, in the order in which the caller
        // gives them.
        return multi(lines, "TEXT");
    }
    // Counts pixels of exactly the given colour, so blended ones do not count. The tests compare
    // with zero, because the exact number depends on the font.
    static int inkOf(gindMultiState& m, DrawColor colour) {
        platform::OffscreenImage image(100, 40, paper);
        {
            gdc dc(image.device());
            m.draw(dc);
        }
        int n = 0;
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 100; ++x) n += image.pixel(x, y) == colour ? 1 : 0;
        }
        return n;
    }
};

TEST_F(MultiStateTest, KeywordResults) {
    define("DIGITAL_REG", "D", {"LEVEL NONE"});
    bistate("B");
    struct row {
        std::vector<std::string> lines;
        int result;
    };
    // A whole STATE block for a line shape, so a row fails for the reason under test and not for
    // an unfinished look.
    auto st = [](const char* value) {
        return std::vector<std::string>{std::string("STATE ") + value, "LINE_STYLE SOLID, 1, 00-00-00", "END"};
    };
    auto join = [](std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> out;
        for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // A value that is not a number is refused at once, before its look is opened. An error look
    // alone does not make an indicator, because validate asks for at least one value.
    const row rows[] = {
        {join({{"REGISTER D", "POINTS 1,1,5,5"}, st("2")}), 1},
        {join({{"REGISTER D", "POINTS 1,1,5,5"}, st("2"), st("2")}), 4},
        {{"REGISTER D", "STATE two"}, 3},
        {{"REGISTER D", "POINTS 1,1,5,5", "ERROR_STATE", "LINE_STYLE SOLID, 1, 00-00-00", "END"}, 5},  // no STATE
        {{"REGISTER B"}, 3},  // not a digital register
    };
    for (const row& r : rows) {
        int result = -1;
        multi(r.lines, "LINE", &result);
        EXPECT_EQ(result, r.result) << r.lines.back();
    }
    // B exists and is a two-state register, so its refusal above comes from its kind and not from
    // an unknown name.
    EXPECT_EQ(localRegisterTable().find(gstr("B"))->getKind(), &gobjectKind::bistateRegister());
}

TEST_F(MultiStateTest, AlarmValueBlinkLookAndFallbackText) {
    gregister* reg = define("DIGITAL_REG", "D", {"LEVEL LATCHING ALARM", "ALARM_VALUES 3, 4"});
    ASSERT_NE(reg, nullptr);
    // The blink look has an empty text, which is what brings the fallback into play.
    gindMultiState* m = textIndicator({text("STATE 1", "ONE", "00-00-10"), text("STATE 3", "THREE", "00-00-30"),
                                       text("BLINK_STATE", "", "FF-00-00")});
    ASSERT_NE(m, nullptr);
    // Updates the texts by hand before the first drawing.
    m->registerDataChanged();
    auto& digital = *static_cast<gdigitalSupplement*>(reg->getSupplement());
    const DrawColor one{0, 0, 0x10}, three{0, 0, 0x30}, blink{255, 0, 0};
    setAlarmField(*reg, &galarmState::invalid, 0);
    digital.setValue(2, 0);  // no STATE 2: nothing
    // Value 2 has no look, and the sum shows that none of the three others is drawn in its place.
    EXPECT_EQ(inkOf(*m, one) + inkOf(*m, three) + inkOf(*m, blink), 0);
    digital.setValue(1, 0);
    EXPECT_GT(inkOf(*m, one), 0);
    digital.setValue(3, 0);
    // Value 3 raises the alarm; going back to 1 leaves it latched, so the last alarm value is 3
    // and the current one 1.
    digital.setValue(1, 0);  // latched and unacknowledged
    ASSERT_EQ(reg->isActive(), true);
    setPhase(0);
    // State 3 is drawn although the current value is 1.
    EXPECT_GT(inkOf(*m, three), 0);  // the alarm value's look
    setPhase(1);
    EXPECT_GT(inkOf(*m, blink), 0);  // the blink look with state 1's text
    // Only the words come from state 1: its colour must not appear, as the blink look keeps its
    // own style.
    EXPECT_EQ(inkOf(*m, one), 0);
    reg->acknowledge();
    // The phase is still 1, so it is the acknowledgement that brings the steady look of value 1
    // back.
    EXPECT_GT(inkOf(*m, one), 0);
    setPhase(0);
}

// A masked register shows it is masked, even while it has no value: its mask, whichever it
// is, comes before its error.
TEST_F(MultiStateTest, AMaskedRegisterDrawsItsMaskedLookNotItsError) {
    gregister* reg = define("DIGITAL_REG", "D", {"LEVEL NONE"});
    ASSERT_NE(reg, nullptr);
    gindMultiState* m = textIndicator({text("STATE 1", "ONE", "00-00-10"), text("MASKED_STATE", "MASKED", "00-00-50"),
                                       text("ERROR_STATE", "ERROR", "00-00-60")});
    ASSERT_NE(m, nullptr);
    const DrawColor masked{0, 0, 0x50}, error{0, 0, 0x60};
    // Needed for the test to mean something: the register must be invalid and masked at once for
    // the order to show.
    ASSERT_NE(reg->invalid(), 0);  // a new register has no value
    // Without a mask the error look is drawn, which proves that this look can appear.
    EXPECT_GT(inkOf(*m, error), 0);
    // The two fields are tried one at a time, and each must be enough to bring up the masked look.
    for (auto mask : {&galarmState::maskedByUser, &galarmState::internallyMasked}) {
        setAlarmField(*reg, mask, 1);
        EXPECT_GT(inkOf(*m, masked), 0);
        EXPECT_EQ(inkOf(*m, error), 0);
        // Cleared again so that the next round is not masked by the previous field.
        setAlarmField(*reg, mask, 0);
    }
}

TEST_F(MultiStateTest, ValueStatesTravelInAscendingOrder) {
    define("DIGITAL_REG", "D", {"LEVEL NONE"});
    std::vector<std::string> lines = {"REGISTER D", "POINTS 1, 1, 5, 5"};
    // The values are given out of order on purpose, so the sorted result cannot come from the
    // order of the definition.
    for (const char* v : {"9", "2", "5"}) {
        lines.insert(lines.end(), {std::string("STATE ") + v, "LINE_STYLE SOLID, 1, 00-00-00", "END"});
    }
    gindMultiState* m = multi(lines, "LINE");
    ASSERT_NE(m, nullptr);
    gmemoryStream out;
    out.setPeerVersion(600);
    m->transmit(out);
    out.flush();
    screentest::TestStation remote;
    // The copy's keys alone would be sorted by its own map; the byte comparison at the end covers
    // the order on the stream.
    auto* received = receivedCopy<gindMultiState>(remote, out.bytes());
    std::vector<uint32_t> keys;
    for (auto& [key, info] : received->values) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<uint32_t>{2, 5, 9}));
    gmemoryStream again;
    again.setPeerVersion(600);
    received->transmit(again);
    again.flush();
    // The lists agree down to the closing zero byte.
    EXPECT_EQ(again.bytes(), out.bytes());
    dropCopy(received);
}

}  // namespace
