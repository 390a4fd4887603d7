/*
 * Tests the screen list through what it shows: the texts and measures of its entries, the colours
 * of an entry drawn into an image, and grabs of a window that has the focus. Local screens are
 * defined as text through the fixture and listed from the local station. The remote case uses a
 * connection and a screen table of its own, whose generation, connected flag and use count the
 * test changes or reads directly. For colours, one helper paints a single entry on white and
 * another searches part of that picture.
 */
#include "app/screenwindows/cscreenlist.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include "app/screenwindows/viewtestsupport.h"
#include "station/gstationloader.h"

namespace {

using viewtest::PaintedIndicator;

// A remote station: the reference's side and the screens' side.
class RemoteStations : public gscreenListStations {
public:
    // The connection is recognised by its address, so a connection other than this object's own
    // has no screens.
    gscreenConnection* screensOf(gstationConnection& c) override { return &c == &connection ? &north : nullptr; }
    gstationConnection connection;
    screentest::TestStation north;
};

// Keeps the entries' order from top to bottom, so one comparison checks wording, count and sorting
// together; a message reads like any other entry.
std::vector<std::string> texts(const CScreenList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.count(); ++i) out.push_back(list.item(i)->text().toStdString());
    return out;
}

class ScreenListTest : public viewtest::OpenStationViewTest {
protected:
    // The entry drawn alone, unselected.
    QImage drawn(const CScreenList& list, int row, bool selected = false) {
        QImage image(200, list.itemHeight(), QImage::Format_RGB32);
        // A new QImage holds undefined pixels, so it is filled before a colour is searched for in
        // it.
        image.fill(Qt::white);
        QPainter painter(&image);
        list.drawItem(painter, image.rect(), list.item(row), selected);
        return image;
    }
    // One pixel of exactly this colour is enough. QRect's bottom and right are inclusive, hence
    // the <= in both loops.
    static bool has(const QImage& image, QColor colour, QRect area) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                if (image.pixelColor(x, y) == colour) return true;
            }
        }
        return false;
    }
};

TEST_F(ScreenListTest, ItemsAreTallEnoughForTheIconAndTheText) {
    CScreenList list;
    // The larger need wins: a font 15 pixels high gives 17, one 9 pixels high still gives 13.
    EXPECT_EQ(list.itemHeight(), std::max(11 + 2, QFontMetrics(list.font()).height() + 2));
    EXPECT_EQ(list.textOffset(), 14 + 11);
}

TEST_F(ScreenListTest, MenuScreensAreListedByTitleSortedAndMessagesStandInForNone) {
    CScreenList list;
    EXPECT_FALSE(list.fill(nullptr));
    EXPECT_FALSE(list.isEnabled());
    // Without a station the list is empty, unlike a station that has no screens or is not
    // connected, which gets one message entry.
    EXPECT_EQ(list.count(), 0);

    screen("Pumps", {"BOUNDS 0,0,9,9", "IN_MENU NO"});
    EXPECT_FALSE(list.fill(greference::localStation()));
    EXPECT_EQ(texts(list), (std::vector<std::string>{"The station has no screens"}));
    EXPECT_FALSE(list.isEnabled());

    // Created in the reverse of the expected order, so the result proves the sorting. This screen
    // is listed by its title, the next one has none and is listed by its name.
    screen("Boilers", {"BOUNDS 0,0,9,9", "IN_MENU YES", "TITLE \"Zeta\""});
    screen("Alpha", {"BOUNDS 0,0,9,9", "IN_MENU YES"});
    EXPECT_TRUE(list.fill(greference::localStation()));
    EXPECT_EQ(texts(list), (std::vector<std::string>{"Alpha", "Zeta"}));
    EXPECT_TRUE(list.isEnabled());
    EXPECT_EQ(list.currentRow(), 0);
    const QFontMetrics metrics(list.font());
    EXPECT_EQ(list.extent(), list.textOffset() + metrics.horizontalAdvance(QStringLiteral("Alpha")) + 2);

    // The screens still exist; the cleared flag alone turns the list into a message.
    gstationLoaded.store(0);
    EXPECT_FALSE(list.fill(greference::localStation()));
    EXPECT_EQ(texts(list), (std::vector<std::string>{"The station is not connected"}));
    EXPECT_FALSE(list.isEnabled());
}

TEST_F(ScreenListTest, AlarmsAreRedAndShownScreensCarryTheIcon) {
    gscreen* alarmed = screen("A", {"BOUNDS 0,0,9,9", "IN_MENU YES"});
    gscreen* shown = screen("B", {"BOUNDS 0,0,9,9", "IN_MENU YES"});
    (new PaintedIndicator(*alarmed, grect(0, 0, 1, 1), viewtest::red))->unacknowledged = 1;
    screentest::RecordingWindow window;
    shown->attachWindow(&window, 0, 0);
    CScreenList list;
    ASSERT_TRUE(list.fill(greference::localStation()));
    const QColor red(255, 0, 0), navy(0, 0, 128);
    // Covers x from 3 to 16, while the text area starts at 25, so a colour found in one area
    // cannot come from the other.
    const QRect icon(3, 0, 14, list.itemHeight());
    const QRect text(list.textOffset(), 0, 200 - list.textOffset(), list.itemHeight());

    const QImage a = drawn(list, 0);
    EXPECT_TRUE(has(a, red, text));
    EXPECT_FALSE(has(a, navy, icon));
    const QImage b = drawn(list, 1);
    EXPECT_FALSE(has(b, red, text));
    EXPECT_TRUE(has(b, navy, icon));
    // Selected, the alarm's red gives way to the selection's colours.
    EXPECT_FALSE(has(drawn(list, 0, true), red, text));
    // The window is a local of this test, so the screen must let go of it before it is destroyed.
    shown->detachWindow();
}

TEST_F(ScreenListTest, ARemoteStationReceivedAnewIsRefilledAndOpensNothingMeanwhile) {
    RemoteStations remote;
    int32_t undefined = 0;
    auto* pumps = static_cast<gscreen*>(remote.north.screenTable.crossReference(gstr("Pumps"), undefined));
    pumps->inMenu = 1;
    CScreenList list(&remote);
    ASSERT_TRUE(list.fill(&remote.connection));
    EXPECT_EQ(texts(list), (std::vector<std::string>{"Pumps"}));
    // The filled list holds one use of the connection; the last line of the test checks that
    // refills did not add up and that a null station gives it back.
    EXPECT_EQ(int(remote.connection.useCount), 1);

    // A new copy of the station: the old entries are not drawn and open nothing.
    auto* boilers = static_cast<gscreen*>(remote.north.screenTable.crossReference(gstr("Boilers"), undefined));
    // Sorts before Pumps, so the refill must change the first entry and not just add one at the
    // end.
    boilers->inMenu = 1;
    // The generation alone makes the list stale, although its old entry is still there.
    ++remote.connection.generation;
    EXPECT_TRUE(list.isStale());
    QImage untouched(200, list.itemHeight(), QImage::Format_RGB32);
    untouched.fill(Qt::green);
    const QImage before = untouched.copy();
    {
        QPainter painter(&untouched);
        list.drawItem(painter, untouched.rect(), list.item(0), false);
    }
    // Comparing the whole image also catches a background that was filled without any text.
    EXPECT_EQ(untouched, before);
    EXPECT_FALSE(list.openSelected());
    EXPECT_TRUE(shell.shown.empty());

    list.refresh();
    EXPECT_FALSE(list.isStale());
    EXPECT_EQ(texts(list), (std::vector<std::string>{"Boilers", "Pumps"}));
    EXPECT_EQ(list.currentRow(), 0);
    EXPECT_TRUE(list.openSelected());
    EXPECT_EQ(shell.shown, (std::vector<std::string>{"mdi Boilers"}));

    remote.north.connected = false;
    EXPECT_FALSE(list.fill(&remote.connection));
    EXPECT_EQ(texts(list), (std::vector<std::string>{"The station is not connected"}));
    list.fill(nullptr);
    EXPECT_EQ(int(remote.connection.useCount), 0);
}

// The focus mark inverts every other pixel of the focused entry's edge, starting at its
// corner; a list without entries shows it where its first entry would be.
TEST_F(ScreenListTest, TheFocusedListMarksItsCurrentEntryAlsoWhenItHasNone) {
    screen("Alpha", {"BOUNDS 0,0,9,9", "IN_MENU YES"});
    for (const bool filled : {true, false}) {
        SCOPED_TRACE(filled ? "an entry" : "no entries");
        QWidget window;
        auto* list = new CScreenList(nullptr, &window);
        auto* other = new QLineEdit(&window);
        list->setGeometry(0, 0, 200, 100);
        other->setGeometry(0, 110, 200, 20);
        if (filled) {
            ASSERT_TRUE(list->fill(greference::localStation()));
        }
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

        other->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return other->hasFocus(); }));
        // Taken while the other field has the focus, so the two pictures differ by the list's
        // focus and not by the window's activation.
        const QImage unfocused = list->viewport()->grab().toImage();
        list->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->hasFocus(); }));
        const QImage focused = list->viewport()->grab().toImage();

        const int bottom = list->itemHeight() - 1;
        // The exclusive or flips red, green and blue and leaves alpha: 0xFFFFFFFF becomes
        // 0xFF000000.
        auto inverted = [&](int x, int y) { return focused.pixel(x, y) == (unfocused.pixel(x, y) ^ 0x00FFFFFFu); };
        auto same = [&](int x, int y) { return focused.pixel(x, y) == unfocused.pixel(x, y); };
        EXPECT_TRUE(inverted(0, 0));
        EXPECT_TRUE(same(1, 0));
        EXPECT_TRUE(inverted(2, 0));
        EXPECT_TRUE(inverted(0, 2));
        // On the left edge the even rows are inverted. An entry 17 high ends at row 16, which is
        // inverted; one 16 high ends at row 15, which is not.
        EXPECT_TRUE(bottom % 2 == 0 ? inverted(0, bottom) : same(0, bottom));
        EXPECT_TRUE(same(5, bottom + 3));  // below the entry
        EXPECT_TRUE(same(5, 5));           // inside it
    }
}

}  // namespace
