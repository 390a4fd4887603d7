/*
 * Drives the popup without its modal loop: the fixture builds the dialog, calls initDialog and
 * shows it, so each test can send keys, menu requests and posted rectangles and look at the result
 * between the steps. Ending the window is seen by its being hidden, by its result code and by
 * nextScreen. Acknowledgements are observed through a recording station, routed commands through
 * the host, and painting through pixels of the back buffer and of a grab. TearDown removes the
 * dialog before anything it refers to.
 */
#include "app/screenwindows/cpopupscreendialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QPaintEvent>
#include <gtest/gtest.h>
#include <thread>

#include "app/controls/ckeyforwardingbutton.h"
#include "app/screenwindows/gshowncontrols.h"
#include "app/screenwindows/viewtestsupport.h"
#include "platform/muldiv.h"
#include "registers/gregisterhooks.h"
#include "resources/stringids.h"

namespace {

using platform::DrawColor;
using viewtest::PaintRecorder;
using viewtest::PaintedIndicator;
using viewtest::RecordingControl;
using viewtest::pixel;

// sendEvent delivers at once, so the effect can be checked when this returns. The answer says
// whether somebody took the key.
bool sendKey(QWidget& to, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(&to, &press);
    return press.isAccepted();
}

// Repeats the dialog's conversion with the present font's base units, so the expected sizes hold
// for whatever font the test runs with.
int unitsX(int units) { return platform::mulDiv(units, gdialogBaseUnits().width(), 4); }
int unitsY(int units) { return platform::mulDiv(units, gdialogBaseUnits().height(), 8); }

class PopupTest : public viewtest::ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        setLocalLevel(2);  // AcknowledgeLevel is 2
    }
    void TearDown() override {
        // The dialog goes first, while its screen and host are still there. Then the alarm flags
        // and the connection set by the test are taken back, before the base class clears up.
        dialog.reset();
        for (gscreen* s : pending) s->setAlarmPending(0);
        if (remote) remote->setConnection(nullptr);
        ViewTest::TearDown();
    }
    // The popup of the screen, opened and shown.
    CPopupScreenDialog& open(gscreen& s) {
        // The new dialog is constructed before the old one is destroyed. That works for the same
        // screen too, because the constructor does not attach; initDialog does, after the old
        // dialog's destructor has detached.
        dialog = std::make_unique<CPopupScreenDialog>(s, host);
        dialog->initDialog();
        dialog->show();
        // The platform's expose events too: a window paints only once it is exposed.
        QCoreApplication::processEvents();
        settle();
        return *dialog;
    }
    // The screen becomes a remote one whose user may acknowledge: its acknowledgements are recorded.
    void makeRemote(gscreen& s) {
        remote = &s;
        s.setConnection(&north);
        // The station's record is changed under its mutex.
        gmutexLock hold(north.record.mutex, gtimeout::infinite);
        north.record.level = 2;
    }
    // Remembers the screen so that TearDown can reset its flag.
    void alarmPending(gscreen& s) {
        s.setAlarmPending(1);
        pending.push_back(&s);
    }

    std::unique_ptr<CPopupScreenDialog> dialog;
    screentest::TestStation north;
    gscreen* remote = nullptr;
    std::vector<gscreen*> pending;
};

TEST_F(PopupTest, TheWindowHoldsTheScreenWithinItsMarginAndOneRowOfButtons) {
    const QPoint margin(unitsX(7), unitsY(7));
    const int minWidth = unitsX(50), buttonHeight = unitsY(14), gap = unitsX(5), rowGap = unitsY(3);
    const QFontMetrics metrics(QApplication::font());
    // The common width of the two buttons. The test counts on "Ok" being the shorter caption and
    // on its fitting the minimum width.
    const int ackWidth = std::max(minWidth, metrics.horizontalAdvance(QStringLiteral("Acknowledge")) + 2 * unitsX(5));

    struct Case {
        const char* bounds;
        bool alarm;
        int screenWidth, screenHeight;
    };
    // Corners are inclusive: 0 to 399 is 400 pixels wide. The 10 by 10 screens let the button row
    // decide the window's width.
    const Case cases[] = {
        {"BOUNDS 0,0,399,299", false, 400, 300},
        {"BOUNDS 399,299,0,0", true, 400, 300},  // corners in either order
        {"BOUNDS 0,0,9,9", false, 10, 10},       // narrower than the buttons
        {"BOUNDS 0,0,9,9", true, 10, 10},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        gscreen* s = screen(("S" + std::to_string(++n)).c_str(), {c.bounds, "BACKGROUND 00-33-66"});
        // One red pixel at the screen's first corner; finding it at the margin in the grab proves
        // where the drawing area starts.
        auto* indicator = new PaintedIndicator(*s, grect(s->bounds.x1, s->bounds.y1, s->bounds.x1, s->bounds.y1), viewtest::red);
        // Set before open(), since the window decides on its Acknowledge button when it is
        // initialised.
        indicator->unacknowledged = c.alarm ? 1 : 0;
        CPopupScreenDialog& d = open(*s);

        EXPECT_EQ(d.margin(), margin);
        const int bw = c.alarm ? ackWidth : minWidth;
        // For a narrow screen without alarm the row is the Ok button alone, so the window is bw
        // plus two margins wide and Ok, though centred, starts exactly at the margin.
        const int row = c.alarm ? 2 * bw + gap : bw;
        const int w = std::max(c.screenWidth, row) + 2 * margin.x();
        const int h = c.screenHeight + 2 * margin.y() + buttonHeight + rowGap;
        EXPECT_EQ(d.size(), QSize(w, h));
        ASSERT_EQ(d.hasAcknowledgeButton(), c.alarm);
        const int y = h - buttonHeight - margin.y();
        if (c.alarm) {
            EXPECT_EQ(d.okButton()->geometry(), QRect(w - row - margin.x(), y, bw, buttonHeight));
            EXPECT_EQ(d.acknowledgeButton()->geometry(), QRect(w - bw - margin.x(), y, bw, buttonHeight));
            EXPECT_EQ(d.acknowledgeButton()->text(), QStringLiteral("Acknowledge"));
        } else {
            EXPECT_EQ(d.okButton()->geometry(), QRect((w - bw) / 2, y, bw, buttonHeight));
            EXPECT_EQ(d.acknowledgeButton(), nullptr);
        }
        EXPECT_EQ(d.okButton()->text(), QStringLiteral("Ok"));

        // The drawing area starts at the margin, at the left even when the window is wider.
        const QImage shot = d.grab().toImage();
        EXPECT_EQ(pixel(shot, margin.x(), margin.y()), viewtest::red);
        // The neighbours on both sides show the background, so the red pixel is neither shifted
        // nor widened.
        EXPECT_EQ(pixel(shot, margin.x() - 1, margin.y()), (DrawColor{0x00, 0x33, 0x66}));
        EXPECT_EQ(pixel(shot, margin.x() + 1, margin.y()), (DrawColor{0x00, 0x33, 0x66}));
        EXPECT_EQ(d.windowTitle(), QString::fromLatin1(s->name.c_str()));
        // DoModal was not run, so the detach checked next is the destructor's work.
        dialog.reset();
        EXPECT_EQ(s->windowRef().window(), nullptr);
    }
}

TEST_F(PopupTest, FunctionKeysActWhenAChildHasTheFocusAndAltF4Closes) {
    gscreen* s = screen("S", {"BOUNDS 0,0,99,99"});
    (new PaintedIndicator(*s, grect(0, 0, 9, 9), viewtest::red))->unacknowledged = 1;
    // Acknowledging on a remote screen ends up in north.sent, where the test can count it.
    makeRemote(*s);
    CPopupScreenDialog& d = open(*s);

    // On the window itself F2 and F4 do nothing.
    sendKey(d, Qt::Key_F4);
    EXPECT_TRUE(north.sent.empty());

    // F4 on a child acknowledges, also when the window offers no such command right now.
    EXPECT_TRUE(sendKey(*d.okButton(), Qt::Key_F4));
    EXPECT_EQ(north.sent, (std::vector<std::string>{"S"}));
    // Shift and Control keep F4 from acknowledging, so the count stays at one.
    sendKey(*d.okButton(), Qt::Key_F4, Qt::ShiftModifier);
    sendKey(*d.okButton(), Qt::Key_F4, Qt::ControlModifier);
    EXPECT_EQ(north.sent.size(), 1u);
    EXPECT_TRUE(d.isVisible());

    // Alt+F4 closes the window as everywhere else, without acknowledging.
    EXPECT_TRUE(sendKey(*d.okButton(), Qt::Key_F4, Qt::AltModifier));
    // Still one: Alt+F4 takes the closing branch and does not reach the acknowledge command.
    EXPECT_EQ(north.sent.size(), 1u);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(d.nextScreen(), nullptr);
}

// The popup's menu is the screen's whole menu, so that an operator who finds a register's
// command greyed can sign on from it; what the window does not handle goes to the main window.
TEST_F(PopupTest, TheContextMenuIsTheScreensWholeMenuAndRoutesWhatTheWindowDoesNotHandle) {
    gscreen* s = screen("S", {"BOUNDS 0,0,99,99"});
    gregister* pump = bistate("Pump");
    new PaintedIndicator(*s, grect(0, 0, 9, 9), viewtest::red, pump, gcontextCommand::mask);
    // Set for as long as the menu is built and shown, and put back right after it has closed, so
    // that later tests find the old value.
    const int savedMaskable = ganyRegisterMaskable.exchange(1);
    CPopupScreenDialog& d = open(*s);

    // The menu opens; the test chooses Sign On in it as soon as it is up.
    viewtest::NextMenuChooser chooser(commandSignOn);
    // Point (3, 3) of the drawing area lies in the indicator's 0 to 9 square, which brings "Mask
    // Pump" to the end of the menu.
    const QPoint inside = d.margin() + QPoint(3, 3);
    QContextMenuEvent click(QContextMenuEvent::Mouse, inside, d.mapToGlobal(inside));
    QCoreApplication::sendEvent(&d, &click);
    ganyRegisterMaskable = savedMaskable;

    // Each entry is a caption and whether it is enabled; "-" stands for a separator.
    const std::vector<std::pair<std::string, bool>> expected = {
        {"&Acknowledge Alarms", false},  // nothing to acknowledge
        {"&View Next Alarm", false},     // no alarm anywhere
        {"-", true},
        {"&Previous Screen", true},
        {"&Next Screen", true},
        {"-", true},
        {"&Sign On...", true},
        {"Sign &Off", true},
        {"-", true},
        {"New &Window...", true},
        {"A&uto Size", true},
        {"Cap&ture Screen", true},
        {"Close All Ot&her Windows", true},
        {"-", true},
        {"Mask Pump", true},
    };
    EXPECT_EQ(chooser.seen, expected);
    // Sign On is neither one of the window's own commands nor a register command, so it comes out
    // at the host, and just once.
    EXPECT_EQ(host.routed, (std::vector<uint32_t>{commandSignOn}));
    EXPECT_TRUE(d.isVisible());
}

TEST_F(PopupTest, NextAlarmClosesTheWindowOnlyForAnotherScreen) {
    gscreen* s = screen("S", {"BOUNDS 0,0,99,99"});
    gscreen* other = screen("T", {"BOUNDS 0,0,99,99"});
    CPopupScreenDialog& d = open(*s);
    platform::CommandState state;

    // No alarm anywhere: nothing happens.
    ASSERT_TRUE(d.onUpdateCommand(commandNextAlarm, state));
    EXPECT_FALSE(state.enabled);
    // The key is taken although nothing happens, so the child does not go on to handle it.
    EXPECT_TRUE(sendKey(*d.okButton(), Qt::Key_F2));
    EXPECT_TRUE(d.isVisible());

    // The next alarm is on this same screen: nothing happens either.
    alarmPending(*s);
    sendKey(*d.okButton(), Qt::Key_F2);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.nextScreen(), nullptr);

    // Both screens now have a pending alarm, and the search must get past the one shown here.
    alarmPending(*other);
    ASSERT_TRUE(d.onUpdateCommand(commandNextAlarm, state));
    EXPECT_TRUE(state.enabled);
    sendKey(*d.okButton(), Qt::Key_F2);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.nextScreen(), other);
}

TEST_F(PopupTest, AChangeOfUserShowsAndHidesTheButtonsOfAnOpenPopup) {
    gscreen* s = screen("S", {"BOUNDS 0,0,199,99", "IN_MENU NO"});
    auto* control = new RecordingControl(*s, grect(10, 10, 59, 39), nullptr);
    // Forbidden before the window opens, so the button is created hidden.
    control->allowed = 0;
    open(*s);
    // The control holds its button through the gcontrolButton interface; the cast reaches the
    // widget behind it.
    auto* button = dynamic_cast<QWidget*>(control->button.get());
    ASSERT_NE(button, nullptr);
    // isHidden asks for the button's own state, whereas isVisible would depend on the window being
    // shown as well.
    EXPECT_TRUE(button->isHidden());
    // Asked from any thread, the refresh runs in the user interface's.
    control->allowed = 1;
    // The thread has ended before settle() runs, so what settle() carries out is work the thread
    // left for the user interface.
    std::thread([] { grefreshShownControls(); }).join();
    settle();
    EXPECT_FALSE(button->isHidden());
    control->allowed = 0;
    grefreshShownControls();
    settle();
    EXPECT_TRUE(button->isHidden());
}

TEST_F(PopupTest, EnterOperatesTheFocusedControlWhileOkTakesItOtherwise) {
    gscreen* s = screen("S", {"BOUNDS 0,0,199,99", "IN_MENU NO"});
    auto* control = new RecordingControl(*s, grect(10, 10, 59, 39), nullptr);
    CPopupScreenDialog& d = open(*s);
    CCustomControl* button = nullptr;
    // The button was made by createButton when the screen was attached; searching the children
    // shows that it really belongs to this window.
    for (QWidget* child : d.findChildren<QWidget*>()) {
        if (auto* c = dynamic_cast<CCustomControl*>(child)) button = c;
    }
    ASSERT_NE(button, nullptr);
    // The inclusive bounds 10 to 59 and 10 to 39 make 50 by 30 pixels, moved by the margin.
    EXPECT_EQ(button->geometry(), QRect(10 + d.margin().x(), 10 + d.margin().y(), 50, 30));

    button->setFocus();
    QFocusEvent in(QEvent::FocusIn);  // whether or not the window is active here
    QCoreApplication::sendEvent(button, &in);
    EXPECT_EQ(d.defaultControl(), control);
    // The button is not auto-default, so Return passes up to the window, which operates the
    // default control: press first, then activate.
    sendKey(*button, Qt::Key_Return);
    EXPECT_EQ(control->log, (std::vector<std::string>{"press", "activate"}));
    EXPECT_TRUE(d.isVisible());

    control->log.clear();
    // With the right withdrawn, Enter does nothing at all: it must not fall back to Ok and close
    // the window.
    control->allowed = 0;
    sendKey(*button, Qt::Key_Enter);
    EXPECT_TRUE(control->log.empty());
    EXPECT_TRUE(d.isVisible());

    // Escape cancels.
    sendKey(d, Qt::Key_Escape);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Rejected);
}

TEST_F(PopupTest, EnterWithoutADefaultControlIsOk) {
    gscreen* s = screen("S", {"BOUNDS 0,0,99,99"});
    CPopupScreenDialog& d = open(*s);
    // Either the focused Ok button or the fallback in keyPressEvent clicks Ok; both end in
    // Accepted.
    sendKey(d, Qt::Key_Return);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.nextScreen(), nullptr);
}

TEST_F(PopupTest, TheStationClosingEndsTheWindowWithoutANextScreen) {
    gscreen* s = screen("S", {"BOUNDS 0,0,99,99"});
    CPopupScreenDialog& d = open(*s);
    // Called without a running loop: done() then just hides the window and sets the result. The
    // dialog's later destruction leaves the screen alone.
    d.stationClosing();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.nextScreen(), nullptr);
    // The screen may go before the window's loop returns: it lets go of the window at once.
    EXPECT_EQ(s->windowRef().window(), nullptr);
}

TEST_F(PopupTest, AcknowledgeIsOfferedWithTheButtonTheClearanceAndSomethingToAcknowledge) {
    gscreen* s = screen("S", {"BOUNDS 0,0,99,99"});
    auto* indicator = new PaintedIndicator(*s, grect(0, 0, 9, 9), viewtest::red);
    platform::CommandState state;
    {
        CPopupScreenDialog& d = open(*s);  // no alarm when it opened: no button
        // The alarm comes after opening. The command is answered but stays disabled, as this
        // window has no Acknowledge button.
        indicator->unacknowledged = 1;
        ASSERT_TRUE(d.onUpdateCommand(commandAcknowledgeAlarms, state));
        EXPECT_FALSE(state.enabled);
    }
    // The block above ends the use of the first dialog's reference, for open() destroys that
    // dialog here. The new window finds the alarm and gets its button.
    CPopupScreenDialog& d = open(*s);
    ASSERT_TRUE(d.onUpdateCommand(commandAcknowledgeAlarms, state));
    EXPECT_TRUE(state.enabled);
    EXPECT_TRUE(d.acknowledgeButton()->isEnabled());
    setLocalLevel(1);
    // The command state is worked out when asked, but the button is brought up to date in
    // paintEvent, so a paint is forced first.
    d.repaint();
    ASSERT_TRUE(d.onUpdateCommand(commandAcknowledgeAlarms, state));
    EXPECT_FALSE(state.enabled);
    EXPECT_FALSE(d.acknowledgeButton()->isEnabled());
}

TEST_F(PopupTest, PostedRectanglesAreRepaintedFromTheBackgroundAtTheMargin) {
    // The bounds start at (10, 20), so screen point (50, 60) is buffer point (40, 40) and window
    // point (40, 40) plus the margin.
    gscreen* s = screen("S", {"BOUNDS 10,20,209,119", "BACKGROUND 00-33-66"});
    auto* inside = new PaintedIndicator(*s, grect(50, 60, 59, 69), viewtest::blue);
    auto* outside = new PaintedIndicator(*s, grect(80, 60, 89, 69), viewtest::blue);
    CPopupScreenDialog& d = open(*s);
    const QPoint m = d.margin();

    // Both indicators change colour, but just the first one's area is posted; the second must keep
    // its old colour in the buffer.
    inside->colour = viewtest::red;
    outside->colour = viewtest::red;
    // The indicator shrinks to buffer 44 to 49, so (45, 45) turns red while (40, 40) must be
    // cleared to the background instead of staying blue.
    inside->bounds = grect(54, 64, 59, 69);  // now over the background at its top left
    s->addDirtyRect(grect(50, 60, 59, 69));
    s->addDirtyRect(grect());  // the empty rectangle is skipped
    s->flushOwnDirtyRects();
    settle();

    const QImage& back = d.backBuffer();
    EXPECT_EQ(pixel(back, 40, 40), (DrawColor{0x00, 0x33, 0x66}));
    EXPECT_EQ(pixel(back, 45, 45), viewtest::red);
    EXPECT_EQ(pixel(back, 70, 40), viewtest::blue);  // not posted: unchanged
    const QImage shot = d.grab().toImage();
    EXPECT_EQ(pixel(shot, 45 + m.x(), 45 + m.y()), viewtest::red);
    EXPECT_EQ(pixel(shot, 40 + m.x(), 40 + m.y()), (DrawColor{0x00, 0x33, 0x66}));

    // Only the posted rectangle is painted again.
    PaintRecorder recorder;
    d.installEventFilter(&recorder);
    auto list = std::make_unique<gdirtyRectList>();
    // Posted rectangles are in buffer coordinates and inclusive: 40 to 49 is ten pixels, expected
    // in the window at 40 plus the margin.
    list->rects.push_back(grect(40, 40, 49, 49));
    d.postDirtyRects(std::move(list));
    settle();
    QCoreApplication::processEvents();
    // Removed before the recorder goes out of scope.
    d.removeEventFilter(&recorder);
    EXPECT_EQ(recorder.painted, QRegion(QRect(40 + m.x(), 40 + m.y(), 10, 10)));
}

TEST_F(PopupTest, AScreenThatHasAWindowGetsNoPopup) {
    gscreen* s = screen("S", {"BOUNDS 0,0,99,99"});
    screentest::RecordingWindow window;
    s->attachWindow(&window, 0, 0);
    // Returns at once: a popup would wait here for its user.
    EXPECT_EQ(grunPopupScreen(*s, host), nullptr);
    // The window is a local object, so the screen has to let go of it before the test ends.
    s->detachWindow();
}

}  // namespace
