/*
 * Checks the screen document and the context menu that feeds it commands: titles, enabling by
 * clearance, menu contents, dispatch and switching. The per-register tests rest on one convention:
 * a command id is the first id of its kind plus the index of the register's context entry, and the
 * menu lists those entries from the last to the first. Documents are mostly built without a view;
 * the switching test opens a real one to see the attachment move.
 */
#include "app/screenwindows/cscreendoc.h"

#include <QAction>
#include <QMenu>
#include <gtest/gtest.h>
#include <memory>

#include "app/screenwindows/screencontextmenu.h"
#include "app/screenwindows/viewtestsupport.h"
#include "platform/qt/menuresource.h"
#include "registers/ganalogsupplement.h"
#include "registers/gregisterhooks.h"
#include "registers/registertestsupport.h"
#include "resources/stringids.h"
#include "security/gclearancelevels.h"

namespace {

using viewtest::PaintedIndicator;

class ScreenDocTest : public viewtest::ViewTest {
protected:
    std::unique_ptr<CScreenDoc> document(gscreen& s) {
        auto doc = std::make_unique<CScreenDoc>(host);
        doc->setPathName(s);
        return doc;
    }
    // Fails the test when the document does not claim the command, so a false result means claimed
    // but disabled.
    bool enabled(CScreenDoc& doc, uint32_t id) {
        platform::CommandState state;
        EXPECT_TRUE(doc.onUpdateCommand(id, state)) << id;
        return state.enabled;
    }
};

TEST_F(ScreenDocTest, TitlesNameTheScreenAndARemoteScreensStation) {
    gscreen* titled = screen("Pumps1", {"BOUNDS 0,0,9,9", "TITLE Pumps"});
    gscreen* plain = screen("Valves", {"BOUNDS 0,0,9,9"});
    EXPECT_EQ(document(*titled)->title(), QStringLiteral("Pumps"));
    EXPECT_EQ(document(*plain)->title(), QStringLiteral("Valves"));
    EXPECT_TRUE(document(*plain)->station().isLocal());

    screentest::TestStation north;
    titled->setConnection(&north);
    EXPECT_EQ(document(*titled)->title(), QStringLiteral("North - Pumps"));
    // A name an older version stored in UTF-8 reads as the log reads it (gui::stationName).
    host.remoteName = "\xC3\x85sa Syd";
    // The two bytes of the first letter are read one by one: 0xC3 becomes U+00C3, and 0x85, a
    // control code in Latin-1, becomes "?".
    EXPECT_EQ(document(*titled)->title(), QString::fromUtf8("\xC3\x83?sa Syd - Pumps"));
    // The station is a local of this test, so the screen must let go of it before it is destroyed.
    titled->setConnection(nullptr);
}

TEST_F(ScreenDocTest, AcknowledgeNeedsTheClearanceAndSomethingToAcknowledge) {
    gscreen* s = screen("S", {"BOUNDS 0,0,99,99"});
    auto* indicator = new PaintedIndicator(*s, grect(0, 0, 9, 9), viewtest::red);
    auto doc = document(*s);
    setLocalLevel(2);  // AcknowledgeLevel is 2
    // The clearance suffices here, but the indicator has nothing unacknowledged yet.
    EXPECT_FALSE(enabled(*doc, commandAcknowledgeAlarms));
    indicator->unacknowledged = 1;
    EXPECT_TRUE(enabled(*doc, commandAcknowledgeAlarms));
    setLocalLevel(1);
    EXPECT_FALSE(enabled(*doc, commandAcknowledgeAlarms));

    // A remote screen follows the user record held at that station.
    screentest::TestStation north;
    s->setConnection(&north);
    // One alarm is still unacknowledged, so the refusal comes from the user level held at the
    // remote station.
    EXPECT_FALSE(enabled(*doc, commandAcknowledgeAlarms));
    {
        gmutexLock hold(north.record.mutex, gtimeout::infinite);
        north.record.level = 2;
    }
    // The local level is still 1, below the 2 required, which shows that the remote record alone
    // decides.
    EXPECT_TRUE(enabled(*doc, commandAcknowledgeAlarms));
    s->setConnection(nullptr);
}

TEST_F(ScreenDocTest, PerRegisterCommandsFollowStationFlagsLocalClearancesAndDialogs) {
    gscreen* s = screen("S", {"BOUNDS 0,0,99,99"});
    auto doc = document(*s);
    // These flags are process-wide; the old values are kept and put back at the end so that other
    // tests do not see the change.
    const int savedCalibratable = ganyRegisterCalibratable.exchange(1);
    const int savedMaskable = ganyRegisterMaskable.exchange(1);
    setLocalLevel(2);  // CalibrateLevel 3, MaskLevel 2
    // No context registers were collected for this screen, so the offsets 4 and 9 show that
    // enabling does not depend on an entry being there.
    EXPECT_FALSE(enabled(*doc, commandCalibrateFirst + 4));
    EXPECT_TRUE(enabled(*doc, commandMaskFirst + 4));
    EXPECT_TRUE(enabled(*doc, commandUnmaskFirst));
    setLocalLevel(3);
    EXPECT_TRUE(enabled(*doc, commandCalibrateFirst + 9));
    host.dialogs = false;  // the dialog does not exist: not offered; masking needs none
    EXPECT_FALSE(enabled(*doc, commandCalibrateFirst));
    EXPECT_TRUE(enabled(*doc, commandMaskFirst));
    host.dialogs = true;
    ganyRegisterCalibratable = 0;  // no register of the station offers calibration
    EXPECT_FALSE(enabled(*doc, commandCalibrateFirst));
    ganyRegisterCalibratable = savedCalibratable;
    ganyRegisterMaskable = savedMaskable;

    platform::CommandState state;
    // Offsets 0 to 9 belong to the ten entries; offset 10 is the first that the document does not
    // claim.
    EXPECT_FALSE(doc->onUpdateCommand(commandConfigureFirst + 10, state));  // past the range
}

// Flattens a menu to pairs of text and command id, with "-" for a separator, so that a whole menu
// compares in one assertion.
std::vector<std::pair<std::string, uint32_t>> items(QMenu& menu) {
    std::vector<std::pair<std::string, uint32_t>> out;
    for (QAction* a : menu.actions()) {
        out.push_back({a->isSeparator() ? "-" : a->text().toStdString(), platform::menuCommandId(a)});
    }
    return out;
}

TEST_F(ScreenDocTest, TheContextMenuListsTheRegistersUnderThePointLastFirst) {
    gscreen* s = screen("S", {"BOUNDS 10,20,109,119"});
    gregister* first = bistate("First");
    gregister* second = bistate("Second");
    {
        gmutexLock hold(second->dataMutex(), gtimeout::infinite);
        second->title = gstr("Tank & Pump");
        // Title and user name differ on purpose: the expected texts show the user name in Unmask
        // and Calibrate, but the title in Configure.
        second->assumeUserName(gstr("Mine"));
    }
    // Masked already by the user, so the menu must offer Unmask for this register in place of
    // Mask.
    setAlarmField(*second, &galarmState::maskedByUser, 1);
    new PaintedIndicator(*s, grect(10, 20, 30, 40), viewtest::red, first, gcontextCommand::mask);
    new PaintedIndicator(*s, grect(10, 20, 30, 40), viewtest::red, second,
                         gcontextCommand::mask | gcontextCommand::calibrate | gcontextCommand::setTitle);
    // Lies away from the first point, so Set Limits must be missing from the first menu although
    // it belongs to the same register.
    new PaintedIndicator(*s, grect(60, 60, 70, 70), viewtest::red, first, gcontextCommand::setLimits);

    // The point is relative to the screen's origin (10, 20).
    std::unique_ptr<QMenu> menu(buildScreenContextMenu(gscreenMenu::popup, *s, QPoint(5, 5)));
    ASSERT_NE(menu, nullptr);
    // Second was added last, so it has index 1 and is listed first; First follows with index 0.
    // The ampersand in the title is doubled because a single one would mark a shortcut key in a Qt
    // menu.
    const std::vector<std::pair<std::string, uint32_t>> expected = {
        {"&Acknowledge Alarms", commandAcknowledgeAlarms},
        {"&View Next Alarm", commandNextAlarm},
        {"-", 0},
        {"Unmask Mine", commandUnmaskFirst + 1},
        {"Calibrate Mine...", commandCalibrateFirst + 1},
        {"Configure Tank && Pump...", commandConfigureFirst + 1},
        {"-", 0},
        {"Mask First", commandMaskFirst + 0},
    };
    EXPECT_EQ(items(*menu), expected);

    // The full menu of the views starts with its own thirteen items.
    menu.reset(buildScreenContextMenu(gscreenMenu::view, *s, QPoint(55, 45)));
    // The two extra actions are one separator and the single Set Limits item.
    ASSERT_EQ(menu->actions().size(), 13 + 2);
    // The entries are collected afresh for each menu, so First has index 0 here.
    EXPECT_EQ(items(*menu).back(), (std::pair<std::string, uint32_t>{"Set First Limits...", commandSetLimitsFirst}));
}

TEST_F(ScreenDocTest, AtMostTenRegistersGetItems) {
    gscreen* s = screen("S", {"BOUNDS 0,0,99,99"});
    // One register more than the menu takes: R10 is the one left out.
    for (int i = 0; i < 11; ++i) {
        gregister* r = bistate(("R" + std::to_string(i)).c_str());
        new PaintedIndicator(*s, grect(0, 0, 9, 9), viewtest::red, r, gcontextCommand::mask);
    }
    std::unique_ptr<QMenu> menu(buildScreenContextMenu(gscreenMenu::popup, *s, QPoint(1, 1)));
    const auto all = items(*menu);
    // Two alarm items, then a separator and one Mask item for each of ten registers: 22 in all.
    ASSERT_EQ(all.size(), 2u + 2u * 10u);
    // Positions 0 and 1 are the alarm items and 2 is a separator, so 3 is the first register item,
    // with the highest index.
    EXPECT_EQ(all[3], (std::pair<std::string, uint32_t>{"Mask R9", commandMaskFirst + 9}));
    EXPECT_EQ(all.back(), (std::pair<std::string, uint32_t>{"Mask R0", commandMaskFirst}));
}

TEST_F(ScreenDocTest, PerRegisterCommandsActOnTheirContextEntry) {
    gscreen* s = screen("S", {"BOUNDS 0,0,99,99"});
    gregister* a = bistate("A", {"MASK YES"});
    gregister* b = bistate("B", {"MASK YES"});
    new PaintedIndicator(*s, grect(0, 0, 9, 9), viewtest::red, a, gcontextCommand::mask);
    new PaintedIndicator(*s, grect(0, 0, 9, 9), viewtest::red, b, gcontextCommand::mask);
    // Fills the context entries that the command offsets refer to: a gets index 0 and b index 1.
    s->collectContextRegisters(1, 1);
    auto doc = document(*s);
    EXPECT_TRUE(doc->onCommand(commandConfigureFirst + 1));
    EXPECT_TRUE(doc->onCommand(commandSetLimitsFirst + 0));
    EXPECT_TRUE(doc->onCommand(commandMaskFirst + 1));
    EXPECT_TRUE(doc->onCommand(commandMaskFirst + 7));  // no such entry: nothing
    // The effects are checked after the pending work has run, not straight after onCommand
    // returns.
    drain();
    EXPECT_EQ(host.dialogsRun, (std::vector<std::pair<gregisterDialog, gregister*>>{
                                   {gregisterDialog::configureData, b}, {gregisterDialog::limits, a}}));
    // Offset 1 reached b alone; the command at offset 7 was claimed but changed neither register.
    EXPECT_EQ(int32_t(b->maskedByUser()), 1);
    EXPECT_EQ(int32_t(a->maskedByUser()), 0);
    EXPECT_TRUE(doc->onCommand(commandUnmaskFirst + 1));
    drain();
    EXPECT_EQ(int32_t(b->maskedByUser()), 0);
}

TEST_F(ScreenDocTest, SwitchScreenIgnoresItsOwnScreenAndActivatesAnotherWindow) {
    gscreen* one = screen("One", {"BOUNDS 0,0,99,99", "IN_MENU YES"});
    gscreen* two = screen("Two", {"BOUNDS 0,0,49,49", "IN_MENU YES"});
    gscreen* three = screen("Three", {"BOUNDS 0,0,59,59", "IN_MENU YES"});
    CScreenView* view = open(*one);
    // Stands in for a second screen window and counts how often it is activated.
    screentest::RecordingWindow elsewhere;
    three->attachWindow(&elsewhere, 0, 0);

    host.selected = one;
    view->document().onCommand(commandSwitchScreen);
    EXPECT_EQ(view->document().getScreen(), one);

    host.selected = three;
    view->document().onCommand(commandSwitchScreen);
    EXPECT_EQ(elsewhere.activations, 1);
    EXPECT_EQ(view->document().getScreen(), one);
    // Three must not keep a pointer to the local window once the test ends.
    three->detachWindow();

    host.selected = two;
    view->document().onCommand(commandSwitchScreen);
    EXPECT_EQ(view->document().getScreen(), two);
    // The document detaches the old screen itself; the new one is attached in the course of the
    // view's update.
    EXPECT_EQ(one->windowRef().window(), nullptr);
    EXPECT_EQ(two->windowRef().window(), view);
    EXPECT_EQ(view->windowTitle(), QStringLiteral("Two"));
    // BOUNDS names inclusive corners, so 0 to 49 makes 50 pixels each way.
    EXPECT_EQ(view->viewport()->size(), QSize(50, 50));  // fitted, as the preference asks
}

}  // namespace
