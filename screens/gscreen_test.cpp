#include "screens/gscreen.h"

#include <gtest/gtest.h>

#include "foundation/fsocketerror.h"
#include "foundation/gfile.h"
#include "foundation/gmemorystream.h"
#include "platform/testfolders.h"
#include "station/gstationloader.h"
#include "platform/qt/offscreenimage.h"
#include "screens/gdc.h"
#include "screens/screentestsupport.h"
#include "security/gsignonsession.h"
#include "platform/testwait.h"

namespace {

// The executor keeps walking the screen table after every item: it stops before the
// program's tables go.
class StopExecutor : public ::testing::Environment {
public:
    void TearDown() override { gworkQueue::instance().stop(); }
};
// Registered during static initialization, before the tests run; the framework takes ownership of
// the object and calls TearDown after the last test.
[[maybe_unused]] ::testing::Environment* const g_stopExecutor = ::testing::AddGlobalTestEnvironment(new StopExecutor);

using screentest::RecordingWindow;
using screentest::ScreenTest;

// An indicator over a register, as the real kinds are, that records its drawing.
class testIndicator : public gindIndicator {
public:
    // With joins false the indicator still listens to its register but enters neither of the
    // screen's lists, so a test can keep it as an automatic variable without the screen holding a
    // pointer to it. A joined one is made with new and left to the screen, which destroys it with
    // its other objects.
    testIndicator(gscreen& owner, gregister& reg, grect where, uint32_t bits = 0, bool joins = true)
        : gindIndicator(&owner), reg(reg), bits(bits) {
        bounds = where;
        listenTo(reg);
        if (!joins) return;
        owner.addIndicator(this);
        owner.addObject(this);
    }
    void draw(gdc&) override { ++draws; }
    // Goes straight to the register, so after a screen's acknowledgement a test can read the
    // effect from reg.acknowledged().
    void acknowledge() override { reg.acknowledge(); }
    int hasAlarm() override { return reg.isPresent() ? 1 : 0; }
    int hasUnacknowledgedAlarm() override { return reg.isActive() ? 1 : 0; }
    void registerDataChanged() override {}
    // Hands out the command bits given at construction; zero bits stand for a register with
    // nothing to offer in the context menu.
    gregister* getContextRegister(uint32_t& out) override {
        out = bits;
        return &reg;
    }

    gregister& reg;
    uint32_t bits;
    int draws = 0;
};

// Unlike testIndicator, the constructor joins no list: a test calls insertControl, links the
// control by hand, or leaves it outside the screen and keeps it on the stack.
class testControl : public gindControl {
public:
    testControl(gscreen& owner, const char* name, grect where) : gindControl(&owner) {
        caption = gstr(name);
        bounds = where;
    }
};

// Follows nextControl from the head, so the result shows the list order itself and not the order
// of creation.
std::vector<std::string> captions(gscreen& s) {
    std::vector<std::string> out;
    for (gindControl* c = s.controls; c; c = c->nextControl) out.push_back(c->caption.c_str());
    return out;
}

// --- the SCREEN block

TEST_F(ScreenTest, KeywordResults) {
    struct row {
        std::vector<std::string> lines;
        int result;
    };
    // The result is that of the last line handled. A GROUP left open takes the closing END for
    // itself, which gives accepted instead of finished; two GROUPs need two ENDs before BOUNDS is
    // a known word again.
    const row rows[] = {
        {{"BOUNDS 0,0,100,50"}, gstationObject::finished},
        {{}, gstationObject::invalid},                                   // no BOUNDS
        {{"BOUNDS 0,0,100"}, gstationObject::badValue},
        {{"BOUNDS 0,0,1,1", "BOUNDS 0,0,1,1"}, gstationObject::givenTwice},
        {{"BOUNDS 0,0,1,1", "GROUP"}, gstationObject::accepted},         // END closes the group
        {{"BOUNDS 0,0,1,1", "GROUP", "END x"}, gstationObject::badValue},
        {{"GROUP", "BOUNDS 0,0,1,1"}, gstationObject::unknownKeyword},  // refused in a group
        {{"GROUP", "GROUP", "END", "END", "BOUNDS 0,0,1,1"}, gstationObject::finished},
        {{"GROUP x"}, gstationObject::badValue},
        {{"BOUNDS 0,0,1,1", "GRID anything at all"}, gstationObject::finished},
        {{"BACKGROUND red"}, gstationObject::badValue},
        {{"BACKGROUND 10-20-30", "BACKGROUND 10-20-30"}, gstationObject::givenTwice},
        {{"IN_MENU MAYBE"}, gstationObject::badValue},
        {{"SHOW YES", "SHOW NO"}, gstationObject::givenTwice},
        {{"TITLE a", "TITLE b"}, gstationObject::givenTwice},
        {{"CONTROL2 NOTHING"}, gstationObject::badValue},
        {{"LINE x"}, gstationObject::badValue},                         // objects take no value
        {{"MARKER x"}, gstationObject::badValue},
    };
    int i = 0;
    for (const row& r : rows) {
        // Starts at a value that no row expects, so a result that was not written cannot pass for
        // a good one.
        int result = -1;
        // Each row gets its own name, S0, S1 and so on, because the screens share one table and a
        // name may be defined only once. The counter has already moved on when the message prints,
        // hence i - 1.
        screen(("S" + std::to_string(i++)).c_str(), r.lines, &result);
        EXPECT_EQ(result, r.result) << "row " << i - 1;
    }
}

TEST_F(ScreenTest, DefaultsAtEnd) {
    gscreen* s = screen("S", {"BOUNDS 10,20,110,70", "BACKGROUND 00-33-66"});
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->defined, 1);
    EXPECT_EQ(s->showFlag, 0);
    EXPECT_EQ(s->localFlag, 0);
    EXPECT_EQ(s->inMenu, -1);  // without IN_MENU the screen behaves as a menu screen
    EXPECT_EQ(s->background.set, 1);
    EXPECT_EQ(s->background.blue, 0x66);
}

TEST_F(ScreenTest, ControlsAreOrderedByTopThenLeftAndEqualPositionsInReverseFileOrder) {
    gscreen* s = screen("S", {"BOUNDS 0,0,100,100"});
    // Parsing puts each control at the head, so the list starts in reverse file order.
    for (auto [name, where] : std::vector<std::pair<const char*, grect>>{{"low", {0, 50, 9, 59}},
                                                                        {"right", {40, 10, 49, 19}},
                                                                        {"left", {5, 10, 9, 19}},
                                                                        {"same1", {20, 10, 29, 19}},
                                                                        {"same2", {20, 10, 29, 19}}}) {
        // Linking at the head turns the creation order round: before the sort the list reads
        // same2, same1, left, right, low.
        auto* c = new testControl(*s, name, where);
        c->nextControl = s->controls;
        s->controls = c;
    }
    // Top decides first, so low (top 50) goes last; among the four with top 10 the lefts 5, 20,
    // 20, 40 decide. The sort must be stable: same2 stands before same1 only because it did so
    // before.
    s->sortControls();
    EXPECT_EQ(captions(*s), (std::vector<std::string>{"left", "same2", "same1", "right", "low"}));
}

// Whole station files: the loader's codes for bad screens, and SHOW screens shown after a
// good load.
TEST_F(ScreenTest, StationFilesWithScreens) {
    // Unloads after each file, since nearly every row defines a screen called Main and would
    // otherwise meet the one from the row before.
    auto load = [&](const std::string& text, int32_t& line) {
        int result = ScreenTest::load(text, &line);
        unload();
        return result;
    };
    struct row {
        const char* text;
        int result;
        int32_t line;
    };
    const row rows[] = {
        {"SCREEN Main\nBOUNDS 0,0,10,10\nSHOW YES\nEND\nSCREEN Other\nBOUNDS 0,0,5,5\nEND\n", gloadOk, 0},
        {"SCREEN Main\nBOUNDS 0,0,10\nEND\n", gloadBadValue, 2},
        {"SCREEN Main\nBOUNDS 0,0,1,1\nBOUNDS 0,0,1,1\nEND\n", gloadGivenTwice, 3},
        {"SCREEN Main\nSHOW YES\nEND\n", gloadInvalidObject, 3},
        {"SCREEN Main\nBOUNDS 0,0,1,1\nEND\nSCREEN Main\nBOUNDS 0,0,1,1\nEND\n", gloadDuplicate, 4},
        {"SCREEN Main\nGROUP\nBOUNDS 0,0,1,1\nEND\nEND\n", gloadUnknownKeyword, 3},
        {"SCREEN Main\nBOUNDS 0,0,1,1\nUSER_LEVEL NONE\nEND\n", gloadUnknownKeyword, 3},
    };
    for (const row& r : rows) {
        int32_t line = -1;
        EXPECT_EQ(load(r.text, line), r.result) << r.text;
        EXPECT_EQ(line, r.line) << r.text;
    }
    // Checked after all the rows: only the first file loads, and of its two screens only Main has
    // SHOW YES. The fourth file also says SHOW YES but fails to load, so it shows nothing.
    EXPECT_EQ(shell.shown, (std::vector<std::string>{"mdi Main"}));
}

// --- USER_LEVEL

TEST_F(ScreenTest, UserLevelWordsAndWhatTheyRequire) {
    guserLevels user;
    for (int i = 0; i < gclearanceLevels::count; ++i) user.clearances[i] = gclearanceLevels::defaultLevel(i);
    // Set apart from the defaults so that the CONTROL row, which expects 4, shows that a privilege
    // word is looked up in the user's own clearances rather than being a fixed level.
    user.clearances[gclearanceLevels::control] = 4;
    struct row {
        const char* word;
        int result;
        int32_t required;
    };
    // The first four words name levels 1 to 4 directly; the next four name an action whose
    // clearance gives the level. A refused word leaves the level unset, which requires 0 and so
    // shuts nobody out.
    const row rows[] = {
        {"NONE", 0, 1},      {"OPERATOR", 0, 2},  {"SUPERVISOR", 0, 3},  {"ADMINISTRATOR", 0, 4},
        {"CONTROL", 0, 4},   {"SET LIMITS", 0, 3}, {"SET TITLE", 0, 4},  {"ACKNOWLEDGE", 0, 2},
        {"YES", 3, 0},       {"", 3, 0},           {"NONE NONE", 3, 0},
    };
    for (const row& r : rows) {
        gindUserLevel level;
        EXPECT_EQ(level.parse(gstr(r.word)), r.result) << r.word;
        EXPECT_EQ(level.required(user), r.required) << r.word;
        // A level that was accepted blocks a second one, even when the second word is valid by
        // itself.
        if (r.result == 0) {
            EXPECT_EQ(level.parse(gstr("NONE")), gstationObject::givenTwice);
        }
    }
}

TEST_F(ScreenTest, ObjectsAreDrawnForTheirLevelWhileNoneLevelControlsStayOperable) {
    gscreen* s = screen("S", {"BOUNDS 0,0,99,99"});
    gregister* reg = bistate("R");
    auto* plain = new testIndicator(*s, *reg, grect(0, 0, 9, 9));
    auto* none = new testIndicator(*s, *reg, grect(0, 0, 9, 9));
    none->userLevel.parse(gstr("NONE"));
    auto* far = new testIndicator(*s, *reg, grect(500, 500, 509, 509));
    // The two controls stay outside the screen's list: only canOperate is asked of them, so they
    // can live on the stack.
    testControl control(*s, "c", grect(0, 0, 9, 9));
    control.userLevel.parse(gstr("NONE"));
    testControl guarded(*s, "g", grect(0, 0, 9, 9));
    guarded.userLevel.parse(gstr("SUPERVISOR"));

    platform::OffscreenImage image(100, 100);
    const platform::DrawRegion region{{platform::DrawRect{0, 0, 100, 100}}};
    // The loop draws once per level. The object without a level requires 0 and is drawn three
    // times; NONE requires 1 and is drawn at levels 1 and 3 only. A control marked NONE can
    // nevertheless be operated at level 0, while SUPERVISOR needs 3.
    for (int32_t level : {0, 1, 3}) {
        setLocalLevel(level);
        gdc dc(image.device(), &region);
        s->drawObjects(dc);
        const guserLevels user = guserLevels::of(gsecuritySession().current);
        EXPECT_EQ(control.canOperate(user), 1) << level;
        EXPECT_EQ(guarded.canOperate(user), level >= 3 ? 1 : 0) << level;
    }
    EXPECT_EQ(plain->draws, 3);
    EXPECT_EQ(none->draws, 2);  // hidden while a user of another computer is signed on (level 0)
    EXPECT_EQ(far->draws, 0);   // outside the repaint region
}

TEST_F(ScreenTest, BaseStreamStatesAndARefusedPrivilegeByte) {
    gscreen* s = screen("S", {"BOUNDS 0,0,99,99"});
    gregister* reg = bistate("R");
    testIndicator object(*s, *reg, grect(1, 2, 3, 4), 0, false);
    // The sizes are 16 bytes for the four 32-bit bounds plus one level byte; a privilege word such
    // as SET LIMITS adds a second byte for its action index.
    for (auto [word, size] : std::vector<std::pair<const char*, size_t>>{{"ADMINISTRATOR", 17}, {"SET LIMITS", 18}}) {
        // Cleared because parse refuses a second word for the same level, which would leave the
        // first pass's ADMINISTRATOR in place.
        object.userLevel = {};
        object.userLevel.parse(gstr(word));
        gmemoryStream out;
        object.transmitState(out);
        out.flush();
        EXPECT_EQ(out.bytes().size(), size) << word;
        // Starts with an empty rectangle and no level, so what is compared below can only have
        // come from the stream.
        testIndicator back(*s, *reg, grect(), 0, false);
        gmemoryStream in;
        in.setBytes(out.bytes());
        back.receiveState(in);
        EXPECT_EQ(back.bounds, object.bounds);
        EXPECT_EQ(back.userLevel.level, object.userLevel.level);
        EXPECT_EQ(back.userLevel.privilege, object.userLevel.privilege);
    }
    // A peer's level 5 with an action index past the table is a protocol error.
    std::vector<uint8_t> bytes(16, 0);
    bytes.push_back(5);
    bytes.push_back(11);
    gmemoryStream in;
    in.setBytes(bytes);
    testIndicator back(*s, *reg, grect(), 0, false);
    try {
        back.receiveState(in);
        FAIL() << "accepted";
    } catch (const fsocketError& e) {
        EXPECT_EQ(e.code(), fsocketError::protocolError);
    }
}

// --- showing

TEST_F(ScreenTest, ShowOpensMenuScreensInTheMainWindowAndChainsPopups) {
    gscreen* menu = screen("M", {"BOUNDS 0,0,9,9"});
    gscreen* popup1 = screen("P1", {"BOUNDS 0,0,9,9", "IN_MENU NO"});
    gscreen* popup2 = screen("P2", {"BOUNDS 0,0,9,9", "IN_MENU NO"});
    // The screens the test shell hands back as each popup ends. P1 is followed by P2 and P2 by M;
    // M is a menu screen, so it opens in the main window and the chain ends there.
    shell.nextAfterPopup = {popup2, menu};
    popup1->show();
    EXPECT_EQ(shell.shown, (std::vector<std::string>{"popup P1", "popup P2", "mdi M"}));

    // A screen that already has a window is brought forward, a popup already up is left.
    RecordingWindow view, dialog;
    dialog.view = false;
    menu->attachWindow(&view, 0, 0);
    popup1->attachWindow(&dialog, 0, 0);
    shell.shown.clear();
    menu->show();
    popup1->show();
    EXPECT_TRUE(shell.shown.empty());
    EXPECT_EQ(view.activations, 1);
    // Both windows are automatic variables while the screens stay in the table, so the screens
    // must let go of them first.
    menu->detachWindow();
    popup1->detachWindow();
}

TEST_F(ScreenTest, ButtonsFollowTheControlsAndTheSignedOnUser) {
    gscreen* s = screen("S", {"BOUNDS 100,200,399,499"});
    auto* open = new testControl(*s, "open", grect(110, 210, 119, 219));
    auto* guarded = new testControl(*s, "guarded", grect(130, 210, 139, 219));
    guarded->userLevel.parse(gstr("CONTROL"));
    // Inserted in the wrong order on purpose of the check below: both tops are 210, so open (left
    // 110) must move ahead of guarded (left 130) and get the first button.
    s->insertControl(guarded);
    s->insertControl(open);
    setLocalLevel(1);
    RecordingWindow window;
    s->attachWindow(&window, 5, 7);
    ASSERT_EQ(window.buttons.size(), 2u);
    // Left is 110 - 100 - 5 = 5 and top 210 - 200 - 7 = 3. The control's inclusive right edge 119
    // gives 14 and its bottom 219 gives 12; one is added to each because a button's far edges are
    // exclusive.
    EXPECT_EQ(window.buttons[0].rect, grect(5, 3, 15, 13));  // minus the screen origin and the scroll point
    EXPECT_TRUE(window.buttons[0].visible);
    EXPECT_FALSE(window.buttons[1].visible);

    setLocalLevel(2);
    s->updateControlsForUser();
    // Redrawing is held off while the buttons change, and every button is set again, including
    // open, which was visible already.
    EXPECT_EQ(window.log, (std::vector<std::string>{"redraw off", "open shown", "guarded shown", "redraw on"}));
    ASSERT_EQ(window.redraws.size(), 1u);
    // One repaint of the whole screen area in window coordinates: 100 - 100 - 5 = -5 and 200 - 200
    // - 7 = -7, up to the exclusive edges 294 + 1 and 292 + 1.
    EXPECT_EQ(window.redraws[0], grect(-5, -7, 295, 293));
    s->detachWindow();
    EXPECT_EQ(open->button, nullptr);
}

// --- dirty rectangles

TEST_F(ScreenTest, ARegisterChangeMakesExactlyItsIndicatorsDirty) {
    gscreen* s = screen("S", {"BOUNDS 100,200,399,499"});
    gregister* reg = bistate("R", {"LEVEL ALARM"});
    gregister* other = bistate("Other", {"LEVEL ALARM"});
    new testIndicator(*s, *reg, grect(150, 260, 120, 240));  // corners in the other order
    new testIndicator(*s, *other, grect(300, 300, 310, 310));
    RecordingWindow window;
    s->attachWindow(&window, 0, 0);
    setAlarmField(*reg, &galarmState::invalid, 0);
    reg->setAlarmState(1, gregister::report::forced);
    gscreen::flushDirtyRects();
    auto posts = window.takePosts();
    ASSERT_EQ(posts.size(), 1u);
    // The corners are put in order to 120,240,150,260 and the screen's corner 100,200 is taken
    // off. The far edges stay inclusive here, unlike those of a button. The indicator over the
    // other register adds nothing.
    EXPECT_EQ(posts[0], (std::vector<grect>{grect(20, 40, 50, 60)}));
    gscreen::flushDirtyRects();  // nothing new: nothing posted
    EXPECT_TRUE(window.takePosts().empty());

    // Without a window the rectangles are dropped at the flush.
    s->detachWindow();
    // This change happens while no window is attached, so the next flush throws its rectangle
    // away; the flush after the window returns must find nothing left over.
    reg->setAlarmState(0, gregister::report::forced);
    gscreen::flushDirtyRects();
    s->attachWindow(&window, 0, 0);
    gscreen::flushDirtyRects();
    EXPECT_TRUE(window.takePosts().empty());
    s->detachWindow();
}

// A remote station may put its screen's corner and its objects at either end of the
// coordinate range: the window's rectangles stop at the range's edges.
TEST_F(ScreenTest, FarApartCoordinatesStopAtTheEdgesOfTheRange) {
    gscreen* s = screen("Far", {"BOUNDS 0,0,99,99"});
    // Subtracting a corner of INT32_MIN adds 2147483648, which takes any coordinate of 0 or more
    // past the 32-bit range.
    s->bounds = grect(INT32_MIN, INT32_MIN, 0, 0);
    auto* c = new testControl(*s, "far", grect(120, 130, 140, 150));
    s->insertControl(c);
    RecordingWindow window;
    s->attachWindow(&window, -5, 0);
    ASSERT_EQ(window.buttons.size(), 1u);
    EXPECT_EQ(window.buttons[0].rect, grect(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX));
    s->addDirtyRect(grect(120, -130, 140, 150));
    s->flushOwnDirtyRects();
    auto posts = window.takePosts();
    ASSERT_EQ(posts.size(), 1u);
    // Only the top fits: -130 + 2147483648 = 2147483518, which is INT32_MAX - 129. The other three
    // edges pass the limit and are held at INT32_MAX.
    EXPECT_EQ(posts[0], (std::vector<grect>{grect(INT32_MAX, INT32_MAX - 129, INT32_MAX, INT32_MAX)}));
    s->detachWindow();
}

TEST_F(ScreenTest, TheExecutorFlushesAfterEveryItem) {
    gscreen* s = screen("S", {"BOUNDS 0,0,99,99"});
    gregister* reg = bistate("R", {"LEVEL ALARM"});
    new testIndicator(*s, *reg, grect(1, 1, 2, 2));
    RecordingWindow window;
    s->attachWindow(&window, 0, 0);
    struct change : grequest {
        explicit change(gregister& r) : reg(r) {}
        void execute() override {
            setAlarmField(reg, &galarmState::invalid, 0);
            reg.setAlarmState(1, gregister::report::forced);
        }
        gregister& reg;
    };
    // The test itself does not call flushDirtyRects, so the single post can only come from the
    // executor. Its flush follows the item, so waiting for the item alone is not enough and
    // drain() comes before the posts are read.
    gworkQueue::instance().post(new change(*reg), gworkQueue::posting::waitUntilRun);
    drain();
    EXPECT_EQ(window.takePosts().size(), 1u);
    s->detachWindow();
}

// --- blinking

TEST_F(ScreenTest, BlinkTicksRepaintBlinkersAndSoundOncePerCycle) {
    gscreen* s = screen("S", {"BOUNDS 0,0,99,99"});
    gregister* a = bistate("A", {"LEVEL ALARM"});
    gregister* b = bistate("B", {"LEVEL ALARM"});
    new testIndicator(*s, *a, grect(1, 1, 2, 2));
    new testIndicator(*s, *b, grect(5, 5, 6, 6));
    RecordingWindow window;
    s->attachWindow(&window, 0, 0);

    // Nothing blinks: the phase toggles, no sound, no repaint.
    galarmSoundFlag = 1;
    const int32_t phase = gblink::phase();
    gblink::tick();
    gblink::tick();
    // Two ticks bring the phase back to its start, which shows that it goes on toggling with
    // nothing to blink.
    EXPECT_EQ(gblink::phase(), phase);
    EXPECT_EQ(shell.sounds, 0);
    EXPECT_EQ(gblink::isAnyBlinking(), 0);

    for (gregister* r : {a, b}) {
        setAlarmField(*r, &galarmState::invalid, 0);
        r->setAlarmState(1, gregister::report::forced);  // active and unacknowledged: blinks
    }
    gscreen::flushDirtyRects();
    // Discards the post caused by the alarm change itself, so that the posts counted below come
    // from the ticks alone.
    window.takePosts();
    EXPECT_EQ(gblink::isAnyBlinking(), 1);
    for (int i = 0; i < 4; ++i) {
        const int before = shell.sounds;
        gblink::tick();
        // Once per cycle, on the tick that ends the blink look.
        EXPECT_EQ(shell.sounds - before, gblink::phase() == 0 ? 1 : 0) << "tick " << i;
    }
    EXPECT_EQ(shell.sounds, 2);  // on every second tick
    auto posts = window.takePosts();
    // No flushDirtyRects call stands between the ticks and this check: a tick posts its own
    // rectangles.
    ASSERT_EQ(posts.size(), 4u);  // one post per tick, holding both indicators
    EXPECT_EQ(posts[0], (std::vector<grect>{grect(1, 1, 2, 2), grect(5, 5, 6, 6)}));

    galarmSoundFlag = 0;  // a key was pressed
    gblink::tick();
    gblink::tick();
    // Both registers still blink here; with the flag at 0 a full cycle of two ticks passes without
    // a sound.
    EXPECT_EQ(shell.sounds, 2);

    a->acknowledge();
    b->acknowledge();
    EXPECT_EQ(gblink::isAnyBlinking(), 0);
    s->detachWindow();
}

TEST_F(ScreenTest, AnIndicatorThatGoesLeavesTheBlinkListAndItsRegister) {
    gscreen* s = screen("S", {"BOUNDS 0,0,99,99"});
    gregister* a = bistate("A", {"LEVEL ALARM"});
    setAlarmField(*a, &galarmState::invalid, 0);
    auto* indicator = new testIndicator(*s, *a, grect(1, 1, 2, 2));
    a->setAlarmState(1, gregister::report::forced);
    EXPECT_EQ(gblink::isAnyBlinking(), 1);
    // Destroys the screen together with its indicator. The executor has to stand still meanwhile,
    // because it walks this same table after each item.
    withExecutorStopped([] { localScreenTable().clear(); });
    EXPECT_EQ(gblink::isAnyBlinking(), 0);
    EXPECT_FALSE(a->hasListeners());
    (void)indicator;
    a->setAlarmState(0, gregister::report::forced);  // no listener left to reach
}

TEST_F(ScreenTest, TheBlinkThreadTicksAtTheInterval) {
    gscreen* s = screen("S", {"BOUNDS 0,0,99,99"});
    gregister* a = bistate("A", {"LEVEL ALARM"});
    new testIndicator(*s, *a, grect(1, 1, 2, 2));
    RecordingWindow window;
    s->attachWindow(&window, 0, 0);
    setAlarmField(*a, &galarmState::invalid, 0);
    a->setAlarmState(1, gregister::report::forced);
    gscreen::flushDirtyRects();
    window.takePosts();
    // Each tick waits a whole interval first, so the ticks seen can never have come sooner
    // than that many intervals after the start, however busy the machine (which only makes
    // them later).
    constexpr uint32_t interval = 40;
    constexpr size_t ticks = 6;
    gblink::setInterval(interval);
    // Taken before the thread starts, so the measured time can only be longer than the ticks took,
    // and the lower bound below holds.
    const auto start = std::chrono::steady_clock::now();
    gblink::startThread();
    size_t seen = 0;
    // takePosts empties the window's list, so the counts are added up over the calls. With one
    // blinking indicator each tick makes one post.
    platform::eventually([&] {
        seen += window.takePosts().size();
        return seen >= ticks;
    });
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(seen, ticks);
    // Uses the number of ticks really seen: six of them need at least 6 * 40 = 240 ms.
    EXPECT_GE(elapsed, std::chrono::milliseconds(interval * seen));
    gblink::stopThread();
    // stopThread may return before the thread has ended, so the test waits for the end before it
    // restores the interval and detaches the automatic window.
    EXPECT_TRUE(platform::eventually([] { return !gblink::threadRunning(); }));
    gblink::setInterval(gblink::defaultInterval);
    a->acknowledge();
    s->detachWindow();
}

// --- alarm lists

class AlarmListTest : public ScreenTest {
protected:
    // Makes a screen with one alarm register, named R plus the screen's name, and one indicator
    // over it. The register comes back through reg, not yet in alarm: the caller raises it, and
    // the order of raising matters to the alarm lists.
    gscreen* alarmScreen(const char* name, std::vector<std::string> lines, gregister*& reg) {
        // Put in front so that BOUNDS belongs to the screen itself even when the caller's lines
        // open a block of their own.
        lines.insert(lines.begin(), "BOUNDS 0,0,99,99");
        gscreen* s = screen(name, lines);
        reg = bistate((std::string("R") + name).c_str(), {"LEVEL ALARM"});
        setAlarmField(*reg, &galarmState::invalid, 0);
        new testIndicator(*s, *reg, grect(1, 1, 2, 2), gcontextCommand::mask);
        return s;
    }
    // Each step moves the shared cursor on, so successive walks continue from one another; "-"
    // stands for no screen in alarm.
    static std::vector<std::string> walk(int n) {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) {
            gscreen* s = gscreen::nextAlarmScreen();
            out.push_back(s ? s->name.c_str() : "-");
        }
        return out;
    }
};

TEST_F(AlarmListTest, ShownThenMenuThenPopupScreens) {
    gregister *ra, *rp, *rm;
    alarmScreen("A", {"SHOW YES"}, ra);
    alarmScreen("P", {"IN_MENU NO"}, rp);
    alarmScreen("M", {"IN_MENU YES"}, rm);
    for (gregister* r : {ra, rp, rm}) r->setAlarmState(1, gregister::report::forced);
    EXPECT_EQ(gscreen::hasNextAlarm(), 1);
    // P was raised before M yet comes after it: which list a screen is in counts before the age of
    // its alarm. The fourth step wraps round to A.
    EXPECT_EQ(walk(4), (std::vector<std::string>{"A", "M", "P", "A"}));

    // Acknowledging every alarm empties the lists and clears the cursor.
    for (gregister* r : {ra, rp, rm}) r->acknowledge();
    EXPECT_EQ(gscreen::hasNextAlarm(), 0);
    EXPECT_EQ(walk(1), (std::vector<std::string>{"-"}));
}

TEST_F(AlarmListTest, NewestFirstAndAHeadThatAlarmsAgainKeepsTheCursor) {
    gregister *r1, *r2;
    alarmScreen("S1", {"SHOW YES"}, r1);
    alarmScreen("S2", {"SHOW YES"}, r2);
    r1->setAlarmState(1, gregister::report::forced);
    r2->setAlarmState(1, gregister::report::forced);
    EXPECT_EQ(walk(3), (std::vector<std::string>{"S2", "S1", "S2"}));
    // The cursor is at S1; S2 is the head already, so another alarm there leaves it.
    static_cast<gscreen*>(localScreenTable().find(gstr("S2")))->setAlarmPending(1);
    EXPECT_EQ(walk(1), (std::vector<std::string>{"S1"}));
    // Another screen's alarm resets the cursor to the head of the first list.
    static_cast<gscreen*>(localScreenTable().find(gstr("S1")))->setAlarmPending(1);
    // The walk before this one left the cursor back at S2. S1 was not the head, so its new alarm
    // moves it there and the cursor with it; without the reset this step would give S2.
    EXPECT_EQ(walk(1), (std::vector<std::string>{"S1"}));
}

TEST_F(AlarmListTest, AStationWithoutAlarmScreensLeavesTheCursor) {
    gregister* r;
    alarmScreen("A", {"SHOW YES"}, r);
    r->setAlarmState(1, gregister::report::forced);
    screentest::TestStation remote;
    // Asking for a station with no screens in alarm gives null and must not disturb the local
    // screens, which the next line asks for by passing null as the station.
    EXPECT_EQ(gscreen::nextAlarmScreenOf(&remote), nullptr);
    EXPECT_EQ(gscreen::nextAlarmScreenOf(nullptr)->name, gstr("A"));
    r->acknowledge();
}

TEST_F(AlarmListTest, AcknowledgeNeedsTheClearanceAndStartsTheAckProgram) {
    gregister* r;
    // ACK_CONTROL opens an inline program block and the END given here closes that block, not the
    // screen.
    gscreen* s = alarmScreen("A", {"SHOW YES", "ACK_CONTROL", "END"}, r);
    ASSERT_TRUE(s->ackControl.isBound());
    r->setAlarmState(1, gregister::report::forced);
    EXPECT_EQ(s->canAcknowledge(), 1);

    setLocalLevel(1);  // below the Acknowledge clearance (2)
    s->acknowledge();
    // Lets the executor run whatever was queued before the checks; otherwise an acknowledgement
    // let through by mistake might simply not have run yet.
    drain();
    EXPECT_EQ(r->acknowledged(), 0);
    EXPECT_TRUE(shell.started.empty());

    setLocalLevel(2);
    s->acknowledge();
    drain();
    EXPECT_EQ(r->acknowledged(), 1);
    ASSERT_EQ(shell.started.size(), 1u);
    EXPECT_EQ(shell.started[0].first, s->ackControl.inlineBlock.get());
    EXPECT_EQ(shell.started[0].second, 0u);
    EXPECT_EQ(gscreen::hasNextAlarm(), 0);
    EXPECT_EQ(s->canAcknowledge(), 1);  // an ACK_CONTROL program keeps it offered
}

TEST_F(AlarmListTest, ARemoteScreenAsksItsServer) {
    gregister* r;
    gscreen* s = alarmScreen("A", {}, r);
    screentest::TestStation remote;
    s->setConnection(&remote);
    s->acknowledge();  // level 0 there
    {
        // The station's user record is shared, so its level is written under the record's mutex;
        // the inner block frees it again before acknowledge() is called.
        gmutexLock hold(remote.record.mutex, gtimeout::infinite);
        remote.record.level = 2;
    }
    s->acknowledge();
    drain();
    // One entry for two calls: the first, at level 0, sent nothing. The local register stays
    // unacknowledged, since the request goes to the station and is not carried out on this side.
    EXPECT_EQ(remote.sent, (std::vector<std::string>{"A"}));
    EXPECT_EQ(r->acknowledged(), 0);
    // The station is an automatic variable and the screen outlives it, so the binding must be
    // undone first.
    s->setConnection(nullptr);
}

TEST_F(AlarmListTest, ContextRegistersUnderAPointJoinTheirCommands) {
    gregister* r;
    gscreen* s = alarmScreen("A", {}, r);
    // The corners are given in reverse; the rectangle covers 0 to 2 both ways and so holds the
    // point 1,2. It shares its register with the indicator alarmScreen made, so the two must end
    // as one entry with both sets of bits.
    new testIndicator(*s, *r, grect(2, 2, 0, 0), gcontextCommand::setTitle);
    gregister* other = bistate("Other");
    new testIndicator(*s, *other, grect(50, 50, 60, 60), gcontextCommand::calibrate);
    new testIndicator(*s, *other, grect(1, 1, 2, 2), 0);  // no commands: not offered
    s->collectContextRegisters(1, 2);
    ASSERT_EQ(s->contextRegisters.size(), 1u);
    EXPECT_EQ(s->contextRegisters[0].reg, r);
    EXPECT_EQ(s->contextRegisters[0].bits, gcontextCommand::mask | gcontextCommand::setTitle);
}

}  // namespace
