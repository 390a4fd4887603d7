#include <QImage>
#include <QStyle>
#include <gtest/gtest.h>

#include <set>

#include "app/controls/cownerdrawnlists.h"
#include "registers/galarmtotals.h"
#include "registers/gregister.h"
#include "screens/greceivedscreens.h"
#include "screens/gscreen.h"
#include "station/gstationloader.h"
#include "station/gobjectkind.h"

namespace {

bool hasRed(const QImage& image, QRect area) {
    area &= image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 80 && c.blue() < 80) return true;
        }
    return false;
}

TEST(WideComboBox, DropsDownAsWideAsItsLongestEntry) {
    CWideComboBox combo;
    combo.setFixedWidth(60);
    combo.showPopup();
    combo.hidePopup();
    EXPECT_EQ(combo.droppedWidth(), 0);
    const QString longest = QStringLiteral("A screen with a rather long title");
    combo.addItems({QStringLiteral("short"), longest});
    combo.showPopup();
    const int expected = QFontMetrics(combo.font()).horizontalAdvance(longest) +
                         combo.style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 5;
    EXPECT_EQ(combo.droppedWidth(), expected);
    EXPECT_GE(combo.view()->width(), expected);
    combo.hidePopup();
}

// The alarm states are the test's: a screen's alarm comes from its indicators otherwise.
class testChooser : public CScreenChooser {
public:
    std::set<gscreen*> alarms;

protected:
    int screenHasAlarm(gscreen& screen) override { return alarms.count(&screen) ? 1 : 0; }
};

class ScreenChooser : public ::testing::Test {
protected:
    void SetUp() override { gscreenInstallKinds(); }
    void TearDown() override { gobjectKind::screen().table.clear(); }
    gscreen* screen(const char* name, const char* title, int inMenu = 1) {
        auto* s = static_cast<gscreen*>(gobjectKind::screen().defineObject(gstr(name)));
        if (title) s->title.assign(title);
        s->inMenu = inMenu;
        return s;
    }
};

TEST_F(ScreenChooser, ListsTheMenuScreensByTextAndColoursAlarms) {
    gscreen* pumps = screen("P", "pumps");
    gscreen* boiler = screen("B", "Boiler");
    screen("HIDDEN", nullptr, 0);
    gscreen* untitled = screen("ZONE", nullptr);
    testChooser chooser;
    chooser.resize(200, 30);
    chooser.fill(*pumps);
    ASSERT_EQ(chooser.count(), 3);  // IN_MENU NO is left out
    EXPECT_EQ(chooser.itemText(0), "Boiler");  // byte order: capitals first
    EXPECT_EQ(chooser.itemText(1), "ZONE");
    EXPECT_EQ(chooser.itemText(2), "pumps");
    EXPECT_EQ(chooser.screenAt(2), pumps);
    EXPECT_EQ(chooser.currentIndex(), 2);
    EXPECT_EQ(chooser.screenAt(1), untitled);

    // Drawn without an alarm, then the selected screen gets one: the next idle update
    // repaints it red.
    EXPECT_EQ(chooser.lastAlarmState(), CScreenChooser::alarmUnknown);
    QImage image = chooser.grab().toImage();
    EXPECT_EQ(chooser.lastAlarmState(), 0);
    EXPECT_FALSE(hasRed(image, image.rect()));
    chooser.alarms.insert(pumps);
    chooser.refreshAlarmColour();
    EXPECT_EQ(chooser.lastAlarmState(), CScreenChooser::alarmUnknown);
    image = chooser.grab().toImage();
    EXPECT_EQ(chooser.lastAlarmState(), 1);
    EXPECT_TRUE(hasRed(image, image.rect()));
    // An entry of the list is red while its screen has an alarm.
    chooser.alarms.insert(boiler);
    EXPECT_EQ(chooser.textColour(*boiler), QColor(255, 0, 0));
    EXPECT_NE(chooser.textColour(*untitled), QColor(255, 0, 0));

    chooser.clear();
    EXPECT_FALSE(chooser.hasStation());
    EXPECT_EQ(chooser.count(), 0);
    chooser.refreshAlarmColour();  // nothing to ask
}

// A remote station's screens behind a connection whose generation tells one copy of the
// station from the next.
class connectedScreens : public gstationConnection, public greceivedScreens {
public:
    connectedScreens() : greceivedScreens(registerTable, library) {}
    ~connectedScreens() override { screenTable.clear(); }
    gscreen* screen(const char* name) {
        auto* s = static_cast<gscreen*>(screenTable.crossReference(gstr(name), undefined));
        s->defined = 1;
        s->inMenu = 1;
        s->setConnection(this);
        return s;
    }
    gobjectTable registerTable{10, [] { return static_cast<gdatabaseObject*>(new gregister); }};
    gbitmapHashtable library;
};

TEST_F(ScreenChooser, ScreensThatGoWithTheirStationAreNoLongerListed) {
    connectedScreens north;
    CScreenChooser chooser;
    chooser.resize(200, 30);
    chooser.fill(*north.screen("Pumps"));
    ASSERT_NE(chooser.screenAt(0), nullptr);
    chooser.grab();
    ASSERT_EQ(chooser.lastAlarmState(), 0);

    // The connection ended and came back: the listed screens went with the first copy, and
    // neither the idle update nor a repaint may ask them anything.
    ++north.generation;
    north.screenTable.clear();
    EXPECT_EQ(chooser.screenAt(0), nullptr);
    chooser.refreshAlarmColour();
    chooser.grab();

    // Told that the station's screens go, the chooser lets go of them; another station's
    // screens stay.
    chooser.fill(*north.screen("Boilers"));
    chooser.forgetStation(nullptr);
    EXPECT_EQ(chooser.count(), 1);
    chooser.forgetStation(&north);
    EXPECT_FALSE(chooser.hasStation());
    EXPECT_EQ(chooser.count(), 0);
    EXPECT_FALSE(chooser.isEnabled());
    EXPECT_EQ(static_cast<int>(north.useCount), 0);

    // The local station's screens stay while its alarms come and go (which raises its
    // generation: the chooser once took that for a close, and every choice then did
    // nothing), and go at a close, which changes the set of stations.
    chooser.fill(*screen("L", "local"));
    ASSERT_NE(chooser.screenAt(0), nullptr);
    resetLocalAlarmCounts();
    const int32_t generation = gstationGeneration.load();
    countLocalAlarmChange(0, 0, 1, 1);
    ASSERT_NE(gstationGeneration.load(), generation);
    EXPECT_NE(chooser.screenAt(0), nullptr);
    countLocalAlarmChange(1, 1, 0, 0);
    EXPECT_NE(chooser.screenAt(0), nullptr);
    ++gstationListChangeCount;
    ++gstationGeneration;
    EXPECT_EQ(chooser.screenAt(0), nullptr);
}

TEST(MarkedTextListBox, MarksTheLineOfThePlaceWithACaret) {
    const struct {
        const char* text;
        int32_t mark;
        int lines;
        int markedLine;
        int column;
    } cases[] = {
        {"one line only", 4, 1, 0, 4},
        {"first\nsecond\nthird", 6, 3, 1, 0},   // the first character of a line
        {"first\nsecond\nthird", 9, 3, 1, 3},
        {"first\nsecond\nthird", 5, 3, 0, 5},   // on the line break: the line before it
        {"first\nsecond\nthird", 99, 3, 2, 86},  // beyond the end: the last line
        {"a\n\nb", 2, 3, 1, 0},
    };
    CMarkedTextListBox list;
    const int x = QFontMetrics(list.fixedFont()).horizontalAdvance(QLatin1Char('X'));
    for (const auto& c : cases) {
        list.setText(gstr(c.text), c.mark);
        EXPECT_EQ(list.count(), c.lines) << c.text << " " << c.mark;
        EXPECT_EQ(list.markedLine(), c.markedLine) << c.text << " " << c.mark;
        EXPECT_EQ(list.caretX(), c.column * x) << c.text << " " << c.mark;
    }
    list.setText(gstr("ab\nlongest line\nc"), 0);
    EXPECT_EQ(list.horizontalExtent(), 12 * x + 4);
}

TEST(MarkedTextListBox, DrawsTheMarkedLineRedAndKeepsItInView) {
    CMarkedTextListBox list;
    list.resize(300, 6 * list.itemHeight());
    list.show();
    std::string text;
    for (int i = 0; i < 40; ++i) text += "line " + std::to_string(i) + "\n";
    const int32_t mark = int32_t(text.find("line 30"));
    list.setText(gstr(text.c_str()), mark);
    EXPECT_EQ(list.markedLine(), 30);
    const QRect marked = list.visualItemRect(list.item(30));
    ASSERT_TRUE(list.viewport()->rect().contains(marked));
    EXPECT_GT(marked.top(), list.viewport()->height() / 2);  // near the bottom
    const QImage image = list.viewport()->grab().toImage();
    EXPECT_TRUE(hasRed(image, marked));
    EXPECT_FALSE(hasRed(image, list.visualItemRect(list.item(29))));
    EXPECT_EQ(list.item(0)->text(), "line 0");
}

}  // namespace
