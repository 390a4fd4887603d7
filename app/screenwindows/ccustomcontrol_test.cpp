/*
 * Checks how a CCustomControl looks and when it operates its control. The drawing tests call
 * drawItem directly and compare single pixels, a caption's box or whole images between states. The
 * input tests send synthetic mouse, key and focus events and read what the recording control
 * logged or what the popup was told. The fixture holds the current control and the parent widget,
 * so controlScreen must run before button, and any change to inMenu must come before button too.
 */
#include "app/screenwindows/ccustomcontrol.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>
#include <gtest/gtest.h>

#include "app/screenwindows/viewtestsupport.h"

namespace {

using platform::DrawColor;
using viewtest::pixel;
using viewtest::PaintedIndicator;
using viewtest::RecordingControl;

// Alpha is dropped so that the result compares directly with what pixel returns.
DrawColor systemColour(QPalette::ColorRole role) {
    const QColor c = QGuiApplication::palette().color(role);
    return DrawColor{uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())};
}

// The smallest rectangle holding the dark pixels (the caption's) inside the frame (3 pixels in).
QRect captionBox(const QImage& image) {
    QRect box;
    for (int y = 3; y < image.height() - 3; ++y) {
        for (int x = 3; x < image.width() - 3; ++x) {
            const DrawColor c = pixel(image, x, y);
            // All three channels must be dark, so a pixel with one strong channel is not taken for
            // text. If none qualifies, the box stays empty.
            if (c.red < 100 && c.green < 100 && c.blue < 100) box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

// Fixture whose members follow the latest call: controlScreen replaces control, and button serves
// whichever control is current. Each call of button also replaces parent, which destroys the
// button made before it.
class CustomControlTest : public viewtest::ViewTest {
protected:
    // A screen with one control at (20, 10)-(139, 59) and a red square at (30, 20)-(33, 23).
    gscreen* controlScreen(const char* name, std::vector<std::string> lines = {}) {
        lines.insert(lines.begin(), "BOUNDS 0,0,199,99");
        gscreen* s = screen(name, lines);
        new PaintedIndicator(*s, grect(30, 20, 33, 23), viewtest::red);
        control = new RecordingControl(*s, grect(20, 10, 139, 59), "Go");
        return s;
    }
    CCustomControl& button(gscreen& s) {
        parent = std::make_unique<QWidget>();
        auto* b = new CCustomControl(parent.get());
        b->setControl(control);
        const grect r = control->bounds;
        // The bounds include their last pixel, hence the + 1: 20 to 139 gives a width of 120, and
        // 10 to 59 a height of 50.
        b->setGeometry(r.x1 - s.bounds.x1, r.y1 - s.bounds.y1, r.x2 - r.x1 + 1, r.y2 - r.y1 + 1);
        parent->show();
        return *b;
    }

    void TearDown() override {
        // The button keeps a plain pointer to the control, so it goes before the base fixture is
        // torn down.
        parent.reset();
        ViewTest::TearDown();
    }

    RecordingControl* control = nullptr;
    std::unique_ptr<QWidget> parent;
};

TEST_F(CustomControlTest, ARunningControlIsDrawnPushedWithFaceAndCaptionMovedByOnePixel) {
    gscreen* s = controlScreen("S");
    CCustomControl& b = button(*s);
    const QImage up = b.drawItem(false, false);
    // The face: the screen's objects under the control, mapped onto the button.
    EXPECT_EQ(pixel(up, 10, 10), viewtest::red);
    // The red square starts at x 30 and the control at x 20, so red begins at pixel 10 and pixel 9
    // is still plain face.
    EXPECT_NE(pixel(up, 9, 9), viewtest::red);
    const QRect caption = captionBox(up);
    ASSERT_FALSE(caption.isEmpty());

    control->running = 1;
    const QImage running = b.drawItem(false, false);
    EXPECT_EQ(pixel(running, 11, 11), viewtest::red);
    // The pixel that was the square's corner is uncovered once the face has moved down and right.
    EXPECT_NE(pixel(running, 10, 10), viewtest::red);
    EXPECT_EQ(captionBox(running), caption.translated(1, 1));
    // Pushed by the mouse looks the same as running.
    control->running = 0;
    // Comparing whole images covers frame, face and caption at once.
    EXPECT_EQ(b.drawItem(true, false), running);

    // Without a caption nothing is written.
    control->caption = gstr();
    EXPECT_TRUE(captionBox(b.drawItem(false, false)).isEmpty());
}

// The rows sit on both sides of each size limit: a width of 4 * units.width() + 4 still gets the
// mark and one pixel less does not, and likewise for the height.
TEST_F(CustomControlTest, TheFocusMarkShowsOnlyInPopupsAndOnButtonsThatAreNotSmall) {
    const QSize units = gdialogBaseUnits();
    struct row {
        int inMenu;
        int width;
        int height;
        bool marked;
    };
    const row rows[] = {
        {0, 120, 50, true},
        {1, 120, 50, false},                                 // a screen view: no keyboard
        {0, 4 * units.width() + 3, 50, false},               // too narrow
        {0, 4 * units.width() + 4, units.height() + 4, true},
        {0, 120, units.height() + 3, false},                 // too low
    };
    for (const row& r : rows) {
        gscreen* s = controlScreen(("S" + std::to_string(r.width) + "x" + std::to_string(r.height) + "m" +
                                    std::to_string(r.inMenu))
                                       .c_str());
        // Must be set before button, because setControl reads inMenu once.
        s->inMenu = r.inMenu;
        // Removes the text so that nothing but the focus mark can affect the two pixels compared
        // below.
        control->caption = gstr();
        CCustomControl& b = button(*s);
        b.resize(r.width, r.height);
        EXPECT_EQ(b.keyboardEnabled(), r.inMenu == 0);
        const QImage focused = b.drawItem(false, true);
        const QImage plain = b.drawItem(false, false);
        // The dotted frame starts at (4, 4) with an inverted pixel and skips (5, 4). Both pixels
        // lie inside the frame in either state, so the mark is the only difference there.
        const bool marked = (focused.pixel(4, 4) ^ 0x00FFFFFFu) == plain.pixel(4, 4) &&
                            (focused.pixel(5, 4) & 0x00FFFFFFu) == (plain.pixel(5, 4) & 0x00FFFFFFu);
        EXPECT_EQ(marked, r.marked) << r.inMenu << " " << r.width << "x" << r.height;
    }
}

TEST_F(CustomControlTest, ScreenColourFillsWithTheBackgroundOrTheWindowColourInAViewAndTheFaceInAPopup) {
    // If the palette gave both roles one colour, the view row and the popup row could not be told
    // apart.
    ASSERT_NE(systemColour(QPalette::Base), systemColour(QPalette::Button));
    struct row {
        const char* background;
        int inMenu;
        DrawColor expected;
    };
    const row rows[] = {
        {nullptr, 1, systemColour(QPalette::Base)},
        {nullptr, 0, systemColour(QPalette::Button)},
        {"BACKGROUND 00-33-66", 0, DrawColor{0x00, 0x33, 0x66}},
    };
    int i = 0;
    for (const row& r : rows) {
        std::vector<std::string> lines;
        if (r.background) lines.push_back(r.background);
        gscreen* s = controlScreen(("Fill" + std::to_string(i++)).c_str(), lines);
        s->inMenu = r.inMenu;
        control->screenColor = 1;
        CCustomControl& b = button(*s);
        // Pixel (5, 40) lies inside the frame, clear of the red square at 10 to 13 and left of the
        // centred caption. As i has already been incremented, a failure names the row counting
        // from one.
        EXPECT_EQ(pixel(b.drawItem(false, false), 5, 40), r.expected) << i;
        // The same button is drawn again, which shows that drawItem reads screenColor afresh.
        control->screenColor = 0;
        EXPECT_EQ(pixel(b.drawItem(false, false), 5, 40), systemColour(QPalette::Button)) << i;
    }
}

// Sends a press and a release with no move between them, so a release outside is judged by its
// position alone.
void click(QWidget& w, QPoint press, QPoint release) {
    QMouseEvent down(QEvent::MouseButtonPress, press, w.mapToGlobal(press), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &down);
    QMouseEvent up(QEvent::MouseButtonRelease, release, w.mapToGlobal(release), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &up);
}

// Answers whether the key-down pushed the button.
bool space(QAbstractButton& w) {
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(&w, &down);
    // Has to be read between the two events, as the release raises the button again.
    const bool pushed = w.isDown();
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(&w, &up);
    return pushed;
}

TEST_F(CustomControlTest, OnlyACompletedPressOfAnIdleOperableControlOperatesIt) {
    gscreen* s = controlScreen("S");
    CCustomControl& b = button(*s);
    const std::vector<std::string> operated = {"press", "activate"};

    click(b, QPoint(5, 5), QPoint(6, 6));
    EXPECT_EQ(control->log, operated);

    control->log.clear();
    // The button is 120 pixels wide, so x 500 is well outside it.
    click(b, QPoint(5, 5), QPoint(500, 6));  // released outside
    control->running = 1;
    click(b, QPoint(5, 5), QPoint(6, 6));
    control->running = 0;
    control->allowed = 0;
    click(b, QPoint(5, 5), QPoint(6, 6));
    // One check covers three refused presses: released outside, already running and not allowed to
    // operate.
    EXPECT_TRUE(control->log.empty());
    // The button comes up even when the control is not operated, because the base class still
    // receives the release.
    EXPECT_FALSE(b.isDown());
}

TEST_F(CustomControlTest, TheSpaceBarOperatesButtonsOfPopupsOnly) {
    gscreen* s = controlScreen("S");
    s->inMenu = 1;
    CCustomControl& b = button(*s);
    EXPECT_FALSE(space(b));
    EXPECT_TRUE(control->log.empty());

    s->inMenu = 0;
    // A second button is needed for the new inMenu to count. Making it destroys the first one, so
    // b must not be used from here on.
    CCustomControl& popupButton = button(*s);
    EXPECT_TRUE(space(popupButton));
    EXPECT_EQ(control->log, (std::vector<std::string>{"press", "activate"}));
}

// A popup window learns which button had the focus last.
class PopupWindow : public QWidget, public gdefaultControlHost {
public:
    void setDefaultControl(gindControl& c) override { defaultControl = &c; }
    gindControl* defaultControl = nullptr;
};

TEST_F(CustomControlTest, AFocusedPopupButtonBecomesTheDefaultControl) {
    gscreen* s = controlScreen("S");
    s->inMenu = 0;
    // The popup owns the button created below as its child and deletes it at the end of the test.
    PopupWindow popup;
    auto* b = new CCustomControl(&popup);
    b->setControl(control);
    // Sent directly to the button, so the test does not depend on the window becoming active.
    QFocusEvent in(QEvent::FocusIn);
    QCoreApplication::sendEvent(b, &in);
    EXPECT_EQ(popup.defaultControl, control);
}

}  // namespace
